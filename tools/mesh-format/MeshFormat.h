// The viewer's mesh file: two little-endian counts, 48-byte vertices, 32-bit indices; read, write, check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/MeshFileCheck.h"

namespace meshformat {

inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::size_t kVertexBytes = 48;
inline constexpr std::size_t kTriangleBytes = 12;

struct Vertex {
  std::array<float, 3> position{};
  std::array<float, 3> normal{};
  std::array<float, 2> texCoord{};
  std::array<float, 3> color{1.0f, 1.0f, 1.0f};
  float reserved = 0.0f;
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle

  std::size_t TriangleCount() const { return indices.size() / 3; }
};

struct Bounds {
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

// What a file's bytes say about themselves, judged by the viewer's rule (graphics/MeshFileCheck.h).
struct Check {
  bool valid = false;
  std::string problem;               // empty when valid
  std::int64_t vertexCount = 0;      // as stored (may be negative in a broken file)
  std::int64_t triangleCount = 0;
  std::uint64_t length = 0;          // bytes in the file
  std::uint64_t requiredLength = 0;  // 8 + 48 V + 12 T, when the counts are not negative
};

Check CheckBytes(const std::vector<std::uint8_t>& bytes);

// Encodes a mesh; fails (with a reason) when the viewer would refuse the file: counts, indices, emptiness.
bool Encode(const Mesh& mesh, std::vector<std::uint8_t>& bytes, std::string& error);
// Decodes bytes that CheckBytes finds valid; extra bytes past the required length are ignored.
bool Decode(const std::vector<std::uint8_t>& bytes, Mesh& mesh, std::string& error);

// A regular file of at most kMeshFileMaxLength bytes, read whole (the tools' one reader). The messages
// of these four leave the path to the caller.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

bool ReadMesh(const std::string& path, Mesh& mesh, std::string& error);
bool WriteMesh(const std::string& path, const Mesh& mesh, std::string& error);

// Bounds of the vertex positions; all zero for a mesh without vertices.
Bounds ComputeBounds(const Mesh& mesh);

}  // namespace meshformat
