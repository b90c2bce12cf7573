// Surfaces and the device calls that hand them out, create them and copy a render target into one.
#include "d3d9/surfaces.h"

#include <algorithm>
#include <new>

#include "d3d9/device.h"
#include "journal/journal.h"

namespace platform::d3d9 {

Surface::Surface(Device* device, bool backBuffer, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool)
    : ChildObject(device, "IDirect3DSurface9"),
      backBuffer_(backBuffer),
      width_(width),
      height_(height),
      format_(format),
      pool_(pool) {
  // Width is widened to size_t before the multiplication, so a 64-bit build does not wrap at 32
  // bits. Pixels start at zero, one uint32_t each; a back buffer surface leaves the vector empty.
  if (!backBuffer_) pixels_.assign(size_t(width) * height, 0);
}

HRESULT Surface::GetDevice(IDirect3DDevice9** device) {
  journal::Record("IDirect3DSurface9::GetDevice", device);
  if (journal::ShouldFail("IDirect3DSurface9::GetDevice"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::GetDevice: failure injected by the fault plan");
  return GetOwnerDevice(device);
}

D3DRESOURCETYPE Surface::GetType() {
  journal::Record("IDirect3DSurface9::GetType");
  // The answer is dropped because a D3DRESOURCETYPE return has no way to report an error; the call
  // is still put to the fault plan.
  journal::ShouldFail("IDirect3DSurface9::GetType");
  return D3DRTYPE_SURFACE;
}

// There is no check for release: the description comes from plain fields that FreeStorage leaves
// alone.
HRESULT Surface::GetDesc(D3DSURFACE_DESC* description) {
  journal::Record("IDirect3DSurface9::GetDesc", description);
  if (journal::ShouldFail("IDirect3DSurface9::GetDesc"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::GetDesc: failure injected by the fault plan");
  if (description == nullptr) return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::GetDesc: null out pointer");
  const DWORD usage = backBuffer_ ? D3DUSAGE_RENDERTARGET : 0;
  *description = {format_, D3DRTYPE_SURFACE, usage, pool_, D3DMULTISAMPLE_NONE, 0, width_, height_};
  return D3D_OK;
}

// Hands out a pointer straight into pixels_, with no staging copy. One lock covers the whole
// surface, so a second is refused even for a rectangle that does not overlap the first. The flags
// are journaled and otherwise have no effect.
HRESULT Surface::LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
  journal::Record("IDirect3DSurface9::LockRect", lockedRect, rect, flags);
  if (journal::ShouldFail("IDirect3DSurface9::LockRect"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::LockRect: failure injected by the fault plan");
  if (lockedRect == nullptr) return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::LockRect: null out pointer");
  // Cleared ahead of the remaining checks, so a lock refused from here on leaves a null pointer
  // and a pitch of 0.
  lockedRect->pBits = nullptr;
  lockedRect->Pitch = 0;
  if (Released()) return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::LockRect: the surface has been released");
  // Without D3DPRESENTFLAG_LOCKABLE_BACKBUFFER the back buffer is read through GetRenderTargetData.
  if (backBuffer_) return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::LockRect: the back buffer is not lockable");
  if (locked_) return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::LockRect: already locked");
  size_t first = 0;
  if (rect != nullptr) {
    // Right and bottom are exclusive, so they may equal the width and height, while an empty
    // rectangle is refused. The sign and order tests run first, which guarantees that right and
    // bottom are positive by the time they are cast to UINT.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        UINT(rect->right) > width_ || UINT(rect->bottom) > height_)
      return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::LockRect: rectangle outside the surface");
    // Counted in pixels, not bytes: on a surface 640 wide, top 2 and left 10 give 2 * 640 + 10 =
    // 1290.
    first = size_t(rect->top) * width_ + size_t(rect->left);
  }
  locked_ = true;
  // The pitch is the full row of the surface even when a smaller rectangle is locked: 640 pixels
  // give 2560 bytes. Rows are packed without padding, which the offset above and the copy in
  // GetRenderTargetData both rely on.
  lockedRect->Pitch = INT(width_ * sizeof(uint32_t));
  lockedRect->pBits = pixels_.data() + first;
  return D3D_OK;
}

// Nothing is copied back, since the caller wrote directly into pixels_. Clearing the flag lets the
// surface be locked again or serve as a destination for GetRenderTargetData.
HRESULT Surface::UnlockRect() {
  journal::Record("IDirect3DSurface9::UnlockRect");
  if (journal::ShouldFail("IDirect3DSurface9::UnlockRect"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::UnlockRect: failure injected by the fault plan");
  if (Released()) return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::UnlockRect: the surface has been released");
  if (!locked_) return Fail(D3DERR_INVALIDCALL, "IDirect3DSurface9::UnlockRect: the surface is not locked");
  locked_ = false;
  return D3D_OK;
}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
// Pointers obtained from LockRect are dead after this.
void Surface::FreeStorage() { std::vector<uint32_t>().swap(pixels_); }

// Each successful call builds a new Surface, so two calls return different objects that stand for
// the same colour target. The type is journaled but does not affect the result.
HRESULT Device::GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  journal::Record("IDirect3DDevice9::GetBackBuffer", swapChain, backBuffer, type, surface);
  if (surface != nullptr) *surface = nullptr;
  if (journal::ShouldFail("IDirect3DDevice9::GetBackBuffer"))
    return Fail(D3DERR_INVALIDCALL, "GetBackBuffer: failure injected by the fault plan");
  if (surface == nullptr) return Fail(D3DERR_INVALIDCALL, "GetBackBuffer: null out pointer");
  if (swapChain != 0) return Fail(D3DERR_INVALIDCALL, "GetBackBuffer: the device has one swap chain");
  // A count of 0 is taken as one back buffer, so index 0 is valid with counts 0 and 1, and index 1
  // needs a count of at least 2.
  if (backBuffer >= std::max<UINT>(present_.BackBufferCount, 1))
    return Fail(D3DERR_INVALIDCALL, "GetBackBuffer: no such back buffer");
  try {
    *surface = new Surface(this, true, present_.BackBufferWidth, present_.BackBufferHeight, present_.BackBufferFormat,
                           D3DPOOL_DEFAULT);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "GetBackBuffer: out of memory");
  }
  return D3D_OK;
}

// Slot 0 is described from the presentation parameters just as in GetBackBuffer, so the surfaces
// from both calls are accepted as a source by GetRenderTargetData.
HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  journal::Record("IDirect3DDevice9::GetRenderTarget", index, surface);
  if (surface != nullptr) *surface = nullptr;
  if (journal::ShouldFail("IDirect3DDevice9::GetRenderTarget"))
    return Fail(D3DERR_INVALIDCALL, "GetRenderTarget: failure injected by the fault plan");
  if (surface == nullptr) return Fail(D3DERR_INVALIDCALL, "GetRenderTarget: null out pointer");
  // Two different errors: 4 and above is an invalid slot, while 1 to 3 are valid slots with
  // nothing bound and report D3DERR_NOTFOUND.
  if (index >= 4) return Fail(D3DERR_INVALIDCALL, "GetRenderTarget: no such render target");
  if (index != 0) return Fail(D3DERR_NOTFOUND, "GetRenderTarget: nothing is set there");
  try {
    *surface = new Surface(this, true, present_.BackBufferWidth, present_.BackBufferHeight, present_.BackBufferFormat,
                           D3DPOOL_DEFAULT);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "GetRenderTarget: out of memory");
  }
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  journal::Record("IDirect3DDevice9::CreateOffscreenPlainSurface", width, height, format, pool, surface, sharedHandle);
  if (surface != nullptr) *surface = nullptr;
  if (journal::ShouldFail("IDirect3DDevice9::CreateOffscreenPlainSurface"))
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateOffscreenPlainSurface: failure injected by the fault plan");
  if (surface == nullptr) return Fail(D3DERR_INVALIDCALL, "CreateOffscreenPlainSurface: null out pointer");
  if (sharedHandle != nullptr)
    return Fail(D3DERR_INVALIDCALL, "CreateOffscreenPlainSurface: shared resources need Direct3D 9Ex");
  // Bounding both sides before the object is built also bounds the pixel memory its constructor
  // allocates.
  if (width == 0 || height == 0 || width > kMaxTargetSize || height > kMaxTargetSize)
    return Fail(D3DERR_INVALIDCALL, "CreateOffscreenPlainSurface: a size of 0 or past the largest surface");
  // Both formats take four bytes per pixel, which the uint32_t storage and the pitch in LockRect
  // depend on. A format of another size would need changes in both places.
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8)
    return Fail(D3DERR_INVALIDCALL, "CreateOffscreenPlainSurface: the format must be D3DFMT_A8R8G8B8 or D3DFMT_X8R8G8B8");
  // D3DPOOL_MANAGED is refused for plain surfaces, as Direct3D 9 does.
  if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH)
    return Fail(D3DERR_INVALIDCALL, "CreateOffscreenPlainSurface: the pool must be default, system memory or scratch");
  try {
    *surface = new Surface(this, false, width, height, format, pool);
  } catch (const std::bad_alloc&) {
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateOffscreenPlainSurface: out of memory");
  }
  return D3D_OK;
}

// The source surface only proves which target is meant and gives its size and format; the pixels
// themselves come from the device's backBuffer_. The destination must be an unlocked system memory
// surface that matches it exactly.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
  journal::Record("IDirect3DDevice9::GetRenderTargetData", renderTarget, destination);
  if (journal::ShouldFail("IDirect3DDevice9::GetRenderTargetData"))
    return Fail(D3DERR_INVALIDCALL, "GetRenderTargetData: failure injected by the fault plan");
  // dynamic_cast gives null both for a null argument and for an object of some other class, so the
  // next test catches both before BelongsTo is called.
  auto* source = dynamic_cast<Surface*>(renderTarget);
  auto* target = dynamic_cast<Surface*>(destination);
  if (source == nullptr || target == nullptr || !source->BelongsTo(this) || !target->BelongsTo(this))
    return Fail(D3DERR_INVALIDCALL, "GetRenderTargetData: not two live surfaces of this device");
  if (!source->IsBackBuffer()) return Fail(D3DERR_INVALIDCALL, "GetRenderTargetData: the source is not a render target");
  if (target->IsBackBuffer() || target->Pool() != D3DPOOL_SYSTEMMEM)
    return Fail(D3DERR_INVALIDCALL, "GetRenderTargetData: the destination is not in system memory");
  // The copy neither scales nor converts, so size and format must be equal; even A8R8G8B8 against
  // X8R8G8B8 is refused.
  if (target->Width() != source->Width() || target->Height() != source->Height() ||
      target->Format() != source->Format())
    return Fail(D3DERR_INVALIDCALL, "GetRenderTargetData: sizes or formats differ");
  // While locked, the application holds a direct pointer into these pixels, so they must not be
  // overwritten.
  if (target->Locked()) return Fail(D3DERR_INVALIDCALL, "GetRenderTargetData: the destination is locked");
  // Drawing has to be complete before the copy, or the result would lack draws that are still
  // queued.
  FinishDrawing();
  std::vector<uint32_t>& pixels = target->Pixels();
  // The smaller length keeps the copy inside both vectors. Two 640 by 480 images give 307200
  // pixels; if the back buffer held fewer, the rest of the destination would keep its old
  // contents.
  const size_t count = std::min(pixels.size(), backBuffer_.size());
  std::copy(backBuffer_.begin(), backBuffer_.begin() + count, pixels.begin());
  return D3D_OK;
}

}  // namespace platform::d3d9
