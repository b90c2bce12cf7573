// Rasterization of one tile: the covered 2x2 quads of each binned triangle, an early depth test where
// the pixel shader allows it, and batches of eight quads shaded together in 32 SIMD lanes.
#include <algorithm>
#include <cstring>

#include "raster/tiles.h"

namespace platform::raster {

constexpr int kBatchQuads = shader::kWideLanes / 4;
typedef float V8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef uint32_t U8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef float V4 __attribute__((vector_size(16), aligned(16), may_alias));
typedef int32_t I4 __attribute__((vector_size(16), aligned(16), may_alias));
constexpr int kBatchLanes = 4 * kBatchQuads;

struct TileScratch {
  shader::Machine<kBatchLanes> machine;
  int count = 0;
  int x[kBatchQuads], y[kBatchQuads];
  uint32_t mask[kBatchQuads];
  const Triangle* triangle[kBatchQuads];
  uint16_t depth[kBatchLanes];
};

std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch() {
  return {new TileScratch(), [](TileScratch* s) { delete s; }};
}

namespace {

void ShadeBatch(const DrawState& state, const Bin& bin, TileScratch& s) {
  for (int q = 0; q < s.count; ++q) {
    const float* planes = bin.planes.data() + s.triangle[q]->planes;
    if (q + 1 < s.count && s.triangle[q + 1] == s.triangle[q] && s.y[q + 1] == s.y[q] && s.x[q + 1] == s.x[q] + 2) {
      InterpolateQuadPair(state, *s.triangle[q], planes, s.x[q], s.y[q], s.machine, q);
      ++q;
    } else {
      InterpolateQuad(state, *s.triangle[q], planes, s.x[q], s.y[q], s.machine, q);
    }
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
        return __builtin_convertvector(saturated * 255.0f + 0.5f, U8);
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

void RasterizeTile(const DrawState& state, const Bin& bin, int tile, int tileX, int tileY, TileScratch& s) {
  const bool earlyDepth = state.earlyDepth && state.state.zEnable && state.depth.values;
  const uint32_t zFunc = state.state.zFunc;
  const bool zWrite = state.state.zWriteEnable != 0;
  s.count = 0;
  for (uint32_t i = bin.tileStart[tile]; i < bin.tileStart[tile + 1]; ++i) {
    const Triangle& t = bin.triangles[bin.tileTriangles[i]];
    const int x0 = std::max(t.minX, tileX), x1 = std::min(t.maxX, tileX + kTileSize - 1);
    const int y0 = std::max(t.minY, tileY), y1 = std::min(t.maxY, tileY + kTileSize - 1);
    const int qx0 = x0 & ~1;
    // When every edge is non-negative at the rectangle's worst corner, every pixel in it is covered.
    bool inside = true;
    for (int e = 0; e < 3; ++e) {
      int64_t cx = t.edgeA[e] > 0 ? x0 : x1;
      int64_t cy = t.edgeB[e] > 0 ? y0 : y1;
      if (t.edgeA[e] * cx + t.edgeB[e] * cy + t.edgeC[e] < 0) inside = false;
    }
    const int64_t a0 = t.edgeA[0], a1 = t.edgeA[1], a2 = t.edgeA[2];
    const int64_t b0 = t.edgeB[0], b1 = t.edgeB[1], b2 = t.edgeB[2];
    for (int y = y0 & ~1; y <= y1; y += 2) {
      int64_t e0 = a0 * qx0 + b0 * y + t.edgeC[0];
      int64_t e1 = a1 * qx0 + b1 * y + t.edgeC[1];
      int64_t e2 = a2 * qx0 + b2 * y + t.edgeC[2];
      const bool rowEdges = y < y0 || y + 1 > y1;
      for (int x = qx0; x <= x1; x += 2, e0 += 2 * a0, e1 += 2 * a1, e2 += 2 * a2) {
        // The four samples: (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
        uint32_t mask = 0xF;
        if (!inside) {
          mask = 0;
          if ((e0 | e1 | e2) >= 0) mask |= 1;
          if (((e0 + a0) | (e1 + a1) | (e2 + a2)) >= 0) mask |= 2;
          if (((e0 + b0) | (e1 + b1) | (e2 + b2)) >= 0) mask |= 4;
          if (((e0 + a0 + b0) | (e1 + a1 + b1) | (e2 + a2 + b2)) >= 0) mask |= 8;
        }
        if (!mask) continue;
        if (x < x0) mask &= ~0x5u;
        if (x + 1 > x1) mask &= ~0xAu;
        if (rowEdges) {
          if (y < y0) mask &= ~0x3u;
          if (y + 1 > y1) mask &= ~0xCu;
        }
        if (!mask) continue;
        if (earlyDepth) {
          // PixelDepth of the four samples at once (the same steps).
          const V4 dx = V4{0.0f, 1.0f, 0.0f, 1.0f} + static_cast<float>(x) - t.x0;
          const V4 dy = V4{0.0f, 0.0f, 1.0f, 1.0f} + static_cast<float>(y) - t.y0;
          V4 z = t.depth[0] + t.depth[1] * dx + t.depth[2] * dy;
          V4 upper = z < 1.0f ? z : V4{} + 1.0f;
          z = z > 0.0f ? upper : V4{};
          const I4 quantized = __builtin_convertvector(z * 65535.0f + 0.5f, I4);
          if (mask == 0xF && zFunc == 4) {
            // The default LESSEQUAL on a whole quad: both rows at once.
            uint16_t* top = state.depth.values + static_cast<size_t>(y) * state.depth.pitch + x;
            uint16_t* bottom = top + state.depth.pitch;
            uint16_t stored[4] = {top[0], top[1], bottom[0], bottom[1]};
            uint16_t incoming[4];
            uint32_t pass = 0;
            for (int k = 0; k < 4; ++k) {
              incoming[k] = static_cast<uint16_t>(quantized[k]);
              bool passes = incoming[k] <= stored[k];
              pass |= passes ? 1u << k : 0u;
              if (!passes) incoming[k] = stored[k];
            }
            if (zWrite && pass) {
              top[0] = incoming[0];
              top[1] = incoming[1];
              bottom[0] = incoming[2];
              bottom[1] = incoming[3];
            }
            mask = pass;
            if (!mask) continue;
          } else {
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
            if (!mask) continue;
          }
        }
        s.x[s.count] = x;
        s.y[s.count] = y;
        s.mask[s.count] = mask;
        s.triangle[s.count] = &t;
        if (++s.count == kBatchQuads) ShadeBatch(state, bin, s);
      }
    }
  }
  if (s.count) ShadeBatch(state, bin, s);
}

}  // namespace platform::raster
