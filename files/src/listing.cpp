#include "files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "name_order.h"

namespace files {

using common::FailErrno;
using common::Failure;
using common::Result;

namespace {

struct CloseListing {
  void operator()(DIR* listing) const { (void)::closedir(listing); }  // only read
};

}  // namespace

Result<std::vector<std::string>> ListMatching(const Folder& folder, const std::string& pattern) {
  // The held descriptor only names the folder; the folder itself is opened for reading through
  // it, never by its text again. Through /proc that takes leave to read the folder alone, as
  // opening it by its text did, not also leave to enter it.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int descriptor = DescriptorPathsUsable()
                             ? ::open(DescriptorPath(folder.Descriptor()).c_str(), kFlags)
                             : ::openat(folder.Descriptor(), ".", kFlags);
  if (descriptor < 0) return FailErrno(Failure::CannotRead, errno);
  const std::unique_ptr<DIR, CloseListing> listing(::fdopendir(descriptor));
  if (!listing) {
    const int error = errno;
    (void)::close(descriptor);
    return FailErrno(Failure::CannotRead, error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return FailErrno(Failure::CannotRead, errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    struct stat status {};
    if (::fstatat(descriptor, name.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NameOrder);
  return names;
}

}  // namespace files
