#include "marked_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace files {

namespace {

constexpr std::string_view kHiddenPrefix = ".trevanik-";
constexpr std::string_view kHiddenSuffix = ".tmp";
constexpr std::size_t kBootIdDigits = 32;
constexpr std::size_t kRandomLetters = 8;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A small file of the system's, such as one of /proc; nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  const UniqueDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0 || text.size() > 8192) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// This boot of the system, as 32 hexadecimal digits.
const std::optional<std::string>& BootId() {
  static const std::optional<std::string> boot = []() -> std::optional<std::string> {
    const std::optional<std::string> text = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    if (!text) return std::nullopt;
    std::string digits;
    for (const char c : *text) {
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) digits += c;
    }
    if (digits.size() != kBootIdDigits) return std::nullopt;
    return digits;
  }();
  return boot;
}

// When the process `process` started, in clock ticks since the boot (field 22 of its stat file,
// counted after the name, which may hold any character but ends at the last parenthesis).
std::optional<std::string> StartTimeOf(std::string_view process) {
  const std::optional<std::string> stat = ReadSmallFile("/proc/" + std::string(process) + "/stat");
  if (!stat) return std::nullopt;
  std::size_t at = stat->rfind(')');
  if (at == std::string::npos) return std::nullopt;
  for (int field = 2; field < 22; ++field) {
    at = stat->find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
  }
  const std::size_t end = stat->find(' ', at + 1);
  return stat->substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool AllDigits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most && (text.size() == 1 || text.front() != '0') &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The three parts of a marked name that tell which process made the file.
struct Mark {
  std::string_view boot;
  std::string_view process;
  std::string_view start;
};

std::optional<Mark> MarkOf(std::string_view name) {
  if (!name.starts_with(kHiddenPrefix) || !name.ends_with(kHiddenSuffix)) return std::nullopt;
  name.remove_prefix(kHiddenPrefix.size());
  name.remove_suffix(kHiddenSuffix.size());
  // Four parts between dashes: the boot, the process, its start and the random letters.
  std::string_view parts[4];
  for (std::size_t part = 0; part < 4; ++part) {
    const std::size_t dash = name.find('-');
    if ((dash == std::string_view::npos) != (part == 3)) return std::nullopt;
    parts[part] = name.substr(0, dash);
    name.remove_prefix(part == 3 ? name.size() : dash + 1);
  }
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto isLetter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (parts[0].size() != kBootIdDigits || !std::all_of(parts[0].begin(), parts[0].end(), isHex) ||
      !AllDigits(parts[1], 10) || !AllDigits(parts[2], 20) || parts[3].size() != kRandomLetters ||
      !std::all_of(parts[3].begin(), parts[3].end(), isLetter)) {
    return std::nullopt;
  }
  return Mark{parts[0], parts[1], parts[2]};
}

// Whether the process that made a file of this mark has ended: it ran in another boot, or no
// process of its ID runs that started when it did. Unknown counts as running.
bool MakerIsGone(const Mark& mark) {
  const std::optional<std::string>& boot = BootId();
  if (!boot) return false;
  if (mark.boot != *boot) return true;
  if (!DescriptorPathsUsable()) return false;
  const std::optional<std::string> start = StartTimeOf(mark.process);
  return !start || *start != mark.start;
}

}  // namespace

std::string HiddenName() {
  // This process's part of the name, read once: the program never forks.
  static const std::string maker = [] {
    const std::string process = std::to_string(::getpid());
    const std::optional<std::string>& boot = BootId();
    const std::optional<std::string> start = StartTimeOf(process);
    return boot && start ? *boot + "-" + process + "-" + *start + "-" : std::string();
  }();
  unsigned char random[kRandomLetters];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string name = std::string(kHiddenPrefix) + maker;
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name + std::string(kHiddenSuffix);
}

void RemoveLeftoversIn(const Folder& folder, const std::set<FileId>& keep) {
  const int listing = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* directory = ::fdopendir(listing);
  if (directory == nullptr) {
    (void)::close(listing);  // only read from
    return;
  }
  const int at = folder.Descriptor();
  while (const dirent* entry = ::readdir(directory)) {
    const std::optional<Mark> mark = MarkOf(entry->d_name);
    if (!mark || !MakerIsGone(*mark)) continue;
    struct stat named {};
    if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != ::geteuid() || keep.contains(FileId::Of(named))) {
      continue;
    }
    // A lock needs a descriptor of any kind; a file left without read permission opens for
    // writing (never emptied).
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueDescriptor file(::openat(at, entry->d_name, O_RDONLY | kFlags));
    if (!file.IsOpen() && errno == EACCES) {
      file = UniqueDescriptor(::openat(at, entry->d_name, O_WRONLY | kFlags));
    }
    struct stat opened {};
    // A file that a living process still writes is locked; one whose writer was killed is not.
    if (!file.IsOpen() || ::fstat(file.Get(), &opened) != 0 ||
        FileId::Of(opened) != FileId::Of(named) || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    struct stat still {};
    if (::fstatat(at, entry->d_name, &still, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileId::Of(still) == FileId::Of(named)) {
      (void)::unlinkat(at, entry->d_name, 0);  // gone or not, nothing more to do
    }
  }
  (void)::closedir(directory);  // only read from
}

}  // namespace files
