// mesh-info, mesh-convert and mesh-build as a user runs them: outputs, exit codes, messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include "MeshFormat.h"
#include "Run.h"

namespace {

// Checks the mesh and texture tools from outside: most tests write an input into a scratch
// directory, run a tool as a command, and compare its exit code and a piece of its output. Where a
// tool writes a mesh, the test loads it with meshformat and checks the geometry itself. The small
// byte helpers put .mesh files together by hand, so the mesh-info cases can hold broken counts and
// indices without going through the library's encoder. Only the last test calls that encoder
// directly.
std::string U32(std::uint32_t value) {
  std::string bytes;
  // Shifts of 0, 8, 16 and 24 put the lowest byte first, so 3 becomes 03 00 00 00 whatever the
  // byte order of the host.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// A vertex is twelve 32-bit floats, 48 bytes, beginning with the position. Only the position
// varies, as the size, index and bounds checks need nothing else.
std::string Vertex(float x, float y, float z) {
  std::string bytes;
  const float values[12] = {x, y, z, 0, 0, -1, 0, 0, 1, 1, 1, 0};
  for (float value : values) bytes += U32(std::bit_cast<std::uint32_t>(value));
  return bytes;
}

std::string Triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return U32(a) + U32(b) + U32(c); }

// The smallest drawable file: an 8-byte header with the vertex count and then the triangle count,
// 3 * 48 bytes of vertices and 12 bytes of indices, 164 in all. The truncated case below cuts one
// byte from it and expects that 164 in the message.
const std::string kTriangleFile = U32(3) + U32(1) + Vertex(0, 0, 0) + Vertex(0, 1, 0) + Vertex(1, 0, 0) + Triangle(0, 1, 2);

struct InfoCase {
  const char* name;
  std::string bytes;
  int exitCode;
  // Searched for anywhere in the tool's output, so it need only be the part that tells this
  // outcome from the others.
  const char* says;
};

// The counts are read as signed, so 0x80000000 is already negative while 0x7FFFFFFF is merely too
// large for the file. Surplus bytes are reported but leave the file valid; a single missing byte
// does not.
TEST(MeshInfo, JudgesFilesBySizeAndIndexRules) {
  // The last case sits just past the 32-bit limit: 0x5555556 vertices of 48 bytes are 4294967328
  // bytes, which would wrap to 32 in 32-bit arithmetic and look like a small file. The size
  // therefore has to be worked out in a wider type.
  const InfoCase cases[] = {
      {"one triangle", kTriangleFile, 0, "valid: yes"},
      // The viewer's rule: Direct3D makes no buffer of zero bytes, so an empty mesh cannot be drawn.
      {"empty mesh, header only", U32(0) + U32(0), 1, "no vertices"},
      {"vertices but no triangles", U32(3) + U32(0) + Vertex(0, 0, 0) + Vertex(0, 1, 0) + Vertex(1, 0, 0), 1,
       "no triangles"},
      {"extra bytes after the indices", kTriangleFile + "tail", 0, "extra: 4 bytes"},
      {"shorter than the header", "abcde", 1, "shorter than the 8-byte header"},
      {"truncated indices", kTriangleFile.substr(0, kTriangleFile.size() - 1), 1, "the counts need 164"},
      {"negative vertex count", U32(0xFFFFFFFF) + U32(0), 1, "negative count"},
      {"negative triangle count", U32(0) + U32(0x80000000), 1, "negative count"},
      {"index equal to the vertex count", U32(3) + U32(1) + Vertex(0, 0, 0) + Vertex(0, 1, 0) + Vertex(1, 0, 0) +
                                              Triangle(0, 1, 3),
       1, "is 3, not below the vertex count 3"},
      {"huge counts, tiny file", U32(0x7FFFFFFF) + U32(0x7FFFFFFF), 1, "the counts need"},
      {"counts past 32-bit buffer sizes", U32(0x5555556) + U32(0), 1, "more than the 4294967295 a mesh file can hold"},
  };
  ScratchDirectory scratch;
  for (const InfoCase& c : cases) {
    const auto file = scratch.Write("case.mesh", c.bytes);
    const RunResult result = RunCommand(std::string(MESH_INFO) + " " + Quote(file));
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.name << "\n" << result.output;
    // A refused file must also be named in front of the error text, so the captured output has to
    // include the error messages as well as the normal report.
    if (c.exitCode != 0) {
      EXPECT_NE(result.output.find(file.string() + ": error: "), std::string::npos)
          << c.name << "\n" << result.output;
    }
  }
}

// The line break inside the expected counts matters: without it "vertices: 3" would also match 30
// or 300. The bounds come from the corners (0, 0, 0), (0, 1, 0) and (1, 0, 0), so z stays 0 at
// both ends.
TEST(MeshInfo, PrintsCountsAndBounds) {
  ScratchDirectory scratch;
  const RunResult result = RunCommand(std::string(MESH_INFO) + " " + Quote(scratch.Write("t.mesh", kTriangleFile)));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("vertices: 3\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("triangles: 1\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("bounds: min (0, 0, 0) max (1, 1, 0)"), std::string::npos) << result.output;
}

// The tools share one scheme of exit codes: 0 for help, 2 for a command line that makes no sense,
// 1 for a file that cannot be used. The --fit case also shows that "-1" is taken as the option's
// value, and that it is refused before the input is opened, since a missing a.obj would give 1.
TEST(MeshTools, UsageHelpAndMissingFiles) {
  struct UsageCase {
    std::string command;
    int exitCode;
    const char* says;
  };
  const UsageCase cases[] = {
      {std::string(MESH_INFO) + " --help", 0, "usage: mesh-info"},
      {std::string(MESH_INFO), 2, "mesh-info: no FILE.mesh given (try --help)"},
      {std::string(MESH_INFO) + " /nonexistent/x.mesh", 1, "/nonexistent/x.mesh: error: cannot open: No such file"},
      {std::string(MESH_INFO) + " /", 1, "/: error: is a directory, not a regular file"},
      {std::string(MESH_CONVERT) + " --help", 0, "usage: mesh-convert"},
      {std::string(MESH_CONVERT) + " only-one-argument", 2, "mesh-convert: needs IN and OUT.mesh (try --help)"},
      {std::string(MESH_CONVERT) + " --fit -1 a.obj b.mesh", 2, "bad value '-1' for --fit"},
      {std::string(MESH_CONVERT) + " /nonexistent/a.obj /tmp/b.mesh", 1, "/nonexistent/a.obj: error: cannot open"},
      {std::string(MESH_BUILD) + " --help", 0, "usage: mesh-build"},
      {std::string(MESH_BUILD) + " /nonexistent/r.recipe out.mesh", 1, "/nonexistent/r.recipe: error: cannot open"},
      {std::string(TEXTURE_MAKE) + " --help", 0, "usage: texture-make"},
      {std::string(TEXTURE_MAKE) + " marble /tmp/x.png", 2, "unknown kind 'marble'"},
      {std::string(TEXTURE_MAKE) + " wood /tmp/x.png --size 300", 2, "texture-make: bad value '300' for --size"},
  };
  for (const UsageCase& c : cases) {
    const RunResult result = RunCommand(c.command);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.command << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.command << "\n" << result.output;
  }
}

// One triangle facing +z in each format's right-handed frame (towards its viewer, counter-clockwise).
struct ConvertCase {
  // Besides naming the input, this tells the cases apart in the z check: the glTF triangle lies at
  // z = 0, the others at z = 1. EXPECT_FLOAT_EQ treats -0 and 0 as equal, so either sign passes
  // for it.
  const char* file;
  std::string text;
};

// Three corners of three 4-byte floats make the 36 bytes stated in both byteLength fields, and
// 5126 is glTF's code for float components. There are no indices, so the corners form the triangle
// in the order stored. The data URI keeps the case in one file. A change to the positions must be
// carried into min, max, count and the lengths.
std::string GltfTriangle() {
  std::string buffer;
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (float value : positions) buffer += U32(std::bit_cast<std::uint32_t>(value));
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
         R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
         R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)" +
         Base64(buffer) + R"("}]})";
}

