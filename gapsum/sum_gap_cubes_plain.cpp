// The sum's plain kernels, the definition the vector paths must match bit
// for bit, and the choice among the paths.

#include <algorithm>
#include <cmath>

#include "sum_gap_cubes_paths.h"

// Orders the terms by a counting pass into buckets, then an insertion pass. For example, count 70
// gives 128 buckets, and with most = 999 the scale is 0.128, so j = 999 lands in bucket 127. The
// scratch holds the bucket starts first and the ordered js after them.
void orderTermsByBuckets(std::int32_t* js, double* found, int count, double* out, std::int32_t* scratch) {
    std::int32_t most = 0;
    for (int k = 0; k < count; ++k) most = std::max(most, js[k]);
    int buckets = 1;
    while (buckets < count) buckets *= 2;
    // j * scale < buckets for every j <= most, and rounding keeps the
    // buckets in the order of j.
    const double scale = double(buckets) / (double(most) + 1);
    std::int32_t* starts = scratch;                 // buckets + 1
    std::int32_t* ordered = scratch + buckets + 1;  // count
    std::fill(starts, starts + buckets + 1, 0);
    // Each bucket is counted in the slot after its own, so the running sum on the next line turns
    // starts[b] into the first position of bucket b.
    for (int k = 0; k < count; ++k) ++starts[static_cast<int>(js[k] * scale) + 1];
    for (int b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
    for (int k = 0; k < count; ++k) {
        // The post-increment fills each bucket in input order. ordered and out move together, so
        // every j stays beside its term.
        const std::int32_t m = starts[static_cast<int>(js[k] * scale)]++;
        ordered[m] = js[k], out[m] = found[k];
    }
    // The buckets already ascend in j, so insertion only moves terms within a bucket, which is
    // short when the js are spread out.
    insertTermsInOrder(ordered, out, count);
}

// The plain loop: the definition the vector paths must match bit for bit.
double sumGapCubesPlain(ConstSphereTable table, double T, InterruptPoll* poll) {
    // S is added to in one fixed order, rows ascending and then j ascending, with the term on the
    // left. The vector paths must repeat this order to give the same bits.
    double S = 0.0;
    const std::int32_t count = table.rows;
    if (count <= 1) return S;

    const double* xs = table.column(0);
    const double* ys = table.column(1);
    const double* zs = table.column(2);
    const double* rs = table.column(3);
    for (std::int32_t i = 1; i < count; ++i) {
        // The poll is asked once per row, before its pairs, and gets the row number i.
        if (poll && poll->stop(i)) break;
        for (std::int32_t j = 0; j < i; ++j) {
            const double dx = xs[i] - xs[j];
            const double dy = ys[i] - ys[j];
            const double dz = zs[i] - zs[j];
            const double dist = std::sqrt((dx * dx + dy * dy) + dz * dz);
            const double gap = (dist - rs[i]) - rs[j];
            // When both radii are zero and the points coincide, this is 0/0, a NaN, and the
            // comparison below leaves the pair out.
            const double rel = gap / (rs[j] + rs[i]);
            if (T > rel) {
                const double h = gap * 0.5;
                S = (h * h) * h + S;
            }
        }
    }
    return S;
}

int sortedRowTermsPlain(const SortedRow& q) {
    const SortedCells& cells = *q.cells;
    const double *xs = cells.x(), *ys = cells.y(), *zs = cells.z(), *rs = cells.r();
    const std::int32_t* rows = cells.rows();
    int found = 0;
    for (int k = 0; k < q.boxCount; ++k) {
        const SortedCells::Box& b = q.boxes[k];
        for (std::int32_t kz = b.lo[2]; kz <= b.hi[2]; ++kz) {
            for (std::int32_t ky = b.lo[1]; ky <= b.hi[1]; ++ky) {
                // The cells of a box are numbered first + (kz * n + ky) * n + kx. One line of kx
                // from lo[0] to hi[0] is therefore one stretch of places.
                const std::int64_t line = b.first + (kz * b.n + ky) * b.n;
                const std::int32_t to = cells.start(line + b.hi[0] + 1);
                for (std::int32_t p = cells.start(line + b.lo[0]); p < to; ++p) {
                    // Only rows before i count, so each pair is met once, from its later row.
                    if (rows[p] >= q.i) continue;
                    const double dx = q.x - xs[p], dy = q.y - ys[p], dz = q.z - zs[p];
                    const double d2 = (dx * dx + dy * dy) + dz * dz;
                    double value;
                    // A place at or beyond far[k] is skipped before the root and the division.
                    if (!(d2 < q.far[k]) || !squareTerm(d2, q.r, rs[p], q.T, value)) continue;
                    // Returns -1 when the terms overflow capacity, before writing past the end.
                    if (found == q.capacity) return -1;
                    q.js[found] = rows[p], q.found[found++] = value;
                }
            }
        }
    }
    orderTermsOfRow(q.js, q.found, found, q.values, q.order);
    return found;
}

int forwardRowTermsPlain(const ForwardRow& q) {
    const SortedCells& cells = *q.cells;
    const double *xs = cells.x(), *ys = cells.y(), *zs = cells.z(), *rs = cells.r();
    const std::int32_t* rows = cells.rows();
    const SortedCells::Box& b = q.box;
    int found = 0;
    for (std::int32_t kz = q.firstZ; kz <= b.hi[2]; ++kz) {
        // Only the first z plane starts at firstY, and only the first line starts at the place
        // q.first.
        for (std::int32_t ky = kz == q.firstZ ? q.firstY : b.lo[1]; ky <= b.hi[1]; ++ky) {
            const std::int64_t line = b.first + (kz * b.n + ky) * b.n;
            const std::int32_t to = cells.start(line + b.hi[0] + 1);
            for (std::int32_t p = kz == q.firstZ && ky == q.firstY ? q.first : cells.start(line + b.lo[0]); p < to;
                 ++p) {
                const double dx = q.x - xs[p], dy = q.y - ys[p], dz = q.z - zs[p];
                const double d2 = (dx * dx + dy * dy) + dz * dz;
                double value;
                // eitherWayTerm uses the later row as i, so the term has the same bits as in the
                // plain loop.
                if (!(d2 < q.far) || !eitherWayTerm(d2, q.r, q.i, rs[p], rows[p], q.T, value)) continue;
                if (found == q.capacity) return -1;
                q.places[found] = p, q.values[found++] = value;
            }
        }
    }
    return found;
}

GapSumKernels gapSumKernelsFor(SimdPath path) {
#ifdef SPHEREFILL_X86_SIMD
    // forwardGroup is null on the plain path, so callers must check it before using it.
    if (path == SimdPath::Avx512)
        return {&sumGapCubesAvx512, &sortedRowTermsAvx512, &forwardRowTermsAvx512, &forwardGroupTermsAvx512};
    if (path == SimdPath::Avx2)
        return {&sumGapCubesAvx2, &sortedRowTermsAvx2, &forwardRowTermsAvx2, &forwardGroupTermsAvx2};
#endif
    (void)path;
    // With vectors only: one place at a time, a group's wider box costs more
    // than it saves.
    return {&sumGapCubesPlain, &sortedRowTermsPlain, &forwardRowTermsPlain, nullptr};
}
