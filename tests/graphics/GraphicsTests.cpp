// The graphics device: present parameters, creation failures, release orders, a second shutdown.
#include "GraphicsTestSupport.h"

namespace graphics_test {
namespace {

// Adds helpers that turn the journal into a list of releases and build the list a test expects.
// Tests compare the two as whole sequences, so a release that is missing, doubled or out of order
// fails.
class GraphicsDeviceTest : public GraphicsTest {
 protected:
  // Returns the journal lines in call order. Unbinding the declaration is no release, but it is
  // kept because its place just before the declaration's release is part of the expected order.
  static std::vector<std::string> ReleasedNames() {
    std::vector<std::string> names;
    for (const std::string& line : journal::Lines())
      if (IsRelease(line) || line == "IDirect3DDevice9::SetVertexDeclaration NULL") names.push_back(line);
    return names;
  }

  // Only for meshes that own both buffers; a mesh that failed between the two is added by the
  // caller.
  static std::vector<std::string> MeshReleases(int meshes) {
    std::vector<std::string> names;
    for (int i = 0; i < meshes; ++i) {
      names.push_back("IDirect3DVertexBuffer9::Release");
      names.push_back("IDirect3DIndexBuffer9::Release");
    }
    return names;
  }

  // The tail of every shutdown that had a device: the declaration is unbound and released while
  // the device still exists, and the interface goes last. Pass false when the start-up failed
  // before the declaration was created, as then neither of its two lines appears.
  static std::vector<std::string> DeviceReleases(bool declaration) {
    std::vector<std::string> names;
    if (declaration) {
      names.push_back("IDirect3DDevice9::SetVertexDeclaration NULL");
      names.push_back("IDirect3DVertexDeclaration9::Release");
    }
    names.push_back("IDirect3DDevice9::Release");
    names.push_back("IDirect3D9::Release");
    return names;
  }

