// The scene: what LoadScene sets, the calls and constants of a frame, draws of incomplete materials.
#include <bit>
#include <new>

#include "GraphicsTestSupport.h"

// The size of record whose nothrow allocation fails, or 0: the one way to make LoadScene's own
// records run out of memory.
static size_t failedRecordSize = 0;

// Replaces the nothrow form of new for the whole program, not only for these tests, and returns
// null for the one size chosen above. An object takes at least one byte, so the resting value 0
// matches no record. Other sizes go to the ordinary new, whose exception is turned into null
// because this form must not throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size == failedRecordSize) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace graphics_test {
namespace {

// No device is started in advance. A test either calls StartScene for the whole scene, or writes
// the files with WriteScene, changes some if need be, and then starts things itself.
class SceneTest : public GraphicsTest {
 protected:
  static std::array<float, 4> Register(bool vertex, UINT index) {
    std::array<float, 4> value{};
    if (vertex) EXPECT_EQ(graphics.device->GetVertexShaderConstantF(index, value.data(), 1), D3D_OK);
    else EXPECT_EQ(graphics.device->GetPixelShaderConstantF(index, value.data(), 1), D3D_OK);
    return value;
  }
  static void ExpectMatrixInRegisters(UINT first, const D3DXMATRIX& matrix, const char* what) {
    // Each matrix row must stand in its own register, untransposed: row 2 of a matrix that begins
    // at register 4 is read from register 6.
    for (UINT row = 0; row < 4; ++row) {
      const std::array<float, 4> value = Register(true, first + row);
      for (int column = 0; column < 4; ++column) EXPECT_EQ(value[column], matrix.m[row][column]) << what << " " << row;
    }
  }
};

TEST_F(SceneTest, LoadSetsTheProjectionOfAspectFourThirdsAndTheLights) {
  // The window is 16 by 9, yet the projection has to keep the ratio 4 to 3.
  userSettings = UserSettings{1280, 720, false, true};
  StartScene();
  const std::vector<std::string> perspective = journal::LinesOf("D3DXMatrixPerspectiveFovLH");
  ASSERT_EQ(perspective.size(), 1u);
  const std::vector<std::string> arguments = ArgumentsOf(perspective[0]);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], Pointer(&projection));
  // Bit patterns pin the exact floats: an angle of about 1.0472, which is 60 degrees, a ratio of 4
  // / 3, and a depth range from 0.1 to 100.
  EXPECT_EQ(arguments[1], journal::FormatArgument(std::bit_cast<float>(0x3F860A92u)));
  EXPECT_EQ(arguments[2], journal::FormatArgument(std::bit_cast<float>(0x3FAAAAABu)));
  EXPECT_EQ(arguments[3], journal::FormatArgument(std::bit_cast<float>(0x3DCCCCCDu)));
  EXPECT_EQ(arguments[4], journal::FormatArgument(std::bit_cast<float>(0x42C80000u)));
  // The second diagonal entry is the cotangent of half the angle, 1.732051; divided by 4 / 3 it
  // gives the first, 1.299038. The depth entry is 100 / 99.9 = 1.001001, and -0.1 times that is
  // the entry below it.
  const float expected[4][4] = {{1.299038f, 0, 0, 0}, {0, 1.732051f, 0, 0}, {0, 0, 1.001001f, 1}, {0, 0, -0.1001001f, 0}};
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_NEAR(projection.m[row][column], expected[row][column], 1e-6f) << row << ", " << column;

  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  const float directionColor[4] = {0.8f, 0.8f, 0.8f, 1.0f};
  const float direction[3] = {1.0f, -1.0f, 1.0f};
  EXPECT_EQ(std::memcmp(sceneLights.ambient, ambient, sizeof ambient), 0);
  EXPECT_EQ(std::memcmp(sceneLights.directionColor, directionColor, sizeof directionColor), 0);
  EXPECT_EQ(std::memcmp(sceneLights.direction, direction, sizeof direction), 0);
}

