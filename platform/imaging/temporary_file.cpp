#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/imaging/files.h"
#include "platform/imaging/new_file.h"

namespace platform {

namespace {

constexpr std::string_view kHiddenPrefix = ".trevanik-";
constexpr std::string_view kHiddenSuffix = ".tmp";
constexpr std::size_t kRandomLetters = 6;

// Whether the name is one that TemporaryFile gives: no folder scan for pictures picks it up.
bool IsHiddenName(std::string_view name) {
  if (name.size() != kHiddenPrefix.size() + kRandomLetters + kHiddenSuffix.size() ||
      !name.starts_with(kHiddenPrefix) || !name.ends_with(kHiddenSuffix)) {
    return false;
  }
  for (const char c : name.substr(kHiddenPrefix.size(), kRandomLetters)) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

// A hidden name not in use yet, in `folder`; empty when the system has no random bytes.
std::string RandomHiddenName(const std::string& folder) {
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kRandomLetters];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string path = folder + std::string(kHiddenPrefix);
  for (const unsigned char r : random) path += kLetters[r % (sizeof kLetters - 1)];
  return path + std::string(kHiddenSuffix);
}

// Locks the new file through a duplicate of its descriptor, which keeps the lock when the
// descriptor itself is closed.
bool Lock(NewFile& file) {
  file.lock = ::fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
  return file.lock >= 0 && ::flock(file.lock, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::string DescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool DescriptorPathsUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

std::string FolderOf(const std::string& path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  if (separator == std::string::npos) return ".";
  if (separator == 0) return std::string(kPathSeparator);
  return path.substr(0, separator);
}

std::optional<NewFile> CreateNewFile(const std::string& folder, mode_t mode) {
  NewFile file;
  file.folder = folder;
  if (file.folder.back() != kPathSeparator.front()) file.folder += kPathSeparator;
  // Unnamed files are reached and linked through /proc.
  if (DescriptorPathsUsable()) {
    file.descriptor = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // Other errors than these say that the folder cannot take a file at all.
    if (file.descriptor < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return std::nullopt;
    }
  }
  // O_EXCL never takes over an existing file.
  for (int attempt = 0; file.descriptor < 0 && attempt < 100; ++attempt) {
    file.name = RandomHiddenName(file.folder);
    if (file.name.empty()) return std::nullopt;
    file.descriptor = ::open(file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (file.descriptor < 0 && errno != EEXIST) return std::nullopt;
  }
  if (file.descriptor < 0) return std::nullopt;
  struct stat status {};
  if (!Lock(file) || ::fstat(file.lock, &status) != 0) {
    Discard(file);
    return std::nullopt;
  }
  // Between its creation and its lock, another run's clean-up may have taken a named file for
  // a leftover and removed it: it is made anew.
  if (status.st_nlink == 0 && !file.name.empty()) {
    file.name.clear();  // gone already
    Discard(file);
    return CreateNewFile(folder, mode);
  }
  return file;
}

std::string PathOf(const NewFile& file) {
  return file.name.empty() ? DescriptorPath(file.lock) : file.name;
}

bool GiveHiddenName(NewFile& file) {
  if (!file.name.empty()) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = RandomHiddenName(file.folder);
    if (name.empty()) return false;
    if (::linkat(AT_FDCWD, DescriptorPath(file.lock).c_str(), AT_FDCWD, name.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      file.name = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void Discard(NewFile& file) {
  // Nothing is left to do about a file that cannot be removed, and nothing is lost when closing
  // a file that is thrown away fails.
  if (!file.name.empty()) (void)::unlink(file.name.c_str());
  if (file.descriptor >= 0) (void)::close(file.descriptor);
  if (file.lock >= 0) (void)::close(file.lock);
  file = {};
}

bool WriteAll(int descriptor, const ByteBlock& block) {
  std::size_t done = 0;
  while (done < block.size) {
    const ssize_t written = ::write(descriptor, block.bytes.get() + done, block.size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

TemporaryFile::~TemporaryFile() {
  // Nothing is left to do about a file that cannot be removed; the lock holder was only read
  // through.
  if (!name_.empty()) (void)::unlink(name_.c_str());
  if (lock_ >= 0) (void)::close(lock_);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      name_(std::exchange(other.name_, {})),
      lock_(std::exchange(other.lock_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    TemporaryFile old(std::move(*this));
    path_ = std::exchange(other.path_, {});
    name_ = std::exchange(other.name_, {});
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

std::optional<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour,
                                                      const ByteBlock& block) {
  std::optional<NewFile> file = CreateNewFile(FolderOf(neighbour), 0600);
  if (!file) return std::nullopt;
  const bool written = WriteAll(file->descriptor, block);
  const bool closed = ::close(std::exchange(file->descriptor, -1)) == 0;
  if (!written || !closed) {
    Discard(*file);
    return std::nullopt;
  }
  TemporaryFile temporary;
  temporary.path_ = PathOf(*file);
  temporary.name_ = std::exchange(file->name, {});
  temporary.lock_ = std::exchange(file->lock, -1);
  return temporary;
}

void RemoveLeftoversBeside(const std::string& path) {
  const std::string folder = FolderOf(path);
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return;
  const int folderDescriptor = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    if (!IsHiddenName(entry->d_name)) continue;
    // Only this user's files, but for the superuser, whose runs may have left files that had
    // taken on the owner of the file they were to replace.
    struct stat named {};
    if (::fstatat(folderDescriptor, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || (named.st_uid != ::geteuid() && ::geteuid() != 0)) {
      continue;
    }
    // A lock needs a descriptor of any kind; a file left without read permission opens for
    // writing (never emptied).
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = ::openat(folderDescriptor, entry->d_name, O_RDONLY | kFlags);
    if (descriptor < 0 && errno == EACCES) {
      descriptor = ::openat(folderDescriptor, entry->d_name, O_WRONLY | kFlags);
    }
    if (descriptor < 0) continue;
    struct stat opened {};
    // A file that a living process still writes is locked; one whose writer was killed is not.
    if (::fstat(descriptor, &opened) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
      (void)::unlinkat(folderDescriptor, entry->d_name, 0);  // gone or not, nothing more to do
    }
    (void)::close(descriptor);  // only read from
  }
  (void)::closedir(directory);  // only read from
}

}  // namespace platform