  // Null slots are what let a second ShutDownGraphics pass without releasing anything twice, so
  // the tests check them after every shutdown or failed start.
  static bool AllSlotsEmpty() {
    return graphics.direct3D == nullptr && graphics.device == nullptr && graphics.ownerWindow == nullptr &&
           graphics.vertexDeclaration == nullptr && graphics.cubeMesh == nullptr && graphics.planeMesh == nullptr &&
           graphics.catMesh == nullptr && graphics.woodMaterial == nullptr && graphics.stoneMaterial == nullptr &&
           graphics.catMaterial == nullptr;
  }
};

// Release lines may carry the object; compare names only.
std::vector<std::string> Names(const std::vector<std::string>& lines) {
  // The SetVertexDeclaration line keeps its argument, so that binding a real declaration can't
  // pass for the NULL that unbinds it.
  std::vector<std::string> names;
  for (const std::string& line : lines)
    names.push_back(NameOf(line) == "IDirect3DDevice9::SetVertexDeclaration" ? line : NameOf(line));
  return names;
}

TEST_F(GraphicsDeviceTest, WindowedDeviceTakesTheSettingsSize) {
  WriteScene();
  ASSERT_TRUE(InitializeGraphics(TestWindow()));
  // A windowed start takes its size from the settings and must not ask for the screen's.
  EXPECT_TRUE(journal::LinesOf("GetSystemMetrics").empty());
  EXPECT_EQ(journal::LinesOf("Direct3DCreate9"), std::vector<std::string>{"Direct3DCreate9 32"});
  const std::vector<std::string> create = journal::LinesOf("IDirect3D9::CreateDevice");
  ASSERT_EQ(create.size(), 1u);
  // Among the values below, 64 is D3DCREATE_HARDWARE_VERTEXPROCESSING, 22 is D3DFMT_X8R8G8B8 and
  // 80 is D3DFMT_D16. The window appears twice, as the focus window and as hDeviceWindow.
  const std::string window = Pointer(TestWindow());
  // adapter, type, focus window, flags, then the present parameters field by field, then the out slot
  const std::vector<std::string> expected = {"0",  "1", window, "64", "640", "480", "22", "1", "0", "0", "1",
                                             window, "1", "1",      "80", "0",   "0",   "0",  Pointer(&graphics.device)};
  EXPECT_EQ(ArgumentsOf(create[0]), expected);
  EXPECT_EQ(graphics.ownerWindow, TestWindow());
}

TEST_F(GraphicsDeviceTest, FullScreenDeviceTakesTheScreenSize) {
  userSettings = UserSettings{800, 600, true, true};
  WriteScene();
  // Whether a full-screen device can be had here is the platform's affair; what is asked for is ours.
  InitializeGraphics(TestWindow());
  // Read this before the test calls GetSystemMetrics itself further down, since those calls would
  // be journalled too. Index 0 is SM_CXSCREEN and 1 is SM_CYSCREEN.
  EXPECT_EQ(journal::LinesOf("GetSystemMetrics"),
            (std::vector<std::string>{"GetSystemMetrics 0", "GetSystemMetrics 1"}));
  const std::vector<std::string> arguments = ArgumentsOf(journal::LinesOf("IDirect3D9::CreateDevice").at(0));
  // Four leading arguments, fourteen present parameters and the out slot make 19. The width is
  // therefore at index 4, the height at 5 and Windowed at 12.
  ASSERT_EQ(arguments.size(), 19u);
  EXPECT_EQ(arguments[4], std::to_string(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(arguments[5], std::to_string(GetSystemMetrics(SM_CYSCREEN)));
  // Shows that the settings' width was not used; this holds only on a screen that isn't 800 pixels
  // wide.
  EXPECT_NE(arguments[4], "800");
  EXPECT_EQ(arguments[12], "0");  // Windowed
}

TEST_F(GraphicsDeviceTest, NoInterfaceShowsOneMessageAndReleasesNothing) {
  WriteScene();
  journal::FailCall("Direct3DCreate9");
  EXPECT_FALSE(InitializeGraphics(TestWindow()));
  EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(TestWindow(), "DirectX failed to create a Direct3D9 interface",
                                                                "No D3D9 Interface")});
  EXPECT_TRUE(ReleasedNames().empty());
  EXPECT_TRUE(AllSlotsEmpty());
  // After the failed start nothing is left to give back, so a further shutdown must make no
  // journalled call at all.
  journal::Reset();
  ShutDownGraphics();
  EXPECT_TRUE(journal::Lines().empty());
}

TEST_F(GraphicsDeviceTest, NoDeviceShowsOneMessageAndReleasesTheInterface) {
  WriteScene();
  journal::FailCall("IDirect3D9::CreateDevice");
  EXPECT_FALSE(InitializeGraphics(TestWindow()));
  EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(TestWindow(), "DirectX failed to create a Direct3D9 device",
                                                                "No D3D9 Device")});
  EXPECT_EQ(Names(ReleasedNames()), std::vector<std::string>{"IDirect3D9::Release"});
  // No mesh file is opened, because the device has to exist before the scene is loaded.
  EXPECT_TRUE(journal::LinesOf("fopen_s").empty());
  EXPECT_TRUE(AllSlotsEmpty());
}

TEST_F(GraphicsDeviceTest, ShutDownReleasesEverythingInItsOrderAndASecondTimeNothing) {
  StartScene();
  // Drops the start-up's lines, so that the journal holds the shutdown alone.
  journal::Reset();
  ShutDownGraphics();
  // Meshes go first, then the materials, then the device: 3 x 2 + 3 x 5 + 4 = 25 lines. Each
  // material gives back two constant tables after its shaders and texture.
  std::vector<std::string> expected = MeshReleases(3);
  for (int material = 0; material < 3; ++material)
    for (const char* name : {"IDirect3DVertexShader9::Release", "IDirect3DPixelShader9::Release",
                             "IDirect3DTexture9::Release", "ID3DXConstantTable::Release", "ID3DXConstantTable::Release"})
      expected.push_back(name);
  const std::vector<std::string> device = DeviceReleases(true);
  expected.insert(expected.end(), device.begin(), device.end());
  // Compares the whole journal and not just the releases, so any other platform call made during
  // the shutdown fails as well.
  EXPECT_EQ(Names(journal::Lines()), expected);
  EXPECT_TRUE(AllSlotsEmpty());

  journal::Reset();
  ShutDownGraphics();
  EXPECT_TRUE(journal::Lines().empty());
}

