// Fuzzes the viewer's compiled-shader files: ReadWholeFile and IsCompleteShader, then, for what
// they pass, the constant table, the colour or defaults written and the device's shader, as
// LoadFragmentShader and LoadVertexShader do for a material's .pso and .vso.
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "graphics/Graphics.h"
#include "graphics/Shader.h"
#include "journal/journal.h"

namespace {

const std::string& ShaderPath() {
  static const std::string path = [] {
    static char folder[] = "/tmp/fuzz-shader-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] {
      std::remove((std::string(folder) + "/input.so").c_str());
      rmdir(folder);
    });
    return std::string(folder) + "/input.so";
  }();
  return path;
}

void StartDevice() {
  if (graphics.device != nullptr) return;
  platform::journal::Reset();
  graphics.direct3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.BackBufferWidth = 8;
  parameters.BackBufferHeight = 8;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = TRUE;
  const HWND window = reinterpret_cast<HWND>(uintptr_t(0x6A10));
  parameters.hDeviceWindow = window;
  if (graphics.direct3D == nullptr ||
      graphics.direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                      &parameters, &graphics.device) != D3D_OK)
    std::abort();
}

template <typename Object>
void Release(Object*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartDevice();
  platform::journal::Reset();
  FILE* file = std::fopen(ShaderPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  // The kind the version token names goes to its own loader; the other one must refuse it cleanly.
  IDirect3DPixelShader9* fragmentShader = nullptr;
  ID3DXConstantTable* fragmentTable = nullptr;
  const std::optional<MaterialColor> color =
      size % 2 == 0 ? std::optional<MaterialColor>() : MaterialColor{255, 128, -7};
  LoadFragmentShader(ShaderPath().c_str(), color, &fragmentShader, &fragmentTable);
  Release(fragmentShader);
  Release(fragmentTable);

  IDirect3DVertexShader9* vertexShader = nullptr;
  ID3DXConstantTable* vertexTable = nullptr;
  LoadVertexShader(ShaderPath().c_str(), &vertexShader, &vertexTable);
  Release(vertexShader);
  Release(vertexTable);
  return 0;
}
