// mesh-build: makes a mesh file from a recipe (box, ground plane, or smooth body of blended primitives).
#include <cstdio>
#include <string>
#include <vector>

#include "MeshFormat.h"
#include "Recipe.h"
#include "Shapes.h"
#include "ToolCli.h"

namespace {

// Nothing in main reads these keys; the recipe's commands are handled behind LoadRecipe and
// BuildFromRecipe, so a change to them needs this text changed by hand. As a scale for the
// subdivide line, times=6 gives 4^6 = 4096 triangles for each one.
const char kUsage[] =
    "usage: mesh-build RECIPE OUT.mesh\n"
    "\n"
    "Builds a mesh file from a recipe: one command per line, arguments as key=value, '#' comments.\n"
    "  cube size=S color=R,G,B                       a box centred on the origin\n"
    "  plane y=Y x=X0,X1 z=Z0,Z1 cells=NX,NZ uvscale=K color=R,G,B fade=Z0,Z1,F\n"
    "                                                 a ground facing +y, texture repeating every 1/K units,\n"
    "                                                 colour times F beyond Z1 (smoothly from Z0)\n"
    "  grid cell=C colorsharpness=S                   the body's sampling step and colour blending width\n"
    "  ellipsoid center=X,Y,Z radii=A,B,C blend=K color=R,G,B striped=0|1\n"
    "  roundcone from=X,Y,Z to=X,Y,Z radius=R0,R1 squash=SX,SY,SZ blend=K color=R,G,B striped=0|1\n"
    "                                                 body primitives, each blended into those before it\n"
    "  stripes color=R,G,B direction=X,Y,Z upper=NY    darker bands on striped primitives\n"
    "  uv center=X,Y,Z scale=TURNS,PER_UNIT            the body's cylindrical texture coordinates\n"
    "  ball center=X,Y,Z radii=A,B,C color=R,G,B pupil=R,G,B look=X,Y,Z segments=COLUMNS,ROWS\n"
    "                                                 a separate ellipsoid (eyes)\n"
    "  place yaw=DEGREES offset=X,Y,Z                  turns and moves the body and balls\n"
    "  subdivide times=N                               at the end, splits every triangle into four, N times\n"
    "                                                 (1 to 6; the shape stays, the mesh is 4^N times finer)\n"
    "Front faces are clockwise on screen in the viewer's left-handed frame (+x right, +y up, +z ahead).\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "Exit code 0, 1 when the recipe is bad (FILE(LINE): error: MESSAGE), 2 on a usage error.\n";

}  // namespace

// Works in one pass: arguments, recipe, mesh, bytes, file. Each step runs only if the one before
// it succeeded, so a failed recipe or encoding leaves OUT.mesh untouched.
int main(int argc, char** argv) {
  toolcli::Arguments args("mesh-build", kUsage, argc, argv);
  std::vector<std::string> operands;
  while (args.Next()) {
    // The tool has no options of its own, so each one that Next() hands over here is an unknown
    // one.
    if (args.IsOption()) {
      args.BadOption();
    } else {
      operands.push_back(args.Current());
    }
  }
  // Comes before the operand count, so that a run the argument parser has already settled returns
  // its own code rather than a complaint about operands.
  if (args.Done()) return args.ExitCode();
  if (operands.size() != 2) return args.Usage("needs RECIPE and OUT.mesh");
  const std::string& recipePath = operands[0];
  const std::string& out = operands[1];
  std::string error;
  meshbuild::Recipe recipe;
  meshformat::Mesh mesh;
  std::vector<std::uint8_t> bytes;
  // The || keeps the builder from running on a recipe that did not load. Both calls fill the same
  // error, which is printed as it stands, so it must already carry the file and line.
  if (!meshbuild::LoadRecipe(recipePath, recipe, error) || !meshbuild::BuildFromRecipe(recipe, mesh, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return toolcli::kBadFile;
  }
  // No output exists yet at this point, so an encoding failure is reported against the recipe; a
  // failed write below is reported against the output.
  if (!meshformat::Encode(mesh, bytes, error)) return toolcli::FileError(recipePath, error);
  if (!meshformat::WriteFile(out, bytes, error)) return toolcli::FileError(out, error);
  std::printf("%s: %zu vertices, %zu triangles\n", out.c_str(), mesh.vertices.size(), mesh.TriangleCount());
  return 0;
}
