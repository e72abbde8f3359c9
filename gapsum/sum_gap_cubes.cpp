#include "sum_gap_cubes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "sum_gap_cubes_paths.h"
#include "sum_gap_cubes_tuning.h"
#include "search_mode.h"
#include "strict_arithmetic.h"

namespace {

using namespace gapsum_tuning;

// The sorted route's memory: all told, at most this many bytes a sphere and
// kSortedFixedBytes a call. It works with any workspace that leaves at least
// kSortedLeastScratch bytes beside the sorted copy for the terms it keeps.
constexpr std::size_t kSortedBytesPerSphere = 64;
constexpr std::size_t kSortedFixedBytes = 32768;
constexpr std::size_t kSortedLeastScratch = 8192;
static_assert(kSortedLeastScratch >= 12 * kTermsPerRow + 8, "room for one row's terms");

using SumRoute = GapSumRoute;
using SumPlan = GapSumPlan;

// The reach of row i (radius r) into class c. A pair with centres farther
// apart than it along some axis is never included.
//
// Proof. Let B = r + r_c, with r_c the class's largest radius, so r_i + r_j
// <= B and r_i, r_j <= B; let T+ = max(T, 0) and u = 2^-53. The reach is
// searchReach of P = fl(fl(B) * fl(1 + T+)) >= B(1 + T+)(1 - u)^3, so every
// pair left out has dist >= P(1 + 2^-31) >= B(1 + T+)(1 + 2^-40). Then
// dist - r_i >= r_j + B*2^-40, and with the radii in range every step stays
// normal, so gap = fl(fl(dist - r_i) - r_j) >= (dist(1 - u) - B)(1 - u), and
// with sigma = fl(r_j + r_i) <= B(1 + u):
// gap / sigma >= (dist(1 - u) - B)(1 - u) / (B(1 + u)) >= T+(1 + u),
// so rel = fl(gap / sigma) >= T+ >= T and T > rel is false. (sigma = 0
// means both radii are +0.0; then rel is +inf or NaN and never included.)
template <class Grid>
double rowReach(const Grid& grid, int c, double r, const SumPlan& plan) {
    return searchReach((r + grid.largestRadius(c)) * plan.onePlusT, plan.magnitude);
}

// The squared distance from which a pair of row i (radius r) with a sphere
// of class c is proven not to be included: with E = fl(fl(B * fl(1 + T+)) *
// (1 + 2^-30)) >= B(1 + T+)(1 + 2^-40), a pair at distance >= E is not
// included (see rowReach), and d2 >= fl(fl(E * E) * (1 + 2^-40)) gives
// sqrt(d2) >= E(1 + 2^-42), whose rounding is at least E.
template <class Grid>
double farSquared(const Grid& grid, int c, double r, const SumPlan& plan) {
    const double E = ((r + grid.largestRadius(c)) * plan.onePlusT) * (1 + 0x1p-30);
    return (E * E) * (1 + 0x1p-40);
}

// A term, once put with its row: the earlier row j and the value.
struct RowTerm {
    std::int32_t j;
    double value;
};

// Row i's term with every earlier row, in the loop's order, added to S.
double addRowByAllPairs(ConstSphereTable table, std::int32_t i, double T, double S) {
    const double* xs = table.column(0);
    const double* ys = table.column(1);
    const double* zs = table.column(2);
    const double* rs = table.column(3);
    for (std::int32_t j = 0; j < i; ++j) {
        double value;
        if (pairTerm(xs[i], ys[i], zs[i], rs[i], xs[j], ys[j], zs[j], rs[j], T, value)) S = value + S;
    }
    return S;
}

struct Term {
    std::int32_t i, j;
    double value;
};

// The `met` terms, each with its later row i, put by row into `sorted`
// (counts[i + 1] holds the number of row i's), each row's into ascending j,
// and added to S straight through; false when the poll says stop.
bool addTermsByRow(const Term* terms, std::size_t met, std::int32_t* counts, std::int32_t count, RowTerm* sorted,
                   InterruptPoll& poll, double& S) {
    // Each row's start, and every term to its row's place, in the order
    // met; counts[i] then moves on to row i's end.
    for (std::int32_t i = 0; i < count; ++i) counts[i + 1] += counts[i];
    constexpr std::size_t kChunk = kTermChunk;
    for (std::size_t t = 0; t < met; ++t) {
        if (t % kChunk == 0 && poll.stop(kChunk)) return false;
#if defined(__GNUC__)
        if (t + kAheadTerms < met) __builtin_prefetch(counts + terms[t + kAheadTerms].i, 1);
#endif
        sorted[counts[terms[t].i]++] = {terms[t].j, terms[t].value};
    }
    // Each row's terms into ascending j (a row's js are distinct).
    for (std::int32_t i = 0, from = 0; i < count; from = counts[i++]) {
        const std::int32_t n = counts[i] - from;
        if (poll.stop(kAddedRowPairs + (n > kInsertedTerms ? n : 0))) return false;
        if (n > 1) std::sort(sorted + from, sorted + from + n, [](const RowTerm& a, const RowTerm& b) { return a.j < b.j; });
    }
    for (std::size_t t = 0; t < met;) {
        if (poll.stop(kChunk)) return false;
        for (const std::size_t end = std::min(met, t + kChunk); t < end; ++t) S = sorted[t].value + S;
    }
    return true;
}

// The pairs met by a forward walk, each kept with its later row i and
// counted on that row. A term is counted a few pairs after it is found, so
// that the row's count, asked for when it is found, is there by then.
struct ForwardKept {
    const std::int32_t* rows;  // of the sorted copy's places
    std::int32_t* counts;      // counts[i + 1]: the terms of row i
    Term* terms;
    std::size_t capacity;
    std::size_t counted = 0, met = 0;
    std::int32_t pendingRow[kPendingCounts];

