// Rasterization of one tile: the covered 2x2 quads of each binned triangle, the early depth test (depth.h)
// where the pixel shader allows it, and batches of eight quads shaded together in 32 SIMD lanes, whose plain
// colours output.cpp writes.
#include <algorithm>
#include <cstdlib>

#include "raster/depth.h"
#include "raster/lanes.h"

namespace platform::raster {

constexpr int kBatchQuads = shader::kWideLanes / 4;
constexpr int kBatchLanes = 4 * kBatchQuads;

// Neighbouring quads of one triangle and row: batch quads [first, first + count), the first one's top-left
// pixel at (x, y), the others following two pixels apart.
struct QuadRun {
  const Triangle* triangle;
  const float* planes;
  int x, y;
  int first, count;
};

struct TileScratch {
  shader::Machine<kBatchLanes> machine;
  int count = 0;         // quads in the batch
  int runCount = 0;
  uint32_t covered = 0;  // bit 4 q + k: sample k of batch quad q is covered and passed the early depth test
  QuadRun runs[kBatchQuads];
  float* varyings[kMaxVaryings];  // PrepareQuadRuns' registers of the varyings of the draw being rasterized
  const TileTarget* tile = nullptr;  // the pixels being drawn
};

PLATFORM_ISA_BEGIN

std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch() {
  return {new TileScratch(), [](TileScratch* s) { delete s; }};
}

namespace {

void ShadeBatch(const DrawState& state, TileScratch& s) {
  const TileTarget& tile = *s.tile;
  for (int r = 0; r < s.runCount; ++r) {
    const QuadRun& run = s.runs[r];
    InterpolateQuadRun(state, *run.triangle, run.planes, run.x, run.y, s.machine, s.varyings, run.first, run.count);
  }
  const uint32_t killed = shader::Execute(state.pixelShader, state.pixelEnvironment, s.machine);
  const bool lateDepth = !state.earlyDepth && state.state.zEnable && state.depth.values;
  const bool plain = PlainOutput(state);
  alignas(32) uint32_t packedHere[kBatchLanes];
  const uint32_t* packed = state.pixelShader.compiled.kernelPacksColors ? s.machine.colors : packedHere;
  if (plain && packed == packedHere) PackColors(s.machine, s.count * 4, packedHere);
  if (plain && !lateDepth && !state.state.alphaTestEnable) {
    // Nothing but coverage and texkill decides: whole rows of pixels at a time.
    const uint32_t written = s.covered & ~killed;
    for (int r = 0; r < s.runCount; ++r) {
      const QuadRun& run = s.runs[r];
      const uint64_t runLanes = (uint64_t{1} << (4 * run.count)) - 1;
      const uint32_t bits = static_cast<uint32_t>((written >> (4 * run.first)) & runLanes);
      WriteColorRun(tile.color + TileOffset(tile, run.x, run.y), packed + 4 * run.first, run.count, bits);
    }
  } else {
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
        *pixel = plain ? packed[lane] : OutputColor(state, s.machine, lane, *pixel);
      }
    }
  }
}

// Pixels [from, to] of an eight-pixel row starting at x, as bits.
inline uint32_t RowSpan(int x, int from, int to) {
  int first = std::max(from - x, 0), last = std::min(to - x, 7);
  if (first > last) return 0;
  return ((2u << last) - 1) & ~((1u << first) - 1);
}

