// The Direct3D 9 interface object: one adapter, and the devices made on it.
#pragma once

#include <d3d9.h>

namespace platform::d3d9 {

class Direct3D final : public IDirect3D9 {
 public:
  Direct3D() = default;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  UINT GetAdapterCount() override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* presentationParameters,
                       IDirect3DDevice9** returnedDeviceInterface) override;

  // The reference each device holds on the interface that made it.
  void AddDeviceReference() { ++references_; }
  void DropDeviceReference();

 private:
  ~Direct3D() = default;

  ULONG references_ = 1;
};

}  // namespace platform::d3d9
