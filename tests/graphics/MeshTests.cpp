// Mesh files and buffers: file checks, vertex conversion, index copy, declaration, usage, upload failures.
#include <sys/stat.h>

#include <bit>
#include <limits>

#include "GraphicsTestSupport.h"

namespace graphics_test {
namespace {

// Each test gets a running device and one empty mesh, and writes its own mesh files. LoadMeshFile
// checks a file and points the mesh into its image, UploadMesh turns that into device buffers, and
// DestroyMesh gives them back. The mesh is destroyed before the base class tears down, because its
// buffers come from the device.
class MeshTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    StartDevice();
  }
  void TearDown() override {
    DestroyMesh(mesh);
    GraphicsTest::TearDown();
  }

  // The bytes of a buffer as the upload left them.
  template <typename Buffer>
  static std::vector<uint8_t> Contents(Buffer* buffer, size_t size) {
    // A lock of size 0 covers the whole buffer. The pointer it yields is good only until Unlock,
    // so the bytes are copied out in between.
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    buffer->Unlock();
    return bytes;
  }

  Mesh* mesh = new Mesh{};
};

std::string Int32Bytes(int32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

struct BadFileCase {
  const char* name;
  std::string bytes;
  const char* problem;
};

TEST_F(MeshTest, FilesWhoseCountsLengthOrIndicesDoNotFitAreReportedAndLeaveTheMeshEmpty) {
  // One triangle has 3 vertices: 8 bytes of counts, 3 times 48 bytes of vertices and 12 bytes of
  // indices make 164, so the case that is one byte short has 163.
  const std::string triangle = FanMeshBytes(1);
  // The overflow files are only 8 bytes long, yet must be reported for their counts and not for
  // their length: 0x7FFFFFFF vertices of 36 bytes need about 77 billion bytes, more than a 32-bit
  // buffer length can hold. With 3 vertices the highest index is 2, so 3 is refused. 0x80000000
  // has to be compared as unsigned, since as a signed number it would be negative and pass. With
  // no vertices even index 0 is too high.
  const BadFileCase cases[] = {
      {"empty", "", "is too short to hold its vertex and triangle counts"},
      {"seven bytes", std::string(7, '\0'), "is too short to hold its vertex and triangle counts"},
      {"negative vertex count", Int32Bytes(-1) + Int32Bytes(0), "holds a negative vertex count"},
      {"negative triangle count", Int32Bytes(0) + Int32Bytes(-2147483647 - 1), "holds a negative triangle count"},
      {"vertex bytes overflow", Int32Bytes(0x7FFFFFFF) + Int32Bytes(0), "holds counts too large for its buffers"},
      {"index bytes overflow", Int32Bytes(0) + Int32Bytes(0x7FFFFFFF), "holds counts too large for its buffers"},
      {"one byte short", triangle.substr(0, triangle.size() - 1),
       "is shorter than its vertex and triangle counts require"},
      {"counts without vertices", Int32Bytes(3) + Int32Bytes(0), "is shorter than its vertex and triangle counts require"},
      {"index equal to the count",
       MeshFileBytes(3, 1, {FileVertex(0, 0, 0), FileVertex(1, 0, 0), FileVertex(0, 1, 0)}, {0, 1, 3}),
       "holds an index not below its vertex count"},
      {"index with the top bit set",
       MeshFileBytes(3, 1, {FileVertex(0, 0, 0), FileVertex(1, 0, 0), FileVertex(0, 1, 0)}, {0x80000000u, 1, 2}),
       "holds an index not below its vertex count"},
      {"indices but no vertices", MeshFileBytes(0, 1, {}, {0, 0, 0}), "holds an index not below its vertex count"},
  };
  for (const BadFileCase& test : cases) {
    journal::Reset();
    WriteFile("bad.mesh", test.bytes);
    // This mesh is not given to DestroyMesh, so a refused load must not leave a file image in it.
    // The views have to be null too, or they would outlive the image they point into.
    Mesh loaded;
    EXPECT_FALSE(LoadMeshFile(&loaded, "bad.mesh")) << test.name;
    EXPECT_EQ(MessageBoxes(),
              std::vector<MessageBox>{ExpectedBox(TestWindow(), std::string("The mesh file bad.mesh ") + test.problem,
                                                  "No Mesh")})
        << test.name;
    EXPECT_EQ(loaded.fileImage, nullptr) << test.name;
    EXPECT_EQ(loaded.vertexCount, nullptr) << test.name;
    EXPECT_EQ(loaded.indices, nullptr) << test.name;
  }
}

TEST_F(MeshTest, EveryShortenedFileIsRefused) {
  // Two triangles take 8 + 4 times 48 + 24 = 224 bytes, so the lengths 0 to 223 are tried. Below 8
  // the counts themselves are cut; from 8 on they are whole and promise more than the file holds.
  // Either way exactly one message is expected.
  const std::string whole = FanMeshBytes(2);
  for (size_t length = 0; length < whole.size(); ++length) {
    WriteFile("cut.mesh", whole.substr(0, length));
    journal::Reset();
    Mesh loaded;
    EXPECT_FALSE(LoadMeshFile(&loaded, "cut.mesh")) << length;
    EXPECT_EQ(MessageBoxes().size(), 1u) << length;
  }
}

TEST_F(MeshTest, AFileThatCannotBeOpenedIsReported) {
  for (bool injected : {false, true}) {
    journal::Reset();
    // In the second round the file exists and only the open is made to fail, so a check that the
    // file is there cannot stand in for looking at the result of fopen_s.
    if (injected) {
      WriteFile("data/there.mesh", FanMeshBytes(1));
      journal::FailCall("fopen_s");
    }
    const char* path = injected ? "data/there.mesh" : "data/missing.mesh";
    Mesh loaded;
    EXPECT_FALSE(LoadMeshFile(&loaded, path));
    EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(
                                  TestWindow(), std::string("The mesh file ") + path + " could not be opened", "No Mesh")});
    EXPECT_EQ(journal::LinesOf("fopen_s").size(), 1u);
    EXPECT_NE(journal::LinesOf("fopen_s")[0].find(", \"rb\""), std::string::npos);
  }
}

