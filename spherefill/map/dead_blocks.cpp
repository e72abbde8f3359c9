#include "dead_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "fill_tuning.h"

// Why a marked block rejects every candidate in it.
//
// The fill rejects a candidate at (x', y', z') against a placed sphere at
// (x, y, z) when !(sqrt((dx*dx + dy*dy) + dz*dz) > limit'), with dx = x' - x
// and so on and limit' = (r' + r_j) + s, each operation rounded to double.
// A block is a box of lattice points [a0, a1] x [b0, b1] x [c0, c1], and:
//   - x' = fl(L * fl(a / 32767.0)) is monotone in a (rounding is monotone,
//     and so is scaling by L, increasing for L > 0, decreasing for L < 0);
//   - fl(x' - x) is monotone in x', so over the block |fl(x' - x)| is largest
//     at a0 or a1: farthest() takes the larger of the two, computed as the
//     test computes it (fl(x - x') is -fl(x' - x) exactly);
//   - fl(d * d) grows with |d|, a rounded sum of non-negative terms grows with
//     each term, and the correctly rounded square root is monotone.
// So the test's distance of every lattice point of the block is at most D,
// the same arithmetic applied to the three largest |differences|. If
// D <= limit (an ordered comparison: false for NaN), every point's distance
// is <= limit, and with limit = (r + r_j) + s for r at most the radius of
// every sphere still to come, limit <= limit' too (rounding is monotone), so
// dist > limit' is false: the sphere at (x, y, z) rejects the candidate. The
// proof uses no margin: it is the test's own arithmetic at the block's corner.
//
// D <= limit is mostly decided from the sum of squares d2 without its root,
// for limit in [2^-500, 2^500], where its square is normal: with u = 2^-53,
// d2 < fl(fl(limit^2) (1 - 2^-48)) gives d2 < limit^2 (1 - 2^-48)(1 + u)^2
// < limit^2 (1 - 2^-49), so sqrt(d2) < limit (1 - 2^-50) and its rounding is
// at most limit: D <= limit. Likewise d2 > fl(fl(limit^2) (1 + 2^-48)) gives
// D > limit. Between the two, the root is taken and compared.
//
// Along a line of blocks (fixed b and c blocks), the largest |dx| over block
// n falls and then rises with n (it is the farther end of the block from x),
// so the blocks between two that pass the test pass it too: a line's dead
// blocks are one run, marked between its two ends once both are checked.

namespace {

// Bits of the block number, over the three axes: the finest blocks whose
// map, one bit a block, fits in kBytesPerSphere bytes a sphere, a multiple
// of three; in steps of halves, also the finest within kHalvesBytesPerSphere.
// 0 when none does.
int blockBitsFor(std::int32_t count, DeadBlocks::Steps steps) {
    if (count <= 0) return 0;
    // Where memory is addressed in 32 bits, the map stays far below 2^32 bytes.
    const int widest = 3 * std::min(DeadBlocks::kDrawBits, std::numeric_limits<std::size_t>::digits / 3 - 1);
    const auto finest = [&](std::size_t bytesPerSphere, int step) {
        const double budgetBits = 8.0 * double(bytesPerSphere) * double(count);
        int bits = 0;
        while (bits + step <= widest && std::ldexp(1.0, bits + step) <= budgetBits) bits += step;
        return bits;
    };
    int bits = finest(DeadBlocks::kBytesPerSphere, 3);
    if (steps == DeadBlocks::Steps::Halves) bits = std::max(bits, finest(DeadBlocks::kHalvesBytesPerSphere, 1));
    return bits < 3 ? 0 : bits;
}

// Of them, those along axis 0, 1, 2 (x, y, z): z takes the first bit beyond
// a multiple of three, y the second, so that blocks are cubes or halved
// along z, or along y and z.
int axisBits(int bits, int axis) { return bits / 3 + (bits % 3 > 2 - axis ? 1 : 0); }

// The blocks along the three axes together: the entries of a table by block.
std::size_t blocksAlongAxes(int bits) {
    std::size_t n = 0;
    for (int axis = 0; axis < 3; ++axis) n += std::size_t(1) << axisBits(bits, axis);
    return n;
}

// The bits set in each byte value.
struct ByteBits {
    unsigned char of[256];
};
constexpr ByteBits byteBits() {
    ByteBits b{};
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 8; ++k) b.of[v] = static_cast<unsigned char>(b.of[v] + (v >> k & 1));
    return b;
}
constexpr ByteBits kByteBits = byteBits();
const unsigned char* const kBitsOfByte = kByteBits.of;

