// SDL video start-up, the headless decision, the window table and SDL events turned into messages.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <mutex>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "win32/internal.h"

namespace platform::win32 {
namespace {

enum class Video { Unknown, Up, Absent };
Video video = Video::Unknown;
// The window surface is an X image that SDL puts on the window with plain Xlib calls, which another
// thread may make while this one makes none (an OpenGL texture's context belongs to this thread).
bool surfaceIsXImage = false;

bool HeadlessRequested() { return settings::Get().headless; }

DWORD MessageTime() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool HasPending(HWND window, UINT message) {
  for (const MSG& pending : GetState().posted)
    if (pending.hwnd == window && pending.message == message) return true;
  return false;
}

HWND WindowOfSdlId(uint32_t id) {
  if (id == 0) return nullptr;
  for (auto& [key, window] : GetState().windows)
    if (window->sdlWindowId == id) return window->handle;
  return nullptr;
}

void DeliverKey(const SDL_KeyboardEvent& key) {
  State& state = GetState();
  HWND target = WindowOfSdlId(key.windowID);
  if (target == nullptr) target = state.focus;
  if (target == nullptr || WindowOf(target) == nullptr) return;
  const KeyInfo info = KeyInfoOf(key.keysym);
  if (info.virtualKey == 0) return;
  const bool down = key.type == SDL_KEYDOWN;
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
  const bool control = (key.keysym.mod & KMOD_CTRL) != 0;
  // Alt chords (but not AltGr, which arrives with Ctrl), F10 and Alt itself are system keys.
  const bool system = (alt && !control) || info.virtualKey == VK_F10 || info.virtualKey == VK_MENU;
  uint32_t flags = 1;  // repeat count
  flags |= static_cast<uint32_t>(info.scanCode & 0xFF) << 16;
  if (info.extended) flags |= 1u << 24;
  if (alt) flags |= 1u << 29;
  if (!down || key.repeat != 0) flags |= 1u << 30;  // the key was down before this message
  if (!down) flags |= 1u << 31;
  const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  PostNow(target, message, static_cast<WPARAM>(info.virtualKey), static_cast<LPARAM>(static_cast<int32_t>(flags)));
}

// The thread that hands window surfaces to the display. SDL_UpdateWindowSurface waits until the
// X server has copied the pixels; meanwhile the next frame can be drawn. Only one surface is on its
// way at a time, and the main thread makes no SDL call while it is (see WaitForScreen).
struct Screen {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  SDL_Window* pending = nullptr;  // posted, not yet shown
  bool stopping = false;
  bool pumpMissed = false;        // main thread only: an event pump was put off
  std::thread thread;
};

// Never destroyed: the thread is stopped at exit, before SDL_Quit (registered earlier, so run later).
Screen& TheScreen() {
  static Screen* screen = new Screen;
  return *screen;
}

void ScreenLoop() {
  Screen& screen = TheScreen();
  std::unique_lock<std::mutex> lock(screen.mutex);
  for (;;) {
    screen.wake.wait(lock, [&] { return screen.pending != nullptr || screen.stopping; });
    if (screen.pending == nullptr) return;
    SDL_Window* window = screen.pending;
    lock.unlock();
    SDL_UpdateWindowSurface(window);
    lock.lock();
    screen.pending = nullptr;
    screen.done.notify_all();
  }
}

void StopScreen() {
  Screen& screen = TheScreen();
  {
    std::lock_guard<std::mutex> lock(screen.mutex);
    screen.stopping = true;
  }
  screen.wake.notify_all();
  if (screen.thread.joinable()) screen.thread.join();
}

bool ScreenBusy() {
  Screen& screen = TheScreen();
  if (!screen.thread.joinable()) return false;
  std::lock_guard<std::mutex> lock(screen.mutex);
  return screen.pending != nullptr;
}

}  // namespace

void WaitForScreen() {
  Screen& screen = TheScreen();
  if (!screen.thread.joinable()) return;
  std::unique_lock<std::mutex> lock(screen.mutex);
  screen.done.wait(lock, [&] { return screen.pending == nullptr; });
}

void FinishScreenUpdate() {
  WaitForScreen();
  if (TheScreen().pumpMissed) PumpSdlEvents();
}

void UpdateWindowSurfaceLater(SDL_Window* window) {
  Screen& screen = TheScreen();
  WaitForScreen();
  if (!surfaceIsXImage) {
    SDL_UpdateWindowSurface(window);
    return;
  }
  if (!screen.thread.joinable()) {
    screen.thread = std::thread(ScreenLoop);
    std::atexit(StopScreen);
    std::at_quick_exit(StopScreen);
  }
  {
    std::lock_guard<std::mutex> lock(screen.mutex);
    screen.pending = window;
  }
  screen.wake.notify_one();
}

void PumpKeyStateIfFree() {
  if (ScreenBusy()) {
    TheScreen().pumpMissed = true;
    return;
  }
  SDL_PumpEvents();
}

State& GetState() {
  static State state;
  return state;
}

Decoration DecorationOf(DWORD style, DWORD extendedStyle) {
  Decoration decoration;
  if ((style & WS_THICKFRAME) != 0) {
    decoration.border = kThickFrameWidth;
  } else if ((style & WS_DLGFRAME) != 0) {
    decoration.border = kDialogFrameWidth;  // WS_CAPTION includes WS_DLGFRAME
  } else if ((style & WS_BORDER) != 0) {
    decoration.border = kThinBorderWidth;
  }
  if ((extendedStyle & WS_EX_CLIENTEDGE) != 0) decoration.border += kClientEdgeWidth;
  if ((style & WS_CAPTION) == WS_CAPTION) decoration.caption = kCaptionHeight;
  return decoration;
}

bool EnsureVideo() {
  if (journal::TestMode()) return false;
  if (video != Video::Unknown) return video == Video::Up;
  video = Video::Absent;
  if (HeadlessRequested()) return false;
  // Without any display to talk to, SDL would only try drivers that take over the console.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("SDL_VIDEODRIVER") == nullptr)
    return false;
  // A display that is named but cannot be opened is said, or the run would look like a window that never came.
  const auto unusable = [](const char* why) {
    const char* named = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : std::getenv("WAYLAND_DISPLAY");
    if (named != nullptr && std::getenv("SDL_VIDEODRIVER") == nullptr)
      std::fprintf(stderr, "platform: the display \"%s\" cannot be opened (%s): runs without a window\n", named, why);
    return false;
  };
  // A busy X server now and then refuses a connection that it takes a moment later: a few tries.
  const char* driver = nullptr;
  for (int attempt = 0;; ++attempt) {
    SDL_ClearError();
    const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    driver = up ? SDL_GetCurrentVideoDriver() : nullptr;
    if (driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) break;
    const std::string why = up ? "no video driver but SDL's off-screen one takes it" : SDL_GetError();
    if (up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (attempt == 3 || std::getenv("SDL_VIDEODRIVER") != nullptr) return unusable(why.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100 << attempt));
  }
  if (std::strcmp(driver, "x11") == 0) {
    EndWhenDisplayIsLost();
    // Present writes the frame into the window surface itself; SDL's default on X11 would then copy
    // it into an OpenGL texture and draw that, which on a software OpenGL costs more than the frame (and
    // opens libGL and a Mesa driver, with its own LLVM). SDL_FRAMEBUFFER_ACCELERATION in the environment
    // still decides.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_NORMAL);
    const char* chosen = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    surfaceIsXImage = chosen != nullptr && (std::strcmp(chosen, "0") == 0 || strcasecmp(chosen, "false") == 0 ||
                                            strcasecmp(chosen, "software") == 0);
  }
  std::atexit(SDL_Quit);
  std::at_quick_exit(SDL_Quit);  // an exit that does not wait for the shader compiler puts the screen back too
  video = Video::Up;
  return true;
}

bool IsHeadless() { return !EnsureVideo(); }

Window* WindowOf(HWND handle) {
  State& state = GetState();
  const auto found = state.windows.find(reinterpret_cast<uintptr_t>(handle));
  return found == state.windows.end() ? nullptr : found->second.get();
}

bool IsDescendant(HWND window, HWND ancestor) {
  for (const Window* record = WindowOf(window); record != nullptr; record = WindowOf(record->parent))
    if (record->parent == ancestor) return true;
  return false;
}

SDL_Window* SdlWindowOf(HWND handle) {
  const Window* window = WindowOf(handle);
  if (window != nullptr && window->sdlWindow != nullptr) WaitForScreen();
  return window == nullptr ? nullptr : window->sdlWindow;
}

bool ClientSizeOf(HWND handle, int* width, int* height) {
  const Window* window = WindowOf(handle);
  if (window == nullptr) return false;
  int clientWidth = 0;
  int clientHeight = 0;
  if (window->framed && !window->fullScreen) {
    clientWidth = window->width - window->frameLeft - window->frameRight;
    clientHeight = window->height - window->frameTop - window->frameBottom;
  } else {
    const Decoration decoration = DecorationOf(window->style, window->extendedStyle);
    clientWidth = window->width - 2 * decoration.border;
    clientHeight = window->height - 2 * decoration.border - decoration.caption;
  }
  if (width != nullptr) *width = clientWidth > 0 ? clientWidth : 0;
  if (height != nullptr) *height = clientHeight > 0 ? clientHeight : 0;
  return true;
}

LRESULT SendNow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  const Window* window = WindowOf(handle);
  if (window == nullptr || window->procedure == nullptr) return 0;
  return window->procedure(handle, message, wParam, lParam);
}

