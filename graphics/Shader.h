// Compiled shader files: reading them whole and creating the device's shaders from them.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <array>
#include <cstdint>
#include <optional>

// The bytes of one compiled shader file in one heap block of exactly the file's size. It lives only
// during the load of one shader.
struct ShaderFile {
  BYTE* bytes = nullptr;
  uint32_t byteCount = 0;
};

// Opens, sizes, reads and closes the file; true only when every step succeeded. On a failed close
// the block read so far stays in the out-parameter for the caller to release.
bool ReadWholeFile(const char* path, ShaderFile& block);
void ReleaseShaderFile(ShaderFile& block);

// True when the block holds a version token and, within its size, a token stream that reaches the
// end token. The platform calls that take the block have no length to stop at.
bool IsCompleteShader(const ShaderFile& block);

// Red, green, blue, nominally 0 to 255 each.
using MaterialColor = std::array<int32_t, 3>;

// Each channel as a float divided by 255 in single precision; nothing is clamped.
std::array<float, 3> PerMaterialColor(const MaterialColor& color);

// Reads the file, obtains its constant table, writes the colour (or, without one, the shader's
// defaults) into the device and creates the shader. True when the shader was created.
bool LoadFragmentShader(const char* path, const std::optional<MaterialColor>& color,
                        IDirect3DPixelShader9** fragmentShader, ID3DXConstantTable** fragmentConstantTable);
// The same for a vertex shader, without the colour step.
bool LoadVertexShader(const char* path, IDirect3DVertexShader9** vertexShader,
                      ID3DXConstantTable** vertexConstantTable);
