// A tile's pixels moved between the targets and the buffer a worker draws it in.
//
// Stores back bypass the caches: the next frame's worker for this tile may run on another core, and a
// line left dirty in this core's cache would have to travel there before being overwritten; the targets
// are read next by Present, not by this worker.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "raster/tiles.h"

namespace platform::raster {
namespace {

template <typename T>
void CopyIn(const T* target, int pitch, int width, int height, const TileTarget& tile, T* buffer) {
  for (int y = 0; y < height; ++y) {
    std::memcpy(buffer + y * kTileSize, target + static_cast<size_t>(tile.y + y) * pitch + tile.x, width * sizeof(T));
  }
}

// Rows of `width` elements to the target, 16 bytes at a time with streaming stores where the target's
// rows are aligned for them.
template <typename T>
void CopyOut(const T* buffer, int width, int height, const TileTarget& tile, T* target, int pitch) {
  constexpr int kPerStore = 16 / sizeof(T);
  for (int y = 0; y < height; ++y) {
    T* row = target + static_cast<size_t>(tile.y + y) * pitch + tile.x;
    const T* from = buffer + y * kTileSize;
    int x = 0;
    if ((reinterpret_cast<uintptr_t>(row) & 15) == 0) {
      for (; x + 4 * kPerStore <= width; x += 4 * kPerStore) {
        const __m128i* in = reinterpret_cast<const __m128i*>(from + x);
        __m128i* out = reinterpret_cast<__m128i*>(row + x);
        const __m128i a = _mm_load_si128(in), b = _mm_load_si128(in + 1), c = _mm_load_si128(in + 2),
                      d = _mm_load_si128(in + 3);
        _mm_stream_si128(out, a);
        _mm_stream_si128(out + 1, b);
        _mm_stream_si128(out + 2, c);
        _mm_stream_si128(out + 3, d);
      }
      for (; x + kPerStore <= width; x += kPerStore) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(row + x), _mm_load_si128(reinterpret_cast<const __m128i*>(from + x)));
      }
    }
    if (x < width) std::memcpy(row + x, from + x, (width - x) * sizeof(T));
  }
}

// Rows of `width` elements of the target set to `value`, with streaming stores from the first 16-byte boundary.
template <typename T>
void FillOut(T value, int width, int height, const TileTarget& tile, T* target, int pitch) {
  constexpr int kPerStore = 16 / sizeof(T);
  const __m128i lanes = sizeof(T) == 4 ? _mm_set1_epi32(static_cast<int>(value))
                                       : _mm_set1_epi16(static_cast<int16_t>(value));
  for (int y = 0; y < height; ++y) {
    T* row = target + static_cast<size_t>(tile.y + y) * pitch + tile.x;
    int x = 0;
    for (; x < width && (reinterpret_cast<uintptr_t>(row + x) & 15) != 0; ++x) row[x] = value;
    for (; x + 4 * kPerStore <= width; x += 4 * kPerStore) {
      __m128i* out = reinterpret_cast<__m128i*>(row + x);
      _mm_stream_si128(out, lanes);
      _mm_stream_si128(out + 1, lanes);
      _mm_stream_si128(out + 2, lanes);
      _mm_stream_si128(out + 3, lanes);
    }
    for (; x + kPerStore <= width; x += kPerStore) _mm_stream_si128(reinterpret_cast<__m128i*>(row + x), lanes);
    for (; x < width; ++x) row[x] = value;
  }
}

}  // namespace

void LoadTile(const ColorTarget& color, const DepthTarget& depth, const TileTarget& tile, bool loadColor,
              bool loadDepth) {
  if (loadColor && color.pixels) {
    CopyIn(color.pixels, color.pitch, std::min(tile.width, color.width - tile.x),
           std::min(tile.height, color.height - tile.y), tile, tile.color);
  }
  if (loadDepth && depth.values) {
    CopyIn(depth.values, depth.pitch, std::min(tile.width, depth.width - tile.x),
           std::min(tile.height, depth.height - tile.y), tile, tile.depth);
  }
}

void StoreTile(const ColorTarget& color, const DepthTarget& depth, const TileTarget& tile, bool storeColor,
               bool storeDepth) {
  if (storeColor && color.pixels) {
    CopyOut(tile.color, std::min(tile.width, color.width - tile.x), std::min(tile.height, color.height - tile.y),
            tile, color.pixels, color.pitch);
  }
  if (storeDepth && depth.values) {
    CopyOut(tile.depth, std::min(tile.width, depth.width - tile.x), std::min(tile.height, depth.height - tile.y),
            tile, depth.values, depth.pitch);
  }
  // Streaming stores are not ordered by the locks and atomics that tell other threads the tile is done.
  _mm_sfence();
}

void FillTile(const ColorTarget& color, const DepthTarget& depth, const TileTarget& tile, bool fillColor,
              uint32_t colorValue, bool fillDepth, uint16_t depthValue) {
  if (fillColor && color.pixels) {
    FillOut(colorValue, std::min(tile.width, color.width - tile.x), std::min(tile.height, color.height - tile.y),
            tile, color.pixels, color.pitch);
  }
  if (fillDepth && depth.values) {
    FillOut(depthValue, std::min(tile.width, depth.width - tile.x), std::min(tile.height, depth.height - tile.y),
            tile, depth.values, depth.pitch);
  }
  _mm_sfence();
}

void ClearTile(const ClearCommand& clear, const TileTarget& tile) {
  ClearCommand local = clear;
  local.color = {tile.color, tile.width, tile.height, kTileSize};
  local.depth = {tile.depth, tile.width, tile.height, kTileSize};
  local.x0 = clear.x0 - tile.x;
  local.y0 = clear.y0 - tile.y;
  local.x1 = clear.x1 - tile.x;
  local.y1 = clear.y1 - tile.y;
  ClearRegion(local, 0, 0, tile.width, tile.height);
}

}  // namespace platform::raster
