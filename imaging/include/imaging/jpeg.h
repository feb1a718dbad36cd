#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "common/byte_block.h"
#include "common/error.h"
#include "imaging/bitmap.h"
#include "imaging/colour_profile.h"

// The imaging library's interface: the JPEG reader and writer, over libjpeg.
namespace imaging {

// The EXIF Orientation (1..8) of a JPEG file held in memory; 1, upright, when the file has none
// or its value is out of range.
int ExifOrientation(std::span<const std::uint8_t> file);

// Which colours a decoded JPEG picture comes out in.
enum class JpegColours {
  // The samples as the file holds them, whatever profile it carries; four inks are mixed into
  // red, green and blue by their amounts alone.
  AsStored,
  // sRGB, as the file's ICC profile or Exif data says its colours are to be read. Four inks are
  // converted as they are decoded. Red, green and blue, and grey, come out as stored, with the
  // conversion they still need, to be run on the fewer pixels of the picture once stretched.
  Srgb,
};

struct JpegPicture {
  Bitmap pixels;
  // The reduction chosen: how many pixels of the full picture one decoded pixel stands for, in
  // each direction (1, 2, 4 or 8).
  int reducedBy = 1;
  // The conversion to sRGB that the pixels still need; empty when they need none.
  SrgbConversion toSrgb;
};

// Decodes a complete JPEG file held in memory into an upright picture: the EXIF Orientation is
// applied to the pixels. When both sides of `drawnSize` are positive, the picture may come out
// reduced by 1/2, 1/4 or 1/8, but never below twice that size in either direction. A picture that
// stays at least twice that size has its halved colour planes enlarged by repeating samples, as
// the reduction that follows averages them anyway, except at a half, where they are smoothed as
// the full-size decode interpolates them, so that the half-size picture is the two-by-two
// average of the full-size one. Fails with DamagedJpeg and libjpeg's reason when the data is
// damaged (cut short, corrupt entropy data) or of a kind libjpeg cannot read, TooManyPixels,
// OutOfMemory, or Cancelled soon after `context.cancelled` turns true.
common::Result<JpegPicture> DecodeJpeg(std::span<const std::uint8_t> file, DrawnSize drawnSize,
                                       JpegColours colours = JpegColours::AsStored,
                                       const DecodeContext& context = {});

struct JpegSettings {
  bool greyscale = false;
  int quality = 75;  // 1..100
  bool optimiseHuffman = true;
  int smoothing = 0;  // 0..100

  bool operator==(const JpegSettings&) const = default;
};

// A baseline JFIF 1.01 file of the picture: YCbCr with 4:2:0 sampling (or one grey component),
// the standard tables scaled for the quality and limited to baseline values, the accurate integer
// DCT, and no marker but the JFIF one. Fails with OutOfMemory, Cancelled soon after `cancelled`
// turns true, or CannotWrite with libjpeg's reason.
common::Result<common::ByteBlock> EncodeJpeg(const PixelRows& picture, const JpegSettings& settings,
                                             const std::atomic<bool>* cancelled = nullptr);

}  // namespace imaging
