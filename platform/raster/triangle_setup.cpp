// Triangle setup: perspective divide, viewport transform, snapping to the sub-pixel grid, edge equations
// with the top-left rule, and the planes that depth and the varyings are interpolated from.
//
// Direct3D 9 puts pixel centres at integer coordinates: pixel (x, y) is covered when the point (x, y)
// is inside, with x = vx + (ndc.x + 1) / 2 * width and no half-pixel shift. Points exactly on an edge
// belong to the triangle only on its top and left edges, so triangles sharing an edge never both
// cover a pixel and never leave one out.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/stages.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN

void ProjectVertex(const DrawState& state, const float* p, ScreenVertex& out) {
  const Viewport& vp = state.viewport;
  const float halfWidth = 0.5f * static_cast<float>(vp.width);
  const float halfHeight = 0.5f * static_cast<float>(vp.height);
  out.inverseW = 1.0f / p[3];
  float nx = p[0] * out.inverseW;
  float ny = p[1] * out.inverseW;
  float nz = p[2] * out.inverseW;
  const float x = static_cast<float>(vp.x) + (nx + 1.0f) * halfWidth;
  const float y = static_cast<float>(vp.y) + (1.0f - ny) * halfHeight;
  out.z = vp.minZ + nz * (vp.maxZ - vp.minZ);
  // Inside the guard band a snapped coordinate is below 2^24 in size; anything far past it is not drawn.
  const double sx = static_cast<double>(x) * kSubpixelScale, sy = static_cast<double>(y) * kSubpixelScale;
  constexpr double kLimit = 1 << 30;
  const bool finite = std::isfinite(out.z) && std::isfinite(out.inverseW) && std::fabs(sx) < kLimit &&
                      std::fabs(sy) < kLimit;
  out.snappedX = finite ? static_cast<int32_t>(std::llrint(sx)) : ScreenVertex::kNotFinite;
  out.snappedY = finite ? static_cast<int32_t>(std::llrint(sy)) : 0;
}

bool SetupTriangle(const DrawState& state, const float* a, const float* b, const float* c, Triangle& t,
                   std::vector<float>& planes) {
  const float* input[3] = {a, b, c};
  ScreenVertex screen[3];
  for (int v = 0; v < 3; ++v) ProjectVertex(state, input[v], screen[v]);
  const ScreenVertex* corners[3] = {&screen[0], &screen[1], &screen[2]};
  return SetupProjected(state, input, corners, t, planes);
}

