/*
 * Bridges the files library to Windows. It converts UTF-8 texts to UTF-16 and back, and turns
 * paths into whole "\\?\" forms. It opens entries by name relative to a held folder handle through
 * NtCreateFile, and reads a handle's identity, size, times and kind. OpenAt builds on OpenIn and
 * Folder::Open, StatusOfHandle on TimeOf and IsLinkTag, and ForEachEntry lists through a reopened
 * handle. Failures come back as GetLastError-style numbers, which ErrorOf turns into the library's
 * errors.
 */
#include "native.h"

#include <utility>

#include "files/path.h"

namespace files {

void CloseHandleOf::operator()(void* handle) const {
  // Nothing is written through a handle that a close could lose: writes end at FlushFileBuffers.
  (void)::CloseHandle(handle);
}

namespace win32 {

std::optional<std::wstring> Wide(std::string_view text) {
  // The empty text is answered up front, because a conversion of zero characters reports length 0,
  // which below counts as failure.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // The first call, with no buffer, returns the UTF-16 length needed. MB_ERR_INVALID_CHARS makes
  // it return 0 on any invalid UTF-8 sequence, so bad input yields nothing rather than replacement
  // characters.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                            length) != length) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  // Same two-pass scheme as Wide; WC_ERR_INVALID_CHARS makes an unpaired surrogate fail instead of
  // being replaced.
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length,
                            nullptr, nullptr) != length) {
    return std::nullopt;
  }
  return narrow;
}

std::optional<std::wstring> LongPath(const std::string& text) {
  std::optional<std::wstring> wide = Wide(text);
  if (!wide || wide->empty()) return std::nullopt;
  // Slashes are turned into backslashes first, since the system takes a "\\?\" path without
  // converting them.
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  // A path already whole and taken as it stands stays so.
  if (wide->starts_with(L"\\\\?\\")) return wide;
  // The whole path, from the current folder of the process (or of its drive); the Unicode call
  // takes paths of any length.
  const DWORD needed = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  // The second call returns the length without the terminating null. A result not below `needed`
  // means the path grew between the calls, and it is given up.
  if (length == 0 || length >= needed) return std::nullopt;
  full.resize(length);
  // A device's path ("\\.\COM1") stays one: it is never a file's.
  if (full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) {
    // A share's root is a folder only with the separator after it.
    std::wstring unc = L"\\\\?\\UNC\\" + full.substr(2);
    std::size_t parts = 0;
    // Counts backslashes after the 8-character "\\?\UNC\" prefix. "\\?\UNC\srv\share" has one, so
    // a trailing one is added to name the share's root; "\\?\UNC\srv\share\x" has two and is left
    // alone.
    for (std::size_t at = 8; at < unc.size(); ++at) parts += unc[at] == L'\\';
    if (parts == 1) unc += L'\\';
    return unc;
  }
  // A drive path such as "C:\a" becomes "\\?\C:\a".
  return L"\\\\?\\" + full;
}

Opened OpenIn(HANDLE folder, std::wstring_view name, const OpenAs& as) {
  // UNICODE_STRING keeps its length in bytes in a USHORT, so longer names are refused before the
  // cast could cut them short.
  if (name.size() * sizeof(wchar_t) > 0xFFFE) return std::unexpected(ERROR_FILENAME_EXCED_RANGE);
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, as.security);
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  // SYNCHRONIZE with FILE_SYNCHRONOUS_IO_NONALERT gives a handle on which reads and writes
  // complete before the call returns.
  const NTSTATUS result = ::NtCreateFile(&handle, as.access | SYNCHRONIZE, &attributes, &status,
                                         nullptr, as.attributes, as.share, as.disposition,
                                         as.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Negative NTSTATUS values are errors, mapped to the GetLastError kind of number callers expect.
  if (result < 0) return std::unexpected(::RtlNtStatusToDosError(result));
  return UniqueHandle(handle);
}

Opened OpenAt(const PathAt& place, const OpenAs& as) {
  const std::optional<std::wstring> name = Wide(place.name);
  if (!name) return std::unexpected(ERROR_NO_UNICODE_TRANSLATION);
  // With no held folder the name is a whole path: its folder is opened now, then its last part is
  // opened in it.
  if (place.folder) return OpenIn(place.folder->Handle(), *name, as);
  common::Result<std::shared_ptr<const Folder>> folder = Folder::Open(FolderOf(place.name));
  if (!folder) {
    // Any failure to open that folder other than NotFound is reported as access denied.
    return std::unexpected(folder.error().Kind() == common::Failure::NotFound
                               ? ERROR_PATH_NOT_FOUND
                               : ERROR_ACCESS_DENIED);
  }
  const std::optional<std::wstring> last = Wide(NameOf(place.name));
  if (!last) return std::unexpected(ERROR_NO_UNICODE_TRANSLATION);
  return OpenIn((*folder)->Handle(), *last, as);
}

