#include "common/error.h"

#include <string.h>
#include <cerrno>

#include <string>

namespace common {

Error Error::FromErrno(Failure kind, int number) {
  if (number == ENOSPC || number == EDQUOT) kind = Failure::DiskFull;
  if (number == ENOMEM) kind = Failure::OutOfMemory;
  // The words of these kinds say all that "No such file or directory" would.
  if (number == ENOENT && (kind == Failure::NotFound || kind == Failure::TargetFolderMissing)) {
    return Error(kind);
  }
  // The C library's own words, never translated and safe on any thread.
  const char* words = ::strerrordesc_np(number);
  return Error(kind, words != nullptr ? words : "error " + std::to_string(number));
}

std::string_view Words(Failure kind) {
  switch (kind) {
    case Failure::NotFound: return "not found";
    case Failure::NotRegularFile: return "not a regular file";
    case Failure::NotAPicture: return "not a JPEG or BMP picture";
    case Failure::DamagedJpeg: return "damaged JPEG";
    case Failure::DamagedBmp: return "damaged BMP";
    case Failure::UnreadBmpKind: return "BMP kind not read";
    case Failure::TooManyPixels: return "too many pixels";
    case Failure::CannotRead: return "cannot read";
    case Failure::CannotWrite: return "cannot write the target";
    case Failure::WouldWriteOverSource: return "would write over a source";
    case Failure::TargetFolderMissing: return "the target folder is missing";
    case Failure::DiskFull: return "disk full";
    case Failure::OutOfMemory: return "out of memory";
    case Failure::Cancelled: return "cancelled";
  }
  return "failed";
}

std::string Error::Describe() const {
  std::string line(Words(kind_));
  if (!detail_.empty()) line += ": " + detail_;
  return line;
}

}  // namespace common