TEST_F(MeshTest, OnlyRegularFilesAreRead) {
  // A FIFO would block the open until someone writes to it; a device may never end.
  ASSERT_EQ(mkfifo("fifo.mesh", 0600), 0);
  // On Linux a folder can be opened for reading as well, so a successful open does not prove that
  // there is a file to read.
  std::filesystem::create_directory("folder.mesh");
  for (const char* path : {"fifo.mesh", "folder.mesh", "/dev/zero"}) {
    journal::Reset();
    Mesh loaded;
    EXPECT_FALSE(LoadMeshFile(&loaded, path));
    EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(
                                  TestWindow(), std::string("The mesh file ") + path + " could not be opened", "No Mesh")});
    EXPECT_EQ(loaded.fileImage, nullptr);
  }
}

TEST_F(MeshTest, ViewsPointIntoTheImageAndExtraBytesAreIgnored) {
  const std::string exact = FanMeshBytes(2);
  WriteFile("exact.mesh", exact);
  WriteFile("longer.mesh", exact + std::string(13, '\x5A'));
  Mesh* longer = new Mesh{};
  ASSERT_TRUE(LoadMeshFile(mesh, "exact.mesh"));
  ASSERT_TRUE(LoadMeshFile(longer, "longer.mesh"));
  for (Mesh* loaded : {mesh, longer}) {
    // The image is used in place: the counts at 0 and 4, the vertices at 8, and the indices behind
    // 4 vertices of 48 bytes, at 8 + 192 = 200. All four views therefore depend on the image
    // staying allocated.
    const auto* image = static_cast<const uint8_t*>(loaded->fileImage);
    EXPECT_EQ(static_cast<const void*>(loaded->vertexCount), image);
    EXPECT_EQ(static_cast<const void*>(loaded->triangleCount), image + 4);
    EXPECT_EQ(static_cast<const void*>(loaded->vertices), image + 8);
    EXPECT_EQ(static_cast<const void*>(loaded->indices), image + 8 + 48 * 4);
    EXPECT_EQ(*loaded->vertexCount, 4);
    EXPECT_EQ(*loaded->triangleCount, 2);
    ASSERT_TRUE(UploadMesh(loaded));
  }
  // A vertex shrinks from 48 bytes in the file to 36 in the buffer, hence the other size here.
  EXPECT_EQ(Contents(mesh->vertexBuffer, 4 * 36), Contents(longer->vertexBuffer, 4 * 36));
  EXPECT_EQ(Contents(mesh->indexBuffer, 2 * 12), Contents(longer->indexBuffer, 2 * 12));
  DestroyMesh(longer);
}

