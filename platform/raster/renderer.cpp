// The Renderer: the tiled, multithreaded path and the reference path behind one interface.
//
// Tiled path: draws are queued until Flush, which splits the whole frame's work once, in one job spread
// over the workers: the primitives of every draw in chunks, each chunk's vertices shaded once, in batches
// of 32, then its triangles assembled, clipped, set up and binned into 64x64 tiles while those vertices are
// in the worker's cache; then whole tiles, each worker running a tile's clears and triangles in submission
// order in a buffer of its own, so no pixel needs a lock and the picture does not depend on the number of
// threads. A big indexed draw is shaded for its positions first, over its whole vertex range (ProjectJob), so
// that its chunks shade in full only the vertices of the triangles that may reach a pixel (BinProjectedJob).
// With one worker, the chunks of a draw whose vertices they share shade each of them once for all (ShadeShared).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "raster/reference_renderer.h"
#include "raster/tiles.h"
#include "raster/triangle_edges.h"
#include "raster/worker_pool.h"

namespace platform::raster {
namespace {

constexpr int kVertexBatch = shader::kWideLanes;
// Primitives per bin: at least this many, and for big draws enough that there are a few bins per worker,
// and at most so many that a bin's vertices stay in the worker's cache.
constexpr uint32_t kMinTrianglesPerBin = 256;
constexpr uint32_t kMaxTrianglesPerBin = 4096;
constexpr uint32_t kBinsPerWorker = 4;
// Queued primitives past this many bytes of set-up triangles flush early, so that many big draws do not
// hold all their bins at once.
constexpr size_t kQueuedBytes = size_t{64} << 20;
// A draw of at least this many triangles, whose index range holds at most kProjectedVerticesPerTriangle vertices
// per triangle, has its whole range shaded and projected once, in vertex order, before binning (see
// ProjectJob): its bins then read the corners they need and shade again only the vertices of the few
// triangles that reach a pixel.
constexpr uint32_t kProjectedMinTriangles = 32768;
constexpr uint64_t kProjectedVerticesPerTriangle = 2;
constexpr uint32_t kMinVerticesPerProjectJob = 4096;
constexpr uint32_t kMaxVerticesPerProjectJob = 65536;

// What a queued draw's primitive jobs make; kept from frame to frame, so that steady drawing allocates
// nothing.
struct DrawGeometry {
  std::vector<Bin> bins;
  uint32_t triangles = 0;  // of the draw that used it last
  // Shared draws: each vertex of the accepted range, shaded (VertexStride floats) and projected, by index - acceptLow,
  // a batch of kVertexBatch at a time; per batch, whether it is shaded yet, and the varyings all its vertices give
  // the same bits, with the first's values.
  std::vector<float> shaded;
  std::vector<ScreenVertex> screen;
  struct Run {
    bool shaded;
    uint64_t uniform;
    float first[kMaxVaryings];
  };
  std::vector<Run> runs;
};
// A queued draw takes, of the next few unused geometries, the one last used by a draw closest to its size, so
// that a frame of a big and a small draw per flush keeps one big draw's bins, not one per place in the queue.
constexpr size_t kGeometryChoice = 16;

struct QueuedDraw {
  std::unique_ptr<DrawState> state;
  DrawCall call;  // its constants were copied into state; buffers and indices are read at Flush
  uint32_t trianglesPerBin = 0;
  int binCount = 0;
  // Projected draws: indices in [indexLow, indexLow + indexCount) are the ones assembly accepts; index i's
  // corner is projected[projectedOffset + i - indexLow].
  bool projected = false;
  uint32_t indexLow = 0;
  uint32_t indexCount = 0;
  size_t projectedOffset = 0;
  uint32_t verticesPerJob = 0;
  int projectJobs = 0;
  uint32_t positionInputs = 0;  // the vertex inputs ProjectJob fetches
  // Every draw: the indices assembly accepts are those i with i - acceptLow < acceptRange, naming vertex i + base.
  int64_t acceptLow = 0;
  uint64_t acceptRange = 0;
  // Shared draws: the accepted range is shaded batch by batch into the draw's geometry, for all its bins.
  bool shared = false;
  uint32_t batches = 0;
};

// Adds `value` to a counter of the flush's job and returns what it held. With one worker nothing else touches it: a
// load and a store then, which, unlike a locked instruction, do not wait for the worker's earlier stores (a tile's
// pixels on their way to the targets) to reach the cache.
template <typename T>
T Add(std::atomic<T>& counter, T value, bool alone) {
  if (!alone) return counter.fetch_add(value, std::memory_order_relaxed);
  const T held = counter.load(std::memory_order_relaxed);
  counter.store(held + value, std::memory_order_relaxed);
  return held;
}

// Draws whose accepted indices span at most this many find a vertex's slot in a table indexed by it.
constexpr uint64_t kDirectVertices = 65536;

// A worker's vertices of the bin it sets up: each vertex its triangles name, shaded once.
struct BinVertices {
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  std::vector<uint64_t> table;    // open addressing: vertex number << 32 | slot
  std::vector<uint32_t> numbers;  // slot -> vertex number
  std::vector<uint32_t> corners;  // three slots per assembled triangle
  std::vector<float> shaded;      // VertexStride floats per slot
  std::vector<ScreenVertex> screen;  // per slot: its projection, or its outcode (see ProjectCorners)
  std::vector<uint8_t> clip;         // projected draws: per assembled triangle, whether it needs clipping
  std::vector<uint32_t> selected;    // the assembled triangles that may be drawn
  // Draws of a small index range: index - low -> stamp << 32 | slot, the bin's own entries those of its stamp, so
  // that a bin neither hashes nor clears.
  std::vector<uint64_t> direct;
  uint32_t stamp = 0;
  // Shared draws: per batch, whether the bin names a vertex of it (all clear between bins).
  std::vector<uint8_t> needed;
  std::vector<float> polygon;

