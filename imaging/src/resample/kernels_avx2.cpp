// The stretch's loops for processors with AVX2: the weighing down compiled for them, the paired
// weighing across of 16-bit column sums two outputs at a time, and the weighing across of signed
// 32-bit column sums.

#include "vector_kernels_x86.h"

#ifdef TREVANIK_X86_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "resample/axis.h"
#include "resample/lanes.h"
#include "resample/weigh_rows.h"

namespace imaging {

namespace {

// The pixel sums of two outputs, one in each half: the column sums of two neighbouring pixels at
// a time, as WeighInPairsSsse3 weighs them. kPairs pairs of taps, or `pairs` when 0.
template <int kPairs>
TREVANIK_TARGET_AVX2 inline __m256i WeighTwo(const std::uint16_t* left, const std::uint16_t* right,
                                             const std::int16_t* lanes, int pairs) {
  const __m256i sideBySide = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1,
                                              0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
  if constexpr (kPairs > 0) pairs = kPairs;
  __m256i sum = _mm256_setzero_si256();
  for (int p = 0; p < pairs; ++p) {
    const __m256i two =
        _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(right + 6 * p),
                                                reinterpret_cast<const __m128i*>(left + 6 * p)),
                            sideBySide);
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 16 * p));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(two, weights));
  }
  return sum;
}

// WeighInPairsAvx2 with kPairs pairs of taps, or paired.pairs when 0.
template <int kPairs>
TREVANIK_TARGET_AVX2 void WeighTwoAtATime(const std::uint16_t* sums, std::size_t firstColumn,
                                          const int* first, std::size_t size,
                                          const PairedWeights& paired) {
  const std::int16_t* lanes = paired.lanes.get();
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const int pairs = kPairs > 0 ? kPairs : paired.pairs;
  const auto columnOf = [&](std::size_t x) {
    return sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn);
  };
  std::size_t x = 0;
  for (; x + 2 <= size; x += 2, lanes += 16 * static_cast<std::size_t>(pairs)) {
    const __m256i sum = WeighTwo<kPairs>(columnOf(x), columnOf(x + 1), lanes, pairs);
    // The right output's store overwrites the left one's fourth lane.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSums + 3 * x), _mm256_castsi256_si128(sum));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSums + 3 * x + 3),
                     _mm256_extracti128_si256(sum, 1));
  }
  // A last odd output, weighed in the left half; the right half reads its columns again, against
  // the zeros beside its lanes.
  if (x < size) {
    const __m256i sum = WeighTwo<kPairs>(columnOf(x), columnOf(x), lanes, pairs);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSums + 3 * x), _mm256_castsi256_si128(sum));
  }
}

