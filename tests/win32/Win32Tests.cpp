// The Win32 layer seen through its calls and the journal: windows, messages, keys, clock, files.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "settings/settings.h"
#include "win32/window_system.h"

namespace journal = platform::journal;
namespace settings = platform::settings;
namespace win32 = platform::win32;

namespace {

// Exercises the Win32 layer through its own calls and compares three views of the result: return
// values with GetLastError, the lines the journal recorded, and the messages that reached a window
// procedure. Both procedures append what they get to the shared log seen, which tests clear just
// before the step they examine. Win32Test resets the layer, the journal and the globals here
// before each test, and FileTest adds a folder of prepared files on top. Input goes in through
// DeliverSdlEvent or PostMessageA and comes out through RunLoop or direct polling.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
};
// Holds messages in order of arrival, including those sent during CreateWindowExA and
// DestroyWindow, which never wait in a queue.
std::vector<Seen> seen;
// ViewerProcedure's answer to WM_CREATE: 0 lets the creation go on, -1 makes CreateWindowExA
// return null. SetUp puts it back to 0, so a -1 from one test does not stop the windows of the
// next.
LRESULT createResult = 0;

// The viewer's window procedure, plus a log of what arrives.
LRESULT CALLBACK ViewerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Logged before the switch because DestroyWindow under WM_CLOSE calls this procedure again.
  // Logging afterwards would put WM_DESTROY and WM_NCDESTROY ahead of the WM_CLOSE that caused
  // them.
  seen.push_back({window, message, wParam});
  switch (message) {
    case WM_CREATE: return createResult;
    // This only requests the end: the loop stops when it later retrieves WM_QUIT, whose wParam is
    // the 0 given here.
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

// Only the default handling, as a window without its own WM_CLOSE answer.
LRESULT CALLBACK DefaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  seen.push_back({window, message, wParam});
  // Without this request RunLoop would keep counting empty polls until its frame cap, since
  // destroying a window does not by itself produce WM_QUIT.
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

// Null asks for the running program's own module. Registering, creating and unregistering all use
// this one value, and the journal checks expect it to print as 0x400000.
HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Each call makes two LoadIconA calls and one LoadCursorA call. The journal records them and fault
// plans count them, so a plan aimed at a later LoadIconA must allow for two per call. Name and
// procedure may be null, to build records that registration has to refuse.
WNDCLASSEXA ViewerClass(const char* name = "Window Class", WNDPROC procedure = ViewerProcedure) {
  WNDCLASSEXA windowClass{};
  // The size of this record in the 32-bit Windows layout. Registration checks it: the same record
  // with 40 is refused with ERROR_INVALID_PARAMETER.
  windowClass.cbSize = 48;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = Instance();
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A system colour can stand in for a brush as its index plus 1, because 0 would mean no brush.
  // COLOR_WINDOW is 5, hence the 0x6 in the journal's registration line.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = name;
  windowClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
  return windowClass;
}

// Combines to 0x00CA0000, the value in the journal line: 0x00C00000 for the caption, 0x00080000
// for the system menu, 0x00020000 for the minimize box. WS_VISIBLE is not among them, so the
// window starts hidden and tests that need key input call ShowWindow first.
constexpr DWORD kViewerStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Needs "Window Class" to be registered already and returns null otherwise. Width and height are
// those of the outer window, frame and caption included.
HWND ViewerWindow(int width = 640, int height = 480, DWORD style = kViewerStyle) {
  return CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, "Window Class", "My Game Window", style, 0, 0, width, height,
                         nullptr, nullptr, Instance(), nullptr);
}

// Runs the viewer's loop: translate and dispatch each message, a frame whenever the queue is empty.
struct LoopResult {
  // Counts only polls that found the queue empty, so handled messages do not add to it.
  int frames = 0;
  // The wParam of the last message retrieved, or 0 if there was none. It is an exit code only when
  // the loop ended on WM_QUIT.
  WPARAM code = 0;
};
// The cap ends a loop whose quit message never comes; frames then equals frameCap, which tells
// such a run from one that ended on WM_QUIT earlier.
LoopResult RunLoop(int frameCap = 1000) {
  LoopResult result;
  MSG message{};
  // WM_QUIT is tested only at the top, after the body has translated and dispatched it like the
  // rest. Its window is null, so no procedure logs it.
  while (message.message != WM_QUIT && result.frames < frameCap) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      ++result.frames;
    }
  }
  result.code = message.wParam;
  return result;
}

// Reduces the log to message numbers, so that one comparison covers order, repeats and unexpected
// extras alike.
std::vector<UINT> MessagesSeen() {
  std::vector<UINT> messages;
  for (const Seen& entry : seen) messages.push_back(entry.message);
  return messages;
}

// The layer, the journal, seen and createResult are shared by the whole process, so this fixture
// puts them back around each test. The settings are not among them: a test that replaces those
// restores them itself.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    journal::Reset();
    win32::ResetForTests();
    // Cleared after the layer's reset, so nothing logged up to that point is left when the test
    // body starts.
    seen.clear();
    createResult = 0;
  }
  // Runs even when a failed ASSERT leaves the test body early, so windows and messages left behind
  // do not reach the next test.
  void TearDown() override {
    win32::ResetForTests();
    journal::Stop();
  }
};

