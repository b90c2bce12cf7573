// shader-compile as a program: its command line, exit codes, where messages go, and -D/-I reaching the source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/wait.h>

#include "HlslRun.h"

namespace hlsl_test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so a missing output shows up
// as a failed comparison in the caller. Binary mode keeps the bytes of out.pso as they were
// written.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test its own folder of small sources and runs the compiler in it; the folder goes
// with everything in it when the test ends.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Two random numbers in the name keep test processes that run side by side out of each other's
    // folders.
    directory_ = fs::temp_directory_path() / ("shader-compile-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(directory_ / "include");
    Write("shade.hlsl",
          "#include \"tint.hlsli\"\n"
          "float4 main(float4 a : TEXCOORD0) : COLOR0 { return a * TINT; }\n");
    // The #ifndef makes 2 a mere default: a TINT defined on the command line is kept.
    Write("include/tint.hlsli", "#ifndef TINT\n#define TINT 2\n#endif\n");
    Write("broken.hlsl", "float4 main() : COLOR0 {\n  return nothing;\n}\n");
  }
  void TearDown() override { fs::remove_all(directory_); }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // Execute starts the compiler.
  void Write(const std::string& name, const std::string& text) const { std::ofstream(directory_ / name) << text; }
  std::string Path(const std::string& name) const { return (directory_ / name).string(); }

  struct Run {
    int status;
    std::string out, err;
  };
  // The shell changes into the folder first, so sources can be named without a path and messages
  // show them that way. The arguments are left unquoted for the shell to split, while the quotes
  // around the two paths let those hold spaces.
  Run Execute(const std::string& arguments) const {
    const std::string command = "cd '" + directory_.string() + "' && '" SHADER_COMPILE "' " + arguments +
                                " >stdout.txt 2>stderr.txt";
    // The result is a wait status, not an exit code: it needs the macros below, which give -1 when
    // the shell did not exit normally.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(directory_ / "stdout.txt"), Read(directory_ / "stderr.txt")};
  }

  fs::path directory_;
};

struct Line {
  const char* arguments;
  int status;
  const char* stdoutStart;  // what stdout starts with
  const char* stderrText;   // the whole of stderr
};

// Status 2 goes with a command line that cannot be used, and its message starts with the tool's
// name; status 1 goes with a source that fails, and its message starts with the file's name.
const Line kLines[] = {
    {"--help", 0, "usage: shader-compile -T PROFILE", ""},
    {"--version", 0, "shader-compile (viewer) ", ""},
    {"-T ps_2_0 -o out.pso --fast shade.hlsl", 2, "", "shader-compile: bad option --fast (try --help)\n"},
    {"-T ps_1_1 -o out.pso shade.hlsl", 2, "", "shader-compile: unknown profile 'ps_1_1' (try --help)\n"},
    {"-o out.pso shade.hlsl", 2, "", "shader-compile: -T PROFILE is needed (try --help)\n"},
    {"-T ps_2_0 shade.hlsl", 2, "", "shader-compile: -o OUT is needed (try --help)\n"},
    {"-T ps_2_0 -o out.pso shade.hlsl -E", 2, "", "shader-compile: -E needs a value (try --help)\n"},
    {"-T ps_2_0 -o out.pso broken.hlsl", 1, "", "broken.hlsl(2,10): error: undeclared name 'nothing'\n"},
    {"-T ps_2_0 -o out.pso shade.hlsl", 1, "", "shade.hlsl(1,10): error: cannot open include file \"tint.hlsli\"\n"},
    {"-T ps_2_0 -o out.pso -E shade_it -I include shade.hlsl", 1, "", "shade.hlsl(1,1): error: entry point 'shade_it' not found\n"},
    {"-T ps_2_0 -o out.pso missing.hlsl", 1, "", "missing.hlsl: error: cannot open: No such file or directory\n"},
    {"-Tps_2_0 -oout.pso -I include shade.hlsl", 0, "", ""},
    {"-T ps_2_0 -o out.pso -I include shade.hlsl", 0, "", ""},
};

TEST_F(Tool, CommandLines) {
  for (const Line& line : kLines) {
    const Run run = Execute(line.arguments);
    EXPECT_EQ(run.status, line.status) << line.arguments << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, std::string(line.stdoutStart).size()), line.stdoutStart) << line.arguments;
    // An empty prefix matches any output, so silence on stdout has to be checked by itself.
    if (std::string(line.stdoutStart).empty()) {
      EXPECT_EQ(run.out, "") << line.arguments;
    }
    EXPECT_EQ(run.err, line.stderrText) << line.arguments;
  }
}

// -I finds the include, -D NAME=VALUE overrides its default, and the file holds the library's tokens.
TEST_F(Tool, DefinesAndIncludeFoldersReachTheSource) {
  ASSERT_EQ(Execute("-T ps_3_0 -I include -DTINT=5 -o out.pso shade.hlsl").status, 0);
  const std::string bytes = Read(directory_ / "out.pso");
  std::vector<uint32_t> tokens(bytes.size() / 4);
  // Copying the bytes avoids reading the string's buffer through a pointer of another type.
  std::memcpy(tokens.data(), bytes.data(), tokens.size() * 4);
  const Vector result = RunShader(tokens, {1, 2, 3, 4}, {0, 0, 0, 0});
  EXPECT_EQ(result, (Vector{5, 10, 15, 20}));

  // This writes over the same out.pso: had the first result stayed, the values would still be 5,
  // 10, 15, 20 and not twice the input.
  ASSERT_EQ(Execute("-T ps_3_0 -I include -o out.pso shade.hlsl").status, 0);
  const std::string plain = Read(directory_ / "out.pso");
  std::vector<uint32_t> plainTokens(plain.size() / 4);
  std::memcpy(plainTokens.data(), plain.data(), plainTokens.size() * 4);
  EXPECT_EQ(RunShader(plainTokens, {1, 2, 3, 4}, {0, 0, 0, 0}), (Vector{2, 4, 6, 8}));
}

}  // namespace
}  // namespace hlsl_test
