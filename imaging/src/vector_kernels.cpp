#include "vector_kernels.h"

#include "vector_kernels_x86.h"

namespace imaging {

namespace {

// Every loop portable.
constexpr VectorKernels kPlain{};

#ifdef TREVANIK_X86_KERNELS
// The paired weighing of 16-bit column sums, one output at a time.
constexpr VectorKernels kSsse3{
    .weighInPairs = WeighInPairsSsse3,
    .roundPixelSums = RoundPixelSumsSsse3,
};

// Two outputs at a time, rounded as SSSE3 rounds them; the weighing down and the colour planes
// are the portable loops compiled for AVX2, which the compiler vectorises, except the planes
// halved both ways, which have a form of their own.
constexpr VectorKernels kAvx2{
    .weighRows16 = WeighRows16Avx2,
    .weighRows32 = WeighRows32Avx2,
    .weighRowsDouble = WeighRowsDoubleAvx2,
    .weighInPairs = WeighInPairsAvx2,
    .roundPixelSums = RoundPixelSumsSsse3,
    .weighAcrossSigned32 = WeighAcrossSigned32Avx2,
    .convertBands = ConvertBandsAvx2,
};
#endif

}  // namespace

const VectorKernels& KernelsAt(VectorLevel level) {
  switch (level) {
#ifdef TREVANIK_X86_KERNELS
    case VectorLevel::Avx2: return kAvx2;
    case VectorLevel::Ssse3: return kSsse3;
#endif
    default: return kPlain;
  }
}

const VectorKernels& ActiveKernels() { return KernelsAt(ActiveVectorLevel()); }

}  // namespace imaging
