// Material files: keys and colour, the shared script state, sampler, release, malformed files.
#include "GraphicsTestSupport.h"

namespace graphics_test {
namespace {

// Each test starts with a running device, the shader and texture files that scripts name by
// relative path, and one empty Material. A test that loads more than once must release the record
// and put a new one in the pointer first, because TearDown releases whatever the pointer holds at
// the end.
class MaterialTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    StartDevice();
    WriteFile("shaders/test.vs", VertexShaderTokens());
    WriteFile("shaders/test.ps", FragmentShaderTokens());
    WriteFile("textures/test.tga", TextureBytes());
  }
  void TearDown() override {
    // The material goes before the base class tears down, because its shaders and texture come
    // from the device. The pointer may be null here: the release test leaves it so, and
    // ReleaseMaterial has to accept that.
    ReleaseMaterial(material);
    GraphicsTest::TearDown();
  }

  // Runs one script and checks that the Lua stack is as high afterwards as before. Values left
  // behind would add up, because later loads use the same state. The journal is reset first, so
  // what a test reads afterwards comes from this load alone.
  void Load(const std::string& text) {
    WriteFile("test.mat.lua", text);
    journal::Reset();
    // Before the first load there may be no state yet. The depth then counts as 0, so a state made
    // by that load must end with an empty stack.
    const int depth = materialScriptState != nullptr ? lua_gettop(materialScriptState) : 0;
    LoadMaterial(material, "test.mat.lua");
    ASSERT_NE(materialScriptState, nullptr);
    EXPECT_EQ(lua_gettop(materialScriptState), depth) << text;
  }

  static std::array<float, 4> FragmentRegister(UINT index) {
    std::array<float, 4> value{};
    EXPECT_EQ(graphics.device->GetPixelShaderConstantF(index, value.data(), 1), D3D_OK);
    return value;
  }

  Material* material = new Material{};
};

TEST_F(MaterialTest, ACompleteFileFillsEveryField) {
  Load(MaterialText());
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_NE(material->vertexConstantTable, nullptr);
  EXPECT_NE(material->fragmentConstantTable, nullptr);
  EXPECT_NE(material->vertexShader, nullptr);
  EXPECT_NE(material->fragmentShader, nullptr);
  EXPECT_NE(material->texture, nullptr);
  EXPECT_EQ(material->samplerIndex, samplerRegister);

  // Texture, fragment shader, vertex shader, sampler: in that order.
  std::vector<std::string> steps;
  // Only these five calls are kept. Others may come between them, but a second call to one of the
  // five would lengthen the list and break the comparison.
  for (const std::string& line : journal::Lines()) {
    const std::string name = NameOf(line);
    if (name == "D3DXCreateTextureFromFileA" || name == "IDirect3DDevice9::CreatePixelShader" ||
        name == "IDirect3DDevice9::CreateVertexShader" || name == "ID3DXConstantTable::GetConstantByName" ||
        name == "ID3DXConstantTable::GetSamplerIndex")
      steps.push_back(name);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"D3DXCreateTextureFromFileA", "IDirect3DDevice9::CreatePixelShader",
                                             "IDirect3DDevice9::CreateVertexShader",
                                             "ID3DXConstantTable::GetConstantByName",
                                             "ID3DXConstantTable::GetSamplerIndex"}));
  const std::vector<std::string> texture = ArgumentsOf(journal::LinesOf("D3DXCreateTextureFromFileA").at(0));
  EXPECT_EQ(texture.at(0), Pointer(graphics.device));
  EXPECT_EQ(texture.at(1), "\"textures/test.tga\"");
  const std::vector<std::string> lookup = ArgumentsOf(journal::LinesOf("ID3DXConstantTable::GetConstantByName").at(0));
  EXPECT_EQ(lookup, (std::vector<std::string>{"NULL", "\"g_diffuse\""}));
}

struct ColorCase {
  const char* color;  // the "color" entry, or empty for none
  std::array<int32_t, 3> expected;
};

// Three channels begin at 255 and the table's entries replace them from the front, so {64} gives
// 64, 255, 255, and a fourth or fifth entry has no effect. 12.5 becomes 12, the text '7' becomes
// 7, and -3 is not clamped: it reaches the shader as -3 / 255, about -0.0118.
TEST_F(MaterialTest, ColourEntriesUpToTheLengthOverwriteWhite) {
  const ColorCase cases[] = {
      {"color = {}", {255, 255, 255}},
      {"color = {64}", {64, 255, 255}},
      {"color = {255, 128, 0}", {255, 128, 0}},
      {"color = {10, 20, 30, 40, 50}", {10, 20, 30}},
      {"color = {12.5, '7', -3}", {12, 7, -3}},  // halves to even, numeric text
  };
  for (const ColorCase& test : cases) {
    ReleaseMaterial(material);
    material = new Material{};
    Load(MaterialText(test.color));
    EXPECT_TRUE(MessageBoxes().empty()) << test.color;
    // An empty table still counts as a colour: white is written with one SetFloatArray and the
    // shader's defaults are left alone.
    EXPECT_EQ(journal::LinesOf("ID3DXConstantTable::SetFloatArray").size(), 1u) << test.color;
    EXPECT_TRUE(journal::LinesOf("ID3DXConstantTable::SetDefaults").empty()) << test.color;
    const std::array<float, 4> value = FragmentRegister(colorRegister);
    // The comparison is exact, so the loader must divide by 255 in float as is done here. The
    // fourth float is not compared.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(value[i], static_cast<float>(test.expected[i]) / 255.0f) << test.color << " " << i;
  }
}

