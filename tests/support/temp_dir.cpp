#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

// The temporary folder is TMPDIR's where that is set, as for every other program (TMP's or
// TEMP's on Windows).
TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a folder of a random name, made only where none stands.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path folder =
        fs::temp_directory_path() / ("trevanik-test-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(folder, error)) {
      const std::u8string text = folder.u8string();
      path_.assign(text.begin(), text.end());
    }
  }
  if (path_.empty()) throw std::runtime_error("cannot make a folder");
#else
  std::string pattern = (fs::temp_directory_path() / "trevanik-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  // Each folder is opened up before it is entered, so that folders a test made unreadable or
  // read-only go too; links are never followed. What cannot be removed stays: a destructor has
  // no one to tell.
  const fs::path path(std::u8string(path_.begin(), path_.end()));
  std::error_code error;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::recursive_directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->symlink_status(ignored).type() == fs::file_type::directory) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path, error);
}

bool MakeFolder(const std::string& path) {
  std::error_code error;
  return fs::create_directory(fs::path(std::u8string(path.begin(), path.end())), error);
}

}  // namespace testsupport
