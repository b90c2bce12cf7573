// The Renderer: the tiled, multithreaded path and the reference path behind one interface.
//
// Tiled path: a draw is vertex-shaded in batches of 32 vertices, its primitives are assembled, clipped,
// set up and binned into 64x64 tiles in chunks (all spread over the workers), and kept until Flush. Flush
// gives whole tiles to the workers, each running the tile's clears and triangles in submission order,
// so no pixel needs a lock and the picture does not depend on the number of threads.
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

struct QueuedDraw {
  std::unique_ptr<DrawState> state;
  std::vector<Bin> bins;
  TileLists lists;
};

constexpr int kMergeTiles = 64;  // tiles read bin by bin when the bins' lists are merged
constexpr int64_t kMergeSerialWork = 32768;  // tiles x bins below which one thread merges

struct Command {
  bool clear = false;
  ClearCommand clearCommand;
  int draw = -1;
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

  // Work queued for the next Flush, all into one pair of targets.
  std::vector<Command> commands;
  std::vector<QueuedDraw> draws;
  // Buffers kept from frame to frame, so that steady drawing allocates nothing.
  std::vector<float> shaded;
  std::vector<uint8_t> outcodes;     // per shaded vertex: the clipping planes it is outside of
  std::vector<ScreenVertex> screen;  // per shaded vertex that needs no clipping: its projection
  std::vector<Bin> spareBins;
  std::vector<TileLists> spareLists;

  uint32_t* targetPixels = nullptr;
  uint16_t* targetDepth = nullptr;
  int targetWidth = 0;
  int targetHeight = 0;

