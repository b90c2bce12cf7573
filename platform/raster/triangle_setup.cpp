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
#include "raster/triangle_edges.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN

void ProjectVertex(const DrawState& state, const float* position, ScreenVertex& out) {
  const Viewport& viewport = state.viewport;
  const float halfWidth = 0.5f * static_cast<float>(viewport.width);
  const float halfHeight = 0.5f * static_cast<float>(viewport.height);
  out.inverseW = 1.0f / position[3];
  const float normalizedX = position[0] * out.inverseW;
  const float normalizedY = position[1] * out.inverseW;
  const float normalizedZ = position[2] * out.inverseW;
  const float screenX = static_cast<float>(viewport.x) + (normalizedX + 1.0f) * halfWidth;
  const float screenY = static_cast<float>(viewport.y) + (1.0f - normalizedY) * halfHeight;
  out.z = viewport.minZ + normalizedZ * (viewport.maxZ - viewport.minZ);
  // Inside the guard band (where clipping leaves every corner) a snapped coordinate is below 2^24 in size. The
  // limit is setup's: below 2^30, the area and the edge constants (each two products of differences below 2^31)
  // stay inside 64 bits.
  const double subpixelX = static_cast<double>(screenX) * kSubpixelScale;
  const double subpixelY = static_cast<double>(screenY) * kSubpixelScale;
  constexpr double kLimit = 1 << 30;
  const bool finite = std::isfinite(out.z) && std::isfinite(out.inverseW) && std::fabs(subpixelX) < kLimit &&
                      std::fabs(subpixelY) < kLimit;
  out.snappedX = finite ? static_cast<int32_t>(std::llrint(subpixelX)) : ScreenVertex::kNotFinite;
  out.snappedY = finite ? static_cast<int32_t>(std::llrint(subpixelY)) : 0;
}

bool SetupTriangle(const DrawState& state, const float* a, const float* b, const float* c, Triangle& triangle,
                   std::vector<float>& planes) {
  const float* input[3] = {a, b, c};
  ScreenVertex screen[3];
  for (int corner = 0; corner < 3; ++corner) ProjectVertex(state, input[corner], screen[corner]);
  const ScreenVertex* corners[3] = {&screen[0], &screen[1], &screen[2]};
  return SetupProjected(state, input, corners, triangle, planes);
}

bool SetupProjected(const DrawState& state, const float* const input[3], const ScreenVertex* const screen[3],
                    Triangle& triangle, std::vector<float>& planes) {
  int order[3];
  int64_t area;
  if (!SetupEdges(state, screen, triangle, order, area)) return false;
  float inverseW[3], screenZ[3];
  int64_t clockwiseX[3], clockwiseY[3];
  for (int corner = 0; corner < 3; ++corner) {
    inverseW[corner] = screen[corner]->inverseW;
    screenZ[corner] = screen[corner]->z;
    clockwiseX[corner] = screen[order[corner]]->snappedX;
    clockwiseY[corner] = screen[order[corner]]->snappedY;
  }

  // Planes over the snapped positions, in pixels relative to vertex 0.
  const double scale = 1.0 / kSubpixelScale;
  triangle.x0 = static_cast<float>(clockwiseX[0] * scale);
  triangle.y0 = static_cast<float>(clockwiseY[0] * scale);
  const double dx1 = (clockwiseX[1] - clockwiseX[0]) * scale, dy1 = (clockwiseY[1] - clockwiseY[0]) * scale;
  const double dx2 = (clockwiseX[2] - clockwiseX[0]) * scale, dy2 = (clockwiseY[2] - clockwiseY[0]) * scale;
  const double inverseDet = 1.0 / (static_cast<double>(area) * scale * scale);
  auto plane = [&](double atFirst, double atSecond, double atThird, float* out) {
    const double toSecond = atSecond - atFirst, toThird = atThird - atFirst;
    out[0] = static_cast<float>(atFirst);
    out[1] = static_cast<float>((toSecond * dy2 - toThird * dy1) * inverseDet);
    out[2] = static_cast<float>((toThird * dx1 - toSecond * dx2) * inverseDet);
  };
  const int first = order[0], second = order[1], third = order[2];
  plane(screenZ[first], screenZ[second], screenZ[third], triangle.depth);
  plane(inverseW[first], inverseW[second], inverseW[third], triangle.inverseW);
  triangle.planes = static_cast<uint32_t>(planes.size());
  const int count = state.varyingCount;
  planes.resize(planes.size() + 3 * static_cast<size_t>(count));
  float* out = planes.data() + triangle.planes;
  triangle.flat = 0;
  for (int varying = 0; varying < count; ++varying) {
    // A value the corners share is every pixel's, exactly: interpolating it would round it.
    const float atFirst = input[first][kVertexHeader + varying], atSecond = input[second][kVertexHeader + varying],
                atThird = input[third][kVertexHeader + varying];
    if (std::memcmp(&atFirst, &atSecond, sizeof atFirst) == 0 && std::memcmp(&atFirst, &atThird, sizeof atFirst) == 0) {
      triangle.flat |= uint64_t{1} << varying;
      out[3 * varying] = atFirst;
      out[3 * varying + 1] = out[3 * varying + 2] = 0.0f;
      continue;
    }
    plane(static_cast<double>(atFirst * inverseW[first]), static_cast<double>(atSecond * inverseW[second]),
          static_cast<double>(atThird * inverseW[third]), out + 3 * varying);
  }
  return true;
}

PLATFORM_ISA_END
}  // namespace platform::raster
