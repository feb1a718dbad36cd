#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/byte_block.h"
#include "common/error.h"
#include "imaging/bitmap.h"
#include "imaging/colour_profile.h"
#include "imaging/jpeg.h"
#include "imaging/picture_file.h"

// The imaging library's interface: pictures decoded for drawing.
namespace imaging {

// A decoded picture: its rows, and what holds them. The rows of an uncompressed 24-bit BMP are
// used where they lie in the file's block; every other picture is decoded into pixels of its
// own.
struct Decoded {
  Bitmap pixels;
  common::ByteBlock file;
  PixelRows rows;
  // The reduction the picture was decoded at: how many pixels of the full picture one decoded
  // pixel stands for, in each direction (1, 2, 4 or 8).
  int reducedBy = 1;
  // The conversion to sRGB of the picture's colours, run on what is drawn of it once stretched;
  // empty when they are sRGB already, or said nowhere.
  SrgbConversion toSrgb;

  bool IsPresent() const { return rows.top != nullptr; }
};

// The whole picture stretched, ahead of its drawing, to the size it was loaded for: rows from
// the top down, tightly packed. Width 0 when none was made. The pixels are shared with the JPEG
// file encoded from them ahead, which keeps them until that file is used or let go.
struct StretchedAhead {
  int width = 0;
  int height = 0;
  std::shared_ptr<std::uint8_t[]> pixels;

  PixelRows Rows() const {
    return {width, height, pixels.get(), 3 * static_cast<std::ptrdiff_t>(width)};
  }
};

// A picture ready to be drawn: decoded, and, when it was read ahead, stretched ahead too.
struct HeldPicture {
  Decoded decoded;
  StretchedAhead stretched;
};

// Decodes a picture file for drawing; it takes over the file's block when its rows can be used
// where they lie. The colours its ICC profile or Exif data give it come out in sRGB once it is
// drawn (StretchDecoded). Fails with NotAPicture for a file of no kind read here, as the BMP and
// JPEG readers fail, or with Cancelled soon after `context.cancelled` turns true.
common::Result<Decoded> DecodeForDrawing(PictureFile file, DrawnSize drawnSize,
                                         const DecodeContext& context);

// Draws the part from..to of the picture stretched to `size` into `out`: the stretch that
// drawing it on a raster runs, then its colours converted to sRGB. Fails, having drawn nothing,
// when memory runs out.
common::Result<void> StretchDecoded(const Decoded& picture, DrawnSize size, int fromX, int toX,
                                    int fromY, int toY, OutputRows out);

// The whole picture stretched to `size` (both sides positive), by the stretch that drawing it on
// a rectangle of that size lying on a raster runs, so with the same bytes.
common::Result<StretchedAhead> StretchWhole(const Decoded& picture, DrawnSize size);

// StretchWhole for a picture read ahead: nothing when memory is short or the size is beyond what
// is worth holding ahead.
StretchedAhead StretchAhead(const Decoded& picture, DrawnSize size);

}  // namespace imaging
