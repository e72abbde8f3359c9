#include "sorted_cells.h"

#include "grid_tuning.h"

namespace {

// A class of few points gets up to this many cells all the same.
constexpr std::int32_t kSmallClassCells = 64;

std::size_t cellBound(std::int32_t count) {
    return static_cast<std::size_t>(count / SortedCells::kFewestPointsPerCell) +
           std::size_t(GridGeometry::kClasses) * kSmallClassCells + 1;
}

}  // namespace

std::size_t SortedCells::workspaceBytes(std::int32_t count) {
    if (count < 0) count = 0;
    SortedCells sized;
    WorkspaceCarver carver{GridWorkspace{}};
    sized.takeArrays(carver, count, static_cast<std::int64_t>(cellBound(count)) - 1);
    return carver.needed();
}

void SortedCells::takeArrays(WorkspaceCarver& carver, std::int32_t count, std::int64_t cells) {
    const std::size_t padded = static_cast<std::size_t>(count) + kPadding;
    x_ = carver.take<double>(padded);
    y_ = carver.take<double>(padded);
    z_ = carver.take<double>(padded);
    r_ = carver.take<double>(padded);
    rows_ = carver.take<std::int32_t>(padded);
    start_ = carver.take<std::int32_t>(static_cast<std::size_t>(cells) + 1);
}

// The copy of a large table in two passes, each of which writes the copy
// in order or in the caches: written a value at a time to places all over
// the copy, every value would cost a cache line read and written back. The
// cells go in buckets of consecutive cells (about kBucketRows points each);
// the first pass reads the table straight through and appends each row to
// its bucket (a few dozen places written in turn, whose cache lines stay
// in the caches), the second sorts each bucket by cell in a buffer that
// stays in the caches too. Both passes keep rows in ascending order, so
// each cell's points stay in row order: the copy is the one the plain
// counting sort makes. `kept` holds
// the row's cells; the rest of the workspace after it must hold the cells
// by place and the buffer, or false is returned with nothing done. A stop
// the poll says ends it early (true).
bool SortedCells::sortInBuckets(std::int32_t count, const double* xs, const double* ys, const double* zs,
                                const double* rs, const std::int32_t* kept, std::int64_t cells) {
    using grid_tuning::kBucketRows;
    int shift = 0;
    while (shift < 30 && double(std::int64_t(2) << shift) * count <= kBucketRows * double(cells)) ++shift;
    const std::int64_t buckets = ((cells - 1) >> shift) + 1;
    const auto bucketStart = [&](std::int64_t b) { return start_[std::min(b << shift, cells)]; };
    std::int32_t largest = 0;
    for (std::int64_t b = 0; b < buckets; ++b) largest = std::max(largest, bucketStart(b + 1) - bucketStart(b));

    // After `kept`: the cells by place, each bucket's next place, and the buffer.
    WorkspaceCarver carver(rest_);
    carver.take<std::int32_t>(std::size_t(count));  // kept
    std::int32_t* cellAt = carver.take<std::int32_t>(std::size_t(count));
    std::int32_t* next = carver.take<std::int32_t>(std::size_t(buckets));
    const std::size_t m = static_cast<std::size_t>(largest);
    double* bx = carver.take<double>(m);
    double* by = carver.take<double>(m);
    double* bz = carver.take<double>(m);
    double* br = carver.take<double>(m);
    std::int32_t* brow = carver.take<std::int32_t>(m);
    std::int32_t* bcell = carver.take<std::int32_t>(m);
    if (!carver.fits()) return false;

    for (std::int64_t b = 0; b < buckets; ++b) next[b] = bucketStart(b);
    const bool appended = inStretches(count, [&](std::int32_t i0, std::int32_t i1) {
        for (std::int32_t i = i0; i < i1; ++i) {
            const std::int32_t c = kept[i];
            const std::int32_t p = next[c >> shift]++;
#if defined(__GNUC__)
            // A bucket's next cache lines are asked for as its current ones
            // begin: a store that waits for its line holds up every later one.
            if ((p & 7) == 0) {
                __builtin_prefetch(x_ + p + 8, 1), __builtin_prefetch(y_ + p + 8, 1);
                __builtin_prefetch(z_ + p + 8, 1), __builtin_prefetch(r_ + p + 8, 1);
                if ((p & 15) == 0) __builtin_prefetch(rows_ + p + 16, 1), __builtin_prefetch(cellAt + p + 16, 1);
            }
#endif
            x_[p] = xs[i], y_[p] = ys[i], z_[p] = zs[i], r_[p] = rs[i], rows_[p] = i, cellAt[p] = c;
        }
    });
    if (!appended) return true;
    for (std::int64_t b = 0; b < buckets; ++b) {
        const std::int32_t from = bucketStart(b), n = bucketStart(b + 1) - from;
        if (poll_ && poll_->stop(n * pointWork_)) return true;
        std::copy(x_ + from, x_ + from + n, bx), std::copy(y_ + from, y_ + from + n, by);
        std::copy(z_ + from, z_ + from + n, bz), std::copy(r_ + from, r_ + from + n, br);
        std::copy(rows_ + from, rows_ + from + n, brow), std::copy(cellAt + from, cellAt + from + n, bcell);
        // start_ of the bucket's cells moves on as their places are taken;
        // that of the next bucket's first cell, read above, is not touched.
        for (std::int32_t k = 0; k < n; ++k) {
            const std::int32_t p = start_[bcell[k]]++;
            x_[p] = bx[k], y_[p] = by[k], z_[p] = bz[k], r_[p] = br[k], rows_[p] = brow[k];
        }
    }
    return true;
}

