#include "cell_grid.h"

#include "grid_tuning.h"

namespace {

// Points per cell aimed at: few enough that most cells keep every point
// inline, many enough that the cells stay within the memory bound.
constexpr std::int32_t kPointsPerCell = 6;
// A class of few points gets up to this many cells all the same: a few kB,
// and its cells then hold one or two points.
constexpr std::int32_t kSmallClassCells = 32;
// The cost rule's measure takes cells of about three points, up to 64 for a
// small class: the cells its break-even points were found with.
constexpr std::int32_t kMeasurePointsPerCell = 3;
constexpr std::int32_t kMeasureSmallClassCells = 64;

std::int64_t cellBudget(std::int32_t count) {
    return std::int64_t(count) / kPointsPerCell + std::int64_t(CellGrid::kClasses) * kSmallClassCells;
}

}  // namespace

double searchReach(double bound, double magnitude) {
    const double P = bound > 0x1p-500 ? bound : 0x1p-500;
    return P * (1 + 0x1p-30) + magnitude * 0x1p-30;
}

std::size_t CellGrid::workspaceBytes(std::int32_t count) {
    if (count < 0) count = 0;
    CellGrid sized;
    WorkspaceCarver carver{GridWorkspace{}};
    sized.takeArrays(carver, static_cast<std::size_t>(cellBudget(count)), count);
    return carver.needed();
}

void CellGrid::takeArrays(WorkspaceCarver& carver, std::size_t cells, std::int32_t count) {
    compact_ = carver.take<float>(cells * kCompactFloats);
    cellRows_ = carver.take<std::int32_t>(cells * kCompactSlots);
    overflow_ = carver.take<std::int32_t>(cells);
    nextRow_ = carver.take<std::int32_t>(std::size_t(count));
    entryRow_ = carver.take<std::int32_t>(std::size_t(count));
}

double CellGrid::searchedShare(std::int32_t members, double span, double reach) {
    const std::int64_t n =
        GridGeometry::cellsPerAxisFor(members, span, reach, kMeasurePointsPerCell, kMeasureSmallClassCells);
    if (n < 3) return 1.0;
    const double side = std::min(1.0, (2 * reach + span / double(n)) / span);
    return side * side * side;
}

bool CellGrid::placeGrids(std::int32_t count, double lo, double hi, const double* edges, InterruptPoll* poll) {
    const std::int64_t total = geometry_.place(lo, hi, edges, kPointsPerCell, kSmallClassCells);
    if (total > cellBudget(count)) return false;

    const std::size_t cells = static_cast<std::size_t>(total);
    WorkspaceCarver carver(workspace_);
    takeArrays(carver, cells, count);
    if (!carver.fits()) return false;
    adviseHugePages(workspace_.data, workspace_.bytes);
    prefetching_ = carver.used() > grid_tuning::kCachedGridBytes;

    for (std::size_t k = 0; k < cells; ++k) {
        float* cell = compact_ + k * kCompactFloats;
        for (int slot = 0; slot < kCompactSlots; ++slot) cell[slot] = std::numeric_limits<float>::infinity();
        for (int slot = kCompactSlots; slot < kCompactFloats; ++slot) cell[slot] = 0.0f;
        overflow_[k] = -1;
        // Its row numbers are read only where a slot is taken; for a caller
        // with a check, written now all the same: fresh memory is slowest
        // the first time it is touched, and here the check hears of it.
        if (poll) std::fill(cellRows_ + k * kCompactSlots, cellRows_ + (k + 1) * kCompactSlots, -1);
        // On fresh memory a slice takes up to a few ms: counted as that many
        // tests of a candidate.
        if ((k + 1) % grid_tuning::kSliceCells == 0 && poll && poll->stop(std::int64_t(1) << 22)) return false;
    }
    entries_ = 0;
    return true;
}

void CellGrid::insert(std::int32_t row, double x, double y, double z, double r) {
    const std::int64_t cell = cellOf(classOf(r), x, y, z);
    constexpr int n = kCompactSlots;
    float* slots = compact_ + cell * kCompactFloats;
    for (int k = 0; k < n; ++k) {
        if (slots[k] == std::numeric_limits<float>::infinity()) {
            slots[k] = static_cast<float>(x);
            slots[n + k] = static_cast<float>(y);
            slots[2 * n + k] = static_cast<float>(z);
            slots[3 * n + k] = static_cast<float>(r);
            cellRows_[cell * n + k] = row;
            return;
        }
    }
    entryRow_[entries_] = row;
    nextRow_[entries_] = overflow_[cell];
    overflow_[cell] = entries_++;
}

