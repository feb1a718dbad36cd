#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/files.h"

// The imaging library's JPEG reader and writer, over libjpeg.
namespace platform {

// The EXIF Orientation (1..8) of a JPEG file held in memory; 1, upright, when the file has none
// or its value is out of range.
int ExifOrientation(std::span<const std::uint8_t> file);

// Decodes a complete JPEG file held in memory into an upright picture: the EXIF Orientation is
// applied to the pixels. When both sides of `drawnSize` are positive, the picture may come out
// reduced by 1/2, 1/4 or 1/8, but never below twice that size in either direction. A picture that
// stays at least twice that size has its halved colour planes enlarged by repeating samples, as
// the reduction that follows averages them anyway, except at a half, where they are smoothed as
// the full-size decode interpolates them, so that the half-size picture is the two-by-two
// average of the full-size one. Absent when the data is damaged (cut short, corrupt entropy
// data), of a kind libjpeg cannot read, too big, or when memory runs out.
// `reducedBy`, when given, receives the reduction chosen: 1, 2, 4 or 8. The decode stops, with
// no picture, soon after `cancelled` turns true.
Bitmap DecodeJpeg(std::span<const std::uint8_t> file, DrawnSize drawnSize,
                  int* reducedBy = nullptr, const std::atomic<bool>* cancelled = nullptr);

struct JpegSettings {
  bool greyscale = false;
  int quality = 75;              // 1..100
  bool optimiseHuffman = true;
  int smoothing = 0;             // 0..100

  bool operator==(const JpegSettings&) const = default;
};

// A baseline JFIF 1.01 file of the picture: YCbCr with 4:2:0 sampling (or one grey component),
// the standard tables scaled for the quality and limited to baseline values, the accurate integer
// DCT, and no marker but the JFIF one. Empty when the encoder fails or memory runs out, or soon
// after `cancelled` turns true.
ByteBlock EncodeJpeg(const PixelRows& picture, const JpegSettings& settings,
                     const std::atomic<bool>* cancelled = nullptr);

// Why the last DecodeJpeg or EncodeJpeg of this thread failed, in libjpeg's words or the
// program's own ("too many scans"); for tests and for looking into a failure. Empty before any
// failure and after ForgetJpegFailure.
const char* LastJpegFailure();
void ForgetJpegFailure();

}  // namespace platform