TEST_F(MeshTest, VerticesKeepTheirFloatsBitForBitAndPackTheirColour) {
  MeshFileVertex first = FileVertex(1.5f, -2.0f, 3.25f, 1.0f, 0.5f, 0.0f);
  // A signalling NaN can turn into a quiet one when it passes through a floating-point register,
  // so it is put in with memcpy, and the conversion has to copy bits as well. The -0.0 below
  // serves the same check: it equals 0.0 as a number but not in its bytes.
  const uint32_t signallingNaN = 0x7F800001;
  std::memcpy(&first.normal[1], &signallingNaN, 4);
  first.texCoord[0] = -0.0f;
  first.reserved = std::numeric_limits<float>::quiet_NaN();
  MeshFileVertex second = FileVertex(0, 1, 0, 2.0f, -0.5f, std::numeric_limits<float>::quiet_NaN());
  std::memcpy(&second.reserved, &signallingNaN, 4);
  const MeshFileVertex third = FileVertex(0, 0, 1, 0.2f, 0.1f, 10000000.0f);
  WriteFile("colours.mesh", MeshFileBytes(3, 2, {first, second, third}, {0, 1, 2, 2, 1, 0}));
  ASSERT_TRUE(LoadMeshFile(mesh, "colours.mesh"));
  ASSERT_TRUE(UploadMesh(mesh));

  const std::vector<uint8_t> bytes = Contents(mesh->vertexBuffer, 3 * 36);
  const MeshFileVertex* in[3] = {&first, &second, &third};
  // Each channel is multiplied by 255, cut towards zero and reduced to its low byte, without
  // clamping; alpha is FF. 0.5 gives 127.5, so 7F. 2.0 gives 510 or 0x1FE, so FE. -0.5 gives
  // -127.5, cut to -127, whose low byte is 81. NaN and 10000000 come out as 00.
  const D3DCOLOR colors[3] = {0xFFFF7F00u, 0xFFFE8100u, 0xFF331900u};
  for (int i = 0; i < 3; ++i) {
    // Position, normal and texture coordinates fill the first 32 of the 36 bytes and must be
    // unchanged; the packed colour takes the last 4.
    EXPECT_EQ(std::memcmp(bytes.data() + 36 * i, in[i], 32), 0) << i;
    D3DCOLOR color;
    std::memcpy(&color, bytes.data() + 36 * i + 32, 4);
    EXPECT_EQ(color, colors[i]) << i;
  }
  EXPECT_EQ(bytes[32], 0x00);  // blue, green, red, alpha in memory
  EXPECT_EQ(bytes[33], 0x7F);
  EXPECT_EQ(bytes[34], 0xFF);
  EXPECT_EQ(bytes[35], 0xFF);
}