// Lays the copy and the cells' starts out in `workspace`, aligned to cache
// lines; what is left over is rest_. False where it is too small.
bool SortedCells::carve(GridWorkspace workspace, std::int32_t count, std::int64_t cells) {
    WorkspaceCarver carver(workspace);
    takeArrays(carver, count, cells);
    if (!carver.fits()) return false;
    rest_ = carver.rest();
    adviseHugePages(workspace.data, workspace.bytes);
    count_ = count;
    return true;
}

bool SortedCells::sort(GridWorkspace workspace, std::int32_t count, const double* xs, const double* ys,
                       const double* zs, const double* rs, double lo, double hi, double pointsPerCell,
                       const double* edges) {
    if (!(pointsPerCell >= kFewestPointsPerCell)) return false;
    const std::int64_t cells = geometry_.place(lo, hi, edges, pointsPerCell, kSmallClassCells);
    if (static_cast<std::size_t>(cells) + 1 > cellBound(count) || !carve(workspace, count, cells)) return false;
    const std::size_t n = static_cast<std::size_t>(count), padded = n + kPadding;

    // A counting sort: how many points each cell gets, where each cell's
    // points start, then every row number to its place (rows of one cell
    // stay in ascending order), and last the copy, in place order. The cells
    // of the points are kept in the workspace left over, where it has room;
    // otherwise each is found again.
    std::int32_t* kept = rest_.bytes >= n * sizeof(std::int32_t) ? static_cast<std::int32_t*>(rest_.data) : nullptr;
    const auto cellOf = [&](std::int32_t i) {
        return kept ? kept[i] : static_cast<std::int32_t>(geometry_.cellOf(classOf(rs[i]), xs[i], ys[i], zs[i]));
    };
    for (std::int64_t c = 0; c <= cells; ++c) start_[c] = 0;
    const bool counted = inStretches(count, [&](std::int32_t i0, std::int32_t i1) {
        if (kept) {
            // The cells first, then the counts, each cell's count asked for
            // a few rows early: the counts are read and written out of order.
            for (std::int32_t i = i0; i < i1; ++i)
                kept[i] = static_cast<std::int32_t>(geometry_.cellOf(classOf(rs[i]), xs[i], ys[i], zs[i]));
            using grid_tuning::kCountAhead;
            for (std::int32_t i = i0; i < i1; ++i) {
#if defined(__GNUC__)
                if (i + kCountAhead < i1) __builtin_prefetch(start_ + kept[i + kCountAhead] + 1, 1);
#endif
                ++start_[kept[i] + 1];
            }
            return;
        }
        for (std::int32_t i = i0; i < i1; ++i) ++start_[geometry_.cellOf(classOf(rs[i]), xs[i], ys[i], zs[i]) + 1];
    });
    if (!counted) return false;
    for (std::int64_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    // start_[c] is now the first place of cell c; each row takes the next
    // place of its cell, which moves start_[c] on to the first of cell c + 1.
    if (count >= kScatterFromRows) {
        // A large table (32 bytes a row) outgrows what the address caches
        // map, and read out of order it would cost a page walk a value: it
        // is read straight through, and the copy, in the workspace, is
        // written out of order instead, in buckets where there is room.
        if (!(kept && sortInBuckets(count, xs, ys, zs, rs, kept, cells))) {
            inStretches(count, [&](std::int32_t i0, std::int32_t i1) {
                for (std::int32_t i = i0; i < i1; ++i) {
                    const std::int32_t p = start_[cellOf(i)]++;
                    x_[p] = xs[i], y_[p] = ys[i], z_[p] = zs[i], r_[p] = rs[i], rows_[p] = i;
                }
            });
        }
    } else {
        const bool placed = inStretches(count, [&](std::int32_t i0, std::int32_t i1) {
            for (std::int32_t i = i0; i < i1; ++i) rows_[start_[cellOf(i)]++] = i;
        });
        // The copy is written in order and read from the table out of
        // order, a column at a time: the reads out of order then fall in
        // one column, of which the caches hold four times as much.
        if (placed) {
            const double* from[4] = {xs, ys, zs, rs};
            double* to[4] = {x_, y_, z_, r_};
            for (int c = 0; c < 4; ++c) {
                const double* column = from[c];
                double* copy = to[c];
                if (!inStretches(count, [&](std::int32_t p0, std::int32_t p1) {
                        for (std::int32_t p = p0; p < p1; ++p) copy[p] = column[rows_[p]];
                    }))
                    break;
            }
        }
    }
    if (poll_ && poll_->stopped()) return false;
    for (std::size_t p = n; p < padded; ++p) x_[p] = y_[p] = z_[p] = r_[p] = 0, rows_[p] = kPaddingRow;
    for (std::int64_t c = cells; c > 0; --c) start_[c] = start_[c - 1];
    start_[0] = 0;
    return true;
}
