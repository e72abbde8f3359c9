#pragma once

// What every source of attempts shares: an attempt, and the context it is
// drawn and tested in. Attempts are drawn ahead so that what they test can
// be fetched from memory while earlier candidates are tested, but only
// attempts that are sure to follow, except in the look-ahead, which gives
// back the attempts it drew and the fill did not take: the draws and their
// order stay those of the plain loop.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cell_grid.h"
#include "dead_blocks.h"
#include "fill_spheres.h"
#include "fill_spheres_paths.h"
#include "pcg15.h"
#include "random_source.h"

// One attempt: its draws, its candidate centre and its cell in each class
// that holds spheres. With the map, the centre is found only for attempts
// that reach the grid.
struct Attempt {
    std::int32_t draws[3];
    double x, y, z;
    std::int64_t own[CellGrid::kClasses];

    void findCentre(double L) {
        x = latticeCoordinate(L, draws[0]);
        y = latticeCoordinate(L, draws[1]);
        z = latticeCoordinate(L, draws[2]);
    }
};

// The grid and its classes that hold spheres, the current sphere's query
// (its reach into each class and its margin), the tests, the cube and the
// clearance, and the source of draws with, where it is the plug-in's own
// generator, its state, which may then be stepped many draws at a time.
struct AttemptContext {
    AttemptContext(const CellGrid& grid, GridTest test, OwnCellTest ownTest, const double* xs, const double* ys,
                   const double* zs, const double* rs, double L, double s, double radiusBound, RandomSource& random)
        : grid(grid), test(test), ownTest(ownTest), query{&grid, 0, classes, reach, nullptr, 0.0, false, xs, ys, zs, rs},
          L(L), s(s), radiusBound(radiusBound), random(random), pcg15(random.pcg15State) {
        for (int c = 0; c < CellGrid::kClasses; ++c)
            if (grid.members(c) > 0) classes[classCount++] = c;
        query.classCount = classCount;
    }
    AttemptContext(const AttemptContext&) = delete;
    AttemptContext& operator=(const AttemptContext&) = delete;

    // A query's reach into each class and its margin for radius r: no sphere
    // of a class has a larger limit against it than (r + the class's largest
    // radius) + s.
    void fit(double r, double* reaches, GridCandidate& q) const {
        for (int k = 0; k < classCount; ++k)
            reaches[k] = searchReach((r + grid.largestRadius(classes[k])) + s, std::fabs(L));
        fitMargin(q, L, r, radiusBound, s);
    }

    const CellGrid& grid;
    GridTest test;
    OwnCellTest ownTest;
    int classes[CellGrid::kClasses] = {};
    int classCount = 0;
    double reach[CellGrid::kClasses] = {};
    GridCandidate query;
    double L, s, radiusBound;
    RandomSource& random;
    std::uint64_t* pcg15;
};

// The most attempts after the current one (numbered `attempt`, of sphere
// i) that are sure to follow, up to `ahead`. The attempt k places after
// the current one surely follows while no sphere up to the last can be
// accepted and none reaches the cap before it: each attempt moves on by
// at most one sphere. So the positions up to
// min(ahead, count - 1 - i, cap - attempt) are sure.
inline std::int64_t sureAhead(int ahead, std::int32_t i, std::int32_t count, std::int64_t attempt) {
    return std::min<std::int64_t>({ahead, std::int64_t(count) - 1 - i, kMaxAttemptsPerSphere - attempt});
}

// Moves the plug-in's generator back by n attempts: its period is 2^64
// draws, so moving on by 2^64 - 3 n draws moves back by 3 n.
inline void giveBackAttempts(std::uint64_t* state, std::int64_t n) {
    if (n <= 0) return;
    Pcg15 generator;
    generator.state = *state;
    Pcg15::skipDraws(&generator, std::uint64_t(0) - 3 * std::uint64_t(n));
    *state = generator.state;
}
