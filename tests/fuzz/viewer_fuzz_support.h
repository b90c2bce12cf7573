// What the fuzz targets of the viewer's own file readers share: the input written as a file, and a
// device of a window no one owns, as the graphics tests make it.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "graphics/Graphics.h"
#include "journal/journal.h"

namespace viewer_fuzz {

// Writes the input to a file of this name in a folder of the process's own; returns its path.
inline const std::string& WriteInput(const char* name, const uint8_t* data, size_t size) {
  static const std::string path = [name] {
    static char folder[] = "/tmp/fuzz-input-XXXXXX";
    static std::string file;
    if (mkdtemp(folder) == nullptr) std::abort();
    file = std::string(folder) + "/" + name;
    std::atexit([] {
      std::remove(file.c_str());
      rmdir(folder);
    });
    return file;
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

// The viewer's global device, made once per process; the journal restarts for every input (test mode:
// message boxes return at once, and the journal stays small).
inline void StartDevice() {
  platform::journal::Reset();
  if (graphics.device != nullptr) return;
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

}  // namespace viewer_fuzz
