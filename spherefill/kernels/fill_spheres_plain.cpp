// The candidate tests one sphere at a time: the definition the vector paths
// and the grid must match, and the choice among the paths.

#include <limits>

#include "fill_spheres_paths.h"

// The reference test: rows are scanned in ascending order and the first one whose sphere the
// candidate does not clear is returned, so a count of zero or less gives -1.
std::int32_t firstConflictPlain(const double* xs, const double* ys, const double* zs, const double* rs,
                                std::int32_t count, double x, double y, double z, double r, double s) {
    for (std::int32_t j = 0; j < count; ++j) {
        const double dist = centreDistance(x, y, z, xs[j], ys[j], zs[j]);
        const double limit = (r + rs[j]) + s;
        // Written as !(dist > limit), so a tie (dist equal to limit) or a NaN distance or limit
        // counts as a conflict.
        if (!(dist > limit)) return j;
    }
    return -1;
}

// The compact cells one sphere at a time, with the margin of GridCandidate.
bool gridConflictPlain(const GridCandidate& q, double x, double y, double z, double r, double s) {
    constexpr int slots = CellGrid::kCompactSlots;
    const CellGrid& grid = *q.grid;
    const auto row = [&](std::int32_t j) { return rowConflict(q, j, x, y, z, r, s); };
    const auto cell = [&](std::int64_t c) {
        const float* d = grid.compactData(c);
        const std::int32_t* rows = grid.cellRows(c);
        // A slot whose x is +infinity ends the taken slots, so the scan stops there or after
        // kCompactSlots.
        for (int k = 0; k < slots && d[k] != std::numeric_limits<float>::infinity(); ++k) {
            // A cell's floats are laid out by column: kCompactSlots x values, then y, z and
            // radius.
            const double dx = x - double(d[k]), dy = y - double(d[slots + k]), dz = z - double(d[2 * slots + k]);
            const double d2 = (dx * dx + dy * dy) + dz * dz;
            const double limit = (r + double(d[3 * slots + k])) + s;
            const double hi = limit + q.margin, lo = limit - q.margin;
            // This is GridCandidate's proven rejection, so it returns without running the exact
            // test.
            if (lo > 0 && d2 < (lo * lo) * (1 - 0x1p-40)) return true;
            // If the slot is not proven to pass (hi below zero, or d2 clearly above hi squared),
            // the exact test on its table row decides.
            if (!(hi < 0 || d2 > (hi * hi) * (1 + 0x1p-40)) && row(rows[k])) return true;
        }
        // Spheres beyond the compact slots are held in overflow entries, and each one gets the
        // exact test.
        for (std::int32_t e = grid.overflowHead(c); e >= 0; e = grid.nextEntry(e))
            if (row(grid.entryRow(e))) return true;
        return false;
    };
    for (int k = 0; k < q.classCount; ++k) {
        const CellGrid::Box b = grid.box(q.classes[k], x, y, z, q.reach[k]);
        // The vector paths test the own cells first and pass them here, but this path passes -1
        // and reaches the own cells through the box walk.
        CellGrid::BoxWalk walk(b, -1);
        for (std::int64_t c; walk.next(c);)
            if (cell(c)) return true;
    }
    return false;
}

// Only the proven-rejection case is checked here, with no exact fallback, so a false leaves the
// decision to the grid test.
bool ownCellsRejectPlain(const GridCandidate& q, double x, double y, double z, double r, double s) {
    constexpr int slots = CellGrid::kCompactSlots;
    for (int c = 0; c < q.classCount; ++c) {
        const float* d = q.grid->compactData(q.own[c]);
        for (int k = 0; k < slots && d[k] != std::numeric_limits<float>::infinity(); ++k) {
            const double dx = x - double(d[k]), dy = y - double(d[slots + k]), dz = z - double(d[2 * slots + k]);
            const double lo = ((r + double(d[3 * slots + k])) + s) - q.margin;
            if (lo > 0 && ((dx * dx + dy * dy) + dz * dz) < (lo * lo) * (1 - 0x1p-40)) return true;
        }
    }
    return false;
}

// Without SPHEREFILL_X86_SIMD, or for any other path, the plain tests are returned.
FillKernels fillKernelsFor(SimdPath path) {
#ifdef SPHEREFILL_X86_SIMD
    // A cell holds eight spheres: one vector per column on AVX-512, two on AVX2.
    if (path == SimdPath::Avx512) return {&firstConflictAvx512, &gridConflictAvx512, &ownCellsRejectAvx512};
    if (path == SimdPath::Avx2) return {&firstConflictAvx2, &gridConflictAvx2, &ownCellsRejectAvx2};
#endif
    (void)path;
    return {&firstConflictPlain, &gridConflictPlain, &ownCellsRejectPlain};
}
