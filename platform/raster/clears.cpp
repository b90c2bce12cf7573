// Clears of the colour target and the D16 depth buffer, a rectangle at a time (a tile's buffer is one such target).
#include <algorithm>
#include <cstring>

#include "raster/stages.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN
namespace {

// Fills rows [y0, y1) of a target between x0 and x1. The rows of a tile lie a pitch apart, too far for the
// hardware prefetcher to follow, so the lines a few rows ahead are asked for (for writing) while this row
// is filled: the clear waits on the misses of several rows at once instead of one row after the other.
// 32-byte stores of their own: std::fill of a byte pattern becomes a call to memset per row, which costs
// more than the row. (Streaming stores would only move the misses to the tile's drawing, which reads these
// lines right after.)
template <typename T>
void FillRows(T* pixels, int pitch, int x0, int x1, int y0, int y1, T value) {
  typedef T Lanes __attribute__((vector_size(32)));
  constexpr int kAhead = 8;
  constexpr int kPerStore = 32 / sizeof(T);
  const Lanes fill = Lanes{} + value;
  if (x0 == 0 && x1 == pitch && (reinterpret_cast<uintptr_t>(pixels) & 31) == 0 && (pitch * sizeof(T)) % 128 == 0) {
    // Whole rows one after the other (a tile's buffer): one run of lines, which the hardware follows.
    T* at = pixels + static_cast<size_t>(y0) * pitch;
    for (T* end = pixels + static_cast<size_t>(y1) * pitch; at < end; at += 4 * kPerStore) {
      for (int k = 0; k < 4; ++k) std::memcpy(at + k * kPerStore, &fill, sizeof fill);
    }
    return;
  }
  const size_t bytes = static_cast<size_t>(x1 - x0) * sizeof(T);
  for (int y = y0; y < y1; ++y) {
    T* row = pixels + static_cast<size_t>(y) * pitch + x0;
    if (y + kAhead < y1) {
      const char* ahead = reinterpret_cast<const char*>(row + static_cast<size_t>(kAhead) * pitch);
      for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(ahead + b, 1, 3);
      __builtin_prefetch(ahead + bytes - 1, 1, 3);
    }
    int x = 0;
    for (; x + kPerStore <= x1 - x0; x += kPerStore) std::memcpy(row + x, &fill, sizeof fill);
    for (; x < x1 - x0; ++x) row[x] = value;
  }
}

}  // namespace

void ClearRegion(const ClearCommand& clear, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, clear.x0);
  y0 = std::max(y0, clear.y0);
  x1 = std::min(x1, clear.x1);
  y1 = std::min(y1, clear.y1);
  if (x0 >= x1 || y0 >= y1) return;
  if (clear.clearColor && clear.color.pixels) {
    int right = std::min(x1, clear.color.width);
    int bottom = std::min(y1, clear.color.height);
    if (x0 < right) FillRows(clear.color.pixels, clear.color.pitch, x0, right, y0, bottom, clear.colorValue);
  }
  if (clear.clearDepth && clear.depth.values) {
    int right = std::min(x1, clear.depth.width);
    int bottom = std::min(y1, clear.depth.height);
    if (x0 < right) FillRows(clear.depth.values, clear.depth.pitch, x0, right, y0, bottom, clear.depthValue);
  }
}

PLATFORM_ISA_END
}  // namespace platform::raster
