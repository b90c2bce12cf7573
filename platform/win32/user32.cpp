// user32 over SDL2: window classes, windows, the default window procedure, message boxes, icons, metrics.
#include <windows.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings.h"
#include "win32/internal.h"

namespace platform::win32 {

std::string FormatArgument(ResourceName value) {
  if (value.name != nullptr && IS_INTRESOURCE(value.name))
    return std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(value.name)));
  return journal::FormatArgument(value.name);
}

namespace {

constexpr int kLargestOuterSize = 16384;
constexpr int kDefaultPosition = 26;  // CW_USEDEFAULT, as the first window of a cascade

// The screen of a headless run: PLATFORM_SCREEN=WxH, 1920x1080 by default.
void HeadlessScreen(int* width, int* height) {
  *width = settings::Get().screenWidth;
  *height = settings::Get().screenHeight;
}

WindowClass* FindClass(LPCSTR name, HINSTANCE instance) {
  State& state = GetState();
  if (name == nullptr) return nullptr;
  if (IS_INTRESOURCE(name)) {
    const auto found = state.classes.find(static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)));
    return found == state.classes.end() ? nullptr : &found->second;
  }
  for (auto& [atom, windowClass] : state.classes)  // class names ignore case, as on Windows
    if (windowClass.instance == instance && strcasecmp(windowClass.name.c_str(), name) == 0) return &windowClass;
  return nullptr;
}

// Stock icons and cursors: fixed handles, one per system resource.
HICON StockHandle(HINSTANCE instance, LPCSTR name, int first, int last, uintptr_t base) {
  if (instance != nullptr || name == nullptr || !IS_INTRESOURCE(name)) return nullptr;
  const int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
  if (id < first || id > last) return nullptr;
  return reinterpret_cast<HICON>(base + static_cast<uintptr_t>(id));
}

}  // namespace

void ScreenSize(int* width, int* height) {
  SDL_DisplayMode mode{};
  WaitForScreen();
  if (EnsureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
    *width = mode.w;
    *height = mode.h;
    return;
  }
  HeadlessScreen(width, height);
}

}  // namespace platform::win32

