// The application shell through the platform journal: start-up, its failures, the pump, frames, the
// clock and the window procedure.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/TempDirectory.h"
#include "app/MainWindow.h"
#include "graphics/Camera.h"
#include "journal/journal.h"
#include "scripting/UserSettings.h"
#include "win32/window_system.h"

namespace {

namespace journal = platform::journal;

// Runs the whole application inside the test process by calling WinMain, then compares the calls
// that the platform layer wrote to its journal with the expected ones. The journal, the window
// layer, the settings record and the camera are shared by the process, so the fixture puts them
// back before each test. A frame limit ends the message loop with a quit message, which lets
// WinMain return. The window procedure tests do without WinMain and call the procedure on a window
// of their own.
std::string Pointer(const void* value) { return journal::FormatArgument(value); }

// The call names of the journal, in order, keeping only the names given.
std::vector<std::string> CallsOf(const std::vector<std::string>& names) {
  std::vector<std::string> calls;
  for (const std::string& line : journal::Lines()) {
    // A line without arguments has no space; find then gives npos and the whole line is the name.
    const std::string name = line.substr(0, line.find(' '));
    for (const std::string& wanted : names) {
      if (name == wanted) calls.push_back(name);
    }
  }
  return calls;
}

size_t IndexOf(const std::string& line) {
  const std::vector<std::string> lines = journal::Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  // A missing line fails the test without stopping it. The size returned lies past every real
  // index, so a comparison with a line that was found still works.
  ADD_FAILURE() << "no journal line " << line;
  return lines.size();
}

// The eye's x of every view the camera built, as the journal shows it.
std::vector<std::string> EyeXOfEachView() {
  std::vector<std::string> values;
  for (const std::string& line : journal::LinesOf("D3DXMatrixLookAtLH")) {
    // The eye's x is the second argument: it starts after the first ", " and ends before the next
    // comma.
    const size_t first = line.find(", ") + 2;
    values.push_back(line.substr(first, line.find(',', first) - first));
  }
  return values;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal::Reset();
    platform::win32::ResetForTests();
    // This must follow ResetForTests, which forgets the limit. With 2, the third empty report of
    // PeekMessageA becomes the quit message, so a run draws two frames and returns 0.
    platform::win32::SetFrameLimit(2);
    // Without this, settingsLoaded would stay true from an earlier test and settings.ini would not
    // be read again.
    userSettings = UserSettings{};
    camera.eye = D3DXVECTOR3(0.0f, 0.0f, -10.0f);
  }
  void TearDown() override {
    platform::win32::ResetForTests();
    journal::Stop();
  }

  // The three meshes the scene needs, one triangle each, so that the graphics start.
  static void WriteMeshes() {
    // The file is the two counts, the vertices and the indices without gaps: 8 + 3 * 12 * 4 + 3 *
    // 4 = 164 bytes.
    std::string mesh;
    const int32_t counts[2] = {3, 1};
    mesh.append(reinterpret_cast<const char*>(counts), sizeof counts);
    const float vertices[3][12] = {
        {0, 0, 0, 0, 0, -1, 0, 0, 255, 255, 255, 0},
        {0, 1, 0, 0, 0, -1, 0, 1, 255, 255, 255, 0},
        {1, 0, 0, 0, 0, -1, 1, 0, 255, 255, 255, 0},
    };
    mesh.append(reinterpret_cast<const char*>(vertices), sizeof vertices);
    const uint32_t indices[3] = {0, 1, 2};
    mesh.append(reinterpret_cast<const char*>(indices), sizeof indices);
    for (const char* name : {"data/cube.mesh", "data/plane.mesh", "data/cat.mesh"}) TempDirectory::Write(name, mesh);
  }

  static int RunViewer(int showCommand = SW_SHOWNORMAL) {
    // WinMain takes a pointer to writable characters, which a string literal does not convert to.
    char commandLine[] = "";
    return WinMain(instance, nullptr, commandLine, showCommand);
  }

  static inline HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
  TempDirectory directory;
};

