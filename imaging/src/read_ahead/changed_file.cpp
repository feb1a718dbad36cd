#include "read_ahead/changed_file.h"

#include <sys/stat.h>

namespace imaging {

std::optional<files::FileId> StillTheFileRead(const files::PathAt& place,
                                              const FileIdentity& read) {
  struct stat status {};
  if (::fstatat(place.At(), place.name.c_str(), &status, 0) != 0 || FileIdentity(status) != read) {
    return std::nullopt;
  }
  return files::FileId::Of(status);
}

}  // namespace imaging
