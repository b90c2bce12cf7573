// shader-disasm: prints the listing of a compiled shader file, with its constant table.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "shader/disassemble.h"

namespace {

// Prints one compiled shader as text. main takes a single path, reads the file as bytes, joins
// them into 32-bit tokens and hands these to DisassembleTokens. The listing is built in full
// before it is printed, so a file that fails to decode leaves stdout empty.
const char kUsage[] =
    "usage: shader-disasm IN\n"
    "Prints the listing of a Direct3D 9 compiled shader (vs/ps 2_0, 2_x, 3_0) on stdout: a comment table of\n"
    "its constants (name, register set, register, count, type), the version, the constant directives and the\n"
    "instructions, in the syntax shader-asm reads.\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "Exit code 0, 1 when the file cannot be read or decoded, 2 on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  toolcli::Arguments args("shader-disasm", kUsage, argc, argv);
  std::vector<std::string> inputs;
  while (args.Next()) {
    if (args.IsOption()) {
      args.BadOption();
    } else {
      inputs.push_back(args.Current());
    }
  }
  if (args.Done()) return args.ExitCode();
  // Every operand was collected above so that none and several can be told apart here.
  if (inputs.size() != 1) return args.Usage(inputs.empty() ? "no input file given" : "one input file only");
  const std::string& path = inputs[0];
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!toolcli::ReadFile(path, toolcli::kTextLimit, bytes, error)) return toolcli::FileError(path, error);
  // 12 bytes make 3 tokens, while 10 are refused. An empty file passes, and its verdict is left to
  // DisassembleTokens.
  if (bytes.size() % 4 != 0)
    return toolcli::FileError(path, std::to_string(bytes.size()) + " bytes is not a whole number of tokens");
  std::vector<uint32_t> tokens(bytes.size() / 4);
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Each byte is widened to uint32_t before its shift; as a signed int, a top byte of 0x80 or
    // more would not fit after << 24.
    tokens[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                uint32_t(bytes[4 * i + 3]) << 24;
  }
  std::string listing;
  if (!platform::shader::DisassembleTokens(tokens.data(), tokens.size(), listing, error))
    return toolcli::FileError(path, error);
  std::cout << listing;
  return 0;
}
