#pragma once

// Attempts with the map a window at a time, from the look-ahead: drawn far
// ahead of the fill from the plug-in's own generator, the live ones
// searched ahead for the smallest radius still to come. Those drawn and
// not taken are given back when the window is left.

#include <cmath>
#include <cstdint>
#include <limits>

#include "attempt.h"
#include "look_ahead.h"

class WindowAttempts {
public:
    explicit WindowAttempts(const AttemptContext& c) : aheadQuery_(c.query) {
        aheadQuery_.reach = aheadReach_;
        aheadQuery_.own = aheadOwn_;
    }

    bool on() const { return window_.on(); }
    void start(const LookAhead& window) { window_ = window; }
    void stop() {
        window_ = LookAhead();
        lastDeadInWindow_ = false;
    }
    std::int64_t held() const { return window_.left(); }

    // The radius the searches take: at most that of every sphere still to
    // come (not finite: no search).
    void setAheadRadius(const AttemptContext& c, double r) {
        aheadRadius_ = r;
        if (std::isfinite(r)) c.fit(r, aheadReach_, aheadQuery_);
    }
    // Of the attempts skipDead rejected so far, those the searches rejected
    // rather than the map.
    std::int64_t aheadRejected() const { return aheadRejected_; }

    // As GridFill::next, into `current`.
    Attempt& next(AttemptContext& c, const DeadBlocks& map, std::int32_t i, std::int32_t count, Attempt& current,
                  Attempt& lastDead) {
        if (window_.left() == 0) refill(c, map, i, count, lastDead);
        window_.current(current.draws);
        return current;
    }
    void pop() { window_.pop(); }

    // As GridFill::skipDead; the last rejected is found for lastDead when
    // asked for (settleLastDead).
    std::int64_t skipDead(AttemptContext& c, const DeadBlocks& map, std::int32_t i, std::int32_t count,
                          std::int64_t attempt, std::int64_t last, Attempt& lastDead) {
        std::int64_t n = 0;
        for (;;) {
            if (window_.left() == 0) refill(c, map, i, count, lastDead);
            const std::int64_t run = window_.skipDead(last - (attempt + n) + 1, aheadRejected_);
            if (run > 0) lastDeadPlace_ = window_.place() - 1, lastDeadInWindow_ = true, n += run;
            if (window_.left() > 0 && !(attempt + n > last)) {
                // This one is searched now; the cells of the next live one
                // are asked for, to be there when it is searched.
                Attempt after;
                if (window_.nextLive(after.draws)) {
                    after.findCentre(c.L);
                    for (int k = 0; k < c.classCount; ++k)
                        c.grid.prefetch(c.grid.box(c.classes[k], after.x, after.y, after.z, c.reach[k]));
                }
            }
            if (window_.left() > 0 || attempt + n > last) return n;
        }
    }

    // The last attempt skipDead rejected, where it lies in the window: its
    // draws into lastDead, found now.
    void settleLastDead(Attempt& lastDead) {
        if (!lastDeadInWindow_) return;
        window_.drawsAt(lastDeadPlace_, lastDead.draws);
        lastDeadInWindow_ = false;
    }

    // As GridFill::skipTo, into `a`.
    const Attempt& skipTo(AttemptContext& c, std::int64_t attempt, std::int64_t last, Attempt& a) {
        const std::int64_t target = window_.place() + (last - attempt);
        if (target < window_.size()) {
            window_.drawsAt(target, a.draws);
            window_.moveTo(target + 1);
        } else {
            c.random.skip(3 * std::uint64_t(target - window_.size()));
            window_.clear();
            c.random.next(a.draws, 3);
        }
        a.findCentre(c.L);
        return a;
    }

private:
    // Draws the next window: up to twice the attempts the spheres still to
    // come would take at the rate of the window before (what is left over
    // is drawn in vain), and at least a batch.
    void refill(AttemptContext& c, const DeadBlocks& map, std::int32_t i, std::int32_t count, Attempt& lastDead) {
        settleLastDead(lastDead);
        const std::int64_t spheres = std::max<std::int64_t>(1, i - windowSphere_);
        const double rate = windowSize_ > 0 ? double(windowSize_) / double(spheres) : 1.0;
        // (A fill near jamming, with thousands of spheres left at millions of
        // attempts each, asks for more than a window draws.)
        const double wanted = 2.0 * rate * (double(count) - double(i)) + LookAhead::kBatch;
        const std::int64_t most =
            wanted < double(LookAhead::kMostAttempts) ? static_cast<std::int64_t>(wanted) : LookAhead::kMostAttempts;
        const LookAhead::Search search{c.test, &aheadQuery_, aheadOwn_, c.classes, c.classCount, aheadRadius_, c.s, c.L};
        window_.draw(c.random, c.pcg15, map, c.grid, std::isfinite(aheadRadius_) ? &search : nullptr, most);
        windowSphere_ = i, windowSize_ = window_.size();
    }

    LookAhead window_;
    // The place of the last attempt skipDead rejected, while its draws are
    // not yet in lastDead.
    std::int64_t lastDeadPlace_ = 0;
    bool lastDeadInWindow_ = false;
    // The searches' radius and their query; the attempts they rejected that
    // were taken.
    double aheadRadius_ = std::numeric_limits<double>::infinity();
    double aheadReach_[CellGrid::kClasses] = {};
    std::int64_t aheadOwn_[CellGrid::kClasses] = {};
    GridCandidate aheadQuery_;
    std::int64_t aheadRejected_ = 0;
    // The sphere the last window was drawn for, and its size.
    std::int32_t windowSphere_ = 0;
    std::int64_t windowSize_ = 0;
};