TEST_F(MaterialTest, WithoutAColourTheShaderDefaultsAreWritten) {
  // Setting a key to nil in a table constructor leaves it absent, and that is the case where
  // SetDefaults runs in place of SetFloatArray.
  Load(MaterialText("color = nil"));
  EXPECT_EQ(journal::LinesOf("ID3DXConstantTable::SetDefaults").size(), 1u);
  EXPECT_TRUE(journal::LinesOf("ID3DXConstantTable::SetFloatArray").empty());
  EXPECT_EQ(FragmentRegister(colorRegister)[1], colorDefault[1]);
}

TEST_F(MaterialTest, GlobalsOfOneFileAreSeenByTheNext) {
  // The first script sets a global and returns an empty table, which names no shaders and so
  // causes messages of its own. The second Load resets the journal, so the empty message list
  // below speaks for the second script only. Its ps_path has a value only if both scripts ran in
  // one Lua state.
  Load("shared_fragment_path = 'shaders/test.ps' return {}");
  ReleaseMaterial(material);
  material = new Material{};
  Load("return { vs_path = 'shaders/test.vs', ps_path = shared_fragment_path }");
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_NE(material->fragmentShader, nullptr);
  EXPECT_NE(material->vertexShader, nullptr);
}

TEST_F(MaterialTest, MissingTextureAndUndeclaredSamplerAreSilent) {
  // Without a texture key no texture call is made at all. The sampler name is not a constant of
  // the shader, so GetSamplerIndex is skipped and the index stays 0.
  Load("return { vs_path = 'shaders/test.vs', ps_path = 'shaders/test.ps', sampler = 'g_nothing' }");
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_EQ(material->texture, nullptr);
  EXPECT_TRUE(journal::LinesOf("D3DXCreateTextureFromFileA").empty());
  EXPECT_EQ(material->samplerIndex, 0u);
  EXPECT_TRUE(journal::LinesOf("ID3DXConstantTable::GetSamplerIndex").empty());

  ReleaseMaterial(material);
  material = new Material{};
  Load(MaterialText("texture = 'textures/missing.png'"));
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_EQ(material->texture, nullptr);
}

TEST_F(MaterialTest, BothShadersMissingShowsTheFragmentMessageFirst) {
  // The texture is loaded before the shaders are tried, and their failure does not undo it. With
  // no fragment constant table there is nothing to look g_diffuse up in, so the sampler index
  // stays 0.
  Load("return { vs_path = 'no.vs', ps_path = 'no.ps', texture = 'textures/test.tga', sampler = 'g_diffuse' }");
  EXPECT_EQ(MessageBoxes(),
            (std::vector<MessageBox>{
                ExpectedBox(TestWindow(), "DirectX failed to compiled the fragment shader from the file no.ps",
                            "No Fragment Shader"),
                ExpectedBox(TestWindow(), "DirectX failed to compiled the vertex shader from the file no.vs",
                            "No Vertex Shader")}));
  EXPECT_NE(material->texture, nullptr);
  EXPECT_EQ(material->vertexShader, nullptr);
  EXPECT_EQ(material->fragmentShader, nullptr);
  EXPECT_EQ(material->vertexConstantTable, nullptr);
  EXPECT_EQ(material->fragmentConstantTable, nullptr);
  EXPECT_EQ(material->samplerIndex, 0u);
}

// A script, the messages it must cause in their order, and which shaders the material holds
// afterwards. An empty list of boxes means that the load must be silent.
struct MalformedCase {
  const char* name;
  std::string text;  // the file; empty: no file at all
  std::vector<std::pair<std::string, std::string>> boxes;  // text (after "The material file test.mat.lua ") and caption
  bool fragmentShader;
  bool vertexShader;
};

