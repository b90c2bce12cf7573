// Device creation and lifetime, the scene bracket and Clear.
#include "d3d9/device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "d3d9/buffers.h"
#include "d3d9/capture.h"
#include "d3d9/interface.h"
#include "d3d9/shaders.h"
#include "d3d9/textures.h"
#include "d3d9/vertex_declaration.h"
#include "journal/journal.h"
#include "settings/settings.h"

namespace platform::d3d9 {
namespace {

// Creates and ends a software Direct3D 9 device that draws into its own colour and depth memory,
// and clears that memory. Device::Create checks the arguments, completes a copy of the present
// parameters and then constructs the device, so a refused call leaves the caller's structure
// untouched. One count, references_, covers the application's references and those of child
// objects, and the device deletes itself when it reaches 0. Draws may wait in the renderer, so
// FinishDrawing has to run before the pixels are read or memory that draws use is changed or
// freed.
constexpr DWORD kVertexProcessingFlags =
    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING;
constexpr UINT kMaxBackBuffers = 3;

// D3DRECT, which Clear takes through its untyped rectangle argument.
struct ClearRect {
  // The order and type of these fields must match D3DRECT, because Clear casts the caller's
  // pointer and steps through it as an array. x2 and y2 lie just outside the area: 10 to 30 covers
  // 20 columns.
  LONG x1;
  LONG y1;
  LONG x2;
  LONG y2;
};

bool IsVertexProcessingChoice(DWORD flags) {
  // Masking and then comparing for equality accepts exactly one of the three bits; none set gives
  // 0 and two set give a combined value, and both fail.
  const DWORD choice = flags & kVertexProcessingFlags;
  return choice == D3DCREATE_SOFTWARE_VERTEXPROCESSING || choice == D3DCREATE_HARDWARE_VERTEXPROCESSING ||
         choice == D3DCREATE_MIXED_VERTEXPROCESSING;
}

// Checks the present parameters and fills in what Direct3D 9 fills in (sizes from the window, the format
// of a windowed back buffer, the back buffer count).
HRESULT CompletePresentParameters(HWND focusWindow, D3DPRESENT_PARAMETERS& p) {
  if (p.BackBufferCount > kMaxBackBuffers) return Fail(D3DERR_INVALIDCALL, "CreateDevice: more than 3 back buffers");
  // Has to come before the D3DSWAPEFFECT_COPY test below, which wants exactly 1: a caller that
  // left the count at 0 with that effect is accepted.
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  if (p.SwapEffect != D3DSWAPEFFECT_DISCARD && p.SwapEffect != D3DSWAPEFFECT_FLIP && p.SwapEffect != D3DSWAPEFFECT_COPY)
    return Fail(D3DERR_INVALIDCALL, "CreateDevice: unknown swap effect");
  if (p.SwapEffect == D3DSWAPEFFECT_COPY && p.BackBufferCount != 1)
    return Fail(D3DERR_INVALIDCALL, "CreateDevice: D3DSWAPEFFECT_COPY needs exactly one back buffer");
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE || p.MultiSampleQuality != 0)
    return Fail(D3DERR_INVALIDCALL, "CreateDevice: multisampling is not supported");
  if (p.hDeviceWindow == nullptr) p.hDeviceWindow = focusWindow;
  if (p.hDeviceWindow == nullptr) return Fail(D3DERR_INVALIDCALL, "CreateDevice: no device window and no focus window");

  if (p.Windowed) {
    if (p.FullScreen_RefreshRateInHz != 0)
      return Fail(D3DERR_INVALIDCALL, "CreateDevice: a windowed device takes no refresh rate");
    // Only the windowed branch fills in a format, so a full-screen request with D3DFMT_UNKNOWN is
    // refused by the format check further down.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
    // Only a size left at 0 is replaced. With width 0, height 480 and a client area of 800 by 600,
    // the back buffer becomes 800 by 480.
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
      UINT clientWidth = 0;
      UINT clientHeight = 0;
      if (!WindowClientSize(p.hDeviceWindow, clientWidth, clientHeight))
        return Fail(D3DERR_INVALIDCALL, "CreateDevice: the device window is not a window");
      // A minimised window has an empty client area; the back buffer still has at least one pixel.
      if (p.BackBufferWidth == 0) p.BackBufferWidth = std::max<UINT>(clientWidth, 1);
      if (p.BackBufferHeight == 0) p.BackBufferHeight = std::max<UINT>(clientHeight, 1);
    }
  } else {
    if (focusWindow == nullptr) return Fail(D3DERR_INVALIDCALL, "CreateDevice: a full-screen device needs a focus window");
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)
      return Fail(D3DERR_INVALIDCALL, "CreateDevice: a full-screen back buffer needs a width and a height");
  }
  if (p.BackBufferFormat != D3DFMT_X8R8G8B8 && p.BackBufferFormat != D3DFMT_A8R8G8B8)
    return Fail(D3DERR_INVALIDCALL, "CreateDevice: the back buffer format must be D3DFMT_X8R8G8B8 or D3DFMT_A8R8G8B8");
  if (p.BackBufferWidth > kMaxTargetSize || p.BackBufferHeight > kMaxTargetSize)
    return Fail(D3DERR_NOTAVAILABLE, "CreateDevice: back buffer larger than 16384 pixels");
  if (p.EnableAutoDepthStencil && p.AutoDepthStencilFormat != D3DFMT_D16)
    return Fail(D3DERR_NOTAVAILABLE, "CreateDevice: the only depth format is D3DFMT_D16");
  return D3D_OK;
}