using namespace platform;
using platform::win32::Hex;
using platform::win32::ResourceName;

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
  if (windowClass == nullptr) {
    journal::Record("RegisterClassExA", nullptr);
  } else {
    journal::Record("RegisterClassExA", windowClass->cbSize, Hex(windowClass->style),
                    reinterpret_cast<const void*>(windowClass->lpfnWndProc), windowClass->cbClsExtra,
                    windowClass->cbWndExtra, windowClass->hInstance, windowClass->hIcon, windowClass->hCursor,
                    windowClass->hbrBackground, ResourceName{windowClass->lpszMenuName},
                    ResourceName{windowClass->lpszClassName}, windowClass->hIconSm);
  }
  if (journal::ShouldFail("RegisterClassExA")) {
    win32::SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (windowClass == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return 0;
  }
  // 48 is the record's size in a 32-bit program, which is what the viewer was written for.
  if ((windowClass->cbSize != 48 && windowClass->cbSize != sizeof(WNDCLASSEXA)) ||
      windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr ||
      windowClass->cbClsExtra < 0 || windowClass->cbWndExtra < 0) {
    win32::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  win32::State& state = win32::GetState();
  const bool byAtom = IS_INTRESOURCE(windowClass->lpszClassName);
  if (byAtom || *windowClass->lpszClassName == '\0' || state.nextAtom == 0xFFFF) {
    win32::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (win32::FindClass(windowClass->lpszClassName, windowClass->hInstance) != nullptr) {
    win32::SetError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  win32::WindowClass record;
  record.atom = state.nextAtom++;
  record.name = windowClass->lpszClassName;
  record.instance = windowClass->hInstance;
  record.procedure = windowClass->lpfnWndProc;
  record.style = windowClass->style;
  record.icon = windowClass->hIcon;
  record.smallIcon = windowClass->hIconSm;
  record.cursor = windowClass->hCursor;
  record.background = windowClass->hbrBackground;
  const ATOM atom = record.atom;
  state.classes.emplace(atom, std::move(record));
  return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  journal::Record("UnregisterClassA", ResourceName{className}, instance);
  if (journal::ShouldFail("UnregisterClassA")) {
    win32::SetError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  win32::WindowClass* windowClass = win32::FindClass(className, instance);
  if (windowClass == nullptr) {
    win32::SetError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (windowClass->windowCount > 0) {
    win32::SetError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  win32::GetState().classes.erase(windowClass->atom);
  return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD extendedStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  journal::Record("CreateWindowExA", Hex(extendedStyle), ResourceName{className}, windowName, Hex(style), x, y,
                  width, height, parent, menu, instance, parameter);
  if (journal::ShouldFail("CreateWindowExA")) {
    win32::SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  win32::State& state = win32::GetState();
  win32::WindowClass* windowClass = win32::FindClass(className, instance);
  if (windowClass == nullptr) {
    win32::SetError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent != nullptr && win32::WindowOf(parent) == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const bool child = (style & WS_CHILD) != 0;
  if (child && parent == nullptr) {
    win32::SetError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }

  int screenWidth = 0;
  int screenHeight = 0;
  if (x == CW_USEDEFAULT || width == CW_USEDEFAULT) win32::ScreenSize(&screenWidth, &screenHeight);
  if (x == CW_USEDEFAULT) {
    x = child ? 0 : win32::kDefaultPosition;
    y = child ? 0 : win32::kDefaultPosition;
  }
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : screenWidth * 3 / 4;
    height = child ? 0 : screenHeight * 3 / 4;
  }
  width = std::clamp(width, 0, win32::kLargestOuterSize);
  height = std::clamp(height, 0, win32::kLargestOuterSize);
  // Top-level windows with a frame are never smaller than the minimum tracking size.
  if ((style & WS_THICKFRAME) != 0 || (style & (WS_POPUP | WS_CHILD)) == 0) {
    width = std::max(width, win32::kMinimumOuterWidth);
    height = std::max(height, win32::kMinimumOuterHeight);
  }

  auto record = std::make_unique<win32::Window>();
  record->handle = reinterpret_cast<HWND>(state.nextWindow);
  state.nextWindow += 4;
  record->classAtom = windowClass->atom;
  record->procedure = windowClass->procedure;
  record->title = windowName != nullptr ? windowName : "";
  record->style = style & ~static_cast<DWORD>(WS_VISIBLE);
  record->extendedStyle = extendedStyle;
  record->parent = parent;
  record->instance = instance;
  record->x = x;
  record->y = y;
  record->width = width;
  record->height = height;
  if (!child && win32::EnsureVideo()) {
    win32::WaitForScreen();
    const win32::Decoration decoration = win32::DecorationOf(style, extendedStyle);
    const int clientWidth = std::max(1, width - 2 * decoration.border);
    const int clientHeight = std::max(1, height - 2 * decoration.border - decoration.caption);
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (decoration.caption == 0) flags |= SDL_WINDOW_BORDERLESS;
    record->sdlWindow = SDL_CreateWindow(record->title.c_str(), x + decoration.border,
                                         y + decoration.border + decoration.caption, clientWidth, clientHeight, flags);
    if (record->sdlWindow == nullptr) {
      if (settings::Get().debug)
        std::fprintf(stderr, "platform: no SDL window: %s\n", SDL_GetError());
      win32::SetError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    record->sdlWindowId = SDL_GetWindowID(record->sdlWindow);
  }
  const HWND handle = record->handle;
  state.windows.emplace(reinterpret_cast<uintptr_t>(handle), std::move(record));
  ++windowClass->windowCount;

  CREATESTRUCTA creation{};
  creation.lpCreateParams = parameter;
  creation.hInstance = instance;
  creation.hMenu = menu;
  creation.hwndParent = parent;
  creation.cx = width;
  creation.cy = height;
  creation.x = x;
  creation.y = y;
  creation.style = static_cast<LONG>(style);
  creation.lpszName = windowName;
  creation.lpszClass = className;
  creation.dwExStyle = extendedStyle;
  const LPARAM creationArgument = reinterpret_cast<LPARAM>(&creation);
  if (win32::SendNow(handle, WM_NCCREATE, 0, creationArgument) == 0 ||
      win32::SendNow(handle, WM_CREATE, 0, creationArgument) == -1) {
    win32::DestroyWindowNow(handle);
    win32::SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (win32::WindowOf(handle) == nullptr) return nullptr;  // the procedure destroyed it while creating
  if ((style & WS_VISIBLE) != 0 && win32::WindowOf(handle) != nullptr) {
    win32::Window* window = win32::WindowOf(handle);
    window->visible = true;
    window->style |= WS_VISIBLE;
    if (window->sdlWindow != nullptr) win32::ShowSdlWindow(*window);
    if (!child) state.focus = handle;
  }
  return handle;
}

BOOL WINAPI DestroyWindow(HWND window) {
  journal::Record("DestroyWindow", window);
  if (journal::ShouldFail("DestroyWindow")) {
    win32::SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return win32::DestroyWindowNow(window) ? TRUE : FALSE;
}

BOOL WINAPI ShowWindow(HWND window, int showCommand) {
  journal::Record("ShowWindow", window, showCommand);
  if (journal::ShouldFail("ShowWindow")) return FALSE;
  win32::Window* record = win32::WindowOf(window);
  if (record == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const BOOL wasVisible = record->visible ? TRUE : FALSE;
  SDL_Window* sdlWindow = record->sdlWindow;
  if (sdlWindow != nullptr) win32::WaitForScreen();
  switch (showCommand) {
    case SW_HIDE:
      record->visible = false;
      if (sdlWindow != nullptr) SDL_HideWindow(sdlWindow);
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      record->visible = true;
      if (sdlWindow != nullptr) {
        win32::ShowSdlWindow(*record);
        SDL_MinimizeWindow(sdlWindow);
      }
      break;
    default:
      record->visible = true;
      if (sdlWindow != nullptr) {
        win32::ShowSdlWindow(*record);
        if ((SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(sdlWindow);
        if (showCommand != SW_SHOWNA && showCommand != SW_SHOWNOACTIVATE) SDL_RaiseWindow(sdlWindow);
      }
      if (record->parent == nullptr && showCommand != SW_SHOWNA && showCommand != SW_SHOWNOACTIVATE)
        win32::GetState().focus = window;
      break;
  }
  if (record->visible) {
    record->style |= WS_VISIBLE;
  } else {
    record->style &= ~static_cast<DWORD>(WS_VISIBLE);
  }
  return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND window) {
  journal::Record("UpdateWindow", window);
  if (journal::ShouldFail("UpdateWindow")) return FALSE;
  if (win32::WindowOf(window) == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;  // nothing is ever left unpainted: the device presents whole frames
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
  journal::Record("GetClientRect", window, static_cast<const void*>(rect));
  if (journal::ShouldFail("GetClientRect")) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  int width = 0;
  int height = 0;
  if (!win32::ClientSizeOf(window, &width, &height)) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return FALSE;
  }
  *rect = RECT{0, 0, width, height};
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
  journal::Record("GetWindowRect", window, static_cast<const void*>(rect));
  if (journal::ShouldFail("GetWindowRect")) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  win32::Window* record = win32::WindowOf(window);
  if (record == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return FALSE;
  }
  win32::RefreshPosition(*record);
  *rect = RECT{record->x, record->y, record->x + record->width, record->y + record->height};
  return TRUE;
}

BOOL WINAPI IsWindow(HWND window) {
  journal::Record("IsWindow", window);
  if (journal::ShouldFail("IsWindow")) return FALSE;
  return win32::WindowOf(window) != nullptr ? TRUE : FALSE;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  journal::Record("DefWindowProcA", window, Hex(message), wParam, lParam);
  journal::ShouldFail("DefWindowProcA");  // the default handling has no failure of its own
  win32::Window* record = win32::WindowOf(window);
  if (record == nullptr) return 0;
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      win32::DestroyWindowNow(window);
      return 0;
    case WM_SYSKEYDOWN: {
      // Alt+F4 asks the top-level window to close, through its system menu command.
      const bool altDown = (static_cast<uint32_t>(lParam) & (1u << 29)) != 0;
      if (altDown && wParam == VK_F4) {
        HWND top = window;
        while (win32::WindowOf(top) != nullptr && win32::WindowOf(top)->parent != nullptr)
          top = win32::WindowOf(top)->parent;
        const win32::Window* topRecord = win32::WindowOf(top);
        const auto owner = win32::GetState().classes.find(topRecord->classAtom);
        if (owner == win32::GetState().classes.end() || (owner->second.style & CS_NOCLOSE) == 0)
          win32::PostNow(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        win32::SendNow(window, WM_CLOSE, 0, 0);
      } else if ((wParam & 0xFFF0) == SC_MINIMIZE && record->sdlWindow != nullptr) {
        win32::WaitForScreen();
        SDL_MinimizeWindow(record->sdlWindow);
      }
      return 0;
    default:
      return 0;
  }
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  journal::Record("MessageBoxA", owner, text, caption, Hex(type));
  if (journal::ShouldFail("MessageBoxA")) {
    win32::SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (owner != nullptr && win32::WindowOf(owner) == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (journal::TestMode()) return IDOK;
  const char* shownCaption = caption != nullptr ? caption : "Error";
  const char* shownText = text != nullptr ? text : "";
  if (win32::EnsureVideo()) {
    win32::WaitForScreen();
    const UINT icon = type & 0xF0;
    const Uint32 kind = icon == MB_ICONERROR     ? SDL_MESSAGEBOX_ERROR
                        : icon == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                                 : SDL_MESSAGEBOX_INFORMATION;
    if (SDL_ShowSimpleMessageBox(kind, shownCaption, shownText, win32::SdlWindowOf(owner)) == 0) return IDOK;
  }
  // No display: the message is one line on stderr.
  std::string line = std::string(shownCaption) + ": " + shownText;
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return IDOK;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR iconName) {
  journal::Record("LoadIconA", instance, ResourceName{iconName});
  if (journal::ShouldFail("LoadIconA")) {
    win32::SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const HICON icon = win32::StockHandle(instance, iconName, 32512, 32518, 0x00100000);
  if (icon == nullptr) win32::SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
  journal::Record("LoadCursorA", instance, ResourceName{cursorName});
  if (journal::ShouldFail("LoadCursorA")) {
    win32::SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const HCURSOR cursor = win32::StockHandle(instance, cursorName, 32512, 32651, 0x00200000);
  if (cursor == nullptr) win32::SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return cursor;
}

int WINAPI GetSystemMetrics(int index) {
  journal::Record("GetSystemMetrics", index);
  if (journal::ShouldFail("GetSystemMetrics")) return 0;
  int width = 0;
  int height = 0;
  switch (index) {
    case SM_CXSCREEN:
      win32::ScreenSize(&width, &height);
      return width;
    case SM_CYSCREEN:
      win32::ScreenSize(&width, &height);
      return height;
    case SM_CYCAPTION: return win32::kCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER: return win32::kThinBorderWidth;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return win32::kDialogFrameWidth;
    case SM_CXFRAME:
    case SM_CYFRAME: return win32::kThickFrameWidth;
    case SM_CXMINTRACK: return win32::kMinimumOuterWidth;
    case SM_CYMINTRACK: return win32::kMinimumOuterHeight;
    default: return 0;
  }
}