  void Target(const ColorTarget& color, const DepthTarget& depth, Renderer& renderer) {
    int width = color.pixels ? color.width : depth.width;
    int height = color.pixels ? color.height : depth.height;
    if (!commands.empty() && (color.pixels != targetPixels || depth.values != targetDepth || width != targetWidth ||
                              height != targetHeight)) {
      renderer.Flush();
    }
    targetPixels = color.pixels;
    targetDepth = depth.values;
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
};

void Renderer::Implementation::QueueDraw(const DrawCall& draw) {
  auto state = std::make_unique<DrawState>();
  if (!PrepareDraw(draw, *state, nullptr)) return;
  const DrawState& s = *state;
  const uint32_t triangles = s.triangleCount;
  if (triangles == 0) return;

  // The vertices the draw may use: its declared range, as far as every stream can supply them. Primitive
  // assembly (in the chunks below) drops each triangle that names a vertex outside it.
  const int64_t rangeStart = int64_t(draw.baseVertexIndex) + draw.minVertexIndex;
  const int64_t lowestVertex = std::max<int64_t>(rangeStart, 0);
  const int64_t highestVertex = std::min<int64_t>(rangeStart + int64_t(draw.numVertices), s.vertexLimit) - 1;
  if (lowestVertex > highestVertex) return;
  const uint32_t lowest = static_cast<uint32_t>(lowestVertex);
  const uint32_t highest = static_cast<uint32_t>(highestVertex);

  // Vertex shading of the range in batches, structure of arrays inside the machine.
  const int stride = VertexStride(s);
  const uint32_t vertexCount = highest - lowest + 1;
  shaded.resize(static_cast<size_t>(vertexCount) * stride);
  outcodes.resize(vertexCount);
  screen.resize(vertexCount);
  const int jobs = static_cast<int>((vertexCount + kVertexJob - 1) / kVertexJob);
  pool->Run(jobs, [&](int job, int worker) {
    shader::Machine<kVertexBatch>& machine = *vertexMachines[worker];
    uint32_t first = static_cast<uint32_t>(job) * kVertexJob;
    uint32_t end = std::min<uint32_t>(first + kVertexJob, vertexCount);
    for (uint32_t v = first; v < end; v += kVertexBatch) {
      uint32_t numbers[kVertexBatch];
      int count = static_cast<int>(std::min<uint32_t>(kVertexBatch, end - v));
      for (int i = 0; i < count; ++i) numbers[i] = lowest + v + i;
      ShadeVertices(s, numbers, count, machine, shaded.data() + static_cast<size_t>(v) * stride);
      // Each vertex is shared by several triangles: classify and project it once.
      for (int i = 0; i < count; ++i) {
        const float* position = shaded.data() + static_cast<size_t>(v + i) * stride;
        outcodes[v + i] = static_cast<uint8_t>(ClipOutcode(s, position));
        if (!outcodes[v + i]) ProjectVertex(s, position, screen[v + i]);
      }
    }
  });

  PreparePixelShader(*state, shaded.data(), vertexCount);

  // Clipping, culling, setup and binning, in chunks of primitives.
  QueuedDraw queued;
  const int binCount = static_cast<int>((triangles + kTrianglesPerBin - 1) / kTrianglesPerBin);
  queued.bins.resize(binCount);
  for (Bin& bin : queued.bins) {
    if (spareBins.empty()) break;
    bin = std::move(spareBins.back());
    spareBins.pop_back();
    bin.triangles.clear();
    bin.planes.clear();
  }
  const TileGrid grid = Grid();
  pool->Run(binCount, [&](int b, int) {
    Bin& bin = queued.bins[b];
    std::vector<float> polygon(static_cast<size_t>(kMaxClipVertices) * stride);
    uint32_t first = static_cast<uint32_t>(b) * kTrianglesPerBin;
    uint32_t end = std::min(first + kTrianglesPerBin, triangles);
    for (uint32_t t = first; t < end; ++t) {
      uint32_t corners[3];
      if (!AssembleTriangle(draw, s, t, corners)) continue;
      const float* v[3];
      uint32_t at[3];
      for (int k = 0; k < 3; ++k) {
        at[k] = corners[k] - lowest;
        v[k] = shaded.data() + static_cast<size_t>(at[k]) * stride;
      }
      if (outcodes[at[0]] & outcodes[at[1]] & outcodes[at[2]]) continue;  // wholly outside one plane
      if (!(outcodes[at[0]] | outcodes[at[1]] | outcodes[at[2]])) {
        // Nothing to clip: the corners as they were shaded and projected.
        const ScreenVertex* corner[3] = {&screen[at[0]], &screen[at[1]], &screen[at[2]]};
        Triangle triangle;
        if (SetupProjected(s, v, corner, triangle, bin.planes)) bin.triangles.push_back(triangle);
        continue;
      }
      int count = ClipTriangle(s, v[0], v[1], v[2], stride, polygon.data());
      for (int i = 1; i + 1 < count; ++i) {
        Triangle triangle;
        if (SetupTriangle(s, polygon.data(), polygon.data() + i * stride, polygon.data() + (i + 1) * stride, triangle,
                          bin.planes)) {
          bin.triangles.push_back(triangle);
        }
      }
    }
    BinTriangles(grid, bin);
  });

  // One list per tile for the whole draw: counts, offsets, then the entries, each job a run of tiles read
  // bin by bin (so each bin's offsets are read in order).
  if (!spareLists.empty()) {
    queued.lists = std::move(spareLists.back());
    spareLists.pop_back();
  }
  TileLists& lists = queued.lists;
  const int tiles = grid.Count();
  lists.start.assign(static_cast<size_t>(tiles) + 1, 0);
  // Small merges run on the calling thread: waking the workers would cost more.
  const int64_t mergeWork = int64_t(tiles) * static_cast<int64_t>(queued.bins.size());
  const int mergeJobs = mergeWork < kMergeSerialWork ? 1 : std::min(pool->Size(), (tiles + kMergeTiles - 1) / kMergeTiles);
  const int tilesPerJob = (tiles + mergeJobs - 1) / mergeJobs;
  pool->Run(mergeJobs, [&](int job, int) {
    const int end = std::min((job + 1) * tilesPerJob, tiles);
    for (int first = job * tilesPerJob; first < end; first += kMergeTiles) {
      const int stop = std::min(first + kMergeTiles, end);
      for (const Bin& bin : queued.bins) {
        for (int t = first; t < stop; ++t) lists.start[t + 1] += bin.tileStart[t + 1] - bin.tileStart[t];
      }
    }
  });
  for (int t = 0; t < tiles; ++t) lists.start[t + 1] += lists.start[t];
  lists.entries.resize(lists.start[tiles]);
  pool->Run(mergeJobs, [&](int job, int) {
    const int end = std::min((job + 1) * tilesPerJob, tiles);
    uint32_t cursor[kMergeTiles];
    for (int first = job * tilesPerJob; first < end; first += kMergeTiles) {
      const int stop = std::min(first + kMergeTiles, end);
      for (int t = first; t < stop; ++t) cursor[t - first] = lists.start[t];
      for (const Bin& bin : queued.bins) {
        for (int t = first; t < stop; ++t) {
          for (uint32_t k = bin.tileStart[t]; k < bin.tileStart[t + 1]; ++k) {
            lists.entries[cursor[t - first]++] = TileEntry{&bin.triangles[bin.tileTriangles[k]], bin.planes.data()};
          }
        }
      }
    }
  });
  queued.state = std::move(state);
  Command command;
  command.draw = static_cast<int>(draws.size());
  draws.push_back(std::move(queued));
  commands.push_back(command);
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
}

int Renderer::Workers() const { return implementation_->pool->Size(); }

void Renderer::ParallelFor(int count, const std::function<void(int item)>& job) {
  implementation_->pool->Run(count, [&job](int item, int) { job(item); });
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
      for (QueuedDraw& draw : i.draws) {
        for (Bin& bin : draw.bins) i.spareBins.push_back(std::move(bin));
        i.spareLists.push_back(std::move(draw.lists));
      }
      i.draws.clear();
    }
  } emptied{i};
  i.pool->Run(grid.Count(), [&](int tile, int worker) {
    const int tileX = (tile % grid.columns) << kTileShift;
    const int tileY = (tile / grid.columns) << kTileShift;
    for (const Command& command : i.commands) {
      if (command.clear) {
        ClearRegion(command.clearCommand, tileX, tileY, tileX + kTileSize, tileY + kTileSize);
        continue;
      }
      const QueuedDraw& draw = i.draws[command.draw];
      const TileEntry* entries = draw.lists.entries.data();
      const uint32_t first = draw.lists.start[tile], last = draw.lists.start[tile + 1];
      if (first < last) RasterizeTile(*draw.state, entries + first, entries + last, tileX, tileY, *i.scratch[worker]);
    }
  });
}

}  // namespace platform::raster
