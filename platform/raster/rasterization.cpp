// Rasterization of one tile: the covered 2x2 quads of each binned triangle, the early depth test (depth.h)
// where the pixel shader allows it, and batches of eight quads shaded together in 32 SIMD lanes, whose plain
// colours output.cpp writes.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "raster/depth.h"
#include "raster/lanes.h"

namespace platform::raster {

constexpr int kBatchQuads = shader::kWideLanes / 4;
constexpr int kBatchLanes = 4 * kBatchQuads;

struct TileScratch {
  shader::Machine<kBatchLanes> machine;
  int count = 0;         // quads in the batch
  int runCount = 0;
  uint32_t covered = 0;  // bit 4 q + k: sample k of batch quad q is covered and passed the early depth test
  QuadRun runs[kBatchQuads];
  float* varyings[kMaxVaryings];  // PrepareQuadRuns' registers of the varyings of the draw being rasterized
  const TileTarget* tile = nullptr;  // the pixels being drawn
  const Triangle* flatOwner = nullptr;  // InterpolateRuns' triangle whose flat varyings fill every lane
  // What no batch of the draw changes, decided once per tile (PlanBatches).
  shader::KernelCall kernel;  // kernel null: each batch goes through Execute
  bool plain = false;         // the colours are written as the pixel shader gives them (PlainOutput)
  bool plainRows = false;     // and whole rows at a time (ShadeBatch)
  bool packed = false;        // the kernel leaves the plain colours packed in the machine
};

PLATFORM_ISA_BEGIN

std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch() {
  return {new TileScratch(), [](TileScratch* s) { delete s; }};
}

namespace {

inline bool LateDepth(const DrawState& state) { return !state.earlyDepth && state.state.zEnable && state.depth.values; }

// The per-draw decisions of ShadeBatch for the batches of one tile, and the machine made ready for them.
void PlanBatches(const DrawState& state, TileScratch& s) {
  shader::PrepareKernelCall(state.pixelShader, state.pixelEnvironment, s.machine, s.kernel);
  s.plain = PlainOutput(state);
  s.plainRows = s.plain && !LateDepth(state) && !state.state.alphaTestEnable;
  s.packed = state.pixelShader.compiled.kernelPacksColors;
}

void ShadeBatch(const DrawState& state, TileScratch& s) {
  const TileTarget& tile = *s.tile;
  InterpolateRuns(state, s.runs, s.runCount, s.machine, s.varyings, s.flatOwner);
  const uint32_t killed =
      s.kernel.kernel ? s.kernel.Run(s.machine) : shader::Execute(state.pixelShader, state.pixelEnvironment, s.machine);
  alignas(32) uint32_t packedHere[kBatchLanes];
  const uint32_t* packed = s.packed ? s.machine.colors : packedHere;
  if (s.plain && !s.packed) PackColors(s.machine, s.count * 4, packedHere);
  if (s.plainRows) {
    // Nothing but coverage and texkill decides: whole rows of pixels at a time.
    const uint32_t written = s.covered & ~killed;
    for (int r = 0; r < s.runCount; ++r) {
      const QuadRun& run = s.runs[r];
      const uint64_t runLanes = (uint64_t{1} << (4 * run.count)) - 1;
      const uint32_t bits = static_cast<uint32_t>((written >> (4 * run.first)) & runLanes);
      WriteColorRun(tile.color + TileOffset(tile, run.x, run.y), packed + 4 * run.first, run.count, bits);
    }
  } else {
    const bool lateDepth = LateDepth(state);
    for (int r = 0; r < s.runCount; ++r) {
      const QuadRun& run = s.runs[r];
      for (int lane = 4 * run.first; lane < 4 * (run.first + run.count); ++lane) {
        if (!(s.covered & (1u << lane)) || (killed & (1u << lane)) || !AlphaPasses(state, s.machine, lane)) continue;
        const int k = lane & 3;
        const int px = run.x + 2 * (lane / 4 - run.first) + (k & 1), py = run.y + (k >> 1);
        if (lateDepth) {
          uint16_t* stored = tile.depth + TileOffset(tile, px, py);
          uint16_t depth = OutputDepth(state, s.machine, lane, PixelDepth(*run.triangle, px, py));
          if (!DepthPasses(state.state.zFunc, depth, *stored)) continue;
          if (state.state.zWriteEnable) *stored = depth;
        }
        uint32_t* pixel = tile.color + TileOffset(tile, px, py);
        *pixel = s.plain ? packed[lane] : OutputColor(state, s.machine, lane, *pixel);
      }
    }
  }
}

// The edge values' clamp, RasterizeEntries' block columns per tile and its largest step of the 32-bit edge
// values: with |a| + |b| up to kMaxStep, across a tile (63 pixels each way) a value changes by less than 2^30.
constexpr int64_t kClamp = int64_t{1} << 30;
constexpr int64_t kMaxStep = (kClamp - 1) / (kTileSize - 1);
constexpr int kBlocks = kTileSize / 8;

// Pixels [from, to] of an eight-pixel row starting at x, as bits.
inline uint32_t RowSpan(int x, int from, int to) {
  int first = std::max(from - x, 0), last = std::min(to - x, 7);
  if (first > last) return 0;
  return ((2u << last) - 1) & ~((1u << first) - 1);
}

// Bit j set when quad j of a block has a covered pixel (rows: bit i of each for its pixel i).
inline uint32_t NonEmptyQuads(uint32_t row0, uint32_t row1) {
  uint32_t pairs = row0 | row1;
  pairs = (pairs | (pairs >> 1)) & 0x55;  // bit 2 j
  pairs = (pairs | (pairs >> 1)) & 0x33;
  return (pairs | (pairs >> 2)) & 0xF;
}

// The pixels of `row` (eight from pixel x) inside every 64-bit edge function, one at a time.
uint32_t RowCoverageExact(const Triangle& t, int x, int y, uint32_t row) {
  for (int i = 0; i < 8; ++i) {
    for (int e = 0; e < 3; ++e) {
      if (t.edgeA[e] * (x + i) + t.edgeB[e] * y + t.edgeC[e] < 0) row &= ~(1u << i);
    }
  }
  return row;
}

// The steppers of the three edges from the block at (bx0, by0): each edge's values at its eight pixels, and
// the steps to the next block, to the second row and to the next row pair. True when an edge is too steep for
// them (its values then unused). Unsigned: the steps past the last block and row may wrap; those values are
// never used.
inline bool EdgeSteppers(const Triangle& t, int bx0, int by0, U8 rowStart[3], U8 blockStep[3], U8 rowStep[3],
                         U8 nextRow[3]) {
#if PLATFORM_ISA_HAS_AVX2
  // The three edges in 64-bit lanes (the fourth lane, the next field, is ignored). The loads stay inside the
  // triangle: edgeB follows edgeA, edgeC edgeB, and the bounds edgeC.
  static_assert(offsetof(Triangle, edgeB) == offsetof(Triangle, edgeA) + 24 &&
                offsetof(Triangle, edgeC) == offsetof(Triangle, edgeB) + 24 &&
                offsetof(Triangle, edgeC) + 32 <= sizeof(Triangle), "32-byte loads of each edge array");
  auto load = [](const int64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const __m256i zero = _mm256_setzero_si256();
  // Multiples of the scale: the shifts are the divisions, without their rounding towards zero. AVX2 has no
  // arithmetic 64-bit shift: a logical one, and the sign into the top bits.
  auto shift = [&](__m256i v) {
    return _mm256_or_si256(_mm256_srli_epi64(v, kSubpixelBits),
                           _mm256_slli_epi64(_mm256_cmpgt_epi64(zero, v), 64 - kSubpixelBits));
  };
  const __m256i a = shift(load(t.edgeA)), b = shift(load(t.edgeB)), c = shift(load(t.edgeC));
  auto absolute = [&](__m256i v) {
    const __m256i sign = _mm256_cmpgt_epi64(zero, v);
    return _mm256_sub_epi64(_mm256_xor_si256(v, sign), sign);
  };
  const __m256i steep = _mm256_cmpgt_epi64(_mm256_add_epi64(absolute(a), absolute(b)), _mm256_set1_epi64x(kMaxStep));
  const bool exact = (_mm256_movemask_pd(_mm256_castsi256_pd(steep)) & 7) != 0;
  // Products of the low 32 bits: exact for every edge that is not too steep.
  __m256i origin = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, _mm256_set1_epi64x(bx0)),
                                                     _mm256_mul_epi32(b, _mm256_set1_epi64x(by0))),
                                    c);
  const __m256i high = _mm256_set1_epi64x(kClamp), low = _mm256_set1_epi64x(-kClamp);
  origin = _mm256_blendv_epi8(origin, low, _mm256_cmpgt_epi64(low, origin));
  origin = _mm256_blendv_epi8(origin, high, _mm256_cmpgt_epi64(origin, high));
  const __m256i pixels = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int e = 0; e < 3; ++e) {
    // Edge e's low 32 bits in every lane.
    const __m256i lane = _mm256_set1_epi32(2 * e);
    const __m256i a32 = _mm256_permutevar8x32_epi32(a, lane), b32 = _mm256_permutevar8x32_epi32(b, lane);
    rowStart[e] = reinterpret_cast<U8>(
        _mm256_add_epi32(_mm256_mullo_epi32(pixels, a32), _mm256_permutevar8x32_epi32(origin, lane)));
    blockStep[e] = reinterpret_cast<U8>(_mm256_slli_epi32(a32, 3));
    rowStep[e] = reinterpret_cast<U8>(b32);
    nextRow[e] = reinterpret_cast<U8>(_mm256_add_epi32(b32, b32));
  }
  return exact;
