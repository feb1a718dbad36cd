#include "platform/imaging/bitmap.h"

#include <sys/mman.h>

#include <new>

namespace platform {

namespace {

// From here on a picture's memory is mapped rather than taken from the heap.
constexpr std::size_t kMappedPictureBytes = std::size_t{4} << 20;

}  // namespace

void PixelsRelease::operator()(std::uint8_t* pixels) const {
  if (mappedSize == 0) {
    delete[] pixels;
  } else {
    // Unmapping a range this object mapped cannot fail.
    (void)::munmap(pixels, mappedSize);
  }
}

Bitmap Bitmap::Allocate(int width, int height) {
  Bitmap picture;
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels) {
    return picture;
  }
  const std::size_t size = 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (size >= kMappedPictureBytes) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return picture;
    // Only a hint: without large pages the mapping works the same.
    (void)::madvise(mapped, size, MADV_HUGEPAGE);
    picture.pixels_ = {static_cast<std::uint8_t*>(mapped), PixelsRelease{size}};
  } else {
    picture.pixels_.reset(new (std::nothrow) std::uint8_t[size]);
  }
  if (picture.pixels_) {
    picture.width_ = width;
    picture.height_ = height;
  }
  return picture;
}

}  // namespace platform
