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
typedef float V4 __attribute__((vector_size(16), aligned(16), may_alias));
typedef int32_t I4 __attribute__((vector_size(16), aligned(16), may_alias));
constexpr int kBatchLanes = 4 * kBatchQuads;

struct TileScratch {
  shader::Machine<kBatchLanes> machine;
  int count = 0;
  int x[kBatchQuads], y[kBatchQuads];
  uint32_t mask[kBatchQuads];
  const Triangle* triangle[kBatchQuads];
  const float* planes[kBatchQuads];
  uint16_t depth[kBatchLanes];
};

std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch() {
  return {new TileScratch(), [](TileScratch* s) { delete s; }};
}

namespace {

void ShadeBatch(const DrawState& state, TileScratch& s) {
  for (int q = 0; q < s.count;) {
    // Runs of neighbouring quads of one triangle and row are interpolated together.
    int end = q + 1;
    while (end < s.count && s.triangle[end] == s.triangle[q] && s.y[end] == s.y[q] && s.x[end] == s.x[end - 1] + 2) ++end;
    InterpolateQuadRun(state, *s.triangle[q], s.planes[q], s.x[q], s.y[q], s.machine, q, end - q);
    q = end;
  }
  uint32_t killed = shader::Execute(state.pixelShader, state.pixelEnvironment, s.machine);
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
  for (int q = 0; q < s.count; ++q) {
    if (plain && !lateDepth && !state.state.alphaTestEnable && s.mask[q] == 0xF && !((killed >> (4 * q)) & 0xF)) {
      // A whole quad: two pixels on each of its rows.
      uint32_t* row = state.color.pixels + static_cast<size_t>(s.y[q]) * state.color.pitch + s.x[q];
      std::memcpy(row, packed + 4 * q, 8);
      std::memcpy(row + state.color.pitch, packed + 4 * q + 2, 8);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      int lane = 4 * q + k;
      if (!(s.mask[q] & (1u << k)) || (killed & (1u << lane)) || !AlphaPasses(state, s.machine, lane)) continue;
      int px = s.x[q] + (k & 1), py = s.y[q] + (k >> 1);
      if (lateDepth) {
        uint16_t* stored = state.depth.values + static_cast<size_t>(py) * state.depth.pitch + px;
        uint16_t depth = OutputDepth(state, s.machine, lane, PixelDepth(*s.triangle[q], px, py));
        if (!DepthPasses(state.state.zFunc, depth, *stored)) continue;
        if (state.state.zWriteEnable) *stored = depth;
      }
      uint32_t* pixel = state.color.pixels + static_cast<size_t>(py) * state.color.pitch + px;
      *pixel = plain ? packed[lane] : OutputColor(state, s.machine, lane, *pixel);
    }
  }
  s.count = 0;
}

}  // namespace

namespace {

// The early depth test of one quad (the per-quad path): clears the mask bits of the samples that fail.
inline uint32_t EarlyDepthQuad(const DrawState& state, const Triangle& t, int x, int y, uint32_t mask) {
  const uint32_t zFunc = state.state.zFunc;
  const bool zWrite = state.state.zWriteEnable != 0;
  // PixelDepth of the four samples at once (the same steps).
  const V4 dx = V4{0.0f, 1.0f, 0.0f, 1.0f} + static_cast<float>(x) - t.x0;
  const V4 dy = V4{0.0f, 0.0f, 1.0f, 1.0f} + static_cast<float>(y) - t.y0;
  V4 z = t.depth[0] + t.depth[1] * dx + t.depth[2] * dy;
  V4 upper = z < 1.0f ? z : V4{} + 1.0f;
  z = z > 0.0f ? upper : V4{};
  const I4 quantized = __builtin_convertvector(z * 65535.0f + 0.5f, I4);
  for (int k = 0; k < 4; ++k) {
    if (!(mask & (1u << k))) continue;
    int px = x + (k & 1), py = y + (k >> 1);
    uint16_t* stored = state.depth.values + static_cast<size_t>(py) * state.depth.pitch + px;
    uint16_t depth = static_cast<uint16_t>(quantized[k]);
    if (!DepthPasses(zFunc, depth, *stored)) {
      mask &= ~(1u << k);
    } else if (zWrite) {
      *stored = depth;
    }
  }
  return mask;
}

typedef int64_t L4 __attribute__((vector_size(32), aligned(32), may_alias));
typedef uint16_t H8 __attribute__((vector_size(16), aligned(16), may_alias));

// Bit i set when lane i is negative.
inline uint32_t SignBits(L4 v) {
#ifdef __AVX2__
  return static_cast<uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(v)));
#else
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= v[i] < 0 ? 1u << i : 0u;
  return bits;
#endif
}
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

}  // namespace

