// Present: the back buffer becomes the presented frame and is shown in the device window, stretched
// onto its client area as Direct3D 9 does for windowed devices; full-screen devices fill the screen.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "d3d9/capture.h"
#include "d3d9/device.h"
#include "d3d9/inspect.h"
#include "journal/journal.h"

#include "win32/window_system.h"

namespace platform::d3d9 {
namespace {

SDL_Window* SdlWindow(HWND window) { return win32::SdlWindowOf(window); }

// One destination column or row of the stretch: the two source texels around its centre and the
// weight of the second, in 256ths.
struct Tap {
  int first;
  int second;
  uint32_t weight;
};

std::vector<Tap> Taps(int source, int destination) {
  std::vector<Tap> taps(size_t(std::max(destination, 0)));
  const double scale = double(source) / double(destination);
  for (int i = 0; i < destination; ++i) {
    const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
    const int first = int(centre);
    taps[i] = {first, std::min(first + 1, source - 1), uint32_t((centre - first) * 256.0 + 0.5)};
  }
  return taps;
}

// a and b blended by weight/256 in each of the four 8-bit lanes, two lanes per multiply.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
  const uint32_t keep = 256 - weight;
  const uint32_t redBlue = (((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
  const uint32_t alphaGreen = ((((a >> 8) & 0xFF00FF) * keep + ((b >> 8) & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
  return redBlue | (alphaGreen << 8);
}

}  // namespace

void StretchPicture(const Picture& source, uint32_t* target, int width, int height, int pitch) {
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return;
  if (source.width == width && source.height == height) {
    for (int y = 0; y < height; ++y)
      std::memcpy(target + size_t(y) * pitch, source.pixels.data() + size_t(y) * width, size_t(width) * 4);
    return;
  }
  const std::vector<Tap> across = Taps(source.width, width);
  const std::vector<Tap> down = Taps(source.height, height);
  // The two source rows around the current destination row, already filtered across.
  std::vector<uint32_t> rows[2] = {std::vector<uint32_t>(width), std::vector<uint32_t>(width)};
  int rowSource[2] = {-1, -1};
  auto filtered = [&](int sourceRow, int slot) -> const std::vector<uint32_t>& {
    if (rowSource[slot] != sourceRow) {
      const uint32_t* line = source.pixels.data() + size_t(sourceRow) * source.width;
      for (int x = 0; x < width; ++x) rows[slot][x] = Blend(line[across[x].first], line[across[x].second], across[x].weight);
      rowSource[slot] = sourceRow;
    }
    return rows[slot];
  };
  for (int y = 0; y < height; ++y) {
    const Tap& tap = down[y];
    // Keep each source row in the slot of its parity, so that moving down one row reuses the other.
    const std::vector<uint32_t>& upper = filtered(tap.first, tap.first & 1);
    const std::vector<uint32_t>& lower = filtered(tap.second, tap.second & 1);
    uint32_t* out = target + size_t(y) * pitch;
    if (tap.first == tap.second || tap.weight == 0) {
      std::memcpy(out, upper.data(), size_t(width) * 4);
    } else {
      for (int x = 0; x < width; ++x) out[x] = Blend(upper[x], lower[x], tap.weight);
    }
  }
}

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
  // The whole back buffer onto the whole client area, filtered bilinearly as a windowed Present does.
  const Uint32 format = target->format->format;
  if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
    if (SDL_LockSurface(target) != 0) return;
    StretchPicture(presented_, static_cast<uint32_t*>(target->pixels), target->w, target->h, target->pitch / 4);
    SDL_UnlockSurface(target);
  } else {
    // Another window format: stretch into our own layout, then let SDL convert.
    std::vector<uint32_t> stretched(size_t(target->w) * target->h);
    StretchPicture(presented_, stretched.data(), target->w, target->h, target->w);
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(stretched.data(), target->w, target->h, 32,
                                                             target->w * 4, SDL_PIXELFORMAT_RGB888);
    if (source == nullptr) return;
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
  }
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
