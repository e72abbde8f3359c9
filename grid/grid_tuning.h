#pragma once

// The grids' constants chosen by measurement, one place for all of them.
// Each line says what it trades; doc/tuning.md has how each was chosen.
// Changing one changes speed only, never a result: the proofs do not rest
// on them. (The points a cell aims at also bound the workspace, and stay
// with the formats that promise it.)

#include <cstddef>
#include <cstdint>

namespace grid_tuning {

// Grids up to this size stay in a core's cache: their cells are not asked
// for ahead.
constexpr std::size_t kCachedGridBytes = std::size_t(512) << 10;

// The sort by cell: from this many points it reads the table in order and
// writes the copy out of order, in buckets of consecutive cells of about
// kBucketRows points (fewer buckets than the caches hold lines for);
// below, the other way round.
constexpr std::int32_t kScatterFromRows = 400000;
constexpr double kBucketRows = 16384;
// The sort counts each cell's points with the count kCountAhead rows on
// asked for; it goes kStretch points at a time between questions to the
// check; the walks in cell order go kTileLines lines of cells at a time.
constexpr std::int32_t kCountAhead = 16;
constexpr std::int64_t kStretch = 16384;
constexpr std::int32_t kTileLines = 8;
// A grid's cells are cleared kSliceCells at a time on fresh memory, each
// slice counted as the tests between two questions to the check.
constexpr std::size_t kSliceCells = 4096;

}  // namespace grid_tuning