// Four pixel sums times `scales`, plus a half, held within 0..255 and truncated, as WeighAcross
// rounds them.
TREVANIK_TARGET_AVX2 inline __m128i RoundFour(__m128i sums, __m256d scales) {
  const __m256d scaled =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sums), scales), _mm256_set1_pd(0.5));
  return _mm256_cvttpd_epi32(
      _mm256_min_pd(_mm256_max_pd(scaled, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

// WeighAcrossSigned32Avx2 with kTaps taps, or across.taps when 0: two outputs at a time, each
// one's blue, green and red sums taken together in four 32-bit lanes, whose products and sums wrap
// around as the 32-bit column sums do, then rounded in doubles by the same steps as the portable
// loop. The fourth lane of each reads the next column sum, at most the first of the zeros after
// the row, and is dropped.
template <int kTaps>
TREVANIK_TARGET_AVX2 void WeighSigned32(const std::uint32_t* sums, std::size_t firstColumn,
                                        const Axis& across, const std::int32_t* lanes, double scale,
                                        std::uint8_t* out) {
  const auto taps = static_cast<std::size_t>(kTaps > 0 ? kTaps : across.taps);
  const int* first = across.first.get();
  const std::size_t size = across.size;
  const __m256d scales = _mm256_set1_pd(scale);
  // The blue, green and red bytes of the two outputs, side by side.
  const __m128i together = _mm_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (std::size_t x = 0; x < size; x += 2, out += 6) {
    const std::size_t second = std::min(x + 1, size - 1);  // weighed 0 past the last output
    const std::uint32_t* column0 = sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn);
    const std::uint32_t* column1 =
        sums + 3 * (static_cast<std::size_t>(first[second]) - firstColumn);
    __m256i pixels = _mm256_setzero_si256();
    for (std::size_t k = 0; k < taps; ++k, column0 += 3, column1 += 3, lanes += 8) {
      const __m256i values = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column0))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(column1)), 1);
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
      pixels = _mm256_add_epi32(pixels, _mm256_mullo_epi32(values, weights));
    }
    const __m128i low = RoundFour(_mm256_castsi256_si128(pixels), scales);
    const __m128i high = RoundFour(_mm256_extracti128_si256(pixels, 1), scales);
    const __m128i words = _mm_packs_epi32(low, high);
    const __m128i bytes = _mm_shuffle_epi8(_mm_packus_epi16(words, words), together);
    std::uint8_t both[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(both), bytes);
    std::memcpy(out, both, x + 1 < size ? 6 : 3);
  }
}

}  // namespace

TREVANIK_TARGET_AVX2 void WeighRows16Avx2(std::uint16_t* sums, const std::uint8_t* const* rows,
                                          const std::int64_t* weights, int count,
                                          std::size_t values, Into into) {
  WeighRowsBy<std::uint16_t>(sums, rows, weights, count, values, into);
}

TREVANIK_TARGET_AVX2 void WeighRows32Avx2(std::uint32_t* sums, const std::uint8_t* const* rows,
                                          const std::int64_t* weights, int count,
                                          std::size_t values, Into into) {
  WeighRowsBy<std::uint32_t>(sums, rows, weights, count, values, into);
}

TREVANIK_TARGET_AVX2 void WeighRowsDoubleAvx2(double* sums, const std::uint8_t* const* rows,
                                              const std::int64_t* weights, int count,
                                              std::size_t values, Into into) {
  WeighRowsBy<double>(sums, rows, weights, count, values, into);
}

// The loop over pairs of taps unrolled for the counts most conversions give: 1 pair (1 or 2
// taps: the same size, enlarged), 2 (3 or 4 taps: reduced by up to about three, as 4000 pixels to
// 1920 or 1280).
TREVANIK_TARGET_AVX2 void WeighInPairsAvx2(const std::uint16_t* sums, std::size_t firstColumn,
                                           const Axis& across, const PairedWeights& paired) {
  const int* first = across.first.get();
  switch (paired.pairs) {
    case 1: return WeighTwoAtATime<1>(sums, firstColumn, first, across.size, paired);
    case 2: return WeighTwoAtATime<2>(sums, firstColumn, first, across.size, paired);
    default: return WeighTwoAtATime<0>(sums, firstColumn, first, across.size, paired);
  }
}

// The loop over the taps unrolled for the counts a picture decoded at a half or a quarter gives.
TREVANIK_TARGET_AVX2 void WeighAcrossSigned32Avx2(const std::uint32_t* sums,
                                                  std::size_t firstColumn, const Axis& across,
                                                  const std::int32_t* lanes, double scale,
                                                  std::uint8_t* out) {
  switch (across.taps) {
    case 4: return WeighSigned32<4>(sums, firstColumn, across, lanes, scale, out);
    case 5: return WeighSigned32<5>(sums, firstColumn, across, lanes, scale, out);
    case 6: return WeighSigned32<6>(sums, firstColumn, across, lanes, scale, out);
    case 7: return WeighSigned32<7>(sums, firstColumn, across, lanes, scale, out);
    default: return WeighSigned32<0>(sums, firstColumn, across, lanes, scale, out);
  }
}

}  // namespace imaging

#endif
