// The map's batch work on AVX-512: the blocks of sixteen candidates at a
// time from their draws, the bits of eight blocks at a time, the live
// attempts drawn from the generator's states, and the marking of eight
// lines of blocks at a time.
#include "dead_blocks.h"

#ifdef SPHEREFILL_X86_SIMD
// GCC 12's AVX-512 header builds the unmasked integer operations on an
// undefined value that it then reports as uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "fill_tuning.h"
#include "pcg15_lanes_avx512.h"

#define MAP_AVX512 __attribute__((target("avx512f")))
// The map's draws from the generator's states: with popcnt and AVX-512DQ
// as well, which the map checks for.
#define MAP_SCAN __attribute__((target("avx512f,avx512dq,popcnt")))

namespace {

// Sixteen candidates' draws are 48 values a0 b0 c0 a1 ...: the places of
// each draw of candidate k among them, 3k + axis. The first step takes those
// below 32 from the first two vectors; the second keeps them (places
// 0..15) and takes the rest from the third vector (16 + place - 32).
struct Gather {
    alignas(64) std::int32_t first[16];
    alignas(64) std::int32_t second[16];
};
constexpr Gather gatherFor(int axis) {
    Gather g{};
    for (int k = 0; k < 16; ++k) {
        const int place = 3 * k + axis;
        g.first[k] = place < 32 ? place : 0;
        g.second[k] = place < 32 ? k : 16 + (place - 32);
    }
    return g;
}
constexpr Gather kGather[3] = {gatherFor(0), gatherFor(1), gatherFor(2)};

// The lanes of the draws: vector 2 axis + half holds, in lane k, the state
// from which the draw of that axis of attempt 8 half + k comes, 3 (8 half +
// k) + axis steps on from the first; each moves 48 steps (sixteen attempts)
// at a time.
using pcg15_lanes::laneJumps;
constexpr pcg15_lanes::LaneJumps kScanLanes[6] = {laneJumps(0, 3), laneJumps(24, 3), laneJumps(1, 3),
                                                  laneJumps(25, 3), laneJumps(2, 3), laneJumps(26, 3)};
constexpr Pcg15::Jump kSixteenAttempts = Pcg15::jumpOf(48);

MAP_AVX512 void startLanes(std::uint64_t state, __m512i lanes[6]) {
    for (int v = 0; v < 6; ++v) lanes[v] = pcg15_lanes::startLanes(state, kScanLanes[v]);
}

// Asks for the words block >> shift of sixteen blocks.
MAP_AVX512 void askWords(__m512i block, int shift, const std::uint32_t* words) {
    alignas(64) std::uint32_t at[16];
    _mm512_store_si512(at, _mm512_srl_epi32(block, _mm_cvtsi32_si128(shift)));
    for (std::uint32_t w : at) _mm_prefetch(reinterpret_cast<const char*>(words) + 4 * std::size_t(w), _MM_HINT_T0);
}

MAP_AVX512 __m512i axisDraws(__m512i v0, __m512i v1, __m512i v2, int axis) {
    const __m512i low = _mm512_permutex2var_epi32(v0, _mm512_load_si512(kGather[axis].first), v1);
    return _mm512_permutex2var_epi32(low, _mm512_load_si512(kGather[axis].second), v2);
}

}  // namespace

// A block's bit number in closed form, as the spread tables give it: with
// n = draw >> shift along each axis, (n >> 3) << tileShift along each axis,
// or'd with place z << 6 | place y << 3 | place x, place n & 7. Sixteen
// candidates at a time, from their draws along each axis.
MAP_AVX512 static __m512i blockNumbers(__m512i x, __m512i y, __m512i z, DeadBlocks::Shape shape) {
    const __m512i seven = _mm512_set1_epi32(7);
    const auto part = [&shape, seven](__m512i d, int axis) MAP_AVX512 {
        const __m512i block = _mm512_srl_epi32(d, _mm_cvtsi32_si128(shape.shift[axis]));
        const __m512i tile = _mm512_sll_epi32(_mm512_srli_epi32(block, 3), _mm_cvtsi32_si128(shape.tileShift[axis]));
        const __m512i place = _mm512_sll_epi32(_mm512_and_si512(block, seven), _mm_cvtsi32_si128(3 * axis));
        return _mm512_or_si512(tile, place);
    };
    return _mm512_or_si512(_mm512_or_si512(part(x, 0), part(y, 1)), part(z, 2));
}