TEST_F(Win32Test, ViewerWindowIsCreatedAndJournalled) {
  const WNDCLASSEXA windowClass = ViewerClass();
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  const HWND window = ViewerWindow();
  ASSERT_NE(window, nullptr);

  // 32512 is the number behind both IDI_APPLICATION and IDC_ARROW. LinesOf selects by call name,
  // so the cursor load that came between the two icons is not in this list.
  EXPECT_EQ(journal::LinesOf("LoadIconA"), (std::vector<std::string>{"LoadIconA NULL, 32512", "LoadIconA NULL, 32512"}));
  ASSERT_EQ(journal::LinesOf("CreateWindowExA").size(), 1u);
  EXPECT_EQ(journal::LinesOf("CreateWindowExA")[0],
            "CreateWindowExA 0x00000300, \"Window Class\", \"My Game Window\", 0x00CA0000, 0, 0, 640, 480, "
            "NULL, NULL, 0x400000, NULL");
  // at() throws if nothing was recorded, which fails the test instead of reading past the end of
  // an empty list.
  const std::string registration = journal::LinesOf("RegisterClassExA").at(0);
  // The procedure's address is not fixed, so the line is compared only as far as the 0x that
  // begins it.
  EXPECT_EQ(registration.rfind("RegisterClassExA 48, 0x00000000, 0x", 0), 0u) << registration;
  // These are the background, the absent menu name and the class name, in the order the record
  // holds them.
  EXPECT_NE(registration.find(", 0x6, NULL, \"Window Class\", "), std::string::npos) << registration;

  // Creation messages reach the procedure before CreateWindowExA returns.
  EXPECT_EQ(MessagesSeen(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_TRUE(IsWindow(window));
  RECT outer{};
  RECT client{};
  ASSERT_TRUE(GetWindowRect(window, &outer));
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ((std::vector<LONG>{outer.left, outer.top, outer.right, outer.bottom}), (std::vector<LONG>{0, 0, 640, 480}));
  // A 3-pixel frame on every side and a 23-pixel caption.
  EXPECT_EQ((std::vector<LONG>{client.left, client.top, client.right, client.bottom}),
            (std::vector<LONG>{0, 0, 640 - 10, 480 - 10 - 23}));
  EXPECT_EQ(win32::SdlWindowOf(window), nullptr);  // tests are headless
  EXPECT_TRUE(win32::IsHeadless());
  EXPECT_FALSE(ShowWindow(window, SW_SHOWDEFAULT));  // was hidden
  // The result tells whether the window was visible before the call, not whether the call worked,
  // so the same call now gives true.
  EXPECT_TRUE(ShowWindow(window, SW_SHOWDEFAULT));
  EXPECT_TRUE(UpdateWindow(window));
}

// The client area is the outer size less the frame on both sides and the caption. With the
// viewer's style and no extended style, 640 x 480 gives 640 - 2*3 = 634 by 480 - 2*3 - 23 = 451.
// The client edge takes 2 more per side, which makes 630 x 447. A sizing border takes 4 per side
// instead of 3: 632 x 449.
TEST_F(Win32Test, ClientAreaFollowsTheStyle) {
  const WNDCLASSEXA windowClass = ViewerClass();
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  struct Case {
    DWORD style;
    DWORD extendedStyle;
    // Passed on as given, so they may be zero or negative. A framed window of -5 x 100 gets the
    // minimum outer width of 136 but keeps its height, as 100 is above the minimum of 39; that
    // leaves 130 x 71.
    int width, height;
    int clientWidth, clientHeight;
  };
  // The viewer's WS_EX_OVERLAPPEDWINDOW adds a 2-pixel client edge on every side.
  const Case cases[] = {
      {kViewerStyle, WS_EX_OVERLAPPEDWINDOW, 640, 480, 630, 447},
      {kViewerStyle, WS_EX_OVERLAPPEDWINDOW, 1024, 768, 1014, 735},
      {kViewerStyle, 0, 640, 480, 634, 451},
      {WS_OVERLAPPEDWINDOW, 0, 640, 480, 632, 449},  // a sizing border is thicker
      {WS_POPUP, 0, 640, 480, 640, 480},
      {WS_POPUP, WS_EX_CLIENTEDGE, 640, 480, 636, 476},
      {WS_POPUP | WS_BORDER, 0, 640, 480, 638, 478},
      // Empty settings give 0 x 0; a framed window keeps the minimum tracking size instead.
      {kViewerStyle, 0, 0, 0, 136 - 6, 39 - 6 - 23},
      {kViewerStyle, 0, -5, 100, 136 - 6, 100 - 6 - 23},
      {WS_POPUP, 0, 0, 0, 0, 0},
  };
  for (const Case& test : cases) {
    const HWND window = CreateWindowExA(test.extendedStyle, "Window Class", "My Game Window", test.style, 0, 0,
                                        test.width, test.height, nullptr, nullptr, Instance(), nullptr);
    ASSERT_NE(window, nullptr);
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    // No client area measures -1, so a call that succeeds without writing its results is noticed.
    int width = -1;
    int height = -1;
    // The layer's own query must agree with GetClientRect, whose right and bottom are the width
    // and height because its left and top are 0.
    ASSERT_TRUE(win32::ClientSizeOf(window, &width, &height));
    // std::hex stays in force on a stream until it is changed, so std::dec is set again before the
    // width is printed.
    EXPECT_EQ(client.right, test.clientWidth) << std::hex << test.style << std::dec << " " << test.width;
    EXPECT_EQ(client.bottom, test.clientHeight) << std::hex << test.style << std::dec << " " << test.height;
    EXPECT_EQ(width, test.clientWidth);
    EXPECT_EQ(height, test.clientHeight);
  }
}

// A full-screen device's window: no frame, the whole screen; afterwards the window as it was.
TEST_F(Win32Test, AFullScreenWindowCoversTheScreenAndGoesBack) {
  const WNDCLASSEXA windowClass = ViewerClass();
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  // Settings belong to the whole process and the fixture does not restore them, so this copy is
  // put back at the end.
  const settings::Settings before = settings::Get();
  settings::Settings screen = before;
  screen.screenWidth = 1024;
  screen.screenHeight = 768;
  settings::Replace(screen);
  // Gathers the four outer edges and then the client's width and height. It uses EXPECT rather
  // than ASSERT because a fatal assertion cannot be used in a function that returns a value.
  auto rectangles = [](HWND window) {
    RECT outer{};
    RECT client{};
    EXPECT_TRUE(GetWindowRect(window, &outer));
    EXPECT_TRUE(GetClientRect(window, &client));
    return std::vector<LONG>{outer.left, outer.top, outer.right, outer.bottom, client.right, client.bottom};
  };
  // The viewer's full-screen start leaves the size 0 x 0: a window of the minimum size.
  for (const int size : {0, 640}) {
    // Placed away from the origin so that the move to 0, 0 and the return to 30, 40 both show in
    // the rectangles.
    const HWND window = CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, "Window Class", "My Game Window", kViewerStyle, 30,
                                        40, size, size, nullptr, nullptr, Instance(), nullptr);
    ASSERT_NE(window, nullptr);
    // Inside the loop this name means the window's rectangles and hides the saved settings. The
    // Replace after the loop sees the settings again.
    const std::vector<LONG> before = rectangles(window);
    ASSERT_TRUE(win32::EnterFullScreen(window, 1024, 768));
    // With no frame or caption the client area equals the outer rectangle, whatever size the
    // window had before.
    EXPECT_EQ(rectangles(window), (std::vector<LONG>{0, 0, 1024, 768, 1024, 768})) << size;
    win32::LeaveFullScreen(window);
    EXPECT_EQ(rectangles(window), before) << size;
  }
  // A value that is no window's handle is refused instead of being followed as a pointer.
  EXPECT_FALSE(win32::EnterFullScreen(reinterpret_cast<HWND>(0x1234), 1024, 768));
  settings::Replace(before);
}

TEST_F(Win32Test, BadClassesAndWindowsFailAsOnWindows) {
  const WNDCLASSEXA good = ViewerClass();
  ASSERT_NE(RegisterClassExA(&good), 0);
  WNDCLASSEXA noName = ViewerClass(nullptr);
  WNDCLASSEXA duplicate = ViewerClass("WINDOW CLASS");  // class names ignore case
  // "Other" is never registered successfully, so each record using it is refused for its own
  // defect and not as a duplicate.
  WNDCLASSEXA badSize = ViewerClass("Other");
  badSize.cbSize = 40;
  WNDCLASSEXA noProcedure = ViewerClass("Other", nullptr);
  struct Case {
    const char* what;
    const WNDCLASSEXA* windowClass;
    DWORD error;
  };
  const Case cases[] = {
      {"null record", nullptr, ERROR_NOACCESS},
      {"no name", &noName, ERROR_INVALID_PARAMETER},
      {"duplicate", &duplicate, ERROR_CLASS_ALREADY_EXISTS},
      {"size", &badSize, ERROR_INVALID_PARAMETER},
      {"no procedure", &noProcedure, ERROR_INVALID_PARAMETER},
  };
  for (const Case& test : cases) {
    // Three of the five cases expect ERROR_INVALID_PARAMETER, so an error left from an earlier
    // case could pass for the right one unless it is cleared first.
    SetLastError(0);
    EXPECT_EQ(RegisterClassExA(test.windowClass), 0) << test.what;
    EXPECT_EQ(GetLastError(), test.error) << test.what;
  }
  EXPECT_EQ(CreateWindowExA(0, "No Such Class", "x", kViewerStyle, 0, 0, 640, 480, nullptr, nullptr, Instance(),
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

  // A WM_CREATE answer of -1 aborts the creation; the window is destroyed on the way.
  createResult = -1;
  // Drops whatever was logged so far, so the list below belongs to the aborted creation alone.
  seen.clear();
  EXPECT_EQ(ViewerWindow(), nullptr);
  // No WM_CLOSE appears: that message is a request to close, while an aborted creation goes
  // straight to destruction.
  EXPECT_EQ(MessagesSeen(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(Win32Test, CallsOnADestroyedWindowFail) {
  const WNDCLASSEXA windowClass = ViewerClass();
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  const HWND window = ViewerWindow();
  ASSERT_NE(window, nullptr);
  // A class stays registered while one of its windows lives. After the window is destroyed the
  // same request succeeds below, even with the name in lower case.
  EXPECT_FALSE(UnregisterClassA("Window Class", Instance()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  ASSERT_TRUE(DestroyWindow(window));
  // DestroyWindow has just logged its own messages. Clearing them makes the later check for an
  // empty log speak only of calls on the dead handle.
  seen.clear();
  RECT rect{};
  MSG message{};
  // Filled by hand, as if the message had been retrieved before its window went away.
  message.hwnd = window;
  message.message = WM_USER;
  struct Case {
    const char* call;
    bool succeeded;
  };
  // The calls run while this array is being built, in row order, because braced initializers are
  // evaluated from left to right. The loop below only inspects the stored results.
  const Case cases[] = {
      {"IsWindow", IsWindow(window) != FALSE},
      {"DestroyWindow", DestroyWindow(window) != FALSE},
      {"ShowWindow", ShowWindow(window, SW_SHOW) != FALSE},
      {"UpdateWindow", UpdateWindow(window) != FALSE},
      {"GetClientRect", GetClientRect(window, &rect) != FALSE},
      {"GetWindowRect", GetWindowRect(window, &rect) != FALSE},
      {"PostMessageA", PostMessageA(window, WM_USER, 0, 0) != FALSE},
      {"SendMessageA", SendMessageA(window, WM_USER, 0, 0) != 0},
      {"DispatchMessageA", DispatchMessageA(&message) != 0},
      {"PeekMessageA", PeekMessageA(&message, window, 0, 0, PM_REMOVE) != FALSE},
      {"MessageBoxA", MessageBoxA(window, "text", "caption", MB_OK) != 0},
  };
  for (const Case& test : cases) EXPECT_FALSE(test.succeeded) << test.call;
  // This is the error standing after all the rows have run, not one check per row. It must have
  // replaced the ERROR_CLASS_HAS_WINDOWS seen earlier.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_TRUE(seen.empty());  // nothing reached the old procedure
  EXPECT_TRUE(UnregisterClassA("window class", Instance()));
  // The class is gone now, so creation fails for want of it.
  EXPECT_EQ(ViewerWindow(), nullptr);
}

TEST_F(Win32Test, CloseReachesDestroySynchronouslyAndEndsTheLoopWithZero) {
  const WNDCLASSEXA windowClass = ViewerClass();
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  const HWND window = ViewerWindow();
  ASSERT_NE(window, nullptr);
  seen.clear();
  // What the close box does: WM_CLOSE is posted to the window.
  SDL_Event close{};
  close.type = SDL_QUIT;
  win32::DeliverSdlEvent(close);
  win32::DeliverSdlEvent(close);  // a second request while one is pending adds nothing
  // Queued behind the close request, so it is still waiting when the window is destroyed.
  PostMessageA(window, WM_USER, 1, 2);

  // Dispatching WM_CLOSE destroys the window and requests the quit before it returns. The next
  // poll therefore finds WM_QUIT, and no empty poll is ever counted as a frame.
  const LoopResult result = RunLoop();
  EXPECT_EQ(result.code, 0u);
  EXPECT_EQ(result.frames, 0);
  EXPECT_FALSE(IsWindow(window));
  // The WM_USER message was posted to the window and went with it.
  EXPECT_EQ(MessagesSeen(), (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  const std::vector<std::string> lines = journal::Lines();
  // Gives the index of the first equal line, or the number of lines if there is none. That is why
  // the first index is checked against the size before it is used.
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  // WM_DESTROY is handled inside DestroyWindow: PostQuitMessage comes between it and the next dispatch.
  const auto destroy = at("DestroyWindow 0x10010");
  const auto quit = at("PostQuitMessage 0");
  ASSERT_LT(destroy, static_cast<long>(lines.size()));
  // The journal has the DestroyWindow line before that of a call made inside it, so adjacent lines
  // show that nothing else was called in between.
  EXPECT_EQ(quit, destroy + 1);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Win32Test, AltF4ClosesThroughTheDefaultProcedure) {
  const WNDCLASSEXA windowClass = ViewerClass("Default", DefaultProcedure);
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  const HWND window = CreateWindowExA(0, "Default", "t", kViewerStyle, 0, 0, 320, 240, nullptr, nullptr,
                                      Instance(), nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);  // the shown window gets the keys
  seen.clear();
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_F4;
  key.key.keysym.sym = SDLK_F4;
  // Alt is given only as a modifier of the F4 event; no key event of its own is delivered, so none
  // appears in the log.
  key.key.keysym.mod = KMOD_LALT;
  win32::DeliverSdlEvent(key);

  const LoopResult result = RunLoop();
  EXPECT_EQ(result.code, 0u);
  EXPECT_FALSE(IsWindow(window));
  // Each message leads to the next: Alt makes the key a system key, the default procedure turns
  // Alt+F4 into the SC_CLOSE command, that command into WM_CLOSE, and WM_CLOSE into the
  // destruction of the window.
  EXPECT_EQ(MessagesSeen(), (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(seen[0].wParam, static_cast<WPARAM>(VK_F4));
  EXPECT_EQ(seen[1].wParam, static_cast<WPARAM>(SC_CLOSE));
}

TEST_F(Win32Test, QuitArrivesAfterPostedMessagesWithItsCode) {
  for (const int code : {0, 7, -1}) {
    // Each code starts with an empty queue and no quit request pending from the round before.
    win32::ResetForTests();
    PostQuitMessage(code);
    PostMessageA(nullptr, WM_USER, 5, 0);  // a thread message, posted after the quit request
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
    // PM_NOREMOVE leaves the quit request pending, so the following poll finds it again.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    // wParam is unsigned; the cast brings -1 back to the value that was posted.
    EXPECT_EQ(static_cast<int>(message.wParam), code);
    // Retrieving WM_QUIT with PM_REMOVE uses it up: it is delivered once per request.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  }
  // GetMessageA: 1 for a message, 0 for the quit message, -1 instead of waiting forever headless.
  PostMessageA(nullptr, WM_USER, 0, 0);
  PostQuitMessage(3);
  MSG message{};
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.wParam, 3u);
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), -1);
}

// RunLoop's own cap of 1000 is above every limit tried, so only a WM_QUIT from the layer can end
// the loop on these counts. With a limit of 3, the posted message is handled, three polls come
// back empty, and the next one brings WM_QUIT with code 0.
TEST_F(Win32Test, FrameLimitRunsExactlyThatManyFrames) {
  for (const int frames : {0, 1, 3, 50}) {
    win32::ResetForTests();
    win32::SetFrameLimit(frames);
    PostMessageA(nullptr, WM_USER, 0, 0);  // messages do not count as frames
    const LoopResult result = RunLoop();
    EXPECT_EQ(result.frames, frames);
    EXPECT_EQ(result.code, 0u);
  }
}

TEST_F(Win32Test, KeysComeFromTheTestOverrides) {
  journal::SetKeyDown('W', true);
  journal::SetKeyDown('S', false);
  // The top bit means that the key is down now. The mask leaves out the lowest bit, which Windows
  // uses for a press since the last call, and turns the negative SHORT into plain 0x8000.
  EXPECT_EQ(GetAsyncKeyState('W') & 0xFFFE, 0x8000);
  EXPECT_EQ(GetAsyncKeyState('S'), 0);
  EXPECT_EQ(GetAsyncKeyState('A'), 0);  // no display, no keys
  EXPECT_EQ(journal::LinesOf("GetAsyncKeyState"),
            (std::vector<std::string>{"GetAsyncKeyState 87", "GetAsyncKeyState 83", "GetAsyncKeyState 65"}));
}

TEST_F(Win32Test, SdlKeysBecomeKeyAndCharacterMessages) {
  const WNDCLASSEXA windowClass = ViewerClass();
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  const HWND window = ViewerWindow();
  ShowWindow(window, SW_SHOWDEFAULT);
  struct Case {
    // The scancode names the key's place on the keyboard, while sym is what the current layout
    // puts there. The virtual key is expected to follow sym.
    SDL_Scancode scancode;
    SDL_Keycode sym;
    Uint16 mod;
    UINT message;
    WPARAM virtualKey;
    WPARAM character;  // 0: no character message
  };
  const Case cases[] = {
      {SDL_SCANCODE_W, SDLK_w, KMOD_NONE, WM_KEYDOWN, 'W', 'w'},
      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, WM_KEYDOWN, VK_SHIFT, 0},
      {SDL_SCANCODE_D, SDLK_d, KMOD_LSHIFT, WM_KEYDOWN, 'D', 'D'},
      {SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, WM_KEYDOWN, '1', '!'},
      {SDL_SCANCODE_Q, SDLK_a, KMOD_NONE, WM_KEYDOWN, 'A', 'a'},  // an AZERTY layout: the key code decides
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, WM_KEYDOWN, VK_ESCAPE, 0x1B},
      {SDL_SCANCODE_UP, SDLK_UP, KMOD_NONE, WM_KEYDOWN, VK_UP, 0},
      {SDL_SCANCODE_X, SDLK_x, KMOD_LALT, WM_SYSKEYDOWN, 'X', 'x'},
  };
  // Shift is down from its own row to the digit row, as the key messages are retrieved in order.
  for (const Case& test : cases) {
    // Each row's key message, and its character if there is one, is taken out before the next
    // event goes in. An empty second poll therefore means that this very key made no character.
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = test.scancode;
    event.key.keysym.sym = test.sym;
    event.key.keysym.mod = test.mod;
    win32::DeliverSdlEvent(event);
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << test.sym;
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(message.message, test.message) << test.sym;
    EXPECT_EQ(message.wParam, test.virtualKey) << test.sym;
    // True for a key message even when no character results, as for Shift or the arrow key, so
    // only the poll that follows can tell the two apart.
    EXPECT_TRUE(TranslateMessage(&message));
    MSG character{};
    const bool made = PeekMessageA(&character, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(made, test.character != 0) << test.sym;
    if (made) {
      EXPECT_EQ(character.message, test.message == WM_SYSKEYDOWN ? UINT(WM_SYSCHAR) : UINT(WM_CHAR));
      EXPECT_EQ(character.wParam, test.character) << test.sym;
    }
    if (test.sym == SDLK_1) {  // let go of Shift before the unshifted rows
      SDL_Event up{};
      up.type = SDL_KEYUP;
      up.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
      up.key.keysym.sym = SDLK_LSHIFT;
      win32::DeliverSdlEvent(up);
      // The release takes effect when its message is retrieved. With Shift still held, the next
      // row would yield 'A' instead of 'a'.
      ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYUP));
      EXPECT_NE(static_cast<uint32_t>(message.lParam) & 0xC0000000u, 0u);  // previous state and transition
    }
  }
}

// TranslateMessage posts the character message so that it is the next one retrieved, ahead of messages
// already waiting (key and posted ones alike), whatever call retrieves it.
TEST_F(Win32Test, TheCharacterOfATranslatedKeyComesBeforeWhatIsWaiting) {
  const WNDCLASSEXA windowClass = ViewerClass();
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  const HWND window = ViewerWindow();
  ShowWindow(window, SW_SHOWDEFAULT);  // the focus window gets the keys
  const auto key = [](SDL_Scancode scancode, SDL_Keycode sym, Uint32 type) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    win32::DeliverSdlEvent(event);
  };
  // The queue is drained between the rounds, but D is never released. Its second press still gives
  // WM_KEYDOWN and a character, so both rounds expect the same list.
  for (const bool byGetMessage : {false, true}) {
    key(SDL_SCANCODE_W, SDLK_w, SDL_KEYDOWN);
    key(SDL_SCANCODE_W, SDLK_w, SDL_KEYUP);
    PostMessageA(window, WM_USER, 1, 0);
    key(SDL_SCANCODE_D, SDLK_d, SDL_KEYDOWN);
    std::vector<std::pair<UINT, WPARAM>> order;
    MSG message{};
    const auto next = [&] {
      // Headless, GetMessageA answers an empty queue with -1, so the test must be > 0; comparing
      // with 0 would keep the loop going.
      return byGetMessage ? GetMessageA(&message, nullptr, 0, 0) > 0 : PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0;
    };
    while (next()) {
      order.emplace_back(message.message, message.wParam);
      // Called for everything retrieved, as a program's loop does. Only the key-down messages
      // produce a character, so the loop runs dry.
      TranslateMessage(&message);
    }
    // All four messages were queued before the first was translated, yet 'w' comes ahead of the
    // key-up, the posted message and the second key.
    EXPECT_EQ(order, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'W'},
                                                           {WM_CHAR, 'w'},
                                                           {WM_KEYUP, 'W'},
                                                           {WM_USER, 1},
                                                           {WM_KEYDOWN, 'D'},
                                                           {WM_CHAR, 'd'}}))
        << (byGetMessage ? "GetMessageA" : "PeekMessageA");
  }
}

// The filter is the range from the first to the last value, both included; both zero means every message.
// A first value above the last is a range with nothing in it: only WM_QUIT comes through, as it does
// whatever the filter (PeekMessage and GetMessage documentation).
TEST_F(Win32Test, MessageFiltersAreRangesAndAnInvertedOneIsEmpty) {
  struct Case {
    // Only a pair of zeros lifts the filter: 1 to 0 is an inverted range, and nothing but WM_QUIT
    // passes. WM_KEYDOWN is 0x0100 and WM_CHAR 0x0102, so 0x0100 to 0x0109 picks both out from
    // among the others.
    UINT first, last;
    std::vector<UINT> retrieved;  // in order, from WM_KEYDOWN, WM_USER, WM_CHAR, WM_USER + 1 posted
  };
  const Case cases[] = {
      {0, 0, {WM_KEYDOWN, WM_USER, WM_CHAR, WM_USER + 1}},
      {0x0100, 0x0109, {WM_KEYDOWN, WM_CHAR}},  // WM_KEYFIRST to WM_KEYLAST
      {WM_USER, WM_USER, {WM_USER}},
      {WM_USER + 1, 0xFFFFFFFF, {WM_USER + 1}},
      {WM_USER, 0x0100, {}},
      {1, 0, {}},
      {0xFFFFFFFF, 0, {}},
  };
  for (const Case& test : cases) {
    for (const bool byGetMessage : {false, true}) {
      // A narrow filter leaves messages behind in the queue; without this reset they would turn up
      // in the next run.
      win32::ResetForTests();
      for (const UINT posted : {UINT(WM_KEYDOWN), UINT(WM_USER), UINT(WM_CHAR), UINT(WM_USER + 1)})
        PostMessageA(nullptr, posted, 0, 0);
      // Requested after the other messages so that each run has an end, even one whose filter lets
      // nothing through.
      PostQuitMessage(4);
      std::vector<UINT> retrieved;
      MSG message{};
      bool quit = false;
      // The widest filter needs five retrievals, four messages and the quit. The bound of 8 leaves
      // room for that and ends the loop with quit still false if WM_QUIT does not come.
      for (int i = 0; i < 8 && !quit; ++i) {
        if (byGetMessage) {
          // GetMessageA reports WM_QUIT by returning 0, whereas PeekMessageA returns true for it
          // and the message number has to be checked.
          const BOOL result = GetMessageA(&message, nullptr, test.first, test.last);
          ASSERT_NE(result, -1);
          quit = result == 0;
        } else {
          ASSERT_TRUE(PeekMessageA(&message, nullptr, test.first, test.last, PM_REMOVE));
          quit = message.message == WM_QUIT;
        }
        if (!quit) retrieved.push_back(message.message);
      }
      EXPECT_TRUE(quit) << test.first << ".." << test.last;
      EXPECT_EQ(message.wParam, 4u);
      EXPECT_EQ(retrieved, test.retrieved) << test.first << ".." << test.last << (byGetMessage ? " GetMessageA" : " PeekMessageA");
    }
  }
}

TEST_F(Win32Test, ClockIsTenMegahertzAndSteerable) {
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 10000000);
  LARGE_INTEGER first{};
  LARGE_INTEGER second{};
  QueryPerformanceCounter(&first);
  Sleep(2);
  QueryPerformanceCounter(&second);
  EXPECT_GE(second.QuadPart - first.QuadPart, 20000);  // at least the 2 ms slept, in 100 ns ticks
  // From here on the counter holds a set value and moves only when it is advanced, so exact
  // comparisons are possible.
  journal::SetClock(1234);
  QueryPerformanceCounter(&first);
  // At ten million ticks a second this is about one sixtieth of a second.
  journal::AdvanceClock(166667);
  QueryPerformanceCounter(&second);
  EXPECT_EQ(first.QuadPart, 1234);
  EXPECT_EQ(second.QuadPart, 1234 + 166667);
}

TEST_F(Win32Test, InjectedFaultsFailAsTheRealCalls) {
  const WNDCLASSEXA windowClass = ViewerClass();
  journal::FailCall("RegisterClassExA");
  EXPECT_EQ(RegisterClassExA(&windowClass), 0);
  EXPECT_NE(RegisterClassExA(&windowClass), 0);  // only the first occurrence fails
  journal::FailCall("CreateWindowExA");
  EXPECT_EQ(ViewerWindow(), nullptr);
  EXPECT_NE(ViewerWindow(), nullptr);
  // ViewerClass made two LoadIconA calls; the plan names the fourth since Reset.
  journal::SetFaultPlan("LoadIconA:4,MessageBoxA,CreateFileA,GetFileSizeEx,GetFileAttributesA");
  // The third LoadIconA since Reset, so it still succeeds; the next line makes the fourth, which
  // the plan names.
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_EQ(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_ICONERROR), 0);
  EXPECT_EQ(GetFileAttributesA("."), INVALID_FILE_ATTRIBUTES);
  // A name without a number fails at its first occurrence. The same path therefore opens in the
  // very next call, and GetFileSizeEx behaves likewise below.
  EXPECT_EQ(CreateFileA("/proc/self/exe", FILE_GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  const HANDLE file = CreateFileA("/proc/self/exe", FILE_GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  EXPECT_FALSE(GetFileSizeEx(file, &size));
  // The injected failure leaves the handle usable: the same question now succeeds.
  EXPECT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Win32Test, MessageBoxInTestModeIsRecordedAndDoesNotShow) {
  ::testing::internal::CaptureStderr();
  // Answers IDOK at once, since no one is there to press the button.
  EXPECT_EQ(MessageBoxA(nullptr, "Register window class Failed!", "Error", MB_ICONERROR), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(journal::LinesOf("MessageBoxA"),
            (std::vector<std::string>{"MessageBoxA NULL, \"Register window class Failed!\", \"Error\", 0x00000010"}));
}

TEST_F(Win32Test, HeadlessRunsShowMessagesAndScreenOnStderr) {
  // Outside test mode but headless: one line per message, the screen from PLATFORM_SCREEN.
  const settings::Settings before = settings::Get();
  settings::Settings headless = before;
  headless.headless = true;
  settings::Replace(headless);
  // Ends the test mode that SetUp began. While it lasts, a message box is only journalled and
  // stderr stays empty, as the test before this one checks.
  journal::Stop();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Syntax error in settings.ini: settings.ini(2): error: '=' expected\nnear 'x'",
                        "No User Settings", MB_ICONERROR),
            IDOK);
  // The line break inside the text has become a space, which keeps the message to a single line
  // after its caption.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "No User Settings: Syntax error in settings.ini: settings.ini(2): error: '=' expected near 'x'\n");
  const std::pair<int, int> screens[] = {{1920, 1080}, {800, 600}};
  for (const auto& [width, height] : screens) {
    headless.screenWidth = width;
    headless.screenHeight = height;
    // The metrics are asked for again after each replacement, so they must follow the current
    // settings and not a size remembered from the start.
    settings::Replace(headless);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), height);
  }
  settings::Replace(before);
}

class FileTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    folder = std::filesystem::temp_directory_path() / ("win32_tests_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "sub");
    // The explicit length of 7 keeps the zero byte and what follows it; built from the literal
    // alone, the string would end after "abc".
    std::ofstream(folder / "data.bin", std::ios::binary) << std::string("abc\0def", 7);
    std::ofstream(folder / "empty.bin", std::ios::binary);
    std::ofstream(folder / "locked.bin", std::ios::binary) << "x";
    // Without write permission the file should report FILE_ATTRIBUTE_READONLY and still open for
    // reading.
    std::filesystem::permissions(folder / "locked.bin", std::filesystem::perms::owner_read);
    mkfifo((folder / "pipe").c_str(), 0644);
    std::filesystem::create_symlink(folder / "data.bin", folder / "link.bin");
    // The target is never created, so this link exists but leads nowhere.
    std::filesystem::create_symlink(folder / "missing.ini", folder / "dangling.ini");
    std::filesystem::create_directory_symlink(folder / "sub", folder / "linked-sub");
    // A writer on the FIFO, so that opening it cannot block even where the platform would wait for one.
    pipeWriter = open((folder / "pipe").c_str(), O_RDWR | O_NONBLOCK);
  }
  void TearDown() override {
    // The descriptor stays -1 if open failed or was never reached, and then there is nothing to
    // close.
    if (pipeWriter >= 0) close(pipeWriter);
    std::filesystem::remove_all(folder);
    Win32Test::TearDown();
  }
  std::string Path(const std::string& name) const { return (folder / name).string(); }
  std::filesystem::path folder;
  int pipeWriter = -1;
};

