// start-up-bench's command line: usage, refused arguments, a viewer that fails, and the lines a run prints
// (never its timings).
#include <gtest/gtest.h>

#include <string>

#include "data/Run.h"

namespace {

RunResult Bench(const std::string& arguments) { return RunCommand(std::string(START_UP_BENCH) + " " + arguments); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(StartUpBench, RefusesBadArgumentsWithOneLineAndExitCode2) {
  const std::pair<std::string, std::string> cases[] = {
      {"--runs 0", "start-up-bench: bad value '0' for --runs\n"},
      {"--frames x", "start-up-bench: bad value 'x' for --frames\n"},
      {"--runs", "start-up-bench: --runs needs a value (try --help)\n"},
      {"--fast 1", "start-up-bench: bad option --fast (try --help)\n"},
      {std::string(VIEWER) + ":PLATFORM_JIT", "start-up-bench: bad setting 'PLATFORM_JIT' in " + std::string(VIEWER) +
                                                  ":PLATFORM_JIT (NAME=VALUE)\n"},
  };
  for (const auto& [arguments, message] : cases) {
    const RunResult run = Bench(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_EQ(run.output, message) << arguments;
  }
  const RunResult missing = Bench("/nonexistent-viewer");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(Contains(missing.output, "/nonexistent-viewer: cannot be run")) << missing.output;
  EXPECT_TRUE(Contains(Bench("--help").output, "usage: start-up-bench")) << Bench("--help").output;
}

// Both figures for a viewer that reports its first frame, the exit alone for one that ignores the setting
// (its first frame is read from a file the bench names), and exit code 1 when a run fails.
TEST(StartUpBench, PrintsEachProgramsFiguresWithTheLoadAverage) {
  const std::string viewer = VIEWER;
  const RunResult run = Bench("--runs 1 --warmup 0 " + viewer + " " + viewer + ":PLATFORM_FIRST_FRAME=");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.rfind("load average before: ", 0), 0u) << run.output;
  EXPECT_TRUE(Contains(run.output, "\nA " + viewer + ": first frame median ")) << run.output;
  EXPECT_TRUE(Contains(run.output, "\nB " + viewer + ":PLATFORM_FIRST_FRAME=: first frame not reported, exit median "))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "\nB/A: first frame -, exit ")) << run.output;
  EXPECT_TRUE(Contains(run.output, "\nload average after: ")) << run.output;

  const RunResult failing = Bench("--runs 1 --warmup 0 " + viewer + ":PLATFORM_THREADS=abc");
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_TRUE(Contains(failing.output, "PLATFORM_THREADS=abc ended with exit code 2\n")) << failing.output;
}

}  // namespace
