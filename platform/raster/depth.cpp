// Depth test and clear helpers for the D16 depth buffer.
#include <algorithm>

#include "raster/stages.h"

namespace platform::raster {

void ClearRegion(const ClearCommand& clear, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, clear.x0);
  y0 = std::max(y0, clear.y0);
  x1 = std::min(x1, clear.x1);
  y1 = std::min(y1, clear.y1);
  if (x0 >= x1 || y0 >= y1) return;
  if (clear.clearColor && clear.color.pixels) {
    int right = std::min(x1, clear.color.width);
    int bottom = std::min(y1, clear.color.height);
    for (int y = y0; y < bottom; ++y) {
      uint32_t* row = clear.color.pixels + static_cast<size_t>(y) * clear.color.pitch;
      std::fill(row + x0, row + std::max(x0, right), clear.colorValue);
    }
  }
  if (clear.clearDepth && clear.depth.values) {
    int right = std::min(x1, clear.depth.width);
    int bottom = std::min(y1, clear.depth.height);
    for (int y = y0; y < bottom; ++y) {
      uint16_t* row = clear.depth.values + static_cast<size_t>(y) * clear.depth.pitch;
      std::fill(row + x0, row + std::max(x0, right), clear.depthValue);
    }
  }
}

}  // namespace platform::raster
