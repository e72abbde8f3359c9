// The map of dead blocks at the edge of its proof, against a simple
// reference: a block is dead only if every corner of it (the farthest
// lattice points) is, in the fill's own arithmetic, no farther from the
// sphere than the limit; and the fill's test must then reject lattice points
// drawn from it. Also the plug-in generator's jumps and bulk draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dead_blocks.h"
#include "pcg15.h"
#include "simd_path.h"
#include "test_support.h"

namespace {

// 8 blocks a side, of 4096 draws each: the map of 2 spheres. With L = 32767
// each draw's coordinate is the draw itself, so distances are exact here.
constexpr std::int32_t kSpheres = 2;
constexpr int kBlockDraws = 4096;
constexpr double kEdge = 32767.0;

double testDistance(double x, double y, double z, double xj, double yj, double zj) {
    const double dx = x - xj, dy = y - yj, dz = z - zj;
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Whether every corner of block (bx, by, bz) is, in the fill's arithmetic,
// no farther than the limit (an ordered comparison: a NaN limit proves
// nothing, though the fill's test would reject); blocks of `draws` draws
// along each axis.
bool allCornersRejected(int bx, int by, int bz, double x, double y, double z, double limit,
                        std::array<int, 3> draws = {kBlockDraws, kBlockDraws, kBlockDraws}) {
    for (int corner = 0; corner < 8; ++corner) {
        const int a = bx * draws[0] + (corner & 1 ? draws[0] - 1 : 0);
        const int b = by * draws[1] + (corner & 2 ? draws[1] - 1 : 0);
        const int c = bz * draws[2] + (corner & 4 ? draws[2] - 1 : 0);
        const double d = testDistance(latticeCoordinate(kEdge, a), latticeCoordinate(kEdge, b),
                                      latticeCoordinate(kEdge, c), x, y, z);
        if (!(d <= limit)) return false;
    }
    return true;
}

struct MarkCase {
    std::string name;
    double x, y, z, limit;
    bool blockZeroDead;  // block (0, 0, 0)
};

TEST(DeadBlocks, MarksExactlyTheBlocksWhoseFarthestPointsAreWithinTheLimit) {
    // A centre at (4095 - A, 4095 - B, 4095 - C) with A, B, C >= 2048 puts
    // the farthest corner of block 0 at differences (A, B, C): with
    // (2048, 3072, 6144) at distance 7168 exactly.
    const double x = 4095 - 2048, y = 4095 - 3072, z = 4095 - 6144;
    const std::vector<MarkCase> cases = {
        {"farthest corner exactly at the limit: a tie rejects", x, y, z, 7168, true},
        {"one lattice step beyond the limit", x - 1, y, z, 7168, false},
        {"the limit one ulp short of the corner", x, y, z, std::nextafter(7168.0, 0.0), false},
        {"a negative clearance lowers the limit: (0.5 + 7168) + -0.5", x, y, z, (0.5 + 7168.0) + -0.5, true},
        {"zero diameters: (0 + 0) + s", x, y, z, (0.0 + 0.0) + 7168.0, true},
        {"mixed sizes: (2000 + 5168) + 0", x, y, z, (2000.0 + 5168.0) + 0.0, true},
        // A centre on the lattice, decided in whole draws but for near ties:
        // block (0, 0, 1)'s farthest corner is at differences (2048, 3072, 6144).
        {"a lattice centre, a corner exactly at the limit", 2047, 1023, 2047, 7168, true},
        {"a lattice centre, the limit one ulp short of that corner", 2047, 1023, 2047, std::nextafter(7168.0, 0.0), true},
        {"a lattice centre one step farther", 2046, 1023, 2047, 7168, true},
        {"a lattice centre, a large limit", 16000, 9000, 30000, 12000.5, false},
        {"a centre inside the cube, a large limit", 16000.5, 9000.25, 30000, 12000, false},
        {"a limit below a block's half diagonal marks nothing", 16383.5, 16383.5, 16383.5, 3000, false},
        {"a negative limit marks nothing", 100, 100, 100, -5, false},
        {"a NaN limit marks nothing", 100, 100, 100, std::numeric_limits<double>::quiet_NaN(), false},
    };
    SeededDraws seeded(9);
    // On every instruction set (AVX-512 marks eight lines at a time, and
    // leaves near ties to the one-line path), and a lattice centre also
    // from its draws, as the fill marks a sphere it places.
    const SimdPath widest = activeSimdPath();
    for (SimdPath path : {SimdPath::Plain, SimdPath::Avx512})
    for (bool fromDraws : {false, true})
    for (const MarkCase& c : cases) {
        const std::int32_t draws[3] = {static_cast<std::int32_t>(c.x), static_cast<std::int32_t>(c.y),
                                       static_cast<std::int32_t>(c.z)};
        const bool onLattice = draws[0] == c.x && draws[1] == c.y && draws[2] == c.z;
        if (!forceSimdPath(path) || (fromDraws && !onLattice)) continue;
        SCOPED_TRACE(c.name + ", " + simdPathName(path) + (fromDraws ? ", from its draws" : ""));
        std::vector<unsigned char> memory(DeadBlocks::workspaceBytes(kSpheres));
        DeadBlocks map;
        ASSERT_TRUE(map.layout(GridWorkspace{memory.data(), memory.size()}, kSpheres, kEdge));
        ASSERT_EQ(map.totalBlocks(), 512u) << "blocks of 4096 draws a side";
        if (fromDraws) map.markAround(draws, c.x, c.y, c.z, c.limit);
        else map.markAround(c.x, c.y, c.z, c.limit);
        EXPECT_EQ(map.dead(map.blockOf(0, 0, 0)), c.blockZeroDead);
        std::uint64_t dead = 0;
        for (int bz = 0; bz < 8; ++bz)
            for (int by = 0; by < 8; ++by)
                for (int bx = 0; bx < 8; ++bx) {
                    const bool want = allCornersRejected(bx, by, bz, c.x, c.y, c.z, c.limit);
                    const std::uint64_t block = map.blockOf(bx * kBlockDraws, by * kBlockDraws, bz * kBlockDraws);
                    ASSERT_EQ(map.dead(block), want) << "block " << bx << " " << by << " " << bz;
                    dead += want;
                    if (!want) continue;
                    // Lattice points of a dead block are rejected by the test.
                    for (int k = 0; k < 16; ++k) {
                        const int a = bx * kBlockDraws + SeededDraws::drawNext(&seeded) % kBlockDraws;
                        const int b = by * kBlockDraws + SeededDraws::drawNext(&seeded) % kBlockDraws;
                        const int cz = bz * kBlockDraws + SeededDraws::drawNext(&seeded) % kBlockDraws;
                        EXPECT_FALSE(testDistance(latticeCoordinate(kEdge, a), latticeCoordinate(kEdge, b),
                                                  latticeCoordinate(kEdge, cz), c.x, c.y, c.z) > c.limit);
                    }
                }
        EXPECT_EQ(map.deadBlocks(), dead);
        EXPECT_EQ(map.full(), dead == 512);
    }
    forceSimdPath(widest);
}

// Maps of several tiles a side, marked around spheres across tile edges, at
// the cube's corner and overlapping, on every instruction set (AVX-512 marks
// eight lines at a time): each block is dead exactly when one of the spheres
// kills it by itself. 32 blocks of 1024 draws, and 128 of 256 with a sphere
// whose blocks span more than 8 tiles along x.
TEST(DeadBlocks, MarksAcrossTilesTheBlocksOfEachSphere) {
    // Marked from its draws, as the fill marks a sphere it places, where
    // they are given (one out of range: marked from its coordinates).
    struct Sphere {
        double x, y, z, limit;
        std::int32_t draws[3] = {-1, -1, -1};
    };
    struct Map {
        std::int32_t spheres;  // the map's size
        std::array<int, 3> blocks;  // along x, y, z
        std::vector<Sphere> marked;
        std::uint64_t fewestDead;
        DeadBlocks::Steps steps = DeadBlocks::Steps::Cubes;
    };
    std::vector<Sphere> lattice;  // centres on the lattice, marked in whole draws: some at the cube's faces
    SeededDraws seeded(5);
    for (int k = 0; k < 12; ++k) {
        std::int32_t d[3];
        for (std::int32_t& v : d) v = k % 3 == 0 ? 32767 * (SeededDraws::drawNext(&seeded) % 2) : SeededDraws::drawNext(&seeded);
        Sphere sphere{latticeCoordinate(kEdge, d[0]), latticeCoordinate(kEdge, d[1]), latticeCoordinate(kEdge, d[2]),
                      1000.0 + SeededDraws::drawNext(&seeded) % 5000};
        if (k % 2) std::copy(d, d + 3, sphere.draws);
        lattice.push_back(sphere);
    }
    std::vector<Map> maps = {
        {200, {32, 32, 32}, {{8191.5, 8191.5, 8191.5, 3500},  // centred on a corner of tiles
                             {0, 0, 0, 5000},
                             {20000.25, 9000, 16384, 4200},
                             {22000, 9500, 15000.75, 2600},
                             {32767, 100, 30000, 8000}}, 500},
        {8192, {128, 128, 128}, {{16000, 16001, 15999, 12000}, {3000, 29000, 30000, 900},
                                 {30001, 2000, 4000, 2500}, {100, 32700, 16000, 1600, {40000, 32700, 16000}}},
         100000},
    };
    maps[0].marked.insert(maps[0].marked.end(), lattice.begin(), lattice.end());
    maps.push_back({800, {32, 64, 64}, maps[0].marked, 2000, DeadBlocks::Steps::Halves});
    const SimdPath widest = activeSimdPath();
    for (SimdPath path : {SimdPath::Plain, SimdPath::Avx512}) {
        if (!forceSimdPath(path)) continue;
        for (const Map& m : maps) {
            SCOPED_TRACE(std::string(simdPathName(path)) + ", " + std::to_string(m.spheres) + " spheres");
            std::vector<unsigned char> memory(DeadBlocks::workspaceBytes(m.spheres, m.steps));
            DeadBlocks map;
            ASSERT_TRUE(map.layout(GridWorkspace{memory.data(), memory.size()}, m.spheres, kEdge, m.steps));
            std::array<int, 3> draws;
            for (int axis = 0; axis < 3; ++axis) {
                ASSERT_EQ(map.blocksAlong(axis), m.blocks[axis]);
                draws[axis] = 32768 / m.blocks[axis];
            }
            for (const Sphere& s : m.marked) {
                if (s.draws[0] < 0) map.markAround(s.x, s.y, s.z, s.limit);
                else map.markAround(s.draws, s.x, s.y, s.z, s.limit);
            }
            std::uint64_t dead = 0;
            for (int bz = 0; bz < m.blocks[2]; ++bz)
                for (int by = 0; by < m.blocks[1]; ++by)
                    for (int bx = 0; bx < m.blocks[0]; ++bx) {
                        bool want = false;
                        for (const Sphere& s : m.marked)
                            want = want || allCornersRejected(bx, by, bz, s.x, s.y, s.z, s.limit, draws);
                        ASSERT_EQ(map.dead(map.blockOf(bx * draws[0] + draws[0] - 1, by * draws[1],
                                                       bz * draws[2] + draws[2] / 2)), want)
                            << "block " << bx << " " << by << " " << bz;
                        dead += want;
                    }
            EXPECT_EQ(map.deadBlocks(), dead);
            EXPECT_GT(dead, m.fewestDead);
        }
    }
    forceSimdPath(widest);
}

// Blocks of 64 and 256 draws, as fills of 10^6 and 10^4 spheres have them:
// there the extent of a plane's lines can turn on a single draw; and blocks
// halved along z, or along y and z, as maps between those sizes have them.
// 64 spheres on lattice centres, one in each of 4 x 4 x 4 parts of the cube,
// so that no block near one is dead by another; every block within a block
// of a sphere's reach against the reference.
TEST(DeadBlocks, MarksSmallBlocksExactlyAroundLatticeCentres) {
    struct Map {
        std::int32_t spheres;  // the map's size, in steps of halves
        std::array<int, 3> blocks;  // along x, y, z
    };
    const SimdPath widest = activeSimdPath();
    for (SimdPath path : {SimdPath::Plain, SimdPath::Avx512})
    for (const Map& m : {Map{1000000, {512, 512, 512}}, Map{8192, {128, 128, 128}}, Map{24000, {128, 128, 256}},
                         Map{44000, {128, 256, 256}}}) {
        if (!forceSimdPath(path)) continue;
        SCOPED_TRACE(std::string(simdPathName(path)) + ", " + std::to_string(m.spheres) + " spheres");
        const DeadBlocks::Steps steps = DeadBlocks::Steps::Halves;
        std::vector<unsigned char> memory(DeadBlocks::workspaceBytes(m.spheres, steps));
        DeadBlocks map;
        ASSERT_TRUE(map.layout(GridWorkspace{memory.data(), memory.size()}, m.spheres, kEdge, steps));
        std::array<int, 3> draws;
        for (int axis = 0; axis < 3; ++axis) {
            ASSERT_EQ(map.blocksAlong(axis), m.blocks[axis]);
            draws[axis] = 32768 / m.blocks[axis];
        }
        SeededDraws seeded(11);
        std::uint64_t dead = 0;
        for (int k = 0; k < 64; ++k) {
            std::int32_t d[3];
            for (int axis = 0; axis < 3; ++axis)
                d[axis] = 8192 * (k >> (2 * axis) & 3) + 1700 + SeededDraws::drawNext(&seeded) % 4793;
            const double limit = 500 + SeededDraws::drawNext(&seeded) % 1000 + (k % 2 ? 0.5 : 0.0);
            map.markAround(d, d[0], d[1], d[2], limit);
            int lo[3], hi[3];
            for (int axis = 0; axis < 3; ++axis)
                lo[axis] = std::max((d[axis] - 1500) / draws[axis] - 1, 0),
                hi[axis] = std::min((d[axis] + 1500) / draws[axis] + 1, m.blocks[axis] - 1);
            for (int bz = lo[2]; bz <= hi[2]; ++bz)
                for (int by = lo[1]; by <= hi[1]; ++by)
                    for (int bx = lo[0]; bx <= hi[0]; ++bx) {
                        const bool want = allCornersRejected(bx, by, bz, d[0], d[1], d[2], limit, draws);
                        ASSERT_EQ(map.dead(map.blockOf(bx * draws[0], by * draws[1], bz * draws[2])), want)
                            << "sphere " << k << ", block " << bx << " " << by << " " << bz;
                        dead += want;
                    }
        }
        EXPECT_EQ(map.deadBlocks(), dead);
        EXPECT_GT(dead, map.totalBlocks() / 300);
    }
    forceSimdPath(widest);
}

// The live attempts of the generator's draws, sixteen at a time from its
// states where the map draws them itself, else a batch at a time from the
// source (and read through the coarse map, if the map has one): those one
// at a time finds live, in order, up to `most` attempts or as many as fit in
// each room (down to a single sixteen).
void expectLiveAttemptsOfOneAtATime(const DeadBlocks& map, std::int64_t most, std::vector<std::int64_t> rooms) {
    const int unit = map.scansDraws() ? 16 : DeadBlocks::kLiveBatch;
    for (std::int64_t room : rooms) {
        SCOPED_TRACE("room " + std::to_string(room));
        Pcg15 generator, reference;
        RandomSource source = generator.source();
        std::vector<LiveAttempt> live(room);
        std::int64_t written = -1;
        const std::int64_t drawn = map.drawLive(source, &generator.state, most, 7, live.data(), room, written);
        ASSERT_EQ(drawn % unit, 0);
        ASSERT_LE(drawn, most);
        ASSERT_LE(written, room);
        if (room >= most + 2 * unit) {
            EXPECT_EQ(drawn, most / unit * unit);
        }
        std::int64_t expected = 0;
        for (std::int64_t a = 0; a < drawn; ++a) {
            std::int32_t d[3];
            for (std::int32_t& v : d) v = Pcg15::drawNext(&reference);
            if (map.dead(map.blockOf(d[0], d[1], d[2]))) continue;
            ASSERT_LT(expected, written);
            const LiveAttempt& got = live[expected++];
            EXPECT_EQ(got.place, a + 7);
            EXPECT_TRUE(got.draws[0] == d[0] && got.draws[1] == d[1] && got.draws[2] == d[2]) << a;
        }
        EXPECT_EQ(written, expected);
        EXPECT_EQ(generator.state, reference.state);
    }
}

// The blocks and bits of a batch of candidates, on every instruction set,
// are those of one candidate at a time: maps of 32 blocks along x and 32 or
// 64 along y and z, marked around a few spheres, and a batch long enough for
// whole vectors and a tail.
TEST(DeadBlocks, BatchesGiveTheBlocksAndBitsOfOneAtATime) {
    const SimdPath widest = activeSimdPath();
    SeededDraws seeded(4);
    std::vector<std::int32_t> draws(3 * 100);
    for (std::int32_t& d : draws) d = SeededDraws::drawNext(&seeded);
    draws[0] = draws[1] = draws[2] = 0, draws[3] = draws[4] = draws[5] = 32767;  // the lattice's corners
    for (SimdPath path : {SimdPath::Plain, SimdPath::Avx2, SimdPath::Avx512})
    for (std::int32_t spheres : {200, 400, 800}) {
        if (!forceSimdPath(path)) continue;
        SCOPED_TRACE(std::string(simdPathName(path)) + ", " + std::to_string(spheres) + " spheres");
        const DeadBlocks::Steps steps = DeadBlocks::Steps::Halves;
        std::vector<unsigned char> memory(DeadBlocks::workspaceBytes(spheres, steps));
        DeadBlocks map;
        ASSERT_TRUE(map.layout(GridWorkspace{memory.data(), memory.size()}, spheres, kEdge, steps));
        int w[3];  // draws a block along each axis
        for (int axis = 0; axis < 3; ++axis) w[axis] = static_cast<int>(32768 / map.blocksAlong(axis));
        for (double c : {3000.0, 16000.0, 29000.0}) map.markAround(c, 32767 - c, c, 9000);
        std::vector<std::uint64_t> blocks(100);
        map.blocksOf(draws.data(), 100, blocks.data());
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(blocks[k], map.blockOf(draws[3 * k], draws[3 * k + 1], draws[3 * k + 2])) << k;
        int dead = 0;
        for (int from : {0, 64}) {
            const int n = std::min(64, 100 - from);
            const std::uint64_t mask = map.deadMask(blocks.data() + from, n);
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ((mask >> k) & 1, map.dead(blocks[from + k]) ? 1u : 0u) << from + k;
                dead += (mask >> k) & 1;
            }
        }
        EXPECT_GT(dead, 10);
        EXPECT_LT(dead, 90);
        // The coarse map, laid out now and kept up as one more sphere is
        // marked: each 2 x 2 x 2 blocks reads dead there exactly where all
        // eight are, from any of them; and the map's bits of every other
        // lane only.
        std::vector<unsigned char> coarseMemory(DeadBlocks::coarseBytes(spheres, steps));
        ASSERT_TRUE(map.useCoarse(GridWorkspace{coarseMemory.data(), coarseMemory.size()}));
        map.markAround(20000, 5000, 12000, 6000);
        std::vector<std::uint64_t> pairs;  // a block of each 2 x 2 x 2, a different one each time
        std::vector<bool> allDead;
        for (int z = 0; z < map.blocksAlong(2) / 2; ++z)
            for (int y = 0; y < map.blocksAlong(1) / 2; ++y)
                for (int x = 0; x < map.blocksAlong(0) / 2; ++x) {
                    bool all = true;
                    for (int corner = 0; corner < 8; ++corner)
                        all = all && map.dead(map.blockOf((2 * x + (corner & 1)) * w[0],
                                                          (2 * y + (corner >> 1 & 1)) * w[1],
                                                          (2 * z + (corner >> 2)) * w[2]));
                    const int pick = static_cast<int>(pairs.size() % 8);
                    pairs.push_back(map.blockOf((2 * x + (pick & 1)) * w[0] + 5, (2 * y + (pick >> 1 & 1)) * w[1],
                                                (2 * z + (pick >> 2)) * w[2] + w[2] - 1));
                    allDead.push_back(all);
                }
        int coarseDead = 0;
        for (std::size_t from = 0; from < pairs.size(); from += 64) {
            const std::uint64_t coarse = map.coarseDeadMask(pairs.data() + from, 64);
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ((coarse >> k) & 1, allDead[from + k] ? 1u : 0u) << from + k;
                coarseDead += allDead[from + k];
            }
        }
        EXPECT_GT(coarseDead, 200);
        EXPECT_LT(coarseDead, static_cast<int>(pairs.size()) * 95 / 100);
        const std::uint64_t lanes = 0x5555555555555555u;
        const std::uint64_t some = map.deadMask(blocks.data(), 64, lanes);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ((some >> k) & 1, (lanes >> k & 1) && map.dead(blocks[k]) ? 1u : 0u) << k;
        expectLiveAttemptsOfOneAtATime(map, 1000, {1128, 1000, 100, 17, 16});
    }
    forceSimdPath(widest);
}

