#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// A fresh empty folder under the system's temporary folder, removed with the object, with
// whatever a test left in it: folders it made unreadable or read-only included.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // A name in it, joined as the program joins paths ("\" on Windows).
  std::string operator/(std::string_view name) const {
#ifdef _WIN32
    return path_ + "\\" + std::string(name);
#else
    return path_ + "/" + std::string(name);
#endif
  }

 private:
  std::string path_;
};

// Makes the folder `path` (UTF-8); false when it cannot be made or is there already.
bool MakeFolder(const std::string& path);

}  // namespace testsupport
