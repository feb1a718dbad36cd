#include "files/folder.h"

#include <algorithm>
#include <utility>

#include "files/file_status.h"
#include "files/path.h"
#include "files/source_file.h"
#include "native.h"

namespace files {

using common::Fail;
using common::Failure;
using common::Result;
using win32::ErrorOf;
using win32::OpenAs;

namespace {

// What a held folder's handle may do: find names in it and list it. Others may still read,
// write, rename and remove it, as with any folder a program has open.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<std::shared_ptr<const Folder>> Folder::Adopt(UniqueHandle handle, std::string text) {
  const std::expected<FileStatus, unsigned long> status = win32::StatusOfHandle(handle.get());
  if (!status) return std::unexpected(ErrorOf(Failure::CannotRead, status.error()));
  if (status->kind != EntryKind::Folder) return Fail(Failure::NotFound, "it is no folder");
  std::shared_ptr<Folder> folder(new Folder);
  folder->handle_ = std::move(handle);
  folder->id_ = status->identity.id;
  folder->text_ = std::move(text);
  return folder;
}

Result<std::shared_ptr<const Folder>> Folder::Open(const std::string& text) {
  if (text.empty()) return Fail(Failure::NotFound);
  const std::optional<std::wstring> path = win32::LongPath(text);
  if (!path) return std::unexpected(ErrorOf(Failure::NotFound, ERROR_INVALID_NAME));
  HANDLE handle = ::CreateFileW(path->c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A file on the way, or at the end, is no folder either.
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME;
    return std::unexpected(ErrorOf(missing ? Failure::NotFound : Failure::CannotRead, error));
  }
  return Adopt(UniqueHandle(handle), text);
}

Result<std::shared_ptr<const Folder>> Folder::OpenIn(const Folder& parent,
                                                     const std::string& name) {
  const std::optional<std::wstring> wide = win32::Wide(name);
  if (!wide || wide->empty() || name.find_first_of(kPathSeparators) != std::string::npos) {
    return Fail(Failure::NotFound, name);
  }
  // The link itself, never where it leads; only a link is refused, not a folder that the system
  // stores in a way of its own (a folder of the cloud, say).
  win32::Opened opened = win32::OpenIn(
      parent.Handle(), *wide,
      {kFolderAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
  if (!opened) {
    if (opened.error() == ERROR_DIRECTORY) return Fail(Failure::NotRegularFile, name);
    return std::unexpected(ErrorOf(Failure::CannotRead, opened.error()));
  }
  const std::expected<FileStatus, unsigned long> status = win32::StatusOfHandle(opened->get());
  if (!status) return std::unexpected(ErrorOf(Failure::CannotRead, status.error()));
  if (status->kind != EntryKind::Folder) return Fail(Failure::NotRegularFile, name);
  std::string text = parent.Text();
  if (text.empty() || !IsPathSeparator(text.back())) text += kPathSeparator;
  return Adopt(std::move(*opened), text + name);
}

Result<FileStatus> StatusOf(const PathAt& place, Links links) {
  // Attributes alone, which no share mode of another's refuses.
  const ULONG options =
      FILE_OPEN_FOR_BACKUP_INTENT | (links == Links::DoNotFollow ? FILE_OPEN_REPARSE_POINT : 0);
  const win32::Opened opened =
      win32::OpenAt(place, {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, options});
  if (!opened) return std::unexpected(ErrorOf(Failure::CannotRead, opened.error()));
  const std::expected<FileStatus, unsigned long> status = win32::StatusOfHandle(opened->get());
  if (!status) return std::unexpected(ErrorOf(Failure::CannotRead, status.error()));
  return *status;
}

Result<SourceFile> SourceFile::Open(const PathAt& place) {
  // Opened once, with others allowed to read it but not to write or remove it while it is read.
  // A name in a folder is never a pipe or a device on Windows (those live in namespaces of their
  // own, which a path as it stands might name): whatever is no file on a disk is let go before
  // anything is read. A folder is refused by the open itself.
  if (place.name.empty()) return Fail(Failure::NotFound);
  win32::Opened opened =
      win32::OpenAt(place, {FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY});
  if (!opened) {
    if (opened.error() == ERROR_ACCESS_DENIED) {
      // A folder answers "access denied" to an open of a file; told apart by a look at it.
      const Result<FileStatus> status = StatusOf(place);
      if (status && status->kind == EntryKind::Folder) {
        return Fail(Failure::NotRegularFile, KindOfEntry(EntryKind::Folder));
      }
    }
    return std::unexpected(ErrorOf(Failure::CannotRead, opened.error()));
  }
  const std::expected<FileStatus, unsigned long> status = win32::StatusOfHandle(opened->get());
  if (!status) return std::unexpected(ErrorOf(Failure::CannotRead, status.error()));
  if (status->kind != EntryKind::RegularFile) {
    return Fail(Failure::NotRegularFile, KindOfEntry(status->kind));
  }
  SourceFile file;
  file.handle_ = std::move(*opened);
  file.identity_ = status->identity;
  return file;
}

Result<void> SourceFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
    OVERLAPPED at{};
    const std::uint64_t from = offset + done;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_.get(), into.data() + done, piece, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return Fail(Failure::CannotRead, "the file ended early");
      return common::FailWindows(Failure::CannotRead, error);
    }
    if (got == 0) return Fail(Failure::CannotRead, "the file ended early");
    done += got;
  }
  return {};
}

}  // namespace files
