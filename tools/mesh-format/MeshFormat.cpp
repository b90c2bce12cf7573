// Mesh file encoding and checks, written byte by byte so the result is little-endian on any host.
#include "MeshFormat.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace meshformat {
namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutFloat(std::vector<std::uint8_t>& out, float value) { PutU32(out, std::bit_cast<std::uint32_t>(value)); }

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
  Check check;
  check.length = bytes.size();
  if (bytes.size() < kHeaderBytes) {
    check.problem = "file is " + std::to_string(bytes.size()) + " bytes, shorter than the 8-byte header";
    return check;
  }
  check.vertexCount = static_cast<std::int32_t>(GetU32(bytes, 0));
  check.triangleCount = static_cast<std::int32_t>(GetU32(bytes, 4));
  if (check.vertexCount < 0 || check.triangleCount < 0) {
    check.problem = "negative count (vertices " + std::to_string(check.vertexCount) + ", triangles " +
                    std::to_string(check.triangleCount) + ")";
    return check;
  }
  // Both counts fit in 31 bits, so this cannot overflow 64 bits.
  check.requiredLength = kHeaderBytes + kVertexBytes * static_cast<std::uint64_t>(check.vertexCount) +
                         kTriangleBytes * static_cast<std::uint64_t>(check.triangleCount);
  if (check.length < check.requiredLength) {
    check.problem = "file is " + std::to_string(check.length) + " bytes, the counts need " +
                    std::to_string(check.requiredLength);
    return check;
  }
  const std::size_t indexStart = kHeaderBytes + kVertexBytes * static_cast<std::size_t>(check.vertexCount);
  const std::size_t indexCount = 3 * static_cast<std::size_t>(check.triangleCount);
  for (std::size_t i = 0; i < indexCount; ++i) {
    const std::uint32_t index = GetU32(bytes, indexStart + 4 * i);
    if (index >= static_cast<std::uint64_t>(check.vertexCount)) {
      check.problem = "index " + std::to_string(i) + " (triangle " + std::to_string(i / 3) + ") is " +
                      std::to_string(index) + ", not below the vertex count " + std::to_string(check.vertexCount);
      return check;
    }
  }
  check.valid = true;
  return check;
}

bool Encode(const Mesh& mesh, std::vector<std::uint8_t>& bytes, std::string& error) {
  constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (mesh.indices.size() % 3 != 0) {
    error = "index count " + std::to_string(mesh.indices.size()) + " is not a multiple of 3";
    return false;
  }
  if (mesh.vertices.size() > kMaxCount || mesh.TriangleCount() > kMaxCount) {
    error = "too many vertices or triangles for the format's 32-bit counts";
    return false;
  }
  for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
    if (mesh.indices[i] >= mesh.vertices.size()) {
      error = "index " + std::to_string(i) + " is " + std::to_string(mesh.indices[i]) + ", not below the vertex count " +
              std::to_string(mesh.vertices.size());
      return false;
    }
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
  return true;
}

bool Decode(const std::vector<std::uint8_t>& bytes, Mesh& mesh, std::string& error) {
  const Check check = CheckBytes(bytes);
  if (!check.valid) {
    error = check.problem;
    return false;
  }
  mesh.vertices.assign(static_cast<std::size_t>(check.vertexCount), Vertex{});
  std::size_t offset = kHeaderBytes;
  for (Vertex& vertex : mesh.vertices) {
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
  // C streams report a directory or an unreadable file as a read error instead of throwing.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  std::uint8_t buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  std::fclose(file);
  if (failed) {
    error = "cannot read " + path + ": " + std::strerror(reason);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ReadMesh(const std::string& path, Mesh& mesh, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFile(path, bytes, error)) return false;
  if (!Decode(bytes, mesh, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool WriteMesh(const std::string& path, const Mesh& mesh, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!Encode(mesh, bytes, error)) return false;
  return WriteFile(path, bytes, error);
}

Bounds ComputeBounds(const Mesh& mesh) {
  Bounds bounds;
  if (mesh.vertices.empty()) return bounds;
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
