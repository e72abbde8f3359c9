#include "fill_spheres.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dead_blocks.h"
#include "fill_spheres_paths.h"
#include "fill_tuning.h"
#include "grid_fill.h"
#include "map_switch.h"

using namespace fill_tuning;

namespace {

// Why a rejected candidate ends the call, if it does: its limit against the
// first sphere j that rejects it is NaN or +inf (nothing can ever pass), its
// distance is NaN (L is not finite), or the sphere has used its attempts.
FillOutcome stopFor(double limit, double dist, std::int64_t attempt) {
    if (!(limit < std::numeric_limits<double>::infinity())) return FillOutcome::LimitNotFinite;
    if (std::isnan(dist)) return FillOutcome::EdgeNotFinite;
    if (attempt >= kMaxAttemptsPerSphere) return FillOutcome::AttemptCap;
    return FillOutcome::Complete;
}

// One call: each sphere in turn takes attempts until one is placed or the
// call stops. The first plan.gridFrom spheres test each candidate against
// every earlier sphere; later ones search the grid, where the map of dead
// blocks and proofs from a candidate's own cells reject most attempts
// without a search.
class SequentialFill {
public:
    SequentialFill(const double* diameters, double L, double s, RandomSource& random, SphereTable table,
                   const FillPlan& plan, GridWorkspace workspace, InterruptCheck check)
        : diameters_(diameters), L_(L), s_(s), random_(random), count_(table.rows), xs_(table.column(0)),
          ys_(table.column(1)), zs_(table.column(2)), rs_(table.column(3)), kernels_(fillKernelsFor(plan.path)),
          poll_(check, kInterruptInterval), gridFrom_(layOutGrid(plan, workspace)),
          gridFill_(grid_, kernels_.gridConflict, kernels_.ownCellsReject, xs_, ys_, zs_, rs_, L, s,
                    plan.radiusBound, random),
          map_(plan, diameters, L, s, afterGrid(plan, workspace), poll_) {}

    FillStatus run() {
        // Stopped while the grid was laid out: nothing drawn.
        if (poll_.stopped()) return interrupted(0);
        for (std::int32_t i = 0; i < count_; ++i) {
            const double r = diameters_[i] * 0.5;
            if (i < gridFrom_) {
                if (!placeByAllPairs(i, r)) return status_;
                status_.placed = i + 1;
                continue;
            }
            if (i == gridFrom_)
                for (std::int32_t j = 0; j < i; ++j) grid_.insert(j, xs_[j], ys_[j], zs_[j], rs_[j]);
            gridFill_.setRadius(r);
            if (!map_.beforeSphere(i, xs_, ys_, zs_, rs_, gridFill_)) return interrupted(0);
            if (!placeInGrid(i, r)) return status_;
            status_.placed = i + 1;
            map_.placed(i, r, status_.attempts);
        }
        return status_;
    }

private:
    // The grid over the cube, in the workspace's first part: the sphere from
    // which it serves, count where it does not (or the workspace is short).
    std::int32_t layOutGrid(const FillPlan& plan, GridWorkspace workspace) {
        if (!plan.usesGrid()) return count_;
        grid_.classifyAs(plan.classes);
        const double lowest = L_ < 0 ? L_ : 0.0, highest = L_ < 0 ? 0.0 : L_;
        // A class's cells are as wide as its largest limit, (r_max + r_max) + s.
        const auto cellEdge = [this](int c) { return (grid_.largestRadius(c) + grid_.largestRadius(c)) + s_; };
        return grid_.layout(workspace, count_, lowest, highest, cellEdge, &poll_)
                   ? plan.gridFrom
                   : count_;
    }
    static GridWorkspace afterGrid(const FillPlan& plan, GridWorkspace workspace) {
        return workspace.bytes > plan.gridBytes
                   ? GridWorkspace{static_cast<char*>(workspace.data) + plan.gridBytes, workspace.bytes - plan.gridBytes}
                   : GridWorkspace{};
    }

    bool placeByAllPairs(std::int32_t i, double r);
    bool placeInGrid(std::int32_t i, double r);
    std::int64_t skipRejected(std::int32_t i, std::int64_t attempt, bool viaMap);
    bool verdictOfAllPairs(std::int32_t i, double x, double y, double z, double r, std::int64_t attempt);
    bool endAtCap(std::int32_t i, double r, const Attempt& last);

    void writeRow(std::int32_t i, double x, double y, double z, double r) {
        xs_[i] = x, ys_[i] = y, zs_[i] = z, rs_[i] = r;
    }
    FillStatus interrupted(std::int64_t attempts) {
        status_.outcome = FillOutcome::Interrupted;
        status_.attempts = attempts;
        return status_;
    }

