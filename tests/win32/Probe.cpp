// A small Windows program for the whole-run tests: the viewer's window, pump and frame loop, no graphics.
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

constexpr int kFrameCap = 1000;  // without PLATFORM_FRAMES the probe stops itself

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  std::printf("command line [%s]\n", commandLine);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = 48;
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = "Window Class";
  windowClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
  if (RegisterClassExA(&windowClass) == 0) {
    MessageBoxA(nullptr, "Register window class Failed!", "Error", MB_ICONERROR);
    return 1;
  }
  const HWND window = CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, "Window Class", "My Game Window",
                                      WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 640, 480, nullptr, nullptr,
                                      instance, nullptr);
  if (window == nullptr) {
    MessageBoxA(nullptr, "Failed Created Window !", "Error!", MB_ICONWARNING);
    return 1;
  }
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  MSG message{};
  int frames = 0;
  // The counter at the first and the last frame, from its reading before the loop.
  LARGE_INTEGER start{};
  LARGE_INTEGER first{};
  LARGE_INTEGER last{};
  QueryPerformanceCounter(&start);
  while (message.message != WM_QUIT && frames < kFrameCap) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      QueryPerformanceCounter(&last);
      if (frames == 0) first = last;
      ++frames;
    }
  }
  std::printf("frames %d\n", frames);
  if (frames > 0)
    std::printf("clock %lld %lld\n", static_cast<long long>(first.QuadPart - start.QuadPart),
                static_cast<long long>(last.QuadPart - start.QuadPart));
  return static_cast<int>(message.wParam);
}