std::size_t mapBytes(int blockBits) {
    const std::size_t words = ((std::size_t(1) << blockBits) + 63) / 64;
    return words * sizeof(std::uint64_t);
}

// The coordinates of each block's first and last draw, along each axis.
std::size_t endsBytes(int blockBits) { return 2 * blocksAlongAxes(blockBits) * sizeof(double); }

// Each axis's share of the bit numbers, by block.
std::size_t spreadBytes(int blockBits) { return blocksAlongAxes(blockBits) * sizeof(std::uint64_t); }

// Tiles of 8 blocks a side: 512 bits, a cache line.
constexpr int kTileBits = 3;

using fill_tuning::kCachedMapBytes;
using fill_tuning::kSliceBytes;
using fill_tuning::kSliceTests;

}  // namespace

std::size_t DeadBlocks::workspaceBytes(std::int32_t count, Steps steps) {
    const int bits = blockBitsFor(count, steps);
    return bits == 0 ? 0 : WorkspaceCarver::kLine + endsBytes(bits) + spreadBytes(bits) + mapBytes(bits);
}

std::size_t DeadBlocks::bitmapBytes(std::int32_t count, Steps steps) {
    const int bits = blockBitsFor(count, steps);
    return bits == 0 ? 0 : mapBytes(bits);
}

std::size_t DeadBlocks::coarseBytes(std::int32_t count, Steps steps) {
    return axisBits(blockBitsFor(count, steps), 0) >= kTileBits ? WorkspaceCarver::kLine + bitmapBytes(count, steps) / 8 : 0;
}

bool DeadBlocks::layout(GridWorkspace workspace, std::int32_t count, double L, Steps steps, InterruptPoll* poll) {
    const int bits = blockBitsFor(count, steps);
    if (bits == 0 || !(std::fabs(L) > 0) || !std::isfinite(L) || !workspace.data) return false;
    WorkspaceCarver carver(workspace);
    double* ends = carver.take<double>(endsBytes(bits) / sizeof(double), 1);
    std::uint64_t* spread = carver.take<std::uint64_t>(spreadBytes(bits) / sizeof(std::uint64_t), 1);
    std::uint64_t* bitmap = carver.take<std::uint64_t>(mapBytes(bits) / sizeof(std::uint64_t), 1);
    if (!carver.fits()) return false;
    L_ = L;
    drawsPerUnit_ = 32767.0 / L;
    // Block n along an axis is tile n >> t, place n & (2^t - 1) in it; a bit's
    // number is (tile z, tile y, tile x, place z, place y, place x), most
    // significant first.
    tileBits_ = std::min(kTileBits, axisBits(bits, 0));
    const int t = tileBits_;
    const std::int64_t place = (std::int64_t(1) << t) - 1;
    std::uint64_t* spreads[3];
    for (int axis = 0, tileShift = 3 * t; axis < 3; ++axis) {
        const int along = axisBits(bits, axis);
        shape_.shift[axis] = kDrawBits - along;
        shape_.tileShift[axis] = tileShift;
        blocksAlong_[axis] = std::int64_t(1) << along;
        ends_[axis] = ends;
        spreads[axis] = spread;
        for (std::int64_t n = 0; n < blocksAlong_[axis]; ++n) {
            ends[2 * n] = latticeCoordinate(L, static_cast<std::int32_t>(n << shape_.shift[axis]));
            ends[2 * n + 1] = latticeCoordinate(L, static_cast<std::int32_t>(((n + 1) << shape_.shift[axis]) - 1));
            spread[n] = std::uint64_t(n >> t) << tileShift | std::uint64_t(n & place) << (axis * t);
        }
        ends += 2 * blocksAlong_[axis];
        spread += blocksAlong_[axis];
        tileShift += along - t;
    }
    spreadX_ = spreads[0], spreadY_ = spreads[1], spreadZ_ = spreads[2];
#ifdef SPHEREFILL_X86_SIMD
    wide_ = activeSimdPath() == SimdPath::Avx512 && __builtin_cpu_supports("popcnt") && tileBits_ == kTileBits &&
            bits <= 32;
    scans_ = wide_ && __builtin_cpu_supports("avx512dq");
#endif
    bits_ = bitmap;
    adviseHugePages(bits_, mapBytes(bits));
    for (std::size_t from = 0; from < mapBytes(bits); from += kSliceBytes) {
        std::memset(reinterpret_cast<char*>(bits_) + from, 0, std::min(kSliceBytes, mapBytes(bits) - from));
        if (poll && poll->stop(kSliceTests)) {
            bits_ = nullptr;
            return false;
        }
    }
    totalBlocks_ = std::uint64_t(1) << bits;
    prefetching_ = mapBytes(bits) > kCachedMapBytes;
    deadBlocks_ = 0;
    bounds_ = Bounds{};
    coarse_ = nullptr;
    return true;
}

