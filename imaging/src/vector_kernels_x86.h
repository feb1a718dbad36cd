#pragma once

#include <cstddef>
#include <cstdint>

#include "vector_kernels.h"
#include "vector_level.h"

// Private to the imaging library: the x86 forms of the loops of VectorKernels, each defined in
// the file of its level and its step, and gathered into the tables by vector_kernels.cpp alone.
namespace imaging {

#ifdef TREVANIK_X86_KERNELS

// SSSE3, resample/kernels_ssse3.cpp.
TREVANIK_TARGET_SSSE3 void WeighInPairsSsse3(const std::uint16_t* sums, std::size_t firstColumn,
                                             const Axis& across, const PairedWeights& paired);
TREVANIK_TARGET_SSSE3 void RoundPixelSumsSsse3(const std::int32_t* pixelSums, std::size_t values,
                                               float scale, std::uint8_t* out);

// AVX2, resample/kernels_avx2.cpp.
TREVANIK_TARGET_AVX2 void WeighRows16Avx2(std::uint16_t* sums, const std::uint8_t* const* rows,
                                          const std::int64_t* weights, int count,
                                          std::size_t values, Into into);
TREVANIK_TARGET_AVX2 void WeighRows32Avx2(std::uint32_t* sums, const std::uint8_t* const* rows,
                                          const std::int64_t* weights, int count,
                                          std::size_t values, Into into);
TREVANIK_TARGET_AVX2 void WeighRowsDoubleAvx2(double* sums, const std::uint8_t* const* rows,
                                              const std::int64_t* weights, int count,
                                              std::size_t values, Into into);
TREVANIK_TARGET_AVX2 void WeighInPairsAvx2(const std::uint16_t* sums, std::size_t firstColumn,
                                           const Axis& across, const PairedWeights& paired);
TREVANIK_TARGET_AVX2 void WeighAcrossSigned32Avx2(const std::uint32_t* sums,
                                                  std::size_t firstColumn, const Axis& across,
                                                  const std::int32_t* lanes, double scale,
                                                  std::uint8_t* out);

// AVX2, jpeg_chroma_avx2.cpp.
TREVANIK_TARGET_AVX2 void ConvertBandsAvx2(ChromaBands& bands, Bitmap& picture, int decoded);

#endif

}  // namespace imaging
