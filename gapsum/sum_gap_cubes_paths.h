#pragma once

// The gap-cube sum on each instruction set; sumGapCubes picks one.
// All give the same bits.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sorted_cells.h"
#include "interrupt_check.h"
#include "simd_path.h"
#include "sphere_table.h"
#include "sum_gap_cubes_tuning.h"

// A poll, when given, is told the pairs of each row and ends the sum early
// once it says stop.
double sumGapCubesPlain(ConstSphereTable table, double T, InterruptPoll* poll = nullptr);
#ifdef SPHEREFILL_X86_SIMD
double sumGapCubesAvx2(ConstSphereTable table, double T, InterruptPoll* poll = nullptr);
double sumGapCubesAvx512(ConstSphereTable table, double T, InterruptPoll* poll = nullptr);
#endif

// The planning pass over a table's columns, folded a row at a time: the
// least and the largest coordinate (folded as std::min and std::max fold
// them), whether every coordinate is finite, the OR of the radii's bit
// patterns (whose sign bit tells whether any radius has one) and whether
// any radius is neither +0.0 nor within the bit patterns least..most.
struct ColumnFold {
    double least, most;
    bool finite;
    std::uint64_t radiusBits;
    bool outside;
};
#ifdef SPHEREFILL_X86_SIMD
// Rows 0 .. n - 1 (n a multiple of 4), four at a time.
void foldColumnsAvx2(const double* xs, const double* ys, const double* zs, const double* rs, std::int32_t n,
                     std::uint64_t least, std::uint64_t most, ColumnFold& fold);
#endif

// The same search over the rows sorted by cell: row i's included pairs with
// the earlier rows (j < i) in its boxes, one per size class, into values in
// ascending j. Each line of a box is one stretch of the sorted copy.
struct SortedRow {
    const SortedCells* cells;
    int boxCount;
    const SortedCells::Box* boxes;
    const double* far;  // by box
    double x, y, z, r, T;
    std::int32_t i;
    std::int32_t* js;  // scratch: the earlier row of each term found, with
                       // room for kRankedTerms more than capacity,
    double* found;     // and its term
    double* values;    // the terms, in ascending j
    int capacity;
    // Scratch for ordering more than kInsertedTerms terms: room for
    // 3 * capacity + 1 (without it, terms are ordered by insertion).
    std::int32_t* order = nullptr;
};

// The terms of a row found in no order, js[k] and found[k] for k < count,
// into out in ascending j (a row's js are distinct). Reorders js and found.
// Up to kInsertedTerms by insertion. More (where scratch is given) go first
// to buckets of j, as many as a power of two at least count, each bucket a
// stretch of j of the same length; the js of a row are spread over its
// earlier rows, so that a bucket holds about one term, and the insertion
// that follows finds the terms nearly in order.
using gapsum_tuning::kInsertedTerms;
using gapsum_tuning::kRankedTerms;
using gapsum_tuning::kTermsPerRow;
inline void insertTermsInOrder(std::int32_t* js, double* values, int count) {
    for (int k = 1; k < count; ++k) {
        const std::int32_t j = js[k];
        const double value = values[k];
        int m = k;
        for (; m > 0 && js[m - 1] > j; --m) js[m] = js[m - 1], values[m] = values[m - 1];
        js[m] = j, values[m] = value;
    }
}
void orderTermsByBuckets(std::int32_t* js, double* found, int count, double* out, std::int32_t* scratch);
inline void orderTermsOfRow(std::int32_t* js, double* found, int count, double* out, std::int32_t* scratch) {
    if (count > kInsertedTerms && scratch) return orderTermsByBuckets(js, found, count, out, scratch);
    insertTermsInOrder(js, found, count);
    for (int k = 0; k < count; ++k) out[k] = found[k];
}
using SortedRowTerms = int (*)(const SortedRow& row);

int sortedRowTermsPlain(const SortedRow& row);
#ifdef SPHEREFILL_X86_SIMD
int sortedRowTermsAvx2(const SortedRow& row);
int sortedRowTermsAvx512(const SortedRow& row);
#endif

