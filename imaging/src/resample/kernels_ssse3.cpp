// The stretch's loops for processors with SSSE3: the paired weighing across of 16-bit column
// sums, one output at a time, and the rounding of its pixel sums.

#include "vector_kernels_x86.h"

#ifdef TREVANIK_X86_KERNELS

#include <immintrin.h>

#include <cstring>

#include "resample/axis.h"
#include "resample/lanes.h"

namespace imaging {

namespace {

// Sixteen pixel sums times `scale`, rounded to bytes: four floats at a time, truncated after
// adding a half, the packs holding the result within 0..255.
TREVANIK_TARGET_SSSE3 __m128i RoundSixteen(const std::int32_t* pixelSums, __m128 scales) {
  const __m128 half = _mm_set1_ps(0.5f);
  const auto rounded = [&](int at) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixelSums + at));
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(four), scales), half));
  };
  return _mm_packus_epi16(_mm_packs_epi32(rounded(0), rounded(4)),
                          _mm_packs_epi32(rounded(8), rounded(12)));
}

// The pixel sums of output x into pixelSums[3x..3x+3]: the column sums of two neighbouring pixels
// at a time, one shuffle gathering each channel's two sums side by side, one multiply-add
// weighing and adding them. The fourth lane written is overwritten by the next output.
TREVANIK_TARGET_SSSE3 inline void WeighOne(const std::uint16_t* column, const std::int16_t* lanes,
                                           int pairs, std::int32_t* pixelSum) {
  const __m128i sideBySide = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
  __m128i sum = _mm_setzero_si128();
  for (int p = 0; p < pairs; ++p, column += 6, lanes += 16) {
    const __m128i two =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column)), sideBySide);
    const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(two, weights));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSum), sum);
}

}  // namespace

TREVANIK_TARGET_SSSE3 void WeighInPairsSsse3(const std::uint16_t* sums, std::size_t firstColumn,
                                             const Axis& across, const PairedWeights& paired) {
  // Held in locals: the stores through pixelSums could alias anything in memory.
  const int* first = across.first.get();
  const std::size_t size = across.size;
  const std::int16_t* lanes = paired.lanes.get();
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const int pairs = paired.pairs;
  for (std::size_t x = 0; x < size; ++x) {
    WeighOne(sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn),
             lanes + paired.LanesOf(x), pairs, pixelSums + 3 * x);
  }
}

// The last group reads past the row, into the fourth lane of the last pixel and the room after
// it, and keeps only the bytes of the row.
TREVANIK_TARGET_SSSE3 void RoundPixelSumsSsse3(const std::int32_t* pixelSums, std::size_t values,
                                               float scale, std::uint8_t* out) {
  const __m128 scales = _mm_set1_ps(scale);
  std::size_t i = 0;
  for (; i + kRoundedTogether <= values; i += kRoundedTogether) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), RoundSixteen(pixelSums + i, scales));
  }
  if (i < values) {
    alignas(16) std::uint8_t last[kRoundedTogether];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), RoundSixteen(pixelSums + i, scales));
    std::memcpy(out + i, last, values - i);
  }
}

}  // namespace imaging

#endif