MAP_AVX512 int DeadBlocks::blocksOfAvx512(const std::int32_t* draws, int n, std::uint64_t* blocks) const {
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const std::int32_t* d = draws + 3 * k;
        const __m512i v0 = _mm512_loadu_si512(d), v1 = _mm512_loadu_si512(d + 16), v2 = _mm512_loadu_si512(d + 32);
        const __m512i bits = blockNumbers(axisDraws(v0, v1, v2, 0), axisDraws(v0, v1, v2, 1),
                                          axisDraws(v0, v1, v2, 2), shape_);
        _mm512_storeu_si512(blocks + k, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(bits)));
        _mm512_storeu_si512(blocks + k + 8, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(bits, 1)));
    }
    return k;
}

// The number of bits set in w, in one instruction: every CPU with AVX-512
// has it (the map checks).
#define MAP_AVX512_POPCNT __attribute__((target("avx512f,popcnt")))
MAP_AVX512_POPCNT static inline std::uint64_t bitsSet(std::uint64_t w) {
    return static_cast<std::uint64_t>(__builtin_popcountll(w));
}

namespace {

// The next sixteen attempts from the lanes of states, which move on past
// them: their draws along each axis and their blocks, which it returns.
// Inlined, so that the lanes stay in registers.
MAP_SCAN inline __attribute__((always_inline)) __m512i drawSixteen(__m512i lanes[6], std::int32_t draws[3][16],
                                                                    std::uint32_t blocks[16], DeadBlocks::Shape shape) {
    using pcg15_lanes::draws16;
    const __m512i x = draws16(lanes[0], lanes[1]), y = draws16(lanes[2], lanes[3]), z = draws16(lanes[4], lanes[5]);
    _mm512_store_si512(draws[0], x);
    _mm512_store_si512(draws[1], y);
    _mm512_store_si512(draws[2], z);
    const __m512i block = blockNumbers(x, y, z, shape);
    _mm512_store_si512(blocks, block);
    for (int v = 0; v < 6; ++v) lanes[v] = pcg15_lanes::stepDq(lanes[v], kSixteenAttempts);
    return block;
}

// Writes the lanes `keep` of sixteen attempts' places and draws to `live`,
// packed to the front; returns how many. Two are written every time, the
// rest only where there are more (few sixteens have): a loop of a varying
// count costs more in missed branches. There is room for sixteen.
MAP_AVX512_POPCNT int writeLive(LiveAttempt* live, __mmask16 keep, __m512i place, const std::int32_t* x,
                                const std::int32_t* y, const std::int32_t* z) {
    alignas(64) std::int32_t packed[4][16];
    _mm512_store_si512(packed[0], _mm512_maskz_compress_epi32(keep, place));
    const std::int32_t* draws[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis)
        _mm512_store_si512(packed[axis + 1], _mm512_maskz_compress_epi32(keep, _mm512_load_si512(draws[axis])));
    const auto put = [&](int j) {
        LiveAttempt& a = live[j];
        a.place = static_cast<std::uint32_t>(packed[0][j]);
        a.draws[0] = static_cast<std::int16_t>(packed[1][j]);
        a.draws[1] = static_cast<std::int16_t>(packed[2][j]);
        a.draws[2] = static_cast<std::int16_t>(packed[3][j]);
    };
    const int n = static_cast<int>(bitsSet(keep));
    put(0), put(1);
    for (int j = 2; j < n; ++j) put(j);
    return n;
}

// The lanes whose block the map leaves live: bit (block & 31) of word
// block >> 5, for the lanes `lanes`.
MAP_AVX512 __mmask16 liveInMap(__m512i block, const std::uint32_t* words, __mmask16 lanes) {
    const __m512i word = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, _mm512_srli_epi32(block, 5), words, 4);
    return lanes & _mm512_testn_epi32_mask(_mm512_srlv_epi32(word, _mm512_and_si512(block, _mm512_set1_epi32(31))),
                                           _mm512_set1_epi32(1));
}

