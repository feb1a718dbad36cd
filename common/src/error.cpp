#include "common/error.h"

#include <string.h>
#include <cerrno>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace common {

Error Error::FromErrno(Failure kind, int number) {
  if (number == ENOSPC) kind = Failure::DiskFull;
#ifdef EDQUOT
  if (number == EDQUOT) kind = Failure::DiskFull;
#endif
  if (number == ENOMEM) kind = Failure::OutOfMemory;
  // The words of these kinds say all that "No such file or directory" would.
  if (number == ENOENT && (kind == Failure::NotFound || kind == Failure::TargetFolderMissing)) {
    return Error(kind);
  }
#ifdef _WIN32
  // The C library's words for its own numbers, from a buffer of the calling thread's.
  const char* words = ::strerror(number);
#else
  // The C library's own words, never translated and safe on any thread.
  const char* words = ::strerrordesc_np(number);
#endif
  return Error(kind, words != nullptr ? words : "error " + std::to_string(number));
}

#ifdef _WIN32
Error Error::FromWindowsError(Failure kind, unsigned long number) {
  if (number == ERROR_DISK_FULL || number == ERROR_HANDLE_DISK_FULL) kind = Failure::DiskFull;
  if (number == ERROR_NOT_ENOUGH_MEMORY || number == ERROR_OUTOFMEMORY) {
    kind = Failure::OutOfMemory;
  }
  if ((number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND) &&
      (kind == Failure::NotFound || kind == Failure::TargetFolderMissing)) {
    return Error(kind);
  }
  // The system's words in English, as on Linux, whatever the user's language; its number where
  // the system holds no English text.
  wchar_t* words = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, number, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string detail;
  for (DWORD i = 0; i < length; ++i) {
    // The system's texts are ASCII; a line ends at its full stop or line break.
    if (words[i] == L'\r' || words[i] == L'\n') break;
    detail += words[i] < 0x80 ? static_cast<char>(words[i]) : '?';
  }
  if (words != nullptr) ::LocalFree(words);
  while (!detail.empty() && (detail.back() == '.' || detail.back() == ' ')) detail.pop_back();
  if (detail.empty()) detail = "error " + std::to_string(number);
  return Error(kind, detail);
}
#endif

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
