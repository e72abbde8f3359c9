#include "map_switch.h"

#include <limits>

#include "fill_tuning.h"
#include "look_ahead.h"

using namespace fill_tuning;

namespace {

// A scan of the diameters, which for the largest tables takes longer than
// the check may wait, goes a slice at a time and tells `poll` (if any) of
// each slice; visit(from, to) scans [from, to). False when the poll says
// stop.
template <class Visit>
bool scanInSlices(std::int32_t from, std::int32_t count, InterruptPoll* poll, Visit visit) {
    for (std::int32_t at = from; at < count;) {
        const std::int32_t to = count - at > kScanSlice ? at + kScanSlice : count;
        visit(at, to);
        if (poll && poll->stop(kScanTests * (to - at))) return false;
        at = to;
    }
    return true;
}

}  // namespace

// From sphere i on; false when `poll` says stop.
bool MapSwitch::SmallestToCome::find(const double* diameters, std::int32_t i, std::int32_t count,
                                     InterruptPoll* poll) {
    radius = std::numeric_limits<double>::infinity();
    if (scanInSlices(i, count, poll, [&](std::int32_t k, std::int32_t to) {
            for (; k < to; ++k) {
                const double r = diameters[k] * 0.5;
                if (r >= from && r <= radius) radius = r, lastAt = k;
            }
        }))
        return true;
    // Stopped part way: a bound no larger than any radius served.
    radius = from;
    return false;
}

// Sphere i is next: whether the radius was found again.
bool MapSwitch::SmallestToCome::reach(const double* diameters, std::int32_t i, std::int32_t count,
                                      InterruptPoll* poll) {
    if (!(i > lastAt && updates < 8)) return false;
    ++updates;
    find(diameters, i, count, poll);
    return true;
}

bool MapSwitch::beforeSphere(std::int32_t i, const double* xs, const double* ys, const double* zs, const double* rs,
                             GridFill& gridFill) {
    if (wanted_ && !on_) {
        wanted_ = false;
        if (!switchOn(i, xs, ys, zs, rs, gridFill)) return false;
    }
    if (!on_) return true;
    if (coarsePart_.data && double(map_.deadBlocks()) >= coarseFrom_) {
        map_.useCoarse(coarsePart_, &poll_);
        coarsePart_ = GridWorkspace{};
    }
    if (smallest_.reach(diameters_, i, plan_.count, &poll_)) gridFill.setAheadRadius(smallest_.radius);
    // Once no sphere still to come is served by the map, it is neither read
    // nor marked any more.
    if (i > lastServed_ && gridFill.leaveMap()) on_ = false;
    return true;
}

// Lays the map out and marks the spheres placed so far; then the look-ahead
// and the coarse map, where the plan has room for them. The scans of the
// radii and the spheres placed so far, up to millions, ask the check as they
// go: false where it said stop.
bool MapSwitch::switchOn(std::int32_t i, const double* xs, const double* ys, const double* zs, const double* rs,
                         GridFill& gridFill) {
    const std::int32_t count = plan_.count;
    if (!(rest_.bytes > 0 && map_.layout(rest_, count, L_, plan_.steps, &poll_))) return true;
    on_ = true;
    if (!smallest_.find(diameters_, i, count, &poll_)) return false;
    for (std::int32_t j = 0; j < i; ++j) {
        map_.markAround(xs[j], ys[j], zs[j], (smallest_.radius + rs[j]) + s_);
        if (poll_.stop(kMarkTests)) return false;
    }
    const auto part = [this](std::size_t from, std::size_t bytes) {
        return rest_.bytes >= from + bytes ? GridWorkspace{static_cast<char*>(rest_.data) + from, bytes}
                                           : GridWorkspace{};
    };
    // The map, and the look-ahead where the plan has room for it, serve
    // until the last sphere the map serves.
    if (!scanInSlices(i, count, &poll_, [&](std::int32_t k, std::int32_t to) {
            for (; k < to; ++k)
                if (diameters_[k] * 0.5 >= plan_.mapFrom) lastServed_ = k;
        }))
        return false;
    LookAhead window;
    window.setPoll(&poll_);
    window.setAskAhead(plan_.askAhead);
    if (window.layout(part(plan_.mapBytes + plan_.coarseBytes, plan_.lookAheadBytes), plan_.lookAheadCapacity) &&
        plan_.coarseBytes > 0) {
        coarsePart_ = part(plan_.mapBytes, plan_.coarseBytes);
        coarseFrom_ = plan_.coarseFromDeadShare * double(map_.totalBlocks());
    }
    gridFill.setAheadRadius(smallest_.radius);
    gridFill.useMap(&map_, window);
    return true;
}

void MapSwitch::placed(std::int32_t i, double r, std::int64_t attempts) {
    if (on_ || !plan_.mapServes() || plan_.mapAtOnce || !(r >= plan_.mapFrom)) return;
    windowAttempts_ += attempts;
    if (++windowSpheres_ < kMapWindow) return;
    wanted_ = windowAttempts_ > kMapFromAttempts * kMapWindow &&
              double(plan_.count - 1 - i) * double(windowAttempts_) >= kMapPaysBack * double(i + 1) * kMapWindow;
    windowAttempts_ = windowSpheres_ = 0;
}
