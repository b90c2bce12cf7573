// Direct3DCreate9 and the IDirect3D9 interface object.
#include "d3d9/interface.h"

#include "d3d9/device.h"
#include "journal/journal.h"

namespace platform::d3d9 {

// Hands out the IDirect3D9 object and passes device creation on to Device::Create. Direct3DCreate9
// makes the object with one reference for the caller; AddRef and Release then share a single
// counter with the references devices hold, so the object deletes itself when the last holder of
// either kind lets go. Calls from the application are journalled before they act, and a planned
// fault can make creation fail.
HRESULT Direct3D::QueryInterface(REFIID, void** object) {
  journal::Record("IDirect3D9::QueryInterface");
  journal::ShouldFail("IDirect3D9::QueryInterface");
  if (object == nullptr) return Fail(E_POINTER, "IDirect3D9::QueryInterface: null out pointer");
  *object = nullptr;
  return Fail(E_NOINTERFACE, "IDirect3D9::QueryInterface: interface queries are not supported");
}

ULONG Direct3D::AddRef() {
  journal::Record("IDirect3D9::AddRef");
  journal::ShouldFail("IDirect3D9::AddRef");
  return ++references_;
}

ULONG Direct3D::Release() {
  journal::Record("IDirect3D9::Release");
  journal::ShouldFail("IDirect3D9::Release");
  // The count is kept in a local because the member is gone once the object deletes itself.
  const ULONG remaining = --references_;
  if (remaining == 0) delete this;
  return remaining;
}

// Used by devices, not the application, so it leaves no journal entry. The caller must not touch
// the object afterwards, as this may have deleted it.
void Direct3D::DropDeviceReference() {
  if (--references_ == 0) delete this;
}

UINT Direct3D::GetAdapterCount() {
  journal::Record("IDirect3D9::GetAdapterCount");
  journal::ShouldFail("IDirect3D9::GetAdapterCount");
  return 1;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** out) {
  constexpr const char* kName = "IDirect3D9::CreateDevice";
  if (journal::Enabled()) {
    // The present parameters are written out field by field in their declared order.
    if (parameters != nullptr) {
      const D3DPRESENT_PARAMETERS& p = *parameters;
      journal::Record(kName, adapter, deviceType, focusWindow, behaviorFlags, p.BackBufferWidth, p.BackBufferHeight,
                      p.BackBufferFormat, p.BackBufferCount, p.MultiSampleType, p.MultiSampleQuality, p.SwapEffect,
                      p.hDeviceWindow, p.Windowed, p.EnableAutoDepthStencil, p.AutoDepthStencilFormat, p.Flags,
                      p.FullScreen_RefreshRateInHz, p.PresentationInterval, out);
    } else {
      journal::Record(kName, adapter, deviceType, focusWindow, behaviorFlags, nullptr, out);
    }
  }
  // Cleared before the fault test, so an injected failure leaves the caller with null and not a
  // stale pointer.
  if (out != nullptr) *out = nullptr;
  if (journal::ShouldFail(kName)) return Fail(D3DERR_NOTAVAILABLE, "CreateDevice: failure injected by the fault plan");
  return Device::Create(this, adapter, deviceType, focusWindow, behaviorFlags, parameters, out);
}

}  // namespace platform::d3d9

// Returns null for an injected failure or a version other than D3D_SDK_VERSION; otherwise the
// caller owns the one reference.
IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  platform::journal::Record("Direct3DCreate9", sdkVersion);
  if (platform::journal::ShouldFail("Direct3DCreate9")) return nullptr;
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new platform::d3d9::Direct3D();
}
