#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/imaging/files.h"
#include "platform/imaging/new_file.h"
#include "platform/imaging/run_scope.h"

namespace platform {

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
  if (parts[0].size() != kBootIdDigits ||
      !std::all_of(parts[0].begin(), parts[0].end(), isHex) || !AllDigits(parts[1], 10) ||
      !AllDigits(parts[2], 20) || parts[3].size() != kRandomLetters ||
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

// A hidden name not in use yet, with random letters; marked as this process's own where the
// boot ID and the process's start time can be read, else one no clean-up ever takes for a
// leftover. Empty when the system has no random bytes.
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

}  // namespace

Result<NewFile> NewFile::Create(std::shared_ptr<const Folder> folder, mode_t mode) {
  NewFile file;
  file.folder_ = std::move(folder);
  const int at = file.folder_->Descriptor();
  // Unnamed files are given their names through /proc.
  if (DescriptorPathsUsable()) {
    file.writing_ = UniqueDescriptor(::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    // These errors say that the file system has no unnamed files; any other, that the folder
    // takes no file at all.
    if (!file.writing_.IsOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return FailErrno(Failure::CannotWrite, errno);
    }
  }
  // O_EXCL never takes over an existing file.
  for (int attempt = 0; !file.writing_.IsOpen() && attempt < 100; ++attempt) {
    std::string name = HiddenName();
    if (name.empty()) return Fail(Failure::CannotWrite, "no random bytes for a file name");
    file.writing_ = UniqueDescriptor(
        ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.writing_.IsOpen()) {
      file.hiddenName_ = std::move(name);
    } else if (errno != EEXIST) {
      return FailErrno(Failure::CannotWrite, errno);
    }
  }
  if (!file.writing_.IsOpen()) return Fail(Failure::CannotWrite, "no free name for a new file");
  // The lock is held through a descriptor of its own, which keeps it when writing_ is closed.
  file.lock_ = UniqueDescriptor(::fcntl(file.writing_.Get(), F_DUPFD_CLOEXEC, 0));
  struct stat status {};
  if (!file.lock_.IsOpen() || ::flock(file.lock_.Get(), LOCK_EX | LOCK_NB) != 0 ||
      ::fstat(file.lock_.Get(), &status) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  // Between its creation and its lock, the clean-up of a run on another machine that shares the
  // folder may have taken a named file for a leftover and removed it: it is made anew.
  if (status.st_nlink == 0 && !file.hiddenName_.empty()) {
    file.hiddenName_.clear();  // gone already
    return Create(file.folder_, mode);
  }
  file.id_ = FileId::Of(status);
  if (RunScope* run = RunScope::Current()) run->NoteFileMade(file.folder_, file.id_);
  return file;
}

NewFile::~NewFile() {
  // Nothing is left to do about a file that cannot be removed: a later run's clean-up takes it.
  if (!hiddenName_.empty()) (void)::unlinkat(folder_->Descriptor(), hiddenName_.c_str(), 0);
}

NewFile::NewFile(NewFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      writing_(std::move(other.writing_)),
      lock_(std::move(other.lock_)),
      hiddenName_(std::exchange(other.hiddenName_, {})),
      id_(other.id_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    NewFile old(std::move(*this));
    folder_ = std::move(other.folder_);
    writing_ = std::move(other.writing_);
    lock_ = std::move(other.lock_);
    hiddenName_ = std::exchange(other.hiddenName_, {});
    id_ = other.id_;
  }
  return *this;
}

Result<void> NewFile::Write(const ByteBlock& block) {
  std::size_t done = 0;
  while (done < block.size) {
    const ssize_t written = ::write(writing_.Get(), block.bytes.get() + done, block.size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return FailErrno(Failure::CannotWrite, errno);
    if (written == 0) return Fail(Failure::CannotWrite, "the file system took no more bytes");
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Result<void> NewFile::Sync() {
  if (::fsync(writing_.Get()) != 0) return FailErrno(Failure::CannotWrite, errno);
  return {};
}

Result<void> NewFile::FinishWriting() {
  if (const int error = writing_.Close(); error != 0) return FailErrno(Failure::CannotWrite, error);
  return {};
}

std::string NewFile::ReadPath() const {
  if (DescriptorPathsUsable()) return DescriptorPath(lock_.Get());
  std::string path = folder_->Text();
  if (path.back() != kPathSeparator.front()) path += kPathSeparator;
  return path + hiddenName_;
}

Result<void> NewFile::Name() {
  if (!hiddenName_.empty()) return {};
  const std::string self = DescriptorPath(lock_.Get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName();
    if (name.empty()) return Fail(Failure::CannotWrite, "no random bytes for a file name");
    if (::linkat(AT_FDCWD, self.c_str(), folder_->Descriptor(), name.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      hiddenName_ = std::move(name);
      return {};
    }
    if (errno != EEXIST) return FailErrno(Failure::CannotWrite, errno);
  }
  return Fail(Failure::CannotWrite, "no free name for a new file");
}

Result<void> NewFile::PlaceAsNew(const std::string& name) {
  const int at = folder_->Descriptor();
  // Both calls refuse to take over a name in use, in one step with the check.
  if (hiddenName_.empty()) {
    if (::linkat(AT_FDCWD, DescriptorPath(lock_.Get()).c_str(), at, name.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      return FailErrno(Failure::CannotWrite, errno);
    }
    return {};
  }
  if (::renameat2(at, hiddenName_.c_str(), at, name.c_str(), RENAME_NOREPLACE) == 0) {
    hiddenName_.clear();
    return {};
  }
  if (errno != EINVAL) return FailErrno(Failure::CannotWrite, errno);
  // A file system without that rename is asked just before.
  struct stat status {};
  if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return FailErrno(Failure::CannotWrite, EEXIST);
  }
  if (errno != ENOENT) return FailErrno(Failure::CannotWrite, errno);
  if (::renameat(at, hiddenName_.c_str(), at, name.c_str()) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  hiddenName_.clear();
  return {};
}

Result<void> NewFile::PlaceOver(const std::string& name, FileId old) {
  if (Result<void> named = Name(); !named) return named;
  // What stands at the name is looked at again just before the rename, which the checks may have
  // been long before: it must still be the file this one was made to replace.
  const int at = folder_->Descriptor();
  struct stat now {};
  if (::fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(now.st_mode) ||
      FileId::Of(now) != old) {
    return Fail(Failure::CannotWrite, "the target changed while it was being replaced");
  }
  if (::renameat(at, hiddenName_.c_str(), at, name.c_str()) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  hiddenName_.clear();
  return {};
}

TemporaryFile::TemporaryFile() = default;
TemporaryFile::~TemporaryFile() = default;
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept = default;
TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept = default;

Result<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour,
                                               const ByteBlock& block) {
  Result<PathAt> place = TargetPlace(neighbour);
  if (!place) return std::unexpected(place.error());
  Result<NewFile> file = NewFile::Create(place->folder, 0600);
  if (!file) return std::unexpected(file.error());
  if (Result<void> written = file->Write(block); !written) return std::unexpected(written.error());
  if (Result<void> closed = file->FinishWriting(); !closed) return std::unexpected(closed.error());
  TemporaryFile temporary;
  temporary.file_ = std::make_unique<NewFile>(std::move(*file));
  temporary.path_ = temporary.file_->ReadPath();
  return temporary;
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

}  // namespace platform
