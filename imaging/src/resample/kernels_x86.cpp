#include "resample/kernels_x86.h"

#ifdef TREVANIK_X86_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace imaging {

namespace {

// The pixel sums of a row are rounded 16 values at a time, the last group read from zeros.
constexpr std::size_t kRoundedTogether = 16;

// Sixteen pixel sums times `scale`, rounded to bytes: four floats at a time, truncated after
// adding a half, the packs holding the result within 0..255.
TREVANIK_TARGET_SSSE3 __m128i RoundSixteen(const std::int32_t* pixelSums,
                                                      __m128 scales) {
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
TREVANIK_TARGET_SSSE3 inline void WeighOne(const std::uint16_t* column,
                                                      const std::int16_t* lanes, int pairs,
                                                      std::int32_t* pixelSum) {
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

TREVANIK_TARGET_SSSE3 void WeighEach(const std::uint16_t* sums, std::size_t firstColumn,
                                                const int* first, std::size_t size,
                                                const PairedWeights& paired) {
  // Held in locals: the stores through pixelSums could alias anything in memory.
  const std::int16_t* lanes = paired.lanes.get();
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const int pairs = paired.pairs;
  for (std::size_t x = 0; x < size; ++x) {
    WeighOne(sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn),
             lanes + paired.LanesOf(x), pairs, pixelSums + 3 * x);
  }
}

// As WeighEach, two outputs at a time, one in each half of the AVX2 registers; kPairs pairs of
// taps, or paired.pairs when 0.
template <int kPairs>
TREVANIK_TARGET_AVX2 void WeighTwoAtATime(const std::uint16_t* sums,
                                                     std::size_t firstColumn, const int* first,
                                                     std::size_t size,
                                                     const PairedWeights& paired) {
  const __m256i sideBySide =
      _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, 0, 1, 6, 7, 2, 3, 8,
                       9, 4, 5, 10, 11, -1, -1, -1, -1);
  const std::int16_t* lanes = paired.lanes.get();
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const int pairs = kPairs > 0 ? kPairs : paired.pairs;
  std::size_t x = 0;
  for (; x + 2 <= size; x += 2, lanes += 16 * static_cast<std::size_t>(pairs)) {
    const std::uint16_t* left = sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn);
    const std::uint16_t* right = sums + 3 * (static_cast<std::size_t>(first[x + 1]) - firstColumn);
    __m256i sum = _mm256_setzero_si256();
    for (int p = 0; p < pairs; ++p) {
      const __m256i two = _mm256_shuffle_epi8(
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(right + 6 * p),
                              reinterpret_cast<const __m128i*>(left + 6 * p)),
          sideBySide);
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 16 * p));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(two, weights));
    }
    // The right output's store overwrites the left one's fourth lane.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSums + 3 * x), _mm256_castsi256_si128(sum));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSums + 3 * x + 3),
                     _mm256_extracti128_si256(sum, 1));
  }
  if (x < size) {
    WeighOne(sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn), lanes, pairs,
             pixelSums + 3 * x);
  }
}

}  // namespace

PairedWeights PairWeights(const Axis& across, VectorLevel level) {
  PairedWeights paired;
  paired.pairs = (across.taps + 1) / 2;
  // Room for an even number of outputs.
  const std::size_t laneCount =
      (across.size + 1) / 2 * 2 * static_cast<std::size_t>(paired.pairs) * 8;
  paired.lanes = AllocateArray<std::int16_t>(laneCount);
  paired.pixelSums = AllocateArray<std::int32_t>(3 * across.size + kRoundedTogether);
  if (!paired.IsPresent()) return paired;
  std::fill_n(paired.lanes.get(), laneCount, 0);
  std::fill_n(paired.pixelSums.get(), 3 * across.size + kRoundedTogether, 0);
  paired.twoAtATime = level == VectorLevel::Avx2;
  const auto taps = static_cast<std::size_t>(across.taps);
  for (std::size_t i = 0; i < across.size; ++i) {
    for (std::size_t k = 0; k < taps; ++k) {
      const auto weight = static_cast<std::int16_t>(across.weights[i * taps + k]);
      std::int16_t* lanes = paired.lanes.get() + paired.LanesOf(i) + k / 2 * 16 + k % 2;
      lanes[0] = lanes[2] = lanes[4] = weight;
    }
  }
  return paired;
}

TREVANIK_TARGET_SSSE3 void WeighAcrossInPairs(const std::uint16_t* sums,
                                                         std::size_t firstColumn,
                                                         const Axis& across,
                                                         const PairedWeights& paired,
                                                         float scale, std::uint8_t* out) {
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const std::size_t size = across.size;
  if (paired.twoAtATime) {
    switch (paired.pairs) {
      case 1: WeighTwoAtATime<1>(sums, firstColumn, across.first.get(), size, paired); break;
      case 2: WeighTwoAtATime<2>(sums, firstColumn, across.first.get(), size, paired); break;
      default: WeighTwoAtATime<0>(sums, firstColumn, across.first.get(), size, paired); break;
    }
  } else {
    WeighEach(sums, firstColumn, across.first.get(), size, paired);
  }
  // The fourth lane of the last pixel lies beyond the row; the last group reads it and zeros.
  pixelSums[3 * size] = 0;
  const __m128 scales = _mm_set1_ps(scale);
  const std::size_t values = 3 * size;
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