TEST(MeshConvert, TurnsRightHandedCounterClockwiseIntoLeftHandedClockwise) {
  const ConvertCase cases[] = {
      {"t.obj", "v 0 0 1\nv 1 0 1\nv 0 1 1\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"},
      {"t.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 1\n1 0 1\n0 1 1\n3 0 1 2\n"},
      {"t.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 1\nvertex 1 0 1\nvertex 0 1 1\nendloop\n"
                "endfacet\nendsolid t\n"},
      {"t.gltf", GltfTriangle()},
  };
  ScratchDirectory scratch;
  for (const ConvertCase& c : cases) {
    const auto in = scratch.Write(c.file, c.text);
    const auto out = scratch.Path() / "out.mesh";
    const RunResult result = RunCommand(std::string(MESH_CONVERT) + " " + Quote(in) + " " + Quote(out));
    ASSERT_EQ(result.exitCode, 0) << c.file << "\n" << result.output;
    // The converter's output must also satisfy mesh-info, so it is a mesh the viewer's rules
    // accept.
    EXPECT_EQ(RunCommand(std::string(MESH_INFO) + " " + Quote(out)).exitCode, 0) << c.file;
    meshformat::Mesh mesh;
    std::string error;
    ASSERT_TRUE(meshformat::ReadMesh(out.string(), mesh, error)) << error;
    ASSERT_EQ(mesh.TriangleCount(), 1u) << c.file;
    // Corners are fetched through the indices, because the winding lies in the index order and not
    // in the order of the stored vertices.
    const auto& a = mesh.vertices[mesh.indices[0]].position;
    const auto& b = mesh.vertices[mesh.indices[1]].position;
    const auto& p = mesh.vertices[mesh.indices[2]].position;
    // Mirrored: z = 1 becomes z = -1 (still the side towards the viewer, who now looks along +z).
    for (const auto* v : {&a, &b, &p}) EXPECT_FLOAT_EQ((*v)[2], c.file == std::string("t.gltf") ? -0.0f : -1.0f);
    // Facing the viewer (-z) with (b - a) x (c - a): clockwise on the viewer's screen, the side not culled.
    const float crossZ = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
    // The input corners give crossZ = 1 * 1 - 0 * 0 = 1. Mirroring z leaves x and y alone, so it
    // would stay 1; only exchanging two corners as well makes it -1.
    EXPECT_LT(crossZ, 0.0f) << c.file;
    // The smooth normal made for it points at the viewer too.
    EXPECT_LT(mesh.vertices[mesh.indices[0]].normal[2], -0.99f) << c.file;
  }
}