common::Error ErrorOf(common::Failure kind, unsigned long error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    kind = common::Failure::NotFound;
  }
  return common::Error::FromWindowsError(kind, error);
}

bool IsLinkTag(unsigned long attributes, unsigned long tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

FileTime TimeOf(std::int64_t ticks) {
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  // The constant is the count of 100 ns ticks between the two epochs.
  const std::int64_t since = ticks - kTicksTo1970;
  std::int64_t seconds = since / kTicksPerSecond;
  std::int64_t rest = since % kTicksPerSecond;
  // Division truncates toward zero, so a time before the epoch is brought into range. A since of
  // -1 gives seconds 0 and rest -1, which become seconds -1 and rest 9999999, that is 999999900
  // ns.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {seconds, rest * 100};
}

std::expected<FileId, unsigned long> IdOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return std::unexpected(::GetLastError());
  return FileId{information.dwVolumeSerialNumber,
                (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::expected<FileStatus, unsigned long> StatusOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO basic{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // FileBasicInfo supplies the change time, which BY_HANDLE_FILE_INFORMATION lacks.
  if (!::GetFileInformationByHandle(handle, &information) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return std::unexpected(::GetLastError());
  }
  // The tag is asked for only on a reparse point; otherwise it stays zero and IsLinkTag is false
  // because it tests the attribute first.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(::GetLastError());
  }
  FileStatus status;
  status.identity.id = {
      information.dwVolumeSerialNumber,
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  status.identity.size =
      (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  status.identity.modified = TimeOf(basic.LastWriteTime.QuadPart);
  status.identity.changed = TimeOf(basic.ChangeTime.QuadPart);
  status.permissions = information.dwFileAttributes;
  // A junction also carries the folder attribute, so the link test must come before the folder
  // test.
  if (IsLinkTag(information.dwFileAttributes, tag.ReparseTag)) {
    status.kind = EntryKind::Link;
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = EntryKind::Folder;
  } else {
    // What is neither link nor folder is told apart by the handle's file type: disk, pipe or
    // character device.
    switch (::GetFileType(handle)) {
      case FILE_TYPE_DISK: status.kind = EntryKind::RegularFile; break;
      case FILE_TYPE_PIPE: status.kind = EntryKind::Pipe; break;
      case FILE_TYPE_CHAR: status.kind = EntryKind::Device; break;
      default: status.kind = EntryKind::Other; break;
    }
  }
  return status;
}

}  // namespace win32
}  // namespace files

namespace files::win32 {

std::expected<void, unsigned long> ForEachEntry(const Folder& folder,
                                                const std::function<void(const Entry&)>& take) {
  // A listing of its own: where a listing of a handle stands is kept with the handle, and the
  // held one may be listed by another thread meanwhile.
  HANDLE listing = ::ReOpenFile(folder.Handle(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                FILE_FLAG_BACKUP_SEMANTICS);
  if (listing == INVALID_HANDLE_VALUE) return std::unexpected(::GetLastError());
  const UniqueHandle held(listing);
  alignas(8) unsigned char buffer[64 * 1024];
  // The first call uses the restart class so the listing starts at the folder's beginning. Later
  // calls continue where the last stopped, until ERROR_NO_MORE_FILES ends the listing with
  // success.
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;;
       kind = FileIdBothDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(listing, kind, buffer, sizeof buffer)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) return {};
      return std::unexpected(error);
    }
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      // FileNameLength counts bytes and the name has no terminating null.
      const std::wstring_view wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (wide != L"." && wide != L"..") {
        if (std::optional<std::string> name = Narrow(wide)) {
          // For a reparse point, the field of the extended attributes' size holds its tag.
          take({std::move(*name), entry->FileAttributes, entry->EaSize});
        }
      }
      // Records are chained by NextEntryOffset; zero marks the last one in this buffer.
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

std::size_t RootLength(const std::string& path) {
  // Skips `parts` separators starting at `from` and returns the index just past the last. A path
  // that runs out first is all root.
  const auto separatorAfter = [&](std::size_t from, int parts) -> std::size_t {
    std::size_t at = from;
    for (int part = 0; part < parts; ++part) {
      at = path.find_first_of(kPathSeparators, at);
      if (at == std::string::npos) return path.size();
      ++at;
    }
    return at;
  };
  if (path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2])) return 3;
  // "\\?\UNC\srv\share\x": from 8, the separators at 11 and 17 give 18.
  if (path.starts_with("\\\\?\\UNC\\")) return separatorAfter(8, 2);
  // "\\?\C:\x": from 4, the separator at 6 gives 7.
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return separatorAfter(4, 1);
  // "\\srv\share\x": the separators at 5 and 11 give 12.
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    return separatorAfter(2, 2);
  }
  // Relative paths, and rooted but not whole ones such as "D:x" or "\x", get 0.
  return 0;
}

}  // namespace files::win32
