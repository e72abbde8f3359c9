// How a sum is planned: one pass over the table's columns, then the cost
// rule's route.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cell_grid.h"
#include "sum_gap_cubes.h"
#include "sum_gap_cubes_paths.h"
#include "sum_gap_cubes_tuning.h"

namespace {

using namespace gapsum_tuning;
using SumRoute = GapSumRoute;

// Radii for which every step of the pair proof below stays in the normal
// range: +0.0, or within [2^-400, 2^400]. Not -0.0: two of them add up to
// -0.0, and a positive gap divided by it is -inf, which every T above -inf
// includes. On the bits: positive doubles order as their bits do, and a
// negative one (or NaN, or -0.0) lies above the bits of 2^400.
constexpr std::uint64_t kLeastGridRadiusBits = 0x26f0000000000000u;  // 2^-400
constexpr std::uint64_t kMostGridRadiusBits = 0x58f0000000000000u;   // 2^400
std::uint64_t bitsOf(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
bool gridRadius(double r) {
    const std::uint64_t u = bitsOf(r);
    return u == 0 || u - kLeastGridRadiusBits <= kMostGridRadiusBits - kLeastGridRadiusBits;
}

// Whether any radius has its sign bit set, and whether all are grid radii,
// taken a radius at a time with no early exit, so that a pass over the
// radii runs at the speed of memory.
struct RadiiSigns {
    bool noNegative = true, allGrid = true;
};
struct RadiiSeen {
    std::uint64_t negative = 0, outside = 0;
    void add(double r) {
        negative |= bitsOf(r) >> 63;
        outside |= static_cast<std::uint64_t>(!gridRadius(r));
    }
    RadiiSigns signs() const { return RadiiSigns{negative == 0, outside == 0}; }
};
RadiiSigns radiiSigns(const double* rs, std::int32_t count) {
    RadiiSeen seen;
    for (std::int32_t i = 0; i < count; ++i) seen.add(rs[i]);
    return seen.signs();
}

// The radii's signs (as radiiSigns) and the least and largest coordinate,
// and whether all coordinates are finite, in one pass over the four
// columns, read side by side so that their four streams overlap, and with
// vectors four rows at a time.
struct ColumnSpans {
    double lo, hi;
    RadiiSigns radii;
    bool finite;
};
ColumnSpans columnSpans(ConstSphereTable table, SimdPath path) {
    const std::int32_t count = table.rows;
    const double *xs = table.column(0), *ys = table.column(1), *zs = table.column(2), *rs = table.column(3);
    constexpr double kMost = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    ColumnFold fold{inf, -inf, true, 0, false};
    std::int32_t i = 0;
#ifdef SPHEREFILL_X86_SIMD
    if (path != SimdPath::Plain) {
        i = count / 4 * 4;
        foldColumnsAvx2(xs, ys, zs, rs, i, kLeastGridRadiusBits, kMostGridRadiusBits, fold);
    }
#endif
    // The rest a row at a time, each axis on its own chain of comparisons.
    double least[3] = {inf, inf, inf}, most[3] = {-inf, -inf, -inf};
    RadiiSeen seen;
    for (; i < count; ++i) {
        const double v[3] = {xs[i], ys[i], zs[i]};
        for (int c = 0; c < 3; ++c) {
            fold.finite &= std::fabs(v[c]) <= kMost;
            least[c] = std::min(least[c], v[c]), most[c] = std::max(most[c], v[c]);
        }
        seen.add(rs[i]);
    }
    for (int c = 0; c < 3; ++c) fold.least = std::min(fold.least, least[c]), fold.most = std::max(fold.most, most[c]);
    const RadiiSigns rest = seen.signs();
    const RadiiSigns radii{rest.noNegative && (fold.radiusBits >> 63) == 0, rest.allGrid && !fold.outside};
    return ColumnSpans{fold.least, fold.most, radii, fold.finite};
}

}  // namespace

GapSumPlan planGapSum(ConstSphereTable table, double T, SimdPath path, SearchMode mode) {
    GapSumPlan plan;
    plan.table = table, plan.T = T, plan.path = path;
    const std::int32_t count = table.rows;
    if (mode == SearchMode::AllPairs || count <= 1) return plan;
    const double* rs = table.column(3);
    // The coordinates matter only where T is above -1 (see below): there
    // they are read with the radii.
    const bool aboveMinusOne = T > -1;
    const ColumnSpans spans = aboveMinusOne ? columnSpans(table, path) : ColumnSpans{};
    const RadiiSigns radii = aboveMinusOne ? spans.radii : radiiSigns(rs, count);
    // A NaN threshold includes no pair. With no negative radius (nor -0.0,
    // see gridRadius), rel is never below -1 (or it is NaN), so T <= -1
    // includes none either: the loop's sum stays +0.0.
    if (std::isnan(T) || (T <= -1 && radii.noNegative)) {
        plan.route = SumRoute::Zero;
        return plan;
    }
    if (!(T < 0x1p400) || (mode == SearchMode::Auto && count < kSmallSortedFrom) || !radii.allGrid)
        return plan;
    // Here T is above -1: a NaN T, or one at most -1 with no radius whose
    // sign bit is set, went to zero above, and a radius whose sign bit is
    // set is no grid radius.
    if (!aboveMinusOne || !spans.finite) return plan;
    const double lo = spans.lo, hi = spans.hi;
    plan.lo = lo;
    plan.hi = hi;
    plan.magnitude = std::fmax(std::fabs(lo), std::fabs(hi));
    plan.onePlusT = 1 + (T > 0 ? T : 0.0);
    GridGeometry& grid = plan.classes;
    grid.classify(count, [rs](std::int32_t i) { return rs[i]; });
    if (mode != SearchMode::Auto) {
        plan.route = SumRoute::Sorted;  // the sum's only search in cells
        return plan;
    }
    int crowded = 0;
    for (int c = 1; c < CellGrid::kClasses; ++c)
        if (grid.members(c) > grid.members(crowded)) crowded = c;
    const double largest = grid.largestRadius(crowded);
    const double reach = searchReach((largest + largest) * plan.onePlusT, plan.magnitude);
    const double share = CellGrid::searchedShare(grid.members(crowded), hi - lo, reach);
    const double sortedShare =
        count < sortedFromSphere(path) ? kSmallSortedLargestShare : kSortedLargestSearchedShare;
    if (share < sortedShare) plan.route = SumRoute::Sorted;
    return plan;
}