void PostNow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG posted{};
  posted.hwnd = handle;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  posted.time = MessageTime();
  GetState().posted.push_back(posted);
}

bool DestroyWindowNow(HWND handle) {
  State& state = GetState();
  Window* window = WindowOf(handle);
  if (window == nullptr) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (window->destroying) return true;  // asked again from inside its own WM_DESTROY
  window->destroying = true;
  WaitForScreen();
  if (window->sdlWindow != nullptr) SDL_HideWindow(window->sdlWindow);
  SendNow(handle, WM_DESTROY, 0, 0);
  // Children go after their parent has seen WM_DESTROY, as on Windows.
  std::vector<HWND> children;
  for (auto& [key, other] : state.windows)
    if (other->parent == handle) children.push_back(other->handle);
  for (HWND child : children) DestroyWindowNow(child);
  SendNow(handle, WM_NCDESTROY, 0, 0);

  window = WindowOf(handle);
  if (window == nullptr) return true;
  if (window->sdlWindow != nullptr) SDL_DestroyWindow(window->sdlWindow);
  const auto owner = state.classes.find(window->classAtom);
  if (owner != state.classes.end()) --owner->second.windowCount;
  std::erase_if(state.posted, [handle](const MSG& pending) { return pending.hwnd == handle; });
  if (state.focus == handle) state.focus = nullptr;
  state.windows.erase(reinterpret_cast<uintptr_t>(handle));
  return true;
}

