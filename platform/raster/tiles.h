// Screen tiles of the tiled renderer: binned triangles and the per-tile rasterizer.
#pragma once

#include <memory>
#include <utility>

#include "raster/stages.h"

namespace platform::raster {

constexpr int kTileShift = 6;
constexpr int kTileSize = 1 << kTileShift;  // 64 x 64 pixels: fewer visits per triangle, still 80 tiles at 640x480

struct TileGrid {
  int columns = 0;
  int rows = 0;
  int Count() const { return columns * rows; }
};

// The set-up triangles of a run of primitives and, per tile, which of them touch it (in order). Bins are
// filled side by side by different workers: each starts a cache line of its own, or every push_back would
// pull the line of a neighbour's vector away from its core.
struct alignas(64) Bin {
  // The tiles its triangles' bounds reach, columns [column0, column0 + columns) by rows [row0, row0 + rows),
  // and per tile of that box, row after row, where its list starts in tileTriangles (box tiles + 1 offsets).
  // A bin's triangles lie close together, so a tile drawing the frame looks at only the bins whose box holds
  // it, and in the first cache line of those it skips.
  int column0 = 0, row0 = 0, columns = 0, rows = 0;
  std::vector<uint32_t> tileStart;
  std::vector<uint32_t> tileTriangles;
  std::vector<Triangle> triangles;
  std::vector<float> planes;
  // What its vertices share: the varyings every one of them gives the same bits, and the first's values.
  bool hasVertices = false;
  uint64_t uniformVaryings = 0;
  float firstVaryings[kMaxVaryings];
};

// Fills the bin's box, tileStart and tileTriangles from bin.triangles.
void BinTriangles(const TileGrid& grid, Bin& bin);
// The range of tileTriangles listed for the tile at (column, row), empty outside the bin's box.
inline std::pair<uint32_t, uint32_t> BinTileRange(const Bin& bin, int column, int row) {
  const unsigned c = static_cast<unsigned>(column - bin.column0), r = static_cast<unsigned>(row - bin.row0);
  if (c >= static_cast<unsigned>(bin.columns) || r >= static_cast<unsigned>(bin.rows)) return {0, 0};
  const uint32_t* start = bin.tileStart.data() + r * static_cast<unsigned>(bin.columns) + c;
  return {start[0], start[1]};
}

// One triangle listed for a tile; planes is its bin's plane array (the triangle's planes index into it).
struct TileEntry {
  const Triangle* triangle;
  const float* planes;
};
// A tile's pixels while a worker draws it: kTileSize x kTileSize colours and depths, row after row, for the
// tile whose top-left pixel is (x, y), of which width x height lie inside the targets. A worker draws into
// these in its own cache; the targets are read only when the tile does not begin with a clear, and written
// once per tile and flush.
struct TilePixels {
  alignas(64) uint32_t color[kTileSize * kTileSize];
  alignas(64) uint16_t depth[kTileSize * kTileSize];
};
struct TileTarget {
  uint32_t* color;
  uint16_t* depth;
  int x, y, width, height;
};
inline int TileOffset(const TileTarget& tile, int x, int y) { return (y - tile.y) * kTileSize + (x - tile.x); }

// The tile's part of the targets to its buffer, and back (each with nothing to do for a null target).
void LoadTile(const ColorTarget& color, const DepthTarget& depth, const TileTarget& tile, bool loadColor,
              bool loadDepth);
void StoreTile(const ColorTarget& color, const DepthTarget& depth, const TileTarget& tile, bool storeColor,
               bool storeDepth);
// The tile's part of the targets set to a clear's values straight, for a tile whose buffer would hold nothing else.
void FillTile(const ColorTarget& color, const DepthTarget& depth, const TileTarget& tile, bool fillColor,
              uint32_t colorValue, bool fillDepth, uint16_t depthValue);
// Runs a clear on the tile's buffer.
void ClearTile(const ClearCommand& clear, const TileTarget& tile);
// True when the clear sets every pixel of the tile inside the targets.
inline bool ClearCoversTile(const ClearCommand& clear, const TileTarget& tile) {
  return clear.x0 <= tile.x && clear.y0 <= tile.y && clear.x1 >= tile.x + tile.width && clear.y1 >= tile.y + tile.height;
}

// Per-worker registers and quad batch.
struct TileScratch;

// Made once per instruction set level (see shader/isa.h).
PLATFORM_ISA_DECLARE_BEGIN
std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch();

// Rasterizes, shades and writes into `tile` the triangles [first, last) listed for it.
void RasterizeTile(const DrawState& state, const TileEntry* first, const TileEntry* last, const TileTarget& tile,
                   TileScratch& scratch);
PLATFORM_ISA_DECLARE_END

// One level's functions of the pipeline that the rest calls; the plain ones call those of isa::Current().
struct RasterFunctions {
  std::unique_ptr<TileScratch, void (*)(TileScratch*)> (*makeTileScratch)();
  void (*rasterizeTile)(const DrawState&, const TileEntry*, const TileEntry*, const TileTarget&, TileScratch&);
  void (*sampleTextures)(const void*, const shader::SampleRequest&);
  bool (*inlineTexture)(const TextureView&, const SamplerState&, shader::KernelTexture&);
  void (*interpolateQuad)(const DrawState&, const Triangle&, const float*, int, int, shader::Machine<4>&, int);
  void (*projectVertex)(const DrawState&, const float*, ScreenVertex&);
  bool (*setupTriangle)(const DrawState&, const float*, const float*, const float*, Triangle&, std::vector<float>&);
  bool (*setupProjected)(const DrawState&, const float* const[3], const ScreenVertex* const[3], Triangle&,
                         std::vector<float>&);
  void (*clearRegion)(const ClearCommand&, int, int, int, int);
  uint32_t (*outputColor)(const DrawState&, const shader::Machine<4>&, int, uint32_t);
  uint16_t (*outputDepth)(const DrawState&, const shader::Machine<4>&, int, uint16_t);
};

}  // namespace platform::raster
