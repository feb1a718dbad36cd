#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace platform {

namespace {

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

// Writes the block and closes the descriptor; a failed close can mean lost data too.
bool WriteAndClose(int descriptor, const ByteBlock& block) {
  const bool written = WriteAll(descriptor, block);
  return ::close(descriptor) == 0 && written;
}

// The folder part of a path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  if (separator == std::string::npos) return ".";
  if (separator == 0) return std::string(kPathSeparator);
  return path.substr(0, separator);
}

// Creates a new file under a hidden unique name, ".trevanik-XXXXXX.tmp", in the folder of
// `neighbour`: no folder scan for pictures picks such a name up, and O_EXCL never takes over an
// existing file. The mode goes to open(), so the umask applies as to any new file. The
// descriptor, or -1.
int CreateHiddenFileBeside(const std::string& neighbour, mode_t mode, std::string& path) {
  std::string folder = FolderOf(neighbour);
  if (folder.back() != kPathSeparator.front()) folder += kPathSeparator;
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    path = folder + ".trevanik-";
    for (const unsigned char r : random) path += kLetters[r % (sizeof kLetters - 1)];
    path += ".tmp";
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

// The file at the end of a chain of symbolic links, each relative link read from its own
// folder; the path itself when it is no link. The chain is cut where the system would refuse it.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    char link[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) break;
    const std::string target(link, static_cast<std::size_t>(length));
    path = target.front() == kPathSeparator.front()
               ? target
               : FolderOf(path) + std::string(kPathSeparator) + target;
  }
  return path;
}

}  // namespace

ByteBlock ByteBlock::Allocate(std::size_t size) {
  ByteBlock block;
  if (size == 0) return block;
  block.bytes.reset(new (std::nothrow) std::uint8_t[size]);
  if (block.bytes) block.size = size;
  return block;
}

void ReleaseByteBlock(ByteBlock& block) {
  block.bytes.reset();
  block.size = 0;
}

bool WriteFile(const std::string& path, const ByteBlock& block) {
  if (path.empty()) return false;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return descriptor >= 0 && WriteAndClose(descriptor, block);
}

TemporaryFile::~TemporaryFile() {
  // Nothing is left to do about a file that cannot be removed.
  if (!path_.empty()) (void)::unlink(path_.c_str());
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    TemporaryFile old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::optional<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour,
                                                      const ByteBlock& block) {
  std::string path;
  const int descriptor = CreateHiddenFileBeside(neighbour, 0600, path);
  if (descriptor < 0) return std::nullopt;
  TemporaryFile file(std::move(path));
  if (!WriteAndClose(descriptor, block)) return std::nullopt;
  return file;
}

bool ReplaceFile(const std::string& path, const ByteBlock& block) {
  if (path.empty()) return false;
  const std::string target = FollowLinks(path);
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return false;
  std::string temporary;
  const int descriptor = CreateHiddenFileBeside(target, 0666, temporary);
  if (descriptor < 0) return false;
  // Over an old file the data is on the disk before the rename makes it the target, so that a
  // crash at any moment finds the old file or the whole new one; a failed fsync is a failed
  // write. A new target has nothing to lose, and waiting for the disk, several round trips to it,
  // would add a third to a batch of small pictures.
  bool done = WriteAll(descriptor, block) &&
              (!replacing || (::fchmod(descriptor, old.st_mode & 0777) == 0 &&
                              ::fsync(descriptor) == 0));
  done = ::close(descriptor) == 0 && done;
  done = done && ::rename(temporary.c_str(), target.c_str()) == 0;
  // Nothing is left to do about a file that cannot be removed.
  if (!done) (void)::unlink(temporary.c_str());
  return done;
}

bool SameExistingFolder(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
    return false;
  }
  return S_ISDIR(first.st_mode) && S_ISDIR(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace platform
