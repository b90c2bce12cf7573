// Rasterization of one tile: the covered 2x2 quads of each binned triangle, an early depth test where
// the pixel shader allows it, and batches of eight quads shaded together in 32 SIMD lanes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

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
  float* varyings[kMaxVaryings];  // PrepareQuadRuns' registers of the varyings of the draw being rasterized
  const TileTarget* tile = nullptr;  // the pixels being drawn
};

PLATFORM_ISA_BEGIN

std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch() {
  return {new TileScratch(), [](TileScratch* s) { delete s; }};
}

namespace {

// x > 0 ? (x < 1 ? x : 1) : 0 on eight lanes, as SaturateColor and QuantizeDepth clamp.
inline V8 Saturate8(V8 x) {
#if PLATFORM_ISA_HAS_AVX2
  // max returns its second operand for NaN and for two zeros: 0, as the comparisons give.
  const __m256 low = _mm256_max_ps(reinterpret_cast<__m256>(x), _mm256_setzero_ps());
  return reinterpret_cast<V8>(_mm256_min_ps(low, _mm256_set1_ps(1.0f)));
#else
  const V8 upper = x < 1.0f ? x : V8{} + 1.0f;
  return x > 0.0f ? upper : V8{};
#endif
}

// Writes the plain colours `packed` of a run of `count` quads whose top-left pixel is `row` of the tile's
// colours where `bits` (bit 4 q + k: sample k of the run's quad q) is set: each row of four pixels is blended
// with what is there, with no branch on the coverage. Runs stay inside the tile's buffer (pixels of it past
// the targets' edge are never stored back).
inline void WriteRun(uint32_t* row, const uint32_t* packed, int count, uint32_t bits) {
  constexpr int pitch = kTileSize;
  for (int q = 0; q + 1 < count; q += 2, bits >>= 8, row += 4, packed += 8) {
    // Lanes a0 a1 b0 b1 a2 a3 b2 b3 (a: row y, b: row y + 1) to rows a0..a3 and b0..b3.
#if PLATFORM_ISA_HAS_AVX2
    // Both rows in one register: a0..a3 b0..b3.
    const __m256i fresh = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed)), 0xD8);
    __m128i* rows[2] = {reinterpret_cast<__m128i*>(row), reinterpret_cast<__m128i*>(row + pitch)};
    const __m256i old = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(rows[0])),
                                                _mm_loadu_si128(rows[1]), 1);
    const __m256i pixelBits = _mm256_setr_epi32(1, 2, 16, 32, 4, 8, 64, 128);
    const __m256i write =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), pixelBits), pixelBits);
    const __m256i merged = _mm256_blendv_epi8(old, fresh, write);
    _mm_storeu_si128(rows[0], _mm256_castsi256_si128(merged));
    _mm_storeu_si128(rows[1], _mm256_extracti128_si256(merged, 1));
#else
    U4 low, high, old[2];
    std::memcpy(&low, packed, 16);
    std::memcpy(&high, packed + 4, 16);
    const U4 rows[2] = {__builtin_shufflevector(low, high, 0, 1, 4, 5), __builtin_shufflevector(low, high, 2, 3, 6, 7)};
    const U4 keep[2] = {(U4{1, 2, 16, 32} & bits) == 0, (U4{4, 8, 64, 128} & bits) == 0};
    for (int r = 0; r < 2; ++r) {
      std::memcpy(&old[r], row + r * pitch, 16);
      const U4 merged = (old[r] & keep[r]) | (rows[r] & ~keep[r]);
      std::memcpy(row + r * pitch, &merged, 16);
    }
