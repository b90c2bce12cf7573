// Culling: which triangles the cull mode removes. Clockwise triangles on screen are front faces.
#include "raster/stages.h"

namespace platform::raster {

bool Culled(uint32_t cullMode, int64_t area) {
  if (area == 0) return true;        // degenerate: covers nothing
  if (cullMode == 2) return area > 0;  // D3DCULL_CW
  if (cullMode == 3) return area < 0;  // D3DCULL_CCW
  return false;                      // D3DCULL_NONE
}

}  // namespace platform::raster
