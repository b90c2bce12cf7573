// shader-asm: assembles one shader source file into a compiled shader file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "shader/assemble.h"

namespace {

// Turns one assembly source into a file of 32-bit tokens. main parses the arguments, reads the
// whole source, assembles it in memory and only then opens the output. Failures come back as exit
// codes: usage errors through args, file errors through toolcli::FileError, and source errors
// through AssemblyError, which moves the line number from the message to the place beside the file
// name.
const char kUsage[] =
    "usage: shader-asm IN.asm -o OUT\n"
    "Assembles Direct3D 9 shader assembly (vs_2_0, vs_3_0, ps_2_0, ps_3_0 and the 2_x models) into bytecode\n"
    "with a constant table. Besides the instructions the source may hold:\n"
    "  .constant NAME TYPE REGISTER [count N] [reserved N] [= V, V, ...]\n"
    "      TYPE      float, float3, float4x4, row_major float3x4, int, bool, sampler2d, samplercube,\n"
    "                struct { float f; int i; }, any of them with [ELEMENTS]\n"
    "      REGISTER  c# float4, i# int4, b# bool, s# sampler; count defaults to the whole type\n"
    "      values    every scalar in logical (row-major) order\n"
    "  .creator \"TEXT\"   .flags N\n"
    "Example:\n"
    "  ps_2_0\n"
    "  .constant g_light_ambient float4 c0 = 0.2, 0.2, 0.2, 1\n"
    "  .constant g_texture sampler2d s0\n"
    "  dcl t0.xy\n"
    "  dcl_2d s0\n"
    "  texld r0, t0, s0\n"
    "  mul oC0, r0, c0\n"
    "Options: -o OUT (the compiled shader), --help, --version. Exit code 0, 1 when the source does not\n"
    "assemble (FILE(LINE): error: MESSAGE) or a file cannot be read or written, 2 on a usage error.\n";

// The assembler places its errors as "line N: MESSAGE"; the tools print FILE(N): error: MESSAGE.
int AssemblyError(const std::string& path, const std::string& error) {
  // rfind with position 0 looks at the start of the text only, so "line " further inside a message
  // does not count.
  if (error.rfind("line ", 0) == 0) {
    char* end = nullptr;
    const long line = std::strtol(error.c_str() + 5, &end, 10);
    // Without digits strtol gives 0, which is refused here. The upper bound keeps the cast to int
    // exact. Text that fails the test is reported whole, without a line.
    if (line > 0 && line <= 1000000000 && std::strncmp(end, ": ", 2) == 0)
      return toolcli::FileError(path, end + 2, static_cast<int>(line));
  }
  return toolcli::FileError(path, error);
}

}  // namespace

int main(int argc, char** argv) {
  toolcli::Arguments args("shader-asm", kUsage, argc, argv);
  std::string input, output;
  while (args.Next()) {
    if (args.Is("-o")) {
      args.Value(output);
    } else if (args.IsOption()) {
      args.BadOption();
    } else if (!input.empty()) {
      args.Fail("unexpected argument '" + args.Current() + "'");
    } else {
      input = args.Current();
    }
  }
  if (args.Done()) return args.ExitCode();
  if (input.empty()) return args.Usage("no IN.asm given");
  if (output.empty()) return args.Usage("no -o OUT given");
  std::string text, error;
  if (!toolcli::ReadFile(input, toolcli::kTextLimit, text, error)) return toolcli::FileError(input, error);
  std::vector<uint32_t> tokens;
  if (!platform::shader::Assemble(text, tokens, error)) return AssemblyError(input, error);
  // Opening truncates the file, so it waits until assembly has succeeded; a source with errors
  // leaves an earlier output untouched.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  // Tokens are little-endian in the file, as on the machines that read them.
  std::vector<unsigned char> bytes;
  for (uint32_t token : tokens) {
    // The lowest byte goes first whatever the host's byte order: 0x11223344 is written as 44 33 22
    // 11.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(token >> (8 * i)));
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only at that
  // point.
  out.close();
  if (!out) return toolcli::FileError(output, "cannot write");
  return 0;
}
