#include "files/replace.h"
#include "target_rules.h"

#include <cstring>
#include <utility>
#include <vector>

// clang-format off
#include "native.h"
#include <winioctl.h>
// clang-format on

#include "files/path.h"
#include "files/run_files.h"
#include "new_file.h"

#undef ReplaceFile  // the system's macro for ReplaceFileW (see files/replace.h)

namespace files {

using common::ByteBlock;
using common::Fail;
using common::Failure;
using common::FailWindows;
using common::Result;

namespace {

// As many reparse points as the system itself follows in one path.
constexpr int kMostLinks = 63;

// The layout of a symbolic link's or a junction's reparse data (REPARSE_DATA_BUFFER of the
// driver kit's ntifs.h): where its target's text lies in the buffer after the header.
struct LinkData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
};
constexpr ULONG kSymbolicLinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

// The text a symbolic link or a junction leads to, as the program writes paths: a whole path
// ("\\?\D:\pictures\a.jpg", "\\?\UNC\server\share\a.jpg") or one relative to the link's folder.
Result<std::string> ReadLink(const Folder& folder, const std::string& name) {
  const std::optional<std::wstring> wide = win32::Wide(name);
  win32::Opened link =
      win32::OpenIn(folder.Handle(), *wide,
                    {FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT});
  if (!link) return FailWindows(Failure::CannotWrite, link.error());
  alignas(8) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD size = 0;
  if (!::DeviceIoControl(link->get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer,
                         &size, nullptr)) {
    return FailWindows(Failure::CannotWrite, ::GetLastError());
  }
  LinkData data{};
  if (size < sizeof data) return Fail(Failure::CannotWrite, "a link that cannot be read");
  std::memcpy(&data, buffer, sizeof data);
  // A symbolic link's path follows a field of flags that a junction's lacks.
  std::size_t pathAt = sizeof data;
  ULONG flags = 0;
  if (data.tag == IO_REPARSE_TAG_SYMLINK) {
    std::memcpy(&flags, buffer + pathAt, sizeof flags);
    pathAt += sizeof flags;
  } else if (data.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return Fail(Failure::CannotWrite, "a link of a kind this program does not follow");
  }
  const std::size_t start = pathAt + data.substituteOffset;
  if (start + data.substituteLength > size || data.substituteLength % sizeof(wchar_t) != 0) {
    return Fail(Failure::CannotWrite, "a link that cannot be read");
  }
  std::wstring target(data.substituteLength / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), buffer + start, data.substituteLength);
  // The system's own name of a whole path ("\??\D:\...") is the one a program writes "\\?\".
  if ((flags & kSymbolicLinkRelative) == 0 && target.starts_with(L"\\??\\")) target[1] = L'\\';
  std::optional<std::string> text = win32::Narrow(target);
  if (!text || text->empty()) return Fail(Failure::CannotWrite, "a link that cannot be read");
  return std::move(*text);
}

// The folder a held folder's text names one step up, as the system takes ".." in a link: by the
// text, not by what the folder's parent is now.
Result<std::shared_ptr<const Folder>> Above(const Folder& folder) {
  std::string text = folder.Text();
  while (text.size() > win32::RootLength(text) && text.size() > 1 && IsPathSeparator(text.back())) {
    text.pop_back();
  }
  if (win32::RootLength(text) == text.size()) return Folder::Open(text);
  return Folder::Open(FolderOf(text));
}

}  // namespace

