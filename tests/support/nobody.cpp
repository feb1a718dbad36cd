#include "support/nobody.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace testsupport {

void GiveToNobody(const std::string& path) {
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
  if (!std::filesystem::is_directory(path)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

const std::string& ReachableByNobody(const std::string& file) {
  static std::mutex lock;
  static std::unique_ptr<TempDir> folder;
  static std::map<std::string, std::string> copies;
  const std::lock_guard<std::mutex> held(lock);
  if (const auto made = copies.find(file); made != copies.end()) return made->second;
  namespace fs = std::filesystem;
  if (!folder) {
    folder = std::make_unique<TempDir>();
    fs::permissions(folder->Path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }
  // One name a file, whatever folder of the build it came from.
  const std::string copy =
      *folder / (std::to_string(copies.size()) + "-" + fs::path(file).filename().string());
  fs::copy_file(file, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copies.emplace(file, copy).first->second;
}

ActingAsNobody::ActingAsNobody() : wasRoot_(::geteuid() == 0) {
  if (!wasRoot_) return;
  group_ = ::getegid();
  const int count = ::getgroups(0, nullptr);
  groups_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, groups_.data()) != count) groups_.clear();
  // The groups first, while this process may still change them. Where a step fails, the test's
  // check of the root tells whether it matters.
  if (::setgroups(0, nullptr) != 0 || ::setegid(kNobody) != 0 || ::seteuid(kNobody) != 0) {
    std::fputs("cannot act as the user nobody in every respect\n", stderr);
  }
}

ActingAsNobody::~ActingAsNobody() {
  if (!wasRoot_) return;
  // The real and the saved user are still root, which may take everything back.
  if (::seteuid(0) != 0 || ::setegid(group_) != 0 ||
      ::setgroups(groups_.size(), groups_.data()) != 0) {
    ADD_FAILURE() << "this process cannot act as root again";
  }
}

bool ActingAsNobody::RootIsWritable() { return ::faccessat(AT_FDCWD, "/", W_OK, AT_EACCESS) == 0; }

}  // namespace testsupport
