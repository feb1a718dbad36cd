#include "platform/imaging/picture_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/imaging/new_file.h"

namespace platform {

namespace {

// A JPEG file within the pixel bound: even at the highest quality a photograph takes well under
// the four bytes a pixel that this allows, and the headers a few kilobytes.
constexpr std::uint64_t kMaxJpegFileBytes = 4 * kMaxPicturePixels;

// Read in pieces this large, so that a cancelled read ends soon.
constexpr std::size_t kPieceBytes = std::size_t{8} << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    // Only read from, so closing cannot lose data.
    if (descriptor_ >= 0) (void)::close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Reads `size` bytes from `offset` into `into`; false when the file ends first or reading fails.
bool ReadAt(int file, std::uint8_t* into, std::size_t size, off_t offset,
            const std::atomic<bool>* cancelled) {
  std::size_t done = 0;
  while (done < size) {
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return false;
    const std::size_t piece = std::min(size - done, kPieceBytes);
    const ssize_t got = ::pread(file, into + done, piece, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank while being read
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Memory new to the process comes page by page, at the first write to each; asked for in one
// call it comes in about half the time (docs/performance.md). Only a hint: kernels before
// Linux 5.14 refuse it, and the pages then come as before.
void TakePagesAtOnce(const ByteBlock& block) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kWorthACall = std::size_t{1} << 20;
  if (block.size < kWorthACall) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block.bytes.get());
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + block.size) / page * page;
  if (first < end) {
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#else
  (void)block;
#endif
}

}  // namespace

FileIdentity::FileIdentity(const struct stat& status)
    : device(status.st_dev),
      inode(status.st_ino),
      size(status.st_size),
      modified(status.st_mtim),
      changed(status.st_ctim) {}

bool FileIdentity::operator==(const FileIdentity& other) const {
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return device == other.device && inode == other.inode && size == other.size &&
         same(modified, other.modified) && same(changed, other.changed);
}

PictureKind KindOf(std::span<const std::uint8_t> start) {
  if (start.size() < 2) return PictureKind::Unknown;
  if (start[0] == 'B' && start[1] == 'M') return PictureKind::Bmp;
  if (start[0] == 0xFF && start[1] == 0xD8) return PictureKind::Jpeg;
  return PictureKind::Unknown;
}

PictureFile ReadPictureFile(const std::string& path, const PictureFileLimits& limits,
                            const std::atomic<bool>* cancelled) {
  PictureFile result;
  // Opening a pipe for reading waits for a writer, and a device may do anything when opened:
  // the path is first opened only as a place in the file system, which opens nothing, and the
  // file itself only when that place holds a regular file, through the place's descriptor, so
  // that nothing else can be swapped in between. Without /proc, a path looked at first and
  // opened without waiting comes close.
  struct stat place {};
  if (path.empty()) return result;
  const FileDescriptor placeDescriptor(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (placeDescriptor.Get() < 0 || ::fstat(placeDescriptor.Get(), &place) != 0 ||
      !S_ISREG(place.st_mode)) {
    return result;
  }
  const std::string opened =
      DescriptorPathsUsable() ? DescriptorPath(placeDescriptor.Get()) : path;
  const FileDescriptor file(::open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_dev != place.st_dev || status.st_ino != place.st_ino || status.st_size <= 0) {
    return result;
  }
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);

  std::uint8_t start[kBmpHeadersMostBytes];
  const auto startSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, sizeof start));
  if (!ReadAt(file.Get(), start, startSize, 0, cancelled)) return result;
  const std::span<const std::uint8_t> first(start, startSize);
  std::uint64_t wanted = 0;
  switch (KindOf(first)) {
    case PictureKind::Bmp: {
      const std::optional<std::uint64_t> needed =
          BmpBytesNeeded(first, fileSize, limits.bmpKinds, limits.bmpPixels);
      if (!needed) return result;
      // Whatever follows the picture is never looked at.
      wanted = *needed;
      result.kind = PictureKind::Bmp;
      break;
    }
    case PictureKind::Jpeg:
      if (fileSize > kMaxJpegFileBytes) return result;
      wanted = fileSize;
      result.kind = PictureKind::Jpeg;
      break;
    case PictureKind::Unknown:
      return result;
  }
  if (wanted > SIZE_MAX) return {};

  ByteBlock bytes = ByteBlock::Allocate(static_cast<std::size_t>(wanted));
  if (bytes.empty()) return {};
  TakePagesAtOnce(bytes);
  if (!ReadAt(file.Get(), bytes.bytes.get(), bytes.size, 0, cancelled)) return {};
  result.bytes = std::move(bytes);
  result.identity = FileIdentity(status);
  return result;
}

}  // namespace platform
