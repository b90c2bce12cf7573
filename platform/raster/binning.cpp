// Binning: each set-up triangle is listed in every 64x64 tile that its edges do not rule out.
#include <algorithm>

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
  // The box of tiles the triangles reach: a tile outside it skips the bin.
  int c0 = grid.columns, r0 = grid.rows, c1 = -1, r1 = -1;
  for (const Triangle& t : bin.triangles) {
    c0 = std::min(c0, t.minX >> kTileShift);
    c1 = std::max(c1, t.maxX >> kTileShift);
    r0 = std::min(r0, t.minY >> kTileShift);
    r1 = std::max(r1, t.maxY >> kTileShift);
  }
  bin.column0 = c0;
  bin.row0 = r0;
  bin.columns = std::max(c1 - c0 + 1, 0);
  bin.rows = std::max(r1 - r0 + 1, 0);
  const int tiles = bin.columns * bin.rows;
  bin.tileStart.assign(tiles + 1, 0);
  // One pass over the triangles notes each (tile, triangle) pair in order and counts them per tile; the pairs are
  // then placed, so each tile's list keeps the primitives' order. The worker's own buffers, kept between bins.
  thread_local std::vector<uint32_t> pairs, cursor;
  pairs.clear();
  for (uint32_t index = 0; index < bin.triangles.size(); ++index) {
    const Triangle& t = bin.triangles[index];
    const int tc0 = t.minX >> kTileShift, tc1 = t.maxX >> kTileShift;
    const int tr0 = t.minY >> kTileShift, tr1 = t.maxY >> kTileShift;
    if (tc0 == tc1 && tr0 == tr1) {
      const int tile = (tr0 - r0) * bin.columns + (tc0 - c0);
      ++bin.tileStart[tile + 1];
      pairs.push_back(static_cast<uint32_t>(tile));
      pairs.push_back(index);
      continue;
    }
    for (int r = tr0; r <= tr1; ++r) {
      for (int c = tc0; c <= tc1; ++c) {
        int x0 = std::max(c << kTileShift, t.minX), x1 = std::min(((c + 1) << kTileShift) - 1, t.maxX);
        int y0 = std::max(r << kTileShift, t.minY), y1 = std::min(((r + 1) << kTileShift) - 1, t.maxY);
        if (!MayTouch(t, x0, y0, x1, y1)) continue;
        const int tile = (r - r0) * bin.columns + (c - c0);
        ++bin.tileStart[tile + 1];
        pairs.push_back(static_cast<uint32_t>(tile));
        pairs.push_back(index);
      }
    }
  }
  for (int i = 0; i < tiles; ++i) bin.tileStart[i + 1] += bin.tileStart[i];
  bin.tileTriangles.resize(bin.tileStart[tiles]);
  cursor.assign(bin.tileStart.begin(), bin.tileStart.end() - 1);
  for (size_t k = 0; k < pairs.size(); k += 2) bin.tileTriangles[cursor[pairs[k]]++] = pairs[k + 1];
}

}  // namespace platform::raster
