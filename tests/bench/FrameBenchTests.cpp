// frame-bench's command line: usage, refused arguments, unreadable meshes and the lines it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "data/Run.h"

namespace {

// Only what the command writes on stdout, or only what it writes on stderr.
RunResult Stdout(const std::string& arguments) {
  // The redirection stands inside the parentheses, so the shell applies it to the bench alone,
  // before anything that follows the closing one.
  return RunCommand("(" + std::string(FRAME_BENCH) + " " + arguments + " 2>/dev/null)");
}
RunResult Stderr(const std::string& arguments) {
  // The order of the two redirections matters: stderr is first pointed at the stream stdout has
  // now, and only then is stdout dropped. The other way round both would go to /dev/null and the
  // result would be empty.
  return RunCommand("(" + std::string(FRAME_BENCH) + " " + arguments + " 2>&1 >/dev/null)");
}

TEST(FrameBench, HelpGoesToStdout) {
  const RunResult result = Stdout("--help");
  EXPECT_EQ(result.exitCode, 0);
  // With position 0, rfind can match only at the very start, so this asks whether the text begins
  // with the usage line.
  EXPECT_EQ(result.output.rfind("usage: frame-bench", 0), 0u) << result.output;
  EXPECT_NE(result.output.find("--mesh FILE.mesh"), std::string::npos) << result.output;
  EXPECT_EQ(Stderr("--help").output, "");
}

TEST(FrameBench, RefusesBadArgumentsWithOneLineAndExitCode2) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  // The message quotes the whole value, so a list with one empty item is reported as '1,,4' and
  // not as the item.
  const Case cases[] = {
      {"--size 0x480", "bad value '0x480' for --size"},
      {"--size 640x0", "bad value '640x0' for --size"},
      {"--size 8193x100", "bad value '8193x100' for --size"},
      {"--size -640x480", "bad value '-640x480' for --size"},
      {"--size 640", "bad value '640' for --size"},
      {"--size 640x480x2", "bad value '640x480x2' for --size"},
      {"--size", "--size needs a value"},
      {"--threads 0", "bad value '0' for --threads"},
      {"--threads 65", "bad value '65' for --threads"},
      {"--threads 1,,4", "bad value '1,,4' for --threads"},
      {"--threads 1,4,", "bad value '1,4,' for --threads"},
      {"--threads two", "bad value 'two' for --threads"},
      {"--seconds 0", "bad value '0' for --seconds"},
      {"--rounds 0", "bad value '0' for --rounds"},
      {"--draw sky", "bad value 'sky' for --draw"},
      {"--mesh", "--mesh needs a value"},
      {"--frobnicate", "bad option --frobnicate"},
  };
  for (const Case& c : cases) {
    // Each case runs twice, once for stderr with the exit code and once more for stdout, which has
    // to stay empty.
    const RunResult errors = Stderr(c.arguments);
    EXPECT_EQ(errors.exitCode, 2) << c.arguments << "\n" << errors.output;
    EXPECT_NE(errors.output.find(c.says), std::string::npos) << c.arguments << "\n" << errors.output;
    EXPECT_EQ(errors.output.rfind("frame-bench: ", 0), 0u) << c.arguments << "\n" << errors.output;
    EXPECT_NE(errors.output.find(" (try --help)\n"), std::string::npos) << c.arguments << "\n" << errors.output;
    // Together with the check above, this makes the newline after the hint the only one.
    EXPECT_EQ(std::count(errors.output.begin(), errors.output.end(), '\n'), 1) << c.arguments << "\n" << errors.output;
    EXPECT_EQ(Stdout(c.arguments).output, "") << c.arguments;
  }
}

TEST(FrameBench, AMeshThatCannotBeReadEndsTheRunWithExitCode1) {
  // The length 8 passed below is needed because the bytes contain zeros: a string made from the
  // literal alone would end at the first of them and hold one byte.
  ScratchDirectory scratch;
  // Counts of one vertex and one triangle, then nothing.
  const auto truncated = scratch.Write("short.mesh", std::string("\1\0\0\0\1\0\0\0", 8));
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"--mesh /nonexistent/cat.mesh", "/nonexistent/cat.mesh: error: cannot open"},
      {"--mesh " + Quote(truncated), truncated.string() + ": error: file is 8 bytes, the counts need 68"},
  };
  for (const Case& c : cases) {
    const RunResult errors = Stderr(c.arguments + " --no-gl --size 8x8 --seconds 0.01 --rounds 1");
    EXPECT_EQ(errors.exitCode, 1) << c.arguments << "\n" << errors.output;
    EXPECT_NE(errors.output.find(c.says), std::string::npos) << c.arguments << "\n" << errors.output;
  }
}

// A run with a mesh of its own and a list of worker counts prints the agreed line per setting and then the
// scaling over the first setting.
TEST(FrameBench, PrintsOneLinePerSettingThenTheScaling) {
  const RunResult result =
      Stdout("--mesh " + Quote(std::string(SOURCE_DIR) + "/data/cube.mesh") +
             " --no-gl --size 16x8 --threads 1,2 --seconds 0.01 --rounds 1");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string lines[] = {"16x8 threads=1 soft_fps=", "16x8 threads=2 soft_fps=",
                               "scaling 16x8 threads=1 speedup=1.00\n", "scaling 16x8 threads=2 speedup="};
  size_t at = 0;
  // Each search starts one past the last match, so the lines must come in this order; the check on
  // the character before a match makes it begin a line.
  for (const std::string& line : lines) {
    const size_t found = result.output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << result.output;
    EXPECT_TRUE(found == 0 || result.output[found - 1] == '\n') << line << "\n" << result.output;
    at = found + 1;
  }
  // Two settings and two scaling lines make four newlines, so an extra line of output fails here.
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 4) << result.output;
  EXPECT_NE(result.output.find("gl_fps=-1.00 ratio=0.000"), std::string::npos) << result.output;
}

}  // namespace
