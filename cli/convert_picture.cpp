#include "cli/convert_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/convert_image.h"
#include "platform/imaging/bmp.h"
#include "platform/imaging/decoded_picture.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/new_file.h"
#include "platform/imaging/picture_file.h"
#include "platform/imaging/read_ahead.h"
#include "platform/imaging/resample/axis.h"
#include "platform/imaging/resample/stretch.h"

namespace cli {

namespace {

using platform::Error;
using platform::Failure;

// ---- Why a source was not read ----------------------------------------------------------------
// The reader says only that a picture did not come out; the reason is found here afterwards,
// from the file itself, the way the reader would have met it.

std::string_view KindOfEntry(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return {};
}

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A BMP file the reader refused, told from its headers: a kind it does not read, more pixels
// than any picture may have, or else damage.
Error WhyBmpNotRead(std::span<const std::uint8_t> start) {
  constexpr std::size_t kInfo = 14;  // the info header follows the 14-byte file header
  if (start.size() < kInfo + 16) return Error(Failure::DamagedBmp, "cut short");
  const std::uint32_t headerSize = Le32(start, kInfo);
  const bool knownHeader = headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                           headerSize == 64 || headerSize == 108 || headerSize == 124;
  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned bits = 0;
  std::uint32_t compression = 0;
  if (headerSize == 12) {
    width = Le16(start, kInfo + 4);
    height = Le16(start, kInfo + 6);
    bits = Le16(start, kInfo + 10);
  } else if (knownHeader) {
    width = static_cast<std::int32_t>(Le32(start, kInfo + 4));
    height = static_cast<std::int32_t>(Le32(start, kInfo + 8));
    bits = Le16(start, kInfo + 14);
    compression = Le32(start, kInfo + 16);
  } else {
    return Error(Failure::DamagedBmp, "unknown header");
  }
  switch (compression) {
    case 1: return Error(Failure::UnreadBmpKind, "RLE8 compressed");
    case 2: return Error(Failure::UnreadBmpKind, "RLE4 compressed");
    case 4: return Error(Failure::UnreadBmpKind, "holds a JPEG");
    case 5: return Error(Failure::UnreadBmpKind, "holds a PNG");
    default: break;
  }
  if (bits == 16) return Error(Failure::UnreadBmpKind, "16-bit");
  if (compression == 3 || compression == 6) {
    return Error(Failure::UnreadBmpKind, std::to_string(bits) + "-bit with colour masks");
  }
  if (headerSize == 64) return Error(Failure::UnreadBmpKind, "OS/2 2.x header");
  if (height < 0) height = -height;
  if (width > 0 && std::uint64_t(width) * std::uint64_t(height) > platform::kMaxPicturePixels) {
    return Error(Failure::TooManyPixels);
  }
  return Error(Failure::DamagedBmp);
}

// A JPEG file the decoder refused, in libjpeg's words or the decoder's own.
Error WhyJpegNotRead() {
  const std::string_view reason = platform::LastJpegFailure();
  if (reason == "more pixels than any picture may have") return Error(Failure::TooManyPixels);
  if (reason == "no memory for the picture") return Error(Failure::OutOfMemory);
  return Error(Failure::DamagedJpeg, std::string(reason));
}

Error WhyNotRead(const std::string& source) {
  struct stat status {};
  if (::stat(source.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error(Failure::NotFound);
    return Error::FromErrno(Failure::CannotRead, errno);
  }
  if (!S_ISREG(status.st_mode)) {
    return Error(Failure::NotRegularFile, std::string(KindOfEntry(status.st_mode)));
  }
  // A regular file: opening it cannot block.
  const int file = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return Error::FromErrno(Failure::CannotRead, errno);
  std::uint8_t start[platform::kBmpHeadersMostBytes];
  ssize_t got = 0;
  while ((got = ::pread(file, start, sizeof start, 0)) < 0 && errno == EINTR) {
  }
  const int readError = errno;
  (void)::close(file);  // only read from
  if (got < 0) return Error::FromErrno(Failure::CannotRead, readError);
  const std::span<const std::uint8_t> first(start, static_cast<std::size_t>(got));
  switch (platform::KindOf(first)) {
    case platform::PictureKind::Jpeg: return WhyJpegNotRead();
    case platform::PictureKind::Bmp: return WhyBmpNotRead(first);
    case platform::PictureKind::Unknown: break;
  }
  return Error(Failure::NotAPicture, got == 0 ? "empty file" : "");
}

// ---- Why a target was not written -------------------------------------------------------------

Error WhyNotReplaced(const std::string& target, const platform::ProtectedFiles& sources) {
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;  // through links, as a write goes
  if (exists && sources.Contains(status.st_dev, status.st_ino)) {
    return Error(Failure::WouldWriteOverSource);
  }
  std::string folder = platform::FolderOf(target);
  if (exists) {
    if (char* resolved = ::realpath(target.c_str(), nullptr)) {
      folder = platform::FolderOf(resolved);
      std::free(resolved);
    }
  }
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0) {
    if (errno == ENOENT) return Error(Failure::TargetFolderMissing);
    return Error::FromErrno(Failure::CannotWrite, errno);
  }
  if (sources.IsTheFolder(folderStatus.st_dev, folderStatus.st_ino)) {
    return Error(Failure::WouldWriteOverSource);
  }
  if (!S_ISDIR(folderStatus.st_mode)) return Error::FromErrno(Failure::CannotWrite, ENOTDIR);
  struct stat link {};
  if (!exists && ::lstat(target.c_str(), &link) == 0) {
    return Error(Failure::CannotWrite, "a symbolic link that leads nowhere");
  }
  if (exists && S_ISDIR(status.st_mode)) return Error::FromErrno(Failure::CannotWrite, EISDIR);
  if (exists && !S_ISREG(status.st_mode)) {
    return Error(Failure::CannotWrite, "not a regular file");
  }
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Error::FromErrno(Failure::CannotWrite, errno);
  }
  if (exists && ::geteuid() == 0 && (status.st_mode & 0222) == 0) {
    return Error(Failure::CannotWrite, "a read-only file");
  }
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Error::FromErrno(Failure::CannotWrite, errno);
  }
  return Error(Failure::CannotWrite);
}

