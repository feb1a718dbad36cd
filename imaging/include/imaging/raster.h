#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/bitmap.h"

// The imaging library's interface: the off-screen image a picture is drawn on.
namespace imaging {

// No side of a raster is larger: a DrawPanel clamps its sides to it.
inline constexpr int kRasterSideLimit = 32627;
inline constexpr std::uint64_t kMaxRasterPixels =
    std::uint64_t{kRasterSideLimit} * std::uint64_t{kRasterSideLimit};

// The off-screen image of a DrawPanel. Its pixels are kept exactly as the pixel data of a 24-bit
// BMP file: blue, green, red, each row padded to 4 bytes, the bottom row first. Taking the image
// as a BMP file is then a header and one copy.
class Raster {
 public:
  // Each side at least 1 pixel, filled with `background`. A raster that could not be allocated
  // is absent: IsPresent() is false and both sizes read 0.
  Raster(int width, int height, Rgb background);

  bool IsPresent() const { return pixels_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Stride() const { return stride_; }
  const std::uint8_t* PixelData() const { return pixels_.get(); }

  // Row y counted from the top.
  std::uint8_t* Row(int y) {
    return pixels_.get() + stride_ * static_cast<std::size_t>(height_ - 1 - y);
  }
  const std::uint8_t* Row(int y) const {
    return pixels_.get() + stride_ * static_cast<std::size_t>(height_ - 1 - y);
  }

  // Replaces the raster by one of the new size (each side at least 1), filled with the
  // background, with the old content copied into its top-left corner as far as it fits. The
  // same size leaves everything untouched.
  void Resize(int width, int height);

  static std::size_t StrideFor(int width) {
    return ((24 * static_cast<std::size_t>(width) + 31) / 32) * 4;
  }

 private:
  void Fill();

  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  Rgb background_;
  std::unique_ptr<std::uint8_t[]> pixels_;
};

}  // namespace imaging
