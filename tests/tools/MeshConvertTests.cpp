// mesh-convert's options for models that come wrong: the up axis, the winding and the normals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "MeshFormat.h"
#include "data/Run.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

namespace fs = std::filesystem;
using Vec = std::array<float, 3>;

// Runs mesh-convert as a child process on small models written to a scratch directory, then reads
// back the mesh, material and PNG it made. Winding and made normals are judged by Front, which
// uses only positions and index order, so the stored normals are checked against an independent
// measure. Convert serves the geometry tests that expect a result; the usage and material tests
// build their own commands. The texture tests make their BMP, PNG and glTF input in memory and
// compare the pixels that come out.
Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// The order of the operands sets the sign: x cross y gives (0, 0, 1), y cross x gives (0, 0, -1).
// Front depends on this.
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The vector must not be zero. A triangle without area would give NaN here, which fails the
// EXPECT_NEAR checks built on it.
Vec Unit(const Vec& v) {
  const float length = std::sqrt(Dot(v, v));
  return {v[0] / length, v[1] / length, v[2] / length};
}

// The front of a triangle in the viewer's frame: clockwise seen from the front, (b - a) x (c - a).
Vec Front(const meshformat::Mesh& mesh, std::size_t t) {
  // Each triangle owns three consecutive indices, so triangle 2 uses entries 6, 7 and 8.
  const Vec& a = mesh.vertices[mesh.indices[3 * t]].position;
  return Unit(Cross(Sub(mesh.vertices[mesh.indices[3 * t + 1]].position, a),
                    Sub(mesh.vertices[mesh.indices[3 * t + 2]].position, a)));
}

// The mean of the three corners. The cube is centred on the origin, so this vector also points
// outwards through the triangle, and the sign of its dot product with Front tells which way the
// face looks.
Vec Centre(const meshformat::Mesh& mesh, std::size_t t) {
  Vec centre{};
  for (int k = 0; k < 3; ++k)
    for (int axis = 0; axis < 3; ++axis) centre[axis] += mesh.vertices[mesh.indices[3 * t + k]].position[axis] / 3;
  return centre;
}

// A cube of side 2 about the origin, its quads counter-clockwise seen from outside (right-handed), or
// the other way round; with `normalLine` every corner names normal 1.
std::string CubeObj(bool insideOut, const std::string& normalLine = "") {
  // Corners are named from 1, as OBJ counts them, in the order of the "v" lines; changing that
  // order would break the face table below.
  std::string obj = "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n" + normalLine;
  const int faces[6][4] = {{5, 6, 7, 8}, {1, 4, 3, 2}, {2, 3, 7, 6}, {1, 5, 8, 4}, {4, 8, 7, 3}, {1, 2, 6, 5}};
  for (const auto& face : faces) {
    obj += "f";
    for (int k = 0; k < 4; ++k) {
      // Reading the face backwards keeps its corners but turns its winding: 5 6 7 8 becomes 8 7 6
      // 5.
      const int corner = face[insideOut ? 3 - k : k];
      // "5//1" is OBJ's form for position 5 with normal 1 and no texture coordinate.
      obj += " " + std::to_string(corner) + (normalLine.empty() ? "" : "//1");
    }
    obj += "\n";
  }
  return obj;
}

// The exit code comes from one run and the errors from a second run of the same command. The mesh
// is filled only when the first run exits with 0, so tests assert that before using it.
struct Converted {
  RunResult run;
  std::string errors;  // stderr alone
  meshformat::Mesh mesh;
};

Converted Convert(const ScratchDirectory& scratch, const std::string& name, const std::string& model,
                  const std::string& options) {
  const fs::path in = scratch.Write(name, model), out = scratch.Path() / "out.mesh";
  // Removes the result of an earlier case, so that a run which writes nothing cannot pass with the
  // old mesh.
  fs::remove(out);
  Converted converted;
  const std::string command = std::string(MESH_CONVERT) + " " + options + " " + Quote(in) + " " + Quote(out);
  converted.run = RunCommand(command);
  // The order of the redirections matters: stderr is first joined to the captured output, then
  // stdout alone goes to /dev/null. The other way round both would be discarded.
  converted.errors = RunCommand("(" + command + " 2>&1 >/dev/null)").output;
  std::string error;
  if (converted.run.exitCode == 0) {
    EXPECT_TRUE(meshformat::ReadMesh(out.string(), converted.mesh, error)) << error;
  }
  return converted;
}