// The shipped cat written out as a right-handed OBJ (z mirrored, each triangle reversed so its front is
// counter-clockwise, v = 1 - v) converts back to the same triangles, fronts, normals and texture coordinates.
TEST(MeshConvert, RightHandedExportOfTheCatConvertsBack) {
  meshformat::Mesh cat;
  std::string error;
  ASSERT_TRUE(meshformat::ReadMesh(std::string(SOURCE_DIR) + "/data/cat.mesh", cat, error)) << error;
  std::string obj;
  char line[256];
  for (const auto& v : cat.vertices) {
    // Nine significant digits are enough to bring a float back exactly, so the text form adds no
    // error of its own. The buffer has room for all eight numbers at their longest.
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\nvn %.9g %.9g %.9g\nvt %.9g %.9g\n", v.position[0], v.position[1],
                  -v.position[2], v.normal[0], v.normal[1], -v.normal[2], v.texCoord[0], 1.0f - v.texCoord[1]);
    obj += line;
  }
  for (std::size_t t = 0; t < cat.indices.size(); t += 3) {
    // OBJ indices count from 1. Each vertex wrote one v, one vn and one vt, so the same number
    // serves for all three in the face line.
    const std::uint32_t a = cat.indices[t] + 1, b = cat.indices[t + 1] + 1, c = cat.indices[t + 2] + 1;
    std::snprintf(line, sizeof line, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, c, c, c, b, b, b);
    obj += line;
  }
  ScratchDirectory scratch;
  const auto in = scratch.Write("cat.obj", obj);
  const auto out = scratch.Path() / "cat.mesh";
  const RunResult result = RunCommand(std::string(MESH_CONVERT) + " " + Quote(in) + " " + Quote(out));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  meshformat::Mesh back;
  ASSERT_TRUE(meshformat::ReadMesh(out.string(), back, error)) << error;
  ASSERT_EQ(back.TriangleCount(), cat.TriangleCount());

  // Triangles as their corners in order (any rotation), rounded: the same order means the same front.
  const auto key = [](const meshformat::Mesh& mesh, std::size_t t) {
    std::string corners[3];
    for (int c = 0; c < 3; ++c) {
      const auto& v = mesh.vertices[mesh.indices[t + c]];
      char text[160];
      std::snprintf(text, sizeof text, "%.4f %.4f %.4f|%.2f %.2f %.2f|%.4f %.4f;", v.position[0], v.position[1],
                    v.position[2], v.normal[0], v.normal[1], v.normal[2], v.texCoord[0], v.texCoord[1]);
      corners[c] = text;
    }
    // Starting from the smallest corner text makes the key blind to rotation but not to reversal:
    // corners c, a, b give "abc", while c, b, a give "acb". A triangle turned inside out therefore
    // gets another key.
    const int first = static_cast<int>(std::min_element(corners, corners + 3) - corners);
    return corners[first] + corners[(first + 1) % 3] + corners[(first + 2) % 3];
  };
  // Counts, not a set, so identical triangles must come back equally often. As the totals were
  // already asserted equal, no missing triangle also means no extra one.
  std::map<std::string, int> expected;
  for (std::size_t t = 0; t < cat.indices.size(); t += 3) ++expected[key(cat, t)];
  std::size_t missing = 0;
  // A key the cat does not have is created at 0 and drops to -1, so it is counted just like one
  // that comes back too often.
  for (std::size_t t = 0; t < back.indices.size(); t += 3)
    if (--expected[key(back, t)] < 0) ++missing;
  EXPECT_EQ(missing, 0u) << "triangles that came back changed (position, order, normal or texture coordinate)";
}

