// Primitive assembly: reads a triangle's three indices and checks them against the buffers.
#include <cstring>

#include "raster/stages.h"

namespace platform::raster {

bool AssembleTriangle(const DrawCall& draw, const DrawState& state, uint32_t triangle, uint32_t vertices[3]) {
  const size_t indexSize = draw.indices32 ? 4 : 2;
  if (!draw.indices) return false;
  for (int k = 0; k < 3; ++k) {
    uint64_t position = uint64_t(draw.startIndex) + uint64_t(triangle) * 3 + k;
    uint64_t byte = position * indexSize;
    if (byte + indexSize > draw.indexBufferSize) return false;
    const uint8_t* at = static_cast<const uint8_t*>(draw.indices) + byte;
    uint32_t index;
    if (draw.indices32) {
      std::memcpy(&index, at, 4);
    } else {
      uint16_t small;
      std::memcpy(&small, at, 2);
      index = small;
    }
    // The index must lie in the draw's declared range, and its vertex in every stream.
    if (index < draw.minVertexIndex || uint64_t(index) >= uint64_t(draw.minVertexIndex) + draw.numVertices) {
      return false;
    }
    int64_t vertex = int64_t(draw.baseVertexIndex) + index;
    if (vertex < 0 || vertex >= int64_t(state.vertexLimit)) return false;
    vertices[k] = static_cast<uint32_t>(vertex);
  }
  return true;
}

}  // namespace platform::raster
