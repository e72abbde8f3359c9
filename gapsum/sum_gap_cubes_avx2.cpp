// The gap-cube sum for CPUs with AVX2: four pairs at a time.
#include "sum_gap_cubes_paths.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#ifdef SPHEREFILL_X86_SIMD
#define SIMD_TARGET SIMD_AVX2
#include "sum_gap_cubes_simd.h"

double sumGapCubesAvx2(ConstSphereTable table, double T, InterruptPoll* poll) {
    return sumGapCubesSimd<Avx2Ops>(table, T, poll);
}
#endif

#ifdef SPHEREFILL_X86_SIMD
SIMD_AVX2 void foldColumnsAvx2(const double* xs, const double* ys, const double* zs, const double* rs, std::int32_t n,
                               std::uint64_t least, std::uint64_t most, ColumnFold& fold) {
    // min(v, lo) is v < lo ? v : lo, and max(v, hi) is v > hi ? v : hi: as
    // std::min(lo, v) and std::max(hi, v), lane by lane.
    __m256d lo = _mm256_set1_pd(fold.least), hi = _mm256_set1_pd(fold.most), notFinite = _mm256_setzero_pd();
    const __m256d sign = _mm256_set1_pd(-0.0), largest = _mm256_set1_pd(std::numeric_limits<double>::max());
    // Unsigned 64-bit comparisons as signed ones, with the top bit flipped.
    const __m256i flip = _mm256_set1_epi64x(std::numeric_limits<std::int64_t>::min());
    const __m256i first = _mm256_set1_epi64x(static_cast<std::int64_t>(least));
    const __m256i span = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<std::int64_t>(most - least)), flip);
    const __m256i zero = _mm256_setzero_si256();
    __m256i bits = zero, outside = zero;
    for (std::int32_t i = 0; i < n; i += 4) {
        for (const double* column : {xs, ys, zs}) {
            const __m256d v = _mm256_loadu_pd(column + i);
            lo = _mm256_min_pd(v, lo), hi = _mm256_max_pd(v, hi);
            // Not |v| <= the largest double: infinite or NaN.
            notFinite = _mm256_or_pd(notFinite, _mm256_cmp_pd(_mm256_andnot_pd(sign, v), largest, _CMP_NLE_UQ));
        }
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rs + i));
        bits = _mm256_or_si256(bits, r);
        const __m256i above = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(r, first), flip), span);
        outside = _mm256_or_si256(outside, _mm256_andnot_si256(_mm256_cmpeq_epi64(r, zero), above));
    }
    alignas(32) double los[4], his[4];
    alignas(32) std::uint64_t ors[4];
    _mm256_store_pd(los, lo), _mm256_store_pd(his, hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ors), bits);
    for (int k = 0; k < 4; ++k) {
        fold.least = std::min(fold.least, los[k]), fold.most = std::max(fold.most, his[k]);
        fold.radiusBits |= ors[k];
    }
    fold.finite = fold.finite && _mm256_movemask_pd(notFinite) == 0;
    fold.outside = fold.outside || !_mm256_testz_si256(outside, outside);
}

int sortedRowTermsAvx2(const SortedRow& row) { return sortedRowTermsSimd<Avx2Ops>(row); }
int forwardRowTermsAvx2(const ForwardRow& row) { return forwardRowTermsSimd<Avx2Ops>(row); }
int forwardGroupTermsAvx2(const ForwardGroup& group) { return forwardGroupTermsSimd<Avx2Ops>(group); }
#endif
