/*
 * Keeps a picture of three bytes a pixel, blue then green then red, in rows StrideFor long. Resize
 * allocates a new block, fills it with the background, then copies in the corner that the old and
 * new sizes share.
 */
#include "imaging/raster.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imaging {

Raster::Raster(int width, int height, Rgb background) : background_(background) {
  Resize(width, height);
}

void Raster::Resize(int width, int height) {
  // Sizes below 1 become 1, so 0 by 0 gives a 1-by-1 picture.
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (pixels_ && width == width_ && height == height_) return;

  const std::size_t stride = StrideFor(width);
  std::unique_ptr<std::uint8_t[]> pixels(
      new (std::nothrow) std::uint8_t[stride * static_cast<std::size_t>(height)]);
  // The old pixels move aside to be copied back. If allocation failed, the raster keeps no pixels
  // and a size of zero.
  Raster old(std::move(*this));
  width_ = pixels ? width : 0;
  height_ = pixels ? height : 0;
  stride_ = pixels ? stride : 0;
  pixels_ = std::move(pixels);
  if (!pixels_) return;
  Fill();
  if (!old.IsPresent()) return;
  const int keepWidth = std::min(width_, old.width_);
  const int keepHeight = std::min(height_, old.height_);
  for (int y = 0; y < keepHeight; ++y) {
    std::memcpy(Row(y), old.Row(y), static_cast<std::size_t>(keepWidth) * 3);
  }
}

void Raster::Fill() {
  std::uint8_t* row = pixels_.get();
  for (int x = 0; x < width_; ++x) {
    row[3 * x] = background_.blue;
    row[3 * x + 1] = background_.green;
    row[3 * x + 2] = background_.red;
  }
  std::memset(row + 3 * static_cast<std::size_t>(width_), 0,
              stride_ - 3 * static_cast<std::size_t>(width_));
  for (int y = 1; y < height_; ++y) std::memcpy(row + stride_ * y, row, stride_);
}

}  // namespace imaging