TEST_F(SceneTest, LoadsMeshesThenMaterialsInTheirOrder) {
  StartScene();
  std::vector<std::string> opened;
  for (const std::string& line : journal::Lines()) {
    const std::string name = NameOf(line);
    // Argument 0 is where the file pointer goes, so the path is argument 1. The material scripts
    // do not show up as fopen_s calls, and the list holds the three meshes alone.
    if (name == "fopen_s") opened.push_back(ArgumentsOf(line).at(1));
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"\"data/cube.mesh\"", "\"data/plane.mesh\"", "\"data/cat.mesh\""}));
  EXPECT_EQ(journal::LinesOf("D3DXCreateTextureFromFileA").size(), 3u);
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_EQ(*graphics.cubeMesh->triangleCount, cubeTriangles);
  EXPECT_EQ(*graphics.planeMesh->triangleCount, planeTriangles);
  EXPECT_EQ(*graphics.catMesh->triangleCount, catTriangles);
  for (Material* material : {graphics.woodMaterial, graphics.stoneMaterial, graphics.catMaterial}) {
    ASSERT_NE(material, nullptr);
    EXPECT_NE(material->vertexShader, nullptr);
    EXPECT_NE(material->fragmentShader, nullptr);
  }
}

TEST_F(SceneTest, AMeshRecordWithoutMemoryEndsTheLoadWithItsMessage) {
  WriteScene();
  StartDevice();
  // The first mesh record is refused before its file is opened, so no fopen_s may appear. The load
  // ends there, which leaves one message, for the cube. The size is set back right after the call,
  // so later allocations work again.
  failedRecordSize = sizeof(Mesh);
  const bool loaded = LoadScene();
  failedRecordSize = 0;
  EXPECT_FALSE(loaded);
  EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(
                                TestWindow(), "The mesh file data/cube.mesh could not be loaded: not enough memory",
                                "No Mesh")});
  EXPECT_TRUE(journal::LinesOf("fopen_s").empty());
}

TEST_F(SceneTest, AMaterialRecordWithoutMemoryIsReportedAndTheLoadGoesOn) {
  WriteScene();
  StartDevice();
  // The failing allocation is picked by size alone. With equal sizes the meshes would fail as
  // well, and the load would end early.
  static_assert(sizeof(Material) != sizeof(Mesh));
  failedRecordSize = sizeof(Material);
  const bool loaded = LoadScene();
  failedRecordSize = 0;
  EXPECT_TRUE(loaded);
  std::vector<MessageBox> expected;
  // Unlike a mesh, a material without memory does not stop the load: one message follows for each
  // script, in load order.
  for (const char* path : {"data/wood.mat.lua", "data/stone.mat.lua", "data/cat.mat.lua"})
    expected.push_back(ExpectedBox(TestWindow(), std::string("The material file ") + path +
                                                     " could not be loaded: not enough memory",
                                   "No Material"));
  EXPECT_EQ(MessageBoxes(), expected);
  EXPECT_EQ(graphics.catMaterial, nullptr);
  EXPECT_NE(graphics.catMesh, nullptr);
  // The frame draws what it has: no material, nothing drawn.
  RenderFrame();
  EXPECT_TRUE(journal::LinesOf("IDirect3DDevice9::DrawIndexedPrimitive").empty());
}