// One way for the start-up to fail while loading a mesh, with what must have been created by then.
// The meshes load in the order cube, plane, cat, and the fields after the box follow from how far
// that got.
struct FailedStartCase {
  const char* name;
  const char* fault;  // a platform call to fail, or nullptr
  // Counts calls over the whole start-up. Each mesh creates one vertex buffer, so occurrence 2 of
  // CreateVertexBuffer is the plane's.
  int occurrence;
  const char* missingMesh;  // a scene mesh file to remove, or nullptr
  MessageBox box;
  // Includes the failing mesh if its index buffer already existed: a failed index buffer lock on
  // the cat gives 3, not 2.
  int meshesWithBothBuffers;
  bool partialVertexBuffer;  // the failing mesh kept its vertex buffer only
  // All meshes share one declaration, created while the cube loads, so it is missing only when the
  // cube fails early.
  bool declaration;
  // Each mesh opens its file before it touches the device, so this is the position of the failing
  // mesh, counted from 1.
  int fopenCalls;
};

TEST_F(GraphicsDeviceTest, AFailedMeshEndsTheStartUpAndReleasesExactlyWhatExists) {
  const HWND owner = TestWindow();
  const FailedStartCase cases[] = {
      {"cube: no creation parameters", "IDirect3DDevice9::GetCreationParameters", 1, nullptr,
       ExpectedBox(owner, "DirectX failed to get device creation parameters", "No Vertex Buffer"), 0, false, false, 1},
      {"cube: no declaration", "IDirect3DDevice9::CreateVertexDeclaration", 1, nullptr,
       ExpectedBox(owner, "DirectX failed to create a Direct3D9 vertex declaration", "No Vertex Declaration"), 0, false,
       false, 1},
      {"cube: vertex buffer lock", "IDirect3DVertexBuffer9::Lock", 1, nullptr,
       ExpectedBox(owner, "DirectX failed to lock the vertex buffer", "No Vertex Buffer"), 0, true, true, 1},
      {"cube: vertex buffer unlock", "IDirect3DVertexBuffer9::Unlock", 1, nullptr,
       ExpectedBox(owner, "DirectX failed to unlock the vertex buffer", "No Vertex Buffer"), 0, true, true, 1},
      {"plane: no vertex buffer", "IDirect3DDevice9::CreateVertexBuffer", 2, nullptr,
       ExpectedBox(owner, "DirectX failed to create a vertex buffer", "No Vertex Buffer"), 1, false, true, 2},
      {"plane: declaration not set", "IDirect3DDevice9::SetVertexDeclaration", 2, nullptr,
       ExpectedBox(owner, "DirectX failed to set the vertex declaration", "No Vertex Declaration"), 1, false, true, 2},
      {"plane: no index buffer", "IDirect3DDevice9::CreateIndexBuffer", 2, nullptr,
       ExpectedBox(owner, "DirectX failed to create an index buffer", "No Index Buffer"), 1, true, true, 2},
      {"cat: index buffer lock", "IDirect3DIndexBuffer9::Lock", 3, nullptr,
       ExpectedBox(owner, "DirectX failed to lock the index buffer", "No Index Buffer"), 3, false, true, 3},
      {"cat: index buffer unlock", "IDirect3DIndexBuffer9::Unlock", 3, nullptr,
       ExpectedBox(owner, "DirectX failed to unlock the index buffer", "No Index Buffer"), 3, false, true, 3},
      {"cat: bad file", nullptr, 0, "data/cat.mesh",
       ExpectedBox(owner, "The mesh file data/cat.mesh holds a negative vertex count", "No Mesh"), 2, false, true, 3},
      {"plane: no file", nullptr, 0, "data/plane.mesh",
       ExpectedBox(owner, "The mesh file data/plane.mesh could not be opened", "No Mesh"), 1, false, true, 2},
      {"cube: no file", nullptr, 0, "data/cube.mesh",
       ExpectedBox(owner, "The mesh file data/cube.mesh could not be opened", "No Mesh"), 0, false, false, 1},
  };
  for (const FailedStartCase& test : cases) {
    // Writes all files anew, because an earlier case may have removed or broken one.
    WriteScene();
    if (test.missingMesh != nullptr) {
      // The cat's file is broken, the others are missing.
      if (std::string(test.missingMesh) == "data/cat.mesh") WriteFile(test.missingMesh, MeshFileBytes(-1, 0, {}, {}));
      else std::filesystem::remove(test.missingMesh);
    }
    // Clears the previous case's lines, so the message boxes, file opens and releases counted
    // below belong to this start alone. The fault is set after the reset.
    journal::Reset();
    if (test.fault != nullptr) journal::FailCall(test.fault, test.occurrence);
    EXPECT_FALSE(InitializeGraphics(TestWindow())) << test.name;
    EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{test.box}) << test.name;
    EXPECT_EQ(journal::LinesOf("fopen_s").size(), size_t(test.fopenCalls)) << test.name;
    // No material was loaded.
    EXPECT_TRUE(journal::LinesOf("CreateFileA").empty()) << test.name;
    EXPECT_TRUE(journal::LinesOf("D3DXMatrixPerspectiveFovLH").empty()) << test.name;

    // For "plane: no index buffer" this gives the cube's two buffers, the plane's vertex buffer
    // and the four device lines, seven in all. InitializeGraphics must have made these releases
    // itself, as no shutdown has been called yet.
    std::vector<std::string> expected = MeshReleases(test.meshesWithBothBuffers);
    if (test.partialVertexBuffer) expected.push_back("IDirect3DVertexBuffer9::Release");
    const std::vector<std::string> device = DeviceReleases(test.declaration);
    expected.insert(expected.end(), device.begin(), device.end());
    EXPECT_EQ(Names(ReleasedNames()), expected) << test.name;
    EXPECT_TRUE(AllSlotsEmpty()) << test.name;

    journal::Reset();
    ShutDownGraphics();
    EXPECT_TRUE(journal::Lines().empty()) << test.name;
  }
}