// What the draws read of the map.
struct ScannedMap {
    DeadBlocks::Shape shape;
    const std::uint32_t* words;
    const std::uint32_t* coarseWords;
    bool prefetching;
};

// A ring of sixteens in flight, drawn with their words asked for. Without
// the coarse map, their bits are read kScanLag steps later. With it, their
// coarse words are asked for instead and their coarse bits read kCoarseLag
// steps later; the attempts those leave live join a queue, in order, each
// sixteen of which has its words of the map asked for once it is complete
// and its bits read kQueueLag sixteens later. Where the coarse map proves
// most attempts dead, the few left are asked for and read sixteen at a
// time, not in sixteen lanes a step of which most are idle.
// Built with and without the coarse map, whose branches then go at
// compile time, each a function of its own with its own registers.
template <bool coarse>
MAP_SCAN __attribute__((noinline)) std::int64_t drawLiveIn(const ScannedMap& map, std::uint64_t& state, std::int64_t most, std::uint32_t first,
                                 LiveAttempt* live, std::int64_t room, std::int64_t& written) {
    constexpr int kRing = fill_tuning::kScanRing, kQueue = fill_tuning::kQueue;
    constexpr int lag = coarse ? fill_tuning::kCoarseLag : fill_tuning::kScanLag;
    const DeadBlocks::Shape shape = map.shape;
    const bool prefetching = map.prefetching;
    const __m512i low5 = _mm512_set1_epi32(31), one = _mm512_set1_epi32(1), three = _mm512_set1_epi32(3),
                  twelve = _mm512_set1_epi32(12), high = _mm512_set1_epi32(48);
    const std::uint32_t* words = map.words;
    const std::uint32_t* coarseWords = map.coarseWords;
    const __m512i laneNumbers = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m512i lanes[6];
    startLanes(state, lanes);
    alignas(64) std::int32_t draws[kRing][3][16];
    alignas(64) std::uint32_t blocks[kRing][16];
    // The queue, a ring of kQueue attempts: place, block and three draws of
    // each. A sixteen written past its end is moved to its start; sixteens
    // are read from multiples of sixteen, which never cross the end.
    alignas(64) std::int32_t queue[5][kQueue + 16];
    std::int64_t queued = 0, asked = 0, read = 0;
    const std::int64_t readFrom = prefetching ? 16 * (fill_tuning::kQueueLag + 1) : 16;
    const auto readQueue = [&](std::int64_t n, std::int64_t& m) MAP_SCAN {
        const int from = static_cast<int>(read % kQueue);
        const __mmask16 lanesIn = static_cast<__mmask16>(n >= 16 ? 0xffff : (1u << n) - 1);
        const __mmask16 keep = liveInMap(_mm512_load_si512(queue[1] + from), words, lanesIn);
        m += writeLive(live + m, keep, _mm512_load_si512(queue[0] + from), queue[2] + from, queue[3] + from,
                       queue[4] + from);
        read += n;
    };
    const std::int64_t sixteens = most / 16;
    std::int64_t drawn = 0, m = 0;
    bool drawing = true;
    // Step t draws sixteen t and sifts sixteen t - lag.
    for (std::int64_t t = 0;; ++t) {
        const std::int64_t done = t - lag;
        if (drawing)
            drawing = drawn < sixteens && m + (queued - read) + 16 * (drawn - std::max<std::int64_t>(done, 0) + 1) <= room;
        if (drawing) {
            const int slot = static_cast<int>(t % kRing);
            const __m512i block = drawSixteen(lanes, draws[slot], blocks[slot], shape);
            if constexpr (coarse) askWords(block, 8, coarseWords);
            else if (prefetching) askWords(block, 5, words);
            ++drawn;
        }
        if (done >= 0 && done < drawn) {
            const int slot = static_cast<int>(done % kRing);
            const __m512i block = _mm512_load_si512(blocks[slot]);
            const __m512i place = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(first + 16 * done)), laneNumbers);
            if constexpr (!coarse) {
                m += writeLive(live + m, liveInMap(block, words, 0xffff), place, draws[slot][0], draws[slot][1],
                               draws[slot][2]);
            } else {
                // A tile's word of the coarse map is two 32-bit words: bit b
                // of it is bit b & 31 of the word 2 tile + (b >> 5).
                const __m512i bit = _mm512_or_si512(
                    _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(block, 1), three),
                                    _mm512_and_si512(_mm512_srli_epi32(block, 2), twelve)),
                    _mm512_and_si512(_mm512_srli_epi32(block, 3), high));
                const __m512i index = _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(block, 9), 1), _mm512_srli_epi32(bit, 5));
                const __m512i word = _mm512_i32gather_epi32(index, coarseWords, 4);
                const __mmask16 keep = _mm512_testn_epi32_mask(_mm512_srlv_epi32(word, _mm512_and_si512(bit, low5)), one);
                const int to = static_cast<int>(queued % kQueue);
                _mm512_storeu_si512(queue[0] + to, _mm512_maskz_compress_epi32(keep, place));
                _mm512_storeu_si512(queue[1] + to, _mm512_maskz_compress_epi32(keep, block));
                for (int axis = 0; axis < 3; ++axis)
                    _mm512_storeu_si512(queue[axis + 2] + to, _mm512_maskz_compress_epi32(keep, _mm512_load_si512(draws[slot][axis])));
                const int n = static_cast<int>(bitsSet(keep));
                if (to + n > kQueue)
                    for (auto& column : queue) std::copy(column + kQueue, column + to + n, column);
                queued += n;
            }
        }
        if constexpr (coarse) {
            for (; prefetching && queued - asked >= 16; asked += 16)
                askWords(_mm512_load_si512(queue[1] + asked % kQueue), 5, words);
            while (queued - read >= readFrom) readQueue(16, m);
            if (!drawing && done + 1 >= drawn)
                while (queued > read) readQueue(std::min<std::int64_t>(16, queued - read), m);
        }
        if (!drawing && done + 1 >= drawn) break;
    }
    alignas(64) std::uint64_t after[8];
    _mm512_store_si512(after, lanes[0]);
    state = after[0];
    written = m;
    return 16 * drawn;
}
}  // namespace

