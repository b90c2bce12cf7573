// The main window's class, creation, message pump and frame loop.
#include "app/MainWindow.h"

#include "app/FrameClock.h"
#include "graphics/Camera.h"
#include "graphics/Graphics.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(WNDCLASSEXA) == 48, "the class record of a 32-bit program");
#endif

namespace {

// A start-up that failed ends the process with this code; 0 would report success.
constexpr int kStartUpFailed = 1;

constexpr DWORD kWindowExtendedStyle = WS_EX_OVERLAPPEDWINDOW;
// A caption with the system menu, close and minimise boxes; no sizing border, no maximise box.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

}  // namespace

int MainWindow::Run() {
  WNDCLASSEXA windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.cbSize = 48;  // sizeof(WNDCLASSEXA) in the 32-bit program this is
  windowClass.style = 0;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = className;

  if (RegisterClassExA(&windowClass) == 0) {
    MessageBoxA(nullptr, "Register window class Failed!", "Error", MB_ICONERROR);
    return kStartUpFailed;
  }

  // The configured size is the outer size; the client area is smaller by the decoration.
  windowHandle = CreateWindowExA(kWindowExtendedStyle, className, title, kWindowStyle, x, y, width, height,
                                 nullptr, nullptr, instance, nullptr);
  if (windowHandle == nullptr) {
    MessageBoxA(nullptr, "Failed Created Window !", "Error!", MB_ICONWARNING);
    return kStartUpFailed;
  }

  ShowWindow(windowHandle, showCommand);
  UpdateWindow(windowHandle);

  // A failed start of the graphics has shown its message and released what it made; there is no
  // device to draw with, so the program ends instead of running frames.
  if (!InitializeGraphics(windowHandle)) {
    ShutDownGraphics();
    return kStartUpFailed;
  }

  MSG message;
  ZeroMemory(&message, sizeof message);
  FrameClock clock;
  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  QueryPerformanceFrequency(&frequency);
  clock.secondsPerTick = SecondsPerTick(frequency.QuadPart);
  LARGE_INTEGER start;
  start.QuadPart = 0;
  QueryPerformanceCounter(&start);
  clock.previousTick = start.QuadPart;

  // Messages go first; a frame runs whenever the queue is empty. The loop never waits.
  while (message.message != WM_QUIT) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      LARGE_INTEGER now;
      now.QuadPart = clock.previousTick;
      QueryPerformanceCounter(&now);
      const float elapsedSeconds = ElapsedSeconds(now.QuadPart, clock.previousTick, clock.secondsPerTick);
      UpdateCamera(elapsedSeconds);
      RenderFrame();
      clock.previousTick = now.QuadPart;
    }
  }

  ShutDownGraphics();
  return static_cast<int>(message.wParam);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