namespace {

// A window manager frames a top-level window itself and says how thick the frame is only some time
// after the window is mapped. Once it has, the outer rectangle stays the program's: the client area
// becomes what the frame leaves of it, and the window moves so that the frame's corner is where the
// program put the outer rectangle. While the manager is still placing the window it may undo the move,
// so the move is repeated a few times. Without a manager the client keeps our decoration's place and size.
constexpr int kPlacementTries = 8;
// How long showing a window waits for the manager's frame, and a full-screen switch for its new place.
constexpr auto kFrameWait = std::chrono::milliseconds(1500);
constexpr auto kFullScreenWait = std::chrono::milliseconds(3000);

void AdoptFrame(Window& window, int top, int left, int bottom, int right) {
  window.framed = true;
  window.frameLeft = left;
  window.frameTop = top;
  window.frameRight = right;
  window.frameBottom = bottom;
  window.placementTries = 0;
  SDL_SetWindowSize(window.sdlWindow, std::max(1, window.width - left - right), std::max(1, window.height - top - bottom));
}

// Also takes a frame that comes later or changes: a manager started after the window was shown, or a new theme.
void PlaceInFrame(Window& window) {
  if (window.sdlWindow == nullptr || !window.visible || window.fullScreen) return;
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  if (SDL_GetWindowBordersSize(window.sdlWindow, &top, &left, &bottom, &right) == 0 &&
      (top > 0 || left > 0 || bottom > 0 || right > 0) &&
      (!window.framed || top != window.frameTop || left != window.frameLeft || bottom != window.frameBottom ||
       right != window.frameRight)) {
    window.managed = true;
    AdoptFrame(window, top, left, bottom, right);
  }
  if (!window.framed || window.placementTries >= kPlacementTries) return;
  int clientX = 0;
  int clientY = 0;
  SDL_GetWindowPosition(window.sdlWindow, &clientX, &clientY);
  const int wantedX = window.x + window.frameLeft;
  const int wantedY = window.y + window.frameTop;
  if (clientX == wantedX && clientY == wantedY) {
    window.placementTries = kPlacementTries;
    return;
  }
  ++window.placementTries;
  SDL_SetWindowPosition(window.sdlWindow, wantedX, wantedY);
}

// Pumps events (they go to the queue as usual) until done() or the time is up.
template <typename Done>
bool PumpUntil(std::chrono::milliseconds limit, Done done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    WaitForScreen();
    PumpSdlEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Showing a window under a manager waits for its frame, so that the client area the program reads next
// is the one on the screen. A manager that draws no frame leaves the whole outer rectangle to the client.
void AwaitFrame(Window& window) {
  if (window.framed || window.fullScreen) return;
  window.managed = window.managed || WindowManagerRuns(window.sdlWindow);
  if (!window.managed) return;
  const HWND handle = window.handle;
  const bool framed = PumpUntil(kFrameWait, [handle] {
    const Window* record = WindowOf(handle);
    return record == nullptr || record->framed;
  });
  Window* record = WindowOf(handle);
  if (!framed && record != nullptr) AdoptFrame(*record, 0, 0, 0, 0);
}

}  // namespace

void ShowSdlWindow(Window& window) {
  WaitForScreen();
  SDL_ShowWindow(window.sdlWindow);
  AwaitFrame(window);
}

void RefreshPosition(Window& window) {
  // Only a window manager moves a window; until it has placed it the position is as created.
  if (window.sdlWindow == nullptr || !window.framed || window.fullScreen || window.placementTries < kPlacementTries)
    return;
  WaitForScreen();
  int clientX = 0;
  int clientY = 0;
  SDL_GetWindowPosition(window.sdlWindow, &clientX, &clientY);
  window.x = clientX - window.frameLeft;
  window.y = clientY - window.frameTop;
}

void PumpSdlEvents() {
  if (video != Video::Up || journal::TestMode()) return;
  // A surface on its way: the events wait for the next frame's FinishScreenUpdate.
  if (ScreenBusy()) {
    TheScreen().pumpMissed = true;
    return;
  }
  TheScreen().pumpMissed = false;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) DeliverSdlEvent(event);
  for (auto& [key, window] : GetState().windows) PlaceInFrame(*window);
}

