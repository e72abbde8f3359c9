#include "look_ahead.h"

#include <algorithm>

#include "fill_spheres.h"
#include "fill_tuning.h"
#include "pcg15.h"

namespace {

using namespace fill_tuning;

// Sorts m keys by their high half (at most `largest`), a digit of 11 bits at
// a time, between keys and scratch: where they end up, or null where `poll`,
// told of each pass, says stop.
std::uint64_t* sortByHighHalf(std::uint64_t* keys, std::uint64_t* scratch, std::int64_t m, std::uint64_t largest,
                              InterruptPoll* poll) {
    std::uint64_t *from = keys, *to = scratch;
    for (int shift = 32; shift < 64 && (largest >> (shift - 32)) > 0; shift += 11) {
        std::int64_t start[2048] = {};
        for (std::int64_t k = 0; k < m; ++k) ++start[(from[k] >> shift) & 2047];
        std::int64_t at = 0;
        for (std::int64_t& s : start) {
            const std::int64_t n = s;
            s = at, at += n;
        }
        for (std::int64_t k = 0; k < m; ++k) to[start[(from[k] >> shift) & 2047]++] = from[k];
        std::swap(from, to);
        if (poll && poll->stop(m * kSortTests)) return nullptr;
    }
    return from;
}

}  // namespace

std::int64_t LookAhead::capacityFor(std::int32_t count, bool anySize) {
    // Room for three batches at least: a window takes a batch while the
    // live ones of those in flight and of its own fit.
    const bool large = count >= kLargeWindowsFrom;
    const std::int64_t most = std::min(large ? kMostLive : kMostLiveCached,
                                       std::max(large ? kLeastLiveLarge : kLeastLive, std::int64_t(count) / 8));
    const std::int64_t n = std::min<std::int64_t>(most, count / 2) / kBatch * kBatch;
    return n >= 3 * kBatch ? n : anySize ? 3 * kBatch : 0;
}

std::size_t LookAhead::bytesFor(std::int64_t capacity) {
    if (capacity <= 0) return 0;
    LookAhead sized;
    WorkspaceCarver carver{GridWorkspace{}};
    sized.takeArrays(carver, capacity);
    return carver.needed();
}

void LookAhead::takeArrays(WorkspaceCarver& carver, std::int64_t capacity) {
    const std::size_t n = static_cast<std::size_t>(capacity);
    keys_ = carver.take<std::uint64_t>(n, 1);
    scratch_ = carver.take<std::uint64_t>(n, 1);
    rejected_ = carver.take<std::uint64_t>((n + 63) / 64, 1);
    live_ = carver.take<Live>(n, 1);
}

bool LookAhead::layout(GridWorkspace workspace, std::int64_t capacity) {
    capacity_ = 0;
    clear();
    if (capacity <= 0 || workspace.bytes < bytesFor(capacity)) return false;
    WorkspaceCarver carver(workspace);
    takeArrays(carver, capacity);
    if (!carver.fits()) return false;
    // Fresh memory is slowest the first time it is touched (the first pass
    // of a large window's sort would wait on it between two questions to
    // the check): touched here, a slice at a time, the check hears of it.
    char* const at = reinterpret_cast<char*>(keys_);
    const std::ptrdiff_t bytes = reinterpret_cast<char*>(live_ + capacity) - at;
    for (std::ptrdiff_t from = 0; from < bytes; from += kTouchSlice) {
        std::fill(at + from, at + std::min(bytes, from + kTouchSlice), char(0));
        if (poll_ && poll_->stop(kTouchTests)) return false;
    }
    capacity_ = capacity;
    return true;
}

void LookAhead::draw(RandomSource& random, std::uint64_t* state, const DeadBlocks& map, const CellGrid& grid,
                     const Search* search, std::int64_t most) {
    base_ = *state;
    clear();
    // A stretch at a time between counts on the poll.
    most = std::max<std::int64_t>(std::min(most, kMostAttempts), kBatch);
    for (bool stop = false; n_ < most && !stop;) {
        std::int64_t written = 0;
        const std::int64_t drawn = map.drawLive(random, state, std::min(kDrawsPerCount, most - n_),
                                                static_cast<std::uint32_t>(n_), live_ + m_, capacity_ - m_, written);
        n_ += drawn, m_ += written;
        stop = drawn == 0 || (poll_ && poll_->stop(drawn * kMapAttemptTests));
    }
    std::fill(rejected_, rejected_ + (m_ + 63) / 64, std::uint64_t(0));
    if (search) this->search(grid, *search);
}

