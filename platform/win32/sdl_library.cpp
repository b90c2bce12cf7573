// SDL2, opened when it is first called. A headless run never calls it, and SDL brings about fifty
// libraries with it (audio, X11, Wayland) that would otherwise be mapped before main. Each function the
// layer uses is defined here with SDL's own declaration and passes its call on to the library.
#include <dlfcn.h>

#include <SDL.h>
#include <SDL_syswm.h>

namespace {

void* Library() {
  static void* const library = [] {
    void* opened = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    return opened != nullptr ? opened : dlopen("libSDL2.so", RTLD_NOW | RTLD_LOCAL);
  }();
  return library;
}

void* Symbol(const char* name) {
  void* library = Library();
  return library != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace

// Without the library, every call is a failure (or does nothing), and SDL_GetError says why.
#define PLATFORM_SDL_FORWARD(Result, Name, Parameters, Arguments)                   \
  extern "C" Result SDLCALL Name Parameters {                                      \
    using ResultType = Result;                                                     \
    static const auto function = reinterpret_cast<decltype(&Name)>(Symbol(#Name)); \
    if (function == nullptr) {                                                     \
      return ResultType();                                                         \
    }                                                                              \
    return function Arguments;                                                     \
  }

extern "C" int SDLCALL SDL_InitSubSystem(Uint32 flags) {
  static const auto function = reinterpret_cast<decltype(&SDL_InitSubSystem)>(Symbol("SDL_InitSubSystem"));
  return function != nullptr ? function(flags) : -1;
}

extern "C" const char* SDLCALL SDL_GetError(void) {
  static const auto function = reinterpret_cast<decltype(&SDL_GetError)>(Symbol("SDL_GetError"));
  return function != nullptr ? function() : "the SDL2 library (libSDL2-2.0.so.0) cannot be opened";
}

PLATFORM_SDL_FORWARD(SDL_bool, SDL_SetHintWithPriority, (const char* name, const char* value, SDL_HintPriority priority),
                     (name, value, priority))
PLATFORM_SDL_FORWARD(const char*, SDL_GetHint, (const char* name), (name))
PLATFORM_SDL_FORWARD(void, SDL_QuitSubSystem, (Uint32 flags), (flags))
PLATFORM_SDL_FORWARD(void, SDL_Quit, (void), ())
PLATFORM_SDL_FORWARD(void, SDL_ClearError, (void), ())
PLATFORM_SDL_FORWARD(const char*, SDL_GetCurrentVideoDriver, (void), ())
PLATFORM_SDL_FORWARD(int, SDL_GetDesktopDisplayMode, (int displayIndex, SDL_DisplayMode* mode), (displayIndex, mode))

PLATFORM_SDL_FORWARD(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),
                     (title, x, y, w, h, flags))
PLATFORM_SDL_FORWARD(void, SDL_DestroyWindow, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(void, SDL_ShowWindow, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(void, SDL_HideWindow, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(void, SDL_MinimizeWindow, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(void, SDL_RestoreWindow, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(void, SDL_RaiseWindow, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(int, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags))
PLATFORM_SDL_FORWARD(void, SDL_SetWindowBordered, (SDL_Window * window, SDL_bool bordered), (window, bordered))
PLATFORM_SDL_FORWARD(void, SDL_SetWindowPosition, (SDL_Window * window, int x, int y), (window, x, y))
PLATFORM_SDL_FORWARD(void, SDL_GetWindowPosition, (SDL_Window * window, int* x, int* y), (window, x, y))
PLATFORM_SDL_FORWARD(void, SDL_SetWindowSize, (SDL_Window * window, int w, int h), (window, w, h))
PLATFORM_SDL_FORWARD(void, SDL_GetWindowSize, (SDL_Window * window, int* w, int* h), (window, w, h))
PLATFORM_SDL_FORWARD(int, SDL_SetWindowDisplayMode, (SDL_Window * window, const SDL_DisplayMode* mode), (window, mode))
PLATFORM_SDL_FORWARD(SDL_DisplayMode*, SDL_GetClosestDisplayMode,
                     (int displayIndex, const SDL_DisplayMode* mode, SDL_DisplayMode* closest),
                     (displayIndex, mode, closest))
PLATFORM_SDL_FORWARD(SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo* info), (window, info))
PLATFORM_SDL_FORWARD(int, SDL_GetWindowBordersSize, (SDL_Window * window, int* top, int* left, int* bottom, int* right),
                     (window, top, left, bottom, right))
PLATFORM_SDL_FORWARD(Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(Uint32, SDL_GetWindowID, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window))
PLATFORM_SDL_FORWARD(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window))

PLATFORM_SDL_FORWARD(SDL_Surface*, SDL_CreateRGBSurfaceWithFormatFrom,
                     (void* pixels, int width, int height, int depth, int pitch, Uint32 format),
                     (pixels, width, height, depth, pitch, format))
PLATFORM_SDL_FORWARD(void, SDL_FreeSurface, (SDL_Surface * surface), (surface))
PLATFORM_SDL_FORWARD(int, SDL_LockSurface, (SDL_Surface * surface), (surface))
PLATFORM_SDL_FORWARD(void, SDL_UnlockSurface, (SDL_Surface * surface), (surface))
PLATFORM_SDL_FORWARD(int, SDL_SetSurfaceBlendMode, (SDL_Surface * surface, SDL_BlendMode blendMode),
                     (surface, blendMode))
PLATFORM_SDL_FORWARD(int, SDL_UpperBlit, (SDL_Surface * src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect),
                     (src, srcrect, dst, dstrect))

PLATFORM_SDL_FORWARD(void, SDL_PumpEvents, (void), ())
PLATFORM_SDL_FORWARD(int, SDL_PollEvent, (SDL_Event * event), (event))
PLATFORM_SDL_FORWARD(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))
PLATFORM_SDL_FORWARD(const Uint8*, SDL_GetKeyboardState, (int* numkeys), (numkeys))
PLATFORM_SDL_FORWARD(Uint32, SDL_GetMouseState, (int* x, int* y), (x, y))
PLATFORM_SDL_FORWARD(SDL_Scancode, SDL_GetScancodeFromKey, (SDL_Keycode key), (key))

extern "C" int SDLCALL SDL_ShowSimpleMessageBox(Uint32 flags, const char* title, const char* message, SDL_Window* window) {
  static const auto function =
      reinterpret_cast<decltype(&SDL_ShowSimpleMessageBox)>(Symbol("SDL_ShowSimpleMessageBox"));
  return function != nullptr ? function(flags, title, message, window) : -1;
}
