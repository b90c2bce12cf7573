// The Renderer: the tiled, multithreaded path and the reference path behind one interface.
//
// Tiled path: draws are queued until Flush, which splits the whole frame's work once, in three jobs spread
// over the workers: the vertices of every queued draw, shaded in batches of 32; the primitives of every
// draw, assembled, clipped, set up and binned into 64x64 tiles in chunks; then whole tiles, each worker
// running a tile's clears and triangles in submission order in a buffer of its own, so no pixel needs a
// lock and the picture does not depend on the number of threads.
#include <algorithm>
#include <thread>

#include "raster/reference_renderer.h"
#include "raster/tiles.h"
#include "raster/worker_pool.h"

namespace platform::raster {
namespace {

constexpr int kVertexBatch = shader::kWideLanes;
constexpr int kVertexJob = 4 * kVertexBatch;
constexpr uint32_t kTrianglesPerBin = 256;
// Queued geometry past this flushes early, so that many big draws do not hold all their vertices at once.
constexpr size_t kQueuedBytes = size_t{64} << 20;

// What a queued draw's vertex and primitive jobs make; kept from frame to frame, so that steady drawing
// allocates nothing.
struct DrawGeometry {
  std::vector<float> shaded;         // VertexStride floats per vertex of the draw's range
  std::vector<uint8_t> outcodes;     // per shaded vertex: the clipping planes it is outside of
  std::vector<ScreenVertex> screen;  // per shaded vertex that needs no clipping: its projection
  std::vector<Bin> bins;
};

struct QueuedDraw {
  std::unique_ptr<DrawState> state;
  DrawCall call;  // its constants were copied into state; buffers and indices are read at Flush
  uint32_t lowest = 0;       // the first vertex number of the range that is shaded
  uint32_t vertexCount = 0;
  int vertexJobs = 0;
  int binCount = 0;
};

struct Command {
  bool clear = false;
  ClearCommand clearCommand;
  int draw = -1;
};

// The job of `item` among jobs counted per draw: its draw and its number inside the draw.
struct JobIndex {
  std::vector<int> start;  // draws + 1 offsets
  void Count(const std::vector<QueuedDraw>& draws, int QueuedDraw::*jobs) {
    start.assign(1, 0);
    for (const QueuedDraw& draw : draws) start.push_back(start.back() + draw.*jobs);
  }
  int Total() const { return start.back(); }
  std::pair<int, int> Find(int item) const {
    const int draw = static_cast<int>(std::upper_bound(start.begin(), start.end(), item) - start.begin()) - 1;
    return {draw, item - start[draw]};
  }
};

ClearCommand MakeClear(const ColorTarget& color, const DepthTarget& depth, bool clearColor, uint32_t colorValue,
                       bool clearDepth, float depthValue, const Viewport& viewport) {
  ClearCommand clear;
  clear.color = color;
  clear.depth = depth;
  clear.clearColor = clearColor && color.pixels;
  clear.colorValue = colorValue;
  clear.clearDepth = clearDepth && depth.values;
  clear.depthValue = QuantizeDepth(depthValue);
  int width = color.pixels ? color.width : depth.width;
  int height = color.pixels ? color.height : depth.height;
  clear.x0 = std::max(viewport.x, 0);
  clear.y0 = std::max(viewport.y, 0);
  clear.x1 = std::min(viewport.x + viewport.width, width);
  clear.y1 = std::min(viewport.y + viewport.height, height);
  return clear;
}

}  // namespace

struct Renderer::Implementation {
  RendererOptions options;
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::unique_ptr<TileScratch, void (*)(TileScratch*)>> scratch;
  std::vector<std::unique_ptr<shader::Machine<kVertexBatch>>> vertexMachines;
  std::vector<std::unique_ptr<TilePixels>> tilePixels;   // per worker
  std::vector<std::vector<TileEntry>> tileEntries;      // per worker: a draw's triangles in the current tile
  std::vector<std::vector<float>> clipPolygons;          // per worker

  // Work queued for the next Flush, all into one pair of targets.
  std::vector<Command> commands;
  std::vector<QueuedDraw> draws;
  std::vector<DrawGeometry> geometry;  // one per queued draw (and more, kept from earlier flushes)
  size_t queuedBytes = 0;

