#pragma once

// How a fill searches, found once from its inputs: the cost rule's every
// decision, and the workspace they need. The entry point sizes the
// workspace from the plan and hands the plan to the fill, so that the
// diameters are scanned for it once. A plan holds for its inputs only.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "dead_blocks.h"
#include "grid_geometry.h"
#include "search_mode.h"
#include "simd_path.h"

struct FillPlan {
    SimdPath path = SimdPath::Plain;
    SearchMode mode = SearchMode::Auto;
    std::int32_t count = 0;
    // The grid: the first sphere placed through it (count: none), a bound on
    // every |radius| and the radii's size classes.
    std::int32_t gridFrom = 0;
    double radiusBound = 0;
    GridGeometry classes;
    // The map of dead blocks: the smallest radius it serves (+inf: none), at
    // once from the grid's first sphere (forced) or once the attempts say
    // so; the share of the cube its zones fill (0 where not computed); its
    // steps, its bitmap's bytes and the coarse map's (0: none), taken once
    // deadShare of the blocks are dead.
    double mapFrom = std::numeric_limits<double>::infinity();
    bool mapAtOnce = false;
    double zones = 0;
    DeadBlocks::Steps steps = DeadBlocks::Steps::Cubes;
    std::size_t mapBytes = 0, coarseBytes = 0;
    double coarseFromDeadShare = 0;
    // The look-ahead: the live attempts a window holds (0: none), its bytes,
    // and whether its searches ask for cells ahead.
    std::int64_t lookAheadCapacity = 0;
    std::size_t lookAheadBytes = 0;
    bool askAhead = false;
    // The workspace: the grid's part first, then the map's; 0 where no grid.
    std::size_t gridBytes = 0;
    std::size_t workspaceBytes = 0;

    bool usesGrid() const { return gridFrom < count; }
    bool mapServes() const { return mapFrom < std::numeric_limits<double>::infinity(); }
};

// The plan for placing `count` spheres of these diameters in [0, L]^3 with
// clearance s, on this path and in this search mode.
FillPlan planFill(const double* diameters, double L, double s, std::int32_t count, SimdPath path = activeSimdPath(),
                  SearchMode mode = activeSearchMode());