TEST_F(AppTest, WindowOfTheDefaultSizeAtTheTopLeftCorner) {
  WriteMeshes();
  EXPECT_EQ(RunViewer(), 0);

  // Large icon, small icon, cursor; then the class, the window, showing it, and the graphics.
  EXPECT_EQ(CallsOf({"LoadIconA", "LoadCursorA", "RegisterClassExA", "CreateWindowExA", "ShowWindow", "UpdateWindow",
                     "Direct3DCreate9"}),
            (std::vector<std::string>{"LoadIconA", "LoadIconA", "LoadCursorA", "RegisterClassExA", "CreateWindowExA",
                                      "ShowWindow", "UpdateWindow", "Direct3DCreate9"}));
  const std::vector<std::string> registration = journal::LinesOf("RegisterClassExA");
  const std::vector<std::string> creation = journal::LinesOf("CreateWindowExA");
  const std::vector<std::string> shown = journal::LinesOf("ShowWindow");
  const std::vector<std::string> updated = journal::LinesOf("UpdateWindow");

  // These calls repeat what the run did and rely on getting the same shared system handles. They
  // add journal lines of their own, so the call order is checked before them.
  const std::string icon = Pointer(LoadIconA(nullptr, IDI_APPLICATION));
  const std::string cursor = Pointer(LoadCursorA(nullptr, IDC_ARROW));
  const std::string procedure = Pointer(reinterpret_cast<const void*>(&WindowProcedure));
  // The leading 48 is cbSize in a 32-bit build: twelve members of 4 bytes. The background 0x6 is
  // COLOR_WINDOW + 1, the form in which a class names a system colour.
  EXPECT_EQ(registration, std::vector<std::string>{"RegisterClassExA 48, 0x00000000, " + procedure + ", 0, 0, " +
                                                   Pointer(instance) + ", " + icon + ", " + cursor +
                                                   ", 0x6, NULL, \"Window Class\", " + icon});
  // The style 0x00CA0000 is WS_CAPTION (0x00C00000), WS_SYSMENU (0x00080000) and WS_MINIMIZEBOX
  // (0x00020000), so the window has no sizing border.
  EXPECT_EQ(creation, std::vector<std::string>{"CreateWindowExA 0x00000300, \"Window Class\", \"My Game Window\", "
                                               "0x00CA0000, 0, 0, 640, 480, NULL, NULL, " +
                                               Pointer(instance) + ", NULL"});
  ASSERT_EQ(shown.size(), 1u);
  // The handle is known only after the run, so its text is cut from the ShowWindow line, between
  // the name and the first comma.
  const std::string window = shown[0].substr(std::strlen("ShowWindow "), shown[0].find(',') - std::strlen("ShowWindow "));
  EXPECT_EQ(shown[0], "ShowWindow " + window + ", 1");
  EXPECT_EQ(updated, std::vector<std::string>{"UpdateWindow " + window});
}

TEST_F(AppTest, ConfiguredSizeIsTheOuterSizeInBothModes) {
  WriteMeshes();
  for (const char* fullScreen : {"false", "true"}) {
    SCOPED_TRACE(fullScreen);
    // The fixture has set up only the first pass. The second needs an empty journal, or two
    // CreateWindowExA lines would be counted, and a fresh settings record, or the file with "true"
    // would not be loaded.
    SetUp();
    TempDirectory::Write("settings.ini", std::string("width = 1024\nheight = 768\nfullscreen = ") + fullScreen);
    EXPECT_EQ(RunViewer(SW_SHOWDEFAULT), 0);
    ASSERT_EQ(journal::LinesOf("CreateWindowExA").size(), 1u);
    // Style, position and size are the same for both values of fullscreen; the flag does not show
    // in this call.
    EXPECT_NE(journal::LinesOf("CreateWindowExA")[0].find(", 0x00CA0000, 0, 0, 1024, 768, NULL, NULL, "),
              std::string::npos);
    EXPECT_NE(journal::LinesOf("ShowWindow")[0].find(", 10"), std::string::npos);
  }
}

struct StartUpFailureCase {
  const char* name;
  const char* failingCall;
  std::string message;
  std::vector<std::string> absentCalls;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const StartUpFailureCase& test, std::ostream* out) { *out << test.name; }

class StartUpFailureTest : public AppTest, public ::testing::WithParamInterface<StartUpFailureCase> {};

