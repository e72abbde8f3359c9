/*
 * Runs skipDead through the active map source: the look-ahead's window, otherwise the batches.
 */
#include "grid_fill.h"

std::int64_t GridFill::skipDead(std::int32_t i, std::int32_t count, std::int64_t attempt, std::int64_t last) {
    if (source_ == Source::Window) return window_.skipDead(c_, *map_, i, count, attempt, last, lastDead_);
    return batches_.skipDead(c_, i, count, attempt, last, lastDead_);
}