// The calls of one draw: the translation, six constants, five bindings and the draw.
std::vector<std::string> ExpectedDraw(const Mesh* mesh, const Material* material, float x) {
  const std::string device = Pointer(graphics.device);
  // Sixteen floats are sent for each matrix, four for each light colour and three for the
  // direction. The stride 36 is the size of an uploaded vertex. The counts are read through the
  // mesh's views, so its file image must still be loaded here.
  return {
      "D3DXMatrixTranslation " + Pointer(&modelToWorld) + ", " + journal::FormatArgument(x) + ", 0, 0",
      "ID3DXConstantTable::SetFloatArray " + device + ", \"g_transform_modelToWorld\", 16",
      "ID3DXConstantTable::SetFloatArray " + device + ", \"g_transform_worldToView\", 16",
      "ID3DXConstantTable::SetFloatArray " + device + ", \"g_transform_viewToScreen\", 16",
      "ID3DXConstantTable::SetFloatArray " + device + ", \"g_light_ambient\", 4",
      "ID3DXConstantTable::SetFloatArray " + device + ", \"g_light_direction_color\", 4",
      "ID3DXConstantTable::SetFloatArray " + device + ", \"g_light_direction_dir\", 3",
      "IDirect3DDevice9::SetVertexShader " + Pointer(material->vertexShader),
      "IDirect3DDevice9::SetPixelShader " + Pointer(material->fragmentShader),
      "IDirect3DDevice9::SetTexture " + std::to_string(material->samplerIndex) + ", " + Pointer(material->texture),
      "IDirect3DDevice9::SetStreamSource 0, " + Pointer(mesh->vertexBuffer) + ", 0, 36",
      "IDirect3DDevice9::SetIndices " + Pointer(mesh->indexBuffer),
      "IDirect3DDevice9::DrawIndexedPrimitive 4, 0, 0, " + std::to_string(*mesh->vertexCount) + ", 0, " +
          std::to_string(*mesh->triangleCount),
  };
}

// The journal's lines of a frame, without the device's internal calls that the constant writes make.
std::vector<std::string> FrameLines() {
  std::vector<std::string> lines;
  // Drops SetVertexShaderConstantF and SetPixelShaderConstantF by the ending their names share;
  // the SetFloatArray calls stay in.
  for (const std::string& line : journal::Lines())
    if (NameOf(line).find("ShaderConstantF") == std::string::npos) lines.push_back(line);
  return lines;
}

TEST_F(SceneTest, AFrameClearsBeginsDrawsPlaneAndTwoCatsEndsAndPresents) {
  StartScene();
  // The camera is updated before the reset, so none of its calls can turn up among those of the
  // frame.
  UpdateCamera(0.0f);
  journal::Reset();
  RenderFrame();

  // 4278190080 is 0xFF000000, opaque black, and depth is cleared to 1, the far end.
  std::vector<std::string> expected = {"IDirect3DDevice9::Clear 0, NULL, 3, 4278190080, 1, 0",
                                       "IDirect3DDevice9::BeginScene"};
  // The cube is loaded but not drawn. Both cats share one mesh and one material and differ only in
  // their place along x.
  for (const auto& draw : {ExpectedDraw(graphics.planeMesh, graphics.stoneMaterial, 0.0f),
                           ExpectedDraw(graphics.catMesh, graphics.catMaterial, 3.0f),
                           ExpectedDraw(graphics.catMesh, graphics.catMaterial, -3.0f)})
    expected.insert(expected.end(), draw.begin(), draw.end());
  expected.push_back("IDirect3DDevice9::EndScene");
  expected.push_back("IDirect3DDevice9::Present NULL, NULL, NULL, NULL");
  EXPECT_EQ(FrameLines(), expected);

  const std::vector<std::string> draws = journal::LinesOf("IDirect3DDevice9::DrawIndexedPrimitive");
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(ArgumentsOf(draws[0]).back(), std::to_string(planeTriangles));
  EXPECT_EQ(ArgumentsOf(draws[1]).back(), std::to_string(catTriangles));
  EXPECT_EQ(ArgumentsOf(draws[2]).back(), std::to_string(catTriangles));
  // The frame ends with the translation of the last draw.
  EXPECT_EQ(modelToWorld.m[3][0], -3.0f);
}