TEST(MeshConvertOptions, NormalsKeepTheCubesEdgesHardUnlessSmoothedPastTheCrease) {
  ScratchDirectory scratch;
  struct Case {
    const char* options;
    std::size_t vertices;
    bool faceNormals;  // every corner's normal is its triangle's front; else the corner's diagonal
  };
  // The counts follow from which corners can be shared. Hard edges give 6 faces x 4 corners = 24,
  // full smoothing leaves the cube's 8 corners, and flat shares nothing: 12 triangles x 3 = 36.
  // Neighbouring faces meet at 90 degrees, so 89 keeps the edges and 91 smooths them.
  const Case cases[] = {
      {"", 24, true},  // made where the file has none, with the default crease of 60 degrees
      {"--normals smooth --crease 89", 24, true},
      {"--normals smooth --crease 180", 8, false},
      {"--normals smooth --crease=91", 8, false},
      {"--normals flat", 36, true},
  };
  for (const Case& c : cases) {
    const Converted converted = Convert(scratch, "cube.obj", CubeObj(false), c.options);
    ASSERT_EQ(converted.run.exitCode, 0) << c.options << "\n" << converted.run.output;
    const meshformat::Mesh& mesh = converted.mesh;
    EXPECT_EQ(mesh.TriangleCount(), 12u) << c.options;
    EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.options;
    // Walks the indices rather than the vertices, because only a corner's place in the index list
    // tells its triangle: corners 3 to 5 belong to triangle 1.
    for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
      const meshformat::Vertex& vertex = mesh.vertices[mesh.indices[i]];
      // On a cube about the origin the smoothed normal of a corner points along its own position,
      // for example (1, 1, 1) scaled to length 1.
      const Vec expected = c.faceNormals ? Front(mesh, i / 3) : Unit(vertex.position);
      // The dot product of two unit vectors reaches 1 only when they point the same way.
      EXPECT_NEAR(Dot(vertex.normal, expected), 1.0f, 1e-5f) << c.options << " corner " << i;
    }
  }
}

TEST(MeshConvertOptions, TheFilesOwnNormalsAreKeptOrMadeAnew) {
  ScratchDirectory scratch;
  // Every corner says "up", which is wrong for all but the top.
  const std::string model = CubeObj(false, "vn 0 1 0\n");
  const Converted kept = Convert(scratch, "up.obj", model, "--normals keep");
  ASSERT_EQ(kept.run.exitCode, 0) << kept.run.output;
  // Compared exactly, since kept normals need no arithmetic beyond an axis sign. Under == the
  // values -0.0f and 0.0f are equal, so the sign of the zero is not tested.
  for (const auto& vertex : kept.mesh.vertices) EXPECT_EQ(vertex.normal, (Vec{0, 1, -0.0f}));
  // No crease is given, so the default of 60 degrees applies and the cube's edges stay hard. The
  // expected normals are the triangle fronts, not the file's "up".
  const Converted made = Convert(scratch, "up.obj", model, "--normals smooth");
  ASSERT_EQ(made.run.exitCode, 0) << made.run.output;
  for (std::size_t i = 0; i < made.mesh.indices.size(); ++i)
    EXPECT_NEAR(Dot(made.mesh.vertices[made.mesh.indices[i]].normal, Front(made.mesh, i / 3)), 1.0f, 1e-5f) << i;
}