MAP_SCAN std::int64_t DeadBlocks::drawLiveAvx512(std::uint64_t& state, std::int64_t most, std::uint32_t first,
                                                   LiveAttempt* live, std::int64_t room, std::int64_t& written) const {
    const ScannedMap map{shape_, reinterpret_cast<const std::uint32_t*>(bits_),
                         reinterpret_cast<const std::uint32_t*>(coarse_), prefetching_};
    return coarse_ ? drawLiveIn<true>(map, state, most, first, live, room, written)
                   : drawLiveIn<false>(map, state, most, first, live, room, written);
}

// Eight lines at once, one a lane. D_y^2 and the room are integers below
// 2^36, exact in doubles, and the floor of the root of an integer n < 2^52
// is exactly floor(sqrt(n)) (sqrt(n) is more than 1 / (2 (k + 1)) below the
// next integer k + 1, more than half its ulp); the blocks are then found in
// integers. A line's run is the same for the sure room when the root of the
// room is also the root of the sure room (root^2 at most the sure room);
// the few lines where it is not are left to the one-line path, which
// decides their near ties.
MAP_AVX512 void DeadBlocks::lineRunsAvx512(LineRow* rows, int n, std::int64_t a0Draw, std::int64_t a1Draw,
                                           std::int64_t (*los)[8], std::int64_t (*his)[8], unsigned char* keeps) const {
    constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    const std::int64_t blockDraws = std::int64_t(1) << shape_.shift[0], lineDraws = std::int64_t(1) << shape_.shift[1];
    const __m512d B = _mm512_set1_pd(double(lineDraws)), edge = _mm512_set1_pd(double(lineDraws - 1));
    const __m512d a1 = _mm512_set1_pd(double(a1Draw)), zero = _mm512_setzero_pd();
    const __m512d lanes = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    // Block n along x holds the draws whose farthest from a0 is at most r
    // when (a0 - r + B - 1) >> shift <= n <= (a0 + r - B + 1) >> shift.
    const __m512i fromLow = _mm512_set1_epi64(a0Draw + blockDraws - 1), fromHigh = _mm512_set1_epi64(a0Draw - blockDraws + 1);
    const __m512i firstBlock = _mm512_setzero_si512(), lastBlock = _mm512_set1_epi64(blocksAlong_[0] - 1);
    const __m128i shift = _mm_cvtsi32_si128(shape_.shift[0]);
    for (int r = 0; r < n; ++r) {
        LineRow& row = rows[r];
        const __m512d by = _mm512_add_pd(_mm512_set1_pd(double(row.from)), lanes);
        const __mmask8 valid = _mm512_cmp_pd_mask(by, _mm512_set1_pd(double(row.y1)), _CMP_LE_OQ);
        const __m512d first = _mm512_mul_pd(by, B);
        const __m512d dy = _mm512_max_pd(_mm512_sub_pd(_mm512_add_pd(first, edge), a1), _mm512_sub_pd(a1, first));
        const __m512d dy2 = _mm512_mul_pd(dy, dy);
        const __m512d room = _mm512_max_pd(_mm512_sub_pd(_mm512_set1_pd(double(row.roomZ)), dy2), zero);
        const __m512d root = _mm512_roundscale_pd(_mm512_sqrt_pd(room), kFloor);
        const __m512d sureRoom = _mm512_sub_pd(_mm512_set1_pd(double(row.sureRoomZ)), dy2);
        const __mmask8 sure = _mm512_cmp_pd_mask(_mm512_mul_pd(root, root), sureRoom, _CMP_LE_OQ);
        const __m512i rootBlocks = _mm512_cvtepi32_epi64(_mm512_cvttpd_epi32(root));
        const __m512i lo = _mm512_max_epi64(_mm512_sra_epi64(_mm512_sub_epi64(fromLow, rootBlocks), shift), firstBlock);
        const __m512i hi = _mm512_min_epi64(_mm512_sra_epi64(_mm512_add_epi64(fromHigh, rootBlocks), shift), lastBlock);
        const __mmask8 some = valid & _mm512_cmple_epi64_mask(lo, hi);
        const __mmask8 keep = some & sure;
        row.ties = some & ~keep;
        _mm512_store_si512(los[r], lo), _mm512_store_si512(his[r], hi);
        keeps[r] = keep;
    }
}