#endif
  }
  if (count & 1) {
    // The last quad alone: two pixels on each row.
    static constexpr uint64_t kPixels[4] = {0, 0xFFFFFFFFu, 0xFFFFFFFF00000000u, ~uint64_t{0}};
    for (int r = 0; r < 2; ++r) {
      uint64_t old, fresh;
      std::memcpy(&old, row + r * pitch, 8);
      std::memcpy(&fresh, packed + 2 * r, 8);
      const uint64_t write = kPixels[(bits >> (2 * r)) & 3];
      const uint64_t merged = (old & ~write) | (fresh & write);
      std::memcpy(row + r * pitch, &merged, 8);
    }
  }
}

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
  if (plain && packed == packedHere) {
    // oC0 to X8R8G8B8 eight lanes at a time: the same steps as ToByte.
    const float* red = s.machine.registers[shader::kSlotOutput][0];
    const float* green = s.machine.registers[shader::kSlotOutput][1];
    const float* blue = s.machine.registers[shader::kSlotOutput][2];
    for (int h = 0; h < s.count * 4; h += 8) {
      auto byte = [&](const float* channel) {
        // In [0.5, 255.5]: the signed conversion truncates as the unsigned one does, and is one instruction.
        const V8 x = Saturate8(*reinterpret_cast<const V8*>(channel + h));
        return reinterpret_cast<U8>(__builtin_convertvector(x * 255.0f + 0.5f, I8));
      };
      U8 value = 0xFF000000u | (byte(red) << 16) | (byte(green) << 8) | byte(blue);
      *reinterpret_cast<U8*>(packedHere + h) = value;
    }
  }
  if (plain && !lateDepth && !state.state.alphaTestEnable) {
    // Nothing but coverage and texkill decides: whole rows of pixels at a time.
    const uint32_t written = s.covered & ~killed;
    for (int r = 0; r < s.runCount; ++r) {
      const QuadRun& run = s.runs[r];
      const uint64_t runLanes = (uint64_t{1} << (4 * run.count)) - 1;
      const uint32_t bits = static_cast<uint32_t>((written >> (4 * run.first)) & runLanes);
      WriteRun(tile.color + TileOffset(tile, run.x, run.y), packed + 4 * run.first, run.count, bits);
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

#if PLATFORM_ISA_HAS_AVX2
// The default early depth test (LESSEQUAL, depth written) of a whole block: rows row0 and row1 (eight
// pixels each, inside the target), incoming depths z0 and z1, the pixels `mask` (bit 8 r + i: pixel i of
// row r). Returns those that pass as the lanes of the block's quads (bit 4 j + k: sample k of quad j); both
// rows are written back whole when any passes.
inline uint32_t EarlyDepthBlock(uint16_t* row0, uint16_t* row1, I8 z0, I8 z1, uint32_t mask) {
  // Both in [0, 65535]: the saturating pack is exact; the permute puts row 0 before row 1.
  const __m256i incoming = _mm256_permute4x64_epi64(
      _mm256_packus_epi32(reinterpret_cast<__m256i>(z0), reinterpret_cast<__m256i>(z1)), 0xD8);
  const __m256i stored = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1)), 1);
  const __m256i passes = _mm256_cmpeq_epi16(_mm256_min_epu16(incoming, stored), incoming);
  const __m256i pixelBits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                              16384, static_cast<int16_t>(0x8000));
  const __m256i covered =
      _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<int16_t>(mask)), pixelBits), pixelBits);
  const __m256i written = _mm256_and_si256(passes, covered);
  if (_mm256_testz_si256(written, written)) return 0;
  const __m256i merged = _mm256_blendv_epi8(stored, incoming, written);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(merged));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(merged, 1));
  // Pixel pairs of the two rows interleaved (quad j's pair on row 0, then on row 1), one byte per pixel.
  const __m128i first = _mm256_castsi256_si128(written), second = _mm256_extracti128_si256(written, 1);
  const __m128i quads = _mm_packs_epi16(_mm_unpacklo_epi32(first, second), _mm_unpackhi_epi32(first, second));
  return static_cast<uint32_t>(_mm_movemask_epi8(quads));
}
#endif

