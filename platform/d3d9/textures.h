// Textures: A8R8G8B8 / X8R8G8B8 mip chains in plain memory, locked level by level.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "d3d9/object.h"
#include "raster/pipeline.h"

namespace platform::d3d9 {

class Texture final : public ChildObject<IDirect3DTexture9> {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override;
  DWORD GetLevelCount() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* description) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;

  // The texture as the renderer samples it; levels is null once the storage is freed.
  raster::TextureView View() const;

 private:
  struct Level {
    std::vector<uint32_t> texels;
    UINT width = 0;
    UINT height = 0;
    bool locked = false;
  };

  void FreeStorage() override;

  std::vector<Level> levels_;
  std::vector<raster::TextureLevel> views_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
};

// Mip levels of a full chain for a width and height: down to 1 x 1.
UINT FullChainLength(UINT width, UINT height);

}  // namespace platform::d3d9
