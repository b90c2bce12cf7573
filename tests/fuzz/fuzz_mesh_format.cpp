// Fuzzes the mesh tools' reading of a mesh file: the check, the decode of what it passes, and the encode of
// that mesh, which must give back the bytes the counts cover (the tools and the viewer share one rule).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MeshFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const meshformat::Check check = meshformat::CheckBytes(bytes);
  meshformat::Mesh mesh;
  std::string error;
  const bool decoded = meshformat::Decode(bytes, mesh, error);
  if (decoded != check.valid) std::abort();
  if (!decoded) return 0;
  meshformat::ComputeBounds(mesh);
  std::vector<std::uint8_t> again;
  if (!meshformat::Encode(mesh, again, error)) std::abort();
  if (again.size() != check.requiredLength || std::memcmp(again.data(), bytes.data(), again.size()) != 0) std::abort();
  return 0;
}
