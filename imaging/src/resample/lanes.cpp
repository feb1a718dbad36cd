/*
 * Lays out an axis's weights for the vector loops of the weighing across. PairWeights packs each
 * output's taps two at a time into 16-bit lanes, repeated per channel, beside a zeroed row of
 * pixel sums. PairLanes repeats each tap's weight over four 32-bit lanes, two outputs to a group.
 */
#include "resample/lanes.h"

#include <algorithm>

namespace imaging {

PairedWeights PairWeights(const Axis& across) {
  PairedWeights paired;
  // Rounds up, so with 5 taps there are 3 pairs and the last pair's second weight stays 0.
  paired.pairs = (across.taps + 1) / 2;
  // Room for an even number of outputs.
  const std::size_t laneCount =
      (across.size + 1) / 2 * 2 * static_cast<std::size_t>(paired.pairs) * 8;
  paired.lanes = AllocateArray<std::int16_t>(laneCount);
  paired.pixelSums = AllocateArray<std::int32_t>(3 * across.size + kRoundedTogether);
  if (!paired.IsPresent()) return paired;
  // The zeros fill the unused lanes: the two after red, and the lanes past the last output.
  std::fill_n(paired.lanes.get(), laneCount, 0);
  std::fill_n(paired.pixelSums.get(), 3 * across.size + kRoundedTogether, 0);
  const auto taps = static_cast<std::size_t>(across.taps);
  for (std::size_t i = 0; i < across.size; ++i) {
    for (std::size_t k = 0; k < taps; ++k) {
      const auto weight = static_cast<std::int16_t>(across.weights[i * taps + k]);
      std::int16_t* lanes = paired.lanes.get() + paired.LanesOf(i) + k / 2 * 16 + k % 2;
      // Lanes 0, 2 and 4 hold the blue, green and red weights of tap k, shifted one lane on for
      // the second tap of a pair.
      lanes[0] = lanes[2] = lanes[4] = weight;
    }
  }
  return paired;
}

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
        // With an odd size, the last group's second half gets weight 0: size 3 gives 2 groups, and
        // output 3 does not exist.
        const auto weight =
            x < across.size ? static_cast<std::int32_t>(across.weights[x * taps + k]) : 0;
        std::fill_n(at + 4 * half, 4, weight);
      }
    }
  }
  return lanes;
}

}  // namespace imaging