    bool room(int found) const { return std::size_t(found) <= capacity - met; }
    // The pair of places p and o with its term.
    void keep(std::int32_t p, std::int32_t o, double value) {
        const std::int32_t a = rows[p], b = rows[o];
        const std::int32_t i = std::max(a, b);
#if defined(__GNUC__)
        __builtin_prefetch(counts + i + 1, 1);
#endif
        if (met >= counted + kPendingCounts) ++counts[pendingRow[counted++ % kPendingCounts] + 1];
        terms[met] = {i, std::min(a, b), value};
        pendingRow[met % kPendingCounts] = i;
        ++met;
    }
    void countTheRest() {
        for (; counted < met; ++counted) ++counts[pendingRow[counted % kPendingCounts] + 1];
    }
};

// One size class: the places of a line go kForwardGroupMost at a time, each
// walk over the box's lines shared by the whole group. True when the terms
// did not fit (or a group met more than it holds).
bool walkForwardGroups(const SortedCells& cells, const SumPlan& plan, ForwardGroupTerms groupTerms, int c,
                       InterruptPoll& poll, ForwardKept& kept) {
    const double *xs = cells.x(), *ys = cells.y(), *zs = cells.z(), *rs = cells.r();
    constexpr int kGroupTerms = kForwardGroupMost * kTermsPerRow;
    std::int32_t groupPlaces[kGroupTerms], others[kGroupTerms];
    double groupValues[kGroupTerms];
    alignas(64) double groupFar[kForwardGroupMost];
    ForwardGroup group{&cells, {}, 0, 0, 0, 0, groupFar, plan.T, groupPlaces, others, groupValues, kGroupTerms};
    // A radius's reach and far value, found again only when it changes.
    double lastRadius = std::numeric_limits<double>::quiet_NaN(), reach = 0, far = 0;
    bool full = false;
    cells.visitLinesInTiles([&](std::int32_t from, std::int32_t to, std::int32_t ky, std::int32_t kz) {
        for (std::int32_t p = from; p < to; p += kForwardGroupMost) {
            const int n = static_cast<int>(std::min<std::int32_t>(kForwardGroupMost, to - p));
            if (poll.stop(n * kGridRowPairs)) return true;
            SortedCells::Box& b = group.box;
            for (int k = 0; k < n; ++k) {
                if (!(rs[p + k] == lastRadius)) {
                    lastRadius = rs[p + k];
                    reach = rowReach(cells, c, lastRadius, plan);
                    far = farSquared(cells, c, lastRadius, plan);
                }
                groupFar[k] = far;
                if (k == 0) {
                    // Built in place: a copy of a box just written stalls on its stores.
                    b = cells.box(c, xs[p], ys[p], zs[p], reach);
                    continue;
                }
                const SortedCells::Box one = cells.box(c, xs[p + k], ys[p + k], zs[p + k], reach);
                for (int axis = 0; axis < 3; ++axis) {
                    b.lo[axis] = std::min(b.lo[axis], one.lo[axis]);
                    b.hi[axis] = std::max(b.hi[axis], one.hi[axis]);
                }
            }
            for (int k = n; k < kForwardGroupMost; ++k) groupFar[k] = 0.0;
            group.ky = ky, group.kz = kz, group.from = p, group.count = n;
            const int found = groupTerms(group);
            if (found < 0 || !kept.room(found)) return full = true;
            for (int k = 0; k < found; ++k) kept.keep(groupPlaces[k], others[k], groupValues[k]);
        }
        return false;
    });
    return full;
}

// Any classes: a place at a time, its box in each class from its own on.
// True when the terms did not fit (or a place met more than it holds).
bool walkForwardRows(const SortedCells& cells, const SumPlan& plan, ForwardRowTerms rowTerms, InterruptPoll& poll,
                     ForwardKept& kept) {
    const double *xs = cells.x(), *ys = cells.y(), *zs = cells.z(), *rs = cells.r();
    const std::int32_t* rows = cells.rows();
    int classes[GridGeometry::kClasses], classCount = 0;
    for (int c = 0; c < GridGeometry::kClasses; ++c)
        if (cells.members(c)) classes[classCount++] = c;
    std::int32_t places[kTermsPerRow];
    double values[kTermsPerRow];
    ForwardRow row{&cells, {}, 0, 0, 0, 0, 0, 0, 0, 0, plan.T, 0, places, values, kTermsPerRow};
    // A radius's class, and its reach and far value into each class, found
    // again only when the radius changes.
    double lastRadius = std::numeric_limits<double>::quiet_NaN();
    double reach[GridGeometry::kClasses], far[GridGeometry::kClasses];
    int own = 0;
    bool full = false;
    cells.visitInTiles([&](std::int32_t p, std::int32_t ky, std::int32_t kz) {
        if (poll.stop(kGridRowPairs)) return true;
        row.x = xs[p], row.y = ys[p], row.z = zs[p], row.i = rows[p];
        if (!(rs[p] == lastRadius)) {
            lastRadius = row.r = rs[p];
            own = cells.classOf(row.r);
            for (int k = 0; k < classCount; ++k) {
                reach[k] = rowReach(cells, classes[k], row.r, plan);
                far[k] = farSquared(cells, classes[k], row.r, plan);
            }
        }
        int found = 0;
        for (int k = 0; k < classCount; ++k) {
            const int c = classes[k];
            if (c < own) continue;  // met from the points of that class
            // Built in place: a copy of a box just written stalls on its stores.
            row.box = cells.box(c, row.x, row.y, row.z, reach[k]);
            const SortedCells::Box& b = row.box;
            if (c == own) {
                row.firstY = ky, row.firstZ = kz, row.first = p + 1;
            } else {
                row.firstY = b.lo[1], row.firstZ = b.lo[2];
                row.first = cells.start(b.first + (b.lo[2] * b.n + b.lo[1]) * b.n + b.lo[0]);
            }
            row.far = far[k];
            row.places = places + found, row.values = values + found, row.capacity = kTermsPerRow - found;
            const int more = rowTerms(row);
            if (more < 0) return full = true;
            found += more;
        }
        if (!kept.room(found)) return full = true;
        for (int k = 0; k < found; ++k) kept.keep(p, places[k], values[k]);
        return false;
    });
    return full;
}

// The sum over the rows sorted by cell, where the included pairs fit in
// the workspace at once: each pair is met once, from one of its two points
// (see ForwardRow; with one size class, from a group of points of a line,
// see ForwardGroup), and its term is kept, with its two rows, in the order
// met, each row counting the terms it is the later row of. Once the walk
// is done, the sorted copy's memory (`copyMemory`) is free, and the terms
// are put there by their later row (a counting sort), then each row's few
// into ascending j; they are then added straight through, so the sum takes
// the loop's terms in the loop's order. Read off lists (a row's terms
// linked in the order met), each row's terms would wait on memory and on
// branches that follow how many it has. Returns false, with nothing added,
// when the terms expected (with a quarter to spare) or met do not fit.
bool sumForwardPairs(ConstSphereTable table, const SortedCells& cells, GridWorkspace copyMemory,
                     const SumPlan& plan, double expected, ForwardRowTerms rowTerms, ForwardGroupTerms groupTerms,
                     InterruptPoll& poll, double& S) {
    const std::int32_t count = table.rows;
    const GridWorkspace scratch = cells.rest();
    const std::size_t countBytes = (sizeof(std::int32_t) * (std::size_t(count) + 1) + 15) / 16 * 16;
    if (!(double(scratch.bytes) >= double(countBytes) + sizeof(Term) * (1.25 * expected + kTermsPerRow)))
        return false;
    ForwardKept kept;
    kept.rows = cells.rows();
    // counts[i + 1]: the terms of row i; after the walk, where each row's start.
    kept.counts = static_cast<std::int32_t*>(scratch.data);
    kept.terms = reinterpret_cast<Term*>(static_cast<char*>(scratch.data) + countBytes);
    // By row, the terms need only j.
    const std::size_t skip = (16 - reinterpret_cast<std::uintptr_t>(copyMemory.data) % 16) % 16;
    RowTerm* sorted = reinterpret_cast<RowTerm*>(static_cast<char*>(copyMemory.data) + skip);
    const std::size_t sortedRoom = copyMemory.bytes > skip ? (copyMemory.bytes - skip) / sizeof(RowTerm) : 0;
    kept.capacity = std::min<std::size_t>(
        {(scratch.bytes - countBytes) / sizeof(Term), sortedRoom, std::size_t(std::numeric_limits<std::int32_t>::max())});
    std::fill(kept.counts, kept.counts + count + 1, 0);

    int classCount = 0, onlyClass = 0;
    for (int c = 0; c < GridGeometry::kClasses; ++c)
        if (cells.members(c)) ++classCount, onlyClass = c;
    const bool full = classCount == 1 && groupTerms
                          ? walkForwardGroups(cells, plan, groupTerms, onlyClass, poll, kept)
                          : walkForwardRows(cells, plan, rowTerms, poll, kept);
    if (poll.stopped()) return true;
    if (full) return false;
    kept.countTheRest();
    addTermsByRow(kept.terms, kept.met, kept.counts, count, sorted, poll, S);
    return true;
}

// A straight line through points (i, t) by least squares: the terms t a row
// i is expected to have.
class TermsLine {
public:
    void add(double i, double t) { n_ += 1, si_ += i, st_ += t, sii_ += i * i, sit_ += i * t; }
    // Fits the line to the points added since the last fit.
    void fit() {
        if (n_ == 0) return;
        const double spread = n_ * sii_ - si_ * si_;
        b_ = spread > 0 ? (n_ * sit_ - si_ * st_) / spread : 0.0;
        a_ = (st_ - b_ * si_) / n_;
        n_ = si_ = st_ = sii_ = sit_ = 0;
    }
    double at(double i) const { return std::max(a_ + b_ * i, 0.0); }

private:
    double n_ = 0, si_ = 0, st_ = 0, sii_ = 0, sit_ = 0, a_ = 0, b_ = 0;
};

// One row's included terms with the earlier rows, from its boxes in the
// sorted copy, in ascending j.
class RowTerms {
public:
    RowTerms(const SortedCells& cells, const SumPlan& plan, SortedRowTerms kernel)
        : cells_(cells), plan_(plan), kernel_(kernel) {
        for (int c = 0; c < GridGeometry::kClasses; ++c)
            if (cells.members(c)) classes_[classCount_++] = c;
        row_ = SortedRow{&cells, classCount_, boxes_, far_, 0, 0, 0, 0, plan.T, 0, js_, unordered_, nullptr,
                         kTermsPerRow, order_};
    }