void DeliverSdlEvent(const SDL_Event& event) {
  State& state = GetState();
  switch (event.type) {
    case SDL_QUIT:
      for (auto& [key, window] : state.windows)
        if (window->parent == nullptr && !HasPending(window->handle, WM_CLOSE)) PostNow(window->handle, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT: {
      const HWND target = WindowOfSdlId(event.window.windowID);
      if (target == nullptr) break;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (!HasPending(target, WM_CLOSE)) PostNow(target, WM_CLOSE, 0, 0);
      } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        state.focus = target;
      } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // The manager (or the user through it) gave the client another size: the outer one follows.
        Window* window = WindowOf(target);
        if (window == nullptr || !(window->framed || window->fullScreen)) break;
        const int clientWidth = event.window.data1;
        const int clientHeight = event.window.data2;
        const int width = window->fullScreen ? clientWidth : clientWidth + window->frameLeft + window->frameRight;
        const int height = window->fullScreen ? clientHeight : clientHeight + window->frameTop + window->frameBottom;
        if (width == window->width && height == window->height) break;
        window->width = width;
        window->height = height;
        SendNow(target, WM_SIZE, 0, static_cast<LPARAM>((uint32_t(clientHeight) << 16) | (uint32_t(clientWidth) & 0xFFFF)));
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      DeliverKey(event.key);
      break;
    default:
      break;
  }
}

