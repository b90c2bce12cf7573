// Whole runs of a small Windows program under the PLATFORM_* settings: frames, faults, journal, stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Runs the probe with only the given settings in its environment: no DISPLAY, so no display.
RunResult RunProbe(const std::vector<std::string>& settings, const std::string& arguments = "") {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("win32_run_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string command = "env -i PLATFORM_JOURNAL=" + Quoted((folder / "journal.txt").string());
  for (const std::string& setting : settings) command += " " + Quoted(setting);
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
      {{"PLATFORM_FRAMES=soon"}, "", 0, "frames 1000\n",
       "platform: PLATFORM_FRAMES must be a whole number of frames, not \"soon\"\n"},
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

}  // namespace