namespace {

// A tile's word of the coarse map from its eight words of the map (one a
// plane z, bit 8 y + x): the planes anded in pairs, then the lines, then
// the blocks, and the corners of each 2 x 2 x 2 gathered.
std::uint64_t coarseWord(const std::uint64_t* tile) {
    std::uint64_t word = 0;
    for (int z = 0; z < 4; ++z) {
        std::uint64_t both = tile[2 * z] & tile[2 * z + 1];
        both &= both >> 8;
        both &= both >> 1;
        // Bits 16 y + 2 x (x, y < 4) to bits 4 y + x: x first, then y.
        std::uint64_t packed = both & 0x0055005500550055u;
        packed = (packed | packed >> 1) & 0x0033003300330033u;
        packed = (packed | packed >> 2) & 0x000f000f000f000fu;
        packed = (packed | packed >> 12) & 0x000000ff000000ffu;
        packed = (packed | packed >> 24) & 0xffffu;
        word |= packed << (16 * z);
    }
    return word;
}

}  // namespace

bool DeadBlocks::useCoarse(GridWorkspace workspace, InterruptPoll* poll) {
    if (!bits_ || tileBits_ != kTileBits) return false;
    const std::uint64_t tiles = totalBlocks_ >> 9;
    // Read only once whole.
    WorkspaceCarver carver(workspace);
    std::uint64_t* coarse = carver.take<std::uint64_t>(tiles, 1);
    if (!carver.fits()) return false;
    constexpr std::uint64_t kSliceTiles = kSliceBytes / 64;
    for (std::uint64_t t = 0; t < tiles; ++t) {
        coarse[t] = coarseWord(bits_ + 8 * t);
        if ((t + 1) % kSliceTiles == 0 && poll && poll->stop(kSliceTests)) return false;
    }
    coarse_ = coarse;
    return true;
}

// A batch's words of the map are asked for when it is drawn and read a
// batch later; with the coarse map, its words are asked for first, and the
// map's only for the blocks it leaves live, a batch later again. A batch is
// drawn while there is room for its live attempts and those of the batches
// still in flight.
std::int64_t DeadBlocks::drawLiveInBatches(RandomSource& random, std::int64_t most, std::uint32_t first,
                                           LiveAttempt* live, std::int64_t room, std::int64_t& written) const {
    constexpr int kBatch = kLiveBatch;
    const bool coarse = coarse_ != nullptr;
    const int stages = coarse ? 3 : 2;
    std::int32_t draws[3][3 * kBatch];
    std::uint64_t blocks[3][kBatch], coarseDead[3] = {};
    std::int64_t batches = 0, m = 0;
    for (std::int64_t b = 0; b < batches + stages - 1 || b == 0; ++b) {
        if (b == batches && (b + 1) * kBatch <= most && m + stages * kBatch <= room) {
            random.next(draws[b % 3], 3 * kBatch);
            blocksOf(draws[b % 3], kBatch, blocks[b % 3], !coarse);
            if (coarse)
                for (const std::uint64_t block : blocks[b % 3]) prefetchLine(coarse_ + (block >> 9));
            ++batches;
        }
        if (coarse && b >= 1 && b - 1 < batches) {
            const int k = (b - 1) % 3;
            coarseDead[k] = coarseDeadMask(blocks[k], kBatch);
            for (std::uint64_t lanes = ~coarseDead[k]; lanes; lanes &= lanes - 1) prefetch(blocks[k][lowestBitSet(lanes)]);
        }
        const std::int64_t done = b - (stages - 1);
        if (done < 0 || done >= batches) continue;
        const int k = done % 3;
        const std::uint64_t dead =
            coarse ? coarseDead[k] | deadMask(blocks[k], kBatch, ~coarseDead[k]) : deadMask(blocks[k], kBatch);
        const std::int32_t* d = draws[k];
        for (std::uint64_t left = ~dead; left; left &= left - 1) {
            const int p = lowestBitSet(left);
            LiveAttempt& a = live[m++];
            a.place = first + static_cast<std::uint32_t>(done * kBatch + p);
            a.draws[0] = static_cast<std::int16_t>(d[3 * p]);
            a.draws[1] = static_cast<std::int16_t>(d[3 * p + 1]);
            a.draws[2] = static_cast<std::int16_t>(d[3 * p + 2]);
        }
    }
    written = m;
    return batches * kBatch;
}

