#pragma once

#include <cstdint>

#include "fill_tuning.h"
#include "interrupt_check.h"

// A scan of the diameters, which for the largest tables takes longer than
// the check may wait, goes a slice at a time and tells `poll` (if any) of
// each slice; visit(from, to) scans [from, to). False when the poll says
// stop. Slices are whole multiples of four, so that a visit that takes four
// at a time sees them as one pass would.
template <class Visit>
bool scanInSlices(std::int32_t from, std::int32_t count, InterruptPoll* poll, Visit visit) {
    static_assert(fill_tuning::kScanSlice % 4 == 0, "whole multiples of four");
    for (std::int32_t at = from; at < count;) {
        const std::int32_t to = count - at > fill_tuning::kScanSlice ? at + fill_tuning::kScanSlice : count;
        visit(at, to);
        if (poll && poll->stop(fill_tuning::kScanTests * (to - at))) return false;
        at = to;
    }
    return true;
}
