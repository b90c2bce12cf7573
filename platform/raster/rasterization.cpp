// Rasterization of one tile: the covered 2x2 quads of each binned triangle, an early depth test where
// the pixel shader allows it, and batches of eight quads shaded together in 32 SIMD lanes.
#include <algorithm>
#include <cstring>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "raster/tiles.h"

namespace platform::raster {

constexpr int kBatchQuads = shader::kWideLanes / 4;
typedef float V8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef uint32_t U8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef int32_t I8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef uint32_t U4 __attribute__((vector_size(16), aligned(16), may_alias));
typedef uint16_t H8 __attribute__((vector_size(16), aligned(16), may_alias));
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
};

std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch() {
  return {new TileScratch(), [](TileScratch* s) { delete s; }};
}

namespace {

// Writes the plain colours of `count` (1 or 2) quads, lanes `packed`, whose top-left pixel is (x, y): the
// lanes with a bit in `bits` (bit 4 q + k as in the batch). Each row of up to four pixels is stored whole,
// or blended with what is there; pixels right of the target are never touched (they may be another tile's).
inline void WriteQuads(const ColorTarget& color, const uint32_t* packed, int x, int y, int count, uint32_t bits) {
  uint32_t* row = color.pixels + static_cast<size_t>(y) * color.pitch + x;
  if (count == 2 && x + 4 <= color.width) {
    // Lanes a0 a1 b0 b1 a2 a3 b2 b3 (a: row y, b: row y + 1) to rows a0..a3 and b0..b3.
    U4 low, high;
    std::memcpy(&low, packed, 16);
    std::memcpy(&high, packed + 4, 16);
    const U4 rows[2] = {__builtin_shuffle(low, high, U4{0, 1, 4, 5}), __builtin_shuffle(low, high, U4{2, 3, 6, 7})};
    for (int r = 0; r < 2; ++r, row += color.pitch) {
      const uint32_t rowBits = (bits >> (2 * r)) & 0x33;
      if (!rowBits) continue;
      if (rowBits == 0x33) {
        std::memcpy(row, &rows[r], 16);
        continue;
      }
      const U4 keep = (U4{1, 2, 16, 32} & rowBits) == 0;
      U4 old;
      std::memcpy(&old, row, 16);
      const U4 merged = (old & keep) | (rows[r] & ~keep);
      std::memcpy(row, &merged, 16);
    }
    return;
  }
  for (int q = 0; q < count; ++q) {
    for (int k = 0; k < 4; ++k) {
      if (!(bits & (1u << (4 * q + k)))) continue;
      row[2 * q + (k & 1) + (k >> 1) * color.pitch] = packed[4 * q + k];
    }
  }
}

void ShadeBatch(const DrawState& state, TileScratch& s) {
  for (int r = 0; r < s.runCount; ++r) {
    const QuadRun& run = s.runs[r];
    InterpolateQuadRun(state, *run.triangle, run.planes, run.x, run.y, s.machine, run.first, run.count);
  }
  const uint32_t killed = shader::Execute(state.pixelShader, state.pixelEnvironment, s.machine);
  const bool lateDepth = !state.earlyDepth && state.state.zEnable && state.depth.values;
  const bool plain = PlainOutput(state);
  alignas(32) uint32_t packed[kBatchLanes];
  if (plain) {
    // oC0 to X8R8G8B8 eight lanes at a time: the same steps as ToByte.
    const float* red = s.machine.registers[shader::kSlotOutput][0];
    const float* green = s.machine.registers[shader::kSlotOutput][1];
    const float* blue = s.machine.registers[shader::kSlotOutput][2];
    for (int h = 0; h < s.count * 4; h += 8) {
      auto byte = [&](const float* channel) {
        V8 x = *reinterpret_cast<const V8*>(channel + h);
        V8 upper = x < 1.0f ? x : V8{} + 1.0f;
        V8 saturated = x > 0.0f ? upper : V8{};
        // In [0.5, 255.5]: the signed conversion truncates as the unsigned one does, and is one instruction.
        return reinterpret_cast<U8>(__builtin_convertvector(saturated * 255.0f + 0.5f, I8));
      };
      U8 value = 0xFF000000u | (byte(red) << 16) | (byte(green) << 8) | byte(blue);
      *reinterpret_cast<U8*>(packed + h) = value;
    }
  }
  if (plain && !lateDepth && !state.state.alphaTestEnable) {
    // Nothing but coverage and texkill decides: whole rows of pixels at a time.
    const uint32_t written = s.covered & ~killed;
    for (int r = 0; r < s.runCount; ++r) {
      const QuadRun& run = s.runs[r];
      for (int q = 0; q < run.count; q += 2) {
        const int quad = run.first + q;
        const int pair = std::min(run.count - q, 2);
        const uint32_t bits = (written >> (4 * quad)) & (pair == 2 ? 0xFFu : 0xFu);
        if (bits) WriteQuads(state.color, packed + 4 * quad, run.x + 2 * q, run.y, pair, bits);
      }
    }
  } else {
    for (int r = 0; r < s.runCount; ++r) {
      const QuadRun& run = s.runs[r];
      for (int lane = 4 * run.first; lane < 4 * (run.first + run.count); ++lane) {
        if (!(s.covered & (1u << lane)) || (killed & (1u << lane)) || !AlphaPasses(state, s.machine, lane)) continue;
        const int k = lane & 3;
        const int px = run.x + 2 * (lane / 4 - run.first) + (k & 1), py = run.y + (k >> 1);
        if (lateDepth) {
          uint16_t* stored = state.depth.values + static_cast<size_t>(py) * state.depth.pitch + px;
          uint16_t depth = OutputDepth(state, s.machine, lane, PixelDepth(*run.triangle, px, py));
          if (!DepthPasses(state.state.zFunc, depth, *stored)) continue;
          if (state.state.zWriteEnable) *stored = depth;
        }
        uint32_t* pixel = state.color.pixels + static_cast<size_t>(py) * state.color.pitch + px;
        *pixel = plain ? packed[lane] : OutputColor(state, s.machine, lane, *pixel);
      }
    }
  }
  s.count = 0;
  s.runCount = 0;
  s.covered = 0;
}

// Bit i set when lane i is negative.
inline uint32_t SignBits(I8 v) {
#ifdef __AVX2__
  return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(v)));
