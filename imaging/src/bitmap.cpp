/*
 * Gives each picture its pixel memory, three bytes a pixel. Pictures of 4 MiB or more get an
 * anonymous mapping, reused from a KeptMappings pool when one fits. Smaller ones come from the
 * heap. When a Bitmap lets its pixels go, PixelsRelease hands a mapping back to the pool while the
 * pool lives, and unmaps it otherwise.
 */
#include "imaging/bitmap.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <array>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "common/kept_blocks.h"

namespace imaging {

using common::Fail;
using common::Failure;
using common::Result;

namespace {

// From here on a picture's memory is mapped rather than taken from the heap.
constexpr std::size_t kMappedPictureBytes = std::size_t{4} << 20;

// Unmapping a range this program mapped cannot fail.
#ifdef _WIN32
void Unmap(KeptMappings::Mapping mapping) { (void)::VirtualFree(mapping.address, 0, MEM_RELEASE); }

void* Map(std::size_t size) {
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
#else
void Unmap(KeptMappings::Mapping mapping) { (void)::munmap(mapping.address, mapping.size); }

void* Map(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // Only a hint: without large pages the mapping works the same.
  (void)::madvise(mapped, size, MADV_HUGEPAGE);
  return mapped;
}
#endif

}  // namespace

KeptMappings::~KeptMappings() {
  for (const Mapping& mapping : kept_) {
    if (mapping.address != nullptr) Unmap(mapping);
  }
}

KeptMappings::Mapping KeptMappings::Take(std::size_t size) {
  const std::lock_guard lock(mutex_);
  Mapping* best = common::SmallestFitting(std::span<Mapping>(kept_), size);
  // Taking empties the slot; an empty result makes the caller map afresh.
  return best == nullptr ? Mapping{} : std::exchange(*best, {});
}

void KeptMappings::Give(Mapping mapping) {
  {
    const std::lock_guard lock(mutex_);
    Mapping* smallest = &kept_.front();
    for (Mapping& kept : kept_) {
      if (kept.size < smallest->size) smallest = &kept;
    }
    // The pool keeps the largest mappings: with kept mappings of 8 and 16 MiB, a 12 MiB one given
    // replaces the 8 MiB one, which is then unmapped.
    if (smallest->size < mapping.size) std::swap(*smallest, mapping);
  }
  // Unmapping happens after the lock is released, so other threads are not held up by the system
  // call.
  if (mapping.address != nullptr) Unmap(mapping);
}

void PixelsRelease::operator()(std::uint8_t* pixels) const {
  // A mapped size of 0 marks pixels from new[].
  if (mappedSize == 0) {
    delete[] pixels;
    return;
  }
  const KeptMappings::Mapping mapping{pixels, mappedSize};
  // Once the run's pool is gone, the mapping goes straight back to the system.
  if (const std::shared_ptr<KeptMappings> kept = keptIn.lock()) {
    kept->Give(mapping);
  } else {
    Unmap(mapping);
  }
}

Result<Bitmap> Bitmap::Allocate(int width, int height, const std::shared_ptr<KeptMappings>& kept) {
  Bitmap picture;
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels) {
    return Fail(Failure::TooManyPixels);
  }
  const std::size_t size = 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // For example, 1200×1200 pixels need 4,320,000 bytes, over 4,194,304, so they are mapped.
  if (size >= kMappedPictureBytes) {
    KeptMappings::Mapping mapping = kept != nullptr ? kept->Take(size) : KeptMappings::Mapping{};
    if (mapping.address == nullptr) {
      void* mapped = Map(size);
      if (mapped == nullptr) return Fail(Failure::OutOfMemory);
      mapping = {mapped, size};
    }
    picture.pixels_ = {static_cast<std::uint8_t*>(mapping.address),
                       PixelsRelease{mapping.size, kept}};
  } else {
    picture.pixels_.reset(new (std::nothrow) std::uint8_t[size]);
  }
  if (!picture.pixels_) return Fail(Failure::OutOfMemory);
  picture.width_ = width;
  picture.height_ = height;
  return picture;
}

}  // namespace imaging