// Bit j set when quad j of a block has a covered sample (lanes: bit 4 j + k for its sample k).
inline uint32_t NonEmptyQuads(uint32_t lanes) {
  uint32_t quads = lanes | (lanes >> 2);
  quads = (quads | (quads >> 1)) & 0x1111;
  quads = (quads | (quads >> 3)) & 0x0303;
  return (quads | (quads >> 6)) & 0xF;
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
void RasterizeTile(const DrawState& state, const TileEntry* first, const TileEntry* last, const TileTarget& tile,
                   TileScratch& s) {
  const int tileX = tile.x, tileY = tile.y;
  s.tile = &tile;
  const bool earlyDepth = state.earlyDepth && state.state.zEnable && state.depth.values;
  const uint32_t depthFunction = state.state.zFunc;
  const bool depthWrite = state.state.zWriteEnable != 0;
  constexpr int64_t kClamp = int64_t{1} << 30;
  // |a| + |b| up to this: across a tile (63 pixels each way) the value changes by less than 2^30.
  constexpr int64_t kMaxStep = (kClamp - 1) / (kTileSize - 1);
  const V8 offsets = V8{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};  // of a block's pixels from its left

  // The batch being filled, in locals (registers) until it is shaded; the last run's row and its end.
  int count = 0, runCount = 0;
  uint32_t covered = 0;
  const Triangle* runTriangle = nullptr;
  int runY = 0, runEnd = 0;
  auto shade = [&] {
    s.count = count;
    s.runCount = runCount;
    s.covered = covered;
    ShadeBatch(state, s);
    count = runCount = 0;
    covered = 0;
    runTriangle = nullptr;
  };
  // Appends the non-empty quads of the block at (x, y) (lanes: bit 4 j + k for sample k of its quad j); a
  // quad that continues the batch's last run joins it.
  auto addBlock = [&](const Triangle& t, const float* planes, int x, int y, uint32_t lanes) {
    if (lanes == 0xFFFF && count <= kBatchQuads - 4) {
      // The common whole block: four quads that fit.
      if (runTriangle == &t && runY == y && runEnd == x) {
        s.runs[runCount - 1].count += 4;
      } else {
        s.runs[runCount++] = {&t, planes, x, y, count, 4};
        runTriangle = &t;
        runY = y;
      }
      runEnd = x + 8;
      covered |= 0xFFFFu << (4 * count);
      count += 4;
      if (count == kBatchQuads) shade();
      return;
    }
    for (uint32_t quads = NonEmptyQuads(lanes); quads;) {
      const int j = __builtin_ctz(quads);
      const int length = __builtin_ctz(~(quads >> j));  // neighbouring non-empty quads from j
      const int take = std::min(length, kBatchQuads - count);
      const int qx = x + 2 * j;
      if (runTriangle == &t && runY == y && runEnd == qx) {
        s.runs[runCount - 1].count += take;
      } else {
        s.runs[runCount++] = {&t, planes, qx, y, count, take};
        runTriangle = &t;
        runY = y;
      }
      runEnd = qx + 2 * take;
      covered |= ((lanes >> (4 * j)) & ((1u << (4 * take)) - 1)) << (4 * count);
      count += take;
      quads &= ~(((1u << take) - 1) << j);
      if (count == kBatchQuads) shade();
    }
  };

  PrepareQuadRuns(state, s.machine, s.varyings);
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
    const int bx0 = x0 & ~7, by0 = y0 & ~1;
    const int blocks = ((x1 - bx0) >> 3) + 1;
    // Per block column: the columns [x0, x1] in it, and depth[0] + depth[1] dx, PixelDepth's first steps,
    // the same on every row.
    uint32_t span[kTileSize / 8];
    V8 depthX[kTileSize / 8];
    for (int k = 0; k < blocks; ++k) {
      span[k] = RowSpan(bx0 + 8 * k, x0, x1);
      if (earlyDepth) depthX[k] = t.depth[0] + t.depth[1] * (offsets + static_cast<float>(bx0 + 8 * k) - t.x0);
    }
    // When every edge is non-negative at the rectangle's worst corner, every pixel in it is covered.
    bool inside = true, exact = false;
    // Unsigned: the steps past the last block and row may wrap; those values are never used.
    U8 rowStart[3], blockStep[3], rowStep[3], nextRow[3];
    for (int e = 0; e < 3; ++e) {
      const int64_t cx = t.edgeA[e] > 0 ? x0 : x1;
      const int64_t cy = t.edgeB[e] > 0 ? y0 : y1;
      if (t.edgeA[e] * cx + t.edgeB[e] * cy + t.edgeC[e] < 0) inside = false;
      const int64_t a = t.edgeA[e] / kSubpixelScale, b = t.edgeB[e] / kSubpixelScale;
      if (std::abs(a) + std::abs(b) > kMaxStep) exact = true;
      const int64_t origin = a * bx0 + b * by0 + (t.edgeC[e] >> kSubpixelBits);
      const uint32_t a32 = static_cast<uint32_t>(a), b32 = static_cast<uint32_t>(b);
      rowStart[e] = U8{0, 1, 2, 3, 4, 5, 6, 7} * a32 + static_cast<uint32_t>(std::clamp(origin, -kClamp, kClamp));
      blockStep[e] = U8{} + 8 * a32;
      rowStep[e] = U8{} + b32;
      nextRow[e] = U8{} + 2 * b32;
    }
    for (int y = by0; y <= y1; y += 2) {
      const uint32_t rowMask[2] = {y >= y0 ? 0xFFu : 0u, y + 1 <= y1 ? 0xFFu : 0u};
      // The block's first depth row (the second follows it), which the test reads and writes back whole.
      uint16_t* depthRow = nullptr;
      float depthY[2] = {};
      if (earlyDepth) {
        depthRow = tile.depth + TileOffset(tile, tileX, y);
        // depth[2] dy: PixelDepth's last step, the same along each row.
        depthY[0] = t.depth[2] * (static_cast<float>(y) - t.y0);
        depthY[1] = t.depth[2] * (static_cast<float>(y + 1) - t.y0);
      }
      U8 value[3] = {rowStart[0], rowStart[1], rowStart[2]};
      for (int e = 0; e < 3; ++e) rowStart[e] += nextRow[e];
      for (int k = 0, bx = bx0; k < blocks; ++k, bx += 8) {
        uint32_t rows[2] = {span[k] & rowMask[0], span[k] & rowMask[1]};
        if (!inside) {
          // A pixel is outside when any edge value is negative.
          const U8 outside0 = value[0] | value[1] | value[2];
          const U8 outside1 = (value[0] + rowStep[0]) | (value[1] + rowStep[1]) | (value[2] + rowStep[2]);
          for (int e = 0; e < 3; ++e) value[e] += blockStep[e];
          if (exact) {
            rows[0] = RowCoverageExact(t, bx, y, rows[0]);
            rows[1] = RowCoverageExact(t, bx, y + 1, rows[1]);
          } else {
            rows[0] &= ~SignBits(reinterpret_cast<I8>(outside0));
            rows[1] &= ~SignBits(reinterpret_cast<I8>(outside1));
          }
        }
        if (!(rows[0] | rows[1])) continue;
        const uint32_t lanes = earlyDepth ? EarlyDepthBlock(depthFunction, depthWrite, depthRow + (bx - tileX),
                                                            depthX[k] + depthY[0], depthX[k] + depthY[1], rows[0],
                                                            rows[1])
                                          : RowToLanes(rows[0]) | (RowToLanes(rows[1]) << 2);
        if (lanes) addBlock(t, planes, bx, y, lanes);
      }
    }
  }
  if (count) shade();
}

extern const RasterFunctions kRasterFunctions = {&MakeTileScratch, &RasterizeTile,  &SampleTextures,
                                                 &InlineTexture,   &InterpolateQuad<4>, &ProjectVertex,
                                                 &SetupTriangle,   &SetupProjected,     &ClearRegion,
                                                 &OutputColor<4>,  &OutputDepth<4>};

PLATFORM_ISA_END
}  // namespace platform::raster
