#pragma once

// When the map of dead blocks serves a fill, and what it proves with: the
// map is switched on once the attempts say so (or at once, forced), marks
// every sphere placed so far, takes the coarse map once enough blocks are
// dead, follows the smallest radius still to come that it serves, and is
// left once no sphere to come is served. The fill asks it between spheres;
// the map itself knows nothing of the fill's order.

#include <cstdint>

#include "dead_blocks.h"
#include "fill_plan.h"
#include "grid_fill.h"
#include "interrupt_check.h"
#include "workspace.h"

class MapSwitch {
public:
    // `rest` is the workspace after the grid's part.
    MapSwitch(const FillPlan& plan, const double* diameters, double L, double s, GridWorkspace rest,
              InterruptPoll& poll)
        : plan_(plan), diameters_(diameters), L_(L), s_(s), rest_(rest), poll_(poll),
          wanted_(plan.mapServes() && plan.mapAtOnce) {
        smallest_.from = plan.mapFrom;
    }

    // Before sphere i's first attempt in the grid, whose table holds the
    // spheres placed so far: switches the map on where it is wanted, takes
    // the coarse map, follows the smallest radius to come and leaves the map
    // once it serves none of them. False where the poll said stop: nothing
    // of sphere i is drawn.
    bool beforeSphere(std::int32_t i, const double* xs, const double* ys, const double* zs, const double* rs,
                      GridFill& gridFill);
    // Whether the map is on, and whether it serves a sphere of radius r.
    bool on() const { return on_; }
    bool serves(double r) const { return on_ && r >= plan_.mapFrom; }
    bool full() const { return map_.full(); }
    // Marks the blocks a sphere placed at (x, y, z), radius r, kills.
    void mark(const std::int32_t draws[3], double x, double y, double z, double r) {
        map_.markAround(draws, x, y, z, (smallest_.radius + r) + s_);
    }
    // Sphere i, radius r, was placed in the grid after `attempts` attempts:
    // the cost rule's count of the attempts of the spheres the map would serve.
    void placed(std::int32_t i, double r, std::int64_t attempts);

private:
    // The smallest radius among the spheres still to come that the map
    // serves (radius at least `from`), which the map's proofs take. It only
    // grows as spheres are placed; it is found again a few times at most,
    // since a smaller, stale value keeps every proof true.
    struct SmallestToCome {
        double from = 0;
        double radius = 0;
        std::int32_t lastAt = -1;  // the last sphere with that radius
        int updates = 0;
        bool find(const double* diameters, std::int32_t i, std::int32_t count, InterruptPoll* poll);
        bool reach(const double* diameters, std::int32_t i, std::int32_t count, InterruptPoll* poll);
    };
    bool switchOn(std::int32_t i, const double* xs, const double* ys, const double* zs, const double* rs,
                  GridFill& gridFill);

    const FillPlan& plan_;
    const double* diameters_;
    double L_, s_;
    GridWorkspace rest_;
    InterruptPoll& poll_;
    DeadBlocks map_;
    SmallestToCome smallest_;
    bool on_ = false, wanted_;
    std::int64_t windowAttempts_ = 0;
    std::int32_t windowSpheres_ = 0;
    std::int32_t lastServed_ = -1;  // the last sphere the map serves, once it is on
    // The coarse map's memory until it is filled, and the dead blocks it
    // waits for.
    GridWorkspace coarsePart_{};
    double coarseFrom_ = 0;
};
