// Fuzzes the viewer's mesh loader: LoadMeshFile on the bytes as a file, then the upload of what it
// accepts into a device's buffers (the vertex conversion, the index copy) and the mesh's release.
#include <windows.h>
#include <d3d9.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "graphics/Graphics.h"
#include "graphics/Mesh.h"
#include "journal/journal.h"

namespace {

const std::string& MeshPath() {
  static const std::string path = [] {
    static char folder[] = "/tmp/fuzz-mesh-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] {
      std::remove((std::string(folder) + "/input.mesh").c_str());
      rmdir(folder);
    });
    return std::string(folder) + "/input.mesh";
  }();
  return path;
}

// A device of a window no one owns, as the graphics tests make it; once per process.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartDevice();
  platform::journal::Reset();  // test mode: message boxes return at once; the journal stays small
  FILE* file = std::fopen(MeshPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  auto* mesh = new Mesh{};
  // The upload reads every vertex and index the counts name.
  if (LoadMeshFile(mesh, MeshPath().c_str())) UploadMesh(mesh);
  DestroyMesh(mesh);
  return 0;
}