    const double* diameters_;
    double L_, s_;
    RandomSource& random_;
    std::int32_t count_;
    double *xs_, *ys_, *zs_, *rs_;
    FillKernels kernels_;
    InterruptPoll poll_;
    CellGrid grid_;
    std::int32_t gridFrom_;
    GridFill gridFill_;
    MapSwitch map_;
    FillStatus status_{0, 0, FillOutcome::Complete, -1};
    // Work done since the check was last told: the last attempt's, counted
    // at the next one, the next sphere's first included.
    std::int64_t work_ = 0;
};

// A sphere before the grid: each candidate is tested against every earlier
// sphere. False where the call ends.
bool SequentialFill::placeByAllPairs(std::int32_t i, double r) {
    for (std::int64_t attempt = 1;; ++attempt) {
        if (poll_.stop(work_)) {
            interrupted(attempt - 1);
            return false;
        }
        work_ = i + 1;
        const double x = latticeCoordinate(L_, random_.next());
        const double y = latticeCoordinate(L_, random_.next());
        const double z = latticeCoordinate(L_, random_.next());
        writeRow(i, x, y, z, r);
        status_.attempts = attempt;
        if (verdictOfAllPairs(i, x, y, z, r, attempt)) return status_.outcome == FillOutcome::Complete;
    }
}

// Whether the candidate's test against every earlier sphere decides the
// sphere: placed (no sphere rejects it, and the outcome stays Complete), or
// a stop (the outcome says which, and the first sphere that rejects it).
bool SequentialFill::verdictOfAllPairs(std::int32_t i, double x, double y, double z, double r,
                                       std::int64_t attempt) {
    const std::int32_t j = kernels_.firstConflict(xs_, ys_, zs_, rs_, i, x, y, z, r, s_);
    if (j < 0) return true;
    const FillOutcome stop = stopFor((r + rs_[j]) + s_, centreDistance(x, y, z, xs_[j], ys_[j], zs_[j]), attempt);
    if (stop == FillOutcome::Complete) return false;
    status_.outcome = stop;
    status_.blocker = j;
    return true;
}

// A sphere in the grid. Most attempts end in a dead block of the map or,
// without it, are proven rejected by their own cell: they cost their draws
// and one test, and write nothing, unless the last is the last the sphere
// may use. The rest search the grid. False where the call ends.
bool SequentialFill::placeInGrid(std::int32_t i, double r) {
    // The map's proofs hold for the spheres it serves; the rest search the
    // grid for every attempt.
    const bool viaMap = map_.serves(r);
    bool skippedLast = false;
    for (std::int64_t attempt = 1;; ++attempt) {
        // Between attempts: the table holds what a stop would leave (the
        // last attempt skipped as rejected is written only now).
        if (poll_.stop(work_)) {
            interrupted(attempt - 1);
            if (skippedLast) {
                const Attempt& last = gridFill_.centreOfLast();
                writeRow(i, last.x, last.y, last.z, r);
            }
            return false;
        }
        if (viaMap && map_.full()) {
            // No lattice point can take a sphere still to come: every
            // attempt up to the cap is rejected, the last one ends the call.
            status_.mapRejected += kMaxAttemptsPerSphere - attempt + 1;
            return endAtCap(i, r, gridFill_.skipTo(attempt, kMaxAttemptsPerSphere));
        }
        work_ = kGridAttemptTests;
        const std::int64_t skipped = skipRejected(i, attempt, viaMap);
        if (skipped > 0) {
            attempt += skipped - 1;
            status_.attempts = attempt;
            skippedLast = true;
            if (attempt < kMaxAttemptsPerSphere) continue;
            return endAtCap(i, r, gridFill_.centreOfLast());
        }
        Attempt& current = gridFill_.next(i, count_, attempt);
        const bool rejected = gridFill_.rejects(current, r);
        const double x = current.x, y = current.y, z = current.z;
        const std::int32_t drawn[3] = {current.draws[0], current.draws[1], current.draws[2]};
        writeRow(i, x, y, z, r);
        status_.attempts = attempt;
        skippedLast = false;
        if (!rejected) {
            grid_.insert(i, x, y, z, r);
            work_ += kPlaceTests;
            if (map_.on()) map_.mark(drawn, x, y, z, r), work_ += kMarkTests;
            return true;
        }
        // In the grid only the cap can stop the call.
        if (attempt >= kMaxAttemptsPerSphere && verdictOfAllPairs(i, x, y, z, r, attempt))
            return status_.outcome == FillOutcome::Complete;
    }
}

// Attempts from `attempt` on proven rejected without a search, at most
// kMapRun of them, so that the check is asked as often as ever: by the map,
// for a sphere it serves, or by their own cells while it is off. How many.
std::int64_t SequentialFill::skipRejected(std::int32_t i, std::int64_t attempt, bool viaMap) {
    const std::int64_t last = std::min(kMaxAttemptsPerSphere, attempt + kMapRun - 1);
    if (viaMap) {
        const std::int64_t aheadBefore = gridFill_.aheadRejected();
        const std::int64_t skipped = gridFill_.skipDead(i, count_, attempt, last);
        status_.mapRejected += skipped - (gridFill_.aheadRejected() - aheadBefore);
        if (skipped > 0) work_ = skipped * kMapAttemptTests;
        return skipped;
    }
    if (map_.on()) return 0;
    const std::int64_t skipped = gridFill_.skipOwnRejected(i, count_, attempt, last);
    if (skipped > 0) work_ = skipped * kGridAttemptTests;
    return skipped;
}

// The sphere's last allowed attempt, proven rejected without a search, ends
// the call as the cap does, its candidate kept in the row.
bool SequentialFill::endAtCap(std::int32_t i, double r, const Attempt& last) {
    writeRow(i, last.x, last.y, last.z, r);
    status_.attempts = kMaxAttemptsPerSphere;
    status_.outcome = FillOutcome::AttemptCap;
    status_.blocker = kernels_.firstConflict(xs_, ys_, zs_, rs_, i, last.x, last.y, last.z, r, s_);
    return false;
}

}  // namespace

FillStatus fillSpheres(const double* diameters, double L, double s, RandomSource& random, SphereTable table,
                       const FillPlan& plan, GridWorkspace workspace, InterruptCheck check) {
    if (table.rows <= 0) return FillStatus{0, 0, FillOutcome::Complete, -1};
    SequentialFill fill(diameters, L, s, random, table, plan, workspace, check);
    return fill.run();
}

FillStatus fillSpheres(const double* diameters, double L, double s, RandomSource& random, SphereTable table,
                       GridWorkspace workspace, InterruptCheck check) {
    return fillSpheres(diameters, L, s, random, table, planFill(diameters, L, s, table.rows), workspace, check);
}