    // The terms of the row at sorted place p into out, which has room for
    // kTermsPerRow; -1 when there are more.
    int few(std::int32_t p, double* out) {
        aim(p);
        row_.values = out;
        return kernel_(row_);
    }

    // The same into room[0 ..], which holds `doubles` values: the terms go
    // to its start, and the search's scratch behind them (the terms found
    // and their js, and what orders them: 32 bytes a term). -1 when the row
    // has more terms than that leaves room for.
    int many(std::int32_t p, double* room, std::size_t doubles) {
        constexpr std::size_t kTermBytes = 2 * sizeof(double) + 4 * sizeof(std::int32_t);
        constexpr std::size_t kRowBytes = (kRankedTerms + 2) * sizeof(std::int32_t);
        const std::size_t bytes = doubles * sizeof(double);
        const std::size_t most =
            std::min<std::size_t>((bytes - std::min(bytes, kRowBytes)) / kTermBytes, std::numeric_limits<int>::max() / 4);
        if (most <= std::size_t(kTermsPerRow)) return -1;
        aim(p);
        SortedRow q = row_;
        q.values = room, q.found = room + most;
        q.js = reinterpret_cast<std::int32_t*>(room + 2 * most);
        q.order = q.js + most + kRankedTerms;
        q.capacity = static_cast<int>(most);
        return kernel_(q);
    }

private:
    // The row's centre and radius, and its boxes: its reach and far value
    // into each class are found again only when the radius changes.
    void aim(std::int32_t p) {
        SortedRow& q = row_;
        q.x = xs_[p], q.y = ys_[p], q.z = zs_[p], q.r = rs_[p], q.i = rows_[p];
        if (!(q.r == lastRadius_)) {
            lastRadius_ = q.r;
            for (int k = 0; k < classCount_; ++k) {
                reach_[k] = rowReach(cells_, classes_[k], q.r, plan_);
                far_[k] = farSquared(cells_, classes_[k], q.r, plan_);
            }
        }
        for (int k = 0; k < classCount_; ++k) boxes_[k] = cells_.box(classes_[k], q.x, q.y, q.z, reach_[k]);
    }

