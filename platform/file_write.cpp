#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  std::string folder = FolderOf(neighbour);
  if (folder.back() != kPathSeparator.front()) folder += kPathSeparator;
  // A hidden name that no folder scan for pictures picks up; mkostemps creates it with O_EXCL,
  // so an existing file is never taken over.
  constexpr char kSuffix[] = ".tmp";
  std::string pattern = folder + ".trevanik-XXXXXX" + kSuffix;
  const int descriptor = ::mkostemps(pattern.data(), sizeof kSuffix - 1, O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  TemporaryFile file(std::move(pattern));
  if (!WriteAndClose(descriptor, block)) return std::nullopt;
  return file;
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