TEST_F(MaterialTest, MalformedFilesAreReportedAndLoadWhatTheyCan) {
  const std::string shaders = "vs_path = 'shaders/test.vs', ps_path = 'shaders/test.ps'";
  // A script's last result is the one that counts: a table followed by 5 is refused, 5 followed by
  // a table is accepted. A wrong colour costs a message but not the shaders. The growing string
  // doubles from one byte, so 28 rounds bring it to 256 MB, long before ten million instructions.
  // The good file must stay last, since it shows that the shared state still works after both
  // limits were hit.
  const MalformedCase cases[] = {
      {"no file", "", {{"could not be loaded: cannot open test.mat.lua", "No Material"}}, false, false},
      {"syntax error", "return {", {{"could not be loaded: test.mat.lua(1): error: ", "No Material"}}, false, false},
      {"runtime error", "local x = nil + 1 return {}", {{"could not be run: test.mat.lua(1): error: ", "No Material"}},
       false, false},
      {"no result", "local x = 1", {{"does not return a material table", "No Material"}}, false, false},
      {"a number", "return 5", {{"does not return a material table", "No Material"}}, false, false},
      {"table then number", "return { " + shaders + " }, 5", {{"does not return a material table", "No Material"}},
       false, false},
      {"colour number", "return { " + shaders + ", color = 5 }",
       {{"has a \"color\" that is not a table", "No Material"}}, true, true},
      {"colour text", "return { " + shaders + ", color = 'red' }",
       {{"has a \"color\" that is not a table", "No Material"}}, true, true},
      {"colour empty text", "return { " + shaders + ", color = '' }",
       {{"has a \"color\" that is not a table", "No Material"}}, true, true},
      {"colour boolean", "return { " + shaders + ", color = true }",
       {{"has a \"color\" that is not a table", "No Material"}}, true, true},
      {"no vertex shader path", "return { ps_path = 'shaders/test.ps' }",
       {{"names no vertex shader file in \"vs_path\"", "No Vertex Shader"}}, true, false},
      {"no fragment shader path", "return { vs_path = 'shaders/test.vs' }",
       {{"names no fragment shader file in \"ps_path\"", "No Fragment Shader"}}, false, true},
      {"paths that are not text", "return { vs_path = {}, ps_path = false }",
       {{"names no fragment shader file in \"ps_path\"", "No Fragment Shader"},
        {"names no vertex shader file in \"vs_path\"", "No Vertex Shader"}},
       false, false},
      {"several results, table last", "return 5, { " + shaders + " }", {}, true, true},
      {"precompiled", "\x1bLuaR",
       {{"could not be loaded: test.mat.lua: precompiled chunks are not accepted", "No Material"}}, false, false},
      {"endless loop", "while true do end",
       {{"could not be run: test.mat.lua(1): error: instruction limit reached (10000000 instructions)",
         "No Material"}},
       false, false},
      {"endless growth", "local s = 'x' while true do s = s .. s end",
       {{"could not be run: test.mat.lua: error: memory limit reached (256 MB)", "No Material"}}, false, false},
      {"a good file after the limits", "return { " + shaders + " }", {}, true, true},
  };
  for (const MalformedCase& test : cases) {
    ReleaseMaterial(material);
    material = new Material{};
    std::filesystem::remove("test.mat.lua");
    // Load cannot serve a case without a file, because it would create one, so its journal reset
    // and stack check are repeated here.
    if (test.text.empty()) {
      journal::Reset();
      const int depth = materialScriptState != nullptr ? lua_gettop(materialScriptState) : 0;
      LoadMaterial(material, "test.mat.lua");
      EXPECT_EQ(lua_gettop(materialScriptState), depth);
    } else {
      Load(test.text);
    }
    const std::vector<MessageBox> boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), test.boxes.size()) << test.name;
    for (size_t i = 0; i < boxes.size(); ++i) {
      std::string expected = Quoted("The material file test.mat.lua " + test.boxes[i].first);
      expected.pop_back();  // a prefix: Lua's message may follow
      EXPECT_EQ(boxes[i].text.compare(0, expected.size(), expected), 0) << test.name << ": " << boxes[i].text;
      EXPECT_EQ(boxes[i].caption, Quoted(test.boxes[i].second)) << test.name;
      EXPECT_EQ(boxes[i].owner, Pointer(TestWindow())) << test.name;
      EXPECT_EQ(boxes[i].type, "0x00000010") << test.name;
    }
    EXPECT_EQ(material->fragmentShader != nullptr, test.fragmentShader) << test.name;
    EXPECT_EQ(material->vertexShader != nullptr, test.vertexShader) << test.name;
    EXPECT_EQ(material->samplerIndex, 0u) << test.name;
  }
}

TEST_F(MaterialTest, ReleaseGivesBackShadersTextureAndTables) {
  Load(MaterialText());
  journal::Reset();
  ReleaseMaterial(material);
  // Without this, TearDown would release the same record a second time.
  material = nullptr;
  std::vector<std::string> released;
  for (const std::string& line : ReleaseLines()) released.push_back(NameOf(line));
  // Both constant tables appear under the same name, so the list shows that two were released but
  // not which went first.
  EXPECT_EQ(released, (std::vector<std::string>{"IDirect3DVertexShader9::Release", "IDirect3DPixelShader9::Release",
                                                "IDirect3DTexture9::Release", "ID3DXConstantTable::Release",
                                                "ID3DXConstantTable::Release"}));
}

}  // namespace
}  // namespace graphics_test