TEST_F(SceneTest, EachDrawHandsTheTransformsAndLightsToTheShaders) {
  StartScene();
  journal::SetKeyDown('D', true);
  UpdateCamera(0.5f);
  // The second round shows that a draw replaces the translation which the draw before it left in
  // the registers.
  for (float x : {3.0f, -3.0f}) {
    DrawSceneObject(graphics.catMesh, graphics.catMaterial, x);
    // The shift along x stands in the fourth row, as row vectors require, and so lands in register
    // 3.
    const D3DXMATRIX translation(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1);
    ExpectMatrixInRegisters(0, translation, "modelToWorld");
    ExpectMatrixInRegisters(4, camera.view, "worldToView");
    ExpectMatrixInRegisters(8, projection, "viewToScreen");
  }
  EXPECT_EQ(Register(false, 1), (std::array<float, 4>{0.2f, 0.2f, 0.2f, 1.0f}));
  EXPECT_EQ(Register(false, 2), (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1.0f}));
  // Only three floats are sent for the direction, so the fourth is not compared.
  const std::array<float, 4> direction = Register(false, 3);
  EXPECT_EQ(direction[0], 1.0f);
  EXPECT_EQ(direction[1], -1.0f);
  EXPECT_EQ(direction[2], 1.0f);
  // The per-material colour is not written by the draws.
  EXPECT_EQ(Register(false, colorRegister)[1], 128.0f / 255.0f);
}

TEST_F(SceneTest, ADrawWithoutAShaderWritesThroughWhatExistsAndDrawsNothing) {
  WriteScene();
  // Written after WriteScene so that they replace its versions: the cat now lacks a vertex shader,
  // the stone a texture. The message this causes comes during loading and is dropped by the later
  // reset.
  WriteFile("data/cat.mat.lua", "return { ps_path = 'shaders/test.ps' }");
  WriteFile("data/stone.mat.lua", "return { vs_path = 'shaders/test.vs', ps_path = 'shaders/test.ps' }");
  ASSERT_TRUE(InitializeGraphics(TestWindow()));
  UpdateCamera(0.0f);
  journal::Reset();
  RenderFrame();

  const std::vector<std::string> draws = journal::LinesOf("IDirect3DDevice9::DrawIndexedPrimitive");
  // The cats have no vertex shader and are not drawn, but their fragment table still receives the
  // lights. That makes 6 writes for the plane plus 2 times 3, or 12, while a vertex shader is
  // bound only once.
  ASSERT_EQ(draws.size(), 1u);  // the plane only
  EXPECT_EQ(ArgumentsOf(draws[0]).back(), std::to_string(planeTriangles));
  // The stone has no texture: none is bound.
  EXPECT_EQ(journal::LinesOf("IDirect3DDevice9::SetTexture"),
            std::vector<std::string>{"IDirect3DDevice9::SetTexture 0, NULL"});
  // Six constants for the plane, the three lights for each cat.
  EXPECT_EQ(journal::LinesOf("ID3DXConstantTable::SetFloatArray").size(), 12u);
  EXPECT_EQ(journal::LinesOf("IDirect3DDevice9::SetVertexShader").size(), 1u);
}

TEST_F(SceneTest, AShaderWithoutAConstantTableStillDraws) {
  WriteScene();
  // vs_2_0 without a constant-table comment: dcl_position v0; mov oPos, v0.
  WriteFile("shaders/bare.vs", std::vector<uint32_t>{0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001,
                                                     0xC00F0000, 0x90E40000, 0x0000FFFF});
  WriteFile("data/cat.mat.lua", "return { vs_path = 'shaders/bare.vs', ps_path = 'shaders/test.ps' }");
  ASSERT_TRUE(InitializeGraphics(TestWindow()));
  EXPECT_TRUE(MessageBoxes().empty());
  // A shader without a table is a valid result and brings up no message. Each cat then skips its
  // three matrix writes but is still drawn, whereas a null shader stops the draw.
  ASSERT_EQ(graphics.catMaterial->vertexConstantTable, nullptr);
  ASSERT_NE(graphics.catMaterial->vertexShader, nullptr);
  UpdateCamera(0.0f);
  journal::Reset();
  RenderFrame();
  EXPECT_EQ(journal::LinesOf("IDirect3DDevice9::DrawIndexedPrimitive").size(), 3u);
  // Six constants for the plane, the three lights for each cat.
  EXPECT_EQ(journal::LinesOf("ID3DXConstantTable::SetFloatArray").size(), 12u);
}

}  // namespace
}  // namespace graphics_test