bool EnterFullScreen(HWND handle, int width, int height) {
  Window* window = WindowOf(handle);
  if (window == nullptr) return false;
  if (window->fullScreen) return true;
  RefreshPosition(*window);
  window->windowedStyle = window->style;
  window->windowedExtendedStyle = window->extendedStyle;
  window->windowedX = window->x;
  window->windowedY = window->y;
  window->windowedWidth = window->width;
  window->windowedHeight = window->height;
  window->fullScreen = true;
  // Direct3D 9 takes the frame and caption away from a full-screen device's window.
  window->style = (window->style & ~static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME)) | WS_POPUP;
  window->extendedStyle &= ~static_cast<DWORD>(WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE);
  int screenWidth = 0;
  int screenHeight = 0;
  ScreenSize(&screenWidth, &screenHeight);
  window->x = 0;
  window->y = 0;
  window->width = screenWidth;
  window->height = screenHeight;
  if (window->sdlWindow == nullptr) return true;

  WaitForScreen();
  SDL_Window* sdlWindow = window->sdlWindow;
  if (window->managed || WindowManagerRuns(sdlWindow)) {
    // The manager puts the window above the others over the whole screen; in the display mode nearest
    // the back buffer, which on most screens is the screen's own.
    SDL_DisplayMode wanted{};
    wanted.w = width;
    wanted.h = height;
    SDL_DisplayMode mode{};
    if (SDL_GetClosestDisplayMode(0, &wanted, &mode) != nullptr && (mode.w != screenWidth || mode.h != screenHeight)) {
      SDL_SetWindowDisplayMode(sdlWindow, &mode);
      window->width = mode.w;
      window->height = mode.h;
      SDL_SetWindowFullscreen(sdlWindow, SDL_WINDOW_FULLSCREEN);
    } else {
      SDL_SetWindowFullscreen(sdlWindow, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    window->fullScreenByManager = true;
    if (!window->visible) return true;
    // Until the manager's configure event has come the surface is the old one; the first frames go to the
    // whole screen when it is waited for.
    const int coverWidth = window->width;
    const int coverHeight = window->height;
    const bool covered = PumpUntil(kFullScreenWait, [handle, sdlWindow, coverWidth, coverHeight] {
      if (WindowOf(handle) == nullptr) return true;
      int x = -1, y = -1, w = 0, h = 0;
      SDL_GetWindowPosition(sdlWindow, &x, &y);
      SDL_GetWindowSize(sdlWindow, &w, &h);
      return x == 0 && y == 0 && w == coverWidth && h == coverHeight;
    });
    if (!covered && settings::Get().debug)
      std::fprintf(stderr, "platform: the window manager did not make the window full screen\n");
    return true;
  }
  // No manager: nobody would act on SDL's full-screen request, so the window covers the screen itself.
  SDL_SetWindowBordered(sdlWindow, SDL_FALSE);
  SDL_SetWindowPosition(sdlWindow, 0, 0);
  SDL_SetWindowSize(sdlWindow, screenWidth, screenHeight);
  SDL_RaiseWindow(sdlWindow);
  return true;
}

void LeaveFullScreen(HWND handle) {
  Window* window = WindowOf(handle);
  if (window == nullptr || !window->fullScreen) return;
  window->fullScreen = false;
  window->style = window->windowedStyle | (window->style & WS_VISIBLE);
  window->extendedStyle = window->windowedExtendedStyle;
  window->x = window->windowedX;
  window->y = window->windowedY;
  window->width = window->windowedWidth;
  window->height = window->windowedHeight;
  if (window->sdlWindow == nullptr) return;
  WaitForScreen();
  if (window->fullScreenByManager) {
    window->fullScreenByManager = false;
    SDL_SetWindowFullscreen(window->sdlWindow, 0);
    if (window->framed) AdoptFrame(*window, window->frameTop, window->frameLeft, window->frameBottom, window->frameRight);
    return;
  }
  const Decoration decoration = DecorationOf(window->style, window->extendedStyle);
  SDL_SetWindowBordered(window->sdlWindow, decoration.caption > 0 ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowSize(window->sdlWindow, std::max(1, window->width - 2 * decoration.border),
                    std::max(1, window->height - 2 * decoration.border - decoration.caption));
  SDL_SetWindowPosition(window->sdlWindow, window->x + decoration.border, window->y + decoration.border + decoration.caption);
}

void ResetForTests() {
  WaitForScreen();
  State& state = GetState();
  for (auto& [key, window] : state.windows)
    if (window->sdlWindow != nullptr) SDL_DestroyWindow(window->sdlWindow);
  state = State{};
  state.frameLimitRead = true;  // tests set their own limit
}

void SetFrameLimit(int frames) {
  State& state = GetState();
  state.frameLimitRead = true;
  state.frameLimit = frames;
  state.emptyPeeks = 0;
  state.frameQuitSent = false;
}

}  // namespace platform::win32
