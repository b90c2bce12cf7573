// The rule a mesh file's bytes must meet to be drawn: counts, length, indices, and at least one vertex
// and one triangle. Plain standard C++, shared by the viewer's loader and the mesh tools.
#pragma once

#include <cstdint>

enum class MeshFileProblem {
  kNone,
  kTooShort,               // fewer than the 8 bytes of the two counts
  kNegativeVertexCount,
  kNegativeTriangleCount,
  kTooLarge,               // 8 + 48 V + 12 T beyond what a 32-bit byte size holds
  kShorterThanCounts,      // fewer bytes than 8 + 48 V + 12 T
  kIndexOutOfRange,        // an index not below V
  // The layout is sound, but Direct3D makes no buffer of zero bytes, so the upload of such a mesh fails.
  kNoVertices,
  kNoTriangles,
};

struct MeshFileCheck {
  MeshFileProblem problem = MeshFileProblem::kTooShort;
  int32_t vertexCount = 0;       // as stored, once the file holds the counts
  int32_t triangleCount = 0;
  uint64_t requiredLength = 0;   // 8 + 48 V + 12 T, once both counts are known not to be negative
  uint64_t badIndexPosition = 0; // with kIndexOutOfRange: which index (0, 1, 2 for the first triangle)
  uint32_t badIndex = 0;
};

inline constexpr uint64_t kMeshFileCountsSize = 8;
inline constexpr uint64_t kMeshFileVertexSize = 48;
inline constexpr uint64_t kMeshFileTriangleSize = 12;
// The largest file image whose counts fit: a 32-bit byte size, as the device's buffer sizes are.
inline constexpr uint64_t kMeshFileMaxLength = UINT32_MAX;

// The file's layout rules in the order the viewer reports them, then the emptiness that only the upload meets.
inline MeshFileCheck CheckMeshFile(const unsigned char* image, uint64_t length) {
  MeshFileCheck check;
  if (length < kMeshFileCountsSize) return check;
  // Little-endian on any host.
  const auto readU32 = [image](uint64_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | image[offset + static_cast<uint64_t>(i)];
    return value;
  };
  check.vertexCount = static_cast<int32_t>(readU32(0));
  check.triangleCount = static_cast<int32_t>(readU32(4));
  if (check.vertexCount < 0) {
    check.problem = MeshFileProblem::kNegativeVertexCount;
    return check;
  }
  if (check.triangleCount < 0) {
    check.problem = MeshFileProblem::kNegativeTriangleCount;
    return check;
  }
  // Both counts fit in 31 bits, so this cannot overflow 64 bits.
  check.requiredLength = kMeshFileCountsSize + kMeshFileVertexSize * static_cast<uint64_t>(check.vertexCount) +
                         kMeshFileTriangleSize * static_cast<uint64_t>(check.triangleCount);
  if (check.requiredLength > kMeshFileMaxLength) {
    check.problem = MeshFileProblem::kTooLarge;
    return check;
  }
  if (length < check.requiredLength) {
    check.problem = MeshFileProblem::kShorterThanCounts;
    return check;
  }
  const uint64_t indexStart = kMeshFileCountsSize + kMeshFileVertexSize * static_cast<uint64_t>(check.vertexCount);
  const uint64_t indexCount = uint64_t{3} * static_cast<uint64_t>(check.triangleCount);
  for (uint64_t i = 0; i < indexCount; ++i) {
    const uint32_t index = readU32(indexStart + 4 * i);
    if (index >= static_cast<uint32_t>(check.vertexCount)) {
      check.problem = MeshFileProblem::kIndexOutOfRange;
      check.badIndexPosition = i;
      check.badIndex = index;
      return check;
    }
  }
  if (check.vertexCount == 0) {
    check.problem = MeshFileProblem::kNoVertices;
  } else if (check.triangleCount == 0) {
    check.problem = MeshFileProblem::kNoTriangles;
  } else {
    check.problem = MeshFileProblem::kNone;
  }
  return check;
}

// True when the viewer can load the file into a mesh (it may still hold nothing to upload).
inline bool MeshFileLayoutIsSound(MeshFileProblem problem) {
  return problem == MeshFileProblem::kNone || problem == MeshFileProblem::kNoVertices ||
         problem == MeshFileProblem::kNoTriangles;
}