// Unlike a mesh, a material that can't load its shaders doesn't stop the start-up: both failures
// are reported, fragment shader first, and the remaining materials still load.
TEST_F(GraphicsDeviceTest, AFailedMaterialIsReportedAndTheStartUpGoesOn) {
  WriteScene();
  WriteFile("data/wood.mat.lua", "return { vs_path = 'no.vs', ps_path = 'no.ps', texture = 'textures/test.tga' }");
  EXPECT_TRUE(InitializeGraphics(TestWindow()));
  EXPECT_EQ(MessageBoxes(),
            (std::vector<MessageBox>{
                ExpectedBox(TestWindow(), "DirectX failed to compiled the fragment shader from the file no.ps",
                            "No Fragment Shader"),
                ExpectedBox(TestWindow(), "DirectX failed to compiled the vertex shader from the file no.vs",
                            "No Vertex Shader")}));
  EXPECT_NE(graphics.stoneMaterial->vertexShader, nullptr);
  EXPECT_NE(graphics.catMaterial->vertexShader, nullptr);
  // The projection is still built, which a failed mesh prevents.
  EXPECT_EQ(journal::LinesOf("D3DXMatrixPerspectiveFovLH").size(), 1u);

  // The wood material gives back its texture alone.
  journal::Reset();
  ShutDownGraphics();
  const std::vector<std::string> released = Names(ReleasedNames());
  // Guards the range below, which reads up to index 7.
  ASSERT_GT(released.size(), 7u);
  // The three meshes take indices 0 to 5. Index 6 is the wood's texture, and index 7 is already
  // the next material's vertex shader, so the wood released nothing else.
  EXPECT_EQ(std::vector<std::string>(released.begin() + 6, released.begin() + 8),
            (std::vector<std::string>{"IDirect3DTexture9::Release", "IDirect3DVertexShader9::Release"}));
}

// The fixture has shut the module down and reset the journal, so RenderFrame has to return before
// its first journalled call.
TEST_F(GraphicsDeviceTest, FramesOfAModuleThatIsDownDoNothing) {
  RenderFrame();
  EXPECT_TRUE(journal::Lines().empty());
}

}  // namespace
}  // namespace graphics_test