#else
  uint32_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= v[i] < 0 ? 1u << i : 0u;
  return bits;
#endif
}

// Pixels [from, to] of an eight-pixel row starting at x, as bits.
inline uint32_t RowSpan(int x, int from, int to) {
  int first = std::max(from - x, 0), last = std::min(to - x, 7);
  if (first > last) return 0;
  return ((2u << last) - 1) & ~((1u << first) - 1);
}

// Bits 2j, 2j + 1 of an eight-pixel row to bits 4j, 4j + 1: the row's pixels as the lanes of its quads.
inline uint32_t RowToLanes(uint32_t row) {
  row = (row | (row << 4)) & 0x0F0F;
  return (row | (row << 2)) & 0x3333;
}

// DepthPasses on eight lanes: all ones where the incoming value passes.
inline I8 DepthPassesVector(uint32_t function, I8 incoming, I8 stored) {
  switch (function) {
    case 1: return I8{};
    case 2: return incoming < stored;
    case 3: return incoming == stored;
    case 4: return incoming <= stored;
    case 5: return incoming > stored;
    case 6: return incoming != stored;
    case 7: return incoming >= stored;
    default: return I8{} - 1;
  }
}

// The early depth test of the pixels `mask` of an eight-pixel row starting at pixel x: returns those that
// pass and writes their depth when zWrite. zx holds depth[0] + depth[1] dx for the eight pixels, so the
// depth is PixelDepth's, step for step.
inline uint32_t EarlyDepthRow(const DrawState& state, const Triangle& t, V8 zx, int x, int y, uint32_t mask) {
  V8 z = zx + t.depth[2] * (static_cast<float>(y) - t.y0);
  const V8 upper = z < 1.0f ? z : V8{} + 1.0f;
  z = z > 0.0f ? upper : V8{};
  const I8 incoming = __builtin_convertvector(z * 65535.0f + 0.5f, I8);
  uint16_t* row = state.depth.values + static_cast<size_t>(y) * state.depth.pitch + x;
  if (x + 8 > state.depth.width) {
    // Past the target's right edge the row belongs to no one: only the pixels inside are read and written.
    for (int i = 0; i < 8; ++i) {
      if (!(mask & (1u << i))) continue;
      const uint16_t depth = static_cast<uint16_t>(incoming[i]);
      if (!DepthPasses(state.state.zFunc, depth, row[i])) {
        mask &= ~(1u << i);
      } else if (state.state.zWriteEnable) {
        row[i] = depth;
      }
    }
    return mask;
  }
  H8 storedRaw;
  std::memcpy(&storedRaw, row, sizeof storedRaw);
  const I8 stored = __builtin_convertvector(storedRaw, I8);
  const uint32_t pass = SignBits(DepthPassesVector(state.state.zFunc, incoming, stored)) & mask;
  if (state.state.zWriteEnable && pass) {
    const I8 covered = (I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<int32_t>(pass)) != 0;
    const H8 written = __builtin_convertvector(covered ? incoming : stored, H8);
    std::memcpy(row, &written, sizeof written);
  }
  return pass;
}

