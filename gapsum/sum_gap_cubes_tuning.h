#pragma once

// The sum's constants chosen by measurement, one place for all of them.
// Each line says what it trades; doc/tuning.md has how each was chosen
// (the value, what was compared, the machine and the command). Changing one
// changes speed only, never a bit of a sum: the proofs do not rest on them.

#include <cstdint>

#include "simd_path.h"

namespace gapsum_tuning {

// The cost rule: the all-pairs vector loop against a search in cells.
// Below this many spheres (by path: plain, AVX2, AVX-512) the vector loop is
// as fast, unless a row's search covers a small share of the cube.
constexpr std::int32_t kSortedFromSphere[] = {300, 300, 1000};
inline std::int32_t sortedFromSphere(SimdPath path) { return kSortedFromSphere[static_cast<int>(path)]; }
// Below that, a search in cells still pays from this many spheres, where a
// row's search covers less than this share of the cube.
constexpr std::int32_t kSmallSortedFrom = 100;
constexpr double kSmallSortedLargestShare = 0.45;
// From there on, where it covers less than this share.
constexpr double kSortedLargestSearchedShare = 0.3;

// The rows sorted by cell: about this many points a cell (fewer cells to
// walk against fewer points met in each); a cell's edge is a class's reach.
constexpr double kSortedPointsPerCell = 2.0;
// Rows sampled for the line of terms a row is expected to have: 1 in 64,
// at least 16 and at most 256 (more sample time against better slices).
constexpr std::int32_t kSampleEvery = 64, kSampleLeast = 16, kSampleMost = 256;
// A row's terms kept in its own buffer (larger rows search again with the
// room their slice has left); ranked a vector at a time up to kRankedTerms,
// by insertion up to kInsertedTerms, beyond by buckets.
constexpr int kTermsPerRow = 512;
constexpr int kRankedTerms = 32;
constexpr int kInsertedTerms = 64;

// How far ahead memory is asked for: terms counted on their row a few
// pairs after they are found, rows' counts and runs read ahead.
constexpr int kPendingCounts = 32;
constexpr int kAheadTerms = 16;
constexpr std::int32_t kAheadRuns = 16;
// Places of a stretch of a line picked out at once, with no branch on each.
constexpr std::int32_t kPickedPlaces = 256;

// The check for Ctrl-C: asked about every kInterruptPairs pairs, a few
// milliseconds of work. A row searched in cells counts as kGridRowPairs
// pairs; a row's kept terms, added, as kAddedRowPairs; a point in each
// pass of the sort by cell as kSortPointPairs; a term of a row with more
// than kTermsPerRow as kManyTermPairs; terms moved in chunks of kTermChunk.
constexpr std::int64_t kInterruptPairs = std::int64_t(1) << 24;
constexpr std::int64_t kGridRowPairs = 1024;
constexpr std::int64_t kAddedRowPairs = 64;
constexpr std::int64_t kSortPointPairs = 32;
constexpr std::int64_t kManyTermPairs = 32;
constexpr std::size_t kTermChunk = 4096;

}  // namespace gapsum_tuning
