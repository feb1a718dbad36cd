#include "imaging/bitmap.h"

#include <sys/mman.h>

#include <array>
#include <mutex>
#include <new>
#include <utility>

namespace imaging {

using common::Fail;
using common::Failure;
using common::Result;

namespace {

// From here on a picture's memory is mapped rather than taken from the heap.
constexpr std::size_t kMappedPictureBytes = std::size_t{4} << 20;

struct Mapping {
  void* address = nullptr;
  std::size_t size = 0;
};

// Unmapping a range this program mapped cannot fail.
void Unmap(Mapping mapping) { (void)::munmap(mapping.address, mapping.size); }

// The mappings of released pictures kept for the next ones: as many as a batch holds pictures at
// once (the one converted and those decoded ahead), so that the memory stays what the batch
// needs at its peak.
class KeptMappings {
 public:
  void Keep(bool keep) {
    std::array<Mapping, kKept> released;
    {
      const std::lock_guard lock(mutex_);
      keeping_ = keep;
      if (keep) return;
      released = std::exchange(kept_, {});
    }
    for (const Mapping& mapping : released) {
      if (mapping.address != nullptr) Unmap(mapping);
    }
  }

  // A kept mapping of at least `size` bytes and at most twice that, the smallest such; absent
  // when none is kept.
  Mapping Take(std::size_t size) {
    const std::lock_guard lock(mutex_);
    Mapping* best = nullptr;
    for (Mapping& mapping : kept_) {
      if (mapping.address != nullptr && mapping.size >= size && mapping.size / 2 <= size &&
          (best == nullptr || mapping.size < best->size)) {
        best = &mapping;
      }
    }
    return best == nullptr ? Mapping{} : std::exchange(*best, {});
  }

  // Keeps `mapping`, or gives it or the smallest kept one back to the system.
  void Give(Mapping mapping) {
    {
      const std::lock_guard lock(mutex_);
      if (keeping_) {
        Mapping* smallest = &kept_.front();
        for (Mapping& kept : kept_) {
          if (kept.size < smallest->size) smallest = &kept;
        }
        if (smallest->size < mapping.size) std::swap(*smallest, mapping);
      }
    }
    if (mapping.address != nullptr) Unmap(mapping);
  }

 private:
  static constexpr std::size_t kKept = 3;
  std::mutex mutex_;
  bool keeping_ = false;
  std::array<Mapping, kKept> kept_{};
};

KeptMappings& Kept() {
  static KeptMappings kept;
  return kept;
}

}  // namespace

void PixelsRelease::operator()(std::uint8_t* pixels) const {
  if (mappedSize == 0) {
    delete[] pixels;
  } else {
    Kept().Give({pixels, mappedSize});
  }
}

void KeepPictureMappings(bool keep) { Kept().Keep(keep); }

Result<Bitmap> Bitmap::Allocate(int width, int height) {
  Bitmap picture;
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels) {
    return Fail(Failure::TooManyPixels);
  }
  const std::size_t size = 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (size >= kMappedPictureBytes) {
    Mapping mapping = Kept().Take(size);
    if (mapping.address == nullptr) {
      void* mapped =
          ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return Fail(Failure::OutOfMemory);
      // Only a hint: without large pages the mapping works the same.
      (void)::madvise(mapped, size, MADV_HUGEPAGE);
      mapping = {mapped, size};
    }
    picture.pixels_ = {static_cast<std::uint8_t*>(mapping.address), PixelsRelease{mapping.size}};
  } else {
    picture.pixels_.reset(new (std::nothrow) std::uint8_t[size]);
  }
  if (!picture.pixels_) return Fail(Failure::OutOfMemory);
  picture.width_ = width;
  picture.height_ = height;
  return picture;
}

}  // namespace imaging
