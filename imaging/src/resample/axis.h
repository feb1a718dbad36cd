#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Private to the imaging library: the weights of the stretch along one direction.
namespace imaging {

template <typename Value>
std::unique_ptr<Value[]> AllocateArray(std::size_t count) {
  return std::unique_ptr<Value[]>(new (std::nothrow) Value[count]);
}

// The footprints of one direction laid out for the stretch: output i takes the `taps` source
// pixels from first[i], weighted weights[i * taps + k], the weights a footprint does not need
// being 0. Every output always reads the same number of neighbours, so the loops over them run
// without a branch on the count; first[i] is moved back where needed so that they all exist.
// The weights and their total are divided by their greatest common divisor, which keeps the sums
// small: 4000 pixels averaged to 1920 need a total of 50, not 4000. Weights over a picture decoded
// reduced may be negative (MakeSlopedAxis); `magnitude`, the largest sum of one output's weights
// taken without their signs, is then above the total.
struct Axis {
  std::unique_ptr<int[]> first;
  std::unique_ptr<std::int64_t[]> weights;
  std::size_t size = 0;
  int taps = 1;
  std::uint64_t total = 1;
  std::uint64_t magnitude = 1;

  bool IsPresent() const { return first && weights; }
};

// The axis of outputs from..to-1 of `source` pixels stretched to `stretched`, for a picture each
// of whose pixels stands for `reducedBy` pixels of the full picture (1 when it was not decoded
// reduced). Absent when memory runs out.
Axis AxisFor(int source, int stretched, int from, int to, int reducedBy);

}  // namespace imaging
