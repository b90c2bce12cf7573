// Fuzzes the viewer's compiled-shader files: ReadWholeFile and IsCompleteShader, then, for what
// they pass, the constant table, the colour or defaults written and the device's shader, as
// LoadFragmentShader and LoadVertexShader do for a material's .pso and .vso.
#include <d3dx9.h>

#include <optional>

#include "graphics/Shader.h"
#include "viewer_fuzz_support.h"

namespace {

template <typename Object>
void Release(Object*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viewer_fuzz::StartDevice();
  const std::string& path = viewer_fuzz::WriteInput("input.so", data, size);
  // The kind the version token names goes to its own loader; the other one must refuse it cleanly.
  IDirect3DPixelShader9* fragmentShader = nullptr;
  ID3DXConstantTable* fragmentTable = nullptr;
  const std::optional<MaterialColor> color =
      size % 2 == 0 ? std::optional<MaterialColor>() : MaterialColor{255, 128, -7};
  LoadFragmentShader(path.c_str(), color, &fragmentShader, &fragmentTable);
  Release(fragmentShader);
  Release(fragmentTable);

  IDirect3DVertexShader9* vertexShader = nullptr;
  ID3DXConstantTable* vertexTable = nullptr;
  LoadVertexShader(path.c_str(), &vertexShader, &vertexTable);
  Release(vertexShader);
  Release(vertexTable);
  return 0;
}
