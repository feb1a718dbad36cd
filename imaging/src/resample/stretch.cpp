#include "resample/stretch.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "resample/lanes.h"
#include "resample/weigh_rows.h"
#include "vector_kernels.h"

namespace imaging {

using common::Fail;
using common::Failure;
using common::Result;

namespace {

// The loop that weighs rows down into sums of type Sum: the vector form of `kernels`, else the
// portable one.
template <typename Sum>
WeighRowsLoop<Sum> WeighRowsWith(const VectorKernels& kernels) {
  WeighRowsLoop<Sum> loop = nullptr;
  if constexpr (std::is_same_v<Sum, std::uint16_t>) loop = kernels.weighRows16;
  if constexpr (std::is_same_v<Sum, std::uint32_t>) loop = kernels.weighRows32;
  if constexpr (std::is_same_v<Sum, double>) loop = kernels.weighRowsDouble;
  return loop != nullptr ? loop : WeighRowsPortable<Sum>;
}

// Below 2^63 a sum converts through the signed type, which takes one instruction.
double AsDouble(std::uint32_t sum) { return static_cast<double>(sum); }
double AsDouble(std::uint64_t sum) { return static_cast<double>(static_cast<std::int64_t>(sum)); }
double AsDouble(std::int64_t sum) { return static_cast<double>(sum); }
double AsDouble(double sum) { return sum; }

// A column sum as a number: with negative weights, 32-bit column sums are kept modulo 2^32 and
// read back as signed, which they fit.
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(std::uint16_t sum) {
  return static_cast<PixelSum>(sum);
}
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(std::uint32_t sum) {
  if constexpr (kSigned) return static_cast<PixelSum>(static_cast<std::int32_t>(sum));
  return static_cast<PixelSum>(sum);
}
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(double sum) {
  return static_cast<PixelSum>(sum);
}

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

// Stretches a picture along two axes and writes the outputs the axes hold into `out`. For each
// output row the source rows under it are first weighted down into one row of column sums, whole
// rows at a time by the loop of `kernels` for the kind of sum, which is where most of the work
// lies; `weighAcross(sums, firstColumn, row)` then weighs those sums across into the output row,
// and one multiplication by the reciprocal of the total weight rounds each pixel at the end. Every
// weight is an integer, so every sum is exact as long as its type holds 255 times its total
// weight: ColumnSum takes 16 or 32 bits, the pixel sums 32 or 64, chosen by those totals; beyond
// that both are doubles, which hold integers below 2^53 exactly, enough for every picture within
// the pixel bound stretched to at most 32627 pixels a side (255 x 2^28 x 2 x 32627 at the most),
// and whose rounding beyond that stays far below one level. Returns false, having drawn nothing,
// when memory runs out.
template <typename ColumnSum, typename WeighAcrossRow>
bool Stretch(const PixelRows& picture, const Axis& across, const Axis& down, OutputRows out,
             const VectorKernels& kernels, WeighAcrossRow weighAcross) {
  // The source columns that the outputs reach.
  const auto firstColumn = static_cast<std::size_t>(across.first[0]);
  const auto endColumn = static_cast<std::size_t>(across.first[across.size - 1]) +
                         static_cast<std::size_t>(across.taps);
  const std::size_t values = 3 * (endColumn - firstColumn);
  const auto sums = AllocateArray<ColumnSum>(values + kSumsSlack);
  if (!sums) return false;
  std::fill_n(sums.get() + values, kSumsSlack, 0);
  const WeighRowsLoop<ColumnSum> weighRows = WeighRowsWith<ColumnSum>(kernels);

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
      weighRows(sums.get(), rows, rowWeights, count, values, started ? Into::Add : Into::Start);
      started = true;
    }
    weighAcross(sums.get(), firstColumn, out.Row(row));
  }
  return true;
}