TEST_F(MeshTest, IndicesAreCopiedUnchanged) {
  WriteFile("quad.mesh", MeshFileBytes(4, 2, {FileVertex(0, 0, 0), FileVertex(1, 0, 0), FileVertex(0, 1, 0),
                                               FileVertex(1, 1, 0)},
                                       {0, 1, 2, 2, 1, 3}));
  ASSERT_TRUE(LoadMeshFile(mesh, "quad.mesh"));
  ASSERT_TRUE(UploadMesh(mesh));
  const std::vector<uint8_t> bytes = Contents(mesh->indexBuffer, 24);
  const uint32_t expected[6] = {0, 1, 2, 2, 1, 3};
  EXPECT_EQ(std::memcmp(bytes.data(), expected, 24), 0);
}

TEST_F(MeshTest, BuffersAreRequestedWithTheirLengthsUsageFormatAndPool) {
  // Three triangles in a fan share 5 vertices: 5 times 36 bytes is 180, and 3 times 12 bytes of
  // indices is 36.
  WriteFile("fan.mesh", FanMeshBytes(3));
  ASSERT_TRUE(LoadMeshFile(mesh, "fan.mesh"));
  ASSERT_TRUE(UploadMesh(mesh));
  const std::vector<std::string> vertexBuffer = ArgumentsOf(journal::LinesOf("IDirect3DDevice9::CreateVertexBuffer").at(0));
  const std::vector<std::string> indexBuffer = ArgumentsOf(journal::LinesOf("IDirect3DDevice9::CreateIndexBuffer").at(0));
  ASSERT_GE(vertexBuffer.size(), 6u);
  ASSERT_GE(indexBuffer.size(), 6u);
  // length, usage, FVF or format, pool, out, shared handle (the last six arguments)
  const auto tail = [](const std::vector<std::string>& arguments, size_t i) { return arguments[arguments.size() - 6 + i]; };
  EXPECT_EQ(tail(vertexBuffer, 0), "180");
  EXPECT_EQ(tail(vertexBuffer, 1), "8");
  EXPECT_EQ(tail(vertexBuffer, 2), "0");
  EXPECT_EQ(tail(vertexBuffer, 3), "0");
  // The device writes straight into the mesh's own field, so a buffer belongs to the mesh as soon
  // as it is created, even if a later step fails.
  EXPECT_EQ(tail(vertexBuffer, 4), Pointer(&mesh->vertexBuffer));
  EXPECT_EQ(tail(vertexBuffer, 5), "NULL");
  EXPECT_EQ(tail(indexBuffer, 0), "36");
  EXPECT_EQ(tail(indexBuffer, 1), "8");
  EXPECT_EQ(tail(indexBuffer, 2), "102");
  EXPECT_EQ(tail(indexBuffer, 3), "0");
  EXPECT_EQ(tail(indexBuffer, 4), Pointer(&mesh->indexBuffer));
  EXPECT_EQ(tail(indexBuffer, 5), "NULL");
  for (const char* lock : {"IDirect3DVertexBuffer9::Lock", "IDirect3DIndexBuffer9::Lock"}) {
    const std::vector<std::string> arguments = ArgumentsOf(journal::LinesOf(lock).at(0));
    ASSERT_GE(arguments.size(), 4u);
    EXPECT_EQ(arguments[arguments.size() - 4], "0") << lock;
    EXPECT_EQ(arguments[arguments.size() - 3], "0") << lock;
    EXPECT_EQ(arguments[arguments.size() - 1], "0") << lock;
  }
}

