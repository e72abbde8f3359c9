#pragma once

// The memory the searches work in, and two hints about it to the system and
// the processor. The cell grid, the rows sorted by cell, the fill's map of
// dead blocks and its look-ahead all use these; none of them is needed for a
// result, only for its speed.

#include <cstddef>

// Memory for a search (the grids, the map of dead blocks, the look-ahead),
// owned by the caller.
struct GridWorkspace {
    void* data = nullptr;
    std::size_t bytes = 0;
};

// Asks the system to back a large workspace with huge pages where it can: a
// query meets cells in several places at once, and at a million spheres each
// of them would otherwise cost a page-table walk as well as a cache miss.
// Only a hint; nothing depends on it being taken.
void adviseHugePages(void* data, std::size_t bytes);

// Asks the memory for the cache line that holds p, to be read soon. GCC takes
// a prefetch for a statement without effect and, at -O2, where it assumes
// that every loop ends, deletes a loop that does nothing else: the empty
// statement that takes p is one it must keep, and it emits no instruction.
inline void prefetchLine(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
    __asm__ volatile("" : : "r"(p));
#else
    (void)p;
#endif
}
