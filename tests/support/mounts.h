#pragma once

#include <string>

// Mounts of a test's own, seen only by the test and the children it starts.
namespace testsupport {

// Gives this process a mount namespace of its own, so that what a test mounts is seen only by
// it and the children it starts, and goes with it. Empty when that worked, else the reason.
std::string PrivateMounts();

// A mount made by a test, undone with the object.
class Mount {
 public:
  Mount() = default;
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // Empty when the mount was made, else the reason.
  std::string Make(const char* source, const std::string& path, const char* type,
                   unsigned long flags, const char* options);
  bool ReadOnly(bool readOnly);

 private:
  std::string path_;
};

}  // namespace testsupport