TEST(MeshConvertOptions, AnInsideOutModelIsReportedAndFlipTurnsIt) {
  ScratchDirectory scratch;
  struct Case {
    bool insideOut;
    const char* options;
    bool outwards;        // the result's fronts face away from the middle
    const char* warning;  // after "IN: warning: ", or "" for none
  };
  // The fronts end up outwards when the model is inside out and flipped, or neither. A warning is
  // expected exactly when they end up inwards, and its wording depends on whether --flip caused
  // it.
  const Case cases[] = {
      {false, "", true, ""},
      {true, "", false, "100% of the faces point inwards: the model looks inside out; --flip turns it"},
      {true, "--flip", true, ""},
      {false, "--flip", false, "100% of the faces point inwards: the model looks inside out (--flip turned it so)"},
  };
  for (const Case& c : cases) {
    const Converted converted = Convert(scratch, "cube.obj", CubeObj(c.insideOut), c.options);
    ASSERT_EQ(converted.run.exitCode, 0) << c.options << "\n" << converted.run.output;
    const std::string in = (scratch.Path() / "cube.obj").string();
    // The whole of stderr is compared, so where no warning is expected nothing else may be printed
    // either.
    EXPECT_EQ(converted.errors, *c.warning ? in + ": warning: " + c.warning + "\n" : "") << c.insideOut << c.options;
    for (std::size_t t = 0; t < converted.mesh.TriangleCount(); ++t) {
      // For the face at x = 1, a front of (1, 0, 0) and a centre of (1, 1/3, -1/3) give 1; with
      // the winding turned the result is -1.
      EXPECT_EQ(Dot(Front(converted.mesh, t), Centre(converted.mesh, t)) > 0, c.outwards) << c.options << " " << t;
      // Normals made from the faces follow the winding.
      const meshformat::Vertex& corner = converted.mesh.vertices[converted.mesh.indices[3 * t]];
      EXPECT_NEAR(Dot(corner.normal, Front(converted.mesh, t)), 1.0f, 1e-5f) << c.options << " " << t;
    }
  }
}

TEST(MeshConvertOptions, UpZStandsAZUpModelOnItsFeetFacingTheCamera) {
  ScratchDirectory scratch;
  // Two units tall along +z, its front (counter-clockwise) towards -y, as a z-up modeller draws it.
  const std::string model = "v 0 0 0\nv 1 0 0\nv 0 0 2\nf 1 2 3\n";
  const Converted asY = Convert(scratch, "tall.obj", model, "");
  ASSERT_EQ(asY.run.exitCode, 0) << asY.run.output;
  EXPECT_EQ(meshformat::ComputeBounds(asY.mesh).max[1], 0.0f);  // lying flat

  const Converted asZ = Convert(scratch, "tall.obj", model, "--up z");
  ASSERT_EQ(asZ.run.exitCode, 0) << asZ.run.output;
  // The old height of 2 along z must become y, and x must still run from 0 to 1, which shows that
  // the model was turned and not mirrored. The old y of 0 becomes the depth.
  const meshformat::Bounds bounds = meshformat::ComputeBounds(asZ.mesh);
  EXPECT_EQ(bounds.min[1], 0.0f);
  EXPECT_EQ(bounds.max[1], 2.0f);
  EXPECT_EQ(bounds.min[0], 0.0f);
  EXPECT_EQ(bounds.max[0], 1.0f);
  EXPECT_EQ(bounds.min[2], 0.0f);
  EXPECT_EQ(bounds.max[2], 0.0f);
  // The camera looks along +z from -z: the front faces it, and so does the normal.
  EXPECT_NEAR(Front(asZ.mesh, 0)[2], -1.0f, 1e-6f);
  for (const auto& vertex : asZ.mesh.vertices) EXPECT_NEAR(vertex.normal[2], -1.0f, 1e-6f);
}

TEST(MeshConvertOptions, BadValuesAreUsageErrors) {
  const struct {
    const char* options;
    const char* says;
  } cases[] = {
      {"--up x", "mesh-convert: bad value 'x' for --up (y or z) (try --help)\n"},
      {"--normals round", "mesh-convert: bad value 'round' for --normals (keep, smooth or flat) (try --help)\n"},
      {"--crease 200", "mesh-convert: bad value '200' for --crease (degrees from 0 to 180) (try --help)\n"},
      {"--crease", "mesh-convert: --crease needs a value (try --help)\n"},
  };
  for (const auto& c : cases) {
    // No model or output is named, so the expected message shows that a bad value is reported
    // ahead of the missing operands. Exit code 2 marks a usage error.
    const RunResult result = RunCommand("(" + std::string(MESH_CONVERT) + " " + c.options + " 2>&1 >/dev/null)");
    EXPECT_EQ(result.exitCode, 2) << c.options;
    EXPECT_EQ(result.output, c.says) << c.options;
  }
}

}  // namespace