    const SortedCells& cells_;
    const double *xs_ = cells_.x(), *ys_ = cells_.y(), *zs_ = cells_.z(), *rs_ = cells_.r();
    const std::int32_t* rows_ = cells_.rows();
    const SumPlan& plan_;
    SortedRowTerms kernel_;
    int classes_[GridGeometry::kClasses], classCount_ = 0;
    SortedCells::Box boxes_[GridGeometry::kClasses];
    double far_[GridGeometry::kClasses], reach_[GridGeometry::kClasses];
    double lastRadius_ = std::numeric_limits<double>::quiet_NaN();
    std::int32_t js_[kTermsPerRow + kRankedTerms];
    double unordered_[kTermsPerRow];
    std::int32_t order_[3 * kTermsPerRow + 1];
    SortedRow row_;
};

// Where a row's terms start in a slice and how many there are, side by
// side: rows are kept out of order, and each then writes one cache line.
struct Run {
    std::int32_t first, count;
};

// Rows i0 .. i0 + length - 1 of the sorted route, in one walk over the
// cells, added to S in the loop's order; returns the first row not added
// (a row whose terms no longer fit is left for the next slice). A row with
// more than kTermsPerRow terms is searched again with the room the slice
// has left. The slice's first row is found before the walk; where it does
// not fit, nothing is added and i0 is returned, unless the slice is one
// row long: then the row is added by the loop over all earlier rows. With
// the plug-in's workspace that row has more terms than three quarters of
// its earlier rows, so that loop costs about as much as its terms.
std::int32_t sumSlice(ConstSphereTable table, double T, const SortedCells& cells, RowTerms& search,
                      GridWorkspace scratch, std::int32_t i0, std::size_t length, InterruptPoll& poll,
                      TermsLine& line, double& S) {
    constexpr std::int32_t kNotDone = -2, kPlain = -1;
    const std::int32_t* rows = cells.rows();
    // Per row, its Run, behind the terms' values.
    double* values = static_cast<double*>(scratch.data);
    const std::size_t capacity = std::min<std::size_t>((scratch.bytes - sizeof(Run) * length) / sizeof(double),
                                                       std::numeric_limits<std::int32_t>::max());
    Run* runs = reinterpret_cast<Run*>(values + capacity);
    for (std::size_t k = 0; k < length; ++k) runs[k].count = kNotDone;
    double termValues[kTermsPerRow];
    std::size_t used = 0;
    bool full = false;
    // Row p's terms to their place; false, with full set, when there is no room.
    const auto keep = [&](std::int32_t p) {
        const std::size_t k = static_cast<std::size_t>(rows[p] - i0);
        // Put straight in place where a row's most terms fit there.
        const bool inPlace = capacity - used >= std::size_t(kTermsPerRow);
        int found = search.few(p, inPlace ? values + used : termValues);
        if (found < 0) {
            found = search.many(p, values + used, capacity - used);
            poll.stop(kManyTermPairs * std::max(found, kTermsPerRow));
        } else if (!inPlace && used + std::size_t(found) <= capacity) {
            std::copy(termValues, termValues + found, values + used);
        }
        if (found < 0 || used + std::size_t(found) > capacity) return !(full = true);
        runs[k] = {static_cast<std::int32_t>(used), found};
        used += found;
        return true;
    };
    std::int32_t place0 = 0;
    while (rows[place0] != i0) ++place0;
    if (!keep(place0)) {
        if (length > 1) return i0;
        full = false, runs[0].count = kPlain;
    }
    // The slice's places of a stretch of a line are picked out first, with
    // no branch on each: its rows lie all over the walk, and a branch on
    // each place would often be mispredicted.
    constexpr std::int32_t kPicked = kPickedPlaces;
    std::int32_t picked[kPicked];
    cells.visitLinesInTiles([&](std::int32_t from, std::int32_t to, std::int32_t, std::int32_t) {
        for (std::int32_t p0 = from; p0 < to; p0 += kPicked) {
            const std::int32_t p1 = std::min(to, p0 + kPicked);
            int n = 0;
            for (std::int32_t p = p0; p < p1; ++p) {
                picked[n] = p;
                n += static_cast<std::size_t>(std::int64_t(rows[p]) - i0) < length && p != place0;
            }
            for (int k = 0; k < n; ++k)
                if (poll.stop(kGridRowPairs) || !keep(picked[k])) return true;
        }
        return false;
    });
    if (poll.stopped()) return i0;

    // The runs lie in the order of the cells: ask for each one's first and
    // last values early, as a run of ten values often spans two cache lines.
    constexpr std::int32_t kAhead = kAheadRuns;
    const std::int32_t end = i0 + static_cast<std::int32_t>(length);
    // Only a slice that leaves rows for another one draws the line anew.
    const bool last = !full && end == table.rows;
    std::int32_t i = i0;
    for (; i < end; ++i) {
        if (poll.stop(kAddedRowPairs)) return i;
        const std::int32_t k = i - i0;
        const Run run = runs[k];
        if (run.count == kNotDone) break;
#if defined(__GNUC__)
        if (i + kAhead < end && runs[k + kAhead].count > 0) {
            const Run later = runs[k + kAhead];
            __builtin_prefetch(values + later.first), __builtin_prefetch(values + later.first + later.count - 1);
        }
#endif
        if (run.count == kPlain) {
            if (poll.stop(i)) return i;
            S = addRowByAllPairs(table, i, T, S);
            continue;
        }
        for (std::int32_t t = run.first; t < run.first + run.count; ++t) S = values[t] + S;
        if (!last) line.add(i, run.count);
    }
    line.fit();
    return i;
}

// The sum over the rows sorted by cell. Each row's included terms are found
// where its neighbours lie in memory, walking the cells a tile at a time, and
// kept in ascending j; they are then added row by row, i ascending, so the
// sum takes the loop's terms in the loop's order.
//
// Where all the terms a sample of rows leads to expect fit at once, each
// pair is met only once instead (sumForwardPairs). Otherwise the kept terms
// must fit in the memory left over after the sorted copy, so the rows go in
// slices (sumSlice), each one walk over the cells. A slice's length comes
// from the terms its rows are expected to have: a straight line through the
// terms of rows against their row numbers (in a packing as filled, a row has
// about as many terms as earlier rows, so the count grows with i; in a table
// sorted along an axis it stays the same), drawn first through a sample of
// rows spread over the cells, then through each slice.
double sumInCellOrder(ConstSphereTable table, const SortedCells& cells, GridWorkspace copyMemory,
                      const SumPlan& plan, SortedRowTerms rowTerms, ForwardRowTerms forwardTerms,
                      ForwardGroupTerms groupTerms, InterruptPoll& poll) {
    const std::int32_t count = table.rows;
    const GridWorkspace scratch = cells.rest();
    RowTerms search(cells, plan, rowTerms);
    const std::int32_t sample = std::min<std::int32_t>(kSampleMost, std::max<std::int32_t>(kSampleLeast, count / kSampleEvery));
    TermsLine line;
    for (std::int32_t k = 0; k < sample && k < count; ++k) {
        const std::int32_t p = static_cast<std::int32_t>(std::int64_t(k) * count / std::min(sample, count));
        int found = search.few(p, static_cast<double*>(scratch.data));
        if (found < 0) found = search.many(p, static_cast<double*>(scratch.data), scratch.bytes / sizeof(double));
        line.add(cells.rows()[p], found < 0 ? double(cells.rows()[p]) : double(found));
    }
    line.fit();
    double S = 0.0;
    // Every pair once, from one of its two points, where the terms fit.
    double expected = 0;
    for (int k = 0; k < 64; ++k) expected += line.at((k + 0.5) * count / 64) * count / 64;
    if (sumForwardPairs(table, cells, copyMemory, plan, expected, forwardTerms, groupTerms, poll, S)) return S;

    // The slices: per row, its run (8 bytes); per term, its value (8 bytes).
    const std::size_t rowBytes = 8, termBytes = sizeof(double);
    const std::size_t bytes = scratch.bytes - termBytes * kTermsPerRow;  // room for one more row always
    for (std::int32_t i0 = 0; i0 < count && !poll.stopped();) {
        std::size_t length = 0;
        const std::size_t most = std::min<std::size_t>(std::size_t(count - i0), bytes / rowBytes);
        for (double room = double(bytes); length < most; ++length) {
            room -= rowBytes + termBytes * (1.25 * line.at(double(i0 + std::int64_t(length))) + 0.25);
            if (room < 0) break;
        }
        length = std::max<std::size_t>(length, 1);
        const std::int32_t next = sumSlice(table, plan.T, cells, search, scratch, i0, length, poll, line, S);
        // A first row with more terms than the slice left room for: a slice
        // of that row alone, with the whole scratch.
        i0 = next == i0 && !poll.stopped() ? sumSlice(table, plan.T, cells, search, scratch, i0, 1, poll, line, S) : next;
    }
    return S;
}

std::size_t sortedWorkspaceBytes(std::int32_t count) {
    const std::size_t copy = SortedCells::workspaceBytes(count);
    return std::max(kSortedBytesPerSphere * static_cast<std::size_t>(count), copy) + kSortedFixedBytes;
}

}  // namespace

