// State shared by the Win32 layer's source files: classes, windows, the message queue, key state.
#pragma once

#include <windows.h>

#include <SDL.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "win32/window_system.h"

namespace platform::win32 {

struct WindowClass {
  ATOM atom = 0;
  std::string name;
  HINSTANCE instance = nullptr;
  WNDPROC procedure = nullptr;
  UINT style = 0;
  HICON icon = nullptr;
  HICON smallIcon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  int windowCount = 0;
};

struct Window {
  HWND handle = nullptr;
  ATOM classAtom = 0;
  WNDPROC procedure = nullptr;
  std::string title;
  DWORD style = 0;
  DWORD extendedStyle = 0;
  HWND parent = nullptr;
  HINSTANCE instance = nullptr;
  // Outer rectangle in screen coordinates; for an SDL window the position follows the window.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool destroying = false;
  SDL_Window* sdlWindow = nullptr;
  uint32_t sdlWindowId = 0;
  // A window manager runs on the display (decided when the window is first shown); once it has said how
  // thick its frame is (framed), the client area is the outer rectangle less that frame.
  bool managed = false;
  bool framed = false;
  int frameLeft = 0;
  int frameTop = 0;
  int frameRight = 0;
  int frameBottom = 0;
  int placementTries = 0;
  // Covering the screen for a full-screen device; the style and outer rectangle to go back to.
  bool fullScreen = false;
  bool fullScreenByManager = false;  // the window manager was asked (SDL's full screen), not the window moved
  DWORD windowedStyle = 0;
  DWORD windowedExtendedStyle = 0;
  int windowedX = 0;
  int windowedY = 0;
  int windowedWidth = 0;
  int windowedHeight = 0;
};

struct State {
  std::map<ATOM, WindowClass> classes;
  ATOM nextAtom = 0xC000;
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  uintptr_t nextWindow = 0x10010;
  HWND focus = nullptr;

  std::deque<MSG> posted;
  bool quitPosted = false;
  int quitCode = 0;

  // Key state as of the last key message retrieved (what TranslateMessage reads), by virtual key.
  std::array<bool, 256> keyDown{};
  bool capsLock = false;

  int emptyPeeks = 0;
  int frameLimit = -1;
  bool frameLimitRead = false;
  bool frameQuitSent = false;
  // Frames begun (empty reports of PeekMessageA that remove): what PLATFORM_FRAME_TIME's clock counts.
  int64_t framesBegun = 0;
  bool endlessRunTold = false;
};

State& GetState();

// Sets the thread's last error without journalling (SetLastError is the viewer's call).
void SetError(DWORD error);

// The window record of a live handle, or null.
Window* WindowOf(HWND handle);
bool IsDescendant(HWND window, HWND ancestor);
// Destroys a window as DestroyWindow does (WM_DESTROY first), without journalling.
bool DestroyWindowNow(HWND handle);
// Calls the window's procedure; 0 for a handle that is gone.
LRESULT SendNow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
void PostNow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
// Moves pending SDL events into the queue (only once video is up).
void PumpSdlEvents();
// The outer rectangle's position, following the window when the user moves it.
void RefreshPosition(Window& window);
// SDL_ShowWindow, and under a window manager the wait for its frame (see AwaitFrame).
void ShowSdlWindow(Window& window);
// True when a window manager runs on the SDL window's display.
bool WindowManagerRuns(SDL_Window* window);
// On X11: the process ends (exit code 1) as soon as the connection to the X server is lost, on any thread.
void EndWhenDisplayIsLost();
// The screen's size: the desktop's, or the headless screen's.
void ScreenSize(int* width, int* height);

// Keyboard: SDL key to virtual key and scan code, and the character a key message makes.
struct KeyInfo {
  int virtualKey = 0;
  int scanCode = 0;
  bool extended = false;
};
KeyInfo KeyInfoOf(const SDL_Keysym& key);
// The character of a virtual key under the given modifier state; 0 when it makes none.
int CharacterOf(int virtualKey, bool shift, bool control, bool capsLock);
bool SdlKeyDown(int virtualKey);

// A text argument that may be a resource ordinal (MAKEINTRESOURCE): journalled as its number.
struct ResourceName {
  LPCSTR name;
};
std::string FormatArgument(ResourceName value);
inline journal::Hex Hex(uint64_t value) { return journal::Hex{static_cast<uint32_t>(value)}; }

}  // namespace platform::win32
