// mesh-convert: turns a model file (OBJ, glTF, PLY, STL, ...) into a mesh file the viewer can draw.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Convert.h"
#include "MeshFormat.h"

namespace {

const char kUsage[] =
    "usage: mesh-convert [--fit SIZE] [--ground Y] [--keep-v] IN OUT.mesh\n"
    "\n"
    "Imports IN with Assimp (OBJ, glTF/GLB, PLY, STL, FBX, Collada, ...), triangulates it, merges its\n"
    "meshes in world space and writes one mesh file. The model's right-handed frame (+y up, +z towards\n"
    "the viewer, counter-clockwise front faces) becomes the viewer's left-handed one (+z into the screen,\n"
    "clockwise front faces): z is mirrored and every triangle reversed. Missing normals are made smooth;\n"
    "missing vertex colours take the material's diffuse colour, else white.\n"
    "  --fit SIZE  scale so the longest side is SIZE, centred on x and z, lowest point at the ground\n"
    "  --ground Y  the ground for --fit (default -1.5, the viewer's floor)\n"
    "  --keep-v    keep texture v as it is (default: v becomes 1 - v, as the viewer's images run down)\n"
    "To view a model in place of the cat: mesh-convert --fit 2.5 model.obj data/cat.mesh\n";

bool ParseFloat(const char* text, float& value) {
  char* end = nullptr;
  value = std::strtof(text, &end);
  return *text != '\0' && *end == '\0' && std::isfinite(value);
}

}  // namespace

int main(int argc, char** argv) {
  meshconvert::Options options;
  const char* in = nullptr;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((arg == "--fit" || arg == "--ground") && i + 1 < argc) {
      float value = 0;
      if (!ParseFloat(argv[++i], value) || (arg == "--fit" && value <= 0)) {
        std::fprintf(stderr, "mesh-convert: bad value '%s' for %s\n", argv[i], arg.c_str());
        return 2;
      }
      (arg == "--fit" ? options.fit : options.ground) = value;
    } else if (arg == "--keep-v") {
      options.flipV = false;
    } else if (!arg.empty() && arg[0] == '-' && arg.size() > 1) {
      std::fprintf(stderr, "mesh-convert: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (in == nullptr) {
      in = argv[i];
    } else if (out == nullptr) {
      out = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (in == nullptr || out == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  meshformat::Mesh mesh;
  std::string error;
  if (!meshconvert::ConvertFile(in, options, mesh, error) || !meshformat::WriteMesh(out, mesh, error)) {
    std::fprintf(stderr, "mesh-convert: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu vertices, %zu triangles\n", out, mesh.vertices.size(), mesh.TriangleCount());
  return 0;
}
