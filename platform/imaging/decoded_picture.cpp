/*
 * Turns a picture file into pixel rows for drawing, then may stretch those rows ahead to the drawn
 * size. DecodeForDrawing's rows point either into the kept file bytes or into decoded pixels, and
 * StretchAhead reads them along with the reduction in cell.
 */
#include "platform/imaging/decoded_picture.h"

#include <algorithm>
#include <optional>

#include "platform/imaging/bmp.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/resample/axis.h"
#include "platform/imaging/resample/stretch.h"

namespace platform {

namespace {

// Outputs up to this many pixels are stretched ahead even when they are larger than the picture
// (12 MiB); beyond it only reductions are, so that a picture held ahead never takes more than
// twice its decoded size.
constexpr std::uint64_t kMostPixelsStretchedAhead = std::uint64_t{1} << 22;

}  // namespace

Decoded DecodeForDrawing(PictureFile file, DrawnSize drawnSize,
                         const std::atomic<bool>* cancelled) {
  Decoded decoded;
  const std::span<const std::uint8_t> bytes(file.bytes.bytes.get(), file.bytes.size);
  switch (file.kind) {
    case PictureKind::Bmp:
      // An uncompressed 24-bit BMP is drawn from its rows in place, so the file's bytes move into
      // the result to keep the rows valid.
      if (const std::optional<PixelRows> rows = Bmp24BitRows(bytes)) {
        decoded.rows = *rows;
        decoded.file = std::move(file.bytes);
        return decoded;
      }
      decoded.pixels = DecodeBmp(bytes, BmpKinds::Any);
      break;
    case PictureKind::Jpeg:
      // The reduction chosen for the drawn size lands in cell, which StretchAhead passes to
      // AxisFor.
      decoded.pixels = DecodeJpeg(bytes, drawnSize, &decoded.cell, cancelled);
      break;
    case PictureKind::Unknown:
      break;
  }
  if (decoded.pixels.IsPresent()) decoded.rows = RowsOf(decoded.pixels);
  return decoded;
}

StretchedAhead StretchAhead(const Decoded& picture, DrawnSize size) {
  StretchedAhead ahead;
  if (size.width <= 0 || size.height <= 0) return ahead;
  const std::uint64_t pixels = std::uint64_t(size.width) * std::uint64_t(size.height);
  const std::uint64_t decoded =
      std::uint64_t(picture.rows.width) * std::uint64_t(picture.rows.height);
  // Take a 1000x1000 picture drawn at 3000x2000: 6,000,000 pixels exceed max(4,194,304,
  // 1,000,000), so nothing is stretched ahead.
  if (pixels > std::max(kMostPixelsStretchedAhead, decoded)) return ahead;
  const std::size_t stride = 3 * static_cast<std::size_t>(size.width);
  ahead.pixels = AllocateArray<std::uint8_t>(stride * static_cast<std::size_t>(size.height));
  if (!ahead.pixels ||
      !Stretch(picture.rows, AxisFor(picture.rows.width, size.width, 0, size.width, picture.cell),
               AxisFor(picture.rows.height, size.height, 0, size.height, picture.cell),
               {ahead.pixels.get(), static_cast<std::ptrdiff_t>(stride)})) {
    // A failed allocation or stretch gives an empty result, never a half-filled one.
    return {};
  }
  ahead.width = size.width;
  ahead.height = size.height;
  return ahead;
}

}  // namespace platform
