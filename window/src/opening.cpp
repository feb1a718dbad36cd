/*
 * Turns the program's command-line arguments into something the window can open, and puts it
 * there. OpenWith reads the current folder and has OpeningFrom resolve the single argument to an
 * absolute path. OpeningFrom classifies that path by its file-system status and, for a file, by
 * its first bytes; OpenWith then reports any refusal on standard error. The result waits in
 * gOpening until the frame calls FillWindowWithArguments, which hands it to FillWindow.
 */
#include "window/opening.h"

#ifdef _WIN32
#include <windows.h>

#include "common/wide_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "files/path.h"
#include "frame/program.h"
#include "imaging/picture_file.h"
#include "platform/controls.h"
#include "window/names.h"

namespace window {

namespace {

// Every refusal has Kind::Nothing and an empty path, so FillWindow leaves the window untouched for
// it.
Opening Refuse(std::string refusal) { return {Opening::Kind::Nothing, {}, std::move(refusal)}; }

#ifdef _WIN32
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
#else
bool IsSeparator(char c) { return c == files::kPathSeparator.front(); }
#endif

// Joins a relative path onto currentFolder after dropping any leading "./" parts. For example,
// "./pics/a.jpg" from "/home/u" gives "/home/u/pics/a.jpg", and "." alone gives the folder itself.
std::string Absolute(std::string_view path, const std::string& currentFolder) {
  const char separator = files::kPathSeparator.front();
#ifdef _WIN32
  // "C:\pics", and "\\server\share" or "\\?\C:\pics": absolute. "\pics": on the current
  // folder's drive.
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return std::string(path);
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return std::string(path);
  if (!path.empty() && IsSeparator(path.front())) {
    // For example, "\pics" with the current folder "C:\work" gives "C:\pics"; a current folder
    // without a drive letter leaves "\pics" as it is.
    return currentFolder.substr(0, currentFolder.size() >= 2 && currentFolder[1] == ':' ? 2 : 0) +
           std::string(path);
  }
  while (path.size() >= 2 && path[0] == '.' && IsSeparator(path[1])) path.remove_prefix(2);
#else
  if (!path.empty() && path.front() == separator) return std::string(path);
  while (path.starts_with("./")) path.remove_prefix(2);
#endif
  if (path == ".") return currentFolder;
  std::string absolute = currentFolder;
  // A separator is added only when the folder lacks one, so "/" and "a.jpg" give "/a.jpg".
  if (absolute.empty() || !IsSeparator(absolute.back())) absolute += separator;
  return absolute += path;
}

#ifdef _WIN32
// The first bytes of a file, opened as the conversion opens a source: others may read it, none
// may write it meanwhile. `error` is the system's words when it cannot be read.
std::optional<imaging::PictureKind> KindOfFile(const std::string& path, std::string& error) {
  const HANDLE file = ::CreateFileW(common::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = common::Error::FromWindowsError(common::Failure::CannotRead, ::GetLastError()).Detail();
    return std::nullopt;
  }
  // At most two bytes are read; a shorter file passes only `got` bytes to imaging::KindOf.
  std::uint8_t start[2];
  DWORD got = 0;
  const bool read = ::ReadFile(file, start, sizeof start, &got, nullptr) != 0;
  if (!read) {
    error = common::Error::FromWindowsError(common::Failure::CannotRead, ::GetLastError()).Detail();
  }
  (void)::CloseHandle(file);  // only read from
  if (!read) return std::nullopt;
  return imaging::KindOf(std::span<const std::uint8_t>(start, got));
}
#else
// The first bytes of a regular file, which cannot block when opened.
std::optional<imaging::PictureKind> KindOfFile(const std::string& path, int& error) {
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    error = errno;
    return std::nullopt;
  }
  std::uint8_t start[2];
  ssize_t got = 0;
  while ((got = ::read(file, start, sizeof start)) < 0 && errno == EINTR) {}
  error = errno;
  (void)::close(file);  // only read from
  if (got < 0) return std::nullopt;
  return imaging::KindOf(std::span<const std::uint8_t>(start, static_cast<std::size_t>(got)));
}
#endif

// Holds OpenWith's result until the frame calls FillWindowWithArguments, a handler that takes no
// arguments.
Opening gOpening;

void FillWindowWithArguments() { FillWindow(gOpening); }

}  // namespace

