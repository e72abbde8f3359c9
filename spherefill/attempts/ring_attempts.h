#pragma once

// Attempts without the map: a ring of those sure to follow, drawn ahead,
// whose own cells (or whole boxes) are asked for early. Each is tested
// against its own cells a refill after it was drawn, when they have had
// time to arrive; a candidate they prove rejected is skipped without a
// search.

#include <cstdint>

#include "attempt.h"
#include "fill_tuning.h"

class RingAttempts {
public:
    static constexpr int kRing = fill_tuning::kRing;

    // The sphere to place next has radius r. A candidate rejected for a
    // radius is rejected for every larger one (its limit rounds no lower):
    // the held attempts' own-cell proofs stay, unless the radius shrinks.
    // The whole boxes of the attempts drawn ahead are asked for while
    // spheres take few attempts, most of which search their whole boxes;
    // once they take more, most of them rejected by their own cells, only
    // the own cells are, as asking for the boxes then costs more than it
    // saves. Fills of several classes ask for the own cells only. The rate
    // is that of the last kRateSpheres spheres.
    void setRadius(double r) {
        if (!(r >= r_)) tested_ = 0;
        r_ = r;
        if (++spheres_ == fill_tuning::kRateSpheres) {
            askBoxes_ = drawnAhead_ < fill_tuning::kBoxesBelowRate * fill_tuning::kRateSpheres;
            spheres_ = drawnAhead_ = 0;
        }
    }

    int held() const { return size_; }
    Attempt& next(AttemptContext& c, std::int32_t i, std::int32_t count, std::int64_t attempt) {
        if (size_ <= kRing / 2) refill(c, i, count, attempt);
        return ring_[head_];
    }
    void pop() { head_ = (head_ + 1) % kRing, --size_; }

    // As GridFill::skipOwnRejected; the last rejected goes to lastDead.
    std::int64_t skipOwnRejected(AttemptContext& c, std::int32_t i, std::int32_t count, std::int64_t attempt,
                                 std::int64_t last, Attempt& lastDead) {
        std::int64_t n = 0;
        for (;;) {
            if (size_ <= kRing / 2) {
                testHeld(c);
                refill(c, i, count, attempt + n);
            }
            if (!(tested_ >> head_ & 1)) testHeld(c);
            // The held attempts' proven rejections, the current one in bit 0.
            const std::uint64_t proven = rejected_ & tested_;
            const std::uint64_t fromHead = ((proven >> head_) | (proven << (kRing - head_))) & kRingBits;
            const int run = fromHead == kRingBits ? kRing : lowestBitSet(~fromHead);
            const int available = static_cast<int>(std::min<std::int64_t>(size_, last - (attempt + n) + 1));
            const int k = std::min(run, available);
            if (k > 0) {
                const Attempt& a = ring_[(head_ + k - 1) % kRing];
                lastDead.draws[0] = a.draws[0], lastDead.draws[1] = a.draws[1], lastDead.draws[2] = a.draws[2];
                head_ = (head_ + k) % kRing, size_ -= k, n += k;
            }
            if (k < available || attempt + n > last) return n;
        }
    }

    // As GridFill::skipTo.
    const Attempt& skipTo(AttemptContext& c, std::int64_t attempt, std::int64_t last) {
        if (last < attempt + size_) {
            for (; attempt < last; ++attempt) pop();
        } else {
            c.random.skip(3 * std::uint64_t(last - (attempt + size_)));
            head_ = 0, size_ = 1;
            c.random.next(ring_[0].draws, 3);
        }
        ring_[head_].findCentre(c.L);
        return ring_[head_];
    }

    // The draws of the attempts held, in order, into draws (room for kRing
    // attempts): how many. The ring is then empty.
    int handOver(std::int32_t* draws) {
        const int n = size_;
        for (int k = 0; k < n; ++k) {
            const Attempt& a = ring_[(head_ + k) % kRing];
            draws[3 * k] = a.draws[0], draws[3 * k + 1] = a.draws[1], draws[3 * k + 2] = a.draws[2];
        }
        clear();
        return n;
    }
    void clear() { head_ = size_ = 0, tested_ = 0; }

private:
    // Draws the attempts that are sure to follow, in one call of the source,
    // up to a full ring (the current one in any case), and asks for their
    // own cells.
    void refill(AttemptContext& c, std::int32_t i, std::int32_t count, std::int64_t attempt) {
        const int n = static_cast<int>(sureAhead(kRing - 1, i, count, attempt) - size_ + 1);
        if (n <= 0) return;
        std::int32_t d[3 * kRing];
        c.random.next(d, 3 * n);
        const bool boxes = askBoxes_ && c.classCount == 1;
        for (int k = 0; k < n; ++k) {
            tested_ &= ~(std::uint64_t(1) << (head_ + size_) % kRing);
            Attempt& a = ring_[(head_ + size_++) % kRing];
            a.draws[0] = d[3 * k], a.draws[1] = d[3 * k + 1], a.draws[2] = d[3 * k + 2];
            a.findCentre(c.L);
            for (int m = 0; m < c.classCount; ++m) {
                if (boxes) {
                    a.own[m] = c.grid.cellOf(c.classes[m], a.x, a.y, a.z);
                    c.grid.prefetch(c.grid.box(c.classes[m], a.x, a.y, a.z, c.reach[m]));
                } else {
                    a.own[m] = c.grid.prefetchCell(c.classes[m], a.x, a.y, a.z);
                }
            }
        }
        drawnAhead_ += n;
    }

    // Tests the held attempts not yet tested against their own cells.
    void testHeld(AttemptContext& c) {
        for (int k = 0; k < size_; ++k) {
            const int slot = (head_ + k) % kRing;
            if (tested_ >> slot & 1) continue;
            const Attempt& a = ring_[slot];
            c.query.own = a.own;
            const bool rejected = c.ownTest(c.query, a.x, a.y, a.z, r_, c.s);
            rejected_ = (rejected_ & ~(std::uint64_t(1) << slot)) | std::uint64_t(rejected) << slot;
            tested_ |= std::uint64_t(1) << slot;
        }
    }

    // The attempts from head_, size_ of them.
    Attempt ring_[kRing];
    int head_ = 0, size_ = 0;
    // By ring place: whether the attempt there was tested against its own
    // cells for a radius up to r_, and whether they proved it rejected.
    static_assert(kRing < 64, "a bit a place");
    static constexpr std::uint64_t kRingBits = (std::uint64_t(1) << kRing) - 1;
    std::uint64_t tested_ = 0, rejected_ = 0;
    double r_ = 0;
    std::int64_t spheres_ = 0, drawnAhead_ = 0;
    bool askBoxes_ = true;
};