namespace {

// A 2 x 2 BMP: red and white on top, blue and green below (BMP rows run bottom up).
std::string TwoByTwoBmp() {
  // The explicit length of 8 keeps the zero bytes, at which a string built from a plain literal
  // would end. Two pixels take 6 bytes and BMP rows are padded to a multiple of 4, hence 8.
  const std::string pixels = std::string("\xff\x00\x00\x00\xff\x00\x00\x00", 8) +  // blue, green (BGR), padding
                             std::string("\x00\x00\xff\xff\xff\xff\x00\x00", 8);   // red, white
  std::string header = "BM";
  // Copies the number as it lies in memory, which matches BMP's little-endian fields only on a
  // little-endian host.
  const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // The file size is 14 bytes of file header, 40 of info header and 16 of pixels, 70 in all. The
  // pixels start right after the headers, at 54.
  header += u32(54 + 16) + u32(0) + u32(54);
  header += u32(40) + u32(2) + u32(2) + u16(1) + u16(24) + u32(0) + u32(16) + u32(2835) + u32(2835) + u32(0) + u32(0);
  return header + pixels;
}

// The material name "skin" must match the newmtl line of the quad.mtl that each case writes, or
// the quad loses its texture.
const char kQuadObj[] =
    "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl skin\n"
    "f 1/1 2/2 3/3 4/4\n";

// The exact text expected in the material file. The model appears by file name alone, without its
// directory, while the texture path follows the way the material's path was given.
std::string MaterialText(const std::string& model, const std::string& texture) {
  return "-- Made by mesh-convert from " + model + ": the lit shaders of model 3.0 and the model's own texture.\n"
         "return {\n"
         "  vs_path = \"data/shaders/lit_vs3.vso\",\n"
         "  ps_path = \"data/shaders/lit_ps3.pso\",\n"
         "  texture = \"" + texture + "\",\n"
         "  sampler = \"g_texture\",\n"
         "}\n";
}

// Read in binary so that the comparison sees the bytes unchanged. A file that cannot be opened
// gives an empty string and so shows up as a text mismatch.
std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(MeshConvertOptions, MaterialCarriesTheModelsTextureOverAsAPngBesideIt) {
  ScratchDirectory scratch;
  scratch.Write("tex.bmp", TwoByTwoBmp());
  scratch.Write("quad.obj", kQuadObj);
  scratch.Write("cube.obj", CubeObj(false));
  fs::create_directory(scratch.Path() / "data");
  struct Case {
    const char* model;
    const char* mtl;  // quad.mtl's text
    std::vector<std::uint32_t> pixels;  // the PNG's, 0xRRGGBB row by row from the top
    const char* warning;
  };
  // The BMP's pixels must come out in top-down order, although the file stores the bottom row
  // first. Without a usable texture the PNG is a single white pixel; a missing file adds a warning
  // but the conversion still succeeds.
  const Case cases[] = {
      {"quad.obj", "newmtl skin\nKd 1 1 1\nmap_Kd tex.bmp\n", {0xFF0000, 0xFFFFFF, 0x0000FF, 0x00FF00}, ""},
      {"cube.obj", "", {0xFFFFFF}, ""},  // no texture: white, the vertices keep the colour
      {"quad.obj", "newmtl skin\nKd 1 1 1\nmap_Kd missing.bmp\n", {0xFFFFFF},
       "its texture ./missing.bmp cannot be read (cannot open: No such file or directory); the material's texture "
       "is white"},
  };
  for (const Case& c : cases) {
    scratch.Write("quad.mtl", c.mtl);
    // Each case has to write its own PNG; one left by the case before would hide a missing output.
    fs::remove(scratch.Path() / "data" / "model.png");
    // Runs from inside the scratch directory so that the paths stay relative. The material
    // data/model.mat.lua puts its texture at data/model.png, and that same relative path must
    // appear in its text.
    const std::string command = "cd " + Quote(scratch.Path()) + " && " + MESH_CONVERT +
                                " --material data/model.mat.lua ./" + c.model + " data/model.mesh";
    const RunResult result = RunCommand(command);
    ASSERT_EQ(result.exitCode, 0) << c.model << "\n" << result.output;
    EXPECT_EQ(RunCommand("(" + command + " 2>&1 >/dev/null)").output,
              *c.warning ? std::string("./") + c.model + ": warning: " + c.warning + "\n" : "")
        << c.model;
    EXPECT_EQ(FileText(scratch.Path() / "data" / "model.mat.lua"), MaterialText(c.model, "data/model.png"));
    int width = 0, height = 0, channels = 0;
    // The final 3 asks for RGB whatever the PNG holds, so the loop below can step by three bytes;
    // channels receives the file's own count.
    unsigned char* rgb =
        stbi_load((scratch.Path() / "data" / "model.png").c_str(), &width, &height, &channels, 3);
    ASSERT_NE(rgb, nullptr) << c.model;
    std::vector<std::uint32_t> pixels;
    // Packs three bytes into one number to match the table: 255, 0, 0 becomes 0xFF0000.
    for (int i = 0; i < width * height; ++i)
      pixels.push_back(std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2]);
    stbi_image_free(rgb);
    EXPECT_EQ(pixels, c.pixels) << c.model << " " << c.mtl;
  }
}

