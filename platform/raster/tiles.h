// Screen tiles of the tiled renderer: binned triangles and the per-tile rasterizer.
#pragma once

#include <memory>

#include "raster/stages.h"

namespace platform::raster {

constexpr int kTileShift = 6;
constexpr int kTileSize = 1 << kTileShift;  // 64 x 64 pixels: fewer visits per triangle, still 80 tiles at 640x480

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

// One triangle listed for a tile; planes is its bin's plane array (the triangle's planes index into it).
struct TileEntry {
  const Triangle* triangle;
  const float* planes;
};
// A draw's triangles per tile, its bins merged in submission order, so that a tile visits only what it has.
struct TileLists {
  std::vector<uint32_t> start;  // tiles + 1 offsets into entries
  std::vector<TileEntry> entries;
};

// Per-worker registers and quad batch.
struct TileScratch;

// Made once per instruction set level (see shader/isa.h).
PLATFORM_ISA_DECLARE_BEGIN
std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch();

// Rasterizes, shades and writes the triangles [first, last) listed for the tile whose top-left pixel is
// (tileX, tileY).
void RasterizeTile(const DrawState& state, const TileEntry* first, const TileEntry* last, int tileX, int tileY,
                   TileScratch& scratch);
PLATFORM_ISA_DECLARE_END

// One level's functions of the pipeline that the rest calls; the plain ones call those of isa::Current().
struct RasterFunctions {
  std::unique_ptr<TileScratch, void (*)(TileScratch*)> (*makeTileScratch)();
  void (*rasterizeTile)(const DrawState&, const TileEntry*, const TileEntry*, int, int, TileScratch&);
  void (*sampleTextures)(const void*, const shader::SampleRequest&);
  bool (*inlineTexture)(const TextureView&, const SamplerState&, shader::KernelTexture&);
  void (*interpolateQuad)(const DrawState&, const Triangle&, const float*, int, int, shader::Machine<4>&, int);
  void (*projectVertex)(const DrawState&, const float*, ScreenVertex&);
  bool (*setupTriangle)(const DrawState&, const float*, const float*, const float*, Triangle&, std::vector<float>&);
  bool (*setupProjected)(const DrawState&, const float* const[3], const ScreenVertex* const[3], Triangle&,
                         std::vector<float>&);
  void (*clearRegion)(const ClearCommand&, int, int, int, int);
};

}  // namespace platform::raster
