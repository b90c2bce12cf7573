// mesh-info: prints a mesh file's counts and bounds and checks it against the format's size and index rules.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MeshFormat.h"

namespace {

const char kUsage[] =
    "usage: mesh-info FILE.mesh\n"
    "\n"
    "Prints the vertex and triangle counts, the file length, the bounds of the positions, and whether the\n"
    "file is valid: counts not negative, at least 8 + 48 x vertices + 12 x triangles bytes, and every index\n"
    "below the vertex count. Exit code 0 when valid, 1 when not, 2 on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!meshformat::ReadFile(argv[1], bytes, error)) {
    std::fprintf(stderr, "mesh-info: %s\n", error.c_str());
    return 1;
  }
  const meshformat::Check check = meshformat::CheckBytes(bytes);
  std::printf("file: %s\n", argv[1]);
  std::printf("length: %llu bytes\n", static_cast<unsigned long long>(check.length));
  if (check.length >= meshformat::kHeaderBytes) {
    std::printf("vertices: %lld\n", static_cast<long long>(check.vertexCount));
    std::printf("triangles: %lld\n", static_cast<long long>(check.triangleCount));
  }
  if (!check.valid) {
    std::printf("valid: no (%s)\n", check.problem.c_str());
    return 1;
  }
  meshformat::Mesh mesh;
  meshformat::Decode(bytes, mesh, error);
  const meshformat::Bounds bounds = meshformat::ComputeBounds(mesh);
  std::printf("bounds: min (%g, %g, %g) max (%g, %g, %g)\n", bounds.min[0], bounds.min[1], bounds.min[2],
              bounds.max[0], bounds.max[1], bounds.max[2]);
  if (check.length > check.requiredLength)
    std::printf("extra: %llu bytes past the indices (ignored)\n",
                static_cast<unsigned long long>(check.length - check.requiredLength));
  std::printf("valid: yes\n");
  return 0;
}
