// The JPEG loader on any bytes, at full size with the colours as stored, and reduced for a small
// drawing in sRGB: both read the file alike, a reduced picture is never the larger, and whatever
// conversion the file's profile or Exif data asks for runs on the picture.
#include <cstdlib>
#include <span>

#include "fuzz_support.h"
#include "imaging/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (fuzz::ClaimsTooManyPixels(file)) return 0;
  const int orientation = imaging::ExifOrientation(file);
  if (orientation < 1 || orientation > 8) std::abort();
  const auto full = imaging::DecodeJpeg(file, {});
  const imaging::DrawnSize drawn{1 + static_cast<int>(size % 61),
                                 1 + static_cast<int>(size / 61 % 47)};
  auto reduced = imaging::DecodeJpeg(file, drawn, imaging::JpegColours::Srgb);
  if (full.has_value() != reduced.has_value()) std::abort();
  if (!full) return 0;
  imaging::Bitmap& picture = reduced->pixels;
  if (picture.Width() > full->pixels.Width() || picture.Height() > full->pixels.Height())
    std::abort();
  if (reduced->toSrgb) {
    reduced->toSrgb.ConvertRows(picture.Row(0), static_cast<std::ptrdiff_t>(picture.Stride()),
                                picture.Width(), picture.Height());
  }
  return 0;
}
