// The JPEG reader's colour planes turned into pixels on processors with AVX2: the portable loops
// compiled for them, and a form of their own for planes halved both ways.

#include "vector_kernels_x86.h"

#ifdef TREVANIK_X86_KERNELS

#include <immintrin.h>

#include <array>

#include "jpeg_chroma.h"
#include "jpeg_chroma_rows.h"

namespace imaging {

namespace {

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

// RowToBgr<true, true> sixteen pixels at a time, to the same bytes: the products of the formula
// are taken in 32 bits, and the packs hold the results within 0..255 as the clamps do.
struct RowToBgrHalvedBothWays {
  TREVANIK_TARGET_AVX2 static void Convert(const JSAMPLE* luma, const std::int16_t* blueSums,
                                           const std::int16_t* redSums, std::uint8_t* bgr,
                                           std::size_t width) {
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
    RowToBgr<true, true>::Convert(luma + i, blueSums + i, redSums + i, bgr + 3 * i, width - i);
  }
};

}  // namespace

TREVANIK_TARGET_AVX2 void ConvertBandsAvx2(ChromaBands& bands, Bitmap& picture, int decoded) {
  if (bands.across && bands.down) {
    ConvertBandsHalved<true, true, RowToBgrHalvedBothWays>(bands, picture, decoded);
  } else if (bands.across) {
    ConvertBandsHalved<true, false>(bands, picture, decoded);
  } else {
    ConvertBandsHalved<false, true>(bands, picture, decoded);
  }
}

}  // namespace imaging

#endif
