#pragma once

// The generator's steps and draws in the lanes of AVX-512 vectors, eight
// states to a vector: for the bulk draws and for the map's live attempts.
// Included only by sources built with AVX-512 paths.

#include <immintrin.h>

#include <cstdint>

#include "pcg15.h"

#define PCG_AVX512 __attribute__((target("avx512f")))
#define PCG_AVX512_DQ __attribute__((target("avx512f,avx512dq")))

namespace pcg15_lanes {

// x * m mod 2^64 in each lane, from three 32 x 32 -> 64-bit products (the
// high half of the high product is shifted out).
PCG_AVX512 inline __m512i multiply(__m512i x, __m512i m) {
    const __m512i low = _mm512_mul_epu32(x, m);
    const __m512i cross = _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), m),
                                           _mm512_mul_epu32(x, _mm512_srli_epi64(m, 32)));
    return _mm512_add_epi64(low, _mm512_slli_epi64(cross, 32));
}

// Pcg15::output of the states of two vectors, as sixteen 32-bit lanes: those
// of `low`, then those of `high`. The xorshift is done on the 64-bit states;
// its low halves and the states' high halves (the rotation in their top five
// bits) are then gathered into 32-bit lanes and rotated there.
PCG_AVX512 inline __m512i draws16(__m512i low, __m512i high) {
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512i mixedLow = _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(low, 18), low), 27);
    const __m512i mixedHigh = _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(high, 18), high), 27);
    const __m512i mixed = _mm512_permutex2var_epi32(mixedLow, evens, mixedHigh);
    const __m512i rotation = _mm512_srli_epi32(_mm512_permutex2var_epi32(low, odds, high), 27);
    return _mm512_srli_epi32(_mm512_rorv_epi32(mixed, rotation), 17);
}

// Eight lanes of states, lane k first + k * stride steps on from a state:
// the jumps that start them. The bulk draws take consecutive states
// (stride 1); the map's draws, one axis of consecutive attempts (stride 3).
struct LaneJumps {
    alignas(64) std::uint64_t multipliers[8];
    alignas(64) std::uint64_t increments[8];
};
constexpr LaneJumps laneJumps(int first, int stride) {
    LaneJumps lanes{};
    for (int k = 0; k < 8; ++k) {
        const Pcg15::Jump jump = Pcg15::jumpOf(static_cast<std::uint64_t>(first + k * stride));
        lanes.multipliers[k] = jump.multiplier, lanes.increments[k] = jump.increment;
    }
    return lanes;
}
PCG_AVX512 inline __m512i startLanes(std::uint64_t state, const LaneJumps& jumps) {
    return _mm512_add_epi64(multiply(_mm512_set1_epi64(static_cast<long long>(state)), _mm512_load_si512(jumps.multipliers)),
                            _mm512_load_si512(jumps.increments));
}

// The lanes moved on by a jump.
PCG_AVX512 inline __m512i step(__m512i lanes, const Pcg15::Jump& jump) {
    return _mm512_add_epi64(multiply(lanes, _mm512_set1_epi64(static_cast<long long>(jump.multiplier))),
                            _mm512_set1_epi64(static_cast<long long>(jump.increment)));
}

// The same with the 64-bit product of AVX-512DQ: a third of the
// instructions of the three 32-bit products, though each takes longer.
// Where the draws share the core with other work (the map's live attempts)
// it is the quicker; in bulk, where the products are all there is, it is not.
PCG_AVX512_DQ inline __m512i stepDq(__m512i lanes, const Pcg15::Jump& jump) {
    return _mm512_add_epi64(_mm512_mullo_epi64(lanes, _mm512_set1_epi64(static_cast<long long>(jump.multiplier))),
                            _mm512_set1_epi64(static_cast<long long>(jump.increment)));
}

}  // namespace pcg15_lanes
