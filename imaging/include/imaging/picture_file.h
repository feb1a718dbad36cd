#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/file_status.h"
#include "files/folder.h"
#include "imaging/bmp.h"

// The imaging library's interface: reading a picture file into memory without ever blocking on what
// is not a regular file, and without reading what cannot be a picture.
namespace imaging {

// What tells one version of a file from another (see files::FileIdentity).
using FileIdentity = files::FileIdentity;

enum class PictureKind { Unknown, Bmp, Jpeg };

// The kind comes from the first bytes, never from the file's name: "BM" starts a BMP file,
// FF D8 a JPEG file.
PictureKind KindOf(std::span<const std::uint8_t> start);

// Which files a reader takes, and how large they may be.
struct PictureFileLimits {
  BmpKinds bmpKinds = BmpKinds::Any;
  // The most pixels a BMP file may hold. Its rows are read where they lie, so a file can only
  // claim as many as it really stores.
  std::uint64_t bmpPixels = kMaxPicturePixels;
};

struct PictureFile {
  PictureKind kind = PictureKind::Unknown;
  // What of the file its picture needs (see ReadPictureFile), itself a file of its kind.
  common::ByteBlock bytes;
  std::optional<FileIdentity> identity;  // of the file as it was opened

  bool IsPresent() const { return !bytes.empty(); }
};

// What of a BMP or JPEG file its picture needs, read in pieces, so that a file costs what its
// picture does however long it is: of a BMP file, its headers, pixels and embedded profile,
// without the bytes between parts that lie far apart, and with its offsets pointing at where
// they now lie; of a JPEG file, everything up to its end marker, or, where none comes, as much
// as its picture could take. Refused before anything but its first bytes is read: an empty name
// (NotFound), anything but a regular file (NotRegularFile: a pipe, a socket, a device, a folder,
// or a link to one; nothing is opened that could block, or that a watcher would see opened),
// first bytes of another kind (NotAPicture), and a BMP whose headers are damaged or of a kind
// outside the limits (DamagedBmp, UnreadBmpKind) or claim more pixels than they allow
// (TooManyPixels). Also fails when reading fails or the file ends early (CannotRead), memory runs
// out, or `cancelled` turns true between two pieces (Cancelled).
common::Result<PictureFile> ReadPictureFile(const files::PathAt& file,
                                            const PictureFileLimits& limits,
                                            const std::atomic<bool>* cancelled = nullptr);

}  // namespace imaging
