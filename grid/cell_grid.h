#pragma once

// A cell grid over a cube of points, for finding the points near a query
// point without looking at all of them. It knows nothing of what the points
// are tested for: it walks the cells that meet a query box (BoxWalk), and
// proves which points it may leave out.
//
// The points are spheres with a radius. They fall into up to kClasses size
// classes (radii within a factor of 4 of each other), each with a grid of its
// own, so that a small query is not flooded by small spheres in cells sized
// for large ones. Each cell holds kCompactSlots points inline, their values
// rounded to float, so a walk reads the cell's own cache lines; further
// points of a crowded cell go to an overflow list of row numbers.
//
// All memory comes from a workspace the caller hands over (the plug-ins get it
// from the host); its size depends only on the number of points.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "grid_geometry.h"
#include "interrupt_check.h"
#include "search_mode.h"
#include "workspace.h"

// The half-width of the box a query must search so that every point left
// outside it is proven farther than `bound` as the routines compute a
// distance, sqrt((dx*dx + dy*dy) + dz*dz) with each operation rounded.
// `magnitude` bounds the absolute value of every coordinate.
//
// Proof. Let u = 2^-53, P = max(bound, 2^-500) and
// R = P*(1 + 2^-30) + magnitude*2^-30, each operation rounded. A point at
// coordinate v along some axis is left out only when its cell along that axis
// lies outside [cell(fl(x - R)), cell(fl(x + R))] around the query's x. The
// cell of a coordinate is a clamped floor of fl(fl(v - lo) * inv) with inv > 0,
// a monotone function of v, so cell(v) > cell(fl(x + R)) means v > fl(x + R)
// >= x + R - u*|x + R|, and likewise on the other side: |v - x| > m with
// m = R - u*(|x| + R) >= R(1 - u) - u*magnitude >= P(1 + 2^-30)(1 - 2^-51),
// as the margin magnitude*2^-30 covers u*magnitude and the roundings of R.
// Then m > 2^-501, so the computed |dx| >= m(1 - u) is normal, dx*dx does not
// underflow (it may overflow to +inf, which only makes the distance larger),
// adding the other squares cannot lower the sum (monotone rounding of
// non-negative terms), and a correctly rounded square root loses at most
// another factor (1 - u)^2: dist >= m(1 - 2^-51) >= P(1 + 2^-30)(1 - 2^-50)
// > P(1 + 2^-31) > bound. The same margin is left over for callers that need
// dist to exceed bound by a relative 2^-40.
double searchReach(double bound, double magnitude);

class CellGrid {
public:
    static constexpr int kClasses = GridGeometry::kClasses;
    static constexpr int kCompactSlots = 8;
    // A cell: x, y, z and radius of its slots' points rounded to float, a
    // column of values each (two cache lines), for a first test with a
    // margin; the exact values are in the caller's table, behind the cell's
    // row numbers. Eight slots, so that a vector of eight tests a whole
    // cell. An empty slot has x = +inf (and 0 elsewhere), so a finite query
    // point is infinitely far from it and every test the routines make
    // passes it.
    static constexpr int kCompactFloats = 4 * kCompactSlots;

    // The share of the cube [lo, lo + span]^3 that the cells searched around
    // a point cover, for `members` points of one class and a query reach, in
    // cells of about three points: the cost rule's measure of what a grid
    // saves over all pairs, in the terms both routines' break-even points
    // are given in. 1 when the grid would search everything.
    static double searchedShare(std::int32_t members, double span, double reach);

    // Workspace bytes for `count` points, whatever their radii and places: at
    // most about 36 bytes per point.
    static std::size_t workspaceBytes(std::int32_t count);

    // Step 1: sorts the radii of all points to come, radiusOf(0..count-1)
    // (finite), into classes.
    template <class RadiusOf>
    void classify(std::int32_t count, RadiusOf radiusOf) {
        geometry_.classify(count, radiusOf);
    }
    // Or takes the classes a grid geometry has sorted them into.
    void classifyAs(const GridGeometry& classes) { geometry_ = classes; }

    // Step 2: lays out the grid in `workspace` over the cube [lo, hi]^3 that
    // holds every point; `cellEdge(c)` is a wanted smallest cell edge for class
    // c (its own query reach). Returns false when the workspace is too small,
    // or when `poll`, told of the cells' clearing as it goes (hundreds of MB
    // for the largest tables), says stop.
    template <class CellEdge>
    bool layout(GridWorkspace workspace, std::int32_t count, double lo, double hi, CellEdge cellEdge,
                InterruptPoll* poll = nullptr);

    // The points of class c (0 when the class is empty), and its largest radius.
    std::int32_t members(int c) const { return geometry_.members(c); }
    double largestRadius(int c) const { return geometry_.largestRadius(c); }
    int classOf(double r) const { return geometry_.classOf(r); }
    const GridGeometry& geometry() const { return geometry_; }

