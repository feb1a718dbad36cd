#pragma once

#include <compare>
#include <cstdint>

#include "common/error.h"
#include "files/folder.h"

// The files library's interface: what stands at a name, and which version of a file it is.
namespace files {

// A time the file system keeps: seconds since 1970 and the nanoseconds into the second, as the
// system keeps it (to 100 nanoseconds on Windows).
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// What tells one version of a file from another: a file written over in place gets new times,
// one replaced by a rename another FileId.
struct FileIdentity {
  FileId id;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime changed;  // its data or its attributes
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  EntryKind kind = EntryKind::Other;
  FileIdentity identity;
  // Where the system keeps POSIX permissions: the mode's permission bits (07777), the owner and
  // the group. Zero on Windows, where a file's security descriptor says who may do what.
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

enum class Links { Follow, DoNotFollow };

// What stands at `place` now: through any links, or the link itself. NotFound when nothing is
// there (or a folder on the way is missing), CannotRead when the system refuses to say.
common::Result<FileStatus> StatusOf(const PathAt& place, Links links = Links::Follow);

}  // namespace files