// Each pair of points met once, from one of the two. Within a size class,
// a point takes the half of its box that comes after it: the lines after
// its own (along z, then y), and on its own line the places after its own.
// A pair that can be included lies in the box of either point (see
// rowReach), so it is met from exactly one of the two: the one whose line
// comes first, or on a shared line, whose place does. Across two classes,
// the point of the class with the larger radii (the lower number) takes
// the whole box in the other. Either is the part of a box from a line and
// a place on it: its lines from that one on, that line from that place.
// Each pair found is the place of the other point and the pair's term,
// taken with the later of the two rows as i.
struct ForwardRow {
    const SortedCells* cells;
    SortedCells::Box box;
    std::int32_t firstY, firstZ;  // the first line taken
    std::int32_t first;           // and its first place taken
    double far;
    double x, y, z, r, T;
    std::int32_t i;
    std::int32_t* places;  // out: the other point of each pair found
    double* values;        // and its term
    int capacity;
};
// The number of pairs found, in no order; -1 when more than capacity.
using ForwardRowTerms = int (*)(const ForwardRow& row);

int forwardRowTermsPlain(const ForwardRow& row);
#ifdef SPHEREFILL_X86_SIMD
int forwardRowTermsAvx2(const ForwardRow& row);
int forwardRowTermsAvx512(const ForwardRow& row);
#endif

// A group of consecutive places from .. from + count - 1 of one line of
// cells, in a table of one size class, whose pairs are found together, a
// lane a place: with the later places of their line, and with the places of
// the later lines of `box` (as for a ForwardRow from that line), the union
// of the places' own boxes. Each pair is met from the group of its earlier
// line, or of its earlier place on one line, and within the union it is met
// wherever one of the places' own boxes holds it.
struct ForwardGroup {
    const SortedCells* cells;
    SortedCells::Box box;
    std::int32_t ky, kz;  // the group's line
    std::int32_t from, count;
    const double* far;    // by place of the group, a vector's worth
    double T;
    std::int32_t* places;  // out: the group's place of each pair found
    std::int32_t* others;  // the other place
    double* values;        // and its term
    int capacity;
};
// The number of pairs found, in no order; -1 when more than capacity.
using ForwardGroupTerms = int (*)(const ForwardGroup& group);
// The most places a group may have: a vector of AVX-512, two of AVX2.
constexpr int kForwardGroupMost = 8;

#ifdef SPHEREFILL_X86_SIMD
int forwardGroupTermsAvx2(const ForwardGroup& group);
int forwardGroupTermsAvx512(const ForwardGroup& group);
#endif

// The sum's own term for the pair (i, j) from its squared distance
// (dx*dx + dy*dy) + dz*dz, and whether it is included.
inline bool squareTerm(double d2, double ri, double rj, double T, double& term) {
    const double dist = std::sqrt(d2);
    const double gap = (dist - ri) - rj;
    const double rel = gap / (rj + ri);
    if (!(T > rel)) return false;
    const double h = gap * 0.5;
    term = (h * h) * h;
    return true;
}

// The sum's own term for the pair (i, j), and whether it is included.
inline bool pairTerm(double xi, double yi, double zi, double ri, double xj, double yj, double zj, double rj,
                     double T, double& term) {
    const double dx = xi - xj;
    const double dy = yi - yj;
    const double dz = zi - zj;
    return squareTerm((dx * dx + dy * dy) + dz * dz, ri, rj, T, term);
}

// The term of a pair met from either of its points: point a (row ia, radius
// ra) and point b, at squared distance d2. The sum takes the later row as
// i; its other arithmetic does not depend on the order (a difference only
// changes sign, and a sum of two radii is the same either way).
inline bool eitherWayTerm(double d2, double ra, std::int32_t ia, double rb, std::int32_t ib, double T,
                          double& term) {
    return ia > ib ? squareTerm(d2, ra, rb, T, term) : squareTerm(d2, rb, ra, T, term);
}

// The kernels of one path, as gapSumKernelsFor picks them: the all-pairs
// loop, and the searches over the rows sorted by cell (no group search
// without vectors).
struct GapSumKernels {
    double (*allPairs)(ConstSphereTable table, double T, InterruptPoll* poll);
    SortedRowTerms sortedRow;
    ForwardRowTerms forwardRow;
    ForwardGroupTerms forwardGroup;
};
GapSumKernels gapSumKernelsFor(SimdPath path);
