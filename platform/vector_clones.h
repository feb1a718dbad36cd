#pragma once

// Private to platform/. Loops over whole rows come in a plain and an AVX2 build, one of them
// picked when the program starts, as the processor allows.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TREVANIK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TREVANIK_VECTOR_CLONES
#endif
