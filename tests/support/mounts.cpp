#include "tests/support/mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

std::string PrivateMounts() {
  static const std::string reason = [] {
    if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making the mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return reason;
}

Mount::~Mount() {
  // A mount that will not go is left to the end of this process's namespace.
  if (!path_.empty()) (void)::umount2(path_.c_str(), MNT_DETACH);
}

std::string Mount::Make(const char* source, const std::string& path, const char* type,
                        unsigned long flags, const char* options) {
  if (::mount(source, path.c_str(), type, flags, options) != 0) {
    return std::string("mount ") + path + ": " + std::strerror(errno);
  }
  path_ = path;
  return {};
}

bool Mount::ReadOnly(bool readOnly) {
  const unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
  return ::mount(nullptr, path_.c_str(), nullptr, flags, nullptr) == 0;
}

}  // namespace testsupport
