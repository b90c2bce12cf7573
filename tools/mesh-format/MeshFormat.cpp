// Mesh file encoding and checks, written byte by byte so the result is little-endian on any host.
#include "MeshFormat.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "ToolCli.h"

namespace meshformat {
namespace {

// Converts between a Mesh in memory and the bytes of a mesh file, and moves those bytes to and
// from disk. The layout is two 32-bit counts, then twelve floats per vertex, then three 32-bit
// indices per triangle, so one triangle with three vertices takes 8 + 3 * 48 + 12 = 164 bytes.
// Encode and Decode must walk the fields in the same order, and both go through CheckBytes, so
// writing and reading obey one rule. WriteMesh and ReadMesh join these steps to the file access.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Stores the bit pattern, not a rounded or printed value: 1.0f is 0x3F800000 and becomes the bytes
// 00 00 80 3F.
void PutFloat(std::vector<std::uint8_t>& out, float value) { PutU32(out, std::bit_cast<std::uint32_t>(value)); }

// Builds the value from the highest byte down, the reverse of PutU32. It does not test the offset:
// the caller must know that four bytes are there, as Decode does from CheckBytes.
std::uint32_t GetU32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
  return value;
}

float GetFloat(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return std::bit_cast<float>(GetU32(bytes, offset));
}

}  // namespace

Check CheckBytes(const std::vector<std::uint8_t>& bytes) {
  // The viewer's own rule; only the wording here is the tools'.
  const MeshFileCheck rule = CheckMeshFile(bytes.data(), bytes.size());
  Check check;
  check.length = bytes.size();
  check.vertexCount = rule.vertexCount;
  check.triangleCount = rule.triangleCount;
  check.requiredLength = rule.requiredLength;
  const std::string vertices = std::to_string(check.vertexCount), triangles = std::to_string(check.triangleCount);
  // There is no default case, so a new MeshFileProblem needs its own case here, or the file is
  // turned down without a message.
  switch (rule.problem) {
    case MeshFileProblem::kNone:
      check.valid = true;
      break;
    case MeshFileProblem::kTooShort:
      check.problem = "file is " + std::to_string(bytes.size()) + " bytes, shorter than the 8-byte header";
      break;
    case MeshFileProblem::kNegativeVertexCount:
    case MeshFileProblem::kNegativeTriangleCount:
      check.problem = "negative count (vertices " + vertices + ", triangles " + triangles + ")";
      break;
    case MeshFileProblem::kTooLarge:
      check.problem = "the counts need " + std::to_string(check.requiredLength) + " bytes, more than the " +
                      std::to_string(kMeshFileMaxLength) + " a mesh file can hold";
      break;
    case MeshFileProblem::kShorterThanCounts:
      check.problem = "file is " + std::to_string(check.length) + " bytes, the counts need " +
                      std::to_string(check.requiredLength);
      break;
    case MeshFileProblem::kIndexOutOfRange:
      // Both numbers count from 0: a bad index at position 7 belongs to triangle 7 / 3 = 2, the
      // third one.
      check.problem = "index " + std::to_string(rule.badIndexPosition) + " (triangle " +
                      std::to_string(rule.badIndexPosition / 3) + ") is " + std::to_string(rule.badIndex) +
                      ", not below the vertex count " + vertices;
      break;
    case MeshFileProblem::kNoVertices:
      check.problem = "no vertices (the viewer cannot make a vertex buffer of 0 bytes)";
      break;
    case MeshFileProblem::kNoTriangles:
      check.problem = "no triangles (the viewer cannot make an index buffer of 0 bytes)";
      break;
  }
  return check;
}

