// A small Windows program for the whole-run tests: the viewer's window, pump and frame loop, no graphics.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The window's rectangles as the program sees them, for comparison with the display's.
void PrintRectangles(HWND window, const char* when) {
  RECT client{};
  RECT outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  std::printf("%s: client %ldx%ld window %ldx%ld at %ld,%ld\n", when, client.right, client.bottom,
              outer.right - outer.left, outer.bottom - outer.top, outer.left, outer.top);
  std::fflush(stdout);
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_CLOSE:
      PrintRectangles(window, "closed");
      DestroyWindow(window);
      return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

constexpr int kFrameCap = 1000;  // without PLATFORM_FRAMES the probe stops itself, unless told to wait for a close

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
  PrintRectangles(window, "shown");
  const bool untilClosed = std::strstr(commandLine, "until-closed") != nullptr;
  MSG message{};
  int frames = 0;
  // The counter at the first and the last frame, from its reading before the loop.
  LARGE_INTEGER start{};
  LARGE_INTEGER first{};
  LARGE_INTEGER last{};
  QueryPerformanceCounter(&start);
  while (message.message != WM_QUIT && (untilClosed || frames < kFrameCap)) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      QueryPerformanceCounter(&last);
      if (frames == 0) first = last;
      ++frames;
      if (untilClosed) Sleep(1);
    }
  }
  std::printf("frames %d\n", frames);
  if (frames > 0)
    std::printf("clock %lld %lld\n", static_cast<long long>(first.QuadPart - start.QuadPart),
                static_cast<long long>(last.QuadPart - start.QuadPart));
  return static_cast<int>(message.wParam);
}
