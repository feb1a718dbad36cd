#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// The common library's interface, for every part of the program: the one way the picture and
// file libraries fail. A step returns Result<T>, which holds either what the step made or the
// Error that stopped it. Nothing throws across their routines and nothing is logged: whoever
// called at the top decides what the user hears (the window counts a failed picture; the
// command line prints its reason).
namespace common {

// What went wrong, for the program to act on.
enum class Failure {
  NotFound,              // no file at the path, or no folder on it
  NotRegularFile,        // a folder, pipe, socket or device, or a link to one
  NotAPicture,           // neither a JPEG nor a BMP file by its first bytes
  DamagedJpeg,           // libjpeg refused the data; the detail is its message
  DamagedBmp,            // headers or pixel data inconsistent, or cut short
  UnreadBmpKind,         // a BMP of a kind this reader does not take (RLE, 16-bit, ...)
  TooManyPixels,         // more pixels than any picture may have
  CannotRead,            // the system refused a read; the detail is its reason
  CannotWrite,           // the target cannot be written; the detail is the system's reason
  WouldWriteOverSource,  // the target is a picture the run reads, or lies in its folder
  TargetFolderMissing,   // the folder the target should go into does not exist
  DiskFull,              // no room left on the file system, or the user's quota is used up
  OutOfMemory,
  Cancelled,  // the work was no longer wanted
};

class Error {
 public:
  explicit Error(Failure kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  // An error of `kind` whose detail is the system's text for `number` (an errno value). A write
  // that found no room is DiskFull whatever kind was asked for.
  static Error FromErrno(Failure kind, int number);
#ifdef _WIN32
  // The same for a Windows error (GetLastError's number): a full disk is DiskFull, memory that
  // ran out OutOfMemory.
  static Error FromWindowsError(Failure kind, unsigned long number);
#endif

  Failure Kind() const { return kind_; }
  const std::string& Detail() const { return detail_; }

  // One line in plain words: "damaged JPEG: Premature end of JPEG file".
  std::string Describe() const;

 private:
  Failure kind_;
  std::string detail_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// Shorthands for returning a failure: `return Fail(Failure::NotFound);`.
inline std::unexpected<Error> Fail(Failure kind, std::string detail = {}) {
  return std::unexpected(Error(kind, std::move(detail)));
}
inline std::unexpected<Error> FailErrno(Failure kind, int number) {
  return std::unexpected(Error::FromErrno(kind, number));
}

#ifdef _WIN32
inline std::unexpected<Error> FailWindows(Failure kind, unsigned long number) {
  return std::unexpected(Error::FromWindowsError(kind, number));
}
#endif

// The words Describe() starts with for each kind.
std::string_view Words(Failure kind);

}  // namespace common
