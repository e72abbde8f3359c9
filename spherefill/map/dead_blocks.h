#pragma once

// Blocks of the lattice of candidate centres that are proven to reject every
// candidate in them. A candidate's three draws (a, b, c), each 0..32767, put
// its centre at (latticeCoordinate(L, a), ...), whatever the sphere: a point
// of a fixed lattice of 32768^3. The lattice is cut into blocks of 2^shift
// draws along each axis (the same along all three; or, where the caller
// asks for steps of two, also half as many along z, or along y and z), and a
// bitmap holds one bit a block: set once it is proven
// that every lattice point of the block lies, as the fill's own test
// computes it, no farther from some placed sphere than the limit of any
// sphere still to come. A candidate in a dead block is then rejected by
// reading one bit.
//
// The map knows the lattice and the test's arithmetic, nothing of the fill's
// order or its spheres. Its memory comes from a workspace the caller hands
// over: at most kBytesPerSphere bytes a sphere.

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "workspace.h"
#include "interrupt_check.h"
#include "pcg15.h"
#include "simd_path.h"

// The centre coordinate of one draw: the integer converted exactly, divided
// by 32767.0 (whatever the range of any platform rand), then scaled by L.
inline double latticeCoordinate(double L, std::int32_t draw) {
    return L * (static_cast<double>(draw) / 32767.0);
}

// The number of the lowest bit set in w (not 0).
inline int lowestBitSet(std::uint64_t w) {
#if defined(__GNUC__)
    return __builtin_ctzll(w);
#else
    int k = 0;
    for (; !(w & 1); w >>= 1) ++k;
    return k;
#endif
}

// An attempt a map leaves live: its place among those drawn, and its draws.
struct LiveAttempt {
    std::uint32_t place;
    std::int16_t draws[3];
};

class DeadBlocks {
public:
    static constexpr int kDrawBits = 15;  // draws 0..32767
    static constexpr std::size_t kBytesPerSphere = 32;

    // How the map's size follows the count: in steps of eight, its blocks
    // cubes; or in steps of two, its blocks also halved along z, or along y
    // and z, those steps taken up to kHalvesBytesPerSphere a sphere.
    enum class Steps { Cubes, Halves };
    static constexpr std::size_t kHalvesBytesPerSphere = 24;

    // The map's bytes for a fill of `count` spheres: the finest blocks whose
    // bitmap stays within kBytesPerSphere a sphere.
    static std::size_t workspaceBytes(std::int32_t count, Steps steps = Steps::Cubes);
    // Of them, the bitmap's; and the coarse map's (see below), if taken.
    static std::size_t bitmapBytes(std::int32_t count, Steps steps = Steps::Cubes);
    static std::size_t coarseBytes(std::int32_t count, Steps steps = Steps::Cubes);

    // Lays the map out in `workspace` (at least workspaceBytes(count,
    // steps)) for a cube edge L (finite), with no block dead. False when too
    // small, or when `poll`, told of the clearing as it goes (hundreds of MB
    // for the largest fills), says stop.
    bool layout(GridWorkspace workspace, std::int32_t count, double L, Steps steps = Steps::Cubes,
                InterruptPoll* poll = nullptr);

    // The block of a candidate's draws (the number of its bit), and whether
    // it is dead.
    std::uint64_t blockOf(std::int32_t a, std::int32_t b, std::int32_t c) const {
        return spreadX_[a >> shape_.shift[0]] | spreadY_[b >> shape_.shift[1]] | spreadZ_[c >> shape_.shift[2]];
    }
    bool dead(std::uint64_t block) const { return (bits_[block >> 6] >> (block & 63)) & 1; }
    // The blocks of n candidates from their draws (three each, in order),
    // and asks for their words of the map.
    void blocksOf(const std::int32_t* draws, int n, std::uint64_t* blocks, bool askWords = true) const {
        int k = 0;
#ifdef SPHEREFILL_X86_SIMD
        if (wide_) k = blocksOfAvx512(draws, n, blocks);
#endif
        for (; k < n; ++k) blocks[k] = blockOf(draws[3 * k], draws[3 * k + 1], draws[3 * k + 2]);
        if (prefetching_ && askWords)
            for (k = 0; k < n; ++k) prefetch(blocks[k]);
    }
    // Bit k: whether blocks[k] is dead, for n <= 64 blocks; or only for the
    // lanes set in `lanes` (the others read 0, and their words are not read).
    std::uint64_t deadMask(const std::uint64_t* blocks, int n, std::uint64_t lanes = ~std::uint64_t(0)) const {
        std::uint64_t mask = 0;
        int k = 0;
#ifdef SPHEREFILL_X86_SIMD
        if (wide_) k = deadMaskAvx512(blocks, n, lanes, mask);
#endif
        for (; k < n; ++k)
            if (lanes >> k & 1) mask |= std::uint64_t(dead(blocks[k])) << k;
        return mask;
    }
    void prefetch(std::uint64_t block) const { prefetchLine(bits_ + (block >> 6)); }