  void Reset(size_t expected) {
    size_t capacity = 64;
    while (capacity < 2 * expected) capacity <<= 1;
    table.assign(capacity, kEmpty);
    numbers.clear();
    corners.clear();
    clip.clear();
  }
  uint32_t Slot(uint32_t vertex) {
    const size_t mask = table.size() - 1;
    for (size_t at = Hash(vertex) & mask; table[at] != kEmpty; at = (at + 1) & mask) {
      if (static_cast<uint32_t>(table[at] >> 32) == vertex) return static_cast<uint32_t>(table[at]);
    }
    const uint32_t slot = static_cast<uint32_t>(numbers.size());
    numbers.push_back(vertex);
    if (2 * numbers.size() > table.size()) {
      Grow();
    } else {
      Insert(vertex, slot);
    }
    return slot;
  }

 private:
  static size_t Hash(uint32_t vertex) { return static_cast<size_t>((vertex * 0x9E3779B97F4A7C15ull) >> 32); }
  void Insert(uint32_t vertex, uint32_t slot) {
    const size_t mask = table.size() - 1;
    size_t at = Hash(vertex) & mask;
    while (table[at] != kEmpty) at = (at + 1) & mask;
    table[at] = (uint64_t{vertex} << 32) | slot;
  }
  void Grow() {
    table.assign(2 * table.size(), kEmpty);
    for (uint32_t slot = 0; slot < numbers.size(); ++slot) Insert(numbers[slot], slot);
  }
};

struct Command {
  bool clear = false;
  ClearCommand clearCommand;
  int draw = -1;
};

// Bin `item` among the bins of all queued draws: its draw and its number inside the draw.
struct BinIndex {
  std::vector<int> start;  // draws + 1 offsets
  explicit BinIndex(const std::vector<QueuedDraw>& draws, int QueuedDraw::*count = &QueuedDraw::binCount)
      : start(1, 0) {
    for (const QueuedDraw& draw : draws) start.push_back(start.back() + draw.*count);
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

// Which varyings the bin's `count` shaded vertices all give the same bits, and the first's values.
// The varyings that `count` (at least one) consecutive shaded vertices all give the same bits, with the first's
// values in `first`.
uint64_t SameVaryings(const DrawState& s, const float* shaded, size_t count, int stride, float* first) {
  uint64_t same = 0;
  for (int v = 0; v < s.varyingCount; ++v) {
    const float* value = shaded + kVertexHeader + v;
    bool equal = true;
    for (size_t i = 1; i < count && equal; ++i) equal = std::memcmp(value, value + i * stride, sizeof(float)) == 0;
    first[v] = *value;
    if (equal) same |= uint64_t{1} << v;
  }
  return same;
}

void NoteSharedVaryings(const DrawState& s, const BinVertices& vertices, size_t count, int stride, Bin& bin) {
  bin.hasVertices = count > 0;
  bin.uniformVaryings = count > 0 ? SameVaryings(s, vertices.shaded.data(), count, stride, bin.firstVaryings) : 0;
}

// The same for a shared draw: over the vertices its `corners` name (slots into the draw's `shaded`), the first
// corner's values. `known`: varyings that every vertex of the batches those lie in gives the same bits, which need
// no look at the corners.
void NoteCornerVaryings(const DrawState& s, const float* shaded, const uint32_t* corners, size_t cornerCount,
                        int stride, uint64_t known, Bin& bin) {
  bin.hasVertices = cornerCount > 0;
  bin.uniformVaryings = 0;
  if (cornerCount == 0) return;
  const float* firstVertex = shaded + static_cast<size_t>(corners[0]) * stride + kVertexHeader;
  for (int v = 0; v < s.varyingCount; ++v) {
    const float* value = firstVertex + v;
    bool same = true;
    for (size_t i = 1; i < cornerCount && same && !((known >> v) & 1); ++i) {
      same = std::memcmp(value, shaded + static_cast<size_t>(corners[i]) * stride + kVertexHeader + v,
                         sizeof(float)) == 0;
    }
    bin.firstVaryings[v] = *value;
    if (same) bin.uniformVaryings |= uint64_t{1} << v;
  }
}

// The projected corners of the bin's triangle whose vertex slots are `at`.
std::array<const ScreenVertex*, 3> ScreenCorners(const BinVertices& vertices, const uint32_t* at) {
  return {&vertices.screen[at[0]], &vertices.screen[at[1]], &vertices.screen[at[2]]};
}

// Assembles triangles [first, end) of the draw (all inside its index buffer) into vertices.corners, each vertex a
// slot of vertices.numbers, as AssembleTriangle accepts them. Returns how many vertices and triangles: those first
// entries of numbers and (three per triangle) corners are the bin's.
// For a shared draw the corners are the keys themselves (index - acceptLow), and no vertex is counted.
std::pair<size_t, size_t> AssembleBin(const QueuedDraw& draw, uint32_t first, uint32_t end, BinVertices& vertices) {
  const DrawCall& call = draw.call;
  const int64_t low = draw.acceptLow;
  const uint64_t range = draw.acceptRange;
  const int64_t base = call.baseVertexIndex;
  const uint8_t* indices = static_cast<const uint8_t*>(call.indices) + size_t{call.startIndex} * (call.indices32 ? 4 : 2);
  // Calls corner(key) for the three corners of each triangle whose indices are all accepted, key = index - low.
  auto eachAccepted = [&](auto corner) {
    auto run = [&](auto type) {
      using Index = decltype(type);
      for (uint32_t t = first; t < end; ++t) {
        // Each index read on its own: copied as one array, they go through the stack.
        uint64_t key[3];
        for (int k = 0; k < 3; ++k) {
          Index index;
          std::memcpy(&index, indices + (size_t{t} * 3 + k) * sizeof(Index), sizeof index);
          key[k] = static_cast<uint64_t>(int64_t{index} - low);
        }
        if ((key[0] < range) & (key[1] < range) & (key[2] < range)) {
          for (int k = 0; k < 3; ++k) corner(key[k]);
        }
      }
    };
    if (call.indices32) {
      run(uint32_t{});
    } else {
      run(uint16_t{});
    }
  };
  if (draw.shared) {
    const size_t most = size_t{end - first} * 3;
    if (vertices.corners.size() < most) vertices.corners.resize(most);
    if (vertices.needed.size() < draw.batches) vertices.needed.resize(draw.batches);
    uint32_t* corners = vertices.corners.data();
    uint8_t* needed = vertices.needed.data();
    size_t cornerCount = 0;
    eachAccepted([&](uint64_t key) {
      corners[cornerCount++] = static_cast<uint32_t>(key);
      needed[key / kVertexBatch] = 1;
    });
    return {0, cornerCount / 3};
  }
  if (range <= kDirectVertices) {
    if (vertices.direct.size() < range) {
      vertices.direct.assign(range, 0);
      vertices.stamp = 0;
    }
    if (++vertices.stamp == 0) {
      std::fill(vertices.direct.begin(), vertices.direct.end(), 0);
      vertices.stamp = 1;
    }
    uint64_t* table = vertices.direct.data();
    const uint32_t stamp = vertices.stamp;
    const uint32_t toVertex = static_cast<uint32_t>(low + base);
    const size_t most = size_t{end - first} * 3;
    // Grown, never shrunk (nor cleared): what the bin reads of them it writes first.
    if (vertices.corners.size() < most) vertices.corners.resize(most);
    // One past: a slot is written before it is counted.
    const size_t room = std::min<size_t>(most, range) + 1;
    if (vertices.numbers.size() < room) vertices.numbers.resize(room);
    uint32_t* corners = vertices.corners.data();
    uint32_t* numbers = vertices.numbers.data();
    uint32_t used = 0, cornerCount = 0;
    // Without a branch on whether a vertex is new: the slot a new one would take is written either way.
    eachAccepted([&](uint64_t key) {
      const uint64_t entry = table[key];
      const bool seen = static_cast<uint32_t>(entry >> 32) == stamp;
      const uint32_t slot = seen ? static_cast<uint32_t>(entry) : used;
      numbers[used] = static_cast<uint32_t>(key) + toVertex;
      used += !seen;
      table[key] = uint64_t{stamp} << 32 | slot;
      corners[cornerCount++] = slot;
    });
    return {used, cornerCount / 3};
  }
  // Room for a vertex per triangle: most meshes name about one new vertex for every two.
  vertices.Reset(std::min<size_t>(end - first, size_t{call.numVertices}));
  vertices.corners.reserve(size_t{end - first} * 3);
  eachAccepted([&](uint64_t key) {
    vertices.corners.push_back(vertices.Slot(static_cast<uint32_t>(static_cast<int64_t>(key) + low + base)));
  });
  return {vertices.numbers.size(), vertices.corners.size() / 3};
}

// Sets up one assembled triangle (its shaded corners v) into the bin: as projected when `projected` gives its
// corners, else each triangle of its polygon clipped in `polygon`.
void SetUpInto(const DrawState& s, const float* const v[3], const ScreenVertex* const* projected, int stride,
               float* polygon, Bin& bin) {
  if (projected != nullptr) {
    Triangle triangle;
    if (SetupProjected(s, v, projected, triangle, bin.planes)) bin.triangles.push_back(triangle);
    return;
  }
  const int corners = ClipTriangle(s, v[0], v[1], v[2], stride, polygon);
  for (int i = 1; i + 1 < corners; ++i) {
    Triangle triangle;
    if (SetupTriangle(s, polygon, polygon + i * stride, polygon + (i + 1) * stride, triangle, bin.planes)) {
      bin.triangles.push_back(triangle);
    }
  }
}

}  // namespace

struct Renderer::Implementation {
  RendererOptions options;
  std::unique_ptr<WorkerPool> pool;
  ShaderTranslations translations;
  // What each worker keeps of its own, allocated apart, so that no two workers write one cache line.
  struct Worker {
    std::unique_ptr<TileScratch, void (*)(TileScratch*)> tileScratch = MakeTileScratch();
    shader::Machine<kVertexBatch> vertexMachine;
    BinVertices binVertices;
    TilePixels tilePixels;
    std::vector<TileEntry> tileEntries;  // a draw's triangles in the current tile
  };
  std::vector<std::unique_ptr<Worker>> workers;

