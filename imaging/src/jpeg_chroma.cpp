#include "jpeg_chroma.h"

#include <algorithm>
#include <array>

#include "vector_level.h"

#ifdef TREVANIK_X86_KERNELS
#include <immintrin.h>
#endif

namespace imaging {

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

#ifdef TREVANIK_X86_KERNELS
// Which byte of a group of sixteen blue, green or red values goes to each byte of the three
// 16-byte pieces of their interleaved pixels; 0x80 leaves a byte for the other two.
using Spread = std::array<std::array<std::array<char, 16>, 3>, 3>;  // [piece][channel][byte]
constexpr Spread SpreadOfChannels() {
  Spread spread{};
  for (int piece = 0; piece < 3; ++piece) {
    for (int channel = 0; channel < 3; ++channel) {
      for (int byte = 0; byte < 16; ++byte) {
        const int at = 16 * piece + byte;
        spread[piece][channel][byte] = static_cast<char>(at % 3 == channel ? at / 3 : 0x80);
      }
    }
  }
  return spread;
}
constexpr Spread kSpread = SpreadOfChannels();

TREVANIK_TARGET_AVX2 inline __m256i Load16(const std::int16_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Cb or Cr of sixteen pixels from the sums down around them, weighed across and rounded: the
// weighed sums and the result fit 16 bits.
TREVANIK_TARGET_AVX2 inline __m256i ChromaOfSixteen(const std::int16_t* sums) {
  static_assert(kOuterWeight == 1);
  constexpr int kShift = 2 * kWeightBits;
  const __m256i weighed =
      _mm256_add_epi16(_mm256_add_epi16(Load16(sums), Load16(sums + 2)),
                       _mm256_mullo_epi16(Load16(sums + 1), _mm256_set1_epi16(kCentreWeight)));
  const __m256i offset =
      _mm256_set1_epi16(static_cast<std::int16_t>((1 << kShift >> 1) - (128 << kShift)));
  return _mm256_srai_epi16(_mm256_add_epi16(weighed, offset), kShift);
}

// y + ((product + 2^15) >> 16), a channel of eight pixels before it is held within 0..255.
TREVANIK_TARGET_AVX2 inline __m256i AddTerm(__m256i y, __m256i product) {
  return _mm256_add_epi32(
      y, _mm256_srai_epi32(_mm256_add_epi32(product, _mm256_set1_epi32(32768)), 16));
}

// Sixteen numbers of 32 bits, the first eight in `low`, to sixteen bytes held within 0..255.
TREVANIK_TARGET_AVX2 inline __m128i BytesOfSixteen(__m256i low, __m256i high) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
}

// ConvertToBgr<true, true> sixteen pixels at a time, to the same bytes: the products of the
// formula are taken in 32 bits, and the packs hold the results within 0..255 as the clamps do.
TREVANIK_TARGET_AVX2 void ConvertToBgrHalvedBothAvx2(const JSAMPLE* luma,
                                                     const std::int16_t* blueSums,
                                                     const std::int16_t* redSums,
                                                     std::uint8_t* bgr, std::size_t width) {
  std::size_t i = 0;
  for (; i + 16 <= width; i += 16) {
    const __m256i cb = ChromaOfSixteen(blueSums + i);
    const __m256i cr = ChromaOfSixteen(redSums + i);
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i));
    __m256i values[3][2];
    for (int part = 0; part < 2; ++part) {
      const __m256i cb32 = _mm256_cvtepi16_epi32(part == 0 ? _mm256_castsi256_si128(cb)
                                                           : _mm256_extracti128_si256(cb, 1));
      const __m256i cr32 = _mm256_cvtepi16_epi32(part == 0 ? _mm256_castsi256_si128(cr)
                                                           : _mm256_extracti128_si256(cr, 1));
      const __m256i y32 = _mm256_cvtepu8_epi32(part == 0 ? y : _mm_srli_si128(y, 8));
      values[0][part] = AddTerm(y32, _mm256_mullo_epi32(cb32, _mm256_set1_epi32(116130)));
      values[1][part] =
          AddTerm(y32, _mm256_add_epi32(_mm256_mullo_epi32(cb32, _mm256_set1_epi32(-22554)),
                                        _mm256_mullo_epi32(cr32, _mm256_set1_epi32(-46802))));
      values[2][part] = AddTerm(y32, _mm256_mullo_epi32(cr32, _mm256_set1_epi32(91881)));
    }
    __m128i channels[3];
    for (int channel = 0; channel < 3; ++channel) {
      channels[channel] = BytesOfSixteen(values[channel][0], values[channel][1]);
    }
    for (int piece = 0; piece < 3; ++piece) {
      __m128i out = _mm_setzero_si128();
      for (int channel = 0; channel < 3; ++channel) {
        const __m128i spread =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread[piece][channel].data()));
        out = _mm_or_si128(out, _mm_shuffle_epi8(channels[channel], spread));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * i + 16 * piece), out);
    }
  }
  ConvertToBgr<true, true>(luma + i, blueSums + i, redSums + i, bgr + 3 * i, width - i);
}
#endif

template <bool kAcross, bool kDown, bool kVectorRows = false>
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
#ifdef TREVANIK_X86_KERNELS
    if constexpr (kVectorRows && kAcross && kDown) {
      ConvertToBgrHalvedBothAvx2(plane(y, 0), bands.blueSums, bands.redSums, picture.Row(y),
                                 width);
      continue;
    }
#endif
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
  ConvertBandsHalvedBody<kAcross, kDown, true>(bands, picture, decoded);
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

}  // namespace imaging
