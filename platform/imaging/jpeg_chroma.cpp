#include "platform/imaging/jpeg_chroma.h"

#include <algorithm>

#include "platform/imaging/vector_level.h"

namespace platform {

namespace {

// A full-size decode interpolates a colour plane halved along a direction with the triangle
// filter: 3/4 of the nearest sample and 1/4 of the next, the edge sample standing in for the one
// beyond the picture. Two neighbouring pixels then average (1, 6, 1) / 8 of the samples around
// theirs. Decoded at a half, such a plane comes out one sample a pixel, each pixel covering those
// two: smoothed with the same weights, the half-size picture is the two-by-two average of the
// full-size one, which the area average of the drawing reduces alike.
constexpr int kOuterWeight = 1;
constexpr int kCentreWeight = 6;
constexpr int kWeightBits = 3;  // the three weights add up to 8

// The DCT sizes a component is decoded at, across and down.
#if JPEG_LIB_VERSION >= 70
int ScaledAcross(const jpeg_component_info& c) { return c.DCT_h_scaled_size; }
int ScaledDown(const jpeg_component_info& c) { return c.DCT_v_scaled_size; }
#else
int ScaledAcross(const jpeg_component_info& c) { return c.DCT_scaled_size; }
int ScaledDown(const jpeg_component_info& c) { return c.DCT_scaled_size; }
#endif

// Whether the colour planes are to be smoothed: a YCbCr file whose Cb and Cr planes are halved
// along one direction or both, decoded at full size along each halved direction while the luma
// is reduced to match, so that every plane comes out one sample a pixel. At a quarter or an
// eighth each pixel already averages two or four samples; smoothing those brought the pictures
// no closer to the full decode.
bool SmoothsChroma(const jpeg_decompress_struct& cinfo) {
  if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3 ||
      cinfo.do_fancy_upsampling) {
    return false;
  }
  const jpeg_component_info* c = cinfo.comp_info;
  if (c[0].h_samp_factor != cinfo.max_h_samp_factor ||
      c[0].v_samp_factor != cinfo.max_v_samp_factor ||
      c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor) {
    return false;
  }
  for (int i = 1; i < 3; ++i) {
    if (c[i].h_samp_factor * ScaledAcross(c[i]) != c[0].h_samp_factor * ScaledAcross(c[0]) ||
        c[i].v_samp_factor * ScaledDown(c[i]) != c[0].v_samp_factor * ScaledDown(c[0])) {
      return false;
    }
  }
  const bool across = c[0].h_samp_factor == 2 * c[1].h_samp_factor;
  const bool down = c[0].v_samp_factor == 2 * c[1].v_samp_factor;
  return (across || c[0].h_samp_factor == c[1].h_samp_factor) &&
         (down || c[0].v_samp_factor == c[1].v_samp_factor) && (across || down) &&
         (!across || ScaledAcross(c[1]) == DCTSIZE) && (!down || ScaledDown(c[1]) == DCTSIZE);
}

}  // namespace

// Planes whose colour is to be smoothed are read as they are stored and turned into blue, green,
// red here. libjpeg may decode planes read so at other sizes, so the choice is made as it will
// decode them.
bool ReadPlanesToSmooth(jpeg_decompress_struct& cinfo) {
  cinfo.raw_data_out = TRUE;
  jpeg_calc_output_dimensions(&cinfo);
  if (SmoothsChroma(cinfo)) return true;
  cinfo.raw_data_out = FALSE;
  jpeg_calc_output_dimensions(&cinfo);
  return false;
}

