// Shader loads: the whole-file read, every failure message, incomplete files, the colour step.
#include "GraphicsTestSupport.h"
#include "graphics/Shader.h"

namespace graphics_test {
namespace {

// A fixture that puts one vertex and one fragment shader on disk and loads them into a single
// Material, whose shader and constant table pointers the tests read directly. Most checks go by
// the journal of platform calls, so a test that loads more than once resets the journal before
// each load it examines.
class ShaderTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    StartDevice();
    WriteFile("shaders/test.vs", VertexShaderTokens());
    WriteFile("shaders/test.ps", FragmentShaderTokens());
  }
  // The material goes first, before the base class takes down what it set up. A test that releases
  // the material itself must set the field to null, so that no freed pointer arrives here.
  void TearDown() override {
    ReleaseMaterial(material);
    GraphicsTest::TearDown();
  }

  // std::nullopt asks for the defaults declared in the shader, a colour replaces them. Both
  // results land in the fixture's material.
  bool LoadFragment(const char* path, const std::optional<MaterialColor>& color) {
    return LoadFragmentShader(path, color, &material->fragmentShader, &material->fragmentConstantTable);
  }
  bool LoadVertex(const char* path) { return LoadVertexShader(path, &material->vertexShader, &material->vertexConstantTable); }

  // Reads one register, four floats, back from the device. The array starts at zero, so a failed
  // read reports its error and still returns defined values.
  static std::array<float, 4> FragmentRegister(UINT index) {
    std::array<float, 4> value{};
    EXPECT_EQ(graphics.device->GetPixelShaderConstantF(index, value.data(), 1), D3D_OK);
    return value;
  }

  static size_t CountOf(const char* name) { return journal::LinesOf(name).size(); }

  // gtest builds a new fixture for each test, so no shader or table carries over from one test to
  // the next.
  Material* material = new Material{};
};

// The journal is compared as a whole, so a second read, a seek or a call made by ReleaseShaderFile
// would fail the test just as a missing CloseHandle would.
TEST_F(ShaderTest, ReadsTheWholeFileThroughOneHandle) {
  ShaderFile block;
  ASSERT_TRUE(ReadWholeFile("shaders/test.ps", block));
  const std::vector<uint32_t> tokens = FragmentShaderTokens();
  ASSERT_EQ(block.byteCount, tokens.size() * 4);
  EXPECT_EQ(std::memcmp(block.bytes, tokens.data(), block.byteCount), 0);
  ReleaseShaderFile(block);
  EXPECT_EQ(block.bytes, nullptr);

  std::vector<std::string> names;
  for (const std::string& line : journal::Lines()) names.push_back(NameOf(line));
  EXPECT_EQ(names, (std::vector<std::string>{"CreateFileA", "GetFileSizeEx", "ReadFile", "CloseHandle"}));
  const std::vector<std::string> open = ArgumentsOf(journal::LinesOf("CreateFileA").at(0));
  // In CreateFileA's order: path, access, share mode, security attributes, disposition, flags,
  // template file.
  EXPECT_EQ(open, (std::vector<std::string>{"\"shaders/test.ps\"", "0x00120089", "0x00000001", "NULL", "3", "0x00000080",
                                             "NULL"}));
  // The third argument is the number of bytes asked for and the fifth the OVERLAPPED pointer: one
  // synchronous read requests the whole size at once.
  const std::vector<std::string> read = ArgumentsOf(journal::LinesOf("ReadFile").at(0));
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read[2], std::to_string(tokens.size() * 4));
  EXPECT_EQ(read[4], "NULL");
}

// An empty file counts as read: the block pointer is set and only the byte count is zero. It is
// turned down later, by IsCompleteShader, and so reported as a failed creation and not as an
// unreadable file.
TEST_F(ShaderTest, AnEmptyFileIsReadAsABlockOfNoBytes) {
  WriteFile("empty.ps", "");
  ShaderFile block;
  EXPECT_TRUE(ReadWholeFile("empty.ps", block));
  EXPECT_NE(block.bytes, nullptr);
  EXPECT_EQ(block.byteCount, 0u);
  EXPECT_FALSE(IsCompleteShader(block));
  ReleaseShaderFile(block);
}

// One way for the read to fail: the named call is made to fail on a file that exists, or the path
// itself leads nowhere.
struct ReadFailureCase {
  const char* fault;  // nullptr: the file does not exist
  const char* path;
};