// Where the chain of links at `name` in `folder` ends, one step of a path at a time, as on
// Linux: a link's text is read from the folder that holds it and resolved from there, as the
// system resolves it, every folder entered by a handle of its own, through no link. ".." is a
// step back along the folders entered, as the system takes it in a path: by the text.
Result<Target> FollowLinks(std::shared_ptr<const Folder> folder, std::string name) {
  std::vector<std::shared_ptr<const Folder>> trail;
  for (int links = 0;;) {
    if (const std::size_t root = win32::RootLength(name); root > 0) {
      Result<std::shared_ptr<const Folder>> opened = Folder::Open(name.substr(0, root));
      if (!opened) return std::unexpected(opened.error());
      folder = std::move(*opened);
      trail.clear();
      name.erase(0, root);
    } else if (!name.empty() && IsPathSeparator(name.front())) {
      return Fail(Failure::CannotWrite, "a link from the root of a drive not named");
    }
    const std::size_t separator = name.find_first_of(kPathSeparators);
    const bool last = separator == std::string::npos;
    std::string step = last ? name : name.substr(0, separator);
    std::string rest = last ? std::string() : name.substr(separator + 1);
    if (!last && (step.empty() || step == ".")) {
      name = std::move(rest);
      continue;
    }
    // A name that ends in a separator, or in "." or "..", is a folder's.
    if (last && (step.empty() || step == "." || step == "..")) {
      return Fail(Failure::CannotWrite, "it names a folder");
    }
    if (step == "..") {
      if (trail.empty()) {
        Result<std::shared_ptr<const Folder>> above = Above(*folder);
        if (!above) return std::unexpected(above.error());
        folder = std::move(*above);
      } else {
        folder = std::move(trail.back());
        trail.pop_back();
      }
      name = std::move(rest);
      continue;
    }
    const Result<FileStatus> status = StatusOf({folder, step}, Links::DoNotFollow);
    if (!status) {
      const bool missing = status.error().Kind() == Failure::NotFound;
      if (missing && last && links == 0) return Target{std::move(folder), step, {}};
      if (missing && last) return Fail(Failure::CannotWrite, "a link that leads nowhere");
      return std::unexpected(common::Error(
          missing ? Failure::TargetFolderMissing : Failure::CannotWrite, status.error().Detail()));
    }
    if (status->kind == EntryKind::Link) {
      if (++links > kMostLinks)
        return FailWindows(Failure::CannotWrite, ERROR_CANT_RESOLVE_FILENAME);
      Result<std::string> text = ReadLink(*folder, step);
      if (!text) return std::unexpected(text.error());
      name = last ? *text : *text + std::string(kPathSeparator) + rest;
      continue;
    }
    if (last) return Target{std::move(folder), step, *status};
    Result<std::shared_ptr<const Folder>> next = Folder::OpenIn(*folder, step);
    if (!next) return std::unexpected(next.error());
    trail.push_back(std::move(folder));
    folder = std::move(*next);
    name = std::move(rest);
  }
}

namespace {

// Whether this process may write the file `name` of `folder`: whether the system lets it open
// the file for writing (which changes nothing), its permissions and the read-only attribute
// both asked. The attribute is also looked at by itself: a system that lets a privileged user
// open such a file for writing (Wine run as the superuser does) must not make the program replace
// what the user marked read-only.
Result<void> MayWrite(const Folder& folder, const std::string& name) {
  const std::optional<std::wstring> wide = win32::Wide(name);
  const win32::Opened opened =
      win32::OpenIn(folder.Handle(), *wide,
                    {FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
  if (!opened) return FailWindows(Failure::CannotWrite, opened.error());
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(opened->get(), FileBasicInfo, &basic, sizeof basic)) {
    return FailWindows(Failure::CannotWrite, ::GetLastError());
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return FailWindows(Failure::CannotWrite, ERROR_ACCESS_DENIED);
  }
  return {};
}

}  // namespace

Result<void> MayWriteOld(const Target& target) { return MayWrite(*target.folder, target.name); }

Result<void> ReplaceFile(const Target& target, const ByteBlock& block, RunFiles* run) {
  Result<NewFile> file = NewFile::Create(target.folder, 0666, run);
  if (!file) return std::unexpected(file.error());
  if (Result<void> written = file->Write(block); !written) return written;
  // Over an old file the data is on the disk before the rename makes it the target, as on Linux.
  if (target.old) {
    if (Result<void> synced = file->Sync(); !synced) return synced;
  }
  if (Result<void> closed = file->FinishWriting(); !closed) return closed;
  return target.old ? file->PlaceOver(target.name, target.old->identity.id)
                    : file->PlaceAsNew(target.name);
}

bool SameExistingFolder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const Result<std::shared_ptr<const Folder>> first = Folder::Open(a);
  const Result<std::shared_ptr<const Folder>> second = Folder::Open(b);
  return first && second && (*first)->Id() == (*second)->Id();
}

}  // namespace files
