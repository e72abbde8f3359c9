#include "fill_spheres.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dead_blocks.h"
#include "fill_spheres_paths.h"
#include "grid_fill.h"
#include "strict_arithmetic.h"

namespace {

double distance(double x, double y, double z, double xj, double yj, double zj) {
    const double dx = x - xj;
    const double dy = y - yj;
    const double dz = z - zj;
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// The cost rule. The all-pairs vector test wins while few spheres are
// placed; from this many on (measured: the two break even at about 150 unit
// spheres at volume fraction 0.3 with AVX-512, at about 100 with AVX2, whose
// vectors hold half as many spheres), a candidate's neighbours in the grid
// cost less than a pass over all earlier spheres, as long as the cells
// searched around a candidate cover a small share of the cube (the grid
// still wins where they cover a sixth of it) and enough spheres come after
// it to pay for laying the grid out (half as many again: at volume fraction
// 0.1, where a sphere takes few attempts, 170 spheres from 160 on cost a
// third more through the grid).
std::int32_t gridFromSphere(SimdPath path) { return path == SimdPath::Avx512 ? 160 : 96; }
constexpr double kLargestSearchedShare = 0.2;

GridTest gridTestFor(SimdPath path) {
#ifdef SPHEREFILL_X86_SIMD
    // A cell holds eight spheres: one vector per column on AVX-512, two on AVX2.
    if (path == SimdPath::Avx512) return &gridConflictAvx512;
    if (path != SimdPath::Plain) return &gridConflictAvx2;
#endif
    (void)path;
    return &gridConflictPlain;
}

OwnCellTest ownCellTestFor(SimdPath path) {
#ifdef SPHEREFILL_X86_SIMD
    if (path == SimdPath::Avx512) return &ownCellsRejectAvx512;
    if (path != SimdPath::Plain) return &ownCellsRejectAvx2;
#endif
    (void)path;
    return &ownCellsRejectPlain;
}

// The largest limit any pair can have, (r_max + r_max) + s: rounding is
// monotone, so every pair's (r + r_j) + s is at most this.
double largestLimit(double largestRadius, double s) { return (largestRadius + largestRadius) + s; }

// Values up to which the grid's compact cells hold every value as a float,
// with a margin far below the distances.
constexpr double kCompactRange = 0x1p100;

// A scan of the diameters, ten million of them in tens of ms, goes a slice
// at a time and tells the check of each slice, a diameter counting as
// kScanTests tests; visit(from, to) scans [from, to). False when the check
// says stop. Slices are whole multiples of four, so that a visit that takes
// four at a time sees them as one pass would.
constexpr std::int32_t kScanSlice = 1 << 16;
constexpr std::int64_t kScanTests = 4;
template <class Visit>
bool scanInSlices(std::int32_t from, std::int32_t count, InterruptPoll* poll, Visit visit) {
    for (std::int32_t at = from; at < count;) {
        const std::int32_t to = count - at > kScanSlice ? at + kScanSlice : count;
        visit(at, to);
        if (poll && poll->stop(kScanTests * (to - at))) return false;
        at = to;
    }
    return true;
}

// The sphere from which the grid is used, or count when it is not used at
// all. Classifies the radii into `grid` on the way, and bounds |radius|.
std::int32_t gridStart(const double* diameters, double L, double s, std::int32_t count, CellGrid& grid,
                       double& radiusBound, InterruptPoll* poll = nullptr) {
    const SearchMode mode = activeSearchMode();
    if (mode == SearchMode::AllPairs || count < 2) return count;
    // The grid leaves a sphere out only where its distance is proven to exceed
    // its limit: that needs finite coordinates and finite limits, here all
    // within the compact range. Otherwise the all-pairs test runs, with its
    // stops.
    if (!(std::fabs(L) < kCompactRange) || !(std::fabs(s) < kCompactRange)) return count;
    // Four running bounds, so that the comparisons do not wait on one
    // another. Stopped, the grid is left out.
    double bounds[4] = {0, 0, 0, 0};
    bool inRange = true;
    if (!scanInSlices(0, count, poll, [&](std::int32_t i, std::int32_t to) {
            if (!inRange) return;
            for (; i + 4 <= to; i += 4)
                for (int k = 0; k < 4; ++k) {
                    const double r = std::fabs(diameters[i + k] * 0.5);
                    inRange = inRange && r < kCompactRange;
                    bounds[k] = std::max(bounds[k], r);
                }
            for (; i < to; ++i) {
                const double r = std::fabs(diameters[i] * 0.5);
                inRange = inRange && r < kCompactRange;
                bounds[0] = std::max(bounds[0], r);
            }
        }) ||
        !inRange)
        return count;
    radiusBound = std::max(std::max(bounds[0], bounds[1]), std::max(bounds[2], bounds[3]));
    grid.classify(count, [diameters](std::int32_t i) { return diameters[i] * 0.5; });
    double largest = -std::numeric_limits<double>::infinity();
    int crowded = 0;
    for (int c = 0; c < CellGrid::kClasses; ++c) {
        largest = std::fmax(largest, grid.largestRadius(c));
        if (grid.members(c) > grid.members(crowded)) crowded = c;
    }
    if (!std::isfinite(largestLimit(largest, s))) return count;
    if (mode != SearchMode::Auto) return 1;
    const std::int32_t from = gridFromSphere(activeSimdPath());
    if (count < from + from / 2) return count;
    const double reach = searchReach(largestLimit(grid.largestRadius(crowded), s), std::fabs(L));
    if (!(CellGrid::searchedShare(grid.members(crowded), std::fabs(L), reach) < kLargestSearchedShare)) return count;
    return from;
}

// The map of dead blocks pays once most attempts are rejected, and costs
// about 0.3 microseconds a placed sphere to mark on AVX-512, eight lines of
// blocks at a time, and 0.8 a line at a time elsewhere. It is used
// for the spheres that find the cube dense: a sphere of radius rho is kept
// off by a zone of radius (rho + r_j) + s around each sphere j, and the map
// serves the radii rho for which those zones, (rho + r_j + s)^3 pi / 6
// each, fill at least mapFromFraction of the cube (for one size,
// (d + s)^3 pi / 6 each; measured with unit spheres, where the map and the
// grid alone break even: at about 0.285 on AVX-512, for 10^4 and 10^5
// spheres, and at about 0.32 a line at a time). In a mixture that is the
// larger spheres, which take nearly all the attempts, and the map's proofs
// then hold for the smallest of them still to come, a wider zone than the
// smallest sphere would allow. It is switched on when the spheres it serves
// of a window of kMapWindow needed more than kMapFromAttempts attempts
// each, and from then on marks the blocks around every placed sphere; but
// only while the spheres still to come, at that many attempts each, will
// take at least three times as many attempts as there are spheres placed
// to mark: the marking must be paid back (measured with unit spheres at
// 0.30: 500 and 1000 took a quarter and 6% longer with the map switched on
// at 1.0 and 2.4 times, 3000 the same at 4.1 times, 10^4 and 10^5 less).
double mapFromFraction(SimdPath path) { return path == SimdPath::Avx512 ? 0.29 : 0.325; }
constexpr std::int32_t kMapWindow = 256;
constexpr std::int64_t kMapFromAttempts = 4;
// The attempts the map rejects are taken kMapRun at a time.
constexpr std::int64_t kMapRun = 4096;
// Placing a sphere in the grid (its search through every cell near it and
// its insertion, a few hundred ns where the grid is far larger than the
// caches), and marking it on the map (about 0.25 us), count as this many
// tests each on the check, beside the attempt's own.
constexpr std::int64_t kPlaceTests = 256;
constexpr std::int64_t kMarkTests = 256;

// The smallest radius among the spheres still to come that the map serves
// (radius at least `from`), which the map's proofs take. It only grows as
// spheres are placed; it is found again a few times at most, since a
// smaller, stale value keeps every proof true.
struct SmallestToCome {
    double from = 0;
    double radius = 0;
    std::int32_t lastAt = -1;  // the last sphere with that radius
    int updates = 0;

    // From sphere i on; false when `poll` says stop.
    bool find(const double* diameters, std::int32_t i, std::int32_t count, InterruptPoll* poll) {
        radius = std::numeric_limits<double>::infinity();
        if (scanInSlices(i, count, poll, [&](std::int32_t k, std::int32_t to) {
                for (; k < to; ++k) {
                    const double r = diameters[k] * 0.5;
                    if (r >= from && r <= radius) radius = r, lastAt = k;
                }
            }))
            return true;
        // Stopped part way: a bound no larger than any radius served.
        radius = from;
        return false;
    }
    // Sphere i is next: whether the radius was found again.
    bool reach(const double* diameters, std::int32_t i, std::int32_t count, InterruptPoll* poll) {
        if (!(i > lastAt && updates < 8)) return false;
        ++updates;
        find(diameters, i, count, poll);
        return true;
    }
};

// Why a rejected candidate ends the call, if it does: its limit against the
// first sphere j that rejects it is NaN or +inf (nothing can ever pass), its
// distance is NaN (L is not finite), or the sphere has used its attempts.
FillOutcome stopFor(double limit, double dist, std::int64_t attempt) {
    if (!(limit < std::numeric_limits<double>::infinity())) return FillOutcome::LimitNotFinite;
    if (std::isnan(dist)) return FillOutcome::EdgeNotFinite;
    if (attempt >= kMaxAttemptsPerSphere) return FillOutcome::AttemptCap;
    return FillOutcome::Complete;
}

ConflictTest conflictTestFor(SimdPath path) {
    switch (path) {
#ifdef SPHEREFILL_X86_SIMD
    case SimdPath::Avx512:
        return &firstConflictAvx512;
    case SimdPath::Avx2:
        return &firstConflictAvx2;
#endif
    default:
        return &firstConflictPlain;
    }
}

}  // namespace

// The plain loop: the definition the vector paths and the grid must match.
std::int32_t firstConflictPlain(const double* xs, const double* ys, const double* zs, const double* rs,
                                std::int32_t count, double x, double y, double z, double r, double s) {
    for (std::int32_t j = 0; j < count; ++j) {
        const double dist = distance(x, y, z, xs[j], ys[j], zs[j]);
        const double limit = (r + rs[j]) + s;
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
        for (int k = 0; k < slots && d[k] != std::numeric_limits<float>::infinity(); ++k) {
            const double dx = x - double(d[k]), dy = y - double(d[slots + k]), dz = z - double(d[2 * slots + k]);
            const double d2 = (dx * dx + dy * dy) + dz * dz;
            const double limit = (r + double(d[3 * slots + k])) + s;
            const double hi = limit + q.margin, lo = limit - q.margin;
            if (lo > 0 && d2 < (lo * lo) * (1 - 0x1p-40)) return true;
            if (!(hi < 0 || d2 > (hi * hi) * (1 + 0x1p-40)) && row(rows[k])) return true;
        }
        for (std::int32_t e = grid.overflowHead(c); e >= 0; e = grid.nextEntry(e))
            if (row(grid.entryRow(e))) return true;
        return false;
    };
    for (int k = 0; k < q.classCount; ++k) {
        const CellGrid::Box b = grid.box(q.classes[k], x, y, z, q.reach[k]);
        CellGrid::BoxWalk walk(b, -1);
        for (std::int64_t c; walk.next(c);)
            if (cell(c)) return true;
    }
    return false;
}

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

namespace {

// The share of the cube that the zones around every sphere, (rho + r_j + s)^3
// pi / 6 each, would fill: for one size, the volume fraction with the
// clearance added to the diameter.
double zoneShare(const double* diameters, double L, double s, std::int32_t count, double rho,
                 InterruptPoll* poll = nullptr) {
    const double edge = std::fabs(L);
    // Four partial sums, so that the additions do not wait on one another.
    const auto cube = [&](std::int32_t i) {
        const double extent = std::max((rho + diameters[i] * 0.5) + s, 0.0);
        return extent * extent * extent;
    };
    double volumes[4] = {0, 0, 0, 0};
    scanInSlices(0, count, poll, [&](std::int32_t i, std::int32_t to) {
        for (; i + 4 <= to; i += 4)
            for (int k = 0; k < 4; ++k) volumes[k] += cube(i + k);
        for (; i < to; ++i) volumes[0] += cube(i);
    });
    const double volume = (volumes[0] + volumes[1]) + (volumes[2] + volumes[3]);
    return volume * (3.14159265358979323846 / 6) / (edge * edge * edge);
}

// The smallest radius of the spheres the map serves: forced, all of them;
// by the cost rule, the smallest radius tried for which it pays (+inf:
// none). The radii tried are the smallest of all, then the smallest in each
// eighth of an octave above the smallest positive one; the fraction the
// zones fill grows with the radius, so the first that pays is found by
// halving. With it, the share its zones fill (0 where none was computed),
// which sizes the map. When `poll` says stop, what it returns means nothing.
struct MapFrom {
    double radius, zones;
};
MapFrom mapFromRadius(const double* diameters, double L, double s, std::int32_t count,
                      InterruptPoll* poll = nullptr) {
    const SearchMode mode = activeSearchMode();
    const double infinity = std::numeric_limits<double>::infinity();
    if (mode != SearchMode::Auto) return {mode == SearchMode::Map ? -infinity : infinity, 0.0};
    double least = infinity, leastPositive = infinity;
    bool oneSize = true;
    if (!scanInSlices(0, count, poll, [&](std::int32_t i, std::int32_t to) {
            for (; i < to; ++i) {
                const double r = diameters[i] * 0.5;
                oneSize = oneSize && r == diameters[0] * 0.5;
                least = std::min(least, r);
                if (r > 0) leastPositive = std::min(leastPositive, r);
            }
        }))
        return {infinity, 0.0};
    constexpr int kSteps = 64;  // eighths of an octave: radii up to 256 times the smallest apart
    double stepLeast[kSteps];
    std::fill(stepLeast, stepLeast + kSteps, infinity);
    // Of one size, most fills: no second pass.
    if (oneSize && leastPositive < infinity) stepLeast[0] = leastPositive;
    if (!oneSize && leastPositive < infinity &&
        !scanInSlices(0, count, poll, [&](std::int32_t i, std::int32_t to) {
            for (; i < to; ++i) {
                const double r = diameters[i] * 0.5;
                if (!(r > 0)) continue;
                if (r == leastPositive) {
                    stepLeast[0] = r;
                    continue;
                }
                const double ratio = r / leastPositive;  // above 1, perhaps +inf
                int exponent = 0;
                const double mantissa = ratio < 0x1p32 ? std::frexp(ratio, &exponent) : 0.5;  // in [0.5, 1)
                const int step = ratio < 0x1p32
                                     ? std::min(kSteps - 1, 8 * (exponent - 1) + static_cast<int>(16 * mantissa - 8))
                                     : kSteps - 1;
                stepLeast[step] = std::min(stepLeast[step], r);
            }
        }))
        return {infinity, 0.0};
    double tried[kSteps + 1], shares[kSteps + 1];
    int n = 0;
    tried[n++] = least;
    for (double r : stepLeast)
        if (r < infinity && r > tried[n - 1]) tried[n++] = r;
    const auto pays = [&](int k) {
        shares[k] = zoneShare(diameters, L, s, count, tried[k], poll);
        return shares[k] >= mapFromFraction(activeSimdPath());
    };
    // The one found was tried on the way, unless none pays.
    int lo = 0, hi = n;  // the first that pays lies in [lo, hi], n for none
    while (lo < hi && !(poll && poll->stopped())) {
        const int mid = (lo + hi) / 2;
        if (pays(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo < n ? MapFrom{tried[lo], shares[lo]} : MapFrom{infinity, 0.0};
}

// How the map's share of the workspace, kBytesPerSphere a sphere, is spent:
// the bitmap first, then the look-ahead's window, and beside it, where the
// bitmap is too large for the caches, the coarse map (an eighth of the
// bitmap), which only the look-ahead reads. The look-ahead serves fills from
// kLookAheadFrom spheres on, where the grid and the map no longer stay in
// cache, and dense fills of any size it has room for (three batches), where
// most spheres take many attempts; forced with the map, every fill, with at
// least its smallest size. Measured with unit spheres: the look-ahead gains
// 10% and 20% at 10^4 and 2 * 10^4 spheres at volume fraction 0.36, 14% and
// 29% at 4000 at 0.36 and 2000 at 0.38, and a fifth to a half where more
// spheres are asked than fit (1000 to 8000 at 0.45); it costs 10% at 0.30 at
// 10^4; at 3 * 10^4 it breaks even at 0.30, and gains from 5 * 10^4 on. The
// coarse map takes a third off 10^6 spheres at 0.36 (a bitmap of 16 MB), and
// costs 15% at 10^5 (2 MB, which the last-level cache holds). It is filled
// and read only once kCoarseFromDeadShare of the blocks are dead (but from
// the first, forced with the map): its bit is set only where all eight blocks
// are, so before that it leaves most attempts it is read for to the map, and
// costs more than it saves. Against the coarse map from the first: unit
// spheres at volume fraction 0.30, 10^6 2-8%, 2 * 10^6 5-13% and 10^7 4-6%
// less time; at 0.36 and 0.37, whose attempts come mostly later, the same.
constexpr std::int32_t kLookAheadFrom = 32768;
constexpr double kDenseZoneShare = 0.33;
// Where the zones fill this much, most attempts are rejected by the map, and
// finer blocks pay for their marking: the map then grows in steps of two.
// Measured with unit spheres, against steps of eight: at 0.36, 5 * 10^4
// spheres 31%, 3 * 10^5 19% and 2 * 10^6 17% less time, 8000 asked at 0.45
// half; at 0.34 about even (3 * 10^5 1%, 2 * 10^6 5% less); at 0.30, 10% to
// 28% more from 1.5 * 10^5 to 2 * 10^6 spheres. Forced with the map, every
// fill takes them, so that tests and fuzzing meet them.
constexpr double kHalvesZoneShare = 0.34;
constexpr std::size_t kCoarseFromBytes = std::size_t(4) << 20;
constexpr double kCoarseFromDeadShare = 0.9;
// The look-ahead's searches read the grid in cell order, mostly from the
// caches; asking for the cells of the searches a few ahead pays only where
// the grid is far larger than them (measured at volume fraction 0.30: 12%
// less time at 10^7 spheres, as much more or less at 3 * 10^6, 5% more at
// 10^6 and 15% more at 10^5).
constexpr std::int32_t kAskAheadFrom = std::int32_t(1) << 22;
struct MapShare {
    DeadBlocks::Steps steps = DeadBlocks::Steps::Cubes;
    std::size_t map = 0, coarse = 0, lookAhead = 0;
    std::int64_t capacity = 0;  // of the look-ahead
    std::size_t bytes() const { return map + coarse + lookAhead; }
};
MapShare mapShareFor(std::int32_t count, double zones) {
    MapShare share;
    const bool forced = activeSearchMode() == SearchMode::Map;
    const DeadBlocks::Steps steps = share.steps =
        forced || zones >= kHalvesZoneShare ? DeadBlocks::Steps::Halves : DeadBlocks::Steps::Cubes;
    share.map = DeadBlocks::workspaceBytes(count, steps);
    const bool serves = count >= kLookAheadFrom || zones >= kDenseZoneShare;
    if (share.map == 0 || !(forced || serves)) return share;
    // In doubles: on 32-bit systems the budget of a large count exceeds a size_t.
    const std::size_t bitmap = DeadBlocks::bitmapBytes(count, steps);
    const double left = double(DeadBlocks::kBytesPerSphere) * count - double(bitmap);
    const std::int64_t least = LookAhead::capacityFor(0, true);
    std::size_t coarse = forced || bitmap >= kCoarseFromBytes ? DeadBlocks::coarseBytes(count, steps) : 0;
    std::int64_t capacity = LookAhead::capacityFor(count, forced);
    const auto fits = [left](std::size_t bytes) { return double(bytes) <= left; };
    // Where the map leaves less room than that, as large as fits, within a
    // sixteenth.
    while (capacity > least && !fits(coarse + LookAhead::bytesFor(capacity)))
        capacity = std::max(least, (capacity - capacity / 16) / LookAhead::kBatch * LookAhead::kBatch);
    // Forced, both are taken whatever their size: a few kB at most beyond
    // the bound.
    if (!forced && !fits(coarse + LookAhead::bytesFor(capacity))) coarse = 0;
    if (!forced && !fits(LookAhead::bytesFor(capacity))) return share;
    share.coarse = coarse;
    share.capacity = capacity;
    share.lookAhead = LookAhead::bytesFor(capacity);
    return share;
}

}  // namespace

std::size_t fillSpheresWorkspaceBytes(const double* diameters, double L, double s, std::int32_t count) {
    CellGrid grid;
    double radiusBound;
    if (!(gridStart(diameters, L, s, count, grid, radiusBound) < count)) return 0;
    const MapFrom mapFrom = mapFromRadius(diameters, L, s, count);
    return CellGrid::workspaceBytes(count, CellGrid::Format::Compact) +
           (mapFrom.radius < std::numeric_limits<double>::infinity() ? mapShareFor(count, mapFrom.zones).bytes() : 0);
}

FillStatus fillSpheres(const double* diameters, double L, double s, RandomSource& random,
                       SphereTable table, GridWorkspace workspace, InterruptCheck check) {
    FillStatus status{0, 0, FillOutcome::Complete, -1};
    const std::int32_t count = table.rows;
    if (count <= 0) return status;

    double* xs = table.column(0);
    double* ys = table.column(1);
    double* zs = table.column(2);
    double* rs = table.column(3);
    const SimdPath path = activeSimdPath();
    const ConflictTest firstConflict = conflictTestFor(path);

    InterruptPoll poll(check, kInterruptInterval);
    CellGrid grid;
    double radiusBound = 0;
    std::int32_t gridFrom = gridStart(diameters, L, s, count, grid, radiusBound, &poll);
    const double lowest = L < 0 ? L : 0.0;
    const double highest = L < 0 ? 0.0 : L;
    const auto cellEdge = [&grid, s](int c) { return largestLimit(grid.largestRadius(c), s); };
    if (gridFrom < count &&
        !grid.layout(workspace, count, lowest, highest, cellEdge, CellGrid::Format::Compact, &poll))
        gridFrom = count;
    GridFill gridFill(grid, gridTestFor(path), ownCellTestFor(path), xs, ys, zs, rs, L, s, radiusBound, random);

    // The map, in the workspace after the grid, once the attempts say so.
    const std::size_t gridBytes = CellGrid::workspaceBytes(count, CellGrid::Format::Compact);
    DeadBlocks map;
    // Forced, the grid goes without the map and the map starts at once.
    const SearchMode mode = activeSearchMode();
    const MapFrom from = gridFrom < count ? mapFromRadius(diameters, L, s, count, &poll)
                                          : MapFrom{std::numeric_limits<double>::infinity(), 0.0};
    const double mapFrom = from.radius;
    // Stopped while the grid was laid out or the radii scanned: nothing drawn.
    if (poll.stopped()) {
        status.outcome = FillOutcome::Interrupted;
        return status;
    }
    const bool mapAllowed = mapFrom < std::numeric_limits<double>::infinity();
    bool mapOn = false, mapWanted = mapAllowed && mode == SearchMode::Map;
    SmallestToCome smallest;
    smallest.from = mapFrom;
    std::int64_t windowAttempts = 0;
    std::int32_t windowSpheres = 0;
    std::int32_t lastServed = -1;  // the last sphere the map serves, once it is on
    // The coarse map's memory until it is filled, and the dead blocks it
    // waits for.
    GridWorkspace coarsePart{};
    double coarseFrom = 0;

    // Work done since the check was last told: the last attempt's, counted
    // at the next one, the next sphere's first included.
    std::int64_t work = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const double r = diameters[i] * 0.5;
        const bool inGrid = i >= gridFrom;
        if (i == gridFrom)
            for (std::int32_t j = 0; j < i; ++j) grid.insert(j, xs[j], ys[j], zs[j], rs[j]);
        if (inGrid) gridFill.setRadius(r);
        if (inGrid && mapWanted && !mapOn) {
            mapWanted = false;
            const GridWorkspace rest{static_cast<char*>(workspace.data) + gridBytes, workspace.bytes - gridBytes};
            // The scans of the radii and the spheres placed so far, up to
            // millions: the check is asked as they go, and a stop ends the
            // call before this sphere's first attempt.
            const auto stopped = [&status]() {
                status.outcome = FillOutcome::Interrupted;
                status.attempts = 0;
                return status;
            };
            const MapShare share = mapShareFor(count, from.zones);
            if (workspace.bytes > gridBytes && map.layout(rest, count, L, share.steps, &poll)) {
                mapOn = true;
                if (!smallest.find(diameters, i, count, &poll)) return stopped();
                for (std::int32_t j = 0; j < i; ++j) {
                    map.markAround(xs[j], ys[j], zs[j], (smallest.radius + rs[j]) + s);
                    if (poll.stop(kMarkTests)) return stopped();
                }
                const auto part = [&rest](std::size_t from, std::size_t bytes) {
                    return rest.bytes >= from + bytes ? GridWorkspace{static_cast<char*>(rest.data) + from, bytes}
                                                      : GridWorkspace{};
                };
                // The look-ahead serves until the last sphere the map serves.
                // Where spheres it does not serve are among them, they take
                // their attempts from the windows too, and search each in
                // full: that pays only where the spheres it serves are of one
                // size, whose attempts its searches, made for the smallest
                // radius still to come, reject as the fill would (10^5
                // spheres of diameters 1 and 2 in random order: 25% less
                // time; of diameters from 1 to 2 or 4, 10% to 50% more).
                bool allServed = true, oneSize = true;
                if (!scanInSlices(i, count, &poll, [&](std::int32_t k, std::int32_t to) {
                        for (; k < to; ++k) {
                            const double rk = diameters[k] * 0.5;
                            if (rk >= mapFrom) lastServed = k, oneSize = oneSize && rk == smallest.radius;
                            else allServed = false;
                        }
                    }))
                    return stopped();
                LookAhead window;
                window.setPoll(&poll);
                window.setAskAhead(count >= kAskAheadFrom);
                if ((allServed || oneSize) &&
                    window.layout(part(share.map + share.coarse, share.lookAhead), share.capacity) &&
                    share.coarse > 0) {
                    coarsePart = part(share.map, share.coarse);
                    coarseFrom = mode == SearchMode::Map ? 0 : kCoarseFromDeadShare * double(map.totalBlocks());
                }
                gridFill.setAheadRadius(smallest.radius);
                gridFill.useMap(&map, window);
            }
        }
        if (mapOn && coarsePart.data && double(map.deadBlocks()) >= coarseFrom) {
            map.useCoarse(coarsePart, &poll);
            coarsePart = GridWorkspace{};
        }
        if (mapOn && smallest.reach(diameters, i, count, &poll)) gridFill.setAheadRadius(smallest.radius);
        // Once no sphere still to come is served by the map, it is neither
        // read nor marked any more.
        if (mapOn && i > lastServed && gridFill.leaveMap()) mapOn = false;
        // The map's proofs hold for the spheres it serves; the rest search
        // the grid for every attempt.
        const bool viaMap = inGrid && mapOn && r >= mapFrom;
        bool skippedLast = false;
        // An attempt skipped as rejected, written to the row when a stop keeps it.
        const auto keepRow = [&](const Attempt& last) { xs[i] = last.x, ys[i] = last.y, zs[i] = last.z, rs[i] = r; };
        // The sphere's last allowed attempt, rejected by the map (which
        // proves that an earlier sphere rejects it), ends the call as the cap
        // does.
        const auto endAtCap = [&](const Attempt& last) {
            keepRow(last);
            status.attempts = kMaxAttemptsPerSphere;
            status.outcome = FillOutcome::AttemptCap;
            status.blocker = firstConflict(xs, ys, zs, rs, i, last.x, last.y, last.z, r, s);
            return status;
        };
        for (std::int64_t attempt = 1;; ++attempt) {
            // Between attempts: the table holds what a stop would leave (the
            // last attempt the map rejected is written only now).
            if (poll.stop(work)) {
                status.outcome = FillOutcome::Interrupted;
                status.attempts = attempt - 1;
                if (skippedLast) keepRow(gridFill.centreOfLast());
                return status;
            }
            double x, y, z;
            std::int32_t drawn[3] = {};  // in the grid: the candidate's draws
            bool rejected = true;
            if (viaMap && map.full()) {
                // No lattice point can take a sphere still to come: every
                // attempt up to the cap is rejected. The last one ends the
                // call, as the cap would.
                status.mapRejected += kMaxAttemptsPerSphere - attempt + 1;
                return endAtCap(gridFill.skipTo(attempt, kMaxAttemptsPerSphere));
            }
            work = inGrid ? kGridAttemptTests : i + 1;
            // Most attempts end in a dead block of the map or, without it,
            // are proven rejected by their own cell: they cost their draws
            // and one test, and write nothing, unless the last is the last
            // the sphere may use. At most kMapRun at a time, so that the
            // check is asked as often as ever.
            const std::int64_t lastOfRun = std::min(kMaxAttemptsPerSphere, attempt + kMapRun - 1);
            std::int64_t skipped = 0, tests = 0;
            if (viaMap) {
                const std::int64_t aheadBefore = gridFill.aheadRejected();
                skipped = gridFill.skipDead(i, count, attempt, lastOfRun);
                status.mapRejected += skipped - (gridFill.aheadRejected() - aheadBefore);
                tests = kMapAttemptTests;
            } else if (inGrid && !mapOn) {
                skipped = gridFill.skipOwnRejected(i, count, attempt, lastOfRun);
                tests = kGridAttemptTests;
            }
            if (skipped > 0) {
                attempt += skipped - 1;
                status.attempts = attempt;
                skippedLast = true;
                work = skipped * tests;
                if (attempt < kMaxAttemptsPerSphere) continue;
                return endAtCap(gridFill.centreOfLast());
            }
            if (inGrid) {
                Attempt& current = gridFill.next(i, count, attempt);
                rejected = gridFill.rejects(current, r);
                x = current.x, y = current.y, z = current.z;
                std::copy(current.draws, current.draws + 3, drawn);
            } else {
                x = latticeCoordinate(L, random.next());
                y = latticeCoordinate(L, random.next());
                z = latticeCoordinate(L, random.next());
            }
            xs[i] = x;
            ys[i] = y;
            zs[i] = z;
            rs[i] = r;
            status.attempts = attempt;
            skippedLast = false;
            if (inGrid) {
                if (!rejected) {
                    grid.insert(i, x, y, z, r);
                    work += kPlaceTests;
                    if (mapOn) map.markAround(drawn, x, y, z, (smallest.radius + r) + s), work += kMarkTests;
                    break;
                }
                // In the grid only the cap can stop the call.
                if (attempt < kMaxAttemptsPerSphere) continue;
            }
            // The first sphere that rejects the candidate, if any.
            const std::int32_t j = firstConflict(xs, ys, zs, rs, i, x, y, z, r, s);
            if (j < 0) break;
            const FillOutcome stop = stopFor((r + rs[j]) + s, distance(x, y, z, xs[j], ys[j], zs[j]), attempt);
            if (stop != FillOutcome::Complete) {
                status.outcome = stop;
                status.blocker = j;
                return status;
            }
        }
        status.placed = i + 1;
        if (inGrid && !mapOn && mapAllowed && mode == SearchMode::Auto && r >= mapFrom) {
            windowAttempts += status.attempts;
            if (++windowSpheres == kMapWindow) {
                mapWanted = windowAttempts > kMapFromAttempts * kMapWindow &&
                            double(count - 1 - i) * double(windowAttempts) >= 3.0 * double(i + 1) * kMapWindow;
                windowAttempts = windowSpheres = 0;
            }
        }
    }
    return status;
}
