// Textures and the device call that creates them.
#include "d3d9/textures.h"

#include <algorithm>
#include <new>

#include "d3d9/device.h"
#include "journal/journal.h"

namespace platform::d3d9 {
namespace {

// Largest side accepted by CreateTexture. It allows a full chain of 14 levels, from 8192 down to
// 1. The error text there spells out the number, so change both together.
constexpr UINT kMaxTextureSize = 8192;

}  // namespace

// Counts the levels until the longer side reaches 1, rounding down at each halving: 256 by 64
// gives 9, and 5 by 5 gives 3 (5, 2, 1).
UINT FullChainLength(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT size = std::max(width, height); size > 1; size /= 2) ++levels;
  return levels;
}

// The level count must already be resolved and no longer than the full chain, as CreateTexture
// ensures. That also keeps the shifts below well under the 32 bits of a UINT.
Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : ChildObject(device, "IDirect3DTexture9"), usage_(usage), format_(format), pool_(pool) {
  levels_.resize(levels);
  views_.resize(levels);
  for (UINT i = 0; i < levels; ++i) {
    Level& level = levels_[i];
    // The shorter side reaches 0 first and is held at 1: level 7 of a 256 by 64 texture is 2 by 1.
    level.width = std::max<UINT>(width >> i, 1);
    level.height = std::max<UINT>(height >> i, 1);
    level.texels.assign(size_t(level.width) * level.height, 0);
    // The view borrows the level's texel pointer, so it is filled in only after assign has
    // allocated the memory. The pointer stays good because the texels are not resized again before
    // FreeStorage.
    views_[i] = {level.texels.data(), int(level.width), int(level.height), int(level.width)};
  }
}

HRESULT Texture::GetDevice(IDirect3DDevice9** device) {
  journal::Record("IDirect3DTexture9::GetDevice", device);
  if (journal::ShouldFail("IDirect3DTexture9::GetDevice"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DTexture9::GetDevice: failure injected by the fault plan");
  return GetOwnerDevice(device);
}

D3DRESOURCETYPE Texture::GetType() {
  journal::Record("IDirect3DTexture9::GetType");
  journal::ShouldFail("IDirect3DTexture9::GetType");
  return D3DRTYPE_TEXTURE;
}

// Reports 0 once the storage has been freed, because the levels are gone by then.
DWORD Texture::GetLevelCount() {
  journal::Record("IDirect3DTexture9::GetLevelCount");
  journal::ShouldFail("IDirect3DTexture9::GetLevelCount");
  return DWORD(levels_.size());
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* description) {
  journal::Record("IDirect3DTexture9::GetLevelDesc", level, description);
  if (journal::ShouldFail("IDirect3DTexture9::GetLevelDesc"))
    return Fail(D3DERR_INVALIDCALL, "GetLevelDesc: failure injected by the fault plan");
  if (description == nullptr) return Fail(D3DERR_INVALIDCALL, "GetLevelDesc: null out pointer");
  // After a release the list is empty, so this test then refuses every level.
  if (level >= levels_.size()) return Fail(D3DERR_INVALIDCALL, "GetLevelDesc: no such level");
  const Level& l = levels_[level];
  *description = {format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0, l.width, l.height};
  return D3D_OK;
}

// Locks are kept per level, so levels 0 and 1 can be locked at the same time but neither of them
// twice. The flags are only journaled: a read-only lock waits for drawing like any other.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
  journal::Record("IDirect3DTexture9::LockRect", level, lockedRect, rect, flags);
  if (journal::ShouldFail("IDirect3DTexture9::LockRect"))
    return Fail(D3DERR_INVALIDCALL, "LockRect: failure injected by the fault plan");
  if (lockedRect == nullptr) return Fail(D3DERR_INVALIDCALL, "LockRect: null out pointer");
  lockedRect->pBits = nullptr;
  lockedRect->Pitch = 0;
  // The owner is needed further down to finish drawing; null here means the texture has been
  // released.
  Device* device = Owner();
  if (device == nullptr) return Fail(D3DERR_INVALIDCALL, "LockRect: the texture has been released");
  if (level >= levels_.size()) return Fail(D3DERR_INVALIDCALL, "LockRect: no such level");
  // Default-pool textures live in video memory: only dynamic ones can be locked.
  if (pool_ == D3DPOOL_DEFAULT && (usage_ & D3DUSAGE_DYNAMIC) == 0)
    return Fail(D3DERR_INVALIDCALL, "LockRect: a D3DPOOL_DEFAULT texture without D3DUSAGE_DYNAMIC");
  Level& l = levels_[level];
  if (l.locked) return Fail(D3DERR_INVALIDCALL, "LockRect: the level is already locked");
  size_t first = 0;
  if (rect != nullptr) {
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        UINT(rect->right) > l.width || UINT(rect->bottom) > l.height)
      return Fail(D3DERR_INVALIDCALL, "LockRect: rectangle outside the level");
    // Uses the width of this level, not of the whole texture: level 1 of a 256 wide texture is 128
    // wide, so top 3 and left 5 give 3 * 128 + 5 = 389 texels.
    first = size_t(rect->top) * l.width + size_t(rect->left);
  }
  // Placed after the last check, so a refused lock does not wait for drawing.
  device->FinishDrawing();  // queued draws sample this memory; the caller is about to change it
  l.locked = true;
  lockedRect->Pitch = INT(l.width * sizeof(uint32_t));
  lockedRect->pBits = l.texels.data() + first;
  return D3D_OK;
}

