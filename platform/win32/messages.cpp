// The thread's message queue: posting, sending, peeking, waiting, translating and dispatching.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "settings/settings.h"
#include "win32/internal.h"

namespace platform::win32 {
namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

void ReadFrameLimit(State& state) {
  if (state.frameLimitRead) return;
  state.frameLimitRead = true;
  state.frameLimit = settings::Get().frames;
}

// Both zero: every message. Otherwise the messages from first to last, so that a first above last
// matches none (WM_QUIT is retrieved whatever the filter, see Retrieve).
bool InRange(UINT message, UINT first, UINT last) {
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;
}

bool ForWindow(HWND target, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == kThreadMessagesOnly) return target == nullptr;
  return target == filter || IsDescendant(target, filter);
}

bool IsKeyMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

// The key state that TranslateMessage reads changes as key messages are retrieved, as on Windows.
void NoteRetrieved(State& state, const MSG& message) {
  if (!IsKeyMessage(message.message) || message.wParam > 0xFF) return;
  const bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
  const bool repeat = (static_cast<uint32_t>(message.lParam) & (1u << 30)) != 0;
  if (down && !repeat && message.wParam == VK_CAPITAL) state.capsLock = !state.capsLock;
  state.keyDown[message.wParam] = down;
}

MSG QuitMessage(int code) {
  MSG quit{};
  quit.message = WM_QUIT;
  quit.wParam = static_cast<WPARAM>(static_cast<intptr_t>(code));
  return quit;
}

// Posted messages in order, then the quit flag once nothing else matches.
bool Retrieve(MSG* message, HWND window, UINT first, UINT last, bool remove) {
  State& state = GetState();
  for (auto pending = state.posted.begin(); pending != state.posted.end(); ++pending) {
    if (!ForWindow(pending->hwnd, window) || !InRange(pending->message, first, last)) continue;
    *message = *pending;
    if (remove) {
      state.posted.erase(pending);
      NoteRetrieved(state, *message);
    }
    return true;
  }
  if (state.quitPosted) {
    *message = QuitMessage(state.quitCode);
    if (remove) state.quitPosted = false;
    return true;
  }
  return false;
}

bool ValidFilter(HWND window) {
  return window == nullptr || window == kThreadMessagesOnly || WindowOf(window) != nullptr;
}

}  // namespace
}  // namespace platform::win32

using namespace platform;
using platform::win32::Hex;

BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  journal::Record("PeekMessageA", static_cast<const void*>(message), window, filterMin, filterMax, Hex(removeFlags));
  if (journal::ShouldFail("PeekMessageA")) return FALSE;
  if (message == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!win32::ValidFilter(window)) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  win32::PumpSdlEvents();
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  if (win32::Retrieve(message, window, filterMin, filterMax, remove)) return TRUE;
  if (remove) {
    // PLATFORM_FRAMES: each empty report lets the caller run one frame; after the last, quit.
    win32::State& state = win32::GetState();
    win32::ReadFrameLimit(state);
    if (state.frameLimit >= 0 && !state.frameQuitSent) {
      if (state.emptyPeeks >= state.frameLimit) {
        state.frameQuitSent = true;
        *message = win32::QuitMessage(0);
        return TRUE;
      }
      ++state.emptyPeeks;
    }
    if (state.frameLimit < 0 && !state.endlessRunTold && !journal::TestMode() && !win32::EnsureVideo()) {
      // Nobody can close a window that is not there: say once how such a run ends.
      std::fprintf(stderr, "platform: headless without PLATFORM_FRAMES: runs until it is stopped\n");
      state.endlessRunTold = true;
    }
    ++state.framesBegun;
  }
  return FALSE;
}

BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  journal::Record("GetMessageA", static_cast<const void*>(message), window, filterMin, filterMax);
  if (journal::ShouldFail("GetMessageA")) {
    win32::SetError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  if (message == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return -1;
  }
  if (!win32::ValidFilter(window)) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  for (;;) {
    win32::PumpSdlEvents();
    if (win32::Retrieve(message, window, filterMin, filterMax, true)) return message->message == WM_QUIT ? 0 : 1;
    // Headless and on one thread nothing can ever arrive: report that instead of waiting forever.
    if (!win32::EnsureVideo()) {
      win32::SetError(ERROR_INVALID_FUNCTION);
      return -1;
    }
    win32::WaitForScreen();
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100) != 0) win32::DeliverSdlEvent(event);
  }
}

BOOL WINAPI TranslateMessage(const MSG* message) {
  if (message == nullptr) {
    journal::Record("TranslateMessage", nullptr);
  } else {
    journal::Record("TranslateMessage", message->hwnd, Hex(message->message), message->wParam, message->lParam);
  }
  if (journal::ShouldFail("TranslateMessage")) return FALSE;
  if (message == nullptr || !win32::IsKeyMessage(message->message)) return FALSE;
  if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return TRUE;
  const win32::State& state = win32::GetState();
  const bool shift = state.keyDown[VK_SHIFT];
  const bool control = state.keyDown[VK_CONTROL] && !state.keyDown[VK_MENU];  // Ctrl+Alt is AltGr
  const int character = message->wParam <= 0xFF
                            ? win32::CharacterOf(static_cast<int>(message->wParam), shift, control, state.capsLock)
                            : 0;
  if (character != 0) {
    // The character message comes next, before anything already waiting.
    MSG translated = *message;
    translated.message = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    translated.wParam = static_cast<WPARAM>(character);
    win32::GetState().posted.push_front(translated);
  }
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
  if (message == nullptr) {
    journal::Record("DispatchMessageA", nullptr);
  } else {
    journal::Record("DispatchMessageA", message->hwnd, Hex(message->message), message->wParam, message->lParam);
  }
  if (journal::ShouldFail("DispatchMessageA")) return 0;
  if (message == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return 0;
  }
  if (message->hwnd == nullptr) return 0;  // thread messages have no procedure
  if (win32::WindowOf(message->hwnd) == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return win32::SendNow(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  journal::Record("PostMessageA", window, Hex(message), wParam, lParam);
  if (journal::ShouldFail("PostMessageA")) {
    win32::SetError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (window != nullptr && win32::WindowOf(window) == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  win32::PostNow(window, message, wParam, lParam);
  return TRUE;
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  journal::Record("SendMessageA", window, Hex(message), wParam, lParam);
  if (journal::ShouldFail("SendMessageA")) return 0;
  if (win32::WindowOf(window) == nullptr) {
    win32::SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return win32::SendNow(window, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
  journal::Record("PostQuitMessage", exitCode);
  journal::ShouldFail("PostQuitMessage");  // cannot fail
  win32::State& state = win32::GetState();
  state.quitPosted = true;
  state.quitCode = exitCode;
}