TEST_P(StartUpFailureTest, ShowsItsMessageAndEndsWithExitCodeOne) {
  WriteMeshes();
  journal::FailCall(GetParam().failingCall);
  EXPECT_EQ(RunViewer(), 1);
  EXPECT_EQ(journal::LinesOf("MessageBoxA"), std::vector<std::string>{GetParam().message});
  for (const std::string& call : GetParam().absentCalls) {
    EXPECT_TRUE(journal::LinesOf(call).empty()) << call;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFailureTest,
    ::testing::Values(
        StartUpFailureCase{"ClassRegistration",
                           "RegisterClassExA",
                           "MessageBoxA NULL, \"Register window class Failed!\", \"Error\", 0x00000010",
                           {"CreateWindowExA", "Direct3DCreate9", "IDirect3D9::Release", "PeekMessageA"}},
        StartUpFailureCase{"WindowCreation",
                           "CreateWindowExA",
                           "MessageBoxA NULL, \"Failed Created Window !\", \"Error!\", 0x00000030",
                           {"ShowWindow", "Direct3DCreate9", "IDirect3D9::Release", "PeekMessageA"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, FailedGraphicsStartEndsWithoutFrames) {
  // No meshes: the graphics report the missing file and release what they made.
  EXPECT_EQ(RunViewer(), 1);
  // Direct3D was reached, so this start fails later than the two cases above, but still before the
  // clock and the message loop.
  EXPECT_EQ(journal::LinesOf("Direct3DCreate9").size(), 1u);
  EXPECT_FALSE(journal::LinesOf("MessageBoxA").empty());
  for (const char* call : {"QueryPerformanceFrequency", "PeekMessageA", "GetAsyncKeyState", "IDirect3DDevice9::Clear"}) {
    EXPECT_TRUE(journal::LinesOf(call).empty()) << call;
  }
}

TEST_F(AppTest, EachFrameReadsTheClockMovesTheCameraThenRenders) {
  WriteMeshes();
  platform::win32::SetFrameLimit(3);
  EXPECT_EQ(RunViewer(), 0);
  const std::vector<std::string> frame = {"PeekMessageA",     "QueryPerformanceCounter", "GetAsyncKeyState",
                                          "GetAsyncKeyState", "GetAsyncKeyState",        "GetAsyncKeyState",
                                          "IDirect3DDevice9::Clear", "IDirect3DDevice9::Present"};
  // The first counter read is the start of the clock, before the loop, so three frames make four
  // reads in all.
  std::vector<std::string> expected = {"Direct3DCreate9", "QueryPerformanceFrequency", "QueryPerformanceCounter"};
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), frame.begin(), frame.end());
  // The quit message from the frame limit goes through both calls before the loop ends.
  expected.insert(expected.end(), {"PeekMessageA", "TranslateMessage", "DispatchMessageA", "IDirect3D9::Release"});
  EXPECT_EQ(CallsOf({"Direct3DCreate9", "QueryPerformanceFrequency", "QueryPerformanceCounter", "PeekMessageA",
                     "TranslateMessage", "DispatchMessageA", "GetAsyncKeyState", "IDirect3DDevice9::Clear",
                     "IDirect3DDevice9::Present", "IDirect3D9::Release"}),
            expected);
  // The first argument is the address of WinMain's message and is cut off; the rest says any
  // window, no message filter, and PM_REMOVE.
  const std::string peek = journal::LinesOf("PeekMessageA")[0];
  EXPECT_EQ(peek.substr(peek.find(',')), ", NULL, 0, 0, 0x00000001");
}

TEST_F(AppTest, QuitMessageCodeBecomesTheExitCode) {
  WriteMeshes();
  // The message waits in the thread's queue until WinMain runs, so the very first PeekMessageA
  // finds it.
  PostQuitMessage(7);
  EXPECT_EQ(RunViewer(), 7);
  EXPECT_EQ(journal::LinesOf("TranslateMessage"), std::vector<std::string>{"TranslateMessage NULL, 0x00000012, 7, 0"});
  EXPECT_EQ(journal::LinesOf("DispatchMessageA"), std::vector<std::string>{"DispatchMessageA NULL, 0x00000012, 7, 0"});
  EXPECT_TRUE(journal::LinesOf("IDirect3DDevice9::Present").empty()) << "the quit message came before any frame";
  EXPECT_EQ(journal::LinesOf("IDirect3D9::Release").size(), 1u) << "the graphics were shut down";
}

TEST_F(AppTest, PendingMessagesGoBeforeFrames) {
  WriteMeshes();
  // Only empty reports count towards the limit. The two posted messages therefore leave the one
  // frame untouched, and the third DispatchMessageA is the quit message.
  platform::win32::SetFrameLimit(1);
  PostMessageA(nullptr, WM_USER, 1, 0);
  PostMessageA(nullptr, WM_USER, 2, 0);
  EXPECT_EQ(RunViewer(), 0);
  const std::vector<std::string> calls =
      CallsOf({"DispatchMessageA", "QueryPerformanceCounter", "IDirect3DDevice9::Present"});
  EXPECT_EQ(calls, (std::vector<std::string>{"QueryPerformanceCounter", "DispatchMessageA", "DispatchMessageA",
                                             "QueryPerformanceCounter", "IDirect3DDevice9::Present",
                                             "DispatchMessageA"}));
}

TEST_F(AppTest, ElapsedSecondsRunFromTheLastFrameStart) {
  // 166 667 ticks of the 10 MHz counter are 0x1.111136p-6 s; the D key moves the eye 3 units a
  // second. Failing counter reads give 0: the clock start and the second frame see tick 0.
  WriteMeshes();
  platform::win32::SetFrameLimit(3);
  journal::SetKeyDown('D', true);
  journal::SetClock(166667);
  journal::FailCall("QueryPerformanceCounter", 1);
  journal::FailCall("QueryPerformanceCounter", 3);
  EXPECT_EQ(RunViewer(), 0);
  // The four reads give ticks 0, 166667, 0 and 166667, so the frames last about +1/60, -1/60 and
  // +1/60 s and the eye's x goes to 0.05, 0 and 0.05. The constant is an exact float because the
  // journal's text is compared.
  const std::string step = journal::FormatArgument(3.0f * 0x1.111136p-6f);
  // +1/60 s, then back to tick 0 (a negative time), then forward again.
  EXPECT_EQ(EyeXOfEachView(), (std::vector<std::string>{step, "0", step}));
}

TEST_F(AppTest, FirstFrameTimeIsNotZero) {
  WriteMeshes();
  platform::win32::SetFrameLimit(1);
  journal::SetKeyDown('D', true);
  EXPECT_EQ(RunViewer(), 0);
  const std::vector<std::string> eyeX = EyeXOfEachView();
  // The check stops the test here if no view was built, before eyeX[0] is read.
  ASSERT_EQ(eyeX.size(), 1u);
  EXPECT_GT(std::stod(eyeX[0]), 0.0);
}

class WindowProcedureTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    WNDCLASSEXA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "Procedure Test";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    window = CreateWindowExA(0, "Procedure Test", "", WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr, instance, nullptr);
    ASSERT_NE(window, nullptr);
  }
  HWND window = nullptr;
};

