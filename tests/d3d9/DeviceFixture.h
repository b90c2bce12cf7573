// Shared set-up of the Direct3D 9 device tests: a journal in test mode, an interface and a device.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "d3d9/inspect.h"
#include "journal/journal.h"

// A handle that no window owns: devices with explicit sizes need nothing else, and present
// shows nothing for it.
inline HWND FakeWindow() { return reinterpret_cast<HWND>(uintptr_t(0x5150)); }

inline D3DPRESENT_PARAMETERS WindowedParameters(UINT width, UINT height) {
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = FakeWindow();
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = TRUE;
  p.AutoDepthStencilFormat = D3DFMT_D16;
  return p;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::journal::Reset();
    direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3D, nullptr);
  }

  void TearDown() override {
    if (device != nullptr) device->Release();
    if (direct3D != nullptr) direct3D->Release();
    platform::journal::Stop();
  }

  // Creates `device` for a windowed back buffer of the given size.
  void CreateDevice(UINT width = 16, UINT height = 16, DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    D3DPRESENT_PARAMETERS p = WindowedParameters(width, height);
    ASSERT_EQ(direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, FakeWindow(), flags, &p, &device), D3D_OK);
    ASSERT_NE(device, nullptr);
  }

  // The object's reference count, read through an AddRef/Release pair.
  static ULONG CountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
  }

  IDirect3D9* direct3D = nullptr;
  IDirect3DDevice9* device = nullptr;
};
