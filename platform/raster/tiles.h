// Screen tiles of the tiled renderer: binned triangles and the per-tile rasterizer.
#pragma once

#include <memory>

#include "raster/stages.h"

namespace platform::raster {

constexpr int kTileShift = 5;
constexpr int kTileSize = 1 << kTileShift;  // 32 x 32 pixels

struct TileGrid {
  int columns = 0;
  int rows = 0;
  int Count() const { return columns * rows; }
};

// The set-up triangles of a run of primitives and, per tile, which of them touch it (in order).
struct Bin {
  std::vector<Triangle> triangles;
  std::vector<float> planes;
  std::vector<uint32_t> tileStart;  // tiles + 1 offsets into tileTriangles
  std::vector<uint32_t> tileTriangles;
};

// Fills bin.tileStart/tileTriangles from bin.triangles.
void BinTriangles(const TileGrid& grid, Bin& bin);

// Per-worker registers and quad batch.
struct TileScratch;
std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch();

// Rasterizes, shades and writes the triangles of `bin` listed for `tile`, whose top-left pixel is
// (tileX, tileY).
void RasterizeTile(const DrawState& state, const Bin& bin, int tile, int tileX, int tileY, TileScratch& scratch);

}  // namespace platform::raster