// Bit i set when lane i is negative.
inline uint32_t SignBits(I8 v) {
#if PLATFORM_ISA_HAS_AVX2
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

// QuantizeDepth on eight lanes.
inline I8 QuantizeDepth8(V8 z) {
  // In [0.5, 65535.5]: the signed conversion truncates as the unsigned one does.
  return __builtin_convertvector(Saturate8(z) * 65535.0f + 0.5f, I8);
}

// Bit i set when DepthPasses(function, incoming[i], stored[i]). The D3DCMP values less one are a mask of
// less (1), equal (2) and greater (4).
inline uint32_t DepthPassBits(uint32_t function, I8 incoming, I8 stored) {
  if (function == 4) return SignBits(stored >= incoming);  // the default LESSEQUAL
  const uint32_t accepts = function >= 1 && function <= 8 ? function - 1 : 7;
  const uint32_t less = SignBits(incoming < stored), greater = SignBits(incoming > stored);
  const uint32_t equal = ~(less | greater) & 0xFF;
  return (accepts & 1 ? less : 0) | (accepts & 2 ? equal : 0) | (accepts & 4 ? greater : 0);
}

// The early depth test of the pixels `mask` of the eight-pixel depth row `row` (inside the target), whose
// depths are `incoming`: returns those that pass, and writes their depth when `write`.
inline uint32_t EarlyDepthRow(uint32_t function, bool write, uint16_t* row, I8 incoming, uint32_t mask) {
#if PLATFORM_ISA_HAS_AVX2
  // One widening load: the generic conversion takes four steps.
  const I8 stored = reinterpret_cast<I8>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))));
#else
  H8 storedRaw;
  std::memcpy(&storedRaw, row, sizeof storedRaw);
  const I8 stored = __builtin_convertvector(storedRaw, I8);
#endif
  const uint32_t pass = DepthPassBits(function, incoming, stored) & mask;
  if (write && pass) {
    // Written back whole: the pixels that do not pass unchanged.
    const I8 written = (I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<int32_t>(pass)) != 0 ? incoming : stored;
#if PLATFORM_ISA_HAS_AVX2
    // Both in [0, 65535]: the saturating pack is exact.
    const __m256i wide = reinterpret_cast<__m256i>(written);
    const __m128i narrow = _mm_packus_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), narrow);
#else
    const H8 narrow = __builtin_convertvector(written, H8);
    std::memcpy(row, &narrow, sizeof narrow);
#endif
  }
  return pass;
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
  [[maybe_unused]] const bool defaultDepth = depthFunction == 4 && depthWrite;  // the common test, a block at a time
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
      // Depth rows the block reads and writes back whole (pixels that do not pass unchanged).
      uint16_t* depthRow[2] = {nullptr, nullptr};
      float depthY[2] = {};
      if (earlyDepth) {
        depthRow[0] = tile.depth + TileOffset(tile, tileX, y);
        depthRow[1] = depthRow[0] + kTileSize;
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
        if (earlyDepth) {
          const I8 z0 = QuantizeDepth8(depthX[k] + depthY[0]), z1 = QuantizeDepth8(depthX[k] + depthY[1]);
#if PLATFORM_ISA_HAS_AVX2
          if (defaultDepth) {
            const uint32_t lanes = EarlyDepthBlock(depthRow[0] + (bx - tileX), depthRow[1] + (bx - tileX), z0, z1,
                                                   rows[0] | rows[1] << 8);
            if (lanes) addBlock(t, planes, bx, y, lanes);
            continue;
          }
#endif
          rows[0] = EarlyDepthRow(depthFunction, depthWrite, depthRow[0] + (bx - tileX), z0, rows[0]);
          rows[1] = EarlyDepthRow(depthFunction, depthWrite, depthRow[1] + (bx - tileX), z1, rows[1]);
        }
        addBlock(t, planes, bx, y, RowToLanes(rows[0]) | (RowToLanes(rows[1]) << 2));
      }
    }
  }
  if (count) shade();
}

extern const RasterFunctions kRasterFunctions = {&MakeTileScratch, &RasterizeTile,  &SampleTextures,
                                                 &InlineTexture,   &InterpolateQuad<4>, &ProjectVertex,
                                                 &SetupTriangle,   &SetupProjected,     &ClearRegion};

PLATFORM_ISA_END
}  // namespace platform::raster
