#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.h"

// The imaging library's interface: pixels in memory, and the sizes pictures are drawn at.
namespace imaging {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The size a picture is about to be drawn at. A loader may decode a JPEG at a reduced scale as
// long as the result stays at least twice this size in each direction; 0 means "unknown", and the
// picture is decoded at full size.
struct DrawnSize {
  int width = 0;
  int height = 0;

  bool operator==(const DrawnSize&) const = default;
};

// No picture may decode to more pixels than this. 2^28 pixels (16384 x 16384, 768 MiB at three
// bytes a pixel) lies far above any camera picture, yet bounds what a lying header can make the
// program allocate; a file claiming more is refused before anything of its size is allocated.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

// Large pictures are mapped straight from the system, in 2 MiB pages where it has them: a 12 MP
// picture then costs 18 page faults instead of 9000, and goes back whole when released, or, while
// pictures are kept for reuse, to the few kept for the next pictures.
struct PixelsRelease {
  std::size_t mappedSize = 0;  // 0 for memory from new[]
  void operator()(std::uint8_t* pixels) const;
};

// While on, the mappings of released pictures are kept, up to a few, and given to the next
// pictures that fit in them, whose pages then need neither clearing nor faulting in; turning it
// off gives every kept one back to the system. A batch turns it on for its run. Any thread.
void KeepPictureMappings(bool keep);

// A decoded picture: rows from the top down, three bytes a pixel in the order blue, green, red
// (the order of a 24-bit BMP file and of the DrawPanel's raster), rows tightly packed.
class Bitmap {
 public:
  Bitmap() = default;

  // Fails when a side is not positive or the pixel count passes kMaxPicturePixels
  // (TooManyPixels), or when the memory is not there.
  static common::Result<Bitmap> Allocate(int width, int height);

  bool IsPresent() const { return pixels_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Stride() const { return 3 * static_cast<std::size_t>(width_); }
  std::uint8_t* Row(int y) { return pixels_.get() + Stride() * static_cast<std::size_t>(y); }
  const std::uint8_t* Row(int y) const {
    return pixels_.get() + Stride() * static_cast<std::size_t>(y);
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint8_t[], PixelsRelease> pixels_;
};

// Rows of three-byte pixels (blue, green, red) wherever they lie: row y, counted from the top,
// starts at top + y * step, so a negative step walks a block stored bottom-up.
struct PixelRows {
  int width = 0;
  int height = 0;
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t step = 0;

  const std::uint8_t* Row(int y) const { return top + step * static_cast<std::ptrdiff_t>(y); }
};

inline PixelRows RowsOf(const Bitmap& picture) {
  return {picture.Width(), picture.Height(), picture.Row(0),
          static_cast<std::ptrdiff_t>(picture.Stride())};
}

// Where a stretch writes its pixels: output row y starts at first + y * step, so a negative
// step fills a raster stored bottom-up.
struct OutputRows {
  std::uint8_t* first = nullptr;
  std::ptrdiff_t step = 0;

  std::uint8_t* Row(std::size_t y) const { return first + step * static_cast<std::ptrdiff_t>(y); }
};

}  // namespace imaging
