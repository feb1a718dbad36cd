/*
 * Detects the processor's vector level once and keeps the level the loops run at in one atomic,
 * which starts at that detected level and can be lowered but never raised past it.
 */
#include "vector_level.h"

#include <algorithm>
#include <atomic>

namespace imaging {

namespace {

std::atomic<VectorLevel>& Active() {
  static std::atomic<VectorLevel> level{SupportedVectorLevel()};
  return level;
}

}  // namespace

VectorLevel SupportedVectorLevel() {
#ifdef TREVANIK_X86_KERNELS
  static const VectorLevel supported =
      (__builtin_cpu_init(), __builtin_cpu_supports("avx2")    ? VectorLevel::Avx2
                             : __builtin_cpu_supports("ssse3") ? VectorLevel::Ssse3
                                                               : VectorLevel::Plain);
  return supported;
#else
  return VectorLevel::Plain;
#endif
}

VectorLevel ActiveVectorLevel() { return Active().load(std::memory_order_relaxed); }

void UseVectorLevel(VectorLevel level) {
  // std::min relies on the enum order Plain < Ssse3 < Avx2: asking for Avx2 on a processor with
  // only SSSE3 stores Ssse3.
  Active().store(std::min(level, SupportedVectorLevel()), std::memory_order_relaxed);
}

}  // namespace imaging