    // Marks dead every block whose every lattice point (x', y', z') has
    // !(sqrt((dx*dx + dy*dy) + dz*dz) > limit), with dx = x' - x and so on,
    // each operation rounded as the fill's test rounds it: a placed sphere at
    // (x, y, z), and limit = (r + r_j) + s for the smallest radius r still
    // to come, so that the proof holds for every sphere still to come.
    void markAround(double x, double y, double z, double limit);
    // The same for a centre known to be the lattice point of draws d.
    void markAround(const std::int32_t d[3], double x, double y, double z, double limit);

    // Whether the map draws from the states of the plug-in's own generator
    // itself, sixteen attempts at a time: on AVX-512 with AVX-512DQ.
    bool scansDraws() const {
#ifdef SPHEREFILL_X86_SIMD
        return scans_;
#else
        return false;
#endif
    }

    // The coarse map: a bit for every 2 x 2 x 2 blocks, set once all eight
    // are dead, in one word for each tile (4 x 4 x 4 bits, z, y, x from the
    // most significant). Where the map is too large for the caches, most
    // candidates are then rejected by a read of the coarse map alone. Only
    // where the tiles are 8 blocks a side.
    //
    // useCoarse lays it out in `workspace` (at least coarseBytes(count)),
    // filled from the map, and keeps it up as blocks die from then on. False
    // where it cannot be, or when `poll`, told of the filling, says stop.
    bool useCoarse(GridWorkspace workspace, InterruptPoll* poll = nullptr);
    bool coarse() const { return coarse_ != nullptr; }
    // Bit k: whether the coarse map proves blocks[k] dead (n <= 64).
    std::uint64_t coarseDeadMask(const std::uint64_t* blocks, int n) const {
        std::uint64_t mask = 0;
        for (int k = 0; k < n; ++k) mask |= (coarse_[blocks[k] >> 9] >> coarseBit(blocks[k]) & 1) << k;
        return mask;
    }

    // Draws up to `most` attempts and writes those the map (and the coarse
    // map, if laid out) leaves live to `live`, their places counted from
    // `first`: at most `room` of them, so that it stops drawing before they
    // could overflow. Returns how many attempts it drew, and in `written`
    // how many it wrote. Where scansDraws() and the source is the plug-in's
    // generator, whose `state` is given, straight from its states (moved on
    // past them) sixteen attempts at a time; otherwise from `random`, a
    // batch of kLiveBatch at a time. Either way the words of each are asked
    // for when it is drawn and read a few later.
    static constexpr int kLiveBatch = 64;
    std::int64_t drawLive(RandomSource& random, std::uint64_t* state, std::int64_t most, std::uint32_t first,
                          LiveAttempt* live, std::int64_t room, std::int64_t& written) const {
#ifdef SPHEREFILL_X86_SIMD
        if (state && scansDraws()) return drawLiveAvx512(*state, most, first, live, room, written);
#endif
        (void)state;
        return drawLiveInBatches(random, most, first, live, room, written);
    }

    // Whether every block is dead: then no lattice point can take a sphere.
    bool full() const { return deadBlocks_ == totalBlocks_; }
    std::uint64_t deadBlocks() const { return deadBlocks_; }
    std::uint64_t totalBlocks() const { return totalBlocks_; }
    // The blocks along axis 0, 1, 2 (x, y, z).
    std::int64_t blocksAlong(int axis) const { return blocksAlong_[axis]; }