TEST_F(MeshTest, OneDeclarationOfTheFiveElementsServesEveryMesh) {
  WriteFile("fan.mesh", FanMeshBytes(1));
  Mesh* second = new Mesh{};
  ASSERT_TRUE(LoadMeshFile(mesh, "fan.mesh"));
  ASSERT_TRUE(LoadMeshFile(second, "fan.mesh"));
  ASSERT_TRUE(UploadMesh(mesh));
  // The first upload creates the declaration and keeps it in graphics, where the second finds it.
  // Each upload still sets it on the device, so one creation goes with two sets.
  IDirect3DVertexDeclaration9* declaration = graphics.vertexDeclaration;
  ASSERT_NE(declaration, nullptr);
  ASSERT_TRUE(UploadMesh(second));
  EXPECT_EQ(graphics.vertexDeclaration, declaration);
  EXPECT_EQ(journal::LinesOf("IDirect3DDevice9::CreateVertexDeclaration").size(), 1u);
  const std::vector<std::string> sets = journal::LinesOf("IDirect3DDevice9::SetVertexDeclaration");
  ASSERT_EQ(sets.size(), 2u);
  for (const std::string& set : sets) EXPECT_EQ(ArgumentsOf(set).back(), Pointer(declaration));

  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
  UINT count = MAXD3DDECLLENGTH;
  ASSERT_EQ(declaration->GetDeclaration(elements, &count), D3D_OK);
  // The offsets follow from the sizes: two fields of three floats, one of two floats and a 4-byte
  // colour stand at 0, 12, 24 and 32, and the vertex ends at 36, the stride that the scene's draws
  // use.
  const D3DVERTEXELEMENT9 expected[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 32, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      D3DDECL_END(),
  };
  // Four fields plus the end marker. The count is asserted first because the comparison below
  // reads five elements.
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(std::memcmp(elements, expected, sizeof expected), 0);
  DestroyMesh(second);
}

TEST_F(MeshTest, AnEmptyMeshAsksForZeroLengthBuffers) {
  // Counts of 0 and 0 make a valid file, so the load succeeds and it is the upload that fails, at
  // its first buffer.
  WriteFile("empty.mesh", MeshFileBytes(0, 0, {}, {}));
  ASSERT_TRUE(LoadMeshFile(mesh, "empty.mesh"));
  const bool uploaded = UploadMesh(mesh);
  const std::vector<std::string> create = journal::LinesOf("IDirect3DDevice9::CreateVertexBuffer");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(ArgumentsOf(create[0])[ArgumentsOf(create[0]).size() - 6], "0");
  // Direct3D refuses buffers of no bytes.
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(TestWindow(), "DirectX failed to create a vertex buffer",
                                                                "No Vertex Buffer")});
}

// Derives from GraphicsTest directly, because each round has to start its own device with other
// flags.
class MeshUsageTest : public GraphicsTest {};

TEST_F(MeshUsageTest, SoftwareVertexProcessingAddsTheSoftwareUsage) {
  // 24 is the usual 8 plus 16. The extra 16 is expected for pure software processing only, not for
  // mixed.
  const std::pair<DWORD, const char*> cases[] = {
      {D3DCREATE_SOFTWARE_VERTEXPROCESSING, "24"},
      {D3DCREATE_HARDWARE_VERTEXPROCESSING, "8"},
      {D3DCREATE_MIXED_VERTEXPROCESSING, "8"},
  };
  WriteFile("fan.mesh", FanMeshBytes(1));
  for (const auto& [flags, usage] : cases) {
    ShutDownGraphics();
    StartDevice(flags);
    Mesh* mesh = new Mesh{};
    ASSERT_TRUE(LoadMeshFile(mesh, "fan.mesh"));
    EXPECT_TRUE(UploadMesh(mesh));
    for (const char* create : {"IDirect3DDevice9::CreateVertexBuffer", "IDirect3DDevice9::CreateIndexBuffer"}) {
      const std::vector<std::string> arguments = ArgumentsOf(journal::LinesOf(create).at(0));
      EXPECT_EQ(arguments[arguments.size() - 5], usage) << create << " " << flags;
    }
    // The mesh goes before the next round shuts the device down, since its buffers came from that
    // device.
    DestroyMesh(mesh);
  }
}

struct UploadFailureCase {
  const char* call;
  const char* text;
  const char* caption;
  bool vertexBuffer;  // what the mesh holds afterwards
  bool indexBuffer;
  std::vector<std::string> nextCalls;  // calls that must not have been made
};