template <typename ColumnSum>
bool StretchInIntegers(const PixelRows& picture, const Axis& across, const Axis& down,
                       OutputRows out, const VectorKernels& kernels, double scale) {
  const std::uint64_t total = across.total * down.total;
  if constexpr (std::is_same_v<ColumnSum, std::uint16_t>) {
    constexpr std::uint64_t kLargestOf15Bits = 32767;
    if (kernels.weighInPairs != nullptr && 255 * down.total <= kLargestOf15Bits &&
        across.total <= kLargestOf15Bits && 255 * total < (std::uint64_t{1} << 24)) {
      const PairedWeights paired = PairWeights(across);
      if (!paired.IsPresent()) return false;
      const auto floatScale = static_cast<float>(scale);
      return Stretch<ColumnSum>(
          picture, across, down, out, kernels,
          [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
            kernels.weighInPairs(sums, firstColumn, across, paired);
            kernels.roundPixelSums(paired.pixelSums.get(), 3 * across.size, floatScale, row);
          });
    }
  }
  if (255 * total <= std::numeric_limits<std::uint32_t>::max()) {
    return Stretch<ColumnSum>(
        picture, across, down, out, kernels,
        [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
          WeighAcross<ColumnSum, std::uint32_t>(sums, firstColumn, across, scale, row);
        });
  }
  return Stretch<ColumnSum>(picture, across, down, out, kernels,
                            [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
                              WeighAcross<ColumnSum, std::uint64_t>(sums, firstColumn, across,
                                                                    scale, row);
                            });
}

// Runs the loops whose sums hold the axes' weights exactly, the fastest of them the processor
// takes. False when memory runs out.
bool StretchWithExactSums(const PixelRows& picture, const Axis& across, const Axis& down,
                          OutputRows out) {
  if (!across.IsPresent() || !down.IsPresent()) return false;
  const VectorKernels& kernels = ActiveKernels();
  const double scale = 1.0 / (static_cast<double>(across.total) * static_cast<double>(down.total));
  if (across.magnitude != across.total || down.magnitude != down.total) {
    // Negative weights: the 32-bit column sums, kept modulo 2^32, stay within a signed 32-bit
    // number, and the pixel sums within 2^53, where a double holds them exactly.
    constexpr std::uint64_t kLargestOf31Bits = std::numeric_limits<std::int32_t>::max();
    if (255 * down.magnitude <= kLargestOf31Bits && across.magnitude <= kLargestOf31Bits &&
        255 * across.magnitude * down.magnitude < (std::uint64_t{1} << 53)) {
      if (kernels.weighAcrossSigned32 != nullptr &&
          255 * across.magnitude * down.magnitude <= kLargestOf31Bits) {
        const std::unique_ptr<std::int32_t[]> lanes = PairLanes(across);
        if (!lanes) return false;
        return Stretch<std::uint32_t>(
            picture, across, down, out, kernels,
            [&](const std::uint32_t* sums, std::size_t firstColumn, std::uint8_t* row) {
              kernels.weighAcrossSigned32(sums, firstColumn, across, lanes.get(), scale, row);
            });
      }
      return Stretch<std::uint32_t>(
          picture, across, down, out, kernels,
          [&](const std::uint32_t* sums, std::size_t firstColumn, std::uint8_t* row) {
            WeighAcross<std::uint32_t, std::int64_t, true>(sums, firstColumn, across, scale, row);
          });
    }
  } else {
    constexpr std::uint64_t kLargestOf32Bits = std::numeric_limits<std::uint32_t>::max();
    // Each total is below 2^32, so their product cannot wrap around.
    const bool integers =
        across.total <= kLargestOf32Bits && down.total <= kLargestOf32Bits &&
        across.total * down.total <= std::numeric_limits<std::int64_t>::max() / 255;
    if (integers && 255 * down.total <= std::numeric_limits<std::uint16_t>::max()) {
      return StretchInIntegers<std::uint16_t>(picture, across, down, out, kernels, scale);
    }
    if (integers && 255 * down.total <= kLargestOf32Bits) {
      return StretchInIntegers<std::uint32_t>(picture, across, down, out, kernels, scale);
    }
  }
  return Stretch<double>(picture, across, down, out, kernels,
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
