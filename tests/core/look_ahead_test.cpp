// The look-ahead's windows against the attempts drawn one at a time: the
// attempts it passes over as dead, the live ones it stops at, the draws of
// any place, and the generator's state after a window.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dead_blocks.h"
#include "look_ahead.h"
#include "pcg15.h"
#include "simd_path.h"
#include "test_support.h"

namespace {

TEST(LookAhead, AWindowTakesTheAttemptsOfOneAtATime) {
    // 32 blocks a side, about half of them dead; with and without the
    // coarse map, whole windows and windows cut short by their room.
    const struct {
        bool coarse;
        std::int64_t capacity, most;
    } cases[] = {{false, 1024, 1000}, {true, 1024, 1000}, {false, 192, 5000}, {true, 192, 5000}};
    const SimdPath widest = activeSimdPath();
    for (SimdPath path : {SimdPath::Plain, SimdPath::Avx512}) {
        if (!forceSimdPath(path)) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(simdPathName(path)) + (c.coarse ? ", coarse" : "") + ", room " +
                         std::to_string(c.capacity));
            std::vector<unsigned char> memory(DeadBlocks::workspaceBytes(200)), coarse(DeadBlocks::coarseBytes(200)),
                held(LookAhead::bytesFor(c.capacity));
            DeadBlocks map;
            ASSERT_TRUE(map.layout(GridWorkspace{memory.data(), memory.size()}, 200, 32767.0));
            for (double at : {4000.0, 15000.0, 27000.0}) map.markAround(at, 32767 - at, at, 9000);
            if (c.coarse) {
                ASSERT_TRUE(map.useCoarse(GridWorkspace{coarse.data(), coarse.size()}));
            }
            LookAhead window;
            ASSERT_TRUE(window.layout(GridWorkspace{held.data(), held.size()}, c.capacity));
            Pcg15 generator, reference;
            RandomSource source = generator.source();
            window.draw(source, &generator.state, map, CellGrid{}, nullptr, c.most);
            const std::int64_t n = window.size();
            ASSERT_GT(n, 0);
            ASSERT_LE(n, c.most);
            std::vector<std::int32_t> draws(3 * n);
            std::vector<bool> dead(n);
            for (std::int64_t a = 0; a < n; ++a) {
                for (int k = 0; k < 3; ++k) draws[3 * a + k] = Pcg15::drawNext(&reference);
                dead[a] = map.dead(map.blockOf(draws[3 * a], draws[3 * a + 1], draws[3 * a + 2]));
            }
            EXPECT_EQ(generator.state, reference.state);
            // Runs of dead ones of every length up to a limit, the live one
            // each stops at taken, now and then a jump and a look anywhere.
            SeededDraws seeded(3);
            std::int64_t byAhead = 0;
            for (int step = 0; window.left() > 0; ++step) {
                const std::int64_t from = window.place(), most = 1 + SeededDraws::drawNext(&seeded) % 40;
                std::int64_t to = from;
                while (to < n && to < from + most && dead[to]) ++to;
                ASSERT_EQ(window.skipDead(most, byAhead), to - from) << "from " << from;
                ASSERT_EQ(window.place(), to);
                const std::int64_t p = SeededDraws::drawNext(&seeded) % n;
                std::int32_t got[3];
                window.drawsAt(p, got);
                ASSERT_TRUE(std::equal(got, got + 3, &draws[3 * p])) << "place " << p;
                if (window.left() == 0) break;
                window.current(got);
                ASSERT_TRUE(std::equal(got, got + 3, &draws[3 * to])) << "place " << to;
                if (step % 7 == 6) window.moveTo(std::min(n, to + 5));
                else window.pop();
            }
            EXPECT_EQ(byAhead, 0);

            // The next window, its dead places found by strides on either
            // side of the most steps drawn on from the last place found, the
            // first just after the last one the window before found.
            const std::int64_t last = std::find(dead.begin(), dead.end(), true) - dead.begin();
            ASSERT_LT(last, n);
            std::int32_t got[3];
            window.drawsAt(last, got);
            window.draw(source, &generator.state, map, CellGrid{}, nullptr, c.most);
            draws.resize(3 * window.size());
            const std::int64_t strides[] = {1, 2, 33, 34};
            std::int64_t p = last + 1;
            for (std::int64_t a = 0, step = 0; a < window.size(); ++a) {
                for (int k = 0; k < 3; ++k) draws[3 * a + k] = Pcg15::drawNext(&reference);
                if (a < p || !map.dead(map.blockOf(draws[3 * a], draws[3 * a + 1], draws[3 * a + 2]))) continue;
                window.drawsAt(a, got);
                ASSERT_TRUE(std::equal(got, got + 3, &draws[3 * a])) << "next window, place " << a;
                p = a + strides[step++ % 4];
            }
        }
    }
    forceSimdPath(widest);
}

}  // namespace