bool Encode(const Mesh& mesh, std::vector<std::uint8_t>& bytes, std::string& error) {
  constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // The file stores a count of triangles, not of indices, so one or two left-over indices could
  // not be expressed in it.
  if (mesh.indices.size() % 3 != 0) {
    error = "index count " + std::to_string(mesh.indices.size()) + " is not a multiple of 3";
    return false;
  }
  // The counts are tested first, against the largest signed 32-bit value, since a larger one would
  // read back as negative. That also keeps the 64-bit size sum after it from overflowing. Up to
  // here a failure leaves the caller's bytes as they were.
  if (mesh.vertices.size() > kMaxCount || mesh.TriangleCount() > kMaxCount ||
      kHeaderBytes + kVertexBytes * static_cast<std::uint64_t>(mesh.vertices.size()) +
              kTriangleBytes * static_cast<std::uint64_t>(mesh.TriangleCount()) >
          kMeshFileMaxLength) {
    error = "too many vertices or triangles for a mesh file";
    return false;
  }
  bytes.clear();
  bytes.reserve(kHeaderBytes + kVertexBytes * mesh.vertices.size() + 4 * mesh.indices.size());
  PutU32(bytes, static_cast<std::uint32_t>(mesh.vertices.size()));
  PutU32(bytes, static_cast<std::uint32_t>(mesh.TriangleCount()));
  for (const Vertex& vertex : mesh.vertices) {
    for (float value : vertex.position) PutFloat(bytes, value);
    for (float value : vertex.normal) PutFloat(bytes, value);
    for (float value : vertex.texCoord) PutFloat(bytes, value);
    for (float value : vertex.color) PutFloat(bytes, value);
    PutFloat(bytes, vertex.reserved);
  }
  for (std::uint32_t index : mesh.indices) PutU32(bytes, index);
  // Only what the viewer accepts is written.
  const Check check = CheckBytes(bytes);
  // A mesh without vertices or with an index past the last vertex gets through the tests above and
  // is caught only here. The bytes are cleared so that no caller is left with a refused file.
  if (!check.valid) {
    error = check.problem;
    bytes.clear();
    return false;
  }
  return true;
}

bool Decode(const std::vector<std::uint8_t>& bytes, Mesh& mesh, std::string& error) {
  // Everything below relies on this check: the counts are not negative and the bytes reach to the
  // last index, so the reads need no tests of their own. On failure the mesh is left untouched.
  const Check check = CheckBytes(bytes);
  if (!check.valid) {
    error = check.problem;
    return false;
  }
  mesh.vertices.assign(static_cast<std::size_t>(check.vertexCount), Vertex{});
  std::size_t offset = kHeaderBytes;
  for (Vertex& vertex : mesh.vertices) {
    // One vertex in file order: 0 to 2 position, 3 to 5 normal, 6 and 7 texture coordinates, 8 to
    // 10 colour, 11 reserved. A change here needs the same change in Encode's loop.
    float values[12];
    for (float& value : values) {
      value = GetFloat(bytes, offset);
      offset += 4;
    }
    std::copy(values, values + 3, vertex.position.begin());
    std::copy(values + 3, values + 6, vertex.normal.begin());
    std::copy(values + 6, values + 8, vertex.texCoord.begin());
    std::copy(values + 8, values + 11, vertex.color.begin());
    vertex.reserved = values[11];
  }
  mesh.indices.resize(3 * static_cast<std::size_t>(check.triangleCount));
  for (std::uint32_t& index : mesh.indices) {
    index = GetU32(bytes, offset);
    offset += 4;
  }
  return true;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  return toolcli::ReadFile(path, kMeshFileMaxLength, bytes, error);
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  // Opening with trunc empties an existing file at once, so a write that fails later does not
  // bring the old contents back.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the stream is tested, because buffered bytes may reach the disk only now; a full
  // disk would go unnoticed if the destructor did the closing.
  file.close();
  if (!file) {
    error = "cannot write";
    return false;
  }
  return true;
}

bool ReadMesh(const std::string& path, Mesh& mesh, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFile(path, bytes, error)) return false;
  return Decode(bytes, mesh, error);
}

bool WriteMesh(const std::string& path, const Mesh& mesh, std::string& error) {
  std::vector<std::uint8_t> bytes;
  // Encoding comes before the file is opened, so a mesh that is refused leaves an existing file at
  // this path as it was.
  if (!Encode(mesh, bytes, error)) return false;
  return WriteFile(path, bytes, error);
}

Bounds ComputeBounds(const Mesh& mesh) {
  Bounds bounds;
  if (mesh.vertices.empty()) return bounds;
  // Starts from a real vertex, not from zero, which would pull the origin into the box: x values
  // of 2 and 5 give 2 to 5, not 0 to 5. Vertices that no triangle uses count too.
  bounds.min = bounds.max = mesh.vertices.front().position;
  for (const Vertex& vertex : mesh.vertices) {
    for (int axis = 0; axis < 3; ++axis) {
      bounds.min[axis] = std::min(bounds.min[axis], vertex.position[axis]);
      bounds.max[axis] = std::max(bounds.max[axis], vertex.position[axis]);
    }
  }
  return bounds;
}

}  // namespace meshformat
