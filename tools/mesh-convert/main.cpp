// mesh-convert: turns a model file (OBJ, glTF, PLY, STL, ...) into a mesh file the viewer can draw.
#include <cstdio>
#include <string>
#include <vector>

#include "Convert.h"
#include "MeshFormat.h"
#include "ToolCli.h"

namespace {

// Turns the command line into an Options value, two operands and an optional material path, then
// runs the conversion as a chain in which a failed step ends the run. ConvertFile fills the mesh
// and the texture from IN, WriteMesh stores the mesh in OUT, and WriteMaterial runs last and only
// when a material was asked for. Results go to stdout, warnings and the material's error to
// stderr, so a caller can separate them.
const char kUsage[] =
    "usage: mesh-convert [--fit SIZE] [--ground Y] [--keep-v] [--up y|z] [--flip]\n"
    "                    [--normals keep|smooth|flat] [--crease DEG] [--material OUT.mat.lua]\n"
    "                    [--time-limit S] IN OUT.mesh\n"
    "\n"
    "Imports IN with Assimp (OBJ, glTF/GLB, PLY, STL, FBX, Collada, ...), triangulates it, merges its\n"
    "meshes in world space and writes one mesh file. The model's right-handed frame (+y up, +z towards\n"
    "the viewer, counter-clockwise front faces) becomes the viewer's left-handed one (+z into the screen,\n"
    "clockwise front faces): z is mirrored and every triangle reversed. Missing vertex colours take the\n"
    "material's diffuse colour, else white. A warning says when most faces point inwards (inside out).\n"
    "  --fit SIZE  scale so the longest side is SIZE, centred on x and z, lowest point at the ground\n"
    "  --ground Y  the ground for --fit (default -1.5, the viewer's floor)\n"
    "  --keep-v    keep texture v as it is (default: v becomes 1 - v, as the viewer's images run down)\n"
    "  --up y|z    the source's up axis (default y); with z, +z becomes +y and the model's -y faces the camera\n"
    "  --flip      reverse every triangle, for a model whose fronts are its backs\n"
    "  --normals keep|smooth|flat\n"
    "              keep: the file's normals, the missing ones made as smooth makes them (default);\n"
    "              smooth: made from the faces, averaged where they meet at less than the crease angle;\n"
    "              flat: each triangle its own\n"
    "  --crease DEG  faces meeting at more than DEG degrees keep a hard edge (0 to 180, default 60)\n"
    "  --material NAME.mat.lua  also write a material for the model: the shipped lit shaders (model 3.0) and\n"
    "              the model's diffuse texture as NAME.png beside it (white when it has none); its paths are\n"
    "              as given, so give them as the viewer's working directory sees them (data/...)\n"
    "  --time-limit S  stop the import after S seconds (default 60): a file the import library hangs or\n"
    "              crashes on is reported as a bad file\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "Exit code 0, 1 when IN cannot be converted or OUT written (FILE: error: MESSAGE), 2 on a usage error.\n"
    "To view a model in place of the cat: mesh-convert --fit 2.5 model.obj data/cat.mesh\n";

}  // namespace

int main(int argc, char** argv) {
  toolcli::Arguments args("mesh-convert", kUsage, argc, argv);
  // Options not given keep the initialisers in Convert.h. The usage text repeats those defaults by
  // hand (-1.5, 60 degrees, 60 seconds), so a changed default must be changed in both places.
  meshconvert::Options options;
  std::vector<std::string> operands;
  std::string material;
  // Far below the largest float (about 3.4e38), which leaves room for arithmetic on a size or a
  // ground height before it overflows to infinity.
  constexpr float kFar = 1e30f;
  while (args.Next()) {
    if (args.Is("--fit")) {
      // The lower bound is tiny but not 0, because a fit of 0 means no scaling at all: leaving the
      // option out is the way to ask for that.
      args.Number(options.fit, 1e-30f, kFar, "a size above 0");
    } else if (args.Is("--ground")) {
      args.Number(options.ground, -kFar, kFar, "a number");
    } else if (args.Is("--keep-v")) {
      options.flipV = false;
    } else if (args.Is("--up")) {
      std::string axis;
      if (args.Value(axis)) {
        // Any other word leaves zUp as it was and is reported through BadValue. When the option is
        // repeated, the last good value wins.
        if (axis == "y" || axis == "z")
          options.zUp = axis == "z";
        else
          args.BadValue("y or z");
      }
    } else if (args.Is("--flip")) {
      options.flip = true;
    } else if (args.Is("--normals")) {
      std::string kind;
      if (args.Value(kind)) {
        if (kind == "keep")
          options.normals = meshconvert::Normals::kKeep;
        else if (kind == "smooth")
          options.normals = meshconvert::Normals::kSmooth;
        else if (kind == "flat")
          options.normals = meshconvert::Normals::kFlat;
        else
          args.BadValue("keep, smooth or flat");
      }
    } else if (args.Is("--crease")) {
      args.Number(options.creaseDegrees, 0, 180, "degrees from 0 to 180");
    } else if (args.Is("--material")) {
      args.Value(material);
    } else if (args.Is("--time-limit")) {
      args.Number(options.timeLimit, 0.1, 86400, "seconds from 0.1 to 86400");
    } else if (args.IsOption()) {
      // Must stay behind the tests for the known options, since it takes whatever still looks like
      // an option; what is left after it is an operand, kept in the order given.
      args.BadOption();
    } else {
      operands.push_back(args.Current());
    }
  }
  // Asked before the operands are counted, so when parsing has already settled the outcome its
  // exit code is returned, however many operands there were.
  if (args.Done()) return args.ExitCode();
  if (operands.size() != 2) return args.Usage("needs IN and OUT.mesh");
  const std::string& in = operands[0];
  const std::string& out = operands[1];
  meshformat::Mesh mesh;
  std::string error;
  std::string warning;
  meshconvert::ModelTexture texture;
  if (!meshconvert::ConvertFile(in, options, mesh, texture, warning, error)) return toolcli::FileError(in, error);
  if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", in.c_str(), warning.c_str());
  // The mesh is written before the material is tried, so a failure in WriteMaterial ends with
  // kBadFile although OUT already exists.
  if (!meshformat::WriteMesh(out, mesh, error)) return toolcli::FileError(out, error);
  std::printf("%s: %zu vertices, %zu triangles\n", out.c_str(), mesh.vertices.size(), mesh.TriangleCount());
  if (!material.empty()) {
    if (!meshconvert::WriteMaterial(in, material, texture, warning, error)) {
      // Printed as it stands, without FileError, because WriteMaterial's message already names the
      // file that failed.
      std::fprintf(stderr, "%s\n", error.c_str());
      return toolcli::kBadFile;
    }
    if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", in.c_str(), warning.c_str());
    std::printf("%s: the material, with its texture beside it\n", material.c_str());
  }
  return 0;
}
