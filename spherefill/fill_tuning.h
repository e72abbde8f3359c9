#pragma once

// The fill's constants chosen by measurement, one place for all of them.
// Each line says what it trades; doc/tuning.md has how each was chosen (the
// value, what was compared, the machine and the command). Changing one
// changes speed, or how often Ctrl-C is looked for, never a bit of a table
// or a draw: the proofs do not rest on them.

#include <cstddef>
#include <cstdint>

#include "simd_path.h"

namespace fill_tuning {

// The grid against the all-pairs vector test. The grid serves from this many
// spheres placed (by path: plain, AVX2, AVX-512; a vector of AVX2 holds half
// as many spheres), where the cells searched around a candidate cover less
// than kLargestSearchedShare of the cube and at least half as many spheres
// again come after it to pay for laying the grid out.
constexpr std::int32_t kGridFromSphere[] = {96, 96, 160};
inline std::int32_t gridFromSphere(SimdPath path) { return kGridFromSphere[static_cast<int>(path)]; }
constexpr double kLargestSearchedShare = 0.2;

// The map of dead blocks against the grid alone. It serves the radii whose
// zones, (rho + r_j + s)^3 pi / 6 around every sphere j, fill at least this
// share of the cube (by path: marking eight lines of blocks at a time on
// AVX-512 costs less than a line at a time).
constexpr double kMapFromFraction[] = {0.325, 0.325, 0.29};
inline double mapFromFraction(SimdPath path) { return kMapFromFraction[static_cast<int>(path)]; }
// It is switched on once the spheres it serves of a window of kMapWindow
// needed more than kMapFromAttempts attempts each, and the spheres still to
// come, at that many attempts each, take at least kMapPaysBack times as many
// attempts as there are spheres placed to mark.
constexpr std::int32_t kMapWindow = 256;
constexpr std::int64_t kMapFromAttempts = 4;
constexpr double kMapPaysBack = 3.0;
// Where the zones fill this share, finer blocks pay for their marking: the
// map grows in steps of two rather than eight.
constexpr double kHalvesZoneShare = 0.34;
// The coarse map (an eighth of the bitmap) pays where the bitmap is larger
// than the caches hold, once this share of the blocks are dead.
constexpr std::size_t kCoarseFromBytes = std::size_t(4) << 20;
constexpr double kCoarseFromDeadShare = 0.9;
// With the map, attempts are drawn a batch at a time, their words of the map
// read one batch later; held in a buffer of kHeldBatches batches.
constexpr int kMapBatch = 64;
constexpr int kHeldBatches = 8;

// The map's words are asked for ahead only for maps larger than this, which
// a core's cache does not hold beside the grid.
constexpr std::size_t kCachedMapBytes = std::size_t(256) << 10;
// The AVX-512 draws of live attempts: sixteens of attempts in flight
// (kScanRing), their bits read kScanLag steps after their words are asked
// for; with the coarse map, its bits kCoarseLag steps later, the attempts
// left live queued (kQueue) and their words read kQueueLag sixteens later.
constexpr int kScanRing = 8, kScanLag = 4;
constexpr int kCoarseLag = 3, kQueueLag = 3, kQueue = 256;

// Without the map, attempts drawn ahead, whose cells are asked for early: at
// most kRing held. Their whole boxes are asked for while the last
// kRateSpheres spheres drew fewer than kBoxesBelowRate attempts ahead each,
// only their own cells beyond.
constexpr int kRing = 32;
constexpr std::int64_t kRateSpheres = 256, kBoxesBelowRate = 2;

// The look-ahead: fills from kLookAheadFrom spheres on, and dense ones (zones
// of at least kDenseZoneShare) of any size it has room for. Its searches ask
// for the cells of those a few ahead from kAskAheadFrom spheres on.
constexpr std::int32_t kLookAheadFrom = 32768;
constexpr double kDenseZoneShare = 0.33;
constexpr std::int32_t kAskAheadFrom = std::int32_t(1) << 22;
// Where some spheres are not served, the look-ahead serves only while the
// largest radius served is at most kLookAheadSpan times the smallest.
constexpr double kLookAheadSpan = 1.1;
// The live attempts a window holds: an eighth as many as there are spheres,
// from kLeastLive to kMostLiveCached (lists the second-level cache holds),
// and from kLargeWindowsFrom spheres on, where the grid is far larger than
// the caches, from kLeastLiveLarge to kMostLive.
constexpr std::int64_t kLeastLive = std::int64_t(1) << 14;
constexpr std::int64_t kMostLiveCached = std::int64_t(1) << 16;
constexpr std::int64_t kLeastLiveLarge = std::int64_t(1) << 19;
constexpr std::int64_t kMostLive = std::int64_t(1) << 21;
constexpr std::int32_t kLargeWindowsFrom = std::int32_t(3) << 19;
// A window's live attempts are searched in cell order: the attempts
// kReadAhead on are asked for early, the own cells of those kOwnAhead on,
// and (asking ahead) the boxes of those kAhead on.
constexpr std::int64_t kReadAhead = 16, kAhead = 8, kOwnAhead = 4;

// The check for Ctrl-C: asked about every kInterruptInterval tests of a
// candidate against an earlier sphere, a few milliseconds of work. Other
// work is weighed by its time in such tests: an attempt in the grid
// (kGridAttemptTests), one the map rejects (kMapAttemptTests), a sphere
// placed in the grid or marked on the map (kPlaceTests, kMarkTests), a
// diameter scanned (kScanTests, kScanSlice at a time), a live attempt moved
// in a pass of the look-ahead's sort (kSortTests). The map rejects attempts
// kMapRun at a time; the look-ahead tells of its draws, its attempts' cells
// and its searches kDrawsPerCount, kCellsPerCount and kSearchesPerCount at a
// time, and touches its memory
// kTouchSlice bytes at a time, each counted as kTouchTests; a map is laid
// out and filled kSliceBytes at a time, each counted as kSliceTests.
constexpr std::int64_t kInterruptInterval = std::int64_t(1) << 22;
constexpr std::int64_t kGridAttemptTests = 64;
constexpr std::int64_t kMapAttemptTests = 16;
constexpr std::int64_t kPlaceTests = 256;
constexpr std::int64_t kMarkTests = 256;
constexpr std::int32_t kScanSlice = 1 << 16;
constexpr std::int64_t kScanTests = 4;
constexpr std::int64_t kSortTests = kGridAttemptTests / 4;
constexpr std::int64_t kMapRun = 4096;
constexpr std::int64_t kDrawsPerCount = std::int64_t(1) << 16;
constexpr std::int64_t kCellsPerCount = std::int64_t(1) << 16;
constexpr std::int64_t kSearchesPerCount = 4096;
constexpr std::ptrdiff_t kTouchSlice = std::ptrdiff_t(1) << 19;
constexpr std::int64_t kTouchTests = kInterruptInterval / 2;
constexpr std::size_t kSliceBytes = std::size_t(1) << 20;
constexpr std::int64_t kSliceTests = std::int64_t(1) << 21;

}  // namespace fill_tuning