// ---- The conversion ---------------------------------------------------------------------------

// The whole picture stretched to `size`, by the stretch that drawing it on the panel runs. The
// library stretches ahead only up to a bound on memory; a larger output is stretched here alike.
platform::StretchedAhead StretchWhole(const platform::Decoded& picture, platform::DrawnSize size) {
  platform::StretchedAhead whole = platform::StretchAhead(picture, size);
  if (whole.width > 0) return whole;
  const std::size_t stride = 3 * static_cast<std::size_t>(size.width);
  std::shared_ptr<std::uint8_t[]> pixels =
      platform::AllocateArray<std::uint8_t>(stride * static_cast<std::size_t>(size.height));
  const platform::PixelRows& rows = picture.rows;
  if (!pixels ||
      !platform::Stretch(rows, platform::AxisFor(rows.width, size.width, 0, size.width, picture.cell),
                         platform::AxisFor(rows.height, size.height, 0, size.height, picture.cell),
                         {pixels.get(), static_cast<std::ptrdiff_t>(stride)})) {
    return {};
  }
  return {size.width, size.height, std::move(pixels)};
}

}  // namespace

platform::Result<void> ConvertPicture(const std::string& source, platform::DrawnSize size,
                                      const std::string& target,
                                      const platform::ProtectedFiles& sources) {
  using platform::Fail;
  platform::PictureReadAhead* readAhead = platform::PictureReadAhead::Current();
  platform::StretchedAhead stretched;
  {
    std::optional<platform::HeldPicture> picture;
    if (readAhead != nullptr) picture = readAhead->Take(source, size);
    if (!picture) {
      platform::ForgetJpegFailure();
      picture.emplace();
      picture->decoded =
          platform::DecodeForDrawing(platform::ReadPictureFile(source, {}), size);
      if (!picture->decoded.IsPresent()) return std::unexpected(WhyNotRead(source));
    }
    stretched = picture->stretched.width == size.width && picture->stretched.height == size.height
                    ? std::move(picture->stretched)
                    : StretchWhole(picture->decoded, size);
    // The decoded picture goes here, leaving its memory to the encoder.
  }
  if (stretched.width == 0) return Fail(Failure::OutOfMemory);
  if (!platform::CanReplace(target)) return std::unexpected(WhyNotReplaced(target, sources));

  const platform::PixelRows rows = stretched.Rows();
  platform::ByteBlock jpeg;
  if (readAhead != nullptr) jpeg = readAhead->TakeEncoded(rows, engine::kOutputJpeg);
  if (jpeg.empty()) {
    platform::ForgetJpegFailure();
    jpeg = platform::EncodeJpeg(rows, engine::kOutputJpeg);
  }
  if (jpeg.empty()) return Fail(Failure::OutOfMemory, platform::LastJpegFailure());
  stretched = {};

  errno = 0;
  if (!platform::ReplaceFile(target, jpeg)) {
    const int writeError = errno;
    // Whatever changed at the target meanwhile, or else the system's reason for the failed write.
    if (!platform::CanReplace(target)) return std::unexpected(WhyNotReplaced(target, sources));
    if (writeError != 0) return platform::FailErrno(Failure::CannotWrite, writeError);
    return Fail(Failure::CannotWrite);
  }
  return {};
}

}  // namespace cli
