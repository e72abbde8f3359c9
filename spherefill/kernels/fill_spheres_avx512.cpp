// The candidate test for CPUs with AVX-512: eight earlier spheres, or a
// compact cell, at a time.
#include "fill_spheres_paths.h"

#ifdef SPHEREFILL_X86_SIMD
#define SIMD_TARGET SIMD_AVX512
#include "fill_spheres_simd.h"

std::int32_t firstConflictAvx512(const double* xs, const double* ys, const double* zs, const double* rs,
                               std::int32_t count, double x, double y, double z, double r, double s) {
    return firstConflictSimd<Avx512Ops>(xs, ys, zs, rs, count, x, y, z, r, s);
}

bool gridConflictAvx512(const GridCandidate& q, double x, double y, double z, double r, double s) {
    return gridConflictSimd<Avx512Ops>(q, x, y, z, r, s);
}

bool ownCellsRejectAvx512(const GridCandidate& q, double x, double y, double z, double r, double s) {
    return ownCellsRejectSimd<Avx512Ops>(q, x, y, z, r, s);
}
#endif