void StartChromaBands(jpeg_decompress_struct& cinfo, ChromaBands& bands) {
  const jpeg_component_info* c = cinfo.comp_info;
  bands.bandRows = c[0].v_samp_factor * ScaledDown(c[0]);
  bands.across = c[0].h_samp_factor > c[1].h_samp_factor;
  bands.down = c[0].v_samp_factor > c[1].v_samp_factor;
  auto* common = reinterpret_cast<j_common_ptr>(&cinfo);
  for (auto& band : bands.planes) {
    for (int i = 0; i < 3; ++i) {
      // libjpeg writes whole blocks, past the picture's right edge.
      const auto samples = c[i].width_in_blocks * static_cast<JDIMENSION>(ScaledAcross(c[i]));
      band[i] = (*cinfo.mem->alloc_sarray)(common, JPOOL_IMAGE, samples,
                                           static_cast<JDIMENSION>(bands.bandRows));
    }
  }
  const std::size_t sums = cinfo.output_width + std::size_t{2};
  auto* block = static_cast<std::int16_t*>(
      (*cinfo.mem->alloc_large)(common, JPOOL_IMAGE, 2 * sums * sizeof(std::int16_t)));
  bands.blueSums = block;
  bands.redSums = block + sums;
  bands.converted = 0;
}

namespace {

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
TREVANIK_INLINE_BODY void ConvertToBgr(const JSAMPLE* luma, const std::int16_t* blueSums,
                                        const std::int16_t* redSums, std::uint8_t* bgr,
                                        std::size_t width) {
  constexpr int kShift = (kAcross ? kWeightBits : 0) + (kDown ? kWeightBits : 0);
  // Rounds to the nearest sample and centres it on 128 in one step.
  constexpr std::int32_t kOffset = (std::int32_t{1} << kShift >> 1) - (std::int32_t{128} << kShift);
  const auto weigh = [](const std::int16_t* sums) {
    return kAcross ? kOuterWeight * (sums[0] + sums[2]) + kCentreWeight * sums[1] : sums[1];
  };
  for (std::size_t i = 0; i < width; ++i) {
    const std::int32_t cb = (weigh(blueSums + i) + kOffset) >> kShift;
    const std::int32_t cr = (weigh(redSums + i) + kOffset) >> kShift;
    const std::int32_t y = luma[i];
    const std::int32_t b = y + ((116130 * cb + 32768) >> 16);                // 1.77200 Cb
    const std::int32_t g = y + ((-22554 * cb - 46802 * cr + 32768) >> 16);  // 0.34414, 0.71414
    const std::int32_t r = y + ((91881 * cr + 32768) >> 16);                 // 1.40200 Cr
    bgr[3 * i] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    bgr[3 * i + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    bgr[3 * i + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
  }
}

template <bool kAcross, bool kDown>
TREVANIK_INLINE_BODY void ConvertBandsHalvedBody(ChromaBands& bands, Bitmap& picture, int decoded) {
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
    ConvertToBgr<kAcross, kDown>(plane(y, 0), bands.blueSums, bands.redSums, picture.Row(y),
                                 width);
  }
}

template <bool kAcross, bool kDown>
void ConvertBandsHalvedPlain(ChromaBands& bands, Bitmap& picture, int decoded) {
  ConvertBandsHalvedBody<kAcross, kDown>(bands, picture, decoded);
}

#ifdef TREVANIK_X86_KERNELS
template <bool kAcross, bool kDown>
TREVANIK_TARGET_AVX2 void ConvertBandsHalvedAvx2(ChromaBands& bands, Bitmap& picture, int decoded) {
  ConvertBandsHalvedBody<kAcross, kDown>(bands, picture, decoded);
}
#endif

template <bool kAcross, bool kDown>
void ConvertBandsHalved(ChromaBands& bands, Bitmap& picture, int decoded) {
#ifdef TREVANIK_X86_KERNELS
  if (ActiveVectorLevel() == VectorLevel::Avx2) {
    return ConvertBandsHalvedAvx2<kAcross, kDown>(bands, picture, decoded);
  }
#endif
  ConvertBandsHalvedPlain<kAcross, kDown>(bands, picture, decoded);
}

}  // namespace

void ConvertBands(ChromaBands& bands, Bitmap& picture, int decoded) {
  if (bands.across && bands.down) {
    ConvertBandsHalved<true, true>(bands, picture, decoded);
  } else if (bands.across) {
    ConvertBandsHalved<true, false>(bands, picture, decoded);
  } else {
    ConvertBandsHalved<false, true>(bands, picture, decoded);
  }
}

}  // namespace platform
