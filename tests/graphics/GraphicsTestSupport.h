// Shared pieces of the graphics tests: scene files, hand-built shaders, mesh files, journal parsing, fixture.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/Camera.h"
#include "graphics/Graphics.h"
#include "graphics/Material.h"
#include "graphics/Mesh.h"
#include "graphics/Scene.h"
#include "journal/journal.h"
#include "scripting/UserSettings.h"
#include "shader/constant_block.h"
#include "support/TempDirectory.h"

namespace graphics_test {

namespace journal = platform::journal;
namespace shader = platform::shader;

using ::TempDirectory;

inline void WriteFile(const std::string& name, const void* bytes, size_t size) {
  TempDirectory::Write(name, bytes, size);
}
inline void WriteFile(const std::string& name, const std::string& text) { TempDirectory::Write(name, text); }
template <typename Word>
void WriteFile(const std::string& name, const std::vector<Word>& words) {
  WriteFile(name, words.data(), words.size() * sizeof(Word));
}

// A handle no window owns: the device takes its size from the present parameters.
inline HWND TestWindow() { return reinterpret_cast<HWND>(uintptr_t(0x6A10)); }

// --- Shaders, token by token ---------------------------------------------------------------

using shader::ConstantBlock;
using shader::ConstantRecord;
using shader::ParameterClass;
using shader::ParameterType;
using shader::RegisterSet;

inline ConstantRecord FloatConstant(const std::string& name, uint16_t reg, uint16_t columns, uint16_t rows = 1) {
  ConstantRecord record;
  record.name = name;
  record.registerSet = RegisterSet::Float4;
  record.registerIndex = reg;
  record.registerCount = rows;
  record.type.typeClass = rows > 1 ? ParameterClass::MatrixRows : ParameterClass::Vector;
  record.type.type = ParameterType::Float;
  record.type.rows = rows;
  record.type.columns = columns;
  return record;
}

inline ConstantRecord SamplerConstant(const std::string& name, uint16_t reg) {
  ConstantRecord record;
  record.name = name;
  record.registerSet = RegisterSet::Sampler;
  record.registerIndex = reg;
  record.registerCount = 1;
  record.type.typeClass = ParameterClass::Object;
  record.type.type = ParameterType::Sampler2D;
  return record;
}

inline std::vector<uint32_t> ShaderTokens(uint32_t version, const std::vector<ConstantRecord>& constants,
                                          const std::vector<uint32_t>& instructions) {
  ConstantBlock block;
  block.creator = "graphics tests";
  block.version = version;
  block.target = (version >> 16) == 0xFFFE ? "vs_2_0" : "ps_2_0";
  block.constants = constants;
  std::vector<uint32_t> tokens{version};
  const std::vector<uint32_t> comment = shader::ConstantBlockComment(shader::BuildConstantBlock(block));
  tokens.insert(tokens.end(), comment.begin(), comment.end());
  tokens.insert(tokens.end(), instructions.begin(), instructions.end());
  tokens.push_back(0x0000FFFF);
  return tokens;
}

// vs_2_0: dcl_position v0; mov oPos, v0. Declares the three transforms at c0, c4 and c8.
inline std::vector<uint32_t> VertexShaderTokens() {
  return ShaderTokens(0xFFFE0200,
                      {FloatConstant("g_transform_modelToWorld", 0, 4, 4),
                       FloatConstant("g_transform_worldToView", 4, 4, 4),
                       FloatConstant("g_transform_viewToScreen", 8, 4, 4)},
                      {0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0xC00F0000, 0x90E40000});
}

// The register of g_color_perMaterial in the fragment shader, and its declared default.
constexpr uint32_t colorRegister = 5;
constexpr float colorDefault[4] = {0.25f, 0.5f, 0.75f, 0.0f};
constexpr uint32_t samplerRegister = 2;

// ps_2_0: mov oC0, c0. Declares the lights at c1 to c3, the colour (with a default) and a sampler.
inline std::vector<uint32_t> FragmentShaderTokens() {
  ConstantRecord color = FloatConstant("g_color_perMaterial", colorRegister, 3);
  color.hasDefault = true;
  color.defaultValue.resize(16);
  std::memcpy(color.defaultValue.data(), colorDefault, 16);
  return ShaderTokens(0xFFFF0200,
                      {FloatConstant("g_light_ambient", 1, 4), FloatConstant("g_light_direction_color", 2, 4),
                       FloatConstant("g_light_direction_dir", 3, 3), color,
                       SamplerConstant("g_diffuse", samplerRegister)},
                      {0x02000001, 0x800F0800, 0xA0E40000});
}

// A 2 x 2 uncompressed true-colour TGA.
inline std::vector<uint8_t> TextureBytes() {
  std::vector<uint8_t> bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
  for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), {0x40, 0x80, 0xC0});
  return bytes;
}

// --- Mesh files ------------------------------------------------------------------------------

inline MeshFileVertex FileVertex(float x, float y, float z, float r = 1.0f, float g = 1.0f, float b = 1.0f) {
  return MeshFileVertex{{x, y, z}, {0.0f, 0.0f, -1.0f}, {x, y}, {r, g, b}, 0.0f};
}

inline std::string MeshFileBytes(int32_t vertexCount, int32_t triangleCount, const std::vector<MeshFileVertex>& vertices,
                                 const std::vector<uint32_t>& indices) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &vertexCount, 4);
  std::memcpy(bytes.data() + 4, &triangleCount, 4);
  bytes.append(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(MeshFileVertex));
  bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(uint32_t));
  return bytes;
}