// Maps too large to stay in cache, whose words are asked for a few sixteens
// or batches before they are read: straight, and through the coarse map,
// where on AVX-512 the attempts it leaves live wait in a queue for their
// words.
TEST(DeadBlocks, MapsAskedForAheadGiveTheLiveAttemptsOfOneAtATime) {
    const SimdPath widest = activeSimdPath();
    for (SimdPath path : {SimdPath::Plain, SimdPath::Avx512})
    for (bool coarse : {false, true}) {
        if (!forceSimdPath(path)) continue;
        SCOPED_TRACE(std::string(simdPathName(path)) + (coarse ? ", coarse" : ", straight"));
        // Blocks halved along y and z: 256 x 512 x 512 of them.
        const DeadBlocks::Steps steps = DeadBlocks::Steps::Halves;
        std::vector<unsigned char> memory(DeadBlocks::workspaceBytes(360000, steps)),
            coarseMemory(DeadBlocks::coarseBytes(360000, steps));
        DeadBlocks map;
        ASSERT_TRUE(map.layout(GridWorkspace{memory.data(), memory.size()}, 360000, kEdge, steps));
        ASSERT_EQ(map.blocksAlong(1), 512);
        for (double c : {4000.0, 12000.0, 20000.0, 28000.0}) map.markAround(c, 32767 - c, c, 7000);
        if (coarse) {
            ASSERT_TRUE(map.useCoarse(GridWorkspace{coarseMemory.data(), coarseMemory.size()}));
        }
        expectLiveAttemptsOfOneAtATime(map, 20000, {20128, 1000, 100, 17});
    }
    forceSimdPath(widest);
}

