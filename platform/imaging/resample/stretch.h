#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/error.h"
#include "platform/imaging/resample/axis.h"

// Private to the imaging library: the stretch of a picture along two axes.
namespace platform {

// Where a stretch writes its pixels: output row y starts at first + y * step, so a negative
// step fills a raster stored bottom-up.
struct OutputRows {
  std::uint8_t* first = nullptr;
  std::ptrdiff_t step = 0;

  std::uint8_t* Row(std::size_t y) const { return first + step * static_cast<std::ptrdiff_t>(y); }
};

// Stretches a picture along two axes and writes the outputs the axes hold into `out`, an exact
// area average where it reduces and bilinear where it enlarges (AxisFor). The bytes do not depend
// on the vector level the loops run at. Fails with OutOfMemory, having drawn nothing, when an axis
// is absent (its memory ran out) or memory for the sums runs out.
Result<void> Stretch(const PixelRows& picture, const Axis& across, const Axis& down,
                     OutputRows out);

}  // namespace platform