bool SetupProjected(const DrawState& state, const float* const input[3], const ScreenVertex* const screen[3],
                    Triangle& t, std::vector<float>& planes) {
  const Viewport& vp = state.viewport;
  if (!screen[0]->Finite() || !screen[1]->Finite() || !screen[2]->Finite()) return false;
  float invW[3], sz[3];
  int64_t X[3], Y[3];
  for (int v = 0; v < 3; ++v) {
    invW[v] = screen[v]->inverseW;
    sz[v] = screen[v]->z;
    X[v] = screen[v]->snappedX;
    Y[v] = screen[v]->snappedY;
  }
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (Culled(state.state.cullMode, area)) return false;
  int order[3] = {0, 1, 2};
  t.face = area > 0 ? 1.0f : -1.0f;
  if (area < 0) {
    // Make the winding clockwise so that the inside is where every edge function is >= 0.
    std::swap(order[1], order[2]);
    area = -area;
  }
  int64_t x[3], y[3];
  for (int v = 0; v < 3; ++v) {
    x[v] = X[order[v]];
    y[v] = Y[order[v]];
  }
  // Most triangles of a dense mesh hold no pixel centre: they go before their edges are made.
  int64_t minX = std::min({x[0], x[1], x[2]});
  int64_t maxX = std::max({x[0], x[1], x[2]});
  int64_t minY = std::min({y[0], y[1], y[2]});
  int64_t maxY = std::max({y[0], y[1], y[2]});
  int64_t left = std::max<int64_t>(vp.x, 0);
  int64_t top = std::max<int64_t>(vp.y, 0);
  int64_t right = std::min<int64_t>(int64_t(vp.x) + vp.width, state.color.width) - 1;
  int64_t bottom = std::min<int64_t>(int64_t(vp.y) + vp.height, state.color.height) - 1;
  t.minX = static_cast<int>(std::max(left, (minX + kSubpixelScale - 1) >> kSubpixelBits));
  t.maxX = static_cast<int>(std::min(right, maxX >> kSubpixelBits));
  t.minY = static_cast<int>(std::max(top, (minY + kSubpixelScale - 1) >> kSubpixelBits));
  t.maxY = static_cast<int>(std::min(bottom, maxY >> kSubpixelBits));
  if (t.minX > t.maxX || t.minY > t.maxY) return false;

  for (int e = 0; e < 3; ++e) {
    int i = e;
    int j = (e + 1) % 3;
    int64_t dx = x[j] - x[i];
    int64_t dy = y[j] - y[i];
    t.edgeA[e] = -dy * kSubpixelScale;
    t.edgeB[e] = dx * kSubpixelScale;
    t.edgeC[e] = x[i] * dy - y[i] * dx;
    bool topLeft = (dy == 0 && dx > 0) || dy < 0;
    if (!topLeft) t.edgeC[e] -= 1;
  }
  // A triangle of a pixel or two may still cover none: then neither its planes nor a bin need it.
  if ((t.maxX - t.minX + 1) * (t.maxY - t.minY + 1) <= 4) {
    bool covers = false;
    for (int py = t.minY; py <= t.maxY && !covers; ++py) {
      for (int px = t.minX; px <= t.maxX && !covers; ++px) {
        covers = true;
        for (int e = 0; e < 3; ++e) covers = covers && t.edgeA[e] * px + t.edgeB[e] * py + t.edgeC[e] >= 0;
      }
    }
    if (!covers) return false;
  }

  // Planes over the snapped positions, in pixels relative to vertex 0.
  const double scale = 1.0 / kSubpixelScale;
  t.x0 = static_cast<float>(x[0] * scale);
  t.y0 = static_cast<float>(y[0] * scale);
  const double dx1 = (x[1] - x[0]) * scale, dy1 = (y[1] - y[0]) * scale;
  const double dx2 = (x[2] - x[0]) * scale, dy2 = (y[2] - y[0]) * scale;
  const double inverseDet = 1.0 / (static_cast<double>(area) * scale * scale);
  auto plane = [&](double f0, double f1, double f2, float* out) {
    double d1 = f1 - f0, d2 = f2 - f0;
    out[0] = static_cast<float>(f0);
    out[1] = static_cast<float>((d1 * dy2 - d2 * dy1) * inverseDet);
    out[2] = static_cast<float>((d2 * dx1 - d1 * dx2) * inverseDet);
  };
  const int o0 = order[0], o1 = order[1], o2 = order[2];
  plane(sz[o0], sz[o1], sz[o2], t.depth);
  plane(invW[o0], invW[o1], invW[o2], t.inverseW);
  t.planes = static_cast<uint32_t>(planes.size());
  const int count = state.varyingCount;
  planes.resize(planes.size() + 3 * static_cast<size_t>(count));
  float* out = planes.data() + t.planes;
  t.flat = 0;
  for (int v = 0; v < count; ++v) {
    // A value the corners share is every pixel's, exactly: interpolating it would round it.
    const float a = input[o0][kVertexHeader + v], b = input[o1][kVertexHeader + v], c = input[o2][kVertexHeader + v];
    if (std::memcmp(&a, &b, sizeof a) == 0 && std::memcmp(&a, &c, sizeof a) == 0) {
      t.flat |= uint64_t{1} << v;
      out[3 * v] = a;
      out[3 * v + 1] = out[3 * v + 2] = 0.0f;
      continue;
    }
    double f0 = static_cast<double>(input[o0][kVertexHeader + v] * invW[o0]);
    double f1 = static_cast<double>(input[o1][kVertexHeader + v] * invW[o1]);
    double f2 = static_cast<double>(input[o2][kVertexHeader + v] * invW[o2]);
    plane(f0, f1, f2, out + 3 * v);
  }
  return true;
}

PLATFORM_ISA_END
}  // namespace platform::raster
