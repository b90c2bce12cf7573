// The reference path: one triangle at a time, its vertices shaded on their own, every covered quad shaded
// and depth-tested after shading. Slow and plain, it is what the tiled renderer is checked against.
#include <memory>

#include "raster/depth.h"
#include "raster/reference_renderer.h"

namespace platform::raster {
namespace {

// Works in 2x2 quads, lane k being pixel (x + (k & 1), y + (k >> 1)). One covered pixel is enough
// to shade all four lanes, but only covered lanes are written.
void RasterizeTriangle(const DrawState& state, const Triangle& t, const float* planes, shader::Machine<4>& machine) {
  const bool depthOn = state.state.zEnable && state.depth.values;
  // Quads start on even coordinates: with minX 5, x starts at 4, and pixel 4 is then rejected by
  // the bounds test below.
  for (int y = t.minY & ~1; y <= t.maxY; y += 2) {
    for (int x = t.minX & ~1; x <= t.maxX; x += 2) {
      uint32_t covered = 0;
      for (int k = 0; k < 4; ++k) {
        int px = x + (k & 1), py = y + (k >> 1);
        if (px < t.minX || px > t.maxX || py < t.minY || py > t.maxY) continue;
        bool inside = true;
        for (int e = 0; e < 3; ++e) {
          // Zero counts as inside, so a pixel exactly on an edge is covered.
          if (t.edgeA[e] * px + t.edgeB[e] * py + t.edgeC[e] < 0) inside = false;
        }
        if (inside) covered |= 1u << k;
      }
      if (!covered) continue;
      InterpolateQuad(state, t, planes, x, y, machine, 0);
      uint32_t killed = shader::Execute(state.pixelShader, state.pixelEnvironment, machine);
      for (int k = 0; k < 4; ++k) {
        // Killed and alpha-rejected pixels drop out before the depth test, so they leave the
        // stored depth unchanged.
        if (!(covered & (1u << k)) || (killed & (1u << k)) || !AlphaPasses(state, machine, k)) continue;
        int px = x + (k & 1), py = y + (k >> 1);
        if (depthOn) {
          // The pitch counts values, not bytes.
          uint16_t* stored = state.depth.values + static_cast<size_t>(py) * state.depth.pitch + px;
          uint16_t depth = OutputDepth(state, machine, k, PixelDepth(t, px, py));
          if (!DepthPasses(state.state.zFunc, depth, *stored)) continue;
          if (state.state.zWriteEnable) *stored = depth;
        }
        uint32_t* pixel = state.color.pixels + static_cast<size_t>(py) * state.color.pitch + px;
        *pixel = OutputColor(state, machine, k, *pixel);
      }
    }
  }
}

}  // namespace

void ReferenceDraw(const DrawCall& draw) {
  auto state = std::make_unique<DrawState>();
  // A null third argument and no translations here, unlike the tiled path's call.
  if (!PrepareDraw(draw, *state, nullptr)) return;
  auto machine = std::make_unique<shader::Machine<4>>();
  const int stride = VertexStride(*state);
  std::vector<float> vertices(3 * stride);
  std::vector<float> polygon(kMaxClipVertices * stride);
  std::vector<float> planes;
  for (uint32_t t = 0; t < state->triangleCount; ++t) {
    uint32_t indices[3];
    if (!AssembleTriangle(draw, *state, t, indices)) continue;
    // The vertices are copied out of the machine, which pixel shading reuses below.
    ShadeVertices(*state, indices, 3, *machine, vertices.data());
    int count = ClipTriangle(*state, vertices.data(), vertices.data() + stride, vertices.data() + 2 * stride, stride,
                             polygon.data());
    // The clipped polygon is drawn as a fan around corner 0: five corners give (0,1,2), (0,2,3),
    // (0,3,4); fewer than three give nothing.
    for (int i = 1; i + 1 < count; ++i) {
      Triangle triangle;
      // RasterizeTriangle reads from the start of planes, so the previous triangle's must go
      // first.
      planes.clear();
      if (!SetupTriangle(*state, polygon.data(), polygon.data() + i * stride, polygon.data() + (i + 1) * stride,
                         triangle, planes)) {
        continue;
      }
      RasterizeTriangle(*state, triangle, planes.data(), *machine);
    }
  }
}

}  // namespace platform::raster
