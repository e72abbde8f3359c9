#include "fill_plan.h"

#include <algorithm>
#include <cmath>

#include "cell_grid.h"
#include "fill_tuning.h"
#include "look_ahead.h"

using namespace fill_tuning;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Values up to which the grid's compact cells hold every value as a float,
// with a margin far below the distances.
constexpr double kCompactRange = 0x1p100;

// The largest limit any pair can have, (r_max + r_max) + s: rounding is
// monotone, so every pair's (r + r_j) + s is at most this.
double largestLimit(double largestRadius, double s) { return (largestRadius + largestRadius) + s; }

// What the plan reads of the radii in one pass: a bound on every |radius|
// and whether all lie in the compact range, the least, the largest and the
// least positive, and whether all are of one size.
struct Radii {
    double bound = 0, least = kInfinity, most = -kInfinity, leastPositive = kInfinity;
    bool inRange = true, oneSize = true;
};
Radii scanRadii(const double* diameters, std::int32_t count) {
    Radii radii;
    for (std::int32_t i = 0; i < count; ++i) {
        const double r = diameters[i] * 0.5;
        radii.inRange = radii.inRange && std::fabs(r) < kCompactRange;
        radii.bound = std::max(radii.bound, std::fabs(r));
        radii.least = std::min(radii.least, r);
        radii.most = std::max(radii.most, r);
        if (r > 0) radii.leastPositive = std::min(radii.leastPositive, r);
        radii.oneSize = radii.oneSize && r == diameters[0] * 0.5;
    }
    return radii;
}

// The sphere from which the grid is used, or count when it is not used at
// all. Classifies the radii on the way, and bounds |radius|.
std::int32_t gridStart(const double* diameters, double L, double s, std::int32_t count, const Radii& radii,
                       FillPlan& plan) {
    if (plan.mode == SearchMode::AllPairs || count < 2) return count;
    // The grid leaves a sphere out only where its distance is proven to exceed
    // its limit: that needs finite coordinates and finite limits, here all
    // within the compact range. Otherwise the all-pairs test runs, with its
    // stops.
    if (!(std::fabs(L) < kCompactRange) || !(std::fabs(s) < kCompactRange) || !radii.inRange) return count;
    plan.radiusBound = radii.bound;
    GridGeometry& grid = plan.classes;
    grid.classify(count, [diameters](std::int32_t i) { return diameters[i] * 0.5; });
    double largest = -kInfinity;
    int crowded = 0;
    for (int c = 0; c < GridGeometry::kClasses; ++c) {
        largest = std::fmax(largest, grid.largestRadius(c));
        if (grid.members(c) > grid.members(crowded)) crowded = c;
    }
    if (!std::isfinite(largestLimit(largest, s))) return count;
    if (plan.mode != SearchMode::Auto) return 1;
    const std::int32_t from = gridFromSphere(plan.path);
    if (count < from + from / 2) return count;
    const double reach = searchReach(largestLimit(grid.largestRadius(crowded), s), std::fabs(L));
    if (!(CellGrid::searchedShare(grid.members(crowded), std::fabs(L), reach) < kLargestSearchedShare)) return count;
    return from;
}

// The share of the cube that the zones around every sphere, (rho + r_j + s)^3
// pi / 6 each, would fill: for one size, the volume fraction with the
// clearance added to the diameter.
double zoneShare(const double* diameters, double L, double s, std::int32_t count, double rho) {
    const double edge = std::fabs(L);
    // Four partial sums, so that the additions do not wait on one another.
    const auto cube = [&](std::int32_t i) {
        const double extent = std::max((rho + diameters[i] * 0.5) + s, 0.0);
        return extent * extent * extent;
    };
    double volumes[4] = {0, 0, 0, 0};
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k) volumes[k] += cube(i + k);
    for (; i < count; ++i) volumes[0] += cube(i);
    const double volume = (volumes[0] + volumes[1]) + (volumes[2] + volumes[3]);
    return volume * (3.14159265358979323846 / 6) / (edge * edge * edge);
}

