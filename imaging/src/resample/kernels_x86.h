#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "resample/axis.h"
#include "vector_level.h"

// Private to the imaging library: the stretch's weighing across a row with SSSE3 and AVX2.
namespace imaging {

#ifdef TREVANIK_X86_KERNELS

// The weights of one direction laid out for WeighAcrossInPairs: for each output and each pair of
// its taps, eight 16-bit lanes holding the pair's two weights three times over and two zeros, to
// match the lanes (blue, blue', green, green', red, red', -, -) that a shuffle makes of the column
// sums of two neighbouring pixels. Outputs go two by two, the lanes of a pair of taps of the
// first beside those of the second, as an AVX2 register holds them. Beside them, room for one
// row of pixel sums.
struct PairedWeights {
  std::unique_ptr<std::int16_t[]> lanes;
  int pairs = 0;  // per output
  std::unique_ptr<std::int32_t[]> pixelSums;

  bool twoAtATime = false;  // whether two outputs are weighed at a time (AVX2)

  bool IsPresent() const { return lanes && pixelSums; }
  // Where the lanes of output x's first pair of taps start; those of its next pair follow 16
  // lanes on.
  std::size_t LanesOf(std::size_t x) const {
    return (x / 2 * static_cast<std::size_t>(pairs) * 2 + x % 2) * 8;
  }
};

// The weights of `across` laid out for WeighAcrossInPairs, weighing two outputs at a time when
// `level` is AVX2. Absent when memory runs out.
PairedWeights PairWeights(const Axis& across, VectorLevel level);

// Weighs a row of 16-bit column sums across into the row `out`: first each output's three pixel
// sums into a row of them, which is then rounded sixteen values at a time. Exact while the
// column sums stay below 2^15, the weights too, and each pixel's sum below 2^24, where the float
// that rounds it still holds it exactly; the caller sees to that. Needs SSSE3.
void WeighAcrossInPairs(const std::uint16_t* sums, std::size_t firstColumn, const Axis& across,
                        const PairedWeights& paired, float scale, std::uint8_t* out);

#endif

}  // namespace imaging