void DeadBlocks::updateCoarse(const std::int64_t lo[3], const std::int64_t hi[3]) {
    for (std::int64_t z = lo[2] >> 3; z <= hi[2] >> 3; ++z)
        for (std::int64_t y = lo[1] >> 3; y <= hi[1] >> 3; ++y)
            for (std::int64_t x = lo[0] >> 3; x <= hi[0] >> 3; ++x) {
                const std::uint64_t tile = (spreadX_[x << 3] | spreadY_[y << 3] | spreadZ_[z << 3]) >> 9;
                coarse_[tile] = coarseWord(bits_ + 8 * tile);
            }
}

std::uint64_t DeadBlocks::setRun(std::int64_t by, std::int64_t bz, std::int64_t first, std::int64_t last) {
    // Within a tile the blocks of a line are at most 8 consecutive bits of
    // one word (2^t, t <= 3).
    const int t = tileBits_;
    const std::uint64_t line = spreadY_[by] | spreadZ_[bz];
    std::uint64_t marked = 0;
    for (std::int64_t from = first; from <= last;) {
        const std::int64_t to = std::min(last, from | ((std::int64_t(1) << t) - 1));
        const std::uint64_t bit = line | spreadX_[from];
        const std::uint64_t mask = ((std::uint64_t(1) << (to - from + 1)) - 1) << (bit & 63);
        std::uint64_t& word = bits_[bit >> 6];
        marked += kBitsOfByte[(mask & ~word) >> (bit & 63)];
        word |= mask;
        from = to + 1;
    }
    return marked;
}

// Asks for the cache lines of the tiles that hold blocks lo..hi.
void DeadBlocks::prefetchTiles(const std::int64_t lo[3], const std::int64_t hi[3]) const {
#if defined(__GNUC__)
    const std::int64_t step = std::int64_t(1) << tileBits_;
    const auto tileStart = [step](std::int64_t n) { return n & ~(step - 1); };
    for (std::int64_t z = tileStart(lo[2]); z <= hi[2]; z += step)
        for (std::int64_t y = tileStart(lo[1]); y <= hi[1]; y += step)
            for (std::int64_t x = tileStart(lo[0]); x <= hi[0]; x += step)
                __builtin_prefetch(bits_ + ((spreadX_[x] | spreadY_[y] | spreadZ_[z]) >> 6), 1);
#else
    (void)lo, (void)hi;
#endif
}

void DeadBlocks::markAround(double x, double y, double z, double limit) {
    std::int32_t d[3] = {-1, -1, -1};
    if (!(drawOf(x, d[0]) && drawOf(y, d[1]) && drawOf(z, d[2]))) d[0] = -1;  // off the lattice
    markAround(d, x, y, z, limit);
}

void DeadBlocks::markAround(const std::int32_t d[3], double x, double y, double z, double limit) {
    if (!bits_ || !(limit > 0) || !std::isfinite(limit)) return;
    for (int axis = 0; axis < 3; ++axis)
        if (!(d[axis] >= 0 && d[axis] <= 32767)) return markAroundByCoordinates(x, y, z, limit);
    markAroundLatticePoint(d, x, y, z, limit);
}

