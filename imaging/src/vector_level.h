#pragma once

// Private to the imaging library: which vector instructions its loops use. Every loop that has
// vector forms comes in each form the compiler can make, and all of them are picked through the
// table of the one level chosen here (vector_kernels.h), so that a test can run each form against
// the others.
namespace imaging {

enum class VectorLevel { Plain, Ssse3, Avx2 };

#if defined(__GNUC__) && defined(__x86_64__)
#define TREVANIK_X86_KERNELS 1
// A loop compiled a second time for processors with AVX2: its body, inlined into a function
// built for that target, is vectorised for it.
#define TREVANIK_TARGET_AVX2 __attribute__((target("avx2")))
#define TREVANIK_TARGET_SSSE3 __attribute__((target("ssse3")))
#define TREVANIK_INLINE_BODY __attribute__((always_inline)) inline
#else
#define TREVANIK_INLINE_BODY inline
#endif

// The highest level the processor supports.
VectorLevel SupportedVectorLevel();

// The level the loops run at: the highest supported, unless a test lowered it.
VectorLevel ActiveVectorLevel();

// Runs the loops at `level`, or at the highest supported when that is lower. For tests and for
// measuring the forms against each other; not while pictures are being decoded on other threads.
void UseVectorLevel(VectorLevel level);

}  // namespace imaging