  // Work queued for the next Flush, all into one pair of targets.
  std::vector<Command> commands;
  std::vector<QueuedDraw> draws;
  std::vector<DrawGeometry> geometry;  // one per queued draw (and more, kept from earlier flushes)
  size_t queuedBytes = 0;
  // The corners of the projected draws of a flush (see ProjectJob).
  std::vector<SnappedCorner> projected;
  size_t projectedCount = 0;
  std::unique_ptr<std::atomic<uint32_t>[]> tileCost;  // per tile: the triangles listed for it in the flush
  std::vector<int> tileOrder;
  std::vector<int> orderScratch;  // OrderTiles' other half
  // The flush's one job, bins then tiles (see Flush). Per queued draw: its bins not yet made, then kDrawReady
  // once its pixel shader is ready too.
  static constexpr int kDrawReady = -1;
  std::vector<std::atomic<int>> binsLeft;
  std::atomic<int> binsPending{0};     // of all draws
  std::atomic<bool> binFailed{false};  // a bin's job threw: tiles waiting for draws give up
  std::atomic<bool> tilesOrdered{false};
  std::atomic<int> nextEarlyTile{0};   // tiles taken before the order is known: position in earlyOrder
  std::vector<int> earlyOrder;
  std::atomic<int> nextOrderedTile{0};  // after: position in tileOrder
  std::unique_ptr<std::atomic<uint8_t>[]> tileTaken;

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
  void BinJob(int d, int b, const TileGrid& grid, int worker);
  void ShadeSharedBatch(int d, uint32_t batch, int worker);
  uint64_t ShadeShared(int d, BinVertices& vertices, int worker);
  void ProjectJob(int d, int job, int worker);
  void BinProjectedJob(int d, int b, const TileGrid& grid, int worker);
  void ListTiles(const TileGrid& grid, Bin& bin);
  void PrepareTiles(int d);
  void OrderTiles(int tiles);
  void BinItem(const BinIndex& binIndex, int item, const TileGrid& grid, int worker);
  int TakeTile(int tiles);
  bool WaitForDraw(int d);
  void DrawTile(int index, const TileGrid& grid, int worker);
};

void Renderer::Implementation::QueueDraw(const DrawCall& draw) {
  auto state = std::make_unique<DrawState>();
  if (!PrepareDraw(draw, *state, nullptr, &translations)) return;
  const DrawState& s = *state;
  const uint32_t triangles = s.triangleCount;
  if (triangles == 0) return;

  QueuedDraw queued;
  queued.call = draw;
  queued.trianglesPerBin = std::clamp((triangles + kBinsPerWorker * pool->Size() - 1) / (kBinsPerWorker * pool->Size()),
                                      kMinTrianglesPerBin, kMaxTrianglesPerBin);
  queued.binCount = static_cast<int>((triangles + queued.trianglesPerBin - 1) / queued.trianglesPerBin);
  queuedBytes += size_t{triangles} * (sizeof(Triangle) + 3 * s.varyingCount * sizeof(float));
  // The indices assembly accepts: inside the draw's range, and naming a vertex inside every stream.
  const int64_t low = std::max<int64_t>(draw.minVertexIndex, -int64_t{draw.baseVertexIndex});
  const int64_t high = std::min<int64_t>(int64_t{draw.minVertexIndex} + draw.numVertices,
                                         int64_t{s.vertexLimit} - draw.baseVertexIndex);
  queued.acceptLow = low;
  // No index reaches 2^32.
  queued.acceptRange = std::min<int64_t>(high, int64_t{1} << 32) > low
                           ? static_cast<uint64_t>(std::min<int64_t>(high, int64_t{1} << 32) - low)
                           : 0;
  if (draw.indices && triangles >= kProjectedMinTriangles && high > low &&
      static_cast<uint64_t>(high - low) <= kProjectedVerticesPerTriangle * triangles) {
    queued.projected = true;
    queued.indexLow = static_cast<uint32_t>(low);
    queued.indexCount = static_cast<uint32_t>(high - low);
    queued.projectedOffset = projectedCount;
    projectedCount += queued.indexCount;
    queued.verticesPerJob = std::clamp((queued.indexCount + kBinsPerWorker * pool->Size() - 1) /
                                           (kBinsPerWorker * pool->Size()),
                                       kMinVerticesPerProjectJob, kMaxVerticesPerProjectJob);
    queued.projectJobs = static_cast<int>((queued.indexCount + queued.verticesPerJob - 1) / queued.verticesPerJob);
    queued.positionInputs = PositionInputs(s);
  } else if (pool->Size() == 1 && draw.indices && queued.binCount > 1 && queued.acceptRange > 0 &&
             queued.acceptRange <= kDirectVertices && queued.acceptRange <= triangles) {
    // With one worker, a draw of several bins whose index range holds at most a vertex per triangle shades each
    // vertex of that range once for all its bins, a batch at a time, by the first bin that needs it (ShadeShared):
    // bins of a mesh whose indices are not in spatial order name most of its vertices each, and would shade them
    // again and again. Not with more workers: the bins that read a batch would mostly run on other cores than the
    // one that shaded it, and fetching its vertices from there costs about what shading them again does.
    queued.shared = true;
    queued.batches = static_cast<uint32_t>((queued.acceptRange + kVertexBatch - 1) / kVertexBatch);
  }
  queued.state = std::move(state);

  if (geometry.size() <= draws.size()) geometry.emplace_back();
  const size_t place = draws.size();
  size_t best = place;
  auto distance = [&](size_t g) {
    return geometry[g].triangles > triangles ? geometry[g].triangles - triangles : triangles - geometry[g].triangles;
  };
  for (size_t g = place + 1; g < std::min(geometry.size(), place + kGeometryChoice); ++g) {
    if (distance(g) < distance(best)) best = g;
  }
  std::swap(geometry[place], geometry[best]);
  DrawGeometry& g = geometry[place];
  g.triangles = triangles;
  if (g.bins.size() < static_cast<size_t>(queued.binCount)) g.bins.resize(queued.binCount);
  // Grown here: the bins only write them.
  if (queued.shared) {
    const size_t range = static_cast<size_t>(queued.acceptRange);
    if (g.shaded.size() < range * VertexStride(s)) g.shaded.resize(range * VertexStride(s));
    if (g.screen.size() < range) g.screen.resize(range);
    if (g.runs.size() < queued.batches) g.runs.resize(queued.batches);
  }

  Command command;
  command.draw = static_cast<int>(draws.size());
  draws.push_back(std::move(queued));
  commands.push_back(command);
}

// One chunk of a draw's primitives: assembly, then vertex shading of the vertices they name in batches
// (structure of arrays inside the machine), each classified and projected once, then clipping, culling,
// setup and binning.
void Renderer::Implementation::BinJob(int d, int b, const TileGrid& grid, int worker) {
  const QueuedDraw& draw = draws[d];
  const DrawState& s = *draw.state;
  Bin& bin = geometry[d].bins[b];
  bin.triangles.clear();
  bin.planes.clear();
  BinVertices& vertices = workers[worker]->binVertices;
  const uint32_t first = static_cast<uint32_t>(b) * draw.trianglesPerBin;
  const uint32_t end = std::min(first + draw.trianglesPerBin, s.triangleCount);
  const auto [count, assembled] = AssembleBin(draw, first, end, vertices);

  const int stride = VertexStride(s);
  const float* shaded;
  const ScreenVertex* screen;
  if (draw.shared) {
    const uint64_t known = ShadeShared(d, vertices, worker);
    const DrawGeometry& g = geometry[d];
    shaded = g.shaded.data();
    screen = g.screen.data();
    NoteCornerVaryings(s, shaded, vertices.corners.data(), assembled * 3, stride, known, bin);
  } else {
    // Grown, never shrunk: what a bin reads of them it wrote first.
    if (vertices.shaded.size() < count * stride) vertices.shaded.resize(count * stride);
    if (vertices.screen.size() < count) vertices.screen.resize(count);
    shader::Machine<kVertexBatch>& machine = workers[worker]->vertexMachine;
    const float* position[4];
    for (int c = 0; c < 4; ++c) position[c] = machine.registers[shader::kSlotOutput + s.positionSlot][c];
    for (size_t v = 0; v < count; v += kVertexBatch) {
      const int batch = static_cast<int>(std::min<size_t>(kVertexBatch, count - v));
      ShadeVertices(s, vertices.numbers.data() + v, batch, machine, vertices.shaded.data() + v * stride);
      ProjectCorners(s, position, batch, vertices.screen.data() + v);
    }
    shaded = vertices.shaded.data();
    screen = vertices.screen.data();
    // The varyings all these vertices give the same bits (see PreparePixelShader).
    NoteSharedVaryings(s, vertices, count, stride, bin);
  }

  // The triangles that may be drawn, eight at a time: culled ones and those between pixel centres go before setup.
  if (vertices.selected.size() < assembled) vertices.selected.resize(assembled);
  const uint32_t selected = SelectTriangles(s, vertices.corners.data(), static_cast<uint32_t>(assembled), screen,
                                            vertices.selected.data());
  vertices.polygon.resize(static_cast<size_t>(kMaxClipVertices) * stride);
  float* polygon = vertices.polygon.data();
  // Set up in runs of triangles whose corners all project, each run in one call; the others, one by one.
  for (uint32_t n = 0;; ++n) {
    n = SetupSelected(s, vertices.corners.data(), vertices.selected.data(), n, selected, shaded, stride, screen,
                      bin.triangles, bin.planes);
    if (n == selected) break;
    const uint32_t* at = vertices.corners.data() + size_t{vertices.selected[n]} * 3;
    unsigned outcode[3];
    for (int k = 0; k < 3; ++k) {
      const ScreenVertex& corner = screen[at[k]];
      outcode[k] = corner.Finite() ? 0u : static_cast<unsigned>(corner.snappedY);
    }
    if (outcode[0] & outcode[1] & outcode[2]) continue;  // wholly outside one plane
    if (!(outcode[0] | outcode[1] | outcode[2])) continue;  // a corner that does not project: never drawn
    const float* v[3];
    for (int k = 0; k < 3; ++k) v[k] = shaded + static_cast<size_t>(at[k]) * stride;
    SetUpInto(s, v, nullptr, stride, polygon, bin);
  }
  ListTiles(grid, bin);
}

// Batch `batch` of a shared draw's accepted range, in vertex order: shaded and projected as BinJob does its own
// vertices, and the varyings its vertices share.
void Renderer::Implementation::ShadeSharedBatch(int d, uint32_t batch, int worker) {
  const QueuedDraw& draw = draws[d];
  const DrawState& s = *draw.state;
  DrawGeometry& g = geometry[d];
  const int stride = VertexStride(s);
  const uint32_t first = batch * kVertexBatch;
  const int count = static_cast<int>(std::min<uint64_t>(kVertexBatch, draw.acceptRange - first));
  const uint32_t toVertex = static_cast<uint32_t>(draw.acceptLow + draw.call.baseVertexIndex);
  shader::Machine<kVertexBatch>& machine = workers[worker]->vertexMachine;
  const float* position[4];
  for (int c = 0; c < 4; ++c) position[c] = machine.registers[shader::kSlotOutput + s.positionSlot][c];
  uint32_t numbers[kVertexBatch];
  for (int i = 0; i < count; ++i) numbers[i] = first + i + toVertex;
  float* out = g.shaded.data() + size_t{first} * stride;
  ShadeVertices(s, numbers, count, machine, out);
  ProjectCorners(s, position, count, g.screen.data() + first);
  DrawGeometry::Run& run = g.runs[batch];
  run.uniform = SameVaryings(s, out, static_cast<size_t>(count), stride, run.first);
}

// Shades the batches of shared draw d that the bin assembled in `vertices` names and no bin before it shaded.
// Returns the varyings all those batches give the same bits.
uint64_t Renderer::Implementation::ShadeShared(int d, BinVertices& vertices, int worker) {
  DrawGeometry& g = geometry[d];
  uint8_t* needed = vertices.needed.data();
  const DrawGeometry::Run* first = nullptr;
  uint64_t known = 0;
  for (uint32_t batch = 0; batch < draws[d].batches; ++batch) {
    if (!needed[batch]) continue;
    needed[batch] = 0;
    DrawGeometry::Run& run = g.runs[batch];
    if (!run.shaded) {
      ShadeSharedBatch(d, batch, worker);
      run.shaded = true;
    }
    if (!first) {
      first = &run;
      known = run.uniform;
      continue;
    }
    known &= run.uniform;
    for (uint64_t same = known; same; same &= same - 1) {
      const int v = __builtin_ctzll(same);
      if (std::memcmp(&run.first[v], &first->first[v], sizeof(float)) != 0) known &= ~(uint64_t{1} << v);
    }
  }
  return known;
}

// The bin's triangles listed per tile, and their count added to each tile's cost.
void Renderer::Implementation::ListTiles(const TileGrid& grid, Bin& bin) {
  BinTriangles(grid, bin);
  for (int r = 0; r < bin.rows; ++r) {
    for (int c = 0; c < bin.columns; ++c) {
      const int t = r * bin.columns + c;
      if (const uint32_t listed = bin.tileStart[t + 1] - bin.tileStart[t]) {
        Add(tileCost[(bin.row0 + r) * grid.columns + bin.column0 + c], listed, workers.size() == 1);
      }
    }
  }
}

// One run of a projected draw's vertices, in vertex order: each shaded for its position alone, then projected, or,
// when it needs clipping, marked with its outcode.
void Renderer::Implementation::ProjectJob(int d, int job, int worker) {
  const QueuedDraw& draw = draws[d];
  const DrawState& s = *draw.state;
  const uint32_t first = static_cast<uint32_t>(job) * draw.verticesPerJob;
  const uint32_t end = std::min(first + draw.verticesPerJob, draw.indexCount);
  SnappedCorner* out = projected.data() + draw.projectedOffset;
  Worker& own = *workers[worker];
  uint32_t numbers[kVertexBatch];
  for (uint32_t v = first; v < end; v += kVertexBatch) {
    const int batch = static_cast<int>(std::min<uint32_t>(kVertexBatch, end - v));
    for (int i = 0; i < batch; ++i) {
      numbers[i] = static_cast<uint32_t>(int64_t{draw.indexLow} + v + i + draw.call.baseVertexIndex);
    }
    const float* position[4];
    ShadePositions(s, numbers, batch, own.vertexMachine, draw.positionInputs, position);
    SnapCorners(s, position, batch, out + v);
  }
}

// A chunk of a projected draw's primitives: assembly from the projected corners; the triangles that cannot be
// drawn go at once, and only the vertices of the rest are shaded in full (once each), then clipped, set up and
// binned as BinJob does.
void Renderer::Implementation::BinProjectedJob(int d, int b, const TileGrid& grid, int worker) {
  const QueuedDraw& draw = draws[d];
  const DrawState& s = *draw.state;
  Bin& bin = geometry[d].bins[b];
  bin.triangles.clear();
  bin.planes.clear();
  BinVertices& vertices = workers[worker]->binVertices;
  const uint32_t first = static_cast<uint32_t>(b) * draw.trianglesPerBin;
  const uint32_t end = std::min(first + draw.trianglesPerBin, s.triangleCount);
  vertices.Reset(256);
  const SnappedCorner* corners = projected.data() + draw.projectedOffset;
  // Vertex number of the corner of index i: i + base (assembly's check keeps it inside [0, vertexLimit)).
  const int32_t base = draw.call.baseVertexIndex;
  const ProjectedTriangles triangles{static_cast<const uint8_t*>(draw.call.indices) +
                                         size_t{draw.call.startIndex} * (draw.call.indices32 ? 4 : 2),
                                     draw.call.indices32, draw.indexLow, draw.indexCount, corners};
  vertices.selected.resize(draw.trianglesPerBin);
  const uint32_t selected = SelectProjected(s, triangles, first, end, vertices.selected.data());
  for (uint32_t n = 0; n < selected; ++n) {
    uint32_t index[3];
    AssembleProjected(triangles, vertices.selected[n], index);  // inside the range: SelectProjected took it
    const SnappedCorner* corner[3] = {&corners[index[0]], &corners[index[1]], &corners[index[2]]};
    constexpr int32_t kNotFinite = ScreenVertex::kNotFinite;
    bool clip = false;
    if (corner[0]->x == kNotFinite || corner[1]->x == kNotFinite || corner[2]->x == kNotFinite) {
      unsigned outcode[3];
      for (int k = 0; k < 3; ++k) outcode[k] = corner[k]->x != kNotFinite ? 0u : static_cast<unsigned>(corner[k]->y);
      if (outcode[0] & outcode[1] & outcode[2]) continue;  // wholly outside one plane
      if (!(outcode[0] | outcode[1] | outcode[2])) continue;  // a corner that does not project: never drawn
      clip = true;
    } else {
      // The rest of setup's test (its planes wait for the varyings).
      const ScreenVertex screen[3] = {{corner[0]->x, corner[0]->y, 0.0f, 0.0f}, {corner[1]->x, corner[1]->y, 0.0f, 0.0f},
                                      {corner[2]->x, corner[2]->y, 0.0f, 0.0f}};
      const ScreenVertex* screenCorner[3] = {&screen[0], &screen[1], &screen[2]};
      Triangle triangle;
      int order[3];
      int64_t setArea;
      if (!SetupEdges(s, screenCorner, triangle, order, setArea)) continue;
    }
    for (int k = 0; k < 3; ++k) {
      vertices.corners.push_back(vertices.Slot(static_cast<uint32_t>(int64_t{index[k]} + triangles.low + base)));
    }
    vertices.clip.push_back(clip);
  }

  const int stride = VertexStride(s);
  const size_t count = vertices.numbers.size();
  vertices.shaded.resize(count * stride);
  shader::Machine<kVertexBatch>& machine = workers[worker]->vertexMachine;
  for (size_t v = 0; v < count; v += kVertexBatch) {
    const int batch = static_cast<int>(std::min<size_t>(kVertexBatch, count - v));
    ShadeVertices(s, vertices.numbers.data() + v, batch, machine, vertices.shaded.data() + v * stride);
  }
  // Their projections again, for setup (the same as ProjectJob's, from the same positions).
  vertices.screen.resize(count);
  for (size_t v = 0; v < count; ++v) ProjectVertex(s, vertices.shaded.data() + v * stride, vertices.screen[v]);
  // The varyings these vertices give the same bits: those of the triangles that may reach a pixel, which
  // are all that the pixel shader sees.
  NoteSharedVaryings(s, vertices, count, stride, bin);

  vertices.polygon.resize(static_cast<size_t>(kMaxClipVertices) * stride);
  float* polygon = vertices.polygon.data();
  for (size_t c = 0, triangle = 0; c < vertices.corners.size(); c += 3, ++triangle) {
    const uint32_t* at = vertices.corners.data() + c;
    const float* v[3];
    for (int k = 0; k < 3; ++k) v[k] = vertices.shaded.data() + static_cast<size_t>(at[k]) * stride;
    SetUpInto(s, v, vertices.clip[triangle] ? nullptr : ScreenCorners(vertices, at).data(), stride, polygon, bin);
  }
  ListTiles(grid, bin);
}

// After the draw's last bin: a varying is the same at every vertex of the draw when it is in every bin, with the
// same bits.
void Renderer::Implementation::PrepareTiles(int d) {
  const QueuedDraw& draw = draws[d];
  const std::vector<Bin>& bins = geometry[d].bins;
  const Bin* first = nullptr;
  uint64_t uniform = 0;
  for (int b = 0; b < draw.binCount; ++b) {
    if (!bins[b].hasVertices) continue;
    if (!first) {
      first = &bins[b];
      uniform = first->uniformVaryings;
      continue;
    }
    uniform &= bins[b].uniformVaryings;
    for (uint64_t bits = uniform; bits; bits &= bits - 1) {
      const int v = __builtin_ctzll(bits);
      if (std::memcmp(&bins[b].firstVaryings[v], &first->firstVaryings[v], sizeof(float)) != 0) {
        uniform &= ~(uint64_t{1} << v);
      }
    }
  }
  PreparePixelShader(*draw.state, uniform, first ? first->firstVaryings : nullptr);
}

// The busiest tiles first, so that no worker starts a long one when the others are finishing; equal ones in
// tile order. A radix sort of the costs, a byte at a time, as far as the largest needs.
void Renderer::Implementation::OrderTiles(int tiles) {
  uint32_t largest = 0;
  for (int t = 0; t < tiles; ++t) {
    tileOrder[t] = t;
    largest = std::max(largest, tileCost[t].load(std::memory_order_relaxed));
  }
  std::vector<int>& from = orderScratch;
  from.assign(tileOrder.begin(), tileOrder.end());
  for (int shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
    uint32_t start[257] = {};
    auto digit = [&](int t) { return 255 - ((tileCost[t].load(std::memory_order_relaxed) >> shift) & 255); };
    for (int k = 0; k < tiles; ++k) ++start[digit(from[k]) + 1];
    for (int k = 0; k < 256; ++k) start[k + 1] += start[k];
    for (int k = 0; k < tiles; ++k) tileOrder[start[digit(from[k])]++] = from[k];
    from.swap(tileOrder);
  }
  from.swap(tileOrder);
}

// One bin of the flush's job; the worker that finishes a draw's last bin readies its pixel shader, and the one
// that finishes the flush's last bin orders the tiles.
void Renderer::Implementation::BinItem(const BinIndex& binIndex, int item, const TileGrid& grid, int worker) {
  try {
    const auto [draw, bin] = binIndex.Find(item);
    if (draws[draw].projected) {
      BinProjectedJob(draw, bin, grid, worker);
    } else {
      BinJob(draw, bin, grid, worker);
    }
    if (binsLeft[draw].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      PrepareTiles(draw);
      binsLeft[draw].store(kDrawReady, std::memory_order_release);
    }
    if (binsPending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      OrderTiles(grid.Count());
      tilesOrdered.store(true, std::memory_order_release);
    }
  } catch (...) {
    binFailed.store(true, std::memory_order_release);
    throw;
  }
}

// A tile not yet taken: the busiest left once the order is known, before that the next in the last flush's
// order (started by a worker that would otherwise wait for the last bins, as far as the draws binned so far go).
int Renderer::Implementation::TakeTile(int tiles) {
  for (;;) {
    int tile;
    if (tilesOrdered.load(std::memory_order_acquire)) {
      const int k = Add(nextOrderedTile, 1, workers.size() == 1);
      if (k >= tiles) return -1;  // not reached: there are as many items as tiles
      tile = tileOrder[k];
    } else {
      const int k = Add(nextEarlyTile, 1, workers.size() == 1);
      if (k >= tiles) {
        if (!WaitForDraw(-1)) return -1;
        continue;
      }
      tile = earlyOrder[k];
    }
    if (workers.size() == 1) {
      if (!tileTaken[tile].load(std::memory_order_relaxed)) {
        tileTaken[tile].store(1, std::memory_order_relaxed);
        return tile;
      }
    } else if (!tileTaken[tile].exchange(1, std::memory_order_relaxed)) {
      return tile;
    }
  }
}

// Spins until draw d's bins are made and its pixel shader ready (d -1: until the tiles are ordered); false
// when a bin failed. After a while it yields, for the worker it waits for when the cores are all taken.
bool Renderer::Implementation::WaitForDraw(int d) {
  for (int spins = 0;; ++spins) {
    if (d >= 0 ? binsLeft[d].load(std::memory_order_acquire) == kDrawReady
               : tilesOrdered.load(std::memory_order_acquire)) {
      return true;
    }
    if (binFailed.load(std::memory_order_acquire)) return false;
    if (spins < 1000) {
      __builtin_ia32_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

// A tile's commands in its worker's buffer. A clear of the whole tile is only noted: the buffer takes its value
// when a draw first touches the tile, and a tile that no draw touches after it is filled in the targets
// straight, without the buffer.
void Renderer::Implementation::DrawTile(int index, const TileGrid& grid, int worker) {
  const int column = index % grid.columns, row = index / grid.columns;
  const int tileX = column << kTileShift;
  const int tileY = row << kTileShift;
  Worker& own = *workers[worker];
  TilePixels& pixels = own.tilePixels;
  const TileTarget tile{pixels.color, pixels.depth, tileX, tileY, std::min(kTileSize, targetWidth - tileX),
                        std::min(kTileSize, targetHeight - tileY)};
  std::vector<TileEntry>& entries = own.tileEntries;
  // Where each of the tile's colours and depths are: still in the targets, all one cleared value, or in the buffer.
  enum Place { kInTarget, kCleared, kInBuffer };
  Place color = kInTarget, depth = kInTarget;
  struct {
    uint32_t colorValue = 0;
    uint16_t depthValue = 0;
  } cleared;  // the values of kCleared
  auto hold = [&](bool holdColor, bool holdDepth) {
    holdColor &= color != kInBuffer;
    holdDepth &= depth != kInBuffer;
    LoadTile(targetColor, targetDepth, tile, holdColor && color == kInTarget, holdDepth && depth == kInTarget);
    // Whole rows of the buffer, the columns past the targets' edge too (never stored).
    ClearCommand fill{};
    fill.color = {tile.color, kTileSize, tile.height, kTileSize};
    fill.depth = {tile.depth, kTileSize, tile.height, kTileSize};
    fill.clearColor = holdColor && color == kCleared;
    fill.colorValue = cleared.colorValue;
    fill.clearDepth = holdDepth && depth == kCleared;
    fill.depthValue = cleared.depthValue;
    fill.x1 = kTileSize;
    fill.y1 = tile.height;
    if (fill.clearColor || fill.clearDepth) ClearRegion(fill, 0, 0, kTileSize, tile.height);
    if (holdColor) color = kInBuffer;
    if (holdDepth) depth = kInBuffer;
  };
  for (const Command& command : commands) {
    if (command.clear) {
      const ClearCommand& clear = command.clearCommand;
      if (!clear.clearColor && !clear.clearDepth) continue;
      if (ClearCoversTile(clear, tile)) {
        if (clear.clearColor) {
          color = kCleared;
          cleared.colorValue = clear.colorValue;
        }
        if (clear.clearDepth) {
          depth = kCleared;
          cleared.depthValue = clear.depthValue;
        }
        continue;
      }
      hold(clear.clearColor, clear.clearDepth);
      ClearTile(clear, tile);
      continue;
    }
    // A tile taken before the binning ended waits here for the draw's bins; it is dropped (never stored) when
    // one of them failed.
    if (binsLeft[command.draw].load(std::memory_order_acquire) != kDrawReady && !WaitForDraw(command.draw)) return;
    // The draw's triangles in this tile, its bins' lists one after the other (submission order).
    const DrawGeometry& g = geometry[command.draw];
    entries.clear();
    for (int b = 0; b < draws[command.draw].binCount; ++b) {
      const Bin& bin = g.bins[b];
      const auto [start, end] = BinTileRange(bin, column, row);
      for (uint32_t k = start; k < end; ++k) {
        entries.push_back(TileEntry{&bin.triangles[bin.tileTriangles[k]], bin.planes.data()});
      }
    }
    if (entries.empty()) continue;
    hold(true, true);
    RasterizeTile(*draws[command.draw].state, entries.data(), entries.data() + entries.size(), tile, *own.tileScratch);
  }
  if (color == kCleared || depth == kCleared) {
    FillTile(targetColor, targetDepth, tile, color == kCleared, cleared.colorValue, depth == kCleared,
             cleared.depthValue);
  }
  StoreTile(targetColor, targetDepth, tile, color == kInBuffer, depth == kInBuffer);
}

Renderer::Renderer(const RendererOptions& options) : implementation_(std::make_unique<Implementation>()) {
  Implementation& i = *implementation_;
  i.options = options;
  int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1, 64);
  if (options.reference) threads = 1;
  i.pool = std::make_unique<WorkerPool>(threads);
  for (int w = 0; w < threads; ++w) i.workers.push_back(std::make_unique<Implementation::Worker>());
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
      i.draws.clear();
      i.queuedBytes = 0;
      i.projectedCount = 0;
    }
  } emptied{i};
  // Tiles taken before this flush's order is known go in the last flush's order, when it had these tiles:
  // most frames' busiest tiles are the last frame's.
  if (i.tileOrder.size() != static_cast<size_t>(grid.Count())) {
    i.tileCost = std::make_unique<std::atomic<uint32_t>[]>(grid.Count());
    i.tileTaken = std::make_unique<std::atomic<uint8_t>[]>(grid.Count());
    i.tileOrder.resize(grid.Count());
    for (int t = 0; t < grid.Count(); ++t) i.tileOrder[t] = t;
  }
  i.earlyOrder.assign(i.tileOrder.begin(), i.tileOrder.end());
  for (int t = 0; t < grid.Count(); ++t) i.tileCost[t].store(0, std::memory_order_relaxed);
  if (i.projectedCount > 0) {
    if (i.projected.size() < i.projectedCount) i.projected.resize(i.projectedCount);
    const BinIndex projectIndex(i.draws, &QueuedDraw::projectJobs);
    i.pool->Run(projectIndex.Total(), [&](int item, int worker) {
      const auto [draw, job] = projectIndex.Find(item);
      i.ProjectJob(draw, job, worker);
    });
  }
  // One job: the bins of all draws, then the tiles. A worker that finds no bin left takes a tile at once, and
  // draws in it what is binned, waiting at the first draw that is not, instead of idling until the last bin.
  const BinIndex binIndex(i.draws);
  const int bins = binIndex.Total(), tiles = grid.Count();
  for (size_t d = 0; d < i.draws.size(); ++d) {
    if (!i.draws[d].shared) continue;
    for (uint32_t k = 0; k < i.draws[d].batches; ++k) i.geometry[d].runs[k].shaded = false;
  }
  if (i.binsLeft.size() < i.draws.size()) i.binsLeft = std::vector<std::atomic<int>>(i.draws.size());
  for (size_t d = 0; d < i.draws.size(); ++d) i.binsLeft[d].store(i.draws[d].binCount, std::memory_order_relaxed);
  i.binsPending.store(bins, std::memory_order_relaxed);
  i.binFailed.store(false, std::memory_order_relaxed);
  i.nextEarlyTile.store(0, std::memory_order_relaxed);
  i.nextOrderedTile.store(0, std::memory_order_relaxed);
  for (int t = 0; t < tiles; ++t) i.tileTaken[t].store(0, std::memory_order_relaxed);
  if (bins == 0) i.OrderTiles(tiles);
  i.tilesOrdered.store(bins == 0, std::memory_order_relaxed);
  i.pool->Run(bins + tiles, [&](int item, int worker) {
    if (item < bins) {
      i.BinItem(binIndex, item, grid, worker);
    } else if (const int tile = i.TakeTile(tiles); tile >= 0) {
      i.DrawTile(tile, grid, worker);
    }
  });
}

}  // namespace platform::raster
