// Compiled shader files read whole, checked for a complete token stream and turned into device shaders.
#include "graphics/Shader.h"

#include <cstring>
#include <new>
#include <string>

#include "graphics/Graphics.h"

namespace {

// Loads compiled shaders for a material. Both loaders take the same path: ReadWholeFile fills a
// block, IsCompleteShader walks its tokens, D3DX extracts the constant table, the device creates
// the shader and the block is released. The table and the shader are separate results, so a table
// can remain in the material when creating the shader fails. The device and the message box owner
// come from graphics, which must hold a device before a load.
constexpr DWORD endToken = 0x0000FFFF;
constexpr DWORD commentOpcode = 0xFFFE;

void Report(const std::string& text, const char* caption) {
  MessageBoxA(graphics.ownerWindow, text.c_str(), caption, MB_ICONERROR);
}

// Copies the token out instead of casting the byte pointer, so alignment does not matter. The
// caller must keep index below byteCount / 4.
DWORD TokenAt(const ShaderFile& block, uint32_t index) {
  DWORD token;
  std::memcpy(&token, block.bytes + 4 * static_cast<size_t>(index), sizeof token);
  return token;
}

}  // namespace

// A single flag carries failure through the steps, so every route reaches the one release and the
// one CloseHandle at the end.
bool ReadWholeFile(const char* path, ShaderFile& block) {
  // Overwrites without freeing, so the block passed in must not own bytes.
  block = ShaderFile{};
  bool succeeded = true;
  const HANDLE file =
      CreateFileA(path, FILE_GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) succeeded = false;

  LARGE_INTEGER size;
  size.QuadPart = 0;
  // The byte count is 32 bits wide: a file of 4 GiB or more cannot be read.
  if (succeeded && (GetFileSizeEx(file, &size) == 0 || size.QuadPart < 0 || size.QuadPart > 0xFFFFFFFFLL))
    succeeded = false;

  if (succeeded) {
    const auto byteCount = static_cast<uint32_t>(size.QuadPart);
    // An empty file still gets a block (of no bytes), as its read succeeds.
    block.bytes = new (std::nothrow) BYTE[byteCount];
    block.byteCount = byteCount;
    if (block.bytes == nullptr) succeeded = false;
  }
  if (succeeded) {
    DWORD bytesRead = 0;
    // A read that stops short of the size has not read the file whole.
    if (ReadFile(file, block.bytes, block.byteCount, &bytesRead, nullptr) == 0 || bytesRead != block.byteCount)
      succeeded = false;
  }
  if (!succeeded) ReleaseShaderFile(block);
  // A failed close turns the result false after the bytes were read, and the block then still owns
  // them. That is why callers release it on failure too.
  if (file != INVALID_HANDLE_VALUE && CloseHandle(file) == 0) succeeded = false;
  return succeeded;
}

// Resetting the block makes a second call harmless, because delete[] accepts null.
void ReleaseShaderFile(ShaderFile& block) {
  delete[] block.bytes;
  block = ShaderFile{};
}

bool IsCompleteShader(const ShaderFile& block) {
  if (block.bytes == nullptr) return false;
  // One to three bytes after the last full token are ignored.
  const uint32_t tokenCount = block.byteCount / 4;
  if (tokenCount < 2) return false;
  const DWORD version = TokenAt(block, 0);
  const DWORD kind = version >> 16;
  // The high word is 0xFFFE for vertex and 0xFFFF for pixel shaders. Either is accepted here,
  // whichever loader asks.
  if (kind != 0xFFFE && kind != 0xFFFF) return false;
  const DWORD majorVersion = (version >> 8) & 0xFF;

  uint32_t index = 1;
  // Each pass advances by at least one token, so the walk ends. A length that points past the file
  // ends the loop, and the result is false.
  while (index < tokenCount) {
    const DWORD token = TokenAt(block, index);
    if (token == endToken) return true;
    if ((token & 0xFFFF) == commentOpcode) {
      // Comments keep their length in bits 16 to 30: 0x0003FFFE skips itself and 3 tokens. This
      // test comes before the version test because the instruction length field of that token
      // would read 0 and the walk would enter the comment's text.
      index += 1 + ((token >> 16) & 0x7FFF);
    } else if (majorVersion >= 2) {
      // From model 2 on, bits 24 to 27 count the tokens after the instruction: 0x02000001 advances
      // by 3.
      index += 1 + ((token >> 24) & 0xF);
    } else {
      // Models 1.x give no instruction length: the parameter tokens are the ones with the top bit set.
      ++index;
      while (index < tokenCount && (TokenAt(block, index) & 0x80000000u) != 0) ++index;
    }
  }
  return false;
}