#else
  bool exact = false;
  for (int e = 0; e < 3; ++e) {
    // Multiples of the scale: the shifts are the divisions, without their rounding towards zero.
    const int64_t a = t.edgeA[e] >> kSubpixelBits, b = t.edgeB[e] >> kSubpixelBits;
    if (std::abs(a) + std::abs(b) > kMaxStep) exact = true;
    const int64_t origin = a * bx0 + b * by0 + (t.edgeC[e] >> kSubpixelBits);
    const uint32_t a32 = static_cast<uint32_t>(a), b32 = static_cast<uint32_t>(b);
    rowStart[e] = U8{0, 1, 2, 3, 4, 5, 6, 7} * a32 + static_cast<uint32_t>(std::clamp(origin, -kClamp, kClamp));
    blockStep[e] = U8{} + 8 * a32;
    rowStep[e] = U8{} + b32;
    nextRow[e] = U8{} + 2 * b32;
  }
  return exact;
#endif
}

}  // namespace

// The tile is walked in blocks of 8 x 2 pixels (four quads) aligned to the tile, so that coverage and the
// early depth test run eight pixels at a time and no write leaves the tile.
//
// Coverage: E >= 0 exactly when a x + b y + c >= 0 with a = A / 256, b = B / 256 (A and B are multiples of
// the sub-pixel scale) and c = floor(C / 256), since a x + b y is an integer. The guard band keeps |a| and
// |b| at about 2^23 or less, so across the 64 x 64 pixels of a tile that value changes by less than 2^30:
// evaluated in 64 bits at the tile's first block and clamped to +-2^30 (which keeps the sign at every pixel
// of the tile), it is stepped in 32-bit lanes, eight pixels at a time. A steeper edge (none within the guard
// band) is tested pixel by pixel in 64 bits.
//
// Each pair of rows goes in three passes, so that what a block holds decides no branch: the coverage of every
// block, then the depth test of the blocks with covered pixels, then the runs of neighbouring quads with
// samples left, into the batch. The quads reach the batch in the same order as block by block.
//
// kFunction: the depth function when known here (the common ones), 0 when it is read from the state.
template <uint32_t kFunction>
void RasterizeEntries(const DrawState& state, const TileEntry* first, const TileEntry* last, const TileTarget& tile,
                      TileScratch& s) {
  const int tileX = tile.x, tileY = tile.y;
  s.tile = &tile;
  const bool earlyDepth = state.earlyDepth && state.state.zEnable && state.depth.values;
  const uint32_t depthFunction = kFunction ? kFunction : state.state.zFunc;
  const bool depthWrite = state.state.zWriteEnable != 0;
  const V8 offsets = V8{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};  // of a block's pixels from its left

  // The batch being filled, in locals (registers) until it is shaded.
  int count = 0, runCount = 0;
  uint32_t covered = 0;
  auto shade = [&] {
    s.count = count;
    s.runCount = runCount;
    s.covered = covered;
    ShadeBatch(state, s);
    count = runCount = 0;
    covered = 0;
  };
  // Appends `length` neighbouring quads of a row pair from the quad at (x, y), quad j0 of the pair, whose lanes
  // are the bits of `lanes` (bit 4 j + k: sample k of the pair's quad j), in as many batches as it takes.
  // kFixed: as entryOf's, the blocks of the row pair when known (the lanes of any others are zero).
  auto addRun = [&](auto fixed, const Triangle& t, const float* planes, int x, int y, int j0, int length,
                    const uint16_t* lanes) __attribute__((always_inline)) {
    constexpr int kFixed = decltype(fixed)::value;
    for (;;) {
      const int take = std::min(length, kBatchQuads - count);
      s.runs[runCount++] = {&t, planes, x, y, count, take};
      // The lanes from quad j0 on, 32 of them at least: three blocks' lanes, each read as it was stored (a load
      // across several stores would wait for them to leave the core); of a small triangle's blocks only.
      const int block = j0 >> 2;
      const uint64_t pair = lanes[block] | uint64_t{lanes[block + 1]} << 16;
      const uint64_t from = kFixed == 1 ? lanes[0] : kFixed == 2 ? pair : pair | uint64_t{lanes[block + 2]} << 32;
      const uint32_t taken = static_cast<uint32_t>(from >> (4 * (j0 & 3))) &
                             static_cast<uint32_t>((uint64_t{1} << (4 * take)) - 1);
      covered |= taken << (4 * count);
      count += take;
      if (count == kBatchQuads) shade();
      length -= take;
      if (length == 0) return;
      x += 2 * take;
      j0 += take;
    }
  };

  // One entry whose pixels lie in `blocks` block columns from bx0; kFixed: that count when it is known here (the
  // small triangles' one or two columns, whose loops over the columns then unroll), 0 otherwise.
  auto entryOf = [&](auto fixed, const Triangle& t, const float* planes, int x0, int x1, int y0, int y1, int bx0,
                     int blocksGiven) __attribute__((always_inline)) {
    constexpr int kFixed = decltype(fixed)::value;
    const int blocks = kFixed ? kFixed : blocksGiven;
    const int by0 = y0 & ~1;
    const uint32_t allBlocks = (1u << blocks) - 1;
    // Per block column: the columns [x0, x1] in it, and depth[0] + depth[1] dx, PixelDepth's first steps,
    // the same on every row.
    uint32_t span[kBlocks];
    V8 depthX[kBlocks];
    for (int k = 0; k < blocks; ++k) {
      span[k] = RowSpan(bx0 + 8 * k, x0, x1);
      if (earlyDepth) depthX[k] = t.depth[0] + t.depth[1] * (offsets + static_cast<float>(bx0 + 8 * k) - t.x0);
    }
    // When every edge is non-negative at the rectangle's worst corner, every pixel in it is covered. Asked only
    // where the tile cuts the triangle's bounds: a small triangle's own bounds next to never lie inside it,
    // and its pixels are covered as the edges say either way.
    bool inside = x0 != t.minX || x1 != t.maxX || y0 != t.minY || y1 != t.maxY, exact = false;
    if (inside) {
      for (int e = 0; e < 3; ++e) {
        const int64_t cx = t.edgeA[e] > 0 ? x0 : x1;
        const int64_t cy = t.edgeB[e] > 0 ? y0 : y1;
        if (t.edgeA[e] * cx + t.edgeB[e] * cy + t.edgeC[e] < 0) inside = false;
      }
    }
    U8 rowStart[3], blockStep[3], rowStep[3], nextRow[3];
    if (EdgeSteppers(t, bx0, by0, rowStart, blockStep, rowStep, nextRow)) exact = true;
    // Wide entries: per block column (lane k) each edge's value at the pixel of the block's row pair where it is
    // largest, on the same steps as the pixels' values. A block where one is negative has no covered pixel and is
    // not stepped through: most of a wide entry's rows cross only some of its columns.
    U8 corner[3] = {};
    if (!kFixed && !inside && !exact) {
      for (int e = 0; e < 3; ++e) {
        const uint32_t origin = rowStart[e][0], a = rowStart[e][1] - origin, b = rowStep[e][0];
        const uint32_t largest = (static_cast<int32_t>(a) > 0 ? 7 * a : 0) + (static_cast<int32_t>(b) > 0 ? b : 0);
        corner[e] = U8{0, 1, 2, 3, 4, 5, 6, 7} * blockStep[e] + (origin + largest);
      }
    }
    for (int y = by0; y <= y1; y += 2) {
      const uint32_t rowMask[2] = {y >= y0 ? 0xFFu : 0u, y + 1 <= y1 ? 0xFFu : 0u};
      // The covered pixels of each block (bit i: pixel i of the first row, bit 8 + i: of the second), and the
      // blocks with any (bit k).
      uint32_t cover[kBlocks];
      uint32_t nonEmpty = 0;
      if (inside) {
        for (int k = 0; k < blocks; ++k) cover[k] = (span[k] & rowMask[0]) | (span[k] & rowMask[1]) << 8;
        nonEmpty = allBlocks;
      } else if (exact) {
        for (int k = 0; k < blocks; ++k) {
          cover[k] = RowCoverageExact(t, bx0 + 8 * k, y, span[k] & rowMask[0]) |
                     RowCoverageExact(t, bx0 + 8 * k, y + 1, span[k] & rowMask[1]) << 8;
          nonEmpty |= static_cast<uint32_t>(cover[k] != 0) << k;
        }
      } else {
        // A pixel is outside when any edge value is negative.
        U8 value[3] = {rowStart[0], rowStart[1], rowStart[2]};
        int from = 0, to = blocks;
        if (!kFixed) {
          const uint32_t candidates = ~SignBits(reinterpret_cast<I8>(corner[0] | corner[1] | corner[2])) & allBlocks;
          for (int e = 0; e < 3; ++e) corner[e] += nextRow[e];
          from = candidates ? __builtin_ctz(candidates) : 0;
          to = candidates ? 32 - __builtin_clz(candidates) : 0;
          for (int e = 0; e < 3; ++e) value[e] += blockStep[e] * static_cast<uint32_t>(from);
        }
        for (int k = from; k < to; ++k) {
          const U8 outside0 = value[0] | value[1] | value[2];
          const U8 outside1 = (value[0] + rowStep[0]) | (value[1] + rowStep[1]) | (value[2] + rowStep[2]);
          for (int e = 0; e < 3; ++e) value[e] += blockStep[e];
          cover[k] = (span[k] & rowMask[0] & ~SignBits(reinterpret_cast<I8>(outside0))) |
                     (span[k] & rowMask[1] & ~SignBits(reinterpret_cast<I8>(outside1))) << 8;
          nonEmpty |= static_cast<uint32_t>(cover[k] != 0) << k;
        }
      }
      for (int e = 0; e < 3; ++e) rowStart[e] += nextRow[e];
      if (!nonEmpty) continue;

      // The lanes of the row pair's quads that stay (16 bits per block; two more blocks, so that any 32 of the
      // lanes are read from three blocks) and its quads with any (bit j: quad j).
      uint16_t lanes[kBlocks + 2] = {};
      uint32_t quads = 0;
      if (earlyDepth) {
        // The block's first depth row (the second follows it), which the test reads and writes back whole.
        uint16_t* depthRow = tile.depth + TileOffset(tile, bx0, y);
        // depth[2] dy: PixelDepth's last step, the same along each row.
        const float depthY0 = t.depth[2] * (static_cast<float>(y) - t.y0);
        const float depthY1 = t.depth[2] * (static_cast<float>(y + 1) - t.y0);
        // From the first block with covered pixels to the last: the blocks between have some too but for thin
        // triangles, whose empty blocks the test leaves as they are.
        const int end = 32 - __builtin_clz(nonEmpty);
        for (int k = __builtin_ctz(nonEmpty); k < end; ++k) {
          uint32_t blockQuads;
          lanes[k] = static_cast<uint16_t>(EarlyDepthBlock(depthFunction, depthWrite, depthRow + 8 * k,
                                                           depthX[k] + depthY0, depthX[k] + depthY1, cover[k] & 0xFF,
                                                           cover[k] >> 8, blockQuads));
          quads |= blockQuads << (4 * k);
        }
      } else {
        for (uint32_t bits = nonEmpty; bits; bits &= bits - 1) {
          const int k = __builtin_ctz(bits);
          lanes[k] = static_cast<uint16_t>(RowToLanes(cover[k] & 0xFF) | (RowToLanes(cover[k] >> 8) << 2));
          quads |= NonEmptyQuads(cover[k] & 0xFF, cover[k] >> 8) << (4 * k);
        }
      }
      while (quads) {
        const int j = __builtin_ctz(quads);
        const int length = __builtin_ctzll(~(uint64_t{quads} >> j));  // neighbouring quads with samples from j
        addRun(fixed, t, planes, bx0 + 2 * j, y, j, length, lanes);
        quads &= ~(((uint64_t{1} << length) - 1) << j);
      }
    }
  };

  PrepareQuadRuns(state, s.machine, s.varyings);
  PlanBatches(state, s);
  s.flatOwner = nullptr;
  for (const TileEntry* entry = first; entry < last; ++entry) {
    const Triangle& t = *entry->triangle;
    const float* planes = entry->planes + t.planes;
    if (entry + 2 < last) {
      // The records are read in tile order, not in the order they were written: fetch ahead.
      const char* ahead = reinterpret_cast<const char*>(entry[2].triangle);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + sizeof(Triangle) - 1);
    }
    const int x0 = std::max(t.minX, tileX), x1 = std::min(t.maxX, tileX + kTileSize - 1);
    const int y0 = std::max(t.minY, tileY), y1 = std::min(t.maxY, tileY + kTileSize - 1);
    const int bx0 = x0 & ~7;
    const int blocks = ((x1 - bx0) >> 3) + 1;
    if (blocks == 1) {
      entryOf(std::integral_constant<int, 1>{}, t, planes, x0, x1, y0, y1, bx0, blocks);
    } else if (blocks == 2) {
      entryOf(std::integral_constant<int, 2>{}, t, planes, x0, x1, y0, y1, bx0, blocks);
    } else {
      entryOf(std::integral_constant<int, 0>{}, t, planes, x0, x1, y0, y1, bx0, blocks);
    }
  }
  if (count) shade();
}

void RasterizeTile(const DrawState& state, const TileEntry* first, const TileEntry* last, const TileTarget& tile,
                   TileScratch& s) {
  switch (state.state.zFunc) {
    case 4: return RasterizeEntries<4>(state, first, last, tile, s);  // D3DCMP_LESSEQUAL, the default
    case 2: return RasterizeEntries<2>(state, first, last, tile, s);  // D3DCMP_LESS
    default: return RasterizeEntries<0>(state, first, last, tile, s);
  }
}

extern const RasterFunctions kRasterFunctions = {&MakeTileScratch, &RasterizeTile,  &SampleTextures,
                                                 &InlineTexture,   &InterpolateQuad<4>, &ProjectVertex,
                                                 &SetupTriangle,   &SetupProjected,     &ClearRegion,
                                                 &OutputColor<4>,  &OutputDepth<4>};

PLATFORM_ISA_END
}  // namespace platform::raster
