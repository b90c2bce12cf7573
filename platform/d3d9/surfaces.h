// Surfaces: the back buffer as the application sees it, and plain surfaces in system memory that
// GetRenderTargetData copies a render target into.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "d3d9/object.h"

namespace platform::d3d9 {

class Surface final : public ChildObject<IDirect3DSurface9> {
 public:
  // A back buffer surface holds no pixels of its own: it names the device's colour target.
  Surface(Device* device, bool backBuffer, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool);

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override;
  HRESULT GetDesc(D3DSURFACE_DESC* description) override;
  HRESULT LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  bool IsBackBuffer() const { return backBuffer_; }
  UINT Width() const { return width_; }
  UINT Height() const { return height_; }
  D3DFORMAT Format() const { return format_; }
  D3DPOOL Pool() const { return pool_; }
  bool Locked() const { return locked_; }
  std::vector<uint32_t>& Pixels() { return pixels_; }

 private:
  void FreeStorage() override;

  bool backBuffer_;
  UINT width_;
  UINT height_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  bool locked_ = false;
  std::vector<uint32_t> pixels_;
};

}  // namespace platform::d3d9
