#pragma once

#include <cstddef>
#include <cstdint>

#include "vector_kernels.h"
#include "vector_level.h"

// Private to the imaging library: the stretch's weighing of source rows down into column sums,
// the portable loop, which the AVX2 form compiles again for its processors.
namespace imaging {

// The most source rows weighed into the column sums in one pass over them.
constexpr int kRowsAtOnce = 3;

// sums[i] = the sum of weights[k] * rows[k][i] over kRows rows, or sums[i] += that sum: whole
// rows at a time, the sums read and written once for up to kRowsAtOnce rows.
template <typename Sum, int kRows, Into kInto>
TREVANIK_INLINE_BODY void WeighRowsBody(Sum* sums, const std::uint8_t* const* rows,
                                        const std::int64_t* weights, std::size_t count) {
  const std::uint8_t* row[kRows];
  Sum w[kRows];
  for (int k = 0; k < kRows; ++k) {
    row[k] = rows[k];
    w[k] = static_cast<Sum>(weights[k]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Sum sum = kInto == Into::Add ? sums[i] : Sum{0};
    for (int k = 0; k < kRows; ++k) {
      sum = static_cast<Sum>(sum + w[k] * static_cast<Sum>(row[k][i]));
    }
    sums[i] = sum;
  }
}

// A WeighRowsLoop, a loop of its own for each count of rows.
template <typename Sum>
TREVANIK_INLINE_BODY void WeighRowsBy(Sum* sums, const std::uint8_t* const* rows,
                                      const std::int64_t* weights, int count, std::size_t values,
                                      Into into) {
  static_assert(kRowsAtOnce == 3);
  if (into == Into::Add) {
    switch (count) {
      case 1: return WeighRowsBody<Sum, 1, Into::Add>(sums, rows, weights, values);
      case 2: return WeighRowsBody<Sum, 2, Into::Add>(sums, rows, weights, values);
      default: return WeighRowsBody<Sum, 3, Into::Add>(sums, rows, weights, values);
    }
  }
  switch (count) {
    case 1: return WeighRowsBody<Sum, 1, Into::Start>(sums, rows, weights, values);
    case 2: return WeighRowsBody<Sum, 2, Into::Start>(sums, rows, weights, values);
    default: return WeighRowsBody<Sum, 3, Into::Start>(sums, rows, weights, values);
  }
}

template <typename Sum>
void WeighRowsPortable(Sum* sums, const std::uint8_t* const* rows, const std::int64_t* weights,
                       int count, std::size_t values, Into into) {
  WeighRowsBy<Sum>(sums, rows, weights, count, values, into);
}

}  // namespace imaging
