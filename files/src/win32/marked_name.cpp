#include "marked_name.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <aclapi.h>
// clang-format on

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native.h"

namespace files {

namespace {

// Marked names on Windows tell the process that made the file by its ID and its creation time,
// which together name one process of one machine for ever: no boot ID is needed. They differ
// from the marks of Linux (no boot part), so that a folder shared by both systems is rid of each
// one's leftovers by that system alone, which can tell whether their maker still runs.
constexpr std::string_view kHiddenPrefix = ".trevanik-";
constexpr std::string_view kHiddenSuffix = ".tmp";
constexpr std::size_t kRandomLetters = 8;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// When the process `process` was created, in the system's ticks; nothing when no process of that
// ID runs. `running` tells a process that runs but may not be looked at.
std::optional<std::uint64_t> CreationOf(DWORD process, bool& running) {
  running = false;
  HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle == nullptr) {
    running = ::GetLastError() == ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  const UniqueHandle held(handle);
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(handle, &created, &exited, &kernel, &user)) {
    running = true;
    return std::nullopt;
  }
  // A process that ended but whose handle someone still holds has an exit code of its own.
  DWORD code = 0;
  if (::GetExitCodeProcess(handle, &code) && code != STILL_ACTIVE) return std::nullopt;
  running = true;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

bool AllDigits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most && (text.size() == 1 || text.front() != '0') &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Mark {
  std::string_view process;
  std::string_view created;
};

std::optional<Mark> MarkOf(std::string_view name) {
  if (!name.starts_with(kHiddenPrefix) || !name.ends_with(kHiddenSuffix)) return std::nullopt;
  name.remove_prefix(kHiddenPrefix.size());
  name.remove_suffix(kHiddenSuffix.size());
  // Three parts between dashes: the process, its creation and the random letters.
  std::string_view parts[3];
  for (std::size_t part = 0; part < 3; ++part) {
    const std::size_t dash = name.find('-');
    if ((dash == std::string_view::npos) != (part == 2)) return std::nullopt;
    parts[part] = name.substr(0, dash);
    name.remove_prefix(part == 2 ? name.size() : dash + 1);
  }
  const auto isLetter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (!AllDigits(parts[0], 10) || !AllDigits(parts[1], 20) || parts[2].size() != kRandomLetters ||
      !std::all_of(parts[2].begin(), parts[2].end(), isLetter)) {
    return std::nullopt;
  }
  return Mark{parts[0], parts[1]};
}

// Whether the process that made a file of this mark has ended: no process of its ID runs, or
// the one that does was created at another time. Unknown counts as running.
bool MakerIsGone(const Mark& mark) {
  const unsigned long long process = std::stoull(std::string(mark.process));
  if (process > 0xFFFFFFFFull) return true;
  bool running = false;
  const std::optional<std::uint64_t> created = CreationOf(static_cast<DWORD>(process), running);
  if (!created) return !running;
  return std::to_string(*created) != mark.created;
}

// Whether the file of `handle` belongs to the user this process runs as.
bool OwnedByThisUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool mine = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    const UniqueHandle heldToken(token);
    alignas(8) unsigned char buffer[256];
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
      mine = ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, owner) != 0;
    }
  }
  ::LocalFree(descriptor);
  return mine;
}

}  // namespace

std::string HiddenName() {
  static const std::string maker = [] {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
      return std::string();
    }
    const std::uint64_t ticks =
        (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    return std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(ticks) + "-";
  }();
  unsigned char random[kRandomLetters];
  if (::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
    return {};
  }
  std::string name = std::string(kHiddenPrefix) + maker;
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name + std::string(kHiddenSuffix);
}

void RemoveLeftoversIn(const Folder& folder, const std::set<FileId>& keep) {
  std::vector<std::string> marked;
  (void)win32::ForEachEntry(folder, [&](const win32::Entry& entry) {  // unread: nothing to remove
    if ((entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return;
    if (const std::optional<Mark> mark = MarkOf(entry.name); mark && MakerIsGone(*mark)) {
      marked.push_back(entry.name);
    }
  });
  for (const std::string& name : marked) {
    const std::optional<std::wstring> wide = win32::Wide(name);
    if (!wide) continue;
    // Opened for removal with no one else let in: a file that a living process still has open
    // (a run's new file, held from its creation to its end) refuses it, and nothing can take its
    // place at the name between the look at it and its removal, which goes through this handle.
    win32::Opened file = win32::OpenIn(folder.Handle(), *wide,
                                       {DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0, FILE_OPEN,
                                        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
    if (!file) continue;
    const std::expected<FileStatus, unsigned long> status = win32::StatusOfHandle(file->get());
    if (!status || status->kind != EntryKind::RegularFile || keep.contains(status->identity.id) ||
        !OwnedByThisUser(file->get())) {
      continue;
    }
    FILE_DISPOSITION_INFO remove{TRUE};
    // Gone or not, nothing more to do.
    (void)::SetFileInformationByHandle(file->get(), FileDispositionInfo, &remove, sizeof remove);
  }
}

}  // namespace files