TEST(MeshConvert, FlipsTextureVAndFitsToTheGround) {
  ScratchDirectory scratch;
  // The quad is 4 wide and 2 high. Fitting to 2 halves it, giving x from -1 to 1 and a height of
  // 1, with its foot set at y = -1.5 and its top at -0.5. That is why y = -1 can separate top
  // corners from bottom ones in the loop below.
  const auto in = scratch.Write("q.obj", "v 0 0 0\nv 4 0 0\nv 4 2 0\nv 0 2 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                         "f 1/1 2/2 3/3 4/4\n");
  const auto out = scratch.Path() / "q.mesh";
  const RunResult result = RunCommand(std::string(MESH_CONVERT) + " --fit 2 " + Quote(in) + " " + Quote(out));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  meshformat::Mesh mesh;
  std::string error;
  ASSERT_TRUE(meshformat::ReadMesh(out.string(), mesh, error)) << error;
  EXPECT_EQ(mesh.TriangleCount(), 2u);  // the quad, triangulated
  const meshformat::Bounds bounds = meshformat::ComputeBounds(mesh);
  EXPECT_FLOAT_EQ(bounds.min[0], -1.0f);
  EXPECT_FLOAT_EQ(bounds.max[0], 1.0f);
  EXPECT_FLOAT_EQ(bounds.min[1], -1.5f);
  EXPECT_FLOAT_EQ(bounds.max[1], -0.5f);
  for (const auto& vertex : mesh.vertices) {
    // The top corners (v = 1 in the file) get v = 0: the top row of the image.
    EXPECT_FLOAT_EQ(vertex.texCoord[1], vertex.position[1] > -1.0f ? 0.0f : 1.0f);
  }
}

TEST(MeshConvert, RejectsFilesWithoutTriangles) {
  ScratchDirectory scratch;
  const struct {
    const char* file;
    const char* text;
    const char* says;
  } cases[] = {
      {"lines.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n", "cannot import"},
      {"garbage.stl", "\x01\x02 not a model", "cannot import"},
  };
  for (const auto& c : cases) {
    const auto in = scratch.Write(c.file, c.text);
    const RunResult result = RunCommand(std::string(MESH_CONVERT) + " " + Quote(in) + " " + Quote(scratch.Path() / "o.mesh"));
    EXPECT_EQ(result.exitCode, 1) << c.file << "\n" << result.output;
    EXPECT_NE(result.output.find(in.string() + ": error: "), std::string::npos) << c.file << "\n" << result.output;
    // A failed conversion must not leave an output file. Both cases use the same output path, so a
    // file left by the first would make the second fail too.
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "o.mesh")) << c.file;
  }
}