void LookAhead::search(const CellGrid& grid, const Search& s) {
    const auto centre = [&s](const Live& a, double& x, double& y, double& z) {
        x = latticeCoordinate(s.L, a.draws[0]);
        y = latticeCoordinate(s.L, a.draws[1]);
        z = latticeCoordinate(s.L, a.draws[2]);
    };
    // By cell of the first class listed (which the search then takes as
    // its own), then by place.
    std::uint64_t largest = 0;
    for (std::int64_t k = 0; k < m_; ++k) {
        if (k % kCellsPerCount == 0 && k > 0 && poll_ && poll_->stop(kCellsPerCount * kSortTests)) return;
        double x, y, z;
        centre(live_[k], x, y, z);
        const std::uint64_t cell = static_cast<std::uint64_t>(grid.cellOf(s.classes[0], x, y, z));
        largest = std::max(largest, cell);
        keys_[k] = cell << 32 | static_cast<std::uint64_t>(k);
    }
    const std::uint64_t* order = sortByHighHalf(keys_, scratch_, m_, largest, poll_);
    if (!order) return;
    // The list is read in cell order, so all over: the attempts a few
    // ahead are asked for early, and the own cells of those a few ahead of
    // the search, or their boxes, where asked to.
    for (std::int64_t k = 0; k < m_; ++k) {
        if (k % kSearchesPerCount == 0 && k > 0 && poll_ && poll_->stop(kSearchesPerCount * kGridAttemptTests)) return;
        if (k + kReadAhead < m_) prefetchLine(live_ + (order[k + kReadAhead] & 0xffffffffu));
        if (k + kOwnAhead < m_) grid.prefetchCell(static_cast<std::int64_t>(order[k + kOwnAhead] >> 32));
        double x, y, z;
        if (askAhead_ && k + kAhead < m_) {
            centre(live_[order[k + kAhead] & 0xffffffffu], x, y, z);
            for (int c = 0; c < s.classCount; ++c)
                grid.prefetch(grid.box(s.classes[c], x, y, z, s.query->reach[c]));
        }
        const std::uint64_t e = order[k] & 0xffffffffu;
        centre(live_[e], x, y, z);
        s.own[0] = static_cast<std::int64_t>(order[k] >> 32);
        for (int c = 1; c < s.classCount; ++c) s.own[c] = grid.cellOf(s.classes[c], x, y, z);
        rejected_[e >> 6] |= std::uint64_t(s.test(*s.query, x, y, z, s.radius, s.s)) << (e & 63);
    }
}

std::int64_t LookAhead::skipDead(std::int64_t most, std::int64_t& byAhead) {
    const std::int64_t limit = std::min(n_, at_ + most);
    std::int64_t e = next_;
    while (e < m_ && live_[e].place < limit && rejected(e)) ++e;
    byAhead += e - next_;
    const std::int64_t to = e < m_ ? std::min<std::int64_t>(live_[e].place, limit) : limit;
    const std::int64_t run = to - at_;
    at_ = to, next_ = e;
    return run;
}

bool LookAhead::nextLive(std::int32_t out[3]) const {
    std::int64_t e = next_ < m_ && std::int64_t(live_[next_].place) == at_ ? next_ + 1 : next_;
    while (e < m_) {
        const std::uint64_t open = ~rejected_[e >> 6] >> (e & 63);
        if (open) {
            e += lowestBitSet(open);
            break;
        }
        e = (e | 63) + 1;
    }
    if (e >= m_) return false;
    out[0] = live_[e].draws[0], out[1] = live_[e].draws[1], out[2] = live_[e].draws[2];
    return true;
}

void LookAhead::drawsAt(std::int64_t p, std::int32_t out[3]) const {
    const Live* a = next_ < m_ && live_[next_].place == static_cast<std::uint32_t>(p)
                        ? live_ + next_
                        : std::lower_bound(live_, live_ + m_, p,
                                           [](const Live& l, std::int64_t q) { return std::int64_t(l.place) < q; });
    if (a < live_ + m_ && std::int64_t(a->place) == p) {
        out[0] = a->draws[0], out[1] = a->draws[1], out[2] = a->draws[2];
        return;
    }
    // A sphere the map does not serve takes the attempts one after another:
    // each is drawn on from the one before rather than jumped to.
    Pcg15 generator;
    if (p >= cursorPlace_ && p - cursorPlace_ <= kCursorSteps) {
        generator.state = cursorState_;
        for (std::int64_t q = cursorPlace_; q < p; ++q)
            for (int k = 0; k < 3; ++k) Pcg15::drawNext(&generator);
    } else {
        generator.state = base_;
        Pcg15::skipDraws(&generator, 3 * std::uint64_t(p));
    }
    for (int k = 0; k < 3; ++k) out[k] = Pcg15::drawNext(&generator);
    cursorPlace_ = p + 1, cursorState_ = generator.state;
}

void LookAhead::moveTo(std::int64_t p) {
    at_ = p;
    while (next_ < m_ && std::int64_t(live_[next_].place) < p) ++next_;
}
