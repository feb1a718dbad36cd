#include "files/path.h"

namespace files {

std::string FolderOf(const std::string& path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  if (separator == std::string::npos) return ".";
  if (separator == 0) return std::string(kPathSeparator);
  return path.substr(0, separator);
}

std::string NameOf(const std::string& path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace files
