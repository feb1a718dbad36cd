#pragma once

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_status.h"
#include "files/folder.h"

// Private to the files library on Windows: texts as the system takes them, and files opened by
// their names in a held folder.
namespace files::win32 {

// UTF-8, as the program holds texts, to UTF-16, as the system takes them; nothing for a text
// that is no UTF-8.
std::optional<std::wstring> Wide(std::string_view text);
// UTF-16 names to UTF-8; nothing for one that holds half of a surrogate pair, which no UTF-8
// text can name.
std::optional<std::string> Narrow(std::wstring_view text);

// The path the system reaches `text` by, whatever its length: whole ("\\?\D:\..." or
// "\\?\UNC\server\share\..."), with "\" between its parts, and taken as it stands by the system
// (no name such as "CON" taken for a device, no dots or spaces at the end dropped).
std::optional<std::wstring> LongPath(const std::string& text);

// A handle the system gave, or its error (GetLastError's kind of number).
using Opened = std::expected<UniqueHandle, unsigned long>;

// What to open at a name, in NtCreateFile's terms.
struct OpenAs {
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
  ULONG attributes = 0;      // of a file made
  void* security = nullptr;  // of a file made: its security descriptor, else the folder's
};

// The entry `name` of the folder held by `folder`, found from that handle alone, as openat finds
// a name (NtCreateFile with the folder as RootDirectory). The name is one part of a path; the
// empty name opens the folder itself. Names compare ignoring case, as everywhere on Windows.
Opened OpenIn(HANDLE folder, std::wstring_view name, const OpenAs& as);
// The same for a place: by its name in its held folder, or, for a path as it stands, by its name
// in the folder its text names now (through any links).
Opened OpenAt(const PathAt& place, const OpenAs& as);

// A Windows error of `kind`: a missing file or folder is NotFound, whatever kind was asked for.
common::Error ErrorOf(common::Failure kind, unsigned long error);

// A name-surrogate reparse point: a symbolic link or a junction, which leads elsewhere, rather
// than a file the system stores in its own way (a file of the cloud, deduplicated, ...).
bool IsLinkTag(unsigned long attributes, unsigned long tag);

// What the handle's file is, told by its handle; the error of the call that failed.
std::expected<FileStatus, unsigned long> StatusOfHandle(HANDLE handle);
std::expected<FileId, unsigned long> IdOf(HANDLE handle);

// One entry of a folder as a listing finds it.
struct Entry {
  std::string name;  // UTF-8
  unsigned long attributes;
  unsigned long reparseTag;  // where the attributes say it is a reparse point
};

// Calls `take` for every entry of `folder` but "." and "..", listed through a handle of its own
// opened from the held one, never by the folder's text. Names that no UTF-8 text can hold are
// passed over: the program could name them nowhere. Fails with the system's error.
std::expected<void, unsigned long> ForEachEntry(const Folder& folder,
                                                const std::function<void(const Entry&)>& take);

// The system's time (100 ns since 1601) as a FileTime (since 1970).
FileTime TimeOf(std::int64_t ticks);

// Where a whole path's root ends: after "D:\", "\\?\D:\", "\\server\share\",
// "\\?\UNC\server\share\" or "\\?\Volume{...}\"; 0 for a path that is not whole.
std::size_t RootLength(const std::string& path);

}  // namespace files::win32
