// The JPEG loader on any bytes, at full size and reduced for a small drawing: both read the
// file alike, and a reduced picture is never the larger.
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/imaging/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (fuzz::ClaimsTooManyPixels(file)) return 0;
  const int orientation = platform::ExifOrientation(file);
  if (orientation < 1 || orientation > 8) std::abort();
  const platform::Bitmap full = platform::DecodeJpeg(file, {});
  const platform::DrawnSize drawn{1 + static_cast<int>(size % 61), 1 + static_cast<int>(size / 61 % 47)};
  const platform::Bitmap reduced = platform::DecodeJpeg(file, drawn);
  if (full.IsPresent() != reduced.IsPresent()) std::abort();
  if (full.IsPresent() && (reduced.Width() > full.Width() || reduced.Height() > full.Height())) std::abort();
  return 0;
}
