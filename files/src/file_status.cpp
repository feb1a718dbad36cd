/*
 * Reads a file's status at a name relative to a held folder, or to the current folder when none is
 * held, and puts the system's stat record into the library's FileStatus terms. The caller chooses
 * whether a link at the name is followed or reported as a link.
 */
#include "files/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "file_status_of.h"

namespace files {

using common::FailErrno;
using common::Failure;
using common::Result;

FileStatus StatusFrom(const struct stat& status) {
  FileStatus result;
  result.kind = EntryKindOf(status.st_mode);
  result.identity.id = FileId::Of(status);
  // A negative size is taken as 0, so the cast to unsigned cannot wrap into a huge number.
  result.identity.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  result.identity.modified = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
  result.identity.changed = {status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
  // 07777 keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the type
  // bits.
  result.permissions = status.st_mode & 07777;
  result.owner = status.st_uid;
  result.group = status.st_gid;
  return result;
}

Result<FileStatus> StatusOf(const PathAt& place, Links links) {
  struct stat status {};
  const int flags = links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(place.At(), place.name.c_str(), &status, flags) != 0) {
    // ENOTDIR means some step before the last name was no folder, so it counts as nothing there.
    return FailErrno(errno == ENOENT || errno == ENOTDIR ? Failure::NotFound : Failure::CannotRead,
                     errno);
  }
  return StatusFrom(status);
}

}  // namespace files
