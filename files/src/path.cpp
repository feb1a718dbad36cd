#include "files/path.h"

namespace files {

namespace {

// Where the name of a path starts: after its last separator, or on Windows after a drive's colon
// with none after it.
std::size_t NameStart(const std::string& path) {
  const std::size_t separator = path.find_last_of(kPathSeparators);
  if (separator != std::string::npos) return separator + 1;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') return 2;
#endif
  return 0;
}

#ifdef _WIN32
// Whether the folder part `folder` of a path names a drive without its root ("D:", or "\\?\D:"),
// which the separator after it makes the root.
bool IsBareDrive(const std::string& folder) {
  std::string_view drive = folder;
  if (drive.starts_with("\\\\?\\") || drive.starts_with("\\\\.\\")) drive.remove_prefix(4);
  return drive.size() == 2 && drive[1] == ':';
}
#endif

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t start = NameStart(path);
  if (start == 0) return ".";
  if (!IsPathSeparator(path[start - 1])) return path.substr(0, start);  // "D:" of "D:x.jpg"
  if (start == 1) return std::string(kPathSeparator);
  std::string folder = path.substr(0, start - 1);
#ifdef _WIN32
  if (IsBareDrive(folder)) folder += path[start - 1];
#endif
  return folder;
}

std::string NameOf(const std::string& path) { return path.substr(NameStart(path)); }

}  // namespace files
