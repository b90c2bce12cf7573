// The first half of triangle setup, from projected corners: culling, the pixel bounds and the edge equations.
// Integer arithmetic only, so the binning pass may ask it whether a triangle is drawn at all before its
// vertices' varyings exist, with the answer setup itself gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "raster/stages.h"
#include "shader/isa.h"

namespace platform::raster {

// The pixels setup clamps to: the viewport inside the target.
struct PixelBounds {
  int64_t left, top, right, bottom;
  explicit PixelBounds(const DrawState& state)
      : left(std::max<int64_t>(state.viewport.x, 0)),
        top(std::max<int64_t>(state.viewport.y, 0)),
        right(std::min<int64_t>(int64_t(state.viewport.x) + state.viewport.width, state.color.width) - 1),
        bottom(std::min<int64_t>(int64_t(state.viewport.y) + state.viewport.height, state.color.height) - 1) {}
};

// The pixels whose centres the snapped corners' box holds, inside PixelBounds; false when none.
inline bool SetPixelBounds(const DrawState& state, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2,
                           int64_t y2, Triangle& triangle) {
  const PixelBounds bounds(state);
  const int64_t minX = std::min({x0, x1, x2}), maxX = std::max({x0, x1, x2});
  const int64_t minY = std::min({y0, y1, y2}), maxY = std::max({y0, y1, y2});
  triangle.minX = static_cast<int>(std::max(bounds.left, (minX + kSubpixelScale - 1) >> kSubpixelBits));
  triangle.maxX = static_cast<int>(std::min(bounds.right, maxX >> kSubpixelBits));
  triangle.minY = static_cast<int>(std::max(bounds.top, (minY + kSubpixelScale - 1) >> kSubpixelBits));
  triangle.maxY = static_cast<int>(std::min(bounds.bottom, maxY >> kSubpixelBits));
  return (triangle.minX <= triangle.maxX) & (triangle.minY <= triangle.maxY);
}

// SetupEdges without its last test (SmallCovers): false only when not finite, culled or between pixel centres.
inline bool SetupBoundsAndEdges(const DrawState& state, const ScreenVertex* const screen[3], Triangle& triangle,
                                int order[3], int64_t& area) {
  if (!screen[0]->Finite() || !screen[1]->Finite() || !screen[2]->Finite()) return false;
  const int64_t x0 = screen[0]->snappedX, y0 = screen[0]->snappedY;
  const int64_t x1 = screen[1]->snappedX, y1 = screen[1]->snappedY;
  const int64_t x2 = screen[2]->snappedX, y2 = screen[2]->snappedY;
  area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (Culled(state.state.cullMode, area)) return false;
  order[0] = 0, order[1] = 1, order[2] = 2;
  triangle.face = area > 0 ? 1.0f : -1.0f;
  // The corners in clockwise order, so that the inside is where every edge function is >= 0.
  int64_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  if (area < 0) {
    std::swap(order[1], order[2]);
    std::swap(x[1], x[2]);
    std::swap(y[1], y[2]);
    area = -area;
  }
  // Most triangles of a dense mesh hold no pixel centre: they go before their edges are made.
  if (!SetPixelBounds(state, x0, y0, x1, y1, x2, y2, triangle)) return false;

  for (int edge = 0; edge < 3; ++edge) {
    const int next = edge == 2 ? 0 : edge + 1;
    const int64_t dx = x[next] - x[edge];
    const int64_t dy = y[next] - y[edge];
    triangle.edgeA[edge] = -dy * kSubpixelScale;
    triangle.edgeB[edge] = dx * kSubpixelScale;
    // Top-left rule: only top edges (dy == 0, dx > 0) and left edges (dy < 0) own their points.
    const bool topLeft = ((dy == 0) & (dx > 0)) | (dy < 0);
    triangle.edgeC[edge] = x[edge] * dy - y[edge] * dx - !topLeft;
  }
  return true;
}

// Whether the pixels of a bounding box of at most 4 (columns x rows) hold a point inside the triangle.
inline bool SmallCovers(const Triangle& triangle, int columns, int rows) {
  int64_t rowStart[3];
  for (int edge = 0; edge < 3; ++edge) {
    rowStart[edge] = triangle.edgeA[edge] * triangle.minX + triangle.edgeB[edge] * triangle.minY + triangle.edgeC[edge];
  }
  for (int row = 0; row < rows; ++row) {
    int64_t at[3] = {rowStart[0], rowStart[1], rowStart[2]};
    for (int column = 0; column < columns; ++column) {
      if ((at[0] | at[1] | at[2]) >= 0) return true;
      for (int edge = 0; edge < 3; ++edge) at[edge] += triangle.edgeA[edge];
    }
    for (int edge = 0; edge < 3; ++edge) rowStart[edge] += triangle.edgeB[edge];
  }
  return false;
}

// Fills the triangle's bounds, edges and face, and `order` (the corners in clockwise order) and `area`
// (positive). False when the triangle is not drawn: a corner not finite, culled, degenerate or covering no
// pixel centre.
inline bool SetupEdges(const DrawState& state, const ScreenVertex* const screen[3], Triangle& triangle, int order[3],
                       int64_t& area) {
  if (!SetupBoundsAndEdges(state, screen, triangle, order, area)) return false;
  // A triangle of a pixel or two may still cover none: then neither its planes nor a bin need it. Each edge's value
  // stepped from pixel to pixel (exact integers), a pixel covered when none is negative.
  const int columns = triangle.maxX - triangle.minX + 1, rows = triangle.maxY - triangle.minY + 1;
  return columns * rows > 4 || SmallCovers(triangle, columns, rows);
}

// A vertex of a projected draw as binning first sees it: where it lies on the sub-pixel grid (ScreenVertex's
// snapped position), or, x kNotFinite, not drawn as it is: y then holds the clipping planes it is outside of
// (0: it does not project).
struct SnappedCorner {
  int32_t x, y;
};

// A projected draw's triangles as binning reads them: index i names corners[i - low] when i - low < range
// (assembly's rule, see AssembleTriangle), and indices are those of the draw's first triangle on.
struct ProjectedTriangles {
  const uint8_t* indices;
  bool indices32;
  uint32_t low, range;
  const SnappedCorner* corners;
};

// Triangle t's corners as indices into triangles.corners; false when one lies outside the draw's range.
inline bool AssembleProjected(const ProjectedTriangles& triangles, uint32_t t, uint32_t index[3]) {
  if (triangles.indices32) {
    std::memcpy(index, triangles.indices + size_t{t} * 12, 12);
  } else {
    uint16_t small[3];
    std::memcpy(small, triangles.indices + size_t{t} * 6, 6);
    for (int k = 0; k < 3; ++k) index[k] = small[k];
  }
  for (int k = 0; k < 3; ++k) index[k] -= triangles.low;
  return (index[0] < triangles.range) & (index[1] < triangles.range) & (index[2] < triangles.range);
}

// What SetupEdges tests first, on the snapped corners alone: culled, or no pixel centre inside the bounds
// (left, top, right, bottom: PixelBounds). Exact for any snapped coordinates.
inline bool CulledOrBetweenCentres(uint32_t cullMode, int64_t left, int64_t top, int64_t right, int64_t bottom,
                                   const SnappedCorner& a, const SnappedCorner& b, const SnappedCorner& c) {
  const int64_t x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y, x2 = c.x, y2 = c.y;
  const int64_t area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  const int64_t minX = std::min({x0, x1, x2}), maxX = std::max({x0, x1, x2});
  const int64_t minY = std::min({y0, y1, y2}), maxY = std::max({y0, y1, y2});
  // Culled's rule and the bounds' test without a branch that the dice of a dense mesh would mispredict.
  const bool culled = (area == 0) | ((cullMode == 2) & (area > 0)) | ((cullMode == 3) & (area < 0));
  const bool outside =
      (std::max(left, (minX + kSubpixelScale - 1) >> kSubpixelBits) > std::min(right, maxX >> kSubpixelBits)) |
      (std::max(top, (minY + kSubpixelScale - 1) >> kSubpixelBits) > std::min(bottom, maxY >> kSubpixelBits));
  return culled | outside;
}

// Made once per instruction set level (see shader/isa.h).
PLATFORM_ISA_DECLARE_BEGIN
// Writes into `out` the numbers of the triangles of [first, end) (counted from the draw's first) that assembly
// accepts and that may be drawn: a corner not projected as it is, or not CulledOrBetweenCentres. Returns how many.
uint32_t SelectProjected(const DrawState& state, const ProjectedTriangles& triangles, uint32_t first, uint32_t end,
                         uint32_t* out);
// The corners of `count` (at most 32) clip-space positions, position[c][i] component c of the i-th: its outcode
// (ClipOutcode) when it has one, else its snapped position (ProjectVertex) or, when that is not finite, y 0.
void SnapCorners(const DrawState& state, const float* const position[4], int count, SnappedCorner* out);
// The same for the corners of a bin's vertices, into ScreenVertex: a corner ProjectVertex would make (z and inverseW
// too), or, snappedX kNotFinite, snappedY its outcode (0: it does not project).
void ProjectCorners(const DrawState& state, const float* const position[4], int count, ScreenVertex* out);
// SelectProjected for a bin's `count` triangles, whose corners are screen[slots[3 t + k]] (ProjectCorners'): writes
// the numbers of those with a corner not projected or not CulledOrBetweenCentres. Returns how many.
uint32_t SelectTriangles(const DrawState& state, const uint32_t* slots, uint32_t count, const ScreenVertex* screen,
                         uint32_t* out);
// Sets up (SetupProjected) the bin's triangles selected[first..count) in order, their corners' floats at shaded +
// slot * stride, appending those drawn to `triangles`, up to the first with a corner not projected: returns its
// place in `selected` (count when there is none).
uint32_t SetupSelected(const DrawState& state, const uint32_t* slots, const uint32_t* selected, uint32_t first,
                       uint32_t count, const float* shaded, int stride, const ScreenVertex* screen,
                       std::vector<Triangle>& triangles, std::vector<float>& planes);
PLATFORM_ISA_DECLARE_END

}  // namespace platform::raster
