#pragma once
// Vector types shared by the analysis kernels, which are compiled twice: as portable
// x86-64 code and under the AVX2 target (each copy in its own namespace, so the program
// picks one at run time and still runs on any x86-64 processor). GCC lowers the 32-byte
// types to pairs of SSE2 registers in the portable copy and to AVX registers in the other.

#include <immintrin.h>

namespace simd {

using V4d = double __attribute__((vector_size(32)));
using V4f = float __attribute__((vector_size(16)));
using V4i = int __attribute__((vector_size(16)));
using V8f = float __attribute__((vector_size(32)));
using V8i = int __attribute__((vector_size(32)));

// Whether the processor runs the AVX2 copies: AVX2 and FMA (checked once).
bool hasAvx2();

namespace portable {
[[gnu::always_inline]] inline void widen(V4d& d, V4f f)
{
    const __m128d lo = _mm_cvtps_pd(reinterpret_cast<__m128>(f));
    const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(reinterpret_cast<__m128>(f), reinterpret_cast<__m128>(f)));
    d = V4d{lo[0], lo[1], hi[0], hi[1]};
}
}  // namespace portable

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
// GCC 12 converts the generic four-lane form in two halves even under this target.
[[gnu::always_inline]] inline void widen(V4d& d, V4f f)
{
    d = reinterpret_cast<V4d>(_mm256_cvtps_pd(reinterpret_cast<__m128>(f)));
}
}  // namespace avx2
#pragma GCC pop_options

}  // namespace simd