std::array<float, 3> PerMaterialColor(const MaterialColor& color) {
  std::array<float, 3> value;
  for (size_t i = 0; i < value.size(); ++i) {
    const float channel = static_cast<float>(color[i]);
    // 255 becomes 1.0 and 51 becomes 0.2; nothing is clamped, so 510 becomes 2.0.
    value[i] = channel / 255.0f;
  }
  return value;
}

bool LoadFragmentShader(const char* path, const std::optional<MaterialColor>& color,
                        IDirect3DPixelShader9** fragmentShader, ID3DXConstantTable** fragmentConstantTable) {
  ShaderFile block;
  if (!ReadWholeFile(path, block)) {
    Report(std::string("DirectX failed to compiled the fragment shader from the file ") + path, "No Fragment Shader");
    ReleaseShaderFile(block);
    return false;
  }
  // The calls below take no length; a stream that does not end within the file never reaches them.
  if (!IsCompleteShader(block)) {
    Report("DirectX failed to create the fragment shader", "No Fragment Shader");
    ReleaseShaderFile(block);
    return false;
  }
  const auto* function = reinterpret_cast<const DWORD*>(block.bytes);
  // The result is not examined; a table that stays null only skips the constants below, and the
  // shader is still created.
  D3DXGetShaderConstantTable(function, fragmentConstantTable);
  if (*fragmentConstantTable != nullptr) {
    if (color.has_value()) {
      const std::array<float, 3> value = PerMaterialColor(*color);
      (*fragmentConstantTable)->SetFloatArray(graphics.device, "g_color_perMaterial", value.data(), 3);
    } else {
      (*fragmentConstantTable)->SetDefaults(graphics.device);
    }
  }
  bool created = true;
  if (FAILED(graphics.device->CreatePixelShader(function, fragmentShader))) {
    *fragmentShader = nullptr;
    Report("DirectX failed to create the fragment shader", "No Fragment Shader");
    created = false;
  }
  // Released only now because function points into the block and both calls above read through it.
  ReleaseShaderFile(block);
  return created;
}

// Unlike the fragment loader it writes no constants: DrawSceneObject sets the three matrices
// through this table at each draw.
bool LoadVertexShader(const char* path, IDirect3DVertexShader9** vertexShader,
                      ID3DXConstantTable** vertexConstantTable) {
  ShaderFile block;
  if (!ReadWholeFile(path, block)) {
    Report(std::string("DirectX failed to compiled the vertex shader from the file ") + path, "No Vertex Shader");
    ReleaseShaderFile(block);
    return false;
  }
  if (!IsCompleteShader(block)) {
    Report("DirectX failed to create the vertex shader", "No Vertex Shader");
    ReleaseShaderFile(block);
    return false;
  }
  const auto* function = reinterpret_cast<const DWORD*>(block.bytes);
  D3DXGetShaderConstantTable(function, vertexConstantTable);
  bool created = true;
  if (FAILED(graphics.device->CreateVertexShader(function, vertexShader))) {
    *vertexShader = nullptr;
    Report("DirectX failed to create the vertex shader", "No Vertex Shader");
    created = false;
  }
  ReleaseShaderFile(block);
  return created;
}