TEST_F(MeshTest, EachUploadFailureShowsOneMessageAndKeepsWhatWasCreated) {
  // The cases follow the order of the upload's steps. Nothing is rolled back: a buffer that was
  // created stays in the mesh even when its lock or unlock fails, and DestroyMesh releases it
  // later. A failed Lock must not be followed by Unlock.
  const UploadFailureCase cases[] = {
      {"IDirect3DDevice9::GetCreationParameters", "DirectX failed to get device creation parameters", "No Vertex Buffer",
       false, false, {"IDirect3DDevice9::CreateVertexDeclaration"}},
      {"IDirect3DDevice9::CreateVertexDeclaration", "DirectX failed to create a Direct3D9 vertex declaration",
       "No Vertex Declaration", false, false, {"IDirect3DDevice9::SetVertexDeclaration"}},
      {"IDirect3DDevice9::SetVertexDeclaration", "DirectX failed to set the vertex declaration", "No Vertex Declaration",
       false, false, {"IDirect3DDevice9::CreateVertexBuffer"}},
      {"IDirect3DDevice9::CreateVertexBuffer", "DirectX failed to create a vertex buffer", "No Vertex Buffer", false,
       false, {"IDirect3DVertexBuffer9::Lock", "IDirect3DDevice9::CreateIndexBuffer"}},
      {"IDirect3DVertexBuffer9::Lock", "DirectX failed to lock the vertex buffer", "No Vertex Buffer", true, false,
       {"IDirect3DVertexBuffer9::Unlock", "IDirect3DDevice9::CreateIndexBuffer"}},
      {"IDirect3DVertexBuffer9::Unlock", "DirectX failed to unlock the vertex buffer", "No Vertex Buffer", true, false,
       {"IDirect3DDevice9::CreateIndexBuffer"}},
      {"IDirect3DDevice9::CreateIndexBuffer", "DirectX failed to create an index buffer", "No Index Buffer", true, false,
       {"IDirect3DIndexBuffer9::Lock"}},
      {"IDirect3DIndexBuffer9::Lock", "DirectX failed to lock the index buffer", "No Index Buffer", true, true,
       {"IDirect3DIndexBuffer9::Unlock"}},
      {"IDirect3DIndexBuffer9::Unlock", "DirectX failed to unlock the index buffer", "No Index Buffer", true, true, {}},
  };
  WriteFile("fan.mesh", FanMeshBytes(2));
  for (const UploadFailureCase& test : cases) {
    // The declaration outlives a mesh. Left in place, it would let the next upload skip
    // CreateVertexDeclaration, and the case that makes this call fail would never reach its
    // failure.
    if (graphics.vertexDeclaration != nullptr) {
      graphics.vertexDeclaration->Release();
      graphics.vertexDeclaration = nullptr;
    }
    Mesh* failing = new Mesh{};
    ASSERT_TRUE(LoadMeshFile(failing, "fan.mesh"));
    journal::Reset();
    journal::FailCall(test.call);
    EXPECT_FALSE(UploadMesh(failing)) << test.call;
    EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(TestWindow(), test.text, test.caption)}) << test.call;
    EXPECT_EQ(failing->vertexBuffer != nullptr, test.vertexBuffer) << test.call;
    EXPECT_EQ(failing->indexBuffer != nullptr, test.indexBuffer) << test.call;
    for (const std::string& next : test.nextCalls) EXPECT_TRUE(journal::LinesOf(next).empty()) << test.call << " " << next;

    // From here the journal holds the work of DestroyMesh alone, which must release exactly the
    // buffers that the failed upload left, vertex before index.
    journal::Reset();
    DestroyMesh(failing);
    std::vector<std::string> released;
    for (const std::string& line : ReleaseLines()) released.push_back(NameOf(line));
    std::vector<std::string> expected;
    if (test.vertexBuffer) expected.push_back("IDirect3DVertexBuffer9::Release");
    if (test.indexBuffer) expected.push_back("IDirect3DIndexBuffer9::Release");
    EXPECT_EQ(released, expected) << test.call;
  }
}

}  // namespace
}  // namespace graphics_test