MAP_AVX512_POPCNT std::uint64_t DeadBlocks::markLineRowsAvx512(LineRow* rows, int n, std::int64_t a0Draw, std::int64_t a1Draw,
                                                        std::int64_t txLo, std::int64_t txHi) {
    const __m512i base = _mm512_set1_epi64(8 * txLo), ones = _mm512_set1_epi64(-1), sixtyFour = _mm512_set1_epi64(64);
    // Up to 8 tiles along x, a line's run is one window of a 64-bit lane
    // from the first tile on; wider, each tile's byte is cut out on its own.
    const bool window = txHi - txLo < 8;
    std::uint64_t marked = 0;
    // First the runs of every row, which do not wait on one another, so that
    // the roots' long latency overlaps; then their bits.
    alignas(64) std::int64_t los[kLineRows][8], his[kLineRows][8];
    unsigned char keeps[kLineRows];
    lineRunsAvx512(rows, n, a0Draw, a1Draw, los, his, keeps);
    for (int r = 0; r < n; ++r) {
        const LineRow& row = rows[r];
        const __m512i lo = _mm512_load_si512(los[r]), hi = _mm512_load_si512(his[r]);
        const __mmask8 keep = keeps[r];
        // Line from + k is byte (from + k) & 7 of the word of the tile that
        // holds line `from`, or of the next tile along y once that byte
        // number passes 7: the eight lanes' bytes, turned left by (from & 7)
        // bytes, split between the two words.
        const int turn = static_cast<int>(8 * (row.from & 7));
        const std::uint64_t firstBytes = ~std::uint64_t(0) << turn;
        const std::int64_t tileRow = row.from & ~std::int64_t(7);
        const std::uint64_t line = spreadY_[tileRow] | spreadZ_[row.bz];
        const bool straddles = turn != 0 && tileRow + 8 <= row.y1;
        const std::uint64_t nextLine = straddles ? spreadY_[tileRow + 8] | spreadZ_[row.bz] : line;
        const auto put = [&](std::uint64_t bytes, std::int64_t tx) MAP_AVX512_POPCNT {
            const std::uint64_t turned = turn ? bytes << turn | bytes >> (64 - turn) : bytes;
            std::uint64_t& word = bits_[(line | spreadX_[8 * tx]) >> 6];
            const std::uint64_t low = turned & firstBytes;
            marked += bitsSet(low & ~word);
            word |= low;
            if (straddles) {
                std::uint64_t& next = bits_[(nextLine | spreadX_[8 * tx]) >> 6];
                const std::uint64_t high = turned & ~firstBytes;
                marked += bitsSet(high & ~next);
                next |= high;
            }
        };
        if (window) {
            // Bits lo - 8 txLo .. hi - 8 txLo of each line's lane.
            const __m512i length = _mm512_add_epi64(_mm512_sub_epi64(hi, lo), _mm512_set1_epi64(1));
            const __m512i run = _mm512_maskz_sllv_epi64(keep, _mm512_srlv_epi64(ones, _mm512_sub_epi64(sixtyFour, length)),
                                                        _mm512_sub_epi64(lo, base));
            for (std::int64_t tx = txLo; tx <= txHi; ++tx) {
                const __m512i bytes = _mm512_srl_epi64(run, _mm_cvtsi32_si128(static_cast<int>(8 * (tx - txLo))));
                put(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm512_cvtepi64_epi8(bytes))), tx);
            }
            continue;
        }
        const __m512i full = _mm512_set1_epi64(0xff), seven = _mm512_set1_epi64(7);
        for (std::int64_t tx = txLo; tx <= txHi; ++tx) {
            // Each line's blocks in this tile, as a byte: bits max(lo - 8 tx,
            // 0) to min(hi - 8 tx, 7), none where the run misses the tile
            // (shifts by 8 or more clear it).
            const __m512i tile = _mm512_set1_epi64(8 * tx);
            const __m512i from = _mm512_max_epi64(_mm512_sub_epi64(lo, tile), _mm512_setzero_si512());
            const __m512i to = _mm512_min_epi64(_mm512_sub_epi64(hi, tile), seven);
            const __m512i bytes = _mm512_maskz_and_epi64(keep, _mm512_sllv_epi64(full, from),
                                                          _mm512_srlv_epi64(full, _mm512_sub_epi64(seven, to)));
            put(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm512_cvtepi64_epi8(bytes))), tx);
        }
    }
    return marked;
}

MAP_AVX512 int DeadBlocks::deadMaskAvx512(const std::uint64_t* blocks, int n, std::uint64_t lanes,
                                          std::uint64_t& mask) const {
    const __m512i one = _mm512_set1_epi64(1), low6 = _mm512_set1_epi64(63);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __mmask8 these = static_cast<__mmask8>(lanes >> k);
        if (!these) continue;
        const __m512i block = _mm512_loadu_si512(blocks + k);
        const __m512i word =
            _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), these, _mm512_srli_epi64(block, 6), bits_, 8);
        const __m512i bit = _mm512_srlv_epi64(word, _mm512_and_si512(block, low6));
        mask |= std::uint64_t(_mm512_test_epi64_mask(bit, one)) << k;
    }
    return k;
}
#endif