raster::RendererOptions& NextRendererOptions() {
  // Built from the settings on the first call and then kept. The function returns a reference so
  // that SetRendererOptions can overwrite it; the Device constructor reads it, so a change applies
  // from the next device created.
  static raster::RendererOptions options = [] {
    raster::RendererOptions fromEnvironment;
    fromEnvironment.threads = settings::Get().threads;
    fromEnvironment.reference = settings::Get().referenceRenderer;
    return fromEnvironment;
  }();
  return options;
}

}  // namespace

void SetRendererOptions(const raster::RendererOptions& options) { NextRendererOptions() = options; }

HRESULT Device::Create(Direct3D* parent, UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** out) {
  if (out == nullptr) return Fail(D3DERR_INVALIDCALL, "CreateDevice: null out pointer");
  if (parameters == nullptr) return Fail(D3DERR_INVALIDCALL, "CreateDevice: null present parameters");
  if (adapter != D3DADAPTER_DEFAULT) return Fail(D3DERR_INVALIDCALL, "CreateDevice: there is one adapter");
  if (deviceType == D3DDEVTYPE_REF || deviceType == D3DDEVTYPE_SW || deviceType == D3DDEVTYPE_NULLREF)
    return Fail(D3DERR_NOTAVAILABLE, "CreateDevice: only D3DDEVTYPE_HAL is available");
  if (deviceType != D3DDEVTYPE_HAL) return Fail(D3DERR_INVALIDCALL, "CreateDevice: unknown device type");
  if (!IsVertexProcessingChoice(behaviorFlags))
    return Fail(D3DERR_INVALIDCALL, "CreateDevice: exactly one vertex processing flag is needed");
  if ((behaviorFlags & D3DCREATE_PUREDEVICE) != 0 &&
      (behaviorFlags & kVertexProcessingFlags) != D3DCREATE_HARDWARE_VERTEXPROCESSING)
    return Fail(D3DERR_INVALIDCALL, "CreateDevice: a pure device needs hardware vertex processing");

  D3DPRESENT_PARAMETERS completed = *parameters;
  if (const HRESULT result = CompletePresentParameters(focusWindow, completed); FAILED(result)) return result;

  const D3DDEVICE_CREATION_PARAMETERS creation = {adapter, deviceType, focusWindow, behaviorFlags};
  Device* device = nullptr;
  // std::bad_alloc derives from std::exception, so its handler must stand first, or running out of
  // memory would be reported as a renderer that cannot start.
  try {
    device = new Device(parent, creation, completed);
  } catch (const std::bad_alloc&) {
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateDevice: no memory for the back buffer");
  } catch (const std::exception& error) {
    return Fail(D3DERR_NOTAVAILABLE, std::string("CreateDevice: the renderer cannot start: ") + error.what());
  }
  *parameters = completed;  // Direct3D 9 hands back the values it chose
  *out = device;
  return D3D_OK;
}

Device::Device(Direct3D* parent, const D3DDEVICE_CREATION_PARAMETERS& creation, const D3DPRESENT_PARAMETERS& present)
    : parent_(parent), creation_(creation), present_(present) {
  const size_t pixels = size_t(present_.BackBufferWidth) * present_.BackBufferHeight;
  backBuffer_.assign(pixels, 0xFF000000u);
  // 0xFFFF is the farthest D16 depth. The buffer stays empty when no depth was asked for, and
  // Clear uses that emptiness to tell that there is none.
  if (present_.EnableAutoDepthStencil) depthBuffer_.assign(pixels, 0xFFFF);
  // The buffers and the renderer, whose construction can throw, come before the full-screen switch
  // and the parent's reference. A constructor that throws gets no destructor call, so a failure up
  // to here leaves neither to undo.
  renderer_ = std::make_unique<raster::Renderer>(NextRendererOptions());
  SetDefaultState();
  if (!present_.Windowed) EnterFullScreen();
  parent_->AddDeviceReference();
  capture::DeviceCreated(this);
}

