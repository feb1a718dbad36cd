#include "files/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_status_of.h"

namespace files {

using common::Fail;
using common::FailErrno;
using common::Failure;
using common::Result;

Result<SourceFile> SourceFile::Open(const PathAt& place) {
  // Opening a pipe for reading waits for a writer, and a device may do anything when opened:
  // the file is first opened only as a place in the file system, which opens nothing, and the
  // file itself only when that place holds a regular file, through the place's descriptor, so
  // that nothing else can be swapped in between. Without /proc, the name looked at first and
  // opened without waiting comes close.
  if (place.name.empty()) return Fail(Failure::NotFound);
  const UniqueDescriptor placeDescriptor(
      ::openat(place.At(), place.name.c_str(), O_PATH | O_CLOEXEC));
  struct stat where {};
  if (!placeDescriptor.IsOpen() || ::fstat(placeDescriptor.Get(), &where) != 0) {
    return FailErrno(errno == ENOENT ? Failure::NotFound : Failure::CannotRead, errno);
  }
  if (!S_ISREG(where.st_mode)) {
    return Fail(Failure::NotRegularFile, KindOfEntry(EntryKindOf(where.st_mode)));
  }
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  SourceFile file;
  file.descriptor_ = UniqueDescriptor(
      DescriptorPathsUsable() ? ::open(DescriptorPath(placeDescriptor.Get()).c_str(), kFlags)
                              : ::openat(place.At(), place.name.c_str(), kFlags));
  struct stat status {};
  if (!file.descriptor_.IsOpen() || ::fstat(file.descriptor_.Get(), &status) != 0) {
    return FailErrno(Failure::CannotRead, errno);
  }
  if (!S_ISREG(status.st_mode) || FileId::Of(status) != FileId::Of(where)) {
    return Fail(Failure::NotRegularFile, "replaced while it was opened");
  }
  file.identity_ = StatusFrom(status).identity;
  return file;
}

Result<void> SourceFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(descriptor_.Get(), into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailErrno(Failure::CannotRead, errno);
    if (got == 0) return Fail(Failure::CannotRead, "the file ended early");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace files
