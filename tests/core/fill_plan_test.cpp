// The fill's cost rule: which search each fill takes. A changed threshold or
// a typo in the rule fails a case here by name; the bits of every route are
// checked elsewhere.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fill_plan.h"
#include "fill_spheres.h"
#include "pcg15.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Spheres of the diameters `turn` in turn (unit spheres by default) at a
// volume fraction.
struct Fill {
    std::vector<double> diameters;
    double L;
};
Fill fillOf(std::int32_t count, double fraction, const std::vector<double>& turn = {1.0}) {
    Fill f;
    double volume = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const double d = turn[i % turn.size()];
        f.diameters.push_back(d);
        volume += d * d * d * (3.14159265358979323846 / 6);
    }
    f.L = std::cbrt(volume / fraction);
    return f;
}

TEST(FillPlan, TheCostRuleTakesTheSearchForItsFillAndPath) {
    using P = SimdPath;
    using M = SearchMode;
    using S = DeadBlocks::Steps;
    const struct {
        const char* name;
        std::int32_t count;
        double fraction;
        std::vector<double> turn;
        P path;
        M mode;
        std::int32_t gridFrom;  // -1: none (count)
        double mapFrom;
        S steps;
        bool lookAhead, coarse;
    } cases[] = {
        {"too few for the grid on AVX-512", 200, 0.30, {1.0}, P::Avx512, M::Auto, -1, kInf, S::Cubes, false, false},
        {"the grid from 96 on AVX2", 200, 0.30, {1.0}, P::Avx2, M::Auto, 96, kInf, S::Cubes, false, false},
        {"the grid from 96 on the plain path", 200, 0.30, {1.0}, P::Plain, M::Auto, 96, kInf, S::Cubes, false, false},
        {"the grid from 160 on AVX-512", 240, 0.30, {1.0}, P::Avx512, M::Auto, 160, 0.5, S::Cubes, false, false},
        {"too sparse for the map on AVX-512", 10000, 0.28, {1.0}, P::Avx512, M::Auto, 160, kInf, S::Cubes, false, false},
        {"the map at 0.30 on AVX-512", 10000, 0.30, {1.0}, P::Avx512, M::Auto, 160, 0.5, S::Cubes, false, false},
        {"no map at 0.30 on AVX2", 10000, 0.30, {1.0}, P::Avx2, M::Auto, 96, kInf, S::Cubes, false, false},
        {"the map at 0.335 on AVX2", 10000, 0.335, {1.0}, P::Avx2, M::Auto, 96, 0.5, S::Cubes, true, false},
        {"steps of two from 0.34", 10000, 0.345, {1.0}, P::Avx2, M::Auto, 96, 0.5, S::Halves, true, false},
        {"the look-ahead from 32768 spheres", 32768, 0.30, {1.0}, P::Avx512, M::Auto, 160, 0.5, S::Cubes, true, false},
        {"the coarse map for a large bitmap", 1000000, 0.30, {1.0}, P::Avx512, M::Auto, 160, 0.5, S::Cubes, true, true},
        {"the map for the larger of 1 and 2", 10000, 0.30, {1.0, 2.0}, P::Avx512, M::Auto, 160, 1.0, S::Halves, true, false},
        {"look-ahead, 1.9 and 2 beside 1", 10000, 0.36, {1.0, 1.9, 2.0}, P::Avx512, M::Auto, 160, 0.95, S::Halves, true, false},
        {"none, 1.5 and 2 beside 1", 10000, 0.36, {1.0, 1.5, 2.0}, P::Avx512, M::Auto, 160, 0.75, S::Cubes, false, false},
        {"all pairs forced", 10000, 0.36, {1.0}, P::Avx512, M::AllPairs, -1, kInf, S::Cubes, false, false},
        {"the grid forced", 100, 0.30, {1.0}, P::Avx512, M::Grid, 1, kInf, S::Cubes, false, false},
        {"the map forced", 100, 0.10, {1.0, 2.0}, P::Plain, M::Map, 1, -kInf, S::Halves, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fill f = fillOf(c.count, c.fraction, c.turn);
        const FillPlan plan = planFill(f.diameters.data(), f.L, 0.0, c.count, c.path, c.mode);
        EXPECT_EQ(plan.gridFrom, c.gridFrom < 0 ? c.count : c.gridFrom);
        EXPECT_EQ(plan.mapFrom, c.mapFrom);
        EXPECT_EQ(plan.steps, c.steps);
        EXPECT_EQ(plan.lookAheadCapacity > 0, c.lookAhead);
        EXPECT_EQ(plan.coarseBytes > 0, c.coarse);
        EXPECT_EQ(plan.askAhead, false);
    }
}

// Values for which the grid's proof does not hold take all pairs, in any
// mode; the searches of cells ahead start with the largest fills.
TEST(FillPlan, UnboundedValuesTakeAllPairsAndTheLargestFillsAskAhead) {
    const Fill f = fillOf(1000, 0.30);
    for (SearchMode mode : {SearchMode::Auto, SearchMode::Grid, SearchMode::Map}) {
        SCOPED_TRACE(searchModeName(mode));
        EXPECT_EQ(planFill(f.diameters.data(), kInf, 0.0, 1000, SimdPath::Plain, mode).gridFrom, 1000);
        EXPECT_EQ(planFill(f.diameters.data(), f.L, std::nan(""), 1000, SimdPath::Plain, mode).gridFrom, 1000);
        EXPECT_EQ(planFill(f.diameters.data(), f.L, 0x1p200, 1000, SimdPath::Plain, mode).gridFrom, 1000);
    }
    const std::int32_t most = std::int32_t(1) << 22;
    const Fill large = fillOf(most, 0.30);
    EXPECT_FALSE(planFill(large.diameters.data(), large.L, 0.0, most - 1, SimdPath::Avx512, SearchMode::Auto).askAhead);
    EXPECT_TRUE(planFill(large.diameters.data(), large.L, 0.0, most, SimdPath::Avx512, SearchMode::Auto).askAhead);
}

// The map changes no bit of a fill, so only its count of rejections shows
// that the fill takes it where the plan says it serves (once the attempts
// say so, or at once where forced) and never where it does not.
TEST(FillPlan, TheFillTakesTheMapWhereThePlanSaysItServes) {
    const struct {
        const char* name;
        double fraction;
        SearchMode mode;
        bool served;
    } cases[] = {
        {"too sparse", 0.20, SearchMode::Auto, false},
        {"dense", 0.36, SearchMode::Auto, true},
        {"too sparse, the map forced", 0.20, SearchMode::Map, true},
        {"dense, the grid forced", 0.36, SearchMode::Grid, false},
    };
    constexpr std::int32_t count = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fill f = fillOf(count, c.fraction);
        const FillPlan plan = planFill(f.diameters.data(), f.L, 0.0, count, activeSimdPath(), c.mode);
        ASSERT_EQ(plan.mapServes(), c.served);
        std::vector<unsigned char> memory(plan.workspaceBytes);
        std::vector<double> table(4 * std::size_t(count), 0.0);
        Pcg15 generator;
        RandomSource source = generator.source();
        const FillStatus status = fillSpheres(f.diameters.data(), f.L, 0.0, source, SphereTable{table.data(), count},
                                              plan, GridWorkspace{memory.data(), memory.size()});
        ASSERT_EQ(status.outcome, FillOutcome::Complete);
        if (c.served) {
            EXPECT_GT(status.mapRejected, c.mode == SearchMode::Map ? 0 : count);
        } else {
            EXPECT_EQ(status.mapRejected, 0);
        }
    }
}

}  // namespace