    // Along each axis: the shift from a draw to its block, and where the
    // block's tile goes in the number of its bit (see layout()).
    struct Shape {
        int shift[3];
        int tileShift[3];
    };

private:
#ifdef SPHEREFILL_X86_SIMD
    // The same on AVX-512, sixteen and eight at a time: how many were done.
    int blocksOfAvx512(const std::int32_t* draws, int n, std::uint64_t* blocks) const;
    int deadMaskAvx512(const std::uint64_t* blocks, int n, std::uint64_t lanes, std::uint64_t& mask) const;
    std::int64_t drawLiveAvx512(std::uint64_t& state, std::int64_t most, std::uint32_t first, LiveAttempt* live,
                                std::int64_t room, std::int64_t& written) const;
    // Eight lines of a plane bz of blocks, from y block `from` on, those of
    // them up to y1; roomZ and sureRoomZ are the bound and the sure bound
    // less the plane's D_z^2. Each tile along x holds them in one word
    // (a byte a line), or in two where they straddle two tiles along y.
    struct LineRow {
        std::int64_t bz, from, y1, roomZ, sureRoomZ;
        unsigned ties;  // set by markLineRowsAvx512
    };
    static constexpr int kLineRows = 32;
    // Marks the lines of n <= kLineRows rows that hold no near tie, for a
    // centre on the lattice at draws a0, a1 along x and y whose runs lie in
    // tiles txLo..txHi along x, and returns how many blocks died; each
    // row's `ties` gets its lines (bit k: line from + k) left for the
    // one-line path. The rows do not wait on one another.
    std::uint64_t markLineRowsAvx512(LineRow* rows, int n, std::int64_t a0, std::int64_t a1, std::int64_t txLo,
                                     std::int64_t txHi);
    // Its first half: the run along x of each row's lines, lane k line
    // from + k, from block los[r][k] to his[r][k], the lanes of keeps[r]
    // those it marks (and each row's `ties`).
    void lineRunsAvx512(LineRow* rows, int n, std::int64_t a0, std::int64_t a1, std::int64_t (*los)[8],
                        std::int64_t (*his)[8], unsigned char* keeps) const;
    // Whether they are used: on AVX-512 (with POPCNT, which every such CPU
    // has), with tiles of 8^3 blocks and bit numbers of at most 32 bits.
    bool wide_ = false;
    bool scans_ = false;  // wide_, on a CPU with AVX-512DQ
#endif
    // The largest |difference| the test computes between centre v and the
    // lattice coordinates of block n along an axis.
    double farthest(int axis, std::int64_t n, double v) const {
        const double* ends = ends_[axis];
        return std::max(std::fabs(ends[2 * n] - v), std::fabs(ends[2 * n + 1] - v));
    }
    // Whether the test's distance from a placed sphere of a point whose
    // differences are dx, dy, dz is at most `limit` (finite, above 0): the
    // squares decide it without a root, but for limits outside [2^-500,
    // 2^500], whose squares decide nothing, and near ties (see the proof).
    struct Within {
        double limit, limit2, below, above;
        explicit Within(double limit)
            : limit(limit), limit2(limit * limit),
              below(limit >= 0x1p-500 && limit <= 0x1p500 ? limit2 * (1 - 0x1p-48) : 0.0),
              above(limit >= 0x1p-500 && limit <= 0x1p500 ? limit2 * (1 + 0x1p-48)
                                                          : std::numeric_limits<double>::infinity()) {}
        bool operator()(double dx, double dy, double dz) const {
            const double d2 = (dx * dx + dy * dy) + dz * dz;
            if (d2 < below) return true;
            if (d2 > above) return false;
            return std::sqrt(d2) <= limit;
        }
    };
    // The block along an axis that holds coordinate v, clamped to the cube:
    // only an estimate, since every block it leads to is tested.
    std::int64_t blockAt(int axis, double v) const {
        const double scaled = v * drawsPerUnit_;  // NaN for 0 times an infinite scale
        const double draw = scaled > 0 ? std::min(scaled, 32767.0) : 0.0;
        return static_cast<std::int64_t>(draw) >> shape_.shift[axis];
    }
    // Marks the blocks first..last along x of the line (by, bz): how many
    // were not dead before.
    std::uint64_t setRun(std::int64_t by, std::int64_t bz, std::int64_t first, std::int64_t last);
    // markAround from the block ends' coordinates, for any centre; and in
    // whole draws, for a centre on the lattice (its draws d), where the
    // squares of draw differences decide all but near ties.
    void markAroundByCoordinates(double x, double y, double z, double limit);
    std::int64_t drawLiveInBatches(RandomSource& random, std::int64_t most, std::uint32_t first, LiveAttempt* live,
                                   std::int64_t room, std::int64_t& written) const;
    void markAroundLatticePoint(const std::int32_t d[3], double x, double y, double z, double limit);
    // The draw whose lattice coordinate is v, if there is one.
    bool drawOf(double v, std::int32_t& draw) const;
    void prefetchTiles(const std::int64_t lo[3], const std::int64_t hi[3]) const;

    double L_ = 0, drawsPerUnit_ = 0;
    Shape shape_ = {};
    int tileBits_ = 0;
    std::int64_t blocksAlong_[3] = {};
    std::uint64_t* bits_ = nullptr;
    // By block along each axis: the coordinates of its first and last draw.
    const double* ends_[3] = {};
    // By block along each axis: its share of the number of a block's bit.
    // The bits go tile by tile, a tile being 2^tileBits blocks a side (8^3
    // bits, one cache line, in all but the smallest maps), so that the
    // blocks around a sphere lie in a few cache lines.
    const std::uint64_t *spreadX_ = nullptr, *spreadY_ = nullptr, *spreadZ_ = nullptr;
    std::uint64_t totalBlocks_ = 0, deadBlocks_ = 0;
    // Whether words are asked for ahead: not where the map stays in cache.
    bool prefetching_ = true;
    std::uint64_t* coarse_ = nullptr;
    // The bit of a block in its tile's word of the coarse map: its place
    // along each axis halved.
    static unsigned coarseBit(std::uint64_t block) {
        return static_cast<unsigned>(((block >> 1) & 3) | ((block >> 2) & 12) | ((block >> 3) & 48));
    }
    void updateCoarse(const std::int64_t lo[3], const std::int64_t hi[3]);
    // For the last limit marked around a lattice point: whether any block
    // can die, the sure bound and the bound on the squared draw differences,
    // and the root of the bound.
    struct Bounds {
        double limit = std::numeric_limits<double>::quiet_NaN();
        bool some = false;
        std::int64_t sure = -1, bound = -1, reach = -1;
    };
    Bounds bounds_;
    // Finds them for `limit`, unless they are its already: in a fill of one
    // size every sphere has the same.
    void fitBounds(double limit);
};
