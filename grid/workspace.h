#pragma once

// The memory the searches work in, and two hints about it to the system and
// the processor. The cell grid, the rows sorted by cell, the fill's map of
// dead blocks and its look-ahead all use these; none of them is needed for a
// result, only for its speed.

#include <cstddef>
#include <cstdint>

// Memory for a search (the grids, the map of dead blocks, the look-ahead),
// owned by the caller.
struct GridWorkspace {
    void* data = nullptr;
    std::size_t bytes = 0;
};

// Cuts a workspace into arrays, one after another from its first cache
// line on. Each array takes its bytes rounded up to `align`: a cache line,
// as a rule, or 1 for arrays packed back to back. Over no workspace it only
// counts: needed() is then the bytes that any workspace needs for the same
// arrays, wherever it starts.
class WorkspaceCarver {
public:
    static constexpr std::size_t kLine = 64;

    explicit WorkspaceCarver(GridWorkspace workspace)
        : base_(static_cast<char*>(workspace.data)), bytes_(workspace.bytes),
          skip_(base_ ? (kLine - reinterpret_cast<std::uintptr_t>(base_) % kLine) % kLine : 0), used_(skip_) {}

    // n items of T at the next place; null once the arrays pass the end.
    template <class T>
    T* take(std::size_t n, std::size_t align = kLine) {
        const std::size_t at = used_;
        used_ += (n * sizeof(T) + align - 1) / align * align;
        return fits() ? reinterpret_cast<T*>(base_ + at) : nullptr;
    }
    // Whether every array taken lies in the workspace.
    bool fits() const { return base_ && used_ <= bytes_; }
    // What is left after them.
    GridWorkspace rest() const { return fits() ? GridWorkspace{base_ + used_, bytes_ - used_} : GridWorkspace{}; }
    // Where they end, for a caller that touches them.
    std::size_t used() const { return used_; }
    std::size_t needed() const { return kLine + (used_ - skip_); }

private:
    char* base_;
    std::size_t bytes_, skip_, used_;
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
