#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "resample/axis.h"

// Private to the imaging library: the weights of an axis laid out in the lanes of the vector
// forms of the weighing across (VectorKernels).
namespace imaging {

// The pixel sums of a row are rounded this many at a time, the last group reading past the row.
constexpr std::size_t kRoundedTogether = 16;

// The weights of one direction laid out for weighInPairs: for each output and each pair of its
// taps, eight 16-bit lanes holding the pair's two weights three times over and two zeros, to
// match the lanes (blue, blue', green, green', red, red', -, -) that a shuffle makes of the column
// sums of two neighbouring pixels. Outputs go two by two, the lanes of a pair of taps of the
// first beside those of the second, as an AVX2 register holds them; the lanes of a last odd
// output have zeros beside them. Beside them, room for one row of pixel sums and the group read
// past it.
struct PairedWeights {
  std::unique_ptr<std::int16_t[]> lanes;
  int pairs = 0;  // per output
  std::unique_ptr<std::int32_t[]> pixelSums;

  bool IsPresent() const { return lanes && pixelSums; }
  // Where the lanes of output x's first pair of taps start; those of its next pair follow 16
  // lanes on.
  std::size_t LanesOf(std::size_t x) const {
    return (x / 2 * static_cast<std::size_t>(pairs) * 2 + x % 2) * 8;
  }
};

// The weights of `across` laid out for weighInPairs. Absent when memory runs out.
PairedWeights PairWeights(const Axis& across);

// The weights of `across` for weighAcrossSigned32: for each pair of outputs and each tap, eight
// 32-bit lanes, the first output's weight four times and the second's four times (0 past the
// last output). Absent when memory runs out.
std::unique_ptr<std::int32_t[]> PairLanes(const Axis& across);

}  // namespace imaging