// Appends the non-empty quads of an 8 x 2 block whose top-left pixel is (x, y) to the batch; lanes holds
// bit 4 j + k for sample k of the block's quad j. A quad that continues the batch's last run joins it.
inline void AddBlock(const DrawState& state, TileScratch& s, const Triangle& t, const float* planes, int x, int y,
                     uint32_t lanes) {
  // Bit j: quad j has a covered sample.
  uint32_t quads = lanes | (lanes >> 2);
  quads = (quads | (quads >> 1)) & 0x1111;
  quads = (quads | (quads >> 3)) & 0x0303;
  quads = (quads | (quads >> 6)) & 0xF;
  while (quads) {
    const int j = __builtin_ctz(quads);
    const int length = __builtin_ctz(~(quads >> j));  // neighbouring non-empty quads from j
    const int take = std::min(length, kBatchQuads - s.count);
    const int qx = x + 2 * j;
    QuadRun* last = s.runCount ? &s.runs[s.runCount - 1] : nullptr;
    if (last && last->triangle == &t && last->y == y && last->x + 2 * last->count == qx) {
      last->count += take;
    } else {
      s.runs[s.runCount++] = {&t, planes, qx, y, s.count, take};
    }
    s.covered |= ((lanes >> (4 * j)) & ((1u << (4 * take)) - 1)) << (4 * s.count);
    s.count += take;
    quads &= ~(((1u << take) - 1) << j);
    if (s.count == kBatchQuads) ShadeBatch(state, s);
  }
}

}  // namespace

// The tile is walked in blocks of 8 x 2 pixels (four quads) aligned to the tile, so that coverage and the
// early depth test run eight pixels at a time and no write leaves the tile.
//
// Coverage: E >= 0 exactly when a x + b y + c >= 0 with a = A / 256, b = B / 256 (A and B are multiples of
// the sub-pixel scale) and c = floor(C / 256), since a x + b y is an integer. Across a block that value
// changes by less than 2^27, so it is evaluated once per block in 64 bits and, clamped to +-2^29 (which
// keeps the sign of every pixel's value), stepped over the sixteen pixels in 32-bit lanes.
void RasterizeTile(const DrawState& state, const TileEntry* first, const TileEntry* last, int tileX, int tileY,
                   TileScratch& s) {
  const bool earlyDepth = state.earlyDepth && state.state.zEnable && state.depth.values;
  constexpr int64_t kClamp = int64_t{1} << 29;
  const V8 lanes = V8{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
  s.count = 0;
  s.runCount = 0;
  s.covered = 0;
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
    // When every edge is non-negative at the rectangle's worst corner, every pixel in it is covered.
    bool inside = true;
    int64_t a[3], b[3], rowValue[3];
    I8 step[3][2];  // per edge, the value's change from the block's top-left pixel, on each of its rows
    for (int e = 0; e < 3; ++e) {
      const int64_t cx = t.edgeA[e] > 0 ? x0 : x1;
      const int64_t cy = t.edgeB[e] > 0 ? y0 : y1;
      if (t.edgeA[e] * cx + t.edgeB[e] * cy + t.edgeC[e] < 0) inside = false;
      a[e] = t.edgeA[e] / kSubpixelScale;
      b[e] = t.edgeB[e] / kSubpixelScale;
      rowValue[e] = a[e] * bx0 + b[e] * by0 + (t.edgeC[e] >> kSubpixelBits);
      const int32_t a32 = static_cast<int32_t>(a[e]), b32 = static_cast<int32_t>(b[e]);
      step[e][0] = I8{0, 1, 2, 3, 4, 5, 6, 7} * a32;
      step[e][1] = step[e][0] + b32;
    }
    for (int y = by0; y <= y1; y += 2) {
      const uint32_t rowValid = (y >= y0 ? 1u : 0u) | (y + 1 <= y1 ? 2u : 0u);
      int64_t value[3] = {rowValue[0], rowValue[1], rowValue[2]};
      for (int e = 0; e < 3; ++e) rowValue[e] += 2 * b[e];
      for (int bx = bx0; bx <= x1; bx += 8) {
        const uint32_t span = RowSpan(bx, x0, x1);
        uint32_t rows[2] = {rowValid & 1 ? span : 0, rowValid & 2 ? span : 0};
        if (!inside) {
          I8 outside[2] = {I8{}, I8{}};
          for (int e = 0; e < 3; ++e) {
            const int32_t base = static_cast<int32_t>(std::clamp(value[e], -kClamp, kClamp));
            outside[0] |= step[e][0] + base;
            outside[1] |= step[e][1] + base;
            value[e] += 8 * a[e];
          }
          rows[0] &= ~SignBits(outside[0]);
          rows[1] &= ~SignBits(outside[1]);
        }
        if (!(rows[0] | rows[1])) continue;
        if (earlyDepth) {
          // depth[0] + depth[1] dx is the same on both rows.
          const V8 zx = t.depth[0] + t.depth[1] * (lanes + static_cast<float>(bx) - t.x0);
          for (int r = 0; r < 2; ++r) {
            if (rows[r]) rows[r] = EarlyDepthRow(state, t, zx, bx, y + r, rows[r]);
          }
          if (!(rows[0] | rows[1])) continue;
        }
        AddBlock(state, s, t, planes, bx, y, RowToLanes(rows[0]) | (RowToLanes(rows[1]) << 2));
      }
    }
  }
  if (s.count) ShadeBatch(state, s);
}

}  // namespace platform::raster
