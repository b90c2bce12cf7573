// Xlib's side of the window layer, kept apart from the Win32 names that clash with it: whether a window
// manager runs on the display, and the end of the process when the display goes away.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

namespace platform::win32 {
namespace {

// Xlib is the one SDL has already loaded; it is not linked, so a headless run never maps it.
void* Xlib() {
  static void* const xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  return xlib;
}

// Xlib's own handler calls exit(), on whichever thread found the connection gone: with the screen thread
// presenting, that thread and the main one both end up in exit() and the process hangs or aborts instead
// of ending. Nothing is left to tidy on a display that has gone (the journal writes through each line).
int ConnectionLost(Display*) {
  std::fputs("platform: the connection to the X server is lost\n", stderr);
  std::_Exit(1);
}

}  // namespace

void EndWhenDisplayIsLost() {
  if (Xlib() == nullptr) return;
  const auto setHandler = reinterpret_cast<decltype(&XSetIOErrorHandler)>(dlsym(Xlib(), "XSetIOErrorHandler"));
  if (setHandler != nullptr) setHandler(ConnectionLost);
}

// An EWMH window manager names its check window on the root window (_NET_SUPPORTING_WM_CHECK); a bare X
// server has none. Other video drivers (Wayland) always have a compositor that places the windows.
bool WindowManagerRuns(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return false;
  if (info.subsystem != SDL_SYSWM_X11) return true;
  void* const xlib = Xlib();
  if (xlib == nullptr) return false;
  static const auto internAtom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(xlib, "XInternAtom"));
  static const auto getProperty = reinterpret_cast<decltype(&XGetWindowProperty)>(dlsym(xlib, "XGetWindowProperty"));
  static const auto rootWindow = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(xlib, "XDefaultRootWindow"));
  static const auto release = reinterpret_cast<decltype(&XFree)>(dlsym(xlib, "XFree"));
  if (internAtom == nullptr || getProperty == nullptr || rootWindow == nullptr || release == nullptr) return false;
  Display* display = info.info.x11.display;
  const Atom check = internAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;  // no client has ever named it
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* value = nullptr;
  const bool found = getProperty(display, rootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                 &remaining, &value) == Success &&
                     type == XA_WINDOW && format == 32 && items == 1;
  if (value != nullptr) release(value);
  return found;
}

}  // namespace platform::win32
