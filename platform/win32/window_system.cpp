// SDL video start-up, the headless decision, the window table and SDL events turned into messages.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  if (std::strcmp(driver, "x11") == 0) {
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
  const Decoration decoration = DecorationOf(window->style, window->extendedStyle);
  const int clientWidth = window->width - 2 * decoration.border;
  const int clientHeight = window->height - 2 * decoration.border - decoration.caption;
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

// A window manager frames the window itself, and says how thick the frame is only some time
// after the window is shown. Once it has, the window moves so that the frame's corner is where
// the program put the outer rectangle; while the manager is still placing the window it may undo
// the move, so the move is repeated a few times. Without one the client keeps our decoration's place.
constexpr int kPlacementTries = 8;

void PlaceInFrame(Window& window) {
  if (window.sdlWindow == nullptr || !window.visible || window.placementTries >= kPlacementTries) return;
  if (!window.framed) {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window.sdlWindow, &top, &left, &bottom, &right) != 0) return;
    if (top <= 0 && left <= 0) return;
    window.framed = true;
    window.frameLeft = left;
    window.frameTop = top;
  }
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

void RefreshPosition(Window& window) {
  // Only a window manager moves a window; until it has placed it the position is as created.
  if (window.sdlWindow == nullptr || !window.framed || window.placementTries < kPlacementTries) return;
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
