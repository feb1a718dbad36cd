#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"
#include "files/file_status.h"
#include "files/folder.h"

// The files library's interface: a file opened to be read, and never written.
namespace files {

// A regular file open for reading, found once. Opening it never blocks and opens nothing but a
// regular file: on Linux the place is first opened only as a place in the file system (O_PATH),
// which opens nothing, and the file itself only when that place holds a regular file, through
// the place's descriptor, then checked to be the same file. On Windows it is opened once, with
// others allowed to read it but not to write it or to remove it while the program reads, and
// whatever it turns out to be but a file on a disk is let go at once.
class SourceFile {
 public:
  // NotFound for an empty name or nothing there; NotRegularFile for a folder, pipe, socket or
  // device, or a link to one, and for a file swapped for another while it was opened;
  // CannotRead when the system refuses it (on Windows also while another program writes it).
  static common::Result<SourceFile> Open(const PathAt& place);

  // Fills `into` with the bytes from `offset` on. A read that returns nothing before the end
  // means the file shrank while it was read: that fails at once (CannotRead).
  common::Result<void> ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;

  // The file as it was opened.
  const FileIdentity& Identity() const { return identity_; }

 private:
  SourceFile() = default;
#ifdef _WIN32
  UniqueHandle handle_;
#else
  UniqueDescriptor descriptor_;
#endif
  FileIdentity identity_;
};

}  // namespace files
