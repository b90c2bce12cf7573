// The graphics module: the interface and device, the frame bracket and the fixed release order.
#include "graphics/Graphics.h"

#include <cstring>
#include <initializer_list>

#include "graphics/Material.h"
#include "graphics/Mesh.h"
#include "graphics/Scene.h"
#include "scripting/UserSettings.h"

Graphics graphics;

bool InitializeGraphics(HWND window) {
  graphics.direct3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (graphics.direct3D == nullptr) {
    MessageBoxA(window, "DirectX failed to create a Direct3D9 interface", "No D3D9 Interface", MB_ICONERROR);
    return false;
  }
  if (!CreateGraphicsDevice(window)) {
    ShutDownGraphics();
    return false;
  }
  graphics.ownerWindow = window;
  if (!LoadScene()) {
    ShutDownGraphics();
    return false;
  }
  return true;
}

bool CreateGraphicsDevice(HWND window) {
  D3DPRESENT_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  const bool fullScreen = IsFullScreen();
  if (fullScreen) {
    parameters.BackBufferWidth = static_cast<UINT>(GetSystemMetrics(SM_CXSCREEN));
    parameters.BackBufferHeight = static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN));
  } else {
    parameters.BackBufferWidth = static_cast<UINT>(GetWidth());
    parameters.BackBufferHeight = static_cast<UINT>(GetHeight());
  }
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
  parameters.MultiSampleQuality = 0;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.hDeviceWindow = window;
  parameters.Windowed = fullScreen ? FALSE : TRUE;
  parameters.EnableAutoDepthStencil = TRUE;
  parameters.AutoDepthStencilFormat = D3DFMT_D16;
  parameters.Flags = 0;
  parameters.FullScreen_RefreshRateInHz = 0;
  parameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

  const HRESULT result = graphics.direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters,
                                                         &graphics.device);
  if (FAILED(result)) {
    graphics.device = nullptr;
    MessageBoxA(window, "DirectX failed to create a Direct3D9 device", "No D3D9 Device", MB_ICONERROR);
    return false;
  }
  return true;
}

void RenderFrame() {
  IDirect3DDevice9* device = graphics.device;
  // Only a started graphics module has frames to render.
  if (device == nullptr) return;
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(0xFF, 0, 0, 0), 1.0f, 0);
  device->BeginScene();
  DrawScene();
  device->EndScene();
  device->Present(nullptr, nullptr, nullptr, nullptr);
}

void ShutDownGraphics() {
  for (Mesh** slot : {&graphics.cubeMesh, &graphics.planeMesh, &graphics.catMesh}) {
    DestroyMesh(*slot);
    *slot = nullptr;
  }
  if (graphics.direct3D != nullptr) {
    if (graphics.device != nullptr) {
      for (Material** slot : {&graphics.woodMaterial, &graphics.stoneMaterial, &graphics.catMaterial}) {
        ReleaseMaterial(*slot);
        *slot = nullptr;
      }
      if (graphics.vertexDeclaration != nullptr) {
        graphics.device->SetVertexDeclaration(nullptr);
        graphics.vertexDeclaration->Release();
        graphics.vertexDeclaration = nullptr;
      }
      graphics.device->Release();
      graphics.device = nullptr;
    }
    graphics.direct3D->Release();
    graphics.direct3D = nullptr;
  }
  graphics.ownerWindow = nullptr;
}
