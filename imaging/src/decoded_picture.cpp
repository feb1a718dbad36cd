#include "imaging/decoded_picture.h"

#include <algorithm>
#include <optional>

#include "imaging/bmp.h"
#include "imaging/jpeg.h"
#include "resample/axis.h"
#include "resample/stretch.h"

namespace imaging {

using common::Fail;
using common::Failure;
using common::Result;

namespace {

// Outputs up to this many pixels are stretched ahead even when they are larger than the picture
// (12 MiB); beyond it only reductions are, so that a picture held ahead never takes more than
// twice its decoded size.
constexpr std::uint64_t kMostPixelsStretchedAhead = std::uint64_t{1} << 22;

}  // namespace

Result<Decoded> DecodeForDrawing(PictureFile file, DrawnSize drawnSize,
                                 const DecodeContext& context) {
  Decoded decoded;
  const std::span<const std::uint8_t> bytes(file.bytes.bytes.get(), file.bytes.size);
  switch (file.kind) {
    case PictureKind::Bmp: {
      if (const Result<PixelRows> rows = Bmp24BitRows(bytes)) {
        decoded.rows = *rows;
      } else {
        Result<Bitmap> pixels = DecodeBmp(bytes, BmpKinds::Any, context);
        if (!pixels) return std::unexpected(std::move(pixels.error()));
        decoded.pixels = std::move(*pixels);
        decoded.rows = RowsOf(decoded.pixels);
      }
      if (const std::span<const std::uint8_t> profile = BmpEmbeddedProfile(bytes);
          !profile.empty()) {
        const std::shared_ptr<ProfileCache> profiles =
            context.profiles ? context.profiles : ProfileCacheOfThisProcess();
        decoded.toSrgb = LookUpProfile(*profiles, profile, SampleLayout::Bgr).conversion;
      }
      // Rows read where they lie keep the file's block.
      if (!decoded.pixels.IsPresent()) decoded.file = std::move(file.bytes);
      return decoded;
    }
    case PictureKind::Jpeg: {
      Result<JpegPicture> picture = DecodeJpeg(bytes, drawnSize, JpegColours::Srgb, context);
      if (!picture) return std::unexpected(std::move(picture.error()));
      decoded.pixels = std::move(picture->pixels);
      decoded.reducedBy = picture->reducedBy;
      decoded.toSrgb = std::move(picture->toSrgb);
      break;
    }
    case PictureKind::Unknown: return Fail(Failure::NotAPicture);
  }
  decoded.rows = RowsOf(decoded.pixels);
  return decoded;
}

Result<void> StretchDecoded(const Decoded& picture, DrawnSize size, int fromX, int toX, int fromY,
                            int toY, OutputRows out) {
  const PixelRows& rows = picture.rows;
  Result<void> stretched =
      Stretch(rows, AxisFor(rows.width, size.width, fromX, toX, picture.reducedBy),
              AxisFor(rows.height, size.height, fromY, toY, picture.reducedBy), out);
  if (!stretched) return stretched;
  // The conversion is a function of each pixel alone, so that the part of a picture drawn at a
  // place comes out as the same part of the picture stretched whole.
  if (picture.toSrgb) picture.toSrgb.ConvertRows(out.first, out.step, toX - fromX, toY - fromY);
  return {};
}

StretchedAhead StretchAhead(const Decoded& picture, DrawnSize size) {
  if (size.width <= 0 || size.height <= 0) return {};
  const std::uint64_t pixels = std::uint64_t(size.width) * std::uint64_t(size.height);
  const std::uint64_t decoded =
      std::uint64_t(picture.rows.width) * std::uint64_t(picture.rows.height);
  if (pixels > std::max(kMostPixelsStretchedAhead, decoded)) return {};
  return StretchWhole(picture, size).value_or(StretchedAhead{});
}

Result<StretchedAhead> StretchWhole(const Decoded& picture, DrawnSize size) {
  StretchedAhead whole;
  const std::size_t stride = 3 * static_cast<std::size_t>(size.width);
  whole.pixels = AllocateArray<std::uint8_t>(stride * static_cast<std::size_t>(size.height));
  if (!whole.pixels) return Fail(Failure::OutOfMemory);
  Result<void> stretched =
      StretchDecoded(picture, size, 0, size.width, 0, size.height,
                     {whole.pixels.get(), static_cast<std::ptrdiff_t>(stride)});
  if (!stretched) return std::unexpected(stretched.error());
  whole.width = size.width;
  whole.height = size.height;
  return whole;
}

}  // namespace imaging