// A glTF triangle whose base colour texture is a PNG inside the file (a data: URI): the import library
// hands it over embedded, and the material's PNG holds its pixels.
TEST(MeshConvertOptions, MaterialTakesAnEmbeddedTexture) {
  const unsigned char texels[] = {255, 0, 0, 0, 0, 255};  // red, blue
  std::string png;
  // The writer may pass its output on in several pieces, so the callback appends. The image is 2 x
  // 1 pixels with 3 channels, hence a row of 6 bytes.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
      &png, 2, 1, 3, texels, 6);
  std::string buffer;
  // Three positions of 3 floats, then three texture coordinates of 2. That is 36 + 24 = 60 bytes,
  // which the byteOffset, byteLength and count fields below must match.
  const float values[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
  for (float value : values) buffer.append(reinterpret_cast<const char*>(&value), 4);
  const std::string gltf =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],)"
      R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
      R"("textures":[{"source":0}],"images":[{"uri":"data:image/png;base64,)" + Base64(png) + R"("}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
      R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24}],)"
      R"("buffers":[{"byteLength":60,"uri":"data:application/octet-stream;base64,)" + Base64(buffer) + R"("}]})";
  ScratchDirectory scratch;
  const fs::path in = scratch.Write("t.gltf", gltf);
  const fs::path material = scratch.Path() / "t.mat.lua";
  const RunResult result = RunCommand(std::string(MESH_CONVERT) + " --material " + Quote(material) + " " + Quote(in) +
                                      " " + Quote(scratch.Path() / "t.mesh"));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output.find("warning"), std::string::npos) << result.output;
  // The material is named by its full path here, so the texture is written with its full path too,
  // and t.mat.lua leads to t.png beside it.
  EXPECT_EQ(FileText(material), MaterialText("t.gltf", (scratch.Path() / "t.png").string()));
  int width = 0, height = 0, channels = 0;
  unsigned char* rgb = stbi_load((scratch.Path() / "t.png").c_str(), &width, &height, &channels, 3);
  ASSERT_NE(rgb, nullptr);
  // The vectors' lengths are compared as well as their bytes, so an image of more or fewer than
  // two pixels also fails.
  EXPECT_EQ(std::vector<unsigned char>(rgb, rgb + 3 * width * height), std::vector<unsigned char>(texels, texels + 6));
  stbi_image_free(rgb);
}