  // The targets of the queued work.
  ColorTarget targetColor;
  DepthTarget targetDepth;
  int targetWidth = 0;
  int targetHeight = 0;

  void Target(const ColorTarget& color, const DepthTarget& depth, Renderer& renderer) {
    int width = color.pixels ? color.width : depth.width;
    int height = color.pixels ? color.height : depth.height;
    const bool same = color.pixels == targetColor.pixels && color.pitch == targetColor.pitch &&
                      color.width == targetColor.width && color.height == targetColor.height &&
                      depth.values == targetDepth.values && depth.pitch == targetDepth.pitch &&
                      depth.width == targetDepth.width && depth.height == targetDepth.height;
    if (!commands.empty() && !same) renderer.Flush();
    targetColor = color;
    targetDepth = depth;
    targetWidth = width;
    targetHeight = height;
  }

  TileGrid Grid() const {
    TileGrid grid;
    grid.columns = (targetWidth + kTileSize - 1) >> kTileShift;
    grid.rows = (targetHeight + kTileSize - 1) >> kTileShift;
    return grid;
  }

  void QueueDraw(const DrawCall& draw);
  void ShadeVertexJob(int d, int job, int worker);
  void BinJob(int d, int b, const TileGrid& grid, int worker);
  void DrawTile(int index, const TileGrid& grid, int worker);
};

void Renderer::Implementation::QueueDraw(const DrawCall& draw) {
  auto state = std::make_unique<DrawState>();
  if (!PrepareDraw(draw, *state, nullptr)) return;
  const DrawState& s = *state;
  const uint32_t triangles = s.triangleCount;
  if (triangles == 0) return;

  // The vertices the draw may use: its declared range, as far as every stream can supply them. Primitive
  // assembly drops each triangle that names a vertex outside it.
  const int64_t rangeStart = int64_t(draw.baseVertexIndex) + draw.minVertexIndex;
  const int64_t lowestVertex = std::max<int64_t>(rangeStart, 0);
  const int64_t highestVertex = std::min<int64_t>(rangeStart + int64_t(draw.numVertices), s.vertexLimit) - 1;
  if (lowestVertex > highestVertex) return;

  QueuedDraw queued;
  queued.call = draw;
  queued.lowest = static_cast<uint32_t>(lowestVertex);
  queued.vertexCount = static_cast<uint32_t>(highestVertex - lowestVertex + 1);
  queued.vertexJobs = static_cast<int>((queued.vertexCount + kVertexJob - 1) / kVertexJob);
  queued.binCount = static_cast<int>((triangles + kTrianglesPerBin - 1) / kTrianglesPerBin);
  const size_t stride = static_cast<size_t>(VertexStride(s));
  queuedBytes += queued.vertexCount * (stride * sizeof(float) + 1 + sizeof(ScreenVertex)) +
                 size_t{triangles} * (sizeof(Triangle) + 3 * s.varyingCount * sizeof(float));
  queued.state = std::move(state);

  if (geometry.size() <= draws.size()) geometry.emplace_back();
  DrawGeometry& g = geometry[draws.size()];
  g.shaded.resize(queued.vertexCount * stride);
  g.outcodes.resize(queued.vertexCount);
  g.screen.resize(queued.vertexCount);
  if (g.bins.size() < static_cast<size_t>(queued.binCount)) g.bins.resize(queued.binCount);

  Command command;
  command.draw = static_cast<int>(draws.size());
  draws.push_back(std::move(queued));
  commands.push_back(command);
}

// Vertex shading of one run of a draw's range in batches, structure of arrays inside the machine.
void Renderer::Implementation::ShadeVertexJob(int d, int job, int worker) {
  const QueuedDraw& draw = draws[d];
  const DrawState& s = *draw.state;
  DrawGeometry& g = geometry[d];
  const int stride = VertexStride(s);
  shader::Machine<kVertexBatch>& machine = *vertexMachines[worker];
  const uint32_t first = static_cast<uint32_t>(job) * kVertexJob;
  const uint32_t end = std::min<uint32_t>(first + kVertexJob, draw.vertexCount);
  for (uint32_t v = first; v < end; v += kVertexBatch) {
    uint32_t numbers[kVertexBatch];
    const int count = static_cast<int>(std::min<uint32_t>(kVertexBatch, end - v));
    for (int i = 0; i < count; ++i) numbers[i] = draw.lowest + v + i;
    ShadeVertices(s, numbers, count, machine, g.shaded.data() + static_cast<size_t>(v) * stride);
    // Each vertex is shared by several triangles: classify and project it once.
    for (int i = 0; i < count; ++i) {
      const float* position = g.shaded.data() + static_cast<size_t>(v + i) * stride;
      g.outcodes[v + i] = static_cast<uint8_t>(ClipOutcode(s, position));
      if (!g.outcodes[v + i]) ProjectVertex(s, position, g.screen[v + i]);
    }
  }
}

// Clipping, culling, setup and binning of one chunk of a draw's primitives.
void Renderer::Implementation::BinJob(int d, int b, const TileGrid& grid, int worker) {
  const QueuedDraw& draw = draws[d];
  const DrawState& s = *draw.state;
  DrawGeometry& g = geometry[d];
  const int stride = VertexStride(s);
  Bin& bin = g.bins[b];
  bin.triangles.clear();
  bin.planes.clear();
  std::vector<float>& polygon = clipPolygons[worker];
  polygon.resize(static_cast<size_t>(kMaxClipVertices) * stride);
  const uint32_t first = static_cast<uint32_t>(b) * kTrianglesPerBin;
  const uint32_t end = std::min(first + kTrianglesPerBin, s.triangleCount);
  for (uint32_t t = first; t < end; ++t) {
    uint32_t corners[3];
    if (!AssembleTriangle(draw.call, s, t, corners)) continue;
    const float* v[3];
    uint32_t at[3];
    for (int k = 0; k < 3; ++k) {
      at[k] = corners[k] - draw.lowest;
      v[k] = g.shaded.data() + static_cast<size_t>(at[k]) * stride;
    }
    if (g.outcodes[at[0]] & g.outcodes[at[1]] & g.outcodes[at[2]]) continue;  // wholly outside one plane
    if (!(g.outcodes[at[0]] | g.outcodes[at[1]] | g.outcodes[at[2]])) {
      // Nothing to clip: the corners as they were shaded and projected.
      const ScreenVertex* corner[3] = {&g.screen[at[0]], &g.screen[at[1]], &g.screen[at[2]]};
      Triangle triangle;
      if (SetupProjected(s, v, corner, triangle, bin.planes)) bin.triangles.push_back(triangle);
      continue;
    }
    const int count = ClipTriangle(s, v[0], v[1], v[2], stride, polygon.data());
    for (int i = 1; i + 1 < count; ++i) {
      Triangle triangle;
      if (SetupTriangle(s, polygon.data(), polygon.data() + i * stride, polygon.data() + (i + 1) * stride, triangle,
                        bin.planes)) {
        bin.triangles.push_back(triangle);
      }
    }
  }
  BinTriangles(grid, bin);
}

// A tile's commands in its worker's buffer: a clear of the whole tile there replaces reading it.
void Renderer::Implementation::DrawTile(int index, const TileGrid& grid, int worker) {
  const int tileX = (index % grid.columns) << kTileShift;
  const int tileY = (index / grid.columns) << kTileShift;
  TilePixels& pixels = *tilePixels[worker];
  const TileTarget tile{pixels.color, pixels.depth, tileX, tileY, std::min(kTileSize, targetWidth - tileX),
                        std::min(kTileSize, targetHeight - tileY)};
  std::vector<TileEntry>& entries = tileEntries[worker];
  bool colorHeld = false, depthHeld = false;  // the buffer holds the tile's pixels
  for (const Command& command : commands) {
    if (command.clear) {
      const ClearCommand& clear = command.clearCommand;
      const bool whole = ClearCoversTile(clear, tile);
      if (clear.clearColor || clear.clearDepth) {
        LoadTile(targetColor, targetDepth, tile, clear.clearColor && !colorHeld && !whole,
                 clear.clearDepth && !depthHeld && !whole);
      }
      colorHeld |= clear.clearColor;
      depthHeld |= clear.clearDepth;
      ClearTile(clear, tile);
      continue;
    }
    // The draw's triangles in this tile, its bins' lists one after the other (submission order).
    const DrawGeometry& g = geometry[command.draw];
    entries.clear();
    for (int b = 0; b < draws[command.draw].binCount; ++b) {
      const Bin& bin = g.bins[b];
      for (uint32_t k = bin.tileStart[index]; k < bin.tileStart[index + 1]; ++k) {
        entries.push_back(TileEntry{&bin.triangles[bin.tileTriangles[k]], bin.planes.data()});
      }
    }
    if (entries.empty()) continue;
    LoadTile(targetColor, targetDepth, tile, !colorHeld, !depthHeld);
    colorHeld = depthHeld = true;
    RasterizeTile(*draws[command.draw].state, entries.data(), entries.data() + entries.size(), tile, *scratch[worker]);
  }
  StoreTile(targetColor, targetDepth, tile, colorHeld, depthHeld);
}

Renderer::Renderer(const RendererOptions& options) : implementation_(std::make_unique<Implementation>()) {
  Implementation& i = *implementation_;
  i.options = options;
  int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1, 64);
  if (options.reference) threads = 1;
  i.pool = std::make_unique<WorkerPool>(threads);
  for (int w = 0; w < threads; ++w) {
    i.scratch.push_back(MakeTileScratch());
    i.vertexMachines.push_back(std::make_unique<shader::Machine<kVertexBatch>>());
    i.tilePixels.push_back(std::make_unique<TilePixels>());
    i.tileEntries.emplace_back();
    i.clipPolygons.emplace_back();
  }
}

