#pragma once

// Random sequential addition through the cell grid and the map of dead
// blocks: where the attempts of the spheres placed through the grid come
// from, and how each is tested. Three sources, one active at a time: the
// ring without the map (RingAttempts), batches with it (BatchAttempts), or
// the look-ahead's windows with it, where the source is the plug-in's own
// generator (WindowAttempts). Each keeps the draws and their order those
// of the plain loop.

#include <cstdint>

#include "attempt.h"
#include "batch_attempts.h"
#include "ring_attempts.h"
#include "window_attempts.h"

class GridFill {
public:
    GridFill(CellGrid& grid, GridTest test, OwnCellTest ownTest, const double* xs, const double* ys, const double* zs,
             const double* rs, double L, double s, double radiusBound, RandomSource& random)
        : c_(grid, test, ownTest, xs, ys, zs, rs, L, s, radiusBound, random), window_(c_) {}

    // The sphere to place next has radius r.
    void setRadius(double r) {
        ring_.setRadius(r);
        c_.fit(r, c_.reach, c_.query);
    }
    // The radius the look-ahead's searches take (see WindowAttempts).
    void setAheadRadius(double r) { window_.setAheadRadius(c_, r); }
    std::int64_t aheadRejected() const { return window_.aheadRejected(); }

    // The next attempt of sphere i, its `attempt`-th, drawn now or before.
    Attempt& next(std::int32_t i, std::int32_t count, std::int64_t attempt) {
        switch (source_) {
        case Source::Window:
            return window_.next(c_, *map_, i, count, current_, lastDead_);
        case Source::Batches:
            return batches_.next(c_, i, count, attempt, current_);
        default:
            return ring_.next(c_, i, count, attempt);
        }
    }

    // With the map: rejects the attempts that it (or the look-ahead's
    // searches) rejects, one after another, from the current one (sphere
    // i's `attempt`-th) up to its `last`-th at most, and returns how many;
    // the last of them is kept for centreOfLast.
    // Out of line: a call of it runs many attempts, and the loop that
    // calls it stays small.
    std::int64_t skipDead(std::int32_t i, std::int32_t count, std::int64_t attempt, std::int64_t last);
    // Without the map: the same for the attempts their own cells prove
    // rejected.
    std::int64_t skipOwnRejected(std::int32_t i, std::int32_t count, std::int64_t attempt, std::int64_t last) {
        return ring_.skipOwnRejected(c_, i, count, attempt, last, lastDead_);
    }

    // The last attempt skipDead or skipOwnRejected rejected, with its centre.
    const Attempt& centreOfLast() {
        window_.settleLastDead(lastDead_);
        lastDead_.findCentre(c_.L);
        return lastDead_;
    }

    // Whether an earlier sphere rejects the current attempt, as the grid
    // finds it; done with it. Its centre is found by then.
    bool rejects(Attempt& current, double r) {
        if (source_ == Source::Ring) {
            ring_.pop();
            c_.query.own = current.own;
        } else {
            if (source_ == Source::Window) window_.pop();
            else batches_.pop();
            current.findCentre(c_.L);
            for (int k = 0; k < c_.classCount; ++k)
                own_[k] = c_.grid.cellOf(c_.classes[k], current.x, current.y, current.z);
            c_.query.own = own_;
        }
        return c_.test(c_.query, current.x, current.y, current.z, r, c_.s);
    }

    // From now on, candidates in the map's dead blocks are rejected by it.
    // The attempts drawn ahead keep their places, as draws. Where the source
    // is the plug-in's generator, the attempts can be drawn a window at a
    // time in `window`, if laid out: those drawn ahead so far are given
    // back, to be drawn again in the first window.
    void useMap(const DeadBlocks* map, const LookAhead& window = {}) {
        map_ = map;
        if (window.on() && c_.pcg15) {
            giveBackAttempts(c_.pcg15, ring_.held());
            ring_.clear();
            window_.start(window);
            source_ = Source::Window;
            return;
        }
        std::int32_t draws[3 * RingAttempts::kRing];
        const int n = ring_.handOver(draws);
        batches_.start(map, draws, n);
        source_ = Source::Batches;
    }

    // Leaves the map once no sphere still to come is served by it: the
    // attempts drawn ahead (in a window or the batches) are given back, and
    // from then on are drawn ahead into the ring, with their own cells asked
    // for, as without the map. False where they cannot be given back
    // (another source, with attempts held).
    bool leaveMap() {
        if (source_ == Source::Ring) return true;
        if (!c_.pcg15 && held() > 0) return false;
        if (c_.pcg15) giveBackAttempts(c_.pcg15, held());
        window_.stop();
        batches_.clear();
        ring_.clear();
        map_ = nullptr;
        source_ = Source::Ring;
        return true;
    }

    // The attempt numbered `last` of the current sphere, whose next attempt
    // is numbered `attempt`, when every attempt up to it is sure to be
    // rejected: the draws of those in between are skipped, as drawing them
    // would.
    const Attempt& skipTo(std::int64_t attempt, std::int64_t last) {
        switch (source_) {
        case Source::Window:
            return window_.skipTo(c_, attempt, last, current_);
        case Source::Batches:
            return batches_.skipTo(c_, attempt, last, current_);
        default:
            return ring_.skipTo(c_, attempt, last);
        }
    }

    // The plug-in's generator is left where the attempts taken leave it,
    // those drawn ahead (in a window, the batches or the ring) given back.
    ~GridFill() {
        if (c_.pcg15) giveBackAttempts(c_.pcg15, held());
    }
    GridFill(const GridFill&) = delete;
    GridFill& operator=(const GridFill&) = delete;

private:
    enum class Source { Ring, Batches, Window };
    // The attempts drawn ahead by the active source.
    std::int64_t held() const {
        return source_ == Source::Window ? window_.held() : source_ == Source::Batches ? batches_.held() : ring_.held();
    }

    AttemptContext c_;
    Source source_ = Source::Ring;
    const DeadBlocks* map_ = nullptr;
    RingAttempts ring_;
    BatchAttempts batches_;
    WindowAttempts window_;
    std::int64_t own_[CellGrid::kClasses] = {};
    Attempt current_{}, lastDead_{};
};
