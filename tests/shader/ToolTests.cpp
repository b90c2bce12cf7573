// shader-asm and shader-disasm as programs: help, exit codes, messages, and a file round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "ShaderVectors.h"

namespace {

namespace fs = std::filesystem;

// Runs the assembler and disassembler as separate processes and judges them by exit code, printed
// text and the files they leave. Execute goes through the shell and returns a ToolRun; the
// ShaderTools fixture gives each test a scratch directory for inputs and outputs. The tests build
// on each other's tools: a file written by the assembler is listed by the disassembler, and
// damaged copies of a known shader check the error paths.
struct ToolRun {
  int status;
  std::string output;  // stdout and stderr
};

// The log name depends only on the process id, so calls within one process must not overlap. The
// log is read before it is removed. A status of -1 means the shell did not exit normally, which no
// expected code equals.
ToolRun Execute(const std::string& command) {
  const fs::path log = fs::temp_directory_path() / ("shader-tool-" + std::to_string(::getpid()) + ".log");
  const int status = std::system((command + " >" + log.string() + " 2>&1").c_str());
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, shader_vectors::ReadText(log.string())};
  fs::remove(log);
  return run;
}

class ShaderTools : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("shader-tools-" + std::to_string(::getpid()));
    fs::create_directories(directory_);
  }
  // Removes everything the test wrote, so the next test in this process can reuse the same
  // directory name.
  void TearDown() override { fs::remove_all(directory_); }
  std::string File(const std::string& name) const { return (directory_ / name).string(); }
  // The temporary stream is closed at the end of the statement, so the tool started next sees the
  // complete file.
  void Write(const std::string& name, const std::string& text) const { std::ofstream(File(name)) << text; }
  fs::path directory_;
};

TEST_F(ShaderTools, HelpAndUsage) {
  EXPECT_EQ(Execute(std::string(SHADER_ASM) + " --help").status, 0);
  EXPECT_NE(Execute(std::string(SHADER_ASM) + " --help").output.find("usage: shader-asm"), std::string::npos);
  EXPECT_EQ(Execute(std::string(SHADER_DISASM) + " --help").status, 0);
  EXPECT_NE(Execute(SHADER_ASM).status, 0);
  EXPECT_NE(Execute(SHADER_DISASM).status, 0);
}

TEST_F(ShaderTools, AssembleThenListTheFile) {
  Write("lit.asm",
        "ps_2_0\n"
        ".constant g_light_ambient float4 c0 = 0.2, 0.2, 0.2, 1\n"
        ".constant g_texture sampler2d s0\n"
        "dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mul oC0, r0, c0\n");
  const ToolRun assembled = Execute(std::string(SHADER_ASM) + " " + File("lit.asm") + " -o " + File("lit.pso"));
  ASSERT_EQ(assembled.status, 0) << assembled.output;
  const ToolRun listed = Execute(std::string(SHADER_DISASM) + " " + File("lit.pso"));
  ASSERT_EQ(listed.status, 0) << listed.output;
  // The constant names exist only in the .constant lines, so finding them in the listing shows
  // that the table was carried through the binary file. Column spacing is part of the match.
  EXPECT_NE(listed.output.find("// g_light_ambient float4  c0        1  float4"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("// g_texture       sampler s0        1  sampler2d"), std::string::npos);
  EXPECT_NE(listed.output.find("    texld r0, t0, s0\n"), std::string::npos);
}

TEST_F(ShaderTools, BadInputFailsWithAMessage) {
  Write("bad.asm", "vs_2_0\n dcl_position0 v0\n mov oPos, v7\n");
  const ToolRun bad = Execute(std::string(SHADER_ASM) + " " + File("bad.asm") + " -o " + File("bad.vso"));
  EXPECT_EQ(bad.status, 1);
  // The bad operand, v7, which was never declared, is on the third line of the source, hence (3).
  EXPECT_NE(bad.output.find(File("bad.asm") + "(3): error: "), std::string::npos) << bad.output;
  EXPECT_FALSE(fs::exists(File("bad.vso")));
  EXPECT_EQ(Execute(std::string(SHADER_ASM) + " " + File("none.asm") + " -o " + File("x")).status, 1);

  // Three bytes are less than one 4-byte token.
  Write("short.vso", "abc");
  EXPECT_EQ(Execute(std::string(SHADER_DISASM) + " " + File("short.vso")).status, 1);
  std::string truncated = shader_vectors::ReadText(shader_vectors::Path("vs2_fna_basiceffect_vertexlit_onelight_ctab.bin"));
  truncated.resize(truncated.size() - 4);  // no end token
  std::ofstream(File("truncated.vso"), std::ios::binary) << truncated;
  const ToolRun listed = Execute(std::string(SHADER_DISASM) + " " + File("truncated.vso"));
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.output.find("no end token"), std::string::npos) << listed.output;

  std::string broken = shader_vectors::ReadText(shader_vectors::Path("vs2_fna_basiceffect_vertexlit_onelight_ctab.bin"));
  // Byte 12 is the low byte of token 3, so the header size reads as 27, the number the message
  // must quote. A damaged table is not fatal: the exit code stays 0 and the instructions are still
  // listed.
  broken[12] = 27;  // the table's header size
  std::ofstream(File("broken.vso"), std::ios::binary) << broken;
  const ToolRun withBrokenTable = Execute(std::string(SHADER_DISASM) + " " + File("broken.vso"));
  EXPECT_EQ(withBrokenTable.status, 0);
  EXPECT_NE(withBrokenTable.output.find("// constant table unreadable: constant table header size is 27"),
            std::string::npos)
      << withBrokenTable.output;
  EXPECT_NE(withBrokenTable.output.find("    dp4 oPos.x, v0, c15\n"), std::string::npos);
}

}  // namespace
