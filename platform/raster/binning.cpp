// Binning: each set-up triangle is listed in every 64x64 tile that its edges do not rule out.
#include <algorithm>
#include <cstdint>

#include "raster/tiles.h"
#include "raster/triangle_edges.h"

namespace platform::raster {
namespace {

// False when one edge is negative over the whole tile [x0, x1] x [y0, y1] (pixel centres).
bool MayTouch(const Triangle& t, int x0, int y0, int x1, int y1) {
  for (int e = 0; e < 3; ++e) {
    int64_t x = t.edgeA[e] > 0 ? x1 : x0;
    int64_t y = t.edgeB[e] > 0 ? y1 : y0;
    if (t.edgeA[e] * x + t.edgeB[e] * y + t.edgeC[e] < 0) return false;
  }
  return true;
}

}  // namespace

namespace sse2 {
uint32_t SelectProjected(const DrawState&, const ProjectedTriangles&, uint32_t, uint32_t, uint32_t*);
void SnapCorners(const DrawState&, const float* const[4], int, SnappedCorner*);
void ProjectCorners(const DrawState&, const float* const[4], int, ScreenVertex*);
uint32_t SelectTriangles(const DrawState&, const uint32_t*, uint32_t, const ScreenVertex*, uint32_t*);
uint32_t SetupSelected(const DrawState&, const uint32_t*, const uint32_t*, uint32_t, uint32_t, const float*, int,
                       const ScreenVertex*, std::vector<Triangle>&, std::vector<float>&);
}
#ifdef PLATFORM_ISA_WITH_AVX2
namespace avx2 {
uint32_t SelectProjected(const DrawState&, const ProjectedTriangles&, uint32_t, uint32_t, uint32_t*);
void SnapCorners(const DrawState&, const float* const[4], int, SnappedCorner*);
void ProjectCorners(const DrawState&, const float* const[4], int, ScreenVertex*);
uint32_t SelectTriangles(const DrawState&, const uint32_t*, uint32_t, const ScreenVertex*, uint32_t*);
uint32_t SetupSelected(const DrawState&, const uint32_t*, const uint32_t*, uint32_t, uint32_t, const float*, int,
                       const ScreenVertex*, std::vector<Triangle>&, std::vector<float>&);
}
#endif
#ifdef PLATFORM_ISA_WITH_AVX512
namespace avx512 {
uint32_t SelectProjected(const DrawState&, const ProjectedTriangles&, uint32_t, uint32_t, uint32_t*);
void SnapCorners(const DrawState&, const float* const[4], int, SnappedCorner*);
void ProjectCorners(const DrawState&, const float* const[4], int, ScreenVertex*);
uint32_t SelectTriangles(const DrawState&, const uint32_t*, uint32_t, const ScreenVertex*, uint32_t*);
uint32_t SetupSelected(const DrawState&, const uint32_t*, const uint32_t*, uint32_t, uint32_t, const float*, int,
                       const ScreenVertex*, std::vector<Triangle>&, std::vector<float>&);
}
#endif

uint32_t SelectProjected(const DrawState& state, const ProjectedTriangles& triangles, uint32_t first, uint32_t end,
                         uint32_t* out) {
  switch (isa::Current()) {
#ifdef PLATFORM_ISA_WITH_AVX512
    case isa::Level::kAvx512: return avx512::SelectProjected(state, triangles, first, end, out);
#endif
#ifdef PLATFORM_ISA_WITH_AVX2
    case isa::Level::kAvx2: return avx2::SelectProjected(state, triangles, first, end, out);
#endif
    default: return sse2::SelectProjected(state, triangles, first, end, out);
  }
}

void SnapCorners(const DrawState& state, const float* const position[4], int count, SnappedCorner* out) {
  switch (isa::Current()) {
#ifdef PLATFORM_ISA_WITH_AVX512
    case isa::Level::kAvx512: return avx512::SnapCorners(state, position, count, out);
#endif
#ifdef PLATFORM_ISA_WITH_AVX2
    case isa::Level::kAvx2: return avx2::SnapCorners(state, position, count, out);
#endif
    default: return sse2::SnapCorners(state, position, count, out);
  }
}

void ProjectCorners(const DrawState& state, const float* const position[4], int count, ScreenVertex* out) {
  switch (isa::Current()) {
#ifdef PLATFORM_ISA_WITH_AVX512
    case isa::Level::kAvx512: return avx512::ProjectCorners(state, position, count, out);
#endif
#ifdef PLATFORM_ISA_WITH_AVX2
    case isa::Level::kAvx2: return avx2::ProjectCorners(state, position, count, out);
#endif
    default: return sse2::ProjectCorners(state, position, count, out);
  }
}

uint32_t SelectTriangles(const DrawState& state, const uint32_t* slots, uint32_t count, const ScreenVertex* screen,
                         uint32_t* out) {
  switch (isa::Current()) {
#ifdef PLATFORM_ISA_WITH_AVX512
    case isa::Level::kAvx512: return avx512::SelectTriangles(state, slots, count, screen, out);
#endif
#ifdef PLATFORM_ISA_WITH_AVX2
    case isa::Level::kAvx2: return avx2::SelectTriangles(state, slots, count, screen, out);
#endif
    default: return sse2::SelectTriangles(state, slots, count, screen, out);
  }
}

uint32_t SetupSelected(const DrawState& state, const uint32_t* slots, const uint32_t* selected, uint32_t first,
                       uint32_t count, const float* shaded, int stride, const ScreenVertex* screen,
                       std::vector<Triangle>& triangles, std::vector<float>& planes) {
  switch (isa::Current()) {
#ifdef PLATFORM_ISA_WITH_AVX512
    case isa::Level::kAvx512:
      return avx512::SetupSelected(state, slots, selected, first, count, shaded, stride, screen, triangles, planes);
#endif
#ifdef PLATFORM_ISA_WITH_AVX2
    case isa::Level::kAvx2:
      return avx2::SetupSelected(state, slots, selected, first, count, shaded, stride, screen, triangles, planes);
#endif
    default:
      return sse2::SetupSelected(state, slots, selected, first, count, shaded, stride, screen, triangles, planes);
  }
}

void BinTriangles(const TileGrid& grid, Bin& bin) {
  // One pass over the triangles notes each (tile, triangle) pair in order, the tile as row << 16 | column, and the
  // box of tiles the triangles reach (a tile outside it skips the bin); the pairs are then counted per tile of the
  // box and placed, so each tile's list keeps the primitives' order. The worker's own buffer, kept between bins.
  thread_local std::vector<uint32_t> pairBuffer;
  std::vector<uint32_t>& pairs = pairBuffer;
  const uint32_t count = static_cast<uint32_t>(bin.triangles.size());
  if (pairs.size() < size_t{count} * 2) pairs.resize(size_t{count} * 2);
  uint32_t* pair = pairs.data();
  size_t used = 0;
  int c0 = INT32_MAX, r0 = INT32_MAX, c1 = -1, r1 = -1;
  for (uint32_t index = 0; index < count; ++index) {
    const Triangle& t = bin.triangles[index];
    const int tc0 = t.minX >> kTileShift, tc1 = t.maxX >> kTileShift;
    const int tr0 = t.minY >> kTileShift, tr1 = t.maxY >> kTileShift;
    c0 = std::min(c0, tc0);
    c1 = std::max(c1, tc1);
    r0 = std::min(r0, tr0);
    r1 = std::max(r1, tr1);
    if (tc0 == tc1 && tr0 == tr1) {
      pair[used] = static_cast<uint32_t>(tr0) << 16 | static_cast<uint32_t>(tc0);
      pair[used + 1] = index;
      used += 2;
      continue;
    }
    // Room for every tile of its box, and for a pair per triangle after it.
    const size_t most = used + 2 * (size_t{static_cast<uint32_t>(tc1 - tc0 + 1)} * (tr1 - tr0 + 1) + (count - index));
    if (pairs.size() < most) {
      pairs.resize(std::max(most, 2 * pairs.size()));
      pair = pairs.data();
    }
    for (int r = tr0; r <= tr1; ++r) {
      for (int c = tc0; c <= tc1; ++c) {
        int x0 = std::max(c << kTileShift, t.minX), x1 = std::min(((c + 1) << kTileShift) - 1, t.maxX);
        int y0 = std::max(r << kTileShift, t.minY), y1 = std::min(((r + 1) << kTileShift) - 1, t.maxY);
        if (!MayTouch(t, x0, y0, x1, y1)) continue;
        pair[used] = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(c);
        pair[used + 1] = index;
        used += 2;
      }
    }
  }
  if (count == 0) c0 = grid.columns, r0 = grid.rows;
  bin.column0 = c0;
  bin.row0 = r0;
  bin.columns = std::max(c1 - c0 + 1, 0);
  bin.rows = std::max(r1 - r0 + 1, 0);
  const int tiles = bin.columns * bin.rows;
  bin.tileStart.assign(tiles + 1, 0);
  uint32_t* start = bin.tileStart.data();
  const uint32_t columns = static_cast<uint32_t>(bin.columns);
  const uint32_t origin = static_cast<uint32_t>(r0) * columns + static_cast<uint32_t>(c0);
  // The box tile of each pair, in place of its row and column.
  for (size_t k = 0; k < used; k += 2) {
    const uint32_t tile = (pair[k] >> 16) * columns + (pair[k] & 0xFFFF) - origin;
    pair[k] = tile;
    ++start[tile + 1];
  }
  for (int i = 0; i < tiles; ++i) start[i + 1] += start[i];
  bin.tileTriangles.resize(used / 2);
  uint32_t* listed = bin.tileTriangles.data();
  // Each tile's next free place: its start, moved on as pairs are placed, then moved back.
  for (size_t k = 0; k < used; k += 2) listed[start[pair[k]]++] = pair[k + 1];
  for (int i = tiles; i > 0; --i) start[i] = start[i - 1];
  start[0] = 0;
}

}  // namespace platform::raster