    void insert(std::int32_t row, double x, double y, double z, double r);

    // The cells of class c's grid that meet the box of half-width `reach`
    // around (x, y, z).
    using Box = GridGeometry::Box;
    // The cell of class c's grid that holds (x, y, z); it lies in every box
    // around that point.
    std::int64_t cellOf(int c, double x, double y, double z) const { return geometry_.cellOf(c, x, y, z); }

    // Walks the cells of a box, but for one cell (-1: none), which a caller
    // may have looked at first.
    class BoxWalk {
    public:
        BoxWalk(const Box& b, std::int64_t skip) : b_(b), skip_(skip), kx_(b.lo[0] - 1), ky_(b.lo[1]), kz_(b.lo[2]) {}
        bool next(std::int64_t& cell) {
            for (;;) {
                if (++kx_ > b_.hi[0]) {
                    kx_ = b_.lo[0];
                    if (++ky_ > b_.hi[1]) {
                        ky_ = b_.lo[1];
                        if (++kz_ > b_.hi[2]) return false;
                    }
                }
                cell = b_.first + (kz_ * b_.n + ky_) * b_.n + kx_;
                if (cell != skip_) return true;
            }
        }

    private:
        const Box& b_;
        std::int64_t skip_;
        std::int32_t kx_, ky_, kz_;
    };
    Box box(int c, double x, double y, double z, double reach) const { return geometry_.box(c, x, y, z, reach); }
    // Asks the memory early for a box's cells, or for one cell: that of
    // (x, y, z) in class c's grid, which it returns, or a cell by number.
    void prefetch(const Box& b) const {
        if (!prefetching_) return;
        // A row of the box is one stretch of memory: every cache line of it.
        for (std::int32_t kz = b.lo[2]; kz <= b.hi[2]; ++kz) {
            for (std::int32_t ky = b.lo[1]; ky <= b.hi[1]; ++ky) {
                const std::int64_t line = b.first + (kz * b.n + ky) * b.n;
                for (const char* at = cellAddress(line + b.lo[0]); at < cellAddress(line + b.hi[0] + 1); at += 64)
                    prefetchLine(at);
            }
        }
    }
    std::int64_t prefetchCell(int c, double x, double y, double z) const { return prefetchCell(cellOf(c, x, y, z)); }
    std::int64_t prefetchCell(std::int64_t cell) const {
        if (prefetching_) {
            prefetchLine(cellAddress(cell));
            prefetchLine(cellAddress(cell) + 64);
            prefetchLine(overflow_ + cell);
        }
        return cell;
    }
    // A cell's kCompactFloats values and its slots' row numbers, and its
    // overflow list: entries from overflowHead, following nextEntry to -1.
    const float* compactData(std::int64_t cell) const { return compact_ + cell * kCompactFloats; }
    const std::int32_t* cellRows(std::int64_t cell) const { return cellRows_ + cell * kCompactSlots; }
    // A cell has an overflow list only when all its slots are taken.
    std::int32_t overflowHead(std::int64_t cell) const {
        const bool full = compact_[cell * kCompactFloats + kCompactSlots - 1] != std::numeric_limits<float>::infinity();
        return full ? overflow_[cell] : -1;
    }
    std::int32_t nextEntry(std::int32_t entry) const { return nextRow_[entry]; }
    std::int32_t entryRow(std::int32_t entry) const { return entryRow_[entry]; }

private:
    bool placeGrids(std::int32_t count, double lo, double hi, const double* edges, InterruptPoll* poll);
    // The cells' and the overflow lists' arrays, in the order they are laid
    // out: the one layout that both sizes and places them.
    void takeArrays(WorkspaceCarver& carver, std::size_t cells, std::int32_t count);
    const char* cellAddress(std::int64_t cell) const {
        return reinterpret_cast<const char*>(compact_ + cell * kCompactFloats);
    }

    GridGeometry geometry_;
    float* compact_ = nullptr;         // kCompactFloats per cell
    std::int32_t* cellRows_ = nullptr; // a row number per slot
    std::int32_t* overflow_ = nullptr; // head of each cell's overflow list, -1 when none
    std::int32_t* nextRow_ = nullptr;  // overflow lists: next entry, by entry
    std::int32_t* entryRow_ = nullptr; // overflow lists: row number, by entry
    std::int32_t entries_ = 0;
    GridWorkspace workspace_;
    // Whether cells are asked for ahead: not where the grid stays in a
    // core's cache.
    bool prefetching_ = true;
};

template <class CellEdge>
bool CellGrid::layout(GridWorkspace workspace, std::int32_t count, double lo, double hi, CellEdge cellEdge,
                      InterruptPoll* poll) {
    workspace_ = workspace;
    double edges[kClasses];
    for (int c = 0; c < kClasses; ++c) edges[c] = members(c) > 0 ? cellEdge(c) : 0.0;
    return placeGrids(count, lo, hi, edges, poll);
}