// The smallest radius of each eighth of an octave above the smallest
// positive one, leastPositive (+inf where none), radii up to 256 times it
// apart; later ones go to the last step.
constexpr int kSteps = 64;
void stepLeastRadii(const double* diameters, std::int32_t count, double leastPositive, double* stepLeast) {
    std::fill(stepLeast, stepLeast + kSteps, kInfinity);
    for (std::int32_t i = 0; i < count; ++i) {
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
}

// The smallest radius of the spheres the map serves: forced, all of them;
// by the cost rule, the smallest radius tried for which it pays (+inf:
// none). The radii tried are the smallest of all, then the smallest in each
// eighth of an octave above the smallest positive one; the fraction the
// zones fill grows with the radius, so the first that pays is found by
// halving. With it, the share its zones fill (0 where none was computed),
// which sizes the map.
void planMapFrom(const double* diameters, double L, double s, std::int32_t count, const Radii& radii,
                 FillPlan& plan) {
    if (plan.mode != SearchMode::Auto) {
        plan.mapFrom = plan.mode == SearchMode::Map ? -kInfinity : kInfinity;
        return;
    }
    double stepLeast[kSteps];
    // Of one size, most fills: no second pass.
    if (radii.oneSize) std::fill(stepLeast, stepLeast + kSteps, kInfinity), stepLeast[0] = radii.leastPositive;
    else stepLeastRadii(diameters, count, radii.leastPositive, stepLeast);
    double tried[kSteps + 1], shares[kSteps + 1];
    int n = 0;
    tried[n++] = radii.least;
    for (double r : stepLeast)
        if (r < kInfinity && r > tried[n - 1]) tried[n++] = r;
    // The one found was tried on the way, unless none pays.
    int lo = 0, hi = n;  // the first that pays lies in [lo, hi], n for none
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        shares[mid] = zoneShare(diameters, L, s, count, tried[mid]);
        if (shares[mid] >= mapFromFraction(plan.path)) hi = mid;
        else lo = mid + 1;
    }
    if (lo < n) plan.mapFrom = tried[lo], plan.zones = shares[lo];
}

// How the map's share of the workspace, kBytesPerSphere a sphere, is spent:
// the bitmap first, then the look-ahead's window, and beside it, where the
// bitmap is too large for the caches, the coarse map (an eighth of the
// bitmap), which only the look-ahead reads. Forced with the map, every fill
// takes the finer steps, the look-ahead with at least its smallest size and
// the coarse map from the first, so that tests and fuzzing meet them.
//
// The look-ahead's searches are made for the smallest radius still to come
// that the map serves, and spheres it does not serve take their attempts
// from its windows too, searching each in full: in a mixture it pays where
// every sphere is served, or the radii served span at most kLookAheadSpan.
void planMapShare(std::int32_t count, const Radii& radii, FillPlan& plan) {
    const bool forced = plan.mode == SearchMode::Map;
    const DeadBlocks::Steps steps = plan.steps =
        forced || plan.zones >= kHalvesZoneShare ? DeadBlocks::Steps::Halves : DeadBlocks::Steps::Cubes;
    plan.mapBytes = DeadBlocks::workspaceBytes(count, steps);
    plan.coarseFromDeadShare = forced ? 0.0 : kCoarseFromDeadShare;
    plan.askAhead = count >= kAskAheadFrom;
    const bool close = radii.least >= plan.mapFrom || radii.most <= kLookAheadSpan * plan.mapFrom;
    const bool serves = (count >= kLookAheadFrom || plan.zones >= kDenseZoneShare) && close;
    if (plan.mapBytes == 0 || !(forced || serves)) return;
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
    if (!forced && !fits(LookAhead::bytesFor(capacity))) return;
    plan.coarseBytes = coarse;
    plan.lookAheadCapacity = capacity;
    plan.lookAheadBytes = LookAhead::bytesFor(capacity);
}

}  // namespace

FillPlan planFill(const double* diameters, double L, double s, std::int32_t count, SimdPath path, SearchMode mode) {
    FillPlan plan;
    plan.path = path, plan.mode = mode, plan.count = count;
    const Radii radii = scanRadii(diameters, count);
    plan.gridFrom = gridStart(diameters, L, s, count, radii, plan);
    if (!plan.usesGrid()) return plan;
    plan.gridBytes = CellGrid::workspaceBytes(count);
    planMapFrom(diameters, L, s, count, radii, plan);
    plan.mapAtOnce = mode == SearchMode::Map;
    if (plan.mapServes()) planMapShare(count, radii, plan);
    plan.workspaceBytes = plan.gridBytes + plan.mapBytes + plan.coarseBytes + plan.lookAheadBytes;
    return plan;
}