TEST_F(WindowProcedureTest, CloseDestroysTheWindowAndPostsQuitZero) {
  // Creating the window in SetUp already sent messages through the procedure. Clearing the journal
  // drops those lines but keeps the window.
  journal::Reset();
  EXPECT_EQ(WindowProcedure(window, WM_CLOSE, 0, 0), 0);
  // DestroyWindow sends WM_DESTROY, which posts the quit message, before it returns.
  EXPECT_EQ(CallsOf({"DestroyWindow", "PostQuitMessage"}),
            (std::vector<std::string>{"DestroyWindow", "PostQuitMessage"}));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(journal::LinesOf("PostQuitMessage"), std::vector<std::string>{"PostQuitMessage 0"});
  EXPECT_LT(IndexOf("DestroyWindow " + Pointer(window)), IndexOf("PostQuitMessage 0"));
  MSG message;
  // The quit message belongs to the thread, so it outlives the window. The limit of two frames is
  // still unused, so this first peek can only return the posted one.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 0u);
}

TEST_F(WindowProcedureTest, OtherMessagesGetTheDefaultHandling) {
  journal::Reset();
  const LRESULT expected = DefWindowProcA(window, WM_USER + 1, 5, 6);
  EXPECT_EQ(WindowProcedure(window, WM_USER + 1, 5, 6), expected);
  const std::string line = "DefWindowProcA " + Pointer(window) + ", 0x00000401, 5, 6";
  // One line comes from the direct call above and one from the procedure; that they are equal
  // shows all four arguments passed on unchanged. 0x00000401 is WM_USER + 1.
  EXPECT_EQ(journal::LinesOf("DefWindowProcA"), (std::vector<std::string>{line, line}));
  EXPECT_TRUE(journal::LinesOf("DestroyWindow").empty());
}

}  // namespace
