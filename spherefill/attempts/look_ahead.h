#pragma once

// Attempts drawn a window at a time, far ahead of the fill, where the source
// is the plug-in's own generator. The map's bits of a whole window are read
// at once, and the attempts it leaves live are searched in the grid in the
// order of their cells rather than in the order of their draws: a window
// holds thousands of them, so the searches read the grid nearly in order,
// where one search at a time would wait on memory for each. Each search is
// made against the spheres placed when the window is drawn, with a radius no
// larger than that of any sphere still to come: an attempt it finds rejected
// stays rejected (spheres are only added, and a larger radius has a limit no
// lower), and the fill then takes it as it takes one in a dead block. The
// others are searched again when the fill reaches them.
//
// Only the live attempts are kept; the draws of any other are found again
// from the generator's state before the window. Attempts drawn and never
// taken are given back when the fill ends: the generator's period is 2^64
// draws, so moving on by 2^64 - k draws moves back by k.

#include <cstddef>
#include <cstdint>

#include "cell_grid.h"
#include "dead_blocks.h"
#include "fill_spheres_paths.h"
#include "interrupt_check.h"
#include "random_source.h"

class LookAhead {
public:
    static constexpr int kBatch = DeadBlocks::kLiveBatch;  // the attempts drawn at once
    // The live attempts a window holds for a fill of `count` spheres (as
    // above); none below three batches, unless `anySize`.
    static std::int64_t capacityFor(std::int32_t count, bool anySize);
    static std::size_t bytesFor(std::int64_t capacity);
    // Lays it out in `workspace`: false (and off) where it is too small.
    bool layout(GridWorkspace workspace, std::int64_t capacity);
    bool on() const { return capacity_ > 0; }
    // The fill's poll of its check: a window's work is counted on it as it
    // goes, and where it says stop, the window ends there (its draws drawn
    // so far, its searches made so far), so that a stop comes as soon as
    // ever. The fill then stops at its next attempt.
    void setPoll(InterruptPoll* poll) { poll_ = poll; }
    // Whether the searches ask for the cells of those a few ahead: it pays
    // only where the grid is far larger than the caches.
    void setAskAhead(bool on) { askAhead_ = on; }

    // How the live attempts are searched: the grid test and its query (its
    // own cells are filled in here, its reach and margin fit `radius`), the
    // grid's classes, and the fill's clearance and cube edge.
    struct Search {
        GridTest test;
        GridCandidate* query;
        std::int64_t* own;
        const int* classes;
        int classCount;
        double radius, s, L;
    };

    // The most attempts a window draws: their places are 32-bit.
    static constexpr std::int64_t kMostAttempts = std::int64_t(1) << 31;

    // Draws the next window, of at most `most` attempts (and kMostAttempts),
    // from the generator whose state is *state (through `random`, bound to
    // it), once the last is used up; `search` is null where no search may be
    // made (the radius is not finite).
    void draw(RandomSource& random, std::uint64_t* state, const DeadBlocks& map, const CellGrid& grid,
              const Search* search, std::int64_t most);

    std::int64_t size() const { return n_; }
    std::int64_t left() const { return n_ - at_; }
    // The place of the current attempt in the window.
    std::int64_t place() const { return at_; }

    // Moves past up to `most` attempts from the current one that are dead
    // (in a dead block, or rejected by the search ahead), stopping at the
    // first live one or the window's end: how many, adding to `byAhead`
    // those the search ahead rejected.
    std::int64_t skipDead(std::int64_t most, std::int64_t& byAhead);
    // The draws of the current attempt (left() > 0); pop() moves past it.
    void current(std::int32_t out[3]) const { drawsAt(at_, out); }
    void pop() {
        if (next_ < m_ && live_[next_].place == static_cast<std::uint32_t>(at_)) ++next_;
        ++at_;
    }
    // The draws of the next attempt after the current one that the search
    // ahead left live: false if there is none in the window.
    bool nextLive(std::int32_t out[3]) const;
    // The draws of the attempt at place p (< size()).
    void drawsAt(std::int64_t p, std::int32_t out[3]) const;
    // Moves on to place p (place() <= p <= size()).
    void moveTo(std::int64_t p);
    void clear() {
        n_ = at_ = m_ = next_ = 0;
        cursorPlace_ = kNoCursor;
    }

private:
    using Live = LiveAttempt;
    // The window's arrays, packed in the order laid out: the one layout
    // that both sizes and places them.
    void takeArrays(WorkspaceCarver& carver, std::int64_t capacity);
    bool rejected(std::int64_t e) const { return (rejected_[e >> 6] >> (e & 63)) & 1; }
    void search(const CellGrid& grid, const Search& s);

    InterruptPoll* poll_ = nullptr;
    bool askAhead_ = false;
    Live* live_ = nullptr;
    std::uint64_t *keys_ = nullptr, *scratch_ = nullptr;
    std::uint64_t* rejected_ = nullptr;  // by the search ahead: a bit a live attempt
    std::int64_t capacity_ = 0;
    std::uint64_t base_ = 0;  // the generator's state before the window
    std::int64_t n_ = 0, at_ = 0;
    std::int64_t m_ = 0, next_ = 0;  // live attempts held; the first at or after at_
    // The place after the last attempt drawsAt found, and the generator's
    // state there: a later place up to kCursorSteps on is drawn from it.
    static constexpr std::int64_t kCursorSteps = 32, kNoCursor = -1 - kCursorSteps;
    mutable std::int64_t cursorPlace_ = kNoCursor;
    mutable std::uint64_t cursorState_ = 0;
};