Device::~Device() {
  // Queued draws read the memory of bound buffers, so they finish before anything is unbound. The
  // capture step then takes the presented frame while the device's memory still exists.
  FinishDrawing();
  capture::DeviceDestroyed(this);
  // Give back the device's bindings; objects the application has released go with them.
  DeviceState& s = state_;
  // The slot is cleared before Unbind because that call may destroy the object, and the state must
  // not point to it by then.
  auto unbind = [](auto*& slot) {
    if (slot != nullptr) {
      auto* object = slot;
      slot = nullptr;
      object->Unbind();
    }
  };
  unbind(s.declaration);
  unbind(s.vertexShader);
  unbind(s.pixelShader);
  unbind(s.indices);
  for (StreamBinding& stream : s.streams) unbind(stream.buffer);
  for (Texture*& texture : s.textures) unbind(texture);
  renderer_.reset();
  if (!present_.Windowed) LeaveFullScreen();
  parent_->DropDeviceReference();
}

HRESULT Device::QueryInterface(REFIID, void** object) {
  journal::Record("IDirect3DDevice9::QueryInterface");
  journal::ShouldFail("IDirect3DDevice9::QueryInterface");
  if (object == nullptr) return Fail(E_POINTER, "IDirect3DDevice9::QueryInterface: null out pointer");
  *object = nullptr;
  return Fail(E_NOINTERFACE, "IDirect3DDevice9::QueryInterface: interface queries are not supported");
}

ULONG Device::AddRef() {
  journal::Record("IDirect3DDevice9::AddRef");
  // A reference count has no error value, so an injected fault cannot be reported and the count
  // goes up regardless; Release treats its own the same way.
  journal::ShouldFail("IDirect3DDevice9::AddRef");
  return ++references_;
}

ULONG Device::Release() {
  journal::Record("IDirect3DDevice9::Release");
  journal::ShouldFail("IDirect3DDevice9::Release");
  // Kept in a local because deleting the device ends the life of references_ while the return
  // value is still needed. If children still hold references, the device survives this call and
  // DropChildReference deletes it later.
  const ULONG remaining = --references_;
  if (remaining == 0) delete this;
  return remaining;
}

void Device::DropChildReference() {
  if (--references_ == 0) delete this;
}

void Device::FinishDrawing() {
  // Nothing may escape a Direct3D call; a renderer that fails here has already drawn what it could.
  try {
    renderer_->Flush();
  } catch (const std::exception& error) {
    Fail(E_OUTOFMEMORY, std::string("the renderer failed to finish its draws: ") + error.what());
  }
  // Reached after a failed flush as well, and only once Flush has returned, so the lists outlast
  // the draws it runs.
  convertedLists_.clear();
}

HRESULT Device::GetDirect3D(IDirect3D9** direct3D) {
  journal::Record("IDirect3DDevice9::GetDirect3D", direct3D);
  if (journal::ShouldFail("IDirect3DDevice9::GetDirect3D"))
    return Fail(D3DERR_INVALIDCALL, "GetDirect3D: failure injected by the fault plan");
  if (direct3D == nullptr) return Fail(D3DERR_INVALIDCALL, "GetDirect3D: null out pointer");
  // The pointer handed out carries a reference of its own, which the caller must release. The null
  // test comes first so that a refused call takes none.
  parent_->AddDeviceReference();
  *direct3D = parent_;
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  journal::Record("IDirect3DDevice9::GetCreationParameters", parameters);
  if (journal::ShouldFail("IDirect3DDevice9::GetCreationParameters"))
    return Fail(D3DERR_INVALIDCALL, "GetCreationParameters: failure injected by the fault plan");
  if (parameters == nullptr) return Fail(D3DERR_INVALIDCALL, "GetCreationParameters: null out pointer");
  *parameters = creation_;
  return D3D_OK;
}

HRESULT Device::TestCooperativeLevel() {
  journal::Record("IDirect3DDevice9::TestCooperativeLevel");
  if (journal::ShouldFail("IDirect3DDevice9::TestCooperativeLevel"))
    return Fail(D3DERR_DEVICELOST, "TestCooperativeLevel: failure injected by the fault plan");
  return D3D_OK;  // a software device is never lost
}

