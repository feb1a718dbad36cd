#include "resample/stretch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "resample/kernels_x86.h"
#include "vector_level.h"

#ifdef TREVANIK_X86_KERNELS
#include <immintrin.h>
#endif

namespace imaging {

using common::Fail;
using common::Failure;
using common::Result;

namespace {

// The most source rows weighed into the column sums in one pass over them.
constexpr int kRowsAtOnce = 3;

// sums[i] = the sum of weights[k] * rows[k][i] over kRows rows, or sums[i] += that sum: whole
// rows at a time, the sums read and written once for up to kRowsAtOnce rows.
template <typename Sum, int kRows, bool kAdd>
TREVANIK_INLINE_BODY void WeighRowsBody(Sum* sums, const std::uint8_t* const* rows,
                                        const std::int64_t* weights, std::size_t count) {
  const std::uint8_t* row[kRows];
  Sum w[kRows];
  for (int k = 0; k < kRows; ++k) {
    row[k] = rows[k];
    w[k] = static_cast<Sum>(weights[k]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Sum sum = kAdd ? sums[i] : Sum{0};
    for (int k = 0; k < kRows; ++k) {
      sum = static_cast<Sum>(sum + w[k] * static_cast<Sum>(row[k][i]));
    }
    sums[i] = sum;
  }
}

template <typename Sum, int kRows, bool kAdd>
void WeighRowsPlain(Sum* sums, const std::uint8_t* const* rows, const std::int64_t* weights,
                    std::size_t count) {
  WeighRowsBody<Sum, kRows, kAdd>(sums, rows, weights, count);
}

#ifdef TREVANIK_X86_KERNELS
template <typename Sum, int kRows, bool kAdd>
TREVANIK_TARGET_AVX2 void WeighRowsAvx2(Sum* sums, const std::uint8_t* const* rows,
                                        const std::int64_t* weights, std::size_t count) {
  WeighRowsBody<Sum, kRows, kAdd>(sums, rows, weights, count);
}
#endif

template <typename Sum, int kRows, bool kAdd>
void WeighRows(Sum* sums, const std::uint8_t* const* rows, const std::int64_t* weights,
               std::size_t count, VectorLevel level) {
#ifdef TREVANIK_X86_KERNELS
  if (level == VectorLevel::Avx2) return WeighRowsAvx2<Sum, kRows, kAdd>(sums, rows, weights, count);
#endif
  (void)level;  // no other form on this processor
  WeighRowsPlain<Sum, kRows, kAdd>(sums, rows, weights, count);
}

template <typename Sum, bool kAdd>
void WeighRows(Sum* sums, const std::uint8_t* const* rows, const std::int64_t* weights, int count,
               std::size_t values, VectorLevel level) {
  static_assert(kRowsAtOnce == 3);
  switch (count) {
    case 1: return WeighRows<Sum, 1, kAdd>(sums, rows, weights, values, level);
    case 2: return WeighRows<Sum, 2, kAdd>(sums, rows, weights, values, level);
    default: return WeighRows<Sum, 3, kAdd>(sums, rows, weights, values, level);
  }
}


// Below 2^63 a sum converts through the signed type, which takes one instruction.
double AsDouble(std::uint32_t sum) { return static_cast<double>(sum); }
double AsDouble(std::uint64_t sum) { return static_cast<double>(static_cast<std::int64_t>(sum)); }
double AsDouble(std::int64_t sum) { return static_cast<double>(sum); }
double AsDouble(double sum) { return sum; }

// A column sum as a number: with negative weights, 32-bit column sums are kept modulo 2^32 and
// read back as signed, which they fit.
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(std::uint16_t sum) { return static_cast<PixelSum>(sum); }
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(std::uint32_t sum) {
  if constexpr (kSigned) return static_cast<PixelSum>(static_cast<std::int32_t>(sum));
  return static_cast<PixelSum>(sum);
}
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(double sum) { return static_cast<PixelSum>(sum); }

// Weighs one row of column sums across into pixels of the raster row `out`. With negative
// weights a pixel may come out a little below 0 or above 255, and is held within.
template <typename ColumnSum, typename PixelSum, bool kSigned = false>
void WeighAcross(const ColumnSum* sums, std::size_t firstColumn, const Axis& across, double scale,
                 std::uint8_t* out) {
  // Held in locals: the stores through `out` could alias anything in memory.
  const auto taps = static_cast<std::size_t>(across.taps);
  const std::int64_t* weights = across.weights.get();
  const int* first = across.first.get();
  const std::size_t size = across.size;
  for (std::size_t x = 0; x < size; ++x, out += 3, weights += taps) {
    const ColumnSum* column = sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn);
    PixelSum blue = 0;
    PixelSum green = 0;
    PixelSum red = 0;
    for (std::size_t k = 0; k < taps; ++k, column += 3) {
      const auto w = static_cast<PixelSum>(weights[k]);
      blue += w * ColumnValue<PixelSum, kSigned>(column[0]);
      green += w * ColumnValue<PixelSum, kSigned>(column[1]);
      red += w * ColumnValue<PixelSum, kSigned>(column[2]);
    }
    const auto rounded = [scale](PixelSum sum) {
      return static_cast<std::uint8_t>(std::clamp(AsDouble(sum) * scale + 0.5, 0.0, 255.0));
    };
    out[0] = rounded(blue);
    out[1] = rounded(green);
    out[2] = rounded(red);
  }
}

// Column sums read past the last one that counts, by the vector code; they are zero.
constexpr std::size_t kSumsSlack = 8;

#ifdef TREVANIK_X86_KERNELS
// The weights of `across` for WeighAcrossSigned32Avx2: for each pair of outputs and each tap,
// eight 32-bit lanes, the first output's weight four times and the second's four times (0 past
// the last output). Absent when memory runs out.
std::unique_ptr<std::int32_t[]> PairLanes(const Axis& across) {
  const auto taps = static_cast<std::size_t>(across.taps);
  const std::size_t pairs = (across.size + 1) / 2;
  auto lanes = AllocateArray<std::int32_t>(pairs * taps * 8);
  if (!lanes) return lanes;
  for (std::size_t pair = 0; pair < pairs; ++pair) {
    for (std::size_t k = 0; k < taps; ++k) {
      std::int32_t* at = &lanes[(pair * taps + k) * 8];
      for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t x = 2 * pair + half;
        const auto weight =
            x < across.size ? static_cast<std::int32_t>(across.weights[x * taps + k]) : 0;
        std::fill_n(at + 4 * half, 4, weight);
      }
    }
  }
  return lanes;
}

// Four pixel sums times `scales`, plus a half, held within 0..255 and truncated, as WeighAcross
// rounds them.
TREVANIK_TARGET_AVX2 inline __m128i RoundFour(__m128i sums, __m256d scales) {
  const __m256d scaled = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sums), scales),
                                       _mm256_set1_pd(0.5));
  return _mm256_cvttpd_epi32(
      _mm256_min_pd(_mm256_max_pd(scaled, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

// WeighAcross<std::uint32_t, std::int64_t, true> to the same bytes, when every pixel sum fits a
// signed 32-bit number (the caller sees to that): two outputs at a time, each one's blue, green
// and red sums taken together in four 32-bit lanes, whose products and sums wrap around as the
// 32-bit column sums do, then rounded in doubles by the same steps. The fourth lane of each
// reads the next column sum, at most the first of the zeros after the row, and is dropped.
// kTaps, when not 0, is across.taps, which the loop over the taps then unrolls.
template <int kTaps>
TREVANIK_TARGET_AVX2 void WeighAcrossSigned32Avx2(const std::uint32_t* sums,
                                                  std::size_t firstColumn, const Axis& across,
                                                  const std::int32_t* lanes, double scale,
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

// WeighAcrossSigned32Avx2 with the taps a reduced decode mostly gives unrolled.
void WeighAcrossSigned32(const std::uint32_t* sums, std::size_t firstColumn, const Axis& across,
                         const std::int32_t* lanes, double scale, std::uint8_t* out) {
  switch (across.taps) {
    case 4: return WeighAcrossSigned32Avx2<4>(sums, firstColumn, across, lanes, scale, out);
    case 5: return WeighAcrossSigned32Avx2<5>(sums, firstColumn, across, lanes, scale, out);
    case 6: return WeighAcrossSigned32Avx2<6>(sums, firstColumn, across, lanes, scale, out);
    case 7: return WeighAcrossSigned32Avx2<7>(sums, firstColumn, across, lanes, scale, out);
    default: return WeighAcrossSigned32Avx2<0>(sums, firstColumn, across, lanes, scale, out);
  }
}
#endif


// Stretches a picture along two axes and writes the outputs the axes hold into `out`. For each
// output row the source rows under it are first weighted down into one row of column sums, whole
// rows at a time, which is where most of the work lies;
// `weighAcross(sums, firstColumn, row)` then weighs those sums across into the output row, and
// one multiplication by the reciprocal of the total weight rounds each pixel at the end. Every
// weight is an integer, so every sum is exact as long as its type holds 255 times its total
// weight: ColumnSum takes 16 or 32 bits, the pixel sums 32 or 64, chosen by those totals; beyond
// that both are doubles, which hold integers below 2^53 exactly, enough for every picture within
// the pixel bound stretched to at most 32627 pixels a side (255 x 2^28 x 2 x 32627 at the most),
// and whose rounding beyond that stays far below one level. Returns false, having drawn nothing,
// when memory runs out.
template <typename ColumnSum, typename WeighAcrossRow>
bool Stretch(const PixelRows& picture, const Axis& across, const Axis& down, OutputRows out,
             WeighAcrossRow weighAcross) {
  // The source columns that the outputs reach.
  const auto firstColumn = static_cast<std::size_t>(across.first[0]);
  const auto endColumn =
      static_cast<std::size_t>(across.first[across.size - 1]) + static_cast<std::size_t>(across.taps);
  const std::size_t values = 3 * (endColumn - firstColumn);
  const auto sums = AllocateArray<ColumnSum>(values + kSumsSlack);
  if (!sums) return false;
  std::fill_n(sums.get() + values, kSumsSlack, 0);
  const VectorLevel level = ActiveVectorLevel();

  for (std::size_t row = 0; row < down.size; ++row) {
    const std::int64_t* weights = down.weights.get() + row * static_cast<std::size_t>(down.taps);
    bool started = false;
    for (int k = 0; k < down.taps;) {
      // The next few source rows with a weight.
      const std::uint8_t* rows[kRowsAtOnce];
      std::int64_t rowWeights[kRowsAtOnce];
      int count = 0;
      for (; k < down.taps && count < kRowsAtOnce; ++k) {
        if (weights[k] == 0) continue;
        rows[count] = picture.Row(down.first[row] + k) + 3 * firstColumn;
        rowWeights[count++] = weights[k];
      }
      if (count == 0) break;
      if (started) {
        WeighRows<ColumnSum, true>(sums.get(), rows, rowWeights, count, values, level);
      } else {
        WeighRows<ColumnSum, false>(sums.get(), rows, rowWeights, count, values, level);
        started = true;
      }
    }
    weighAcross(sums.get(), firstColumn, out.Row(row));
  }
  return true;
}

template <typename ColumnSum>
bool StretchInIntegers(const PixelRows& picture, const Axis& across, const Axis& down,
                       OutputRows out, double scale) {
  const std::uint64_t total = across.total * down.total;
#ifdef TREVANIK_X86_KERNELS
  if constexpr (std::is_same_v<ColumnSum, std::uint16_t>) {
    constexpr std::uint64_t kLargestOf15Bits = 32767;
    const VectorLevel level = ActiveVectorLevel();
    if (255 * down.total <= kLargestOf15Bits && across.total <= kLargestOf15Bits &&
        255 * total < (std::uint64_t{1} << 24) && level >= VectorLevel::Ssse3) {
      const PairedWeights paired = PairWeights(across, level);
      if (!paired.IsPresent()) return false;
      const auto floatScale = static_cast<float>(scale);
      return Stretch<ColumnSum>(
          picture, across, down, out,
          [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
            WeighAcrossInPairs(sums, firstColumn, across, paired, floatScale, row);
          });
    }
  }
#endif
  if (255 * total <= std::numeric_limits<std::uint32_t>::max()) {
    return Stretch<ColumnSum>(picture, across, down, out,
                              [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
                                WeighAcross<ColumnSum, std::uint32_t>(sums, firstColumn, across, scale, row);
                              });
  }
  return Stretch<ColumnSum>(picture, across, down, out,
                            [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
                              WeighAcross<ColumnSum, std::uint64_t>(sums, firstColumn, across, scale, row);
                            });
}

// Runs the loops whose sums hold the axes' weights exactly, the fastest of them the processor
// takes. False when memory runs out.
bool StretchWithExactSums(const PixelRows& picture, const Axis& across, const Axis& down,
                          OutputRows out) {
  if (!across.IsPresent() || !down.IsPresent()) return false;
  const double scale = 1.0 / (static_cast<double>(across.total) * static_cast<double>(down.total));
  if (across.magnitude != across.total || down.magnitude != down.total) {
    // Negative weights: the 32-bit column sums, kept modulo 2^32, stay within a signed 32-bit
    // number, and the pixel sums within 2^53, where a double holds them exactly.
    constexpr std::uint64_t kLargestOf31Bits = std::numeric_limits<std::int32_t>::max();
    if (255 * down.magnitude <= kLargestOf31Bits && across.magnitude <= kLargestOf31Bits &&
        255 * across.magnitude * down.magnitude < (std::uint64_t{1} << 53)) {
#ifdef TREVANIK_X86_KERNELS
      if (255 * across.magnitude * down.magnitude <= kLargestOf31Bits &&
          ActiveVectorLevel() == VectorLevel::Avx2) {
        const std::unique_ptr<std::int32_t[]> lanes = PairLanes(across);
        if (!lanes) return false;
        return Stretch<std::uint32_t>(
            picture, across, down, out,
            [&](const std::uint32_t* sums, std::size_t firstColumn, std::uint8_t* row) {
              WeighAcrossSigned32(sums, firstColumn, across, lanes.get(), scale, row);
            });
      }
#endif
      return Stretch<std::uint32_t>(
          picture, across, down, out,
          [&](const std::uint32_t* sums, std::size_t firstColumn, std::uint8_t* row) {
            WeighAcross<std::uint32_t, std::int64_t, true>(sums, firstColumn, across, scale, row);
          });
    }
  } else {
    constexpr std::uint64_t kLargestOf32Bits = std::numeric_limits<std::uint32_t>::max();
    // Each total is below 2^32, so their product cannot wrap around.
    const bool integers = across.total <= kLargestOf32Bits && down.total <= kLargestOf32Bits &&
                          across.total * down.total <= std::numeric_limits<std::int64_t>::max() / 255;
    if (integers && 255 * down.total <= std::numeric_limits<std::uint16_t>::max()) {
      return StretchInIntegers<std::uint16_t>(picture, across, down, out, scale);
    }
    if (integers && 255 * down.total <= kLargestOf32Bits) {
      return StretchInIntegers<std::uint32_t>(picture, across, down, out, scale);
    }
  }
  return Stretch<double>(picture, across, down, out,
                         [&](const double* sums, std::size_t firstColumn, std::uint8_t* row) {
                           WeighAcross<double, double>(sums, firstColumn, across, scale, row);
                         });
}

}  // namespace

Result<void> Stretch(const PixelRows& picture, const Axis& across, const Axis& down,
                     OutputRows out) {
  if (!StretchWithExactSums(picture, across, down, out)) return Fail(Failure::OutOfMemory);
  return {};
}

}  // namespace imaging
