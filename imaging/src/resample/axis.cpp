#include "resample/axis.h"

#include <algorithm>
#include <numeric>

namespace imaging {

namespace {

// How the source pixels along one direction fall on one output pixel: `count` neighbours from
// `first`, weighted firstWeight, then middleWeight for each inner one, then lastWeight. The
// weights of every output pixel of one direction add up to the same total.
struct Footprint {
  int first = 0;
  int count = 1;
  std::uint32_t firstWeight = 1;
  std::uint32_t middleWeight = 0;
  std::uint32_t lastWeight = 0;
};

std::uint32_t Weight(const Footprint& f, int k) {
  if (k == 0) return f.firstWeight;
  return k == f.count - 1 ? f.lastWeight : f.middleWeight;
}

// Footprints of the outputs from..to-1 of `source` pixels stretched to `stretched` pixels.
// A reduction is an exact area average: in units of 1/stretched of a source pixel, output x
// covers [x * source, (x + 1) * source) and each source pixel `stretched` units. An enlargement
// is bilinear between the two source pixels whose centres enclose the output pixel's centre,
// in units of 1/(2 * stretched), held at the edge pixels beyond the outer centres.
Footprint FootprintOf(std::int64_t s, std::int64_t d, std::int64_t x) {
  Footprint f;
  if (s == d) {
    f.first = static_cast<int>(x);
    return f;
  }
  if (d < s) {
    const std::int64_t start = x * s;
    const std::int64_t end = start + s;
    const std::int64_t first = start / d;
    const std::int64_t last = (end - 1) / d;
    f.first = static_cast<int>(first);
    f.count = static_cast<int>(last - first + 1);
    f.firstWeight = static_cast<std::uint32_t>(std::min((first + 1) * d, end) - start);
    f.middleWeight = static_cast<std::uint32_t>(d);
    f.lastWeight = static_cast<std::uint32_t>(end - last * d);
    return f;
  }
  f.firstWeight = static_cast<std::uint32_t>(2 * d);
  const std::int64_t centre = (2 * x + 1) * s - d;  // centre, less half a pixel
  if (centre <= 0) return f;
  const std::int64_t left = centre / (2 * d);
  const std::int64_t fraction = centre % (2 * d);
  f.first = static_cast<int>(std::min(left, s - 1));
  if (left >= s - 1 || fraction == 0) return f;
  f.count = 2;
  f.firstWeight = static_cast<std::uint32_t>(2 * d - fraction);
  f.lastWeight = static_cast<std::uint32_t>(fraction);
  return f;
}

Axis MakeAxis(int source, int stretched, int from, int to) {
  Axis axis;
  axis.size = static_cast<std::size_t>(to - from);
  const auto footprints = AllocateArray<Footprint>(axis.size);
  if (!footprints) return axis;
  const std::int64_t s = source;
  const std::int64_t d = stretched;
  axis.total = s == d ? 1 : static_cast<std::uint64_t>(d < s ? s : 2 * d);
  std::uint64_t divisor = axis.total;
  for (std::size_t i = 0; i < axis.size; ++i) {
    const Footprint f = FootprintOf(s, d, from + static_cast<std::int64_t>(i));
    footprints[i] = f;
    axis.taps = std::max(axis.taps, f.count);
    for (int k = 0; k < f.count && divisor > 1; ++k)
      divisor = std::gcd(divisor, std::uint64_t{Weight(f, k)});
  }
  // A footprint covers at most every source pixel, so `taps` of them always exist.
  const auto taps = static_cast<std::size_t>(axis.taps);
  axis.first = AllocateArray<int>(axis.size);
  axis.weights = AllocateArray<std::int64_t>(axis.size * taps);
  if (!axis.IsPresent()) return axis;
  std::fill_n(axis.weights.get(), axis.size * taps, 0);
  axis.total /= divisor;
  axis.magnitude = axis.total;
  for (std::size_t i = 0; i < axis.size; ++i) {
    const Footprint& f = footprints[i];
    const int first = std::min(f.first, source - axis.taps);
    axis.first[i] = first;
    std::int64_t* weights = axis.weights.get() + i * taps + (f.first - first);
    for (int k = 0; k < f.count; ++k)
      weights[k] = static_cast<std::int64_t>(Weight(f, k) / divisor);
  }
  return axis;
}

// The footprints of outputs from..to-1 over a picture decoded reduced, each of whose `source`
// pixels stands for `reducedBy` pixels of the full picture, stretched to fewer pixels.
// Taking each such pixel as flat would show wherever a footprint's edge cuts through one: the part
// inside may hold more or less than the average. So the full picture is taken to vary linearly
// across each pixel, with the slope between its two neighbours, which keeps its average: part k
// of pixel j holds h[j] + (2k + 1 - reducedBy) / (4 reducedBy) * (h[j + 1] - h[j - 1]), the edge
// pixels standing in for their missing neighbours. An exact area average over those parts reaches
// one pixel further on either side, with weights that may be negative; a footprint covering whole
// pixels keeps the plain weights. In units of 1/stretched of a full pixel, output x covers
// [x * full, (x + 1) * full) of the full = reducedBy * source pixels, each full pixel `stretched`
// units, and every weight is 4 * reducedBy times its share.
Axis MakeSlopedAxis(int source, int stretched, int from, int to, int reducedBy) {
  Axis axis;
  axis.size = static_cast<std::size_t>(to - from);
  const std::int64_t n = reducedBy;
  const std::int64_t d = stretched;
  const std::int64_t full = n * source;
  const auto cellsOf = [&](std::int64_t x, std::int64_t& firstCell, std::int64_t& lastCell) {
    firstCell = std::max<std::int64_t>(x * full / d / n - 1, 0);
    lastCell = std::min<std::int64_t>(((x + 1) * full - 1) / d / n + 1, source - 1);
  };
  for (int x = from; x < to; ++x) {
    std::int64_t firstCell = 0, lastCell = 0;
    cellsOf(x, firstCell, lastCell);
    axis.taps = std::max(axis.taps, static_cast<int>(lastCell - firstCell + 1));
  }
  const auto taps = static_cast<std::size_t>(axis.taps);
  axis.first = AllocateArray<int>(axis.size);
  axis.weights = AllocateArray<std::int64_t>(axis.size * taps);
  if (!axis.IsPresent()) return axis;
  std::fill_n(axis.weights.get(), axis.size * taps, 0);

  std::uint64_t divisor = static_cast<std::uint64_t>(4 * n * full);
  for (std::size_t i = 0; i < axis.size; ++i) {
    const std::int64_t x = from + static_cast<std::int64_t>(i);
    std::int64_t firstCell = 0, lastCell = 0;
    cellsOf(x, firstCell, lastCell);
    // A footprint reaches at most every source pixel, so `taps` of them always exist.
    const std::int64_t first = std::min<std::int64_t>(firstCell, source - axis.taps);
    axis.first[i] = static_cast<int>(first);
    std::int64_t* weights = axis.weights.get() + i * taps;
    const auto at = [&](std::int64_t j) -> std::int64_t& {
      return weights[static_cast<std::size_t>(j - first)];
    };
    const std::int64_t start = x * full;
    const std::int64_t end = start + full;
    for (std::int64_t part = start / d; part * d < end; ++part) {
      const std::int64_t share = std::min((part + 1) * d, end) - std::max(part * d, start);
      const std::int64_t j = part / n;
      const std::int64_t slope = share * (2 * (part % n) + 1 - n);
      at(j) += 4 * n * share;
      at(std::min<std::int64_t>(j + 1, source - 1)) += slope;
      at(std::max<std::int64_t>(j - 1, 0)) -= slope;
    }
    for (std::size_t k = 0; k < taps && divisor > 1; ++k) {
      const std::int64_t w = axis.weights[i * taps + k];
      divisor = std::gcd(divisor, static_cast<std::uint64_t>(w < 0 ? -w : w));
    }
  }
  axis.total = static_cast<std::uint64_t>(4 * n * full) / divisor;
  axis.magnitude = 0;
  for (std::size_t i = 0; i < axis.size; ++i) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      std::int64_t& w = axis.weights[i * taps + k];
      w /= static_cast<std::int64_t>(divisor);
      sum += static_cast<std::uint64_t>(w < 0 ? -w : w);
    }
    axis.magnitude = std::max(axis.magnitude, sum);
  }
  return axis;
}

}  // namespace

// The axis of outputs from..to-1 for a picture each of whose pixels stands for `reducedBy` pixels
// of the full picture (1 when it was not decoded reduced).
Axis AxisFor(int source, int stretched, int from, int to, int reducedBy) {
  return reducedBy > 1 && stretched < source
             ? MakeSlopedAxis(source, stretched, from, to, reducedBy)
             : MakeAxis(source, stretched, from, to);
}

}  // namespace imaging
