// Present: the back buffer becomes the presented frame and is shown in the device window, stretched
// onto its client area as Direct3D 9 does for windowed devices; full-screen devices fill the screen.
#include <SDL.h>

#include <algorithm>
#include <utility>

#include "d3d9/capture.h"
#include "d3d9/device.h"
#include "journal/journal.h"

#include "win32/window_system.h"

namespace platform::d3d9 {
namespace {

SDL_Window* SdlWindow(HWND window) { return win32::SdlWindowOf(window); }

}  // namespace

bool WindowClientSize(HWND window, UINT& width, UINT& height) {
  int clientWidth = 0;
  int clientHeight = 0;
  if (!win32::ClientSizeOf(window, &clientWidth, &clientHeight)) return false;
  width = UINT(std::max(clientWidth, 0));
  height = UINT(std::max(clientHeight, 0));
  return true;
}

// A full-screen device covers the screen with its window (SDL's desktop full screen; the display
// mode is not changed) and Present stretches the back buffer over it. Without a window manager (no
// frame around the window, as on a bare X server) SDL cannot move the window yet would believe it
// full screen and crop the frame; the window then keeps its place and the frame fills its client area.
void Device::EnterFullScreen() {
  SDL_Window* window = SdlWindow(present_.hDeviceWindow);
  if (window == nullptr) return;
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  const bool managed = SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0 &&
                       (top > 0 || left > 0 || bottom > 0 || right > 0);
  if (!managed) return;
  savedPlacement_.bordered = (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) == 0;
  savedPlacement_.valid = true;
  SDL_SetWindowBordered(window, SDL_FALSE);
  SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Device::LeaveFullScreen() {
  SDL_Window* window = SdlWindow(present_.hDeviceWindow);
  if (window == nullptr || !savedPlacement_.valid) return;
  SDL_SetWindowFullscreen(window, 0);
  SDL_SetWindowBordered(window, savedPlacement_.bordered ? SDL_TRUE : SDL_FALSE);
}

void Device::ShowOnWindow(HWND window) {
  SDL_Window* sdlWindow = SdlWindow(window);
  if (sdlWindow == nullptr) return;  // headless: the frame is only kept
  SDL_Surface* target = SDL_GetWindowSurface(sdlWindow);
  if (target == nullptr) return;
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(presented_.pixels.data(), presented_.width,
                                                           presented_.height, 32, presented_.width * 4,
                                                           SDL_PIXELFORMAT_RGB888);
  if (source == nullptr) return;
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  if (source->w == target->w && source->h == target->h) {
    SDL_BlitSurface(source, nullptr, target, nullptr);
  } else {
    SDL_BlitScaled(source, nullptr, target, nullptr);  // the whole back buffer onto the whole client area
  }
  SDL_FreeSurface(source);
  SDL_UpdateWindowSurface(sdlWindow);
}

HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                        const void* dirtyRegion) {
  journal::Record("IDirect3DDevice9::Present", sourceRect, destRect, destWindowOverride,
                  dirtyRegion);
  if (journal::ShouldFail("IDirect3DDevice9::Present"))
    return Fail(D3DERR_DEVICELOST, "Present: failure injected by the fault plan");
  if (sourceRect != nullptr || destRect != nullptr)
    return Fail(D3DERR_INVALIDCALL, "Present: source and destination rectangles are not supported");
  FinishDrawing();
  presented_.width = int(present_.BackBufferWidth);
  presented_.height = int(present_.BackBufferHeight);
  if (present_.SwapEffect == D3DSWAPEFFECT_COPY) {
    presented_.pixels = backBuffer_;  // the back buffer keeps its contents
  } else {
    // Discard and flip leave the back buffer's contents undefined after Present: swap instead of copying.
    presented_.pixels.resize(backBuffer_.size());
    std::swap(presented_.pixels, backBuffer_);
  }
  ++presentCount_;
  capture::FramePresented(this);
  ShowOnWindow(destWindowOverride != nullptr ? destWindowOverride : present_.hDeviceWindow);
  return D3D_OK;
}

}  // namespace platform::d3d9