// No upload is needed: the views point at the same texels the caller wrote, so later sampling
// reads the new contents.
HRESULT Texture::UnlockRect(UINT level) {
  journal::Record("IDirect3DTexture9::UnlockRect", level);
  if (journal::ShouldFail("IDirect3DTexture9::UnlockRect"))
    return Fail(D3DERR_INVALIDCALL, "UnlockRect: failure injected by the fault plan");
  if (Released()) return Fail(D3DERR_INVALIDCALL, "UnlockRect: the texture has been released");
  if (level >= levels_.size()) return Fail(D3DERR_INVALIDCALL, "UnlockRect: no such level");
  if (!levels_[level].locked) return Fail(D3DERR_INVALIDCALL, "UnlockRect: the level is not locked");
  levels_[level].locked = false;
  return D3D_OK;
}

// The result owns nothing; it points into views_ and must not be used after FreeStorage. A freed
// texture gives a default view.
raster::TextureView Texture::View() const {
  raster::TextureView view;
  if (views_.empty()) return view;
  view.levels = views_.data();
  view.levelCount = int(views_.size());
  // The top byte of X8R8G8B8 is undefined, so only A8R8G8B8 is marked as having alpha.
  view.hasAlpha = format_ == D3DFMT_A8R8G8B8;
  return view;
}

// Both lists go together, since each view points into the texels of a level.
void Texture::FreeStorage() {
  std::vector<Level>().swap(levels_);
  std::vector<raster::TextureLevel>().swap(views_);
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* sharedHandle) {
  journal::Record("IDirect3DDevice9::CreateTexture", width, height, levels, usage,
                  format, pool, texture, sharedHandle);
  if (texture != nullptr) *texture = nullptr;
  if (journal::ShouldFail("IDirect3DDevice9::CreateTexture"))
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateTexture: failure injected by the fault plan");
  if (texture == nullptr) return Fail(D3DERR_INVALIDCALL, "CreateTexture: null out pointer");
  if (sharedHandle != nullptr) return Fail(D3DERR_INVALIDCALL, "CreateTexture: shared resources need Direct3D 9Ex");
  if (width == 0 || height == 0) return Fail(D3DERR_INVALIDCALL, "CreateTexture: a texture of size 0");
  if (width > kMaxTextureSize || height > kMaxTextureSize)
    return Fail(D3DERR_INVALIDCALL, "CreateTexture: larger than 8192 texels");
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8)
    return Fail(D3DERR_INVALIDCALL, "CreateTexture: the format must be D3DFMT_A8R8G8B8 or D3DFMT_X8R8G8B8");
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0)
    return Fail(D3DERR_INVALIDCALL, "CreateTexture: render target and depth textures are not supported");
  if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH)
    return Fail(D3DERR_INVALIDCALL, "CreateTexture: unknown pool");
  const UINT fullChain = FullChainLength(width, height);
  // The requested count is checked before an automatically generated chain reduces it to 1, so too
  // large a count fails with that usage as well.
  if (levels > fullChain) return Fail(D3DERR_INVALIDCALL, "CreateTexture: more levels than the full chain has");
  // Zero asks for the full chain: 300 by 200 becomes 9 levels.
  if (levels == 0) levels = fullChain;
  // An automatically generated chain shows the application only its top level.
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) != 0) levels = 1;
  // The constructor allocates every level. If one fails, those already made are freed during
  // unwinding and the out pointer stays null.
  try {
    *texture = new Texture(this, width, height, levels, usage, format, pool);
  } catch (const std::bad_alloc&) {
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateTexture: out of memory");
  }
  return D3D_OK;
}

}  // namespace platform::d3d9
