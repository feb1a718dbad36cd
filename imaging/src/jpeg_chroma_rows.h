#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "jpeg_chroma.h"
#include "vector_level.h"

// Private to the imaging library: the JPEG reader's smoothing of halved colour planes and their
// turning into blue, green, red, row by row; the portable loops, which the AVX2 form compiles
// again for its processors.
namespace imaging {

// A full-size decode interpolates a colour plane halved along a direction with the triangle
// filter: 3/4 of the nearest sample and 1/4 of the next, the edge sample standing in for the one
// beyond the picture. Two neighbouring pixels then average (1, 6, 1) / 8 of the samples around
// theirs. Decoded at a half, such a plane comes out one sample a pixel, each pixel covering those
// two: smoothed with the same weights, the half-size picture is the two-by-two average of the
// full-size one, which the area average of the drawing reduces alike.
constexpr int kOuterWeight = 1;
constexpr int kCentreWeight = 6;
constexpr int kWeightBits = 3;  // the three weights add up to 8

// The weights are constants of each build, so that the loops multiply by none of them.
template <bool kDown>
TREVANIK_INLINE_BODY void SumDown(const JSAMPLE* above, const JSAMPLE* row, const JSAMPLE* below,
                                  std::int16_t* sums, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    sums[i] = static_cast<std::int16_t>(
        kDown ? kOuterWeight * (above[i] + below[i]) + kCentreWeight * row[i] : row[i]);
  }
}

// Weighs the sums across (the outer weights at i and i + 2 of the sums, the centre one at
// i + 1) and turns the luma with these Cb and Cr into blue, green, red by libjpeg's own
// fixed-point formula (16 fraction bits, rounded), so that unsmoothed planes would give exactly
// libjpeg's pixels.
template <bool kAcross, bool kDown>
struct RowToBgr {
  TREVANIK_INLINE_BODY static void Convert(const JSAMPLE* luma, const std::int16_t* blueSums,
                                           const std::int16_t* redSums, std::uint8_t* bgr,
                                           std::size_t width) {
    constexpr int kShift = (kAcross ? kWeightBits : 0) + (kDown ? kWeightBits : 0);
    // Rounds to the nearest sample and centres it on 128 in one step.
    constexpr std::int32_t kOffset =
        (std::int32_t{1} << kShift >> 1) - (std::int32_t{128} << kShift);
    const auto weigh = [](const std::int16_t* sums) {
      return kAcross ? kOuterWeight * (sums[0] + sums[2]) + kCentreWeight * sums[1] : sums[1];
    };
    for (std::size_t i = 0; i < width; ++i) {
      const std::int32_t cb = (weigh(blueSums + i) + kOffset) >> kShift;
      const std::int32_t cr = (weigh(redSums + i) + kOffset) >> kShift;
      const std::int32_t y = luma[i];
      const std::int32_t b = y + ((116130 * cb + 32768) >> 16);               // 1.77200 Cb
      const std::int32_t g = y + ((-22554 * cb - 46802 * cr + 32768) >> 16);  // 0.34414, 0.71414
      const std::int32_t r = y + ((91881 * cr + 32768) >> 16);                // 1.40200 Cr
      bgr[3 * i] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
      bgr[3 * i + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      bgr[3 * i + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    }
  }
};

// ConvertBands for planes halved across when kAcross and down when kDown, each row turned into
// blue, green, red by RowConversion::Convert: RowToBgr, or a vector form of it.
template <bool kAcross, bool kDown, typename RowConversion = RowToBgr<kAcross, kDown>>
TREVANIK_INLINE_BODY void ConvertBandsHalved(ChromaBands& bands, Bitmap& picture, int decoded) {
  const int height = picture.Height();
  const auto width = static_cast<std::size_t>(picture.Width());
  const auto plane = [&bands](int y, int component) {
    return bands.planes[y / bands.bandRows % 2][component][y % bands.bandRows];
  };
  for (; bands.converted + 1 < decoded || (decoded == height && bands.converted < height);
       ++bands.converted) {
    const int y = bands.converted;
    const int above = std::max(y - 1, 0);
    const int below = std::min(y + 1, height - 1);
    SumDown<kDown>(plane(above, 1), plane(y, 1), plane(below, 1), bands.blueSums + 1, width);
    SumDown<kDown>(plane(above, 2), plane(y, 2), plane(below, 2), bands.redSums + 1, width);
    for (std::int16_t* sums : {bands.blueSums, bands.redSums}) {
      sums[0] = sums[1];
      sums[width + 1] = sums[width];
    }
    RowConversion::Convert(plane(y, 0), bands.blueSums, bands.redSums, picture.Row(y), width);
  }
}

}  // namespace imaging
