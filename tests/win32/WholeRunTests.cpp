// Whole runs of a small Windows program under the PLATFORM_* settings: frames, faults, journal, stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::vector<std::string> journal;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the probe with only the given settings in its environment (and the sanitizers' settings): no DISPLAY,
// so no display.
RunResult RunProbe(const std::vector<std::string>& settings, const std::string& arguments = "") {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("win32_run_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string command = "env -i PLATFORM_JOURNAL=" + Quoted((folder / "journal.txt").string());
  for (const std::string& setting : settings) command += " " + Quoted(setting);
  // The sanitizers' own settings stay: they belong to the build under test, not to the run.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) command += " " + Quoted(std::string(name) + "=" + value);
  }
  command += " " + Quoted(WIN32_PROBE) + " " + arguments + " > " + Quoted((folder / "out.txt").string()) + " 2> " +
             Quoted((folder / "err.txt").string());
  RunResult run;
  const int status = std::system(command.c_str());
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(folder / "out.txt");
  run.err = ReadAll(folder / "err.txt");
  std::istringstream lines(ReadAll(folder / "journal.txt"));
  for (std::string line; std::getline(lines, line);) run.journal.push_back(line);
  std::filesystem::remove_all(folder);
  return run;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

long CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

TEST(WholeRunTest, FramesEndTheRunAndTheJournalHoldsEveryCall) {
  const RunResult run = RunProbe({"PLATFORM_FRAMES=3"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.out, "frames 3\n")) << run.out;
  EXPECT_EQ(run.err, "");
  ASSERT_GE(run.journal.size(), 8u);
  // The journal starts with the program's own first call: main() itself makes none.
  const std::vector<std::string> start(run.journal.begin(), run.journal.begin() + 3);
  EXPECT_EQ(start,
            (std::vector<std::string>{"LoadIconA NULL, 32512", "LoadCursorA NULL, 32512", "LoadIconA NULL, 32512"}));
  EXPECT_EQ(run.journal[3].rfind("RegisterClassExA 48, 0x00000000, 0x", 0), 0u) << run.journal[3];
  EXPECT_NE(run.journal[3].find(", 0x400000, 0x"), std::string::npos) << run.journal[3];  // the instance
  EXPECT_EQ(run.journal[4],
            "CreateWindowExA 0x00000300, \"Window Class\", \"My Game Window\", 0x00CA0000, 0, 0, 640, 480, NULL, "
            "NULL, 0x400000, NULL");
  EXPECT_EQ(CountOf(run.journal, "ShowWindow 0x10010, 10"), 1);
  // Three empty polls ran three frames; the fourth poll brought the quit message.
  EXPECT_EQ(CountOf(run.journal, "PeekMessageA "), 4);
  EXPECT_EQ(run.journal.back(), "DispatchMessageA NULL, 0x00000012, 0, 0");
}

// A display that is named but cannot be opened: said once, after a few tries, and the run goes on without a window.
TEST(WholeRunTest, ADisplayThatCannotBeOpenedIsSaidAndTheRunGoesOn) {
  const RunResult run = RunProbe({"PLATFORM_FRAMES=2", "DISPLAY=:65000"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.out, "frames 2\n")) << run.out;
  EXPECT_TRUE(Contains(run.err, "platform: the display \":65000\" cannot be opened (")) << run.err;
  EXPECT_TRUE(Contains(run.err, "): runs without a window\n")) << run.err;
}

TEST(WholeRunTest, SettingsSteerFaultsFramesAndTheCommandLine) {
  struct Case {
    std::vector<std::string> settings;
    std::string arguments;
    int exitCode;
    std::string out;  // a line the program prints
    std::string err;  // what stderr holds, whole
  };
  const Case cases[] = {
      {{"PLATFORM_FAIL=RegisterClassExA"}, "", 1, "", "Error: Register window class Failed!\n"},
      {{"PLATFORM_FAIL=CreateWindowExA:1"}, "", 1, "", "Error!: Failed Created Window !\n"},
      // The second LoadIconA fails; the class is registered with a null small icon and all goes on.
      {{"PLATFORM_FAIL=CreateWindowExA:2,LoadIconA:2", "PLATFORM_FRAMES=2"}, "", 0, "frames 2\n", ""},
      {{"PLATFORM_FRAMES=0", "PLATFORM_HEADLESS=1"}, "", 0, "frames 0\n", ""},
      // Headless, nobody can close the window: the run says that it goes on until it is stopped.
      {{"PLATFORM_HEADLESS=1"}, "", 0, "frames 1000\n",
       "platform: headless without PLATFORM_FRAMES: runs until it is stopped\n"},
      // The counter of PLATFORM_FRAME_TIME: 0 before the first frame, 0.016 s more at each.
      {{"PLATFORM_FRAMES=3", "PLATFORM_FRAME_TIME=0.016"}, "", 0, "frames 3\nclock 160000 480000\n", ""},
      {{"PLATFORM_FRAMES=1"}, "plain 'two words' '' 'say \"hi\"'", 0, "command line [plain \"two words\" \"\" \"say \\\"hi\\\"\"]\n",
       ""},
  };
  for (const Case& test : cases) {
    const RunResult run = RunProbe(test.settings, test.arguments);
    const std::string what = test.settings.front();
    EXPECT_EQ(run.exitCode, test.exitCode) << what;
    EXPECT_TRUE(Contains(run.out, test.out)) << what << ": " << run.out;
    EXPECT_EQ(run.err, test.err) << what;
  }
}

// A bad setting ends the run before the program starts: one line naming the setting and the value, exit code 2,
// no journal line and nothing of the program's own output.
TEST(WholeRunTest, BadSettingsEndTheRunBeforeItStarts) {
  const std::string missing = "/nonexistent-folder-of-the-test/";
  const std::string folder = std::filesystem::temp_directory_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"PLATFORM_FRAMES=abc", "PLATFORM_FRAMES: \"abc\" is not a number of frames (0 to 2147483647)"},
      {"PLATFORM_FRAMES=-1", "PLATFORM_FRAMES: \"-1\" is not a number of frames (0 to 2147483647)"},
      {"PLATFORM_FRAMES=2147483648", "PLATFORM_FRAMES: \"2147483648\" is not a number of frames (0 to 2147483647)"},
      {"PLATFORM_RENDERER=foo", "PLATFORM_RENDERER: \"foo\" is not a renderer (reference)"},
      {"PLATFORM_THREADS=abc",
       "PLATFORM_THREADS: \"abc\" is not a number of threads (0 to 64; 0: one per hardware thread)"},
      {"PLATFORM_THREADS=65",
       "PLATFORM_THREADS: \"65\" is not a number of threads (0 to 64; 0: one per hardware thread)"},
      {"PLATFORM_JIT=2", "PLATFORM_JIT: \"2\" is not a kernel timing (0, 1, wait or background)"},
      {"PLATFORM_SCREEN=abc", "PLATFORM_SCREEN: \"abc\" is not a screen size (WIDTHxHEIGHT, each 1 to 16384)"},
      {"PLATFORM_SCREEN=0x600", "PLATFORM_SCREEN: \"0x600\" is not a screen size (WIDTHxHEIGHT, each 1 to 16384)"},
      {"PLATFORM_FAIL=NoSuchCall", "PLATFORM_FAIL: \"NoSuchCall\" names no platform call"},
      {"PLATFORM_FAIL=CreateFileA,IDirect3DDevice9::NoSuchMethod:2",
       "PLATFORM_FAIL: \"IDirect3DDevice9::NoSuchMethod\" names no platform call"},
      {"PLATFORM_FAIL=ReadFile:0", "PLATFORM_FAIL: \"ReadFile:0\" is not NAME or NAME:N with N from 1"},
      {"PLATFORM_ISA=foo", "PLATFORM_ISA: \"foo\" is not an instruction set level (sse2, avx2 or avx512)"},
      {"PLATFORM_HEADLESS=maybe", "PLATFORM_HEADLESS: \"maybe\" is not 0 or 1"},
      {"PLATFORM_DEBUG=yes", "PLATFORM_DEBUG: \"yes\" is not 0 or 1"},
      {"PLATFORM_KEYS=D-", "PLATFORM_KEYS: \"D-\" holds \"-\", which is no letter or digit key"},
      {"PLATFORM_FRAME_TIME=abc",
       "PLATFORM_FRAME_TIME: \"abc\" is not a number of seconds (0 to 3600, at most 7 decimals)"},
      {"PLATFORM_FRAME_TIME=-0.016",
       "PLATFORM_FRAME_TIME: \"-0.016\" is not a number of seconds (0 to 3600, at most 7 decimals)"},
      {"PLATFORM_CAPTURE=" + missing + "c.png",
       "PLATFORM_CAPTURE: \"" + missing + "c.png\" cannot be written (its folder \"/nonexistent-folder-of-the-test\" "
       "does not exist)"},
      {"PLATFORM_CAPTURE=" + folder, "PLATFORM_CAPTURE: \"" + folder + "\" is a folder"},
      {"PLATFORM_FIRST_FRAME=" + folder, "PLATFORM_FIRST_FRAME: \"" + folder + "\" is a folder"},
  };
  for (const auto& [setting, message] : cases) {
    const RunResult run = RunProbe({"PLATFORM_FRAMES=1", setting});
    EXPECT_EQ(run.exitCode, 2) << setting;
    EXPECT_EQ(run.err, "platform: error: " + message + "\n") << setting;
    EXPECT_EQ(run.out, "") << setting;
    EXPECT_TRUE(run.journal.empty()) << setting;
  }
  // The journal's own file: the run cannot even say what it did.
  const RunResult run = RunProbe({"PLATFORM_FRAMES=1", "PLATFORM_JOURNAL=" + missing + "j.txt"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "platform: error: PLATFORM_JOURNAL: \"" + missing +
                         "j.txt\" cannot be written (its folder \"/nonexistent-folder-of-the-test\" does not exist)\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
