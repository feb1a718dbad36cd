#include "window/opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Opening Refuse(std::string refusal) { return {Opening::Kind::Nothing, {}, std::move(refusal)}; }

std::string Absolute(std::string_view path, const std::string& currentFolder) {
  const char separator = files::kPathSeparator.front();
  if (!path.empty() && path.front() == separator) return std::string(path);
  while (path.starts_with("./")) path.remove_prefix(2);
  if (path == ".") return currentFolder;
  std::string absolute = currentFolder;
  if (absolute.empty() || absolute.back() != separator) absolute += separator;
  return absolute += path;
}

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
  const std::string given = arguments.front();
  const std::string path = Absolute(given, currentFolder);
  if (!platform::IsUtf8Text(path)) {
    return Refuse(
        "a name that is not UTF-8 text cannot be shown in the window; convert it from a "
        "terminal (see trevanik --help)");
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return Refuse("'" + given + "': no such picture or folder");
    return Refuse("'" + given + "': " + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) return {Opening::Kind::Folder, path, {}};
  int error = 0;
  const std::optional<imaging::PictureKind> kind =
      S_ISREG(status.st_mode) ? KindOfFile(path, error) : imaging::PictureKind::Unknown;
  if (!kind) return Refuse("'" + given + "': " + std::strerror(error));
  if (*kind == imaging::PictureKind::Unknown) {
    return Refuse("'" + given + "': not a JPEG or BMP picture, nor a folder");
  }
  return {Opening::Kind::Picture, path, {}};
}

void FillWindow(const Opening& opening) {
  switch (opening.kind) {
    case Opening::Kind::Picture: platform::WriteText(编辑框_单_源, opening.path); break;
    case Opening::Kind::Folder:
      platform::Click(单选框2);
      platform::WriteText(编辑框_多_源, opening.path);
      break;
    case Opening::Kind::Nothing: break;
  }
}

void OpenWith(int argc, char** argv) {
  std::string currentFolder;
  if (char* folder = ::getcwd(nullptr, 0)) {
    currentFolder = folder;
    std::free(folder);
  }
  gOpening =
      OpeningFrom(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0), currentFolder);
  if (!gOpening.refusal.empty()) std::fprintf(stderr, "trevanik: %s\n", gOpening.refusal.c_str());
  frame::OpenWindowWith(FillWindowWithArguments);
}

}  // namespace window