// Numbers in brackets are recipe lines counted from 1; the cases with a sound first line check
// that the count moves on. The size limit is reached through legal values: 1000 x 1000 cells give
// at least a million triangles, and six rounds of subdivision multiply them by 4096, to over four
// billion.
TEST(MeshBuild, ReportsRecipeErrorsWithTheirLine) {
  const struct {
    const char* recipe;
    const char* says;
  } cases[] = {
      {"cube size=1\nteapot size=2\n", "(2): error: teapot: unknown command"},
      {"cube size=big\n", "(1): error: cube: size: 'big' is not a number"},
      {"cube sise=1\n", "(1): error: cube: unknown argument 'sise'"},
      {"ellipsoid center=0,0 radii=1,1,1\n", "(1): error: ellipsoid: center needs 3 number(s)"},
      {"ellipsoid center=0,0,0 radii=1,0,1\n", "(1): error: ellipsoid: radii must be positive"},
      {"plane y=0 x=1,-1 z=0,1 cells=1,1\n", "(1): error: plane: x and z need low,high"},
      {"grid cell=0.0001\nellipsoid center=0,0,0 radii=1,1,1\n", "(1): error: grid: cell must be at least 0.005"},
      {"# nothing\n", "makes no triangles"},
      {"cube size\n", "(1): error: expected key=value, got 'size'"},
      {"cube size=1\nsubdivide times=7\n", "(2): error: subdivide: times must be a whole number from 1 to 6"},
      {"plane y=0 x=0,1 z=0,1 cells=1000,1000\nsubdivide times=6\n", "makes more than 50000000"},
  };
  ScratchDirectory scratch;
  for (const auto& c : cases) {
    const auto recipe = scratch.Write("r.recipe", c.recipe);
    const RunResult result = RunCommand(std::string(MESH_BUILD) + " " + Quote(recipe) + " " + Quote(scratch.Path() / "o.mesh"));
    EXPECT_EQ(result.exitCode, 1) << c.recipe << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.recipe << result.output;
  }
}

TEST(MeshBuild, SmoothBodyIsClosedWithUnitNormalsOnTheSurface) {
  ScratchDirectory scratch;
  const auto recipe = scratch.Write("ball.recipe", "grid cell=0.1\nellipsoid center=0,0,0 radii=1,1,1\n");
  const auto out = scratch.Path() / "ball.mesh";
  ASSERT_EQ(RunCommand(std::string(MESH_BUILD) + " " + Quote(recipe) + " " + Quote(out)).exitCode, 0);
  meshformat::Mesh mesh;
  std::string error;
  ASSERT_TRUE(meshformat::ReadMesh(out.string(), mesh, error)) << error;
  // Keeps the loop below from passing on an empty or very coarse mesh.
  ASSERT_GT(mesh.TriangleCount(), 100u);
  // The tolerance is a tenth of the grid cell, so vertices have to be placed on the surface itself
  // and not merely at the nearest grid point. The dot product of normal and position equals the
  // radius only if the normal has unit length and points straight outwards; an inward one would
  // give about -1.
  for (const auto& vertex : mesh.vertices) {
    const auto& p = vertex.position;
    const float radius = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    EXPECT_NEAR(radius, 1.0f, 0.01f);
    // On a sphere the normal is the direction from the centre.
    EXPECT_NEAR(vertex.normal[0] * p[0] + vertex.normal[1] * p[1] + vertex.normal[2] * p[2], radius, 0.01f);
  }
}