// The tile is walked in blocks of 8 x 2 pixels (four quads) aligned to the tile, so that coverage and the
// default depth test run eight pixels at a time and no write leaves the tile.
void RasterizeTile(const DrawState& state, const TileEntry* first, const TileEntry* last, int tileX, int tileY,
                   TileScratch& s) {
  const bool earlyDepth = state.earlyDepth && state.state.zEnable && state.depth.values;
  const bool zWrite = state.state.zWriteEnable != 0;
  const bool blockDepth = earlyDepth && state.state.zFunc == 4;
  s.count = 0;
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
    // When every edge is non-negative at the rectangle's worst corner, every pixel in it is covered.
    bool inside = true;
    for (int e = 0; e < 3; ++e) {
      int64_t cx = t.edgeA[e] > 0 ? x0 : x1;
      int64_t cy = t.edgeB[e] > 0 ? y0 : y1;
      if (t.edgeA[e] * cx + t.edgeB[e] * cy + t.edgeC[e] < 0) inside = false;
    }
    // Edge values along an eight-pixel row: E(bx + i, y) = row base + i A.
    L4 stepLow[3], stepHigh[3];
    for (int e = 0; e < 3; ++e) {
      const int64_t a = t.edgeA[e];
      stepLow[e] = L4{0, a, 2 * a, 3 * a};
      stepHigh[e] = L4{4 * a, 5 * a, 6 * a, 7 * a};
    }
    const int bx0 = x0 & ~7;
    // Depth along a row: PlaneAt's steps with dx = px - x0 for each pixel.
    const V8 lanes = V8{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
    for (int y = y0 & ~1; y <= y1; y += 2) {
      const uint32_t rowValid[2] = {y >= y0 ? 1u : 0u, y + 1 <= y1 ? 1u : 0u};
      const bool vectorDepth = blockDepth && y + 1 < state.depth.height;
      for (int bx = bx0; bx <= x1; bx += 8) {
        const uint32_t span = RowSpan(bx, x0, x1);
        uint32_t rows[2];
        for (int r = 0; r < 2; ++r) {
          rows[r] = rowValid[r] ? span : 0;
          if (!rows[r] || inside) continue;
          const int64_t py = y + r;
          uint32_t negative = 0;
          L4 low = L4{} , high = L4{};
          for (int e = 0; e < 3; ++e) {
            const int64_t base = t.edgeA[e] * bx + t.edgeB[e] * py + t.edgeC[e];
            low |= stepLow[e] + base;
            high |= stepHigh[e] + base;
          }
          negative = SignBits(low) | (SignBits(high) << 4);
          rows[r] &= ~negative;
        }
        if (!(rows[0] | rows[1])) continue;
        if (vectorDepth && bx + 8 <= state.depth.width) {
          // The default LESSEQUAL on both rows, eight pixels at a time.
          for (int r = 0; r < 2; ++r) {
            if (!rows[r]) continue;
            const int py = y + r;
            const V8 dx = lanes + static_cast<float>(bx) - t.x0;
            const float dy = static_cast<float>(py) - t.y0;
            V8 z = t.depth[0] + t.depth[1] * dx + t.depth[2] * dy;
            V8 upper = z < 1.0f ? z : V8{} + 1.0f;
            z = z > 0.0f ? upper : V8{};
            const I8 incoming = __builtin_convertvector(z * 65535.0f + 0.5f, I8);
            uint16_t* row = state.depth.values + static_cast<size_t>(py) * state.depth.pitch + bx;
#ifdef __AVX2__
            // In 16 bits: incoming <= stored exactly when min(incoming, stored) == incoming.
            const __m256i wide = reinterpret_cast<__m256i>(incoming);
            const __m128i narrow = _mm_packus_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
            const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
            const __m128i passes = _mm_cmpeq_epi16(_mm_min_epu16(narrow, stored), narrow);
            const uint32_t pass =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(passes, _mm_setzero_si128()))) & rows[r];
            rows[r] = pass;
            if (zWrite && pass) {
              const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
              const __m128i covered =
                  _mm_cmpeq_epi16(_mm_and_si128(bits, _mm_set1_epi16(static_cast<short>(pass))), bits);
              _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_blendv_epi8(stored, narrow, covered));
            }
#else
            H8 storedRaw;
            std::memcpy(&storedRaw, row, sizeof storedRaw);
            const I8 stored = __builtin_convertvector(storedRaw, I8);
            const I8 passes = incoming <= stored;
            const uint32_t pass = SignBits(passes) & rows[r];
            rows[r] = pass;
            if (zWrite && pass) {
              I8 covered = I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<int32_t>(pass);
              const H8 written = __builtin_convertvector(covered != 0 ? incoming : stored, H8);
              std::memcpy(row, &written, sizeof written);
            }
#endif
          }
        }
        for (int j = 0; j < 4; ++j) {
          uint32_t mask = ((rows[0] >> (2 * j)) & 3) | (((rows[1] >> (2 * j)) & 3) << 2);
          if (!mask) continue;
          const int x = bx + 2 * j;
          if (earlyDepth && !(vectorDepth && bx + 8 <= state.depth.width)) {
            mask = EarlyDepthQuad(state, t, x, y, mask);
            if (!mask) continue;
          }
          s.x[s.count] = x;
          s.y[s.count] = y;
          s.mask[s.count] = mask;
          s.triangle[s.count] = &t;
          s.planes[s.count] = planes;
          if (++s.count == kBatchQuads) ShadeBatch(state, s);
        }
      }
    }
  }
  if (s.count) ShadeBatch(state, s);
}

}  // namespace platform::raster
