// The check that stops long calls: asked while a call runs, it changes no bit
// of a call it lets finish, and a stop keeps the table as it stands.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fill_spheres.h"
#include "pcg15.h"
#include "sorted_cells.h"
#include "sum_gap_cubes.h"
#include "test_support.h"

namespace {

// Says stop at its `stopAt`-th question (never when 0), counting them.
struct Countdown {
    long stopAt;
    long asked = 0;
    static bool ask(void* context) {
        auto* self = static_cast<Countdown*>(context);
        return ++self->asked == self->stopAt;
    }
    InterruptCheck check() { return InterruptCheck{&Countdown::ask, this}; }
};

struct Filled {
    std::vector<double> table;
    FillStatus status;
    std::uint64_t draws;
};

// With a scripted source, or with the plug-in's own generator, which the
// fill may draw far ahead of and give the draws back.
Filled fill(const std::vector<double>& diameters, double L, InterruptCheck check, bool ownGenerator = false) {
    const std::int32_t count = static_cast<std::int32_t>(diameters.size());
    SeededDraws draws(5);
    Pcg15 generator;
    RandomSource source = ownGenerator ? generator.source() : draws.source();
    std::vector<unsigned char> memory(planFill(diameters.data(), L, 0.0, count).workspaceBytes);
    Filled out;
    out.table.assign(4 * diameters.size(), 0.0);
    out.status = fillSpheres(diameters.data(), L, 0.0, source, SphereTable{out.table.data(), count},
                             GridWorkspace{memory.data(), memory.size()}, check);
    out.draws = ownGenerator ? Pcg15::drawsBetween(Pcg15::kInitialState, generator.state) : draws.taken;
    return out;
}

// A fill stopped at the check's `stopAt`-th question: the stop is reported,
// the rows before it are those of the whole fill, and the row it stopped in
// holds the candidate of its last attempt, if any, with the draws up to it.
void expectStopKeepsTable(const std::vector<double>& diameters, double L, bool ownGenerator, const Filled& plain,
                          long stopAt) {
    SCOPED_TRACE("stopped at question " + std::to_string(stopAt));
    const std::int32_t count = static_cast<std::int32_t>(diameters.size());
    Countdown countdown{stopAt};
    const Filled stopped = fill(diameters, L, countdown.check(), ownGenerator);
    EXPECT_EQ(stopped.status.outcome, FillOutcome::Interrupted);
    const std::int32_t placed = stopped.status.placed;
    ASSERT_LT(placed, count);
    EXPECT_LT(stopped.draws, plain.draws);
    // Row `placed` holds the candidate of its last attempt, if any: a
    // fill of the spheres before it takes the draws before that sphere
    // (nothing is drawn ahead past the last sphere).
    double last[4] = {0, 0, 0, 0};
    const std::vector<double> before(diameters.begin(), diameters.begin() + placed);
    const std::uint64_t drawsBefore = fill(before, L, InterruptCheck{}, ownGenerator).draws;
    if (stopped.status.attempts > 0) {
        const std::uint64_t skip = drawsBefore + 3 * (stopped.status.attempts - 1);
        SeededDraws replay(5);
        Pcg15 replayOwn;
        for (std::uint64_t k = 0; k < skip; ++k) SeededDraws::drawNext(&replay);
        Pcg15::skipDraws(&replayOwn, skip);
        for (int c = 0; c < 3; ++c)
            last[c] = L * ((ownGenerator ? Pcg15::drawNext(&replayOwn) : SeededDraws::drawNext(&replay)) / 32767.0);
        last[3] = diameters[placed] / 2;
        // The plug-in's generator is left after that attempt, whatever was drawn ahead.
        if (ownGenerator) {
            EXPECT_EQ(stopped.draws, skip + 3);
        }
    } else if (ownGenerator) {
        EXPECT_EQ(stopped.draws, drawsBefore);
    }
    for (int c = 0; c < 4; ++c) {
        for (std::int32_t i = 0; i < count; ++i) {
            const double want = i < placed ? plain.table[c * count + i] : i == placed ? last[c] : 0.0;
            ASSERT_EQ(bitsOf(stopped.table[c * count + i]), bitsOf(want)) << "row " << i << " column " << c;
        }
    }
}

TEST(Interrupt, AFillStopsWhenTheCheckSaysAndKeepsItsTable) {
    // Enough spheres for the check to be asked three times in either search.
    // With the plug-in's generator, the map's look-ahead draws windows of
    // attempts and is stopped within one.
    const struct {
        SearchMode mode;
        int count;
        bool ownGenerator;
    } cases[] = {{SearchMode::AllPairs, 6000, false},
                 {SearchMode::Grid, 20000, false},
                 {SearchMode::Map, 50000, false},
                 {SearchMode::Map, 50000, true}};
    for (const auto& [mode, count, ownGenerator] : cases) {
        SCOPED_TRACE(std::string(searchModeName(mode)) + (ownGenerator ? ", own generator" : ""));
        forceSearchMode(mode);
        const std::vector<double> diameters(count, 1.0);
        const double L = std::cbrt(count * (3.14159265358979323846 / 6) / 0.3);
        const Filled plain = fill(diameters, L, InterruptCheck{}, ownGenerator);
        Countdown never{0};
        const Filled asked = fill(diameters, L, never.check(), ownGenerator);
        EXPECT_GT(never.asked, 2);
        EXPECT_EQ(bitsOf(asked.table), bitsOf(plain.table));
        EXPECT_EQ(asked.draws, plain.draws);
        expectStopKeepsTable(diameters, L, ownGenerator, plain, 3);
    }
    forceSearchMode(SearchMode::Auto);
}

// Where the map comes on in the middle of a fill, it is laid out and marks
// every sphere placed so far at once (16 032 of them here, about the second
// of the check's questions), asking the check as it goes; before,
// the attempts are drawn ahead in the grid. A stop at any of the first ten
// questions keeps the table and leaves the generator after the last attempt.
TEST(Interrupt, AFillStopsAtAnyQuestionAsTheMapComesOn) {
    const std::vector<double> diameters(40000, 1.0);
    const double L = std::cbrt(40000 * (3.14159265358979323846 / 6) / 0.34);
    const Filled plain = fill(diameters, L, InterruptCheck{}, true);
    for (long k = 1; k <= 10; ++k) expectStopKeepsTable(diameters, L, true, plain, k);
}

TEST(Interrupt, ASumStopsWhenTheCheckSays) {
    // Enough rows for the check to be asked twice in either search; in cell
    // order, at T = 0.1 the terms are kept all at once, at 0.5 in slices.
    const struct {
        SearchMode mode;
        std::int32_t count;
        double T;
    } cases[] = {{SearchMode::AllPairs, 20000, 0.5},
                 {SearchMode::Sorted, 40000, 0.5},
                 {SearchMode::Sorted, 40000, 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(searchModeName(c.mode)) + " T " + std::to_string(c.T));
        forceSearchMode(c.mode);
        SeededDraws seeded(3);
        std::vector<RefSphere> spheres(c.count);
        for (RefSphere& s : spheres)
            s = {50 * (SeededDraws::drawNext(&seeded) / 32767.0), 50 * (SeededDraws::drawNext(&seeded) / 32767.0),
                 50 * (SeededDraws::drawNext(&seeded) / 32767.0), 0.5};
        const std::vector<double> data = toColumns(spheres);
        const ConstSphereTable table{data.data(), c.count};
        std::vector<unsigned char> memory(sumGapCubesWorkspaceBytes(table, c.T));
        const GridWorkspace workspace{memory.data(), memory.size()};
        Countdown never{0}, second{2};
        const SumResult full = sumGapCubesChecked(table, c.T, workspace, never.check());
        EXPECT_GE(never.asked, 2);
        EXPECT_FALSE(full.interrupted);
        EXPECT_EQ(bitsOf(full.sum), bitsOf(sumGapCubes(table, c.T, workspace)));
        const SumResult stopped = sumGapCubesChecked(table, c.T, workspace, second.check());
        EXPECT_TRUE(stopped.interrupted);
        EXPECT_EQ(second.asked, 2);
    }
    forceSearchMode(SearchMode::Auto);
}

// The sort of a table by cell asks the check as it goes, whichever way it
// sorts (below kScatterFromRows rows, from there in buckets), and a stop
// ends it: at the first question and at the last.
TEST(Interrupt, TheSortByCellStopsWhenTheCheckSays) {
    for (const std::int32_t count : {3000, SortedCells::kScatterFromRows}) {
        SCOPED_TRACE(count);
        SeededDraws seeded(count);
        std::vector<RefSphere> spheres(count);
        for (RefSphere& s : spheres)
            s = {100 * (SeededDraws::drawNext(&seeded) / 32767.0), 100 * (SeededDraws::drawNext(&seeded) / 32767.0),
                 100 * (SeededDraws::drawNext(&seeded) / 32767.0), 0.5};
        const std::vector<double> data = toColumns(spheres);
        const double *xs = data.data(), *ys = xs + count, *zs = ys + count, *rs = zs + count;
        std::vector<unsigned char> memory(SortedCells::workspaceBytes(count) + 28 * std::size_t(count));
        const auto sort = [&](Countdown& countdown) {
            GridGeometry classes;
            classes.classify(count, [rs](std::int32_t i) { return rs[i]; });
            SortedCells cells;
            cells.classifyAs(classes);
            InterruptPoll poll(countdown.check(), 1);
            const bool built = cells.build(GridWorkspace{memory.data(), memory.size()}, count, xs, ys, zs, rs, 0.0,
                                           100.0, 2.0, [](int) { return 2.0; }, &poll, 1);
            EXPECT_EQ(poll.stopped(), !built);
            return built;
        };
        Countdown never{0};
        EXPECT_TRUE(sort(never));
        EXPECT_GE(never.asked, 2);
        for (const long stopAt : {1L, never.asked}) {
            Countdown countdown{stopAt};
            EXPECT_FALSE(sort(countdown)) << stopAt;
            EXPECT_EQ(countdown.asked, stopAt);
        }
    }
}

}  // namespace