// Twice subdivided, each face of a box is a 5 x 5 grid of shared vertices on the face, 32 triangles all
// turned as the box's own.
TEST(MeshBuild, SubdivideSplitsEveryTriangleIntoFourKeepingShapeAndFronts) {
  ScratchDirectory scratch;
  meshformat::Mesh box, fine;
  std::string error;
  for (auto [mesh, recipe] : {std::pair{&box, "cube size=2\n"}, std::pair{&fine, "cube size=2\nsubdivide times=2\n"}}) {
    // Both builds write to the same path, so each mesh has to be read before the next round
    // replaces the file.
    const auto out = scratch.Path() / "box.mesh";
    const RunResult result = RunCommand(std::string(MESH_BUILD) + " " + Quote(scratch.Write("box.recipe", recipe)) +
                                        " " + Quote(out));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(meshformat::ReadMesh(out.string(), *mesh, error)) << error;
  }
  // Two rounds of four make 16. Vertices are shared within a face but not between faces, whose
  // normals differ, which gives 6 * 25 = 150.
  EXPECT_EQ(fine.TriangleCount(), 16 * box.TriangleCount());
  EXPECT_EQ(fine.vertices.size(), 6u * 25u);
  // Which way a triangle turns about its first corner's normal.
  const auto turn = [](const meshformat::Mesh& mesh, std::size_t t) {
    const auto& a = mesh.vertices[mesh.indices[t]];
    const auto& b = mesh.vertices[mesh.indices[t + 1]].position;
    const auto& c = mesh.vertices[mesh.indices[t + 2]].position;
    const float u[3] = {b[0] - a.position[0], b[1] - a.position[1], b[2] - a.position[2]};
    const float v[3] = {c[0] - a.position[0], c[1] - a.position[1], c[2] - a.position[2]};
    const float cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // Only the sign counts: it flips when two corners are exchanged, whatever the triangle's size.
    // The first triangle of the plain box then serves as the reference for all the fine ones.
    return cross[0] * a.normal[0] + cross[1] * a.normal[1] + cross[2] * a.normal[2] > 0;
  };
  const bool boxTurn = turn(box, 0);
  for (std::size_t t = 0; t < fine.indices.size(); t += 3) EXPECT_EQ(turn(fine, t), boxTurn) << t / 3;
  for (const auto& vertex : fine.vertices) {
    const auto& p = vertex.position;
    // Exact comparison works here: size 2 puts the faces at -1 and 1, and halving twice gives only
    // multiples of 0.5, which floats hold without rounding.
    EXPECT_EQ(std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}), 1.0f);
    // The face's own normal, unchanged: an axis, pointing out of the face the vertex lies on.
    const auto& n = vertex.normal;
    EXPECT_EQ(std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]), 1.0f);
    // Along an outward axis the product is the face's distance from the centre, 1; a normal
    // pointing inwards would give -1.
    EXPECT_EQ(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 1.0f);
  }
}

// With two vertices the valid indices are 0 and 1, so 2 is the first one out of range. The encoder
// has to return false and explain itself, using the same wording mesh-info prints for a bad index
// in a file.
TEST(MeshFormat, EncodeRefusesIndicesPastTheVertices) {
  meshformat::Mesh mesh;
  mesh.vertices.resize(2);
  mesh.indices = {0, 1, 2};
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(meshformat::Encode(mesh, bytes, error));
  EXPECT_NE(error.find("not below the vertex count 2"), std::string::npos) << error;
}

}  // namespace
