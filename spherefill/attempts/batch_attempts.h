#pragma once

// Attempts with the map, a batch at a time: a batch's words of the map are
// asked for when it is drawn and read one batch later, and the attempts are
// then rejected by the bits read, a run at a time. A bit read early may be
// stale (a block that died since reads as live): that attempt only goes on
// to the grid. They are held in a buffer of kHeld places, moved back to its
// start when its end is reached.

#include <algorithm>
#include <cstdint>

#include "attempt.h"
#include "fill_tuning.h"

class BatchAttempts {
public:
    static constexpr int kBatch = fill_tuning::kMapBatch;
    static constexpr int kHeld = fill_tuning::kHeldBatches * kBatch;

    // Starts with the map, holding the n attempts of `draws` (at most kBatch).
    void start(const DeadBlocks* map, const std::int32_t* draws, int n) {
        map_ = map;
        std::copy(draws, draws + 3 * n, draws_);
        head_ = checked_ = 0, size_ = n;
        map_->blocksOf(draws_, size_, blocks_);
    }
    void clear() { head_ = size_ = checked_ = 0; }
    int held() const { return size_; }

    // As GridFill::next, into `current`.
    Attempt& next(AttemptContext& c, std::int32_t i, std::int32_t count, std::int64_t attempt, Attempt& current) {
        if (size_ == 0) refillBatch(c, i, count, attempt);
        const std::int32_t* d = draws_ + 3 * head_;
        current.draws[0] = d[0], current.draws[1] = d[1], current.draws[2] = d[2];
        return current;
    }
    void pop() {
        ++head_, --size_;
        checked_ = std::max(checked_, head_);
    }

    // As GridFill::skipDead; the last rejected goes to lastDead.
    std::int64_t skipDead(AttemptContext& c, std::int32_t i, std::int32_t count, std::int64_t attempt,
                          std::int64_t last, Attempt& lastDead) {
        std::int64_t n = 0;
        for (;;) {
            if (checked_ == head_) refillBatch(c, i, count, attempt + n);
            if (checked_ == head_) readBits(head_ + size_);  // none in flight: read them now
            const int end = static_cast<int>(std::min<std::int64_t>(checked_, head_ + (last - (attempt + n)) + 1));
            const int live = firstLive(head_, end);
            const int k = live - head_;
            if (k > 0) {
                const std::int32_t* d = draws_ + 3 * (live - 1);  // kept whole: its place is drawn into again
                lastDead.draws[0] = d[0], lastDead.draws[1] = d[1], lastDead.draws[2] = d[2];
                head_ = live, size_ -= k, n += k;
            }
            if (live < end || attempt + n > last) return n;
        }
    }

    // As GridFill::skipTo, into `a`.
    const Attempt& skipTo(AttemptContext& c, std::int64_t attempt, std::int64_t last, Attempt& a) {
        if (last < attempt + size_) {
            for (; attempt < last; ++attempt) pop();
            const std::int32_t* d = draws_ + 3 * head_;
            a.draws[0] = d[0], a.draws[1] = d[1], a.draws[2] = d[2];
        } else {
            c.random.skip(3 * std::uint64_t(last - (attempt + size_)));
            clear();
            c.random.next(a.draws, 3);
        }
        a.findCentre(c.L);
        return a;
    }

private:
    // Reads the bits of the batch in flight, then draws the next batch of
    // those sure to follow (the current one in any case) and asks for its
    // words of the map.
    void refillBatch(AttemptContext& c, std::int32_t i, std::int32_t count, std::int64_t attempt) {
        readBits(head_ + size_);
        const int n = static_cast<int>(std::min<std::int64_t>(kBatch, sureAhead(2 * kBatch - 1, i, count, attempt) - size_ + 1));
        if (n <= 0) return;
        if (head_ + size_ + n > kHeld) {
            // Back to the start: the few held move, their bits with them.
            std::copy(draws_ + 3 * head_, draws_ + 3 * (head_ + size_), draws_);
            std::copy(blocks_ + head_, blocks_ + head_ + size_, blocks_);
            // A word at a time, ascending, so that no word is written
            // before it is read.
            const int from = head_ >> 6, shift = head_ & 63;
            for (int w = 0; w < (size_ + 63) / 64; ++w) {
                const std::uint64_t high = shift && from + w + 1 < kHeld / 64 ? dead_[from + w + 1] << (64 - shift) : 0;
                dead_[w] = dead_[from + w] >> shift | high;
            }
            checked_ -= head_, head_ = 0;
        }
        const int at = head_ + size_;
        c.random.next(draws_ + 3 * at, 3 * n);
        map_->blocksOf(draws_ + 3 * at, n, blocks_ + at);
        size_ += n;
    }

    // Reads the map's bits for the held attempts up to place `end`, a word
    // of places at a time.
    void readBits(int end) {
        while (checked_ < end) {
            const int shift = checked_ & 63, n = std::min(end - checked_, 64 - shift);
            const std::uint64_t places = (n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1) << shift;
            std::uint64_t& word = dead_[checked_ >> 6];
            word = (word & ~places) | map_->deadMask(blocks_ + checked_, n) << shift;
            checked_ += n;
        }
    }

    // The first place from `from` on, before `end`, whose bit reads live;
    // `end` if none.
    int firstLive(int from, int end) const {
        for (int p = from; p < end;) {
            const std::uint64_t live = ~dead_[p >> 6] >> (p & 63);
            if (live) return std::min(end, p + lowestBitSet(live));
            p = (p | 63) + 1;
        }
        return end;
    }

    const DeadBlocks* map_ = nullptr;
    // The attempts held at places head_ .. head_ + size_ - 1, as draws and
    // blocks; those before checked_ have their bits read.
    std::int32_t draws_[3 * kHeld];
    std::uint64_t blocks_[kHeld];
    std::uint64_t dead_[kHeld / 64] = {};
    int head_ = 0, size_ = 0, checked_ = 0;
};