// OPEN_EXISTING never creates a file, so trying a missing path leaves the folder as it was. A
// failure gives INVALID_HANDLE_VALUE, not null.
HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

TEST_F(FileTest, AttributesAndOpeningTellMissingFilesAndFolders) {
  struct Case {
    std::string path;
    DWORD attributes;   // INVALID_FILE_ATTRIBUTES when missing
    bool opens;
    DWORD error;        // after a failed open
  };
  const Case cases[] = {
      {Path("data.bin"), FILE_ATTRIBUTE_NORMAL, true, 0},
      {Path("locked.bin"), FILE_ATTRIBUTE_READONLY, true, 0},
      {Path("missing.ini"), INVALID_FILE_ATTRIBUTES, false, ERROR_FILE_NOT_FOUND},
      {Path("nowhere/missing.ini"), INVALID_FILE_ATTRIBUTES, false, ERROR_PATH_NOT_FOUND},
      {Path("sub"), FILE_ATTRIBUTE_DIRECTORY, false, ERROR_ACCESS_DENIED},  // a folder is no file
      {folder.string() + "\\data.bin", FILE_ATTRIBUTE_NORMAL, true, 0},    // either slash
      // A symbolic link is seen itself, as Windows sees one: it exists even when it leads nowhere, and a
      // link to a folder is a folder link. Opening goes through it.
      {Path("link.bin"), FILE_ATTRIBUTE_REPARSE_POINT, true, 0},
      {Path("dangling.ini"), FILE_ATTRIBUTE_REPARSE_POINT, false, ERROR_FILE_NOT_FOUND},
      {Path("linked-sub"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, false, ERROR_ACCESS_DENIED},
      // No FIFO or device is a file that can be read, and opening one never waits.
      {Path("pipe"), FILE_ATTRIBUTE_NORMAL, false, ERROR_ACCESS_DENIED},
      {"/dev/zero", FILE_ATTRIBUTE_NORMAL, false, ERROR_ACCESS_DENIED},
  };
  for (const Case& test : cases) {
    // Attributes and opening are checked apart because they can disagree: a dangling link has
    // attributes but cannot be opened.
    EXPECT_EQ(GetFileAttributesA(test.path.c_str()), test.attributes) << test.path;
    const HANDLE file = OpenForReading(test.path);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, test.opens) << test.path;
    if (file == INVALID_HANDLE_VALUE) {
      // Read only after a failed open; the 0 in the rows that open is never compared.
      EXPECT_EQ(GetLastError(), test.error) << test.path;
    } else {
      EXPECT_TRUE(CloseHandle(file));
    }
  }
  // The first row's open, with its constants as numbers: FILE_GENERIC_READ is 0x00120089,
  // FILE_SHARE_READ 1, OPEN_EXISTING 3 and FILE_ATTRIBUTE_NORMAL 0x80.
  EXPECT_EQ(journal::LinesOf("CreateFileA").at(0),
            "CreateFileA \"" + Path("data.bin") + "\", 0x00120089, 0x00000001, NULL, 3, 0x00000080, NULL");
}