// Six cases run for both kinds of shader. A failing CloseHandle counts as a failed read too,
// although the bytes have arrived by then.
TEST_F(ShaderTest, AFileThatCannotBeReadNamesItsPathAndTouchesNoDeviceState) {
  const ReadFailureCase cases[] = {
      {nullptr, "shaders/missing.ps"}, {nullptr, ""},           {"CreateFileA", "shaders/test.ps"},
      {"GetFileSizeEx", "shaders/test.ps"}, {"ReadFile", "shaders/test.ps"}, {"CloseHandle", "shaders/test.ps"},
  };
  for (bool fragment : {true, false}) {
    for (const ReadFailureCase& test : cases) {
      const char* path = test.path;
      // The vertex pass swaps in its own file for the cases with a fault. The missing and the
      // empty path stay as they are.
      std::string vertexPath = path;
      if (!fragment && std::string(path) == "shaders/test.ps") vertexPath = "shaders/test.vs";
      // A recognisable value in the colour register, which must still be there after the load. It
      // is written before the reset, so the journal below holds the calls of the load alone.
      const float marker[4] = {9.0f, 8.0f, 7.0f, 6.0f};
      graphics.device->SetPixelShaderConstantF(colorRegister, marker, 1);
      journal::Reset();
      if (test.fault != nullptr) journal::FailCall(test.fault);
      // The fragment load is given a colour on purpose: had it gone on to the colour step, 255,
      // 128, 0 would have replaced the marker.
      const bool loaded = fragment ? LoadFragment(path, MaterialColor{255, 128, 0}) : LoadVertex(vertexPath.c_str());
      const std::string label = std::string(fragment ? "fragment " : "vertex ") + (test.fault ? test.fault : path);
      EXPECT_FALSE(loaded) << label;
      // The path is appended exactly as it was passed, so for the empty path the text ends right
      // after "file ". The whole text is compared, and any change of wording in the loader has to
      // be made here as well.
      const std::string text = fragment ? std::string("DirectX failed to compiled the fragment shader from the file ") + path
                                        : "DirectX failed to compiled the vertex shader from the file " + vertexPath;
      EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(TestWindow(), text, fragment ? "No Fragment Shader"
                                                                                                 : "No Vertex Shader")})
          << label;
      EXPECT_EQ(CountOf("D3DXGetShaderConstantTable"), 0u) << label;
      EXPECT_EQ(CountOf("ID3DXConstantTable::SetFloatArray") + CountOf("ID3DXConstantTable::SetDefaults"), 0u) << label;
      EXPECT_EQ(CountOf("IDirect3DDevice9::CreatePixelShader") + CountOf("IDirect3DDevice9::CreateVertexShader"), 0u)
          << label;
      // The cases share one material, so these checks also show that no earlier case left a
      // pointer behind.
      EXPECT_EQ(material->fragmentConstantTable, nullptr) << label;
      EXPECT_EQ(material->vertexConstantTable, nullptr) << label;
      EXPECT_EQ(material->fragmentShader, nullptr) << label;
      EXPECT_EQ(material->vertexShader, nullptr) << label;
      EXPECT_EQ(FragmentRegister(colorRegister), (std::array<float, 4>{9.0f, 8.0f, 7.0f, 6.0f})) << label;
      // A handle that was opened is closed again, whatever failed after it.
      if (test.fault != nullptr && std::string(test.fault) != "CreateFileA") {
        // The count includes the CloseHandle that is made to fail: it is tried once and not
        // repeated. With CreateFileA failing there is no handle to close.
        EXPECT_EQ(CountOf("CloseHandle"), 1u) << label;
      }
    }
  }
}

// The size is refused after the file is opened and before anything is read, and the handle is
// still closed.
TEST_F(ShaderTest, AFileOfFourGibibytesOrMoreIsUnreadable) {
  // A sparse file: its size is what counts, not its bytes.
  {
    // The inner block closes the stream, so the file has its full size before it is read.
    std::ofstream out("huge.ps", std::ios::binary);
    // One byte written at offset 2^32 + 8 makes the size 2^32 + 9. The low 32 bits alone would say
    // 9, so a reader that dropped the high half would take this for a tiny file.
    out.seekp((std::streamoff{1} << 32) + 8);
    out.put('\0');
  }
  journal::Reset();
  ShaderFile block;
  EXPECT_FALSE(ReadWholeFile("huge.ps", block));
  EXPECT_EQ(block.bytes, nullptr);
  EXPECT_EQ(CountOf("ReadFile"), 0u);
  EXPECT_EQ(CountOf("CloseHandle"), 1u);
}

// The tokens are given as a fragment shader; the vertex pass adapts them.
struct IncompleteCase {
  const char* name;
  std::vector<uint32_t> tokens;
};