bool DeadBlocks::drawOf(double v, std::int32_t& draw) const {
    const double guess = std::nearbyint(v * drawsPerUnit_);
    if (!(guess >= 0 && guess <= 32767)) return false;
    for (std::int32_t d = static_cast<std::int32_t>(guess) - 1; d <= static_cast<std::int32_t>(guess) + 1; ++d)
        if (d >= 0 && d <= 32767 && latticeCoordinate(L_, d) == v) {
            draw = d;
            return true;
        }
    return false;
}

namespace {

// floor(sqrt(n)) for 0 <= n < 2^62. Below 2^50 the rounded root is short of
// the next integer k + 1 by more than 1 / (2 (k + 1)), more than half its
// ulp: its integer part is the floor.
std::int64_t floorRoot(std::int64_t n) {
    std::int64_t r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    if (n < (std::int64_t(1) << 50)) return r;
    while (r > 0 && r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

}  // namespace

// The same blocks for a centre on the lattice, at draws (a, b, c), decided in
// whole draws. Block n along an axis holds draws n B .. n B + B - 1 (B =
// 2^shift along that axis), so its farthest draw from a is
// D = max(n B + B - 1 - a, a - n B).
// With w = fl(|L| / 32767) and u = 2^-53, a lattice coordinate is within
// 2.01 u |L| of its exact value L a / 32767, so the test's |difference| along
// an axis is within (1 +- u) of D |L| / 32767 +- E, E = 2^-50 |L|, and, each
// of its five operations rounding once and Minkowski's inequality bounding
// the three E's, the test's distance for draw differences D_x, D_y, D_z is
//   at most  (sqrt(S) w (1 + u)^2 + 2E)(1 + 3u)  and
//   at least (sqrt(S) w (1 - u)^2 - 2E)(1 - 3u),  S = D_x^2 + D_y^2 + D_z^2.
// So with Rlo = ((limit (1 - 2^-48) - 2^-47 |L|) / w)(1 - 2^-48), every
// S <= Rlo^2 (1 - 2^-48) has distance at most the limit: the block is dead
// (the margins 2^-48 and 2^-47 |L| cover the rounding above and that of Rlo
// itself, its three operations and its square); and with Rhi likewise from
// (limit (1 + 2^-48) + 2^-47 |L|), every S > Rhi^2 (1 + 2^-48) has distance
// above the limit: the block is not. A block between the two, a near tie, is
// decided by the test's own arithmetic at its farthest corner, as
// markAroundByCoordinates decides every block. Along a line the blocks whose
// S is at most a bound are one run, found from the two ends of the root of
// the room left; the dead ones are one run too, that run and the near ties
// next to it that pass.
void DeadBlocks::fitBounds(double limit) {
    if (limit == bounds_.limit) return;
    const double magnitude = std::fabs(L_), w = magnitude / 32767.0;
    // No draw difference exceeds 2^15, nor a root of three such squares 2^17.
    const double most = 0x1p17;
    const double rlo = std::min(((limit * (1 - 0x1p-48) - 0x1p-47 * magnitude) / w) * (1 - 0x1p-48), most);
    const double rhi = std::min(((limit * (1 + 0x1p-48) + 0x1p-47 * magnitude) / w) * (1 + 0x1p-48), most);
    bounds_.limit = limit;
    bounds_.some = rhi >= 0;
    bounds_.sure = rlo > 0 ? static_cast<std::int64_t>(rlo * rlo * (1 - 0x1p-48)) : -1;
    bounds_.bound = bounds_.some ? static_cast<std::int64_t>(std::ceil(rhi * rhi * (1 + 0x1p-48))) : -1;
    bounds_.reach = bounds_.some ? floorRoot(bounds_.bound) : -1;
}

namespace {

// Blocks along one axis of the lattice, in whole draws.
struct Axis {
    // Floor and ceiling of v / B for v > -2^20.
    static constexpr std::int64_t kOffset = std::int64_t(1) << 20;
    int shift;
    std::int64_t B, last;
    std::int64_t floorBlock(std::int64_t v) const { return ((v + kOffset) >> shift) - (kOffset >> shift); }
    std::int64_t farthestDraw(std::int64_t n, std::int64_t a) const { return std::max(n * B + B - 1 - a, a - n * B); }
    // The blocks whose farthest draw from a is at most r.
    void run(std::int64_t a, std::int64_t r, std::int64_t& lo, std::int64_t& hi) const {
        lo = std::max<std::int64_t>(floorBlock(a - r + B - 1), 0);
        hi = std::min<std::int64_t>(floorBlock(a + r - B + 1), last);
    }
};

template <class Shape>
Axis axisOf(const Shape& shape, const std::int64_t* blocksAlong, int k) {
    return Axis{shape.shift[k], std::int64_t(1) << shape.shift[k], blocksAlong[k] - 1};
}

// The blocks whose farthest draws from d lie within `reach` along every
// axis: false where there are none.
bool boxAround(const Axis& ax, const Axis& ay, const Axis& az, const std::int32_t d[3], std::int64_t reach,
               std::int64_t lo[3], std::int64_t hi[3]) {
    ax.run(d[0], reach, lo[0], hi[0]);
    ay.run(d[1], reach, lo[1], hi[1]);
    az.run(d[2], reach, lo[2], hi[2]);
    return lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2];
}

}  // namespace

void DeadBlocks::markAroundLatticePoint(const std::int32_t d[3], double x, double y, double z, double limit) {
    fitBounds(limit);
    if (!bounds_.some) return;
    const std::int64_t sureBound = bounds_.sure, bound = bounds_.bound, reach = bounds_.reach;
    const Axis ax = axisOf(shape_, blocksAlong_, 0), ay = axisOf(shape_, blocksAlong_, 1),
               az = axisOf(shape_, blocksAlong_, 2);
    const Within within(limit);
    std::int64_t boxLo[3], boxHi[3];
    if (!boxAround(ax, ay, az, d, reach, boxLo, boxHi)) return;
    if (prefetching_) prefetchTiles(boxLo, boxHi);
    std::uint64_t marked = 0;
    // Marks line `by` of plane `bz`, near ties and all.
    const auto markLine = [&](std::int64_t by, std::int64_t bz) {
        const std::int64_t dz = az.farthestDraw(bz, d[2]), roomZ = bound - dz * dz;
        const std::int64_t dy = ay.farthestDraw(by, d[1]), room = roomZ - dy * dy;
        if (room < 0) return;
        std::int64_t lo, hi, sureLo = 1, sureHi = 0;
        const std::int64_t root = floorRoot(room);
        ax.run(d[0], root, lo, hi);
        if (lo > hi) return;
        // The sure room is a hair smaller: its root is found from this one.
        const std::int64_t sureRoom = sureBound - dz * dz - dy * dy;
        if (sureRoom >= 0) {
            std::int64_t sureRoot = root;
            while (sureRoot * sureRoot > sureRoom) --sureRoot;
            ax.run(d[0], sureRoot, sureLo, sureHi);
        }
        if (sureLo > lo || sureHi < hi || sureLo > sureHi) {
            // Near ties at the ends: the test's arithmetic decides them.
            const double fy = farthest(1, by, y), fz = farthest(2, bz, z);
            const auto deadAt = [&](std::int64_t n) { return within(farthest(0, n, x), fy, fz); };
            if (sureLo > sureHi) {
                while (lo <= hi && !deadAt(lo)) ++lo;
                if (lo > hi) return;
                while (!deadAt(hi)) --hi;
            } else {
                while (lo < sureLo && !deadAt(lo)) ++lo;
                while (hi > sureHi && !deadAt(hi)) --hi;
            }
        }
        marked += setRun(by, bz, lo, hi);
    };
#ifdef SPHEREFILL_X86_SIMD
    // Eight lines of a plane at a time, a stretch of such rows at a time,
    // but for near ties.
    LineRow rows[kLineRows];
    int held = 0;
    const auto markRows = [&]() {
        marked += markLineRowsAvx512(rows, held, d[0], d[1], boxLo[0] >> 3, boxHi[0] >> 3);
        for (int r = 0; r < held; ++r)
            for (unsigned ties = rows[r].ties; ties; ties &= ties - 1)
                markLine(rows[r].from + __builtin_ctz(ties), rows[r].bz);
        held = 0;
    };
#endif
    // A stretch of planes at a time: their roots first, which do not wait on
    // one another, then their lines.
    constexpr int kPlanes = 16;
    for (std::int64_t z0 = boxLo[2]; z0 <= boxHi[2]; z0 += kPlanes) {
        const int planes = static_cast<int>(std::min<std::int64_t>(kPlanes, boxHi[2] - z0 + 1));
        std::int64_t roomZs[kPlanes], roots[kPlanes];
        for (int k = 0; k < planes; ++k) {
            const std::int64_t dz = az.farthestDraw(z0 + k, d[2]);
            roomZs[k] = bound - dz * dz;
            roots[k] = floorRoot(std::max<std::int64_t>(roomZs[k], 0));
        }
        for (int k = 0; k < planes; ++k) {
            const std::int64_t bz = z0 + k, roomZ = roomZs[k];
            if (roomZ < 0) continue;
            std::int64_t y0, y1;
            ay.run(d[1], roots[k], y0, y1);
#ifdef SPHEREFILL_X86_SIMD
            if (wide_) {
                for (std::int64_t from = y0; from <= y1; from += 8) {
                    rows[held++] = LineRow{bz, from, y1, roomZ, roomZ - (bound - sureBound), 0};
                    if (held == kLineRows) markRows();
                }
                continue;
            }
#endif
            for (std::int64_t by = y0; by <= y1; ++by) markLine(by, bz);
        }
    }
#ifdef SPHEREFILL_X86_SIMD
    if (held > 0) markRows();
#endif
    deadBlocks_ += marked;
    if (coarse_ && marked) updateCoarse(boxLo, boxHi);
}

void DeadBlocks::markAroundByCoordinates(double x, double y, double z, double limit) {
    const Within within(limit);
    // The blocks along an axis within `reach` of v, by estimate, one more on
    // each side.
    const auto range = [&](int axis, double v, double reach, std::int64_t& lo, std::int64_t& hi) {
        const std::int64_t a = blockAt(axis, v - reach), b = blockAt(axis, v + reach);
        lo = std::max<std::int64_t>(std::min(a, b) - 1, 0);
        hi = std::min<std::int64_t>(std::max(a, b) + 1, blocksAlong_[axis] - 1);
    };
    const double blockEdge = std::fabs(L_) / 32767.0 * double(std::int64_t(1) << shape_.shift[0]);
    // The blocks within reach, by estimate: their cache lines are asked for
    // at once.
    std::int64_t boxLo[3], boxHi[3];
    range(0, x, limit, boxLo[0], boxHi[0]);
    range(1, y, limit, boxLo[1], boxHi[1]);
    range(2, z, limit, boxLo[2], boxHi[2]);
    prefetchTiles(boxLo, boxHi);
    std::uint64_t marked = 0;
    const std::int64_t z0 = boxLo[2], z1 = boxHi[2];
    for (std::int64_t bz = z0; bz <= z1; ++bz) {
        const double dz = farthest(2, bz, z);
        const double roomYZ = within.limit2 - dz * dz;
        if (!(roomYZ > 0)) continue;
        std::int64_t y0, y1;
        range(1, y, std::sqrt(roomYZ), y0, y1);
        for (std::int64_t by = y0; by <= y1; ++by) {
            const double dy = farthest(1, by, y);
            const auto deadAt = [&](std::int64_t n) { return within(farthest(0, n, x), dy, dz); };
            // A first estimate of the run from the room left along x, then
            // each end moved inward to the first block that passes the test.
            // The estimate is at most a block short of the whole run at
            // either end, and a block left out only sends its candidates to
            // the grid: testing further out costs more than it saves.
            const double room = roomYZ - dy * dy;
            if (!(room > 0)) continue;
            const double half = std::sqrt(room) - blockEdge;
            std::int64_t lo = std::min(blockAt(0, x - half), blockAt(0, x + half));
            std::int64_t hi = std::max(blockAt(0, x - half), blockAt(0, x + half));
            if (!(half > 0)) lo = hi = blockAt(0, x);
            while (lo <= hi && !deadAt(lo)) ++lo;
            if (lo > hi) continue;
            while (!deadAt(hi)) --hi;
            marked += setRun(by, bz, lo, hi);
        }
    }
    deadBlocks_ += marked;
    if (coarse_ && marked) updateCoarse(boxLo, boxHi);
}
