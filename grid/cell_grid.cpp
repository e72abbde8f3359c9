#include "cell_grid.h"

#include <type_traits>

#include "grid_tuning.h"

namespace {

constexpr std::size_t kAlign = 64;  // a cache line
// Points per cell aimed at: few enough that most cells keep every point
// inline, many enough that the cells stay within the memory bound.
constexpr std::int32_t pointsPerCell(CellGrid::Format format) {
    return format == CellGrid::Format::Exact ? 3 : 6;
}
// A class of few points gets up to this many cells all the same: a few kB
// (as many for either format), and its cells then hold one or two points.
constexpr std::int32_t smallClassCells(CellGrid::Format format) {
    return format == CellGrid::Format::Exact ? 64 : 32;
}

std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

std::int64_t cellBudget(std::int32_t count, CellGrid::Format format) {
    return std::int64_t(count) / pointsPerCell(format) + std::int64_t(CellGrid::kClasses) * smallClassCells(format);
}

}  // namespace

double searchReach(double bound, double magnitude) {
    const double P = bound > 0x1p-500 ? bound : 0x1p-500;
    return P * (1 + 0x1p-30) + magnitude * 0x1p-30;
}

std::size_t CellGrid::workspaceBytes(std::int32_t count, Format format) {
    if (count < 0) count = 0;
    const std::size_t cells = static_cast<std::size_t>(cellBudget(count, format));
    const std::size_t cellBytes = format == Format::Exact ? kCellDoubles * sizeof(double) : kCompactFloats * sizeof(float);
    return kAlign + roundUp(cells * cellBytes) + roundUp(cells * slotsOf(format) * sizeof(std::int32_t)) +
           roundUp(cells * sizeof(std::int32_t)) + 2 * roundUp(std::size_t(count) * sizeof(std::int32_t));
}

// Cells per axis for `members` points: about pointsPerCell points a cell
// (or one, for a class of few points), but no cell smaller than `edge` (the
// class's own query reach), so that a query meets few cells.
static std::int64_t cellsPerAxisFor(std::int32_t members, double span, double edge, CellGrid::Format format) {
    return GridGeometry::cellsPerAxisFor(members, span, edge, pointsPerCell(format), smallClassCells(format));
}

double CellGrid::searchedShare(std::int32_t members, double span, double reach) {
    const std::int64_t n = cellsPerAxisFor(members, span, reach, Format::Exact);
    if (n < 3) return 1.0;
    const double side = std::min(1.0, (2 * reach + span / double(n)) / span);
    return side * side * side;
}

bool CellGrid::placeGrids(std::int32_t count, double lo, double hi, const double* edges, InterruptPoll* poll) {
    const std::int64_t total = geometry_.place(lo, hi, edges, pointsPerCell(format_), smallClassCells(format_));
    if (total > cellBudget(count, format_)) return false;

    // Carve the workspace, aligned to cache lines.
    const std::size_t cells = static_cast<std::size_t>(total);
    char* at = static_cast<char*>(workspace_.data);
    char* end = at + workspace_.bytes;
    if (!at) return false;
    at += (kAlign - reinterpret_cast<std::uintptr_t>(at) % kAlign) % kAlign;
    auto take = [&](std::size_t bytes) {
        char* p = at;
        at += roundUp(bytes);
        return p;
    };
    cells_ = nullptr;
    compact_ = nullptr;
    if (format_ == Format::Exact)
        cells_ = reinterpret_cast<double*>(take(cells * kCellDoubles * sizeof(double)));
    else
        compact_ = reinterpret_cast<float*>(take(cells * kCompactFloats * sizeof(float)));
    cellRows_ = reinterpret_cast<std::int32_t*>(take(cells * slotsOf(format_) * sizeof(std::int32_t)));
    overflow_ = reinterpret_cast<std::int32_t*>(take(cells * sizeof(std::int32_t)));
    nextRow_ = reinterpret_cast<std::int32_t*>(take(std::size_t(count) * sizeof(std::int32_t)));
    entryRow_ = reinterpret_cast<std::int32_t*>(take(std::size_t(count) * sizeof(std::int32_t)));
    if (at > end) return false;
    adviseHugePages(workspace_.data, workspace_.bytes);
    prefetching_ = std::size_t(at - static_cast<char*>(workspace_.data)) > grid_tuning::kCachedGridBytes;

    const double infinity = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < cells; ++k) {
        if (cells_) {
            double* cell = cells_ + k * kCellDoubles;
            for (int slot = 0; slot < kSlots; ++slot) cell[slot] = infinity;
            for (int slot = kSlots; slot < kCellDoubles; ++slot) cell[slot] = 0.0;
        } else {
            float* cell = compact_ + k * kCompactFloats;
            for (int slot = 0; slot < kCompactSlots; ++slot) cell[slot] = std::numeric_limits<float>::infinity();
            for (int slot = kCompactSlots; slot < kCompactFloats; ++slot) cell[slot] = 0.0f;
        }
        overflow_[k] = -1;
        // Its row numbers are read only where a slot is taken; for a caller
        // with a check, written now all the same: fresh memory is slowest
        // the first time it is touched, and here the check hears of it.
        if (poll) std::fill(cellRows_ + k * slotsOf(format_), cellRows_ + (k + 1) * slotsOf(format_), -1);
        // On fresh memory a slice takes up to a few ms: counted as that many
        // tests of a candidate.
        constexpr std::size_t kSliceCells = 4096;
        if ((k + 1) % kSliceCells == 0 && poll && poll->stop(std::int64_t(1) << 22)) return false;
    }
    entries_ = 0;
    return true;
}

void CellGrid::insert(std::int32_t row, double x, double y, double z, double r) {
    const std::int64_t cell = cellOf(classOf(r), x, y, z);
    const int n = slotsOf(format_);
    const auto place = [&](auto* slots) {
        using Value = std::remove_pointer_t<decltype(slots)>;
        for (int k = 0; k < n; ++k) {
            if (slots[k] == std::numeric_limits<Value>::infinity()) {
                slots[k] = static_cast<Value>(x);
                slots[n + k] = static_cast<Value>(y);
                slots[2 * n + k] = static_cast<Value>(z);
                slots[3 * n + k] = static_cast<Value>(r);
                cellRows_[cell * n + k] = row;
                return true;
            }
        }
        return false;
    };
    if (cells_ ? place(cells_ + cell * kCellDoubles) : place(compact_ + cell * kCompactFloats)) return;
    entryRow_[entries_] = row;
    nextRow_[entries_] = overflow_[cell];
    overflow_[cell] = entries_++;
}