// The draws behind a jump and a bulk draw (on every instruction set) are
// those of one draw at a time, from the plug-in's start and from anywhere else.
TEST(Pcg15, JumpsAndBulkDrawsGiveTheDrawsOfOneAtATime) {
    const SimdPath widest = activeSimdPath();
    for (std::uint64_t start : {0ull, 1ull, 12345ull}) {
        for (std::uint64_t n : {0ull, 1ull, 3ull, 4ull, 7ull, 31ull, 32ull, 48ull, 96ull, 1001ull, (1ull << 20) + 7}) {
            SCOPED_TRACE("start " + std::to_string(start) + ", n " + std::to_string(n));
            Pcg15 one, jumped, bulk;
            for (Pcg15* g : {&one, &jumped, &bulk})
                for (std::uint64_t k = 0; k < start; ++k) Pcg15::drawNext(g);
            for (std::uint64_t k = 0; k < n; ++k) Pcg15::drawNext(&one);
            const std::uint64_t from = jumped.state;
            Pcg15::skipDraws(&jumped, n);
            EXPECT_EQ(jumped.state, one.state);
            EXPECT_EQ(Pcg15::drawsBetween(from, one.state), n);
            if (n > 4096) continue;
            Pcg15 again;
            for (std::uint64_t k = 0; k < start; ++k) Pcg15::drawNext(&again);
            std::vector<std::int32_t> expected(n);
            for (std::int32_t& d : expected) d = Pcg15::drawNext(&again);
            for (SimdPath path : {SimdPath::Plain, SimdPath::Avx2, SimdPath::Avx512}) {
                if (!forceSimdPath(path)) continue;
                Pcg15 copy = bulk;
                std::vector<std::int32_t> many(n);
                Pcg15::drawMany(&copy, many.data(), static_cast<int>(n));
                EXPECT_EQ(many, expected) << simdPathName(path);
                EXPECT_EQ(copy.state, again.state) << simdPathName(path);
            }
            forceSimdPath(widest);
        }
    }
}

}  // namespace