// These files can be read, so the message is the one for a failed creation and names no path. The
// check of the tokens comes before both the constant table and the device.
TEST_F(ShaderTest, IncompleteFilesAreReportedAsFailedCreationsWithoutReachingThePlatform) {
  std::vector<uint32_t> noEnd = FragmentShaderTokens();
  noEnd.pop_back();
  std::vector<uint32_t> overlongComment = {0xFFFF0200, 0x0010FFFE, 0x0000FFFF};  // comment of 16 tokens, 1 present
  // The instruction's length field announces three tokens and two follow, so the last token
  // belongs to the instruction and does not count as the end. Searching for the end value anywhere
  // in the file would wrongly accept this.
  std::vector<uint32_t> overlongInstruction = {0xFFFF0200, 0x03000001, 0x800F0800, 0x0000FFFF};
  std::vector<uint32_t> oddLength = FragmentShaderTokens();
  const IncompleteCase cases[] = {
      {"empty", {}},
      {"version only", {0xFFFF0200}},
      {"no end token", noEnd},
      {"comment running past the end", overlongComment},
      {"instruction running past the end", overlongInstruction},
      {"not a shader", {0x12345678, 0x0000FFFF}},
  };
  for (bool fragment : {true, false}) {
    for (const IncompleteCase& test : cases) {
      std::vector<uint32_t> tokens = test.tokens;
      // Turns the fragment version token into the vertex one, so that the vertex pass meets the
      // named defect in a stream of its own kind. The case that is not a shader keeps its first
      // token.
      if (!tokens.empty() && !fragment && tokens[0] == 0xFFFF0200) tokens[0] = 0xFFFE0200;
      WriteFile("incomplete.shader", tokens);
      journal::Reset();
      const bool loaded = fragment ? LoadFragment("incomplete.shader", std::nullopt) : LoadVertex("incomplete.shader");
      const std::string label = std::string(fragment ? "fragment " : "vertex ") + test.name;
      EXPECT_FALSE(loaded) << label;
      EXPECT_EQ(MessageBoxes(),
                std::vector<MessageBox>{fragment ? ExpectedBox(TestWindow(), "DirectX failed to create the fragment shader",
                                                               "No Fragment Shader")
                                                 : ExpectedBox(TestWindow(), "DirectX failed to create the vertex shader",
                                                               "No Vertex Shader")})
          << label;
      EXPECT_EQ(CountOf("D3DXGetShaderConstantTable") + CountOf("ID3DXConstantTable::SetDefaults") +
                    CountOf("IDirect3DDevice9::CreatePixelShader") + CountOf("IDirect3DDevice9::CreateVertexShader"),
                0u)
          << label;
    }
  }
  // A whole shader followed by a stray byte still ends within its size.
  std::string bytes(reinterpret_cast<const char*>(oddLength.data()), oddLength.size() * 4);
  // The size is now 4n + 1 bytes. What follows the end token is ignored, and the size need not be
  // a multiple of four.
  WriteFile("odd.ps", bytes + "\x01");
  EXPECT_TRUE(LoadFragment("odd.ps", std::nullopt));
}

// Cuts both shaders at every byte, not just between tokens: for n tokens, the lengths 0 to 4n - 1
// must fail and 4n must pass.
TEST_F(ShaderTest, OnlyAStreamThatReachesItsEndTokenIsComplete) {
  for (const std::vector<uint32_t>& tokens : {VertexShaderTokens(), FragmentShaderTokens()}) {
    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(tokens.data()),
                                     reinterpret_cast<const uint8_t*>(tokens.data()) + tokens.size() * 4);
    for (size_t length = 0; length <= bytes.size(); ++length) {
      // The copy holds exactly `length` bytes, so reading beyond the byte count would leave the
      // vector. For length 0 its data pointer may be null, and the answer has to come from the
      // count.
      std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + long(length));
      const ShaderFile block{copy.data(), uint32_t(length)};
      EXPECT_EQ(IsCompleteShader(block), length == bytes.size()) << length;
    }
  }
}

// Channels are divided by 255. The colour goes through the constant table into the device before
// the shader is created, so the write does not depend on the creation.
TEST_F(ShaderTest, TheColourIsWrittenOnceAtLoadByName) {
  ASSERT_TRUE(LoadFragment("shaders/test.ps", MaterialColor{255, 128, 0}));
  const std::vector<std::string> sets = journal::LinesOf("ID3DXConstantTable::SetFloatArray");
  ASSERT_EQ(sets.size(), 1u);
  const std::vector<std::string> arguments = ArgumentsOf(sets[0]);
  EXPECT_EQ(arguments.front(), Pointer(graphics.device));
  EXPECT_EQ(arguments[arguments.size() - 2], "\"g_color_perMaterial\"");
  EXPECT_EQ(arguments.back(), "3");
  EXPECT_EQ(CountOf("ID3DXConstantTable::SetDefaults"), 0u);
  std::vector<std::string> names;
  // Starting at the table leaves out the calls that read the file.
  for (const std::string& line : LinesFrom(journal::Lines(), "D3DXGetShaderConstantTable")) names.push_back(NameOf(line));
  EXPECT_EQ(names, (std::vector<std::string>{"D3DXGetShaderConstantTable", "ID3DXConstantTable::SetFloatArray",
                                             "IDirect3DDevice9::SetPixelShaderConstantF",
                                             "IDirect3DDevice9::CreatePixelShader"}));
  // Three floats are set, so the register's fourth component is not compared.
  const std::array<float, 4> value = FragmentRegister(colorRegister);
  EXPECT_EQ(value[0], 1.0f);
  EXPECT_EQ(value[1], 128.0f / 255.0f);
  EXPECT_EQ(value[2], 0.0f);
  EXPECT_NE(material->fragmentShader, nullptr);
  EXPECT_NE(material->fragmentConstantTable, nullptr);
}