Opening OpeningFrom(std::span<const char* const> arguments, const std::string& currentFolder) {
  if (arguments.empty()) return {};
  if (arguments.size() > 1) {
    return Refuse(
        "the window opens one picture or one folder; to convert from a terminal, give "
        "--width and --height (see trevanik --help)");
  }
  // `given` is kept for the messages so the user sees the name as typed, while `path` is what the
  // file system is asked about.
  const std::string given = arguments.front();
  const std::string path = Absolute(given, currentFolder);
  // The check covers the whole absolute path, so a current folder that is not UTF-8 is refused
  // too.
  if (!platform::IsUtf8Text(path)) {
    return Refuse(
        "a name that is not UTF-8 text cannot be shown in the window; convert it from a "
        "terminal (see trevanik --help)");
  }
#ifdef _WIN32
  const DWORD attributes = ::GetFileAttributesW(common::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD number = ::GetLastError();
    if (number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND)
      return Refuse("'" + given + "': no such picture or folder");
    return Refuse("'" + given + "': " +
                  common::Error::FromWindowsError(common::Failure::CannotRead, number).Detail());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {Opening::Kind::Folder, path, {}};
  std::string error;
  const std::optional<imaging::PictureKind> kind = KindOfFile(path, error);
  if (!kind) return Refuse("'" + given + "': " + error);
#else
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return Refuse("'" + given + "': no such picture or folder");
    return Refuse("'" + given + "': " + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) return {Opening::Kind::Folder, path, {}};
  int error = 0;
  // A device, pipe or socket is never opened; it counts as Unknown and is refused below as not a
  // picture.
  const std::optional<imaging::PictureKind> kind =
      S_ISREG(status.st_mode) ? KindOfFile(path, error) : imaging::PictureKind::Unknown;
  if (!kind) return Refuse("'" + given + "': " + std::strerror(error));
#endif
  if (*kind == imaging::PictureKind::Unknown) {
    return Refuse("'" + given + "': not a JPEG or BMP picture, nor a folder");
  }
  return {Opening::Kind::Picture, path, {}};
}

void FillWindow(const Opening& opening) {
  switch (opening.kind) {
    case Opening::Kind::Picture: platform::WriteText(编辑框_单_源, opening.path); break;
    case Opening::Kind::Folder:
      // The click comes first, as a user's would, so batch mode and its group 分组框3 are in place
      // before the folder is written.
      platform::Click(单选框2);
      platform::WriteText(编辑框_多_源, opening.path);
      break;
    case Opening::Kind::Nothing: break;
  }
}

void OpenWith(int argc, char** argv) {
  std::string currentFolder;
#ifdef _WIN32
  // Called with size 0, GetCurrentDirectoryW returns the length including the terminating null;
  // the second call returns it without the null, so the resize drops it. For "C:\a" the calls
  // return 5, then 4.
  std::wstring folder(::GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  currentFolder = common::Narrow(folder);
#else
  // Given a null buffer, getcwd allocates the text, which is freed here; if getcwd fails, the
  // current folder stays empty.
  if (char* folder = ::getcwd(nullptr, 0)) {
    currentFolder = folder;
    std::free(folder);
  }
#endif
  // argv + 1 skips the program's name. With argc of 1 or less the span is empty, so OpeningFrom
  // returns Nothing with no refusal.
  gOpening =
      OpeningFrom(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0), currentFolder);
  if (!gOpening.refusal.empty()) std::fprintf(stderr, "trevanik: %s\n", gOpening.refusal.c_str());
  // The window opens even after a refusal, and FillWindow then changes nothing.
  frame::OpenWindowWith(FillWindowWithArguments);
}

}  // namespace window
