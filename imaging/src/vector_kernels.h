#pragma once

#include <cstddef>
#include <cstdint>

#include "vector_level.h"

// Private to the imaging library: the loops that come in vector forms, in one table for each
// vector level. The stretch and the JPEG reader's colour planes hold the portable loops, and call
// through the table of the level they run at; an entry left null has no form at that level, and
// the portable loop runs in its place.
namespace imaging {

struct Axis;
struct PairedWeights;
struct ChromaBands;
class Bitmap;

// Whether rows weighed down start the column sums or are added to them.
enum class Into { Start, Add };

// sums[i] = the sum of weights[k] * rows[k][i] over `count` rows (1 to kRowsAtOnce), for each of
// `values` sums, or sums[i] += that sum.
template <typename Sum>
using WeighRowsLoop = void (*)(Sum* sums, const std::uint8_t* const* rows,
                               const std::int64_t* weights, int count, std::size_t values,
                               Into into);

struct VectorKernels {
  // The source rows under an output row weighed down into its column sums, one loop for each
  // kind of sum (resample/weigh_rows.h).
  WeighRowsLoop<std::uint16_t> weighRows16 = nullptr;
  WeighRowsLoop<std::uint32_t> weighRows32 = nullptr;
  WeighRowsLoop<double> weighRowsDouble = nullptr;

  // 16-bit column sums weighed across with the weights of PairWeights, into the three pixel sums
  // of each output in paired.pixelSums. Exact while the column sums and the weights stay below
  // 2^15, which the caller sees to.
  void (*weighInPairs)(const std::uint16_t* sums, std::size_t firstColumn, const Axis& across,
                       const PairedWeights& paired) = nullptr;
  // The first `values` of those pixel sums times `scale`, plus a half, truncated to bytes: exact
  // while each sum stays below 2^24, where the float that rounds it still holds it. Present
  // wherever weighInPairs is.
  void (*roundPixelSums)(const std::int32_t* pixelSums, std::size_t values, float scale,
                         std::uint8_t* out) = nullptr;

  // 32-bit column sums of weights that may be negative weighed across with the lanes of
  // PairLanes, to the bytes of the portable WeighAcross<std::uint32_t, std::int64_t, true>, while
  // every pixel sum fits a signed 32-bit number (the caller sees to that).
  void (*weighAcrossSigned32)(const std::uint32_t* sums, std::size_t firstColumn,
                              const Axis& across, const std::int32_t* lanes, double scale,
                              std::uint8_t* out) = nullptr;

  // The colour planes of the rows decoded so far turned into blue, green, red (ConvertBands).
  void (*convertBands)(ChromaBands& bands, Bitmap& picture, int decoded) = nullptr;
};

// The loops of `level`.
const VectorKernels& KernelsAt(VectorLevel level);

// The loops of the level they run at (ActiveVectorLevel).
const VectorKernels& ActiveKernels();

}  // namespace imaging