std::size_t sumGapCubesWorkspaceBytes(const GapSumPlan& plan) {
    switch (plan.route) {
    case SumRoute::Sorted:
        return sortedWorkspaceBytes(plan.table.rows);
    default:
        return 0;
    }
}

std::size_t sumGapCubesWorkspaceBytes(ConstSphereTable table, double T) {
    return sumGapCubesWorkspaceBytes(planGapSum(table, T));
}

SumResult sumGapCubesChecked(ConstSphereTable table, double T, GridWorkspace workspace, InterruptCheck check) {
    return sumGapCubesChecked(planGapSum(table, T), workspace, check);
}

SumResult sumGapCubesChecked(const GapSumPlan& plan, GridWorkspace workspace, InterruptCheck check) {
    InterruptPoll poll(check, kInterruptPairs);
    const GapSumKernels kernels = gapSumKernelsFor(plan.path);
    const auto result = [&poll](double S) { return SumResult{S, poll.stopped()}; };
    const ConstSphereTable table = plan.table;
    const double T = plan.T;
    if (plan.route == SumRoute::Zero) return result(0.0);
    if (plan.route == SumRoute::Sorted) {
        SortedCells cells;
        cells.classifyAs(plan.classes);
        const auto cellEdge = [&](int c) {
            return rowReach(cells, c, cells.largestRadius(c), plan);
        };
        const bool built = cells.build(workspace, table.rows, table.column(0), table.column(1), table.column(2),
                                       table.column(3), plan.lo, plan.hi, kSortedPointsPerCell, cellEdge, &poll,
                                       kSortPointPairs);
        if (poll.stopped()) return result(0.0);
        if (built && cells.rest().bytes >= kSortedLeastScratch) {
            // The sorted copy's memory: free once the cells are walked.
            const GridWorkspace copyMemory{workspace.data, std::size_t(static_cast<char*>(cells.rest().data) -
                                                                       static_cast<char*>(workspace.data))};
            return result(sumInCellOrder(table, cells, copyMemory, plan, kernels.sortedRow, kernels.forwardRow,
                                         kernels.forwardGroup, poll));
        }
    }
    return result(kernels.allPairs(table, T, &poll));
}

double sumGapCubes(ConstSphereTable table, double T, GridWorkspace workspace) {
    return sumGapCubesChecked(table, T, workspace, InterruptCheck{}).sum;
}