// A fan of triangleCount triangles over triangleCount + 2 vertices.
inline std::string FanMeshBytes(int triangleCount) {
  std::vector<MeshFileVertex> vertices;
  for (int i = 0; i < triangleCount + 2; ++i) vertices.push_back(FileVertex(float(i), float(i % 2), 0.0f));
  std::vector<uint32_t> indices;
  for (int t = 0; t < triangleCount; ++t) indices.insert(indices.end(), {0u, uint32_t(t + 1), uint32_t(t + 2)});
  return MeshFileBytes(triangleCount + 2, triangleCount, vertices, indices);
}

// Triangle counts of the scene's test meshes, so that each draw tells which mesh it used.
constexpr int cubeTriangles = 1;
constexpr int planeTriangles = 2;
constexpr int catTriangles = 3;

inline std::string MaterialText(const std::string& extra = "color = {255, 128, 0}") {
  return "return { vs_path = 'shaders/test.vs', ps_path = 'shaders/test.ps', texture = 'textures/test.tga', "
         "sampler = 'g_diffuse', " +
         extra + " }";
}

// Everything LoadScene opens, relative to the working directory.
inline void WriteScene() {
  WriteFile("data/cube.mesh", FanMeshBytes(cubeTriangles));
  WriteFile("data/plane.mesh", FanMeshBytes(planeTriangles));
  WriteFile("data/cat.mesh", FanMeshBytes(catTriangles));
  WriteFile("shaders/test.vs", VertexShaderTokens());
  WriteFile("shaders/test.ps", FragmentShaderTokens());
  WriteFile("textures/test.tga", TextureBytes());
  for (const char* name : {"data/wood.mat.lua", "data/stone.mat.lua", "data/cat.mat.lua"}) WriteFile(name, MaterialText());
}

// --- The journal -----------------------------------------------------------------------------

// The call name of a journal line.
inline std::string NameOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// The arguments of a journal line, split at the ", " outside quoted strings, quotes kept.
inline std::vector<std::string> ArgumentsOf(const std::string& line) {
  std::vector<std::string> arguments;
  const size_t space = line.find(' ');
  if (space == std::string::npos) return arguments;
  std::string current;
  bool quoted = false;
  for (size_t i = space + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\' && i + 1 < line.size()) {
      current += c;
      current += line[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ',' && i + 1 < line.size() && line[i + 1] == ' ') {
      arguments.push_back(current);
      current.clear();
      ++i;
      continue;
    }
    current += c;
  }
  arguments.push_back(current);
  return arguments;
}

inline std::string Quoted(const std::string& text) { return journal::FormatArgument(text); }
inline std::string Pointer(const void* pointer) { return journal::FormatArgument(pointer); }

// One message box as the journal shows it.
struct MessageBox {
  std::string owner;
  std::string text;
  std::string caption;
  std::string type;
  bool operator==(const MessageBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const MessageBox& box) {
  return out << "{" << box.owner << ", " << box.text << ", " << box.caption << ", " << box.type << "}";
}

inline MessageBox ExpectedBox(HWND owner, const std::string& text, const std::string& caption) {
  return {Pointer(owner), Quoted(text), Quoted(caption), "0x00000010"};
}

inline std::vector<MessageBox> MessageBoxes() {
  std::vector<MessageBox> boxes;
  for (const std::string& line : journal::LinesOf("MessageBoxA")) {
    const std::vector<std::string> arguments = ArgumentsOf(line);
    if (arguments.size() == 4) boxes.push_back({arguments[0], arguments[1], arguments[2], arguments[3]});
    else boxes.push_back({line, "", "", ""});
  }
  return boxes;
}

inline bool IsRelease(const std::string& line) {
  const std::string name = NameOf(line);
  return name.size() > 9 && name.compare(name.size() - 9, 9, "::Release") == 0;
}

inline std::vector<std::string> ReleaseLines() {
  std::vector<std::string> lines;
  for (const std::string& line : journal::Lines())
    if (IsRelease(line)) lines.push_back(line);
  return lines;
}

// Lines from the first one named first (inclusive) on.
inline std::vector<std::string> LinesFrom(const std::vector<std::string>& lines, std::string_view first) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (NameOf(lines[i]) == first) return std::vector<std::string>(lines.begin() + long(i), lines.end());
  return {};
}

// --- Fixture -----------------------------------------------------------------------------------

// Starts every test with the graphics module down, the camera at its start, windowed 640 x 480
// settings, the journal recording, and a fresh working directory.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShutDownGraphics();
    journal::Reset();
    userSettings = UserSettings{640, 480, false, true};
    camera.eye = D3DXVECTOR3(0.0f, 0.0f, -10.0f);
    std::memset(&camera.view, 0, sizeof camera.view);
  }
  void TearDown() override {
    ShutDownGraphics();
    journal::Stop();
  }

  // The interface and a device of the given vertex processing, as InitializeGraphics leaves them
  // before it loads the scene.
  void StartDevice(DWORD behaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    graphics.direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(graphics.direct3D, nullptr);
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = 64;
    parameters.BackBufferHeight = 48;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = TestWindow();
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    ASSERT_EQ(graphics.direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, TestWindow(), behaviorFlags,
                                              &parameters, &graphics.device),
              D3D_OK);
    graphics.ownerWindow = TestWindow();
    journal::Reset();
  }

  // A started module over the files of WriteScene.
  void StartScene() {
    WriteScene();
    ASSERT_TRUE(InitializeGraphics(TestWindow()));
  }

  TempDirectory directory;
};

}  // namespace graphics_test