// Work still queued is dropped, not drawn: the buffers and textures it reads may already be gone.
Renderer::~Renderer() = default;

void Renderer::Clear(const ColorTarget& color, const DepthTarget& depth, bool clearColor, uint32_t colorValue,
                     bool clearDepth, float depthValue, const Viewport& viewport) {
  Implementation& i = *implementation_;
  ClearCommand clear = MakeClear(color, depth, clearColor, colorValue, clearDepth, depthValue, viewport);
  if (i.options.reference) {
    ClearRegion(clear, clear.x0, clear.y0, clear.x1, clear.y1);
    return;
  }
  i.Target(color, depth, *this);
  Command command;
  command.clear = true;
  command.clearCommand = clear;
  i.commands.push_back(command);
}

void Renderer::Draw(const DrawCall& draw) {
  Implementation& i = *implementation_;
  if (i.options.reference) {
    ReferenceDraw(draw);
    return;
  }
  if (!draw.color.pixels) return;
  i.Target(draw.color, draw.depth, *this);
  i.QueueDraw(draw);
  if (i.queuedBytes > kQueuedBytes) Flush();
}

void Renderer::Flush() {
  Implementation& i = *implementation_;
  if (i.commands.empty()) return;
  const TileGrid grid = i.Grid();
  // The queue is emptied even when a worker fails, so that no draw is run twice.
  struct Emptied {
    Implementation& i;
    ~Emptied() {
      i.commands.clear();
      i.draws.clear();
      i.queuedBytes = 0;
    }
  } emptied{i};
  JobIndex jobs;
  jobs.Count(i.draws, &QueuedDraw::vertexJobs);
  i.pool->Run(jobs.Total(), [&](int item, int worker) {
    const auto [draw, job] = jobs.Find(item);
    i.ShadeVertexJob(draw, job, worker);
  });
  for (size_t d = 0; d < i.draws.size(); ++d) {
    PreparePixelShader(*i.draws[d].state, i.geometry[d].shaded.data(), i.draws[d].vertexCount);
  }
  jobs.Count(i.draws, &QueuedDraw::binCount);
  i.pool->Run(jobs.Total(), [&](int item, int worker) {
    const auto [draw, bin] = jobs.Find(item);
    i.BinJob(draw, bin, grid, worker);
  });
  i.pool->Run(grid.Count(), [&](int index, int worker) { i.DrawTile(index, grid, worker); });
}

}  // namespace platform::raster