// The two ways to fill the register exclude each other: SetDefaults runs only when no colour is
// given.
TEST_F(ShaderTest, WithoutAColourTheDeclaredDefaultsAreWritten) {
  ASSERT_TRUE(LoadFragment("shaders/test.ps", std::nullopt));
  EXPECT_EQ(CountOf("ID3DXConstantTable::SetDefaults"), 1u);
  EXPECT_EQ(CountOf("ID3DXConstantTable::SetFloatArray"), 0u);
  const std::array<float, 4> value = FragmentRegister(colorRegister);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(value[i], colorDefault[i]) << i;
}

// The colour lives in a device register and not in the material, so of two loaded materials the
// later one decides the value, even while the first still exists.
TEST_F(ShaderTest, TheLastLoadedColourStaysInTheDevice) {
  Material* second = new Material{};
  ASSERT_TRUE(LoadFragment("shaders/test.ps", MaterialColor{255, 255, 255}));
  // Values outside 0 to 255 are not clamped: 510 gives 2, -255 gives -1.
  ASSERT_TRUE(LoadFragmentShader("shaders/test.ps", MaterialColor{510, -255, 1}, &second->fragmentShader,
                                 &second->fragmentConstantTable));
  const std::array<float, 4> value = FragmentRegister(colorRegister);
  EXPECT_EQ(value[0], 2.0f);
  EXPECT_EQ(value[1], -1.0f);
  EXPECT_EQ(value[2], 1.0f / 255.0f);
  ReleaseMaterial(second);
}

// Creating the shader is the last step, so when it fails the table is already stored and the
// colour already written.
TEST_F(ShaderTest, AFailedCreationKeepsTheTableAndTheColourStep) {
  journal::FailCall("IDirect3DDevice9::CreatePixelShader");
  EXPECT_FALSE(LoadFragment("shaders/test.ps", MaterialColor{0, 0, 255}));
  EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(TestWindow(), "DirectX failed to create the fragment shader",
                                                                "No Fragment Shader")});
  EXPECT_NE(material->fragmentConstantTable, nullptr);
  EXPECT_EQ(material->fragmentShader, nullptr);
  EXPECT_EQ(FragmentRegister(colorRegister)[2], 1.0f);

  // Clears the first box, so the list below holds only the one from the vertex load.
  journal::Reset();
  journal::FailCall("IDirect3DDevice9::CreateVertexShader");
  EXPECT_FALSE(LoadVertex("shaders/test.vs"));
  EXPECT_EQ(MessageBoxes(), std::vector<MessageBox>{ExpectedBox(TestWindow(), "DirectX failed to create the vertex shader",
                                                                "No Vertex Shader")});
  EXPECT_NE(material->vertexConstantTable, nullptr);
  EXPECT_EQ(material->vertexShader, nullptr);

  // The material holds the two tables and nothing else.
  journal::Reset();
  // Released here and not in TearDown so that the journal can be read afterwards. Both creations
  // failed, which leaves two tables to release.
  ReleaseMaterial(material);
  material = nullptr;
  std::vector<std::string> released;
  for (const std::string& line : ReleaseLines()) released.push_back(NameOf(line));
  EXPECT_EQ(released, (std::vector<std::string>{"ID3DXConstantTable::Release", "ID3DXConstantTable::Release"}));
}

// The search text matches the calls for pixel and for vertex constants alike, so neither kind of
// register may be touched.
TEST_F(ShaderTest, AVertexShaderLoadWritesNoDeviceConstants) {
  ASSERT_TRUE(LoadVertex("shaders/test.vs"));
  EXPECT_NE(material->vertexShader, nullptr);
  EXPECT_NE(material->vertexConstantTable, nullptr);
  for (const std::string& line : journal::Lines()) {
    EXPECT_EQ(NameOf(line).find("ShaderConstantF"), std::string::npos) << line;
    EXPECT_NE(NameOf(line), "ID3DXConstantTable::SetDefaults");
    EXPECT_NE(NameOf(line), "ID3DXConstantTable::SetFloatArray");
  }
}

}  // namespace
}  // namespace graphics_test
