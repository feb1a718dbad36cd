#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "imaging/bitmap.h"
#include "resample/axis.h"

// Private to the imaging library: the stretch of a picture along two axes.
namespace imaging {

// Stretches a picture along two axes and writes the outputs the axes hold into `out`, an exact
// area average where it reduces and bilinear where it enlarges (AxisFor). The bytes do not depend
// on the vector level the loops run at. Fails with OutOfMemory, having drawn nothing, when an axis
// is absent (its memory ran out) or memory for the sums runs out.
common::Result<void> Stretch(const PixelRows& picture, const Axis& across, const Axis& down,
                             OutputRows out);

}  // namespace imaging
