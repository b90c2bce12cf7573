// What the other platform modules and the tests need from the Win32 window layer.
#pragma once

#include <windows.h>

#include <SDL.h>

// Settings of the layer (see settings/settings.h):
//   PLATFORM_HEADLESS=1  no window on screen (also when there is no display, and in test mode);
//                        message boxes become one line "CAPTION: TEXT" on stderr.
//   PLATFORM_FRAMES=N    PeekMessageA hands out the quit message (code 0) after N frames.
//   PLATFORM_SCREEN=WxH  the screen size of a headless run (1920x1080 when not set).
//   PLATFORM_FRAME_TIME=SECONDS  QueryPerformanceCounter advances by exactly this much per frame.
// The layer serves one thread, as a Windows message queue does; it takes no locks.
namespace platform::win32 {

// The decoration that CreateWindowExA's outer size includes. The client area is the outer
// rectangle less a border on every side and, for a window with a caption, the caption above.
// These numbers are the one definition; every size and rectangle of this layer follows from them.
// Of the extended styles only WS_EX_CLIENTEDGE counts: a sunken edge inside the frame, as on Windows.
// Where a window manager draws its own frame instead, the outer rectangle stays the program's and the
// client area is what that frame leaves of it, once the manager has said how thick the frame is.
inline constexpr int kCaptionHeight = 23;    // WS_CAPTION
inline constexpr int kDialogFrameWidth = 3;  // WS_CAPTION or WS_DLGFRAME
inline constexpr int kThickFrameWidth = 4;   // WS_THICKFRAME (a sizing border)
inline constexpr int kThinBorderWidth = 1;   // WS_BORDER alone
inline constexpr int kClientEdgeWidth = 2;   // WS_EX_CLIENTEDGE
// Smallest outer size of a top-level window, as Windows' minimum tracking size.
inline constexpr int kMinimumOuterWidth = 136;
inline constexpr int kMinimumOuterHeight = 39;

struct Decoration {
  int border = 0;   // each side
  int caption = 0;  // above the client area, inside the top border
};
Decoration DecorationOf(DWORD style, DWORD extendedStyle);

// The program's module handle, as the loader hands it to WinMain and GetModuleHandleA(NULL) gives it.
HINSTANCE ProgramInstance();

// Initialises SDL's video once. True when windows can be shown on a display; false when headless.
bool EnsureVideo();
// True when no window appears on screen: test mode, PLATFORM_HEADLESS=1, or no display.
bool IsHeadless();
// The SDL window behind a window handle; null when headless or for an unknown handle.
SDL_Window* SdlWindowOf(HWND window);
// The client size of a live window; false for an unknown handle.
bool ClientSizeOf(HWND window, int* width, int* height);

// A full-screen device's window, as Direct3D 9 makes it: no caption or frame, the whole screen in the display
// mode nearest width x height, above the others. The style and the outer rectangle go back as they were with
// LeaveFullScreen. False for an unknown handle.
bool EnterFullScreen(HWND window, int width, int height);
void LeaveFullScreen(HWND window);

// The window surface goes to the display on a thread of its own while the caller goes on (with the
// next frame); a surface still on its way is waited for first. Until it has gone, the SDL calls of
// this layer wait for it, except event pumps, which are put off to FinishScreenUpdate.
void UpdateWindowSurfaceLater(SDL_Window* window);
// Returns when no window surface is on its way to the display.
void WaitForScreen();
// WaitForScreen, then the event pump that was put off meanwhile. Before writing a window surface.
void FinishScreenUpdate();
// SDL_PumpEvents for a fresh key state, unless a surface is on its way (then the state is the one
// of the last pump, and the pump is put off to FinishScreenUpdate).
void PumpKeyStateIfFree();

// Turns one SDL event into the window messages Windows would post (used by the pump; tests feed
// hand-made events). Key events without a known SDL window go to the focus window.
void DeliverSdlEvent(const SDL_Event& event);

// --- For tests -------------------------------------------------------------------------------
// Forgets every window (without messages), class, queued message, the quit flag, the key state,
// the frame count and the frame limit. Tests call it together with journal::Reset().
void ResetForTests();
// PeekMessageA posts the quit message (code 0) instead of its (frames + 1)-th empty report;
// a negative count removes the limit. PLATFORM_FRAMES sets the same limit for a whole run.
void SetFrameLimit(int frames);

}  // namespace platform::win32
