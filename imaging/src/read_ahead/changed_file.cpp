/*
 * Stats the file again and gives its id only if its identity still equals the one recorded when it
 * was read.
 */
#include "read_ahead/changed_file.h"

#include "files/file_status.h"

namespace imaging {

std::optional<files::FileId> StillTheFileRead(const files::PathAt& place,
                                              const FileIdentity& read) {
  const common::Result<files::FileStatus> status = files::StatusOf(place);
  if (!status || status->identity != read) return std::nullopt;
  return status->identity.id;
}

}  // namespace imaging