HRESULT Device::BeginScene() {
  journal::Record("IDirect3DDevice9::BeginScene");
  if (journal::ShouldFail("IDirect3DDevice9::BeginScene"))
    return Fail(D3DERR_INVALIDCALL, "BeginScene: failure injected by the fault plan");
  // Scenes do not nest: a second BeginScene fails and leaves the open scene open, so one EndScene
  // still closes it.
  if (inScene_) return Fail(D3DERR_INVALIDCALL, "BeginScene: already inside BeginScene/EndScene");
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  journal::Record("IDirect3DDevice9::EndScene");
  if (journal::ShouldFail("IDirect3DDevice9::EndScene"))
    return Fail(D3DERR_INVALIDCALL, "EndScene: failure injected by the fault plan");
  if (!inScene_) return Fail(D3DERR_INVALIDCALL, "EndScene: no BeginScene before it");
  inScene_ = false;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  journal::Record("IDirect3DDevice9::Clear", count, rects, flags, color, z, stencil);
  if (journal::ShouldFail("IDirect3DDevice9::Clear"))
    return Fail(D3DERR_INVALIDCALL, "Clear: failure injected by the fault plan");
  if ((flags & ~DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0 || flags == 0)
    return Fail(D3DERR_INVALIDCALL, "Clear: flags must be a non-empty set of D3DCLEAR_*");
  // Both or neither: a count of 0 needs a null pointer and a count above 0 needs a list. After
  // this, count alone decides whether rects is read.
  if ((count == 0) != (rects == nullptr)) return Fail(D3DERR_INVALIDCALL, "Clear: count and rectangles disagree");
  if ((flags & D3DCLEAR_STENCIL) != 0) return Fail(D3DERR_INVALIDCALL, "Clear: there is no stencil buffer");
  const bool clearDepth = (flags & D3DCLEAR_ZBUFFER) != 0;
  if (clearDepth && depthBuffer_.empty()) return Fail(D3DERR_INVALIDCALL, "Clear: there is no depth buffer");
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (clearDepth && !(z >= 0.0f && z <= 1.0f)) return Fail(D3DERR_INVALIDCALL, "Clear: depth outside [0, 1]");
  const bool clearColor = (flags & D3DCLEAR_TARGET) != 0;

  const int width = int(present_.BackBufferWidth);
  const int height = int(present_.BackBufferHeight);
  const raster::ColorTarget colorTarget{backBuffer_.data(), width, height, width};
  const raster::DepthTarget depthTarget{depthBuffer_.empty() ? nullptr : depthBuffer_.data(), width, height, width};
  const D3DVIEWPORT9& v = state_.viewport;

  // The viewport, cut by each rectangle when rectangles are given.
  auto clearArea = [&](int x1, int y1, int x2, int y2) {
    // With viewport X 100 and width 200, a rectangle from 50 to 150 gives x1 = 100 and x2 = 150,
    // an area 50 wide.
    x1 = std::max<int>(x1, int(v.X));
    y1 = std::max<int>(y1, int(v.Y));
    x2 = std::min<int>(x2, int(v.X + v.Width));
    y2 = std::min<int>(y2, int(v.Y + v.Height));
    // A rectangle wholly outside the viewport, or with its corners reversed, ends here and clears
    // nothing without being an error.
    if (x1 >= x2 || y1 >= y2) return;
    const raster::Viewport area{x1, y1, x2 - x1, y2 - y1, v.MinZ, v.MaxZ};
    renderer_->Clear(colorTarget, depthTarget, clearColor, color, clearDepth, z, area);
  };
  try {
    if (count == 0) {
      clearArea(int(v.X), int(v.Y), int(v.X + v.Width), int(v.Y + v.Height));
    } else {
      const auto* list = static_cast<const ClearRect*>(rects);
      for (DWORD i = 0; i < count; ++i) clearArea(list[i].x1, list[i].y1, list[i].x2, list[i].y2);
    }
  } catch (const std::exception&) {
    return Fail(E_OUTOFMEMORY, "Clear: out of memory");
  }
  return D3D_OK;
}

Picture Device::ReadBackBuffer() {
  FinishDrawing();
  Picture picture;
  picture.width = int(present_.BackBufferWidth);
  picture.height = int(present_.BackBufferHeight);
  // A full copy, taken after FinishDrawing so that queued draws are in it; later drawing does not
  // change the picture.
  picture.pixels = backBuffer_;
  return picture;
}

}  // namespace platform::d3d9