TEST_F(FileTest, WholeFilesReadThroughHandles) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {{"data.bin", std::string("abc\0def", 7)}, {"empty.bin", ""}};
  for (const Case& test : cases) {
    const HANDLE file = OpenForReading(Path(test.name));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(test.content.size()));
    // Four bytes longer than the content and filled with 'x', so that a write past the requested
    // count shows.
    std::string block(test.content.size() + 4, 'x');
    // Neither file is 99 bytes long, so a read that leaves the count untouched is noticed. For the
    // empty file a request for 0 bytes must succeed and store 0.
    DWORD read = 99;
    ASSERT_TRUE(ReadFile(file, block.data(), static_cast<DWORD>(test.content.size()), &read, nullptr));
    EXPECT_EQ(read, test.content.size());
    EXPECT_EQ(block.substr(0, read), test.content);
    EXPECT_EQ(block.substr(read), "xxxx");  // nothing written past the count
    // Asking for more than is left succeeds with what there is.
    ASSERT_TRUE(ReadFile(file, block.data(), 4, &read, nullptr));
    // The first read moved the position to the end, so nothing is left; that counts as success
    // with a count of 0, not as an error.
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(file));  // a handle closes once
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(file, block.data(), 1, &read, nullptr));
  }
}

TEST_F(FileTest, FopenSReturnsErrnoAndNullOnFailure) {
  struct Case {
    std::string path;
    errno_t result;
  };
  const Case cases[] = {
      {Path("data.bin"), 0},
      {Path("missing.mesh"), ENOENT},
      {Path("sub"), EACCES},  // the Windows runtime does not open folders
      {Path("pipe"), EACCES},  // nor pipes or devices, and never waits for a writer
      {"/dev/zero", EACCES},
      {Path("link.bin"), 0},
  };
  for (const Case& test : cases) {
    // A non-null marker that is never followed: if the pointer is null after a failure, fopen_s
    // itself must have written it.
    FILE* file = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(fopen_s(&file, test.path.c_str(), "rb"), test.result) << test.path;
    EXPECT_EQ(file == nullptr, test.result != 0) << test.path;
    if (file != nullptr) {
      char bytes[8] = {};
      if (test.result == 0) {
        // Eight bytes are asked for and seven exist. Both paths that open lead to data.bin, one of
        // them through the link.
        EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 7u);
      }
      std::fclose(file);
    }
  }
  // With no place to store the stream, the call reports EINVAL even though the file exists.
  EXPECT_EQ(fopen_s(nullptr, Path("data.bin").c_str(), "rb"), EINVAL);
}

}  // namespace
