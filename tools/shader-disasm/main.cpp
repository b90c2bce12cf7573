// shader-disasm: prints the listing of a compiled shader file, with its constant table.
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "shader/disassemble.h"

namespace {

const char kUsage[] =
    "usage: shader-disasm IN\n"
    "Prints the listing of a Direct3D 9 compiled shader (vs/ps 2_0, 2_x, 3_0) on stdout: a comment table of\n"
    "its constants (name, register set, register, count, type), the version, the constant directives and the\n"
    "instructions, in the syntax shader-asm reads.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::cerr << kUsage;
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "shader-disasm: cannot open " << argv[1] << "\n";
    return 1;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() % 4 != 0) {
    std::cerr << argv[1] << ": " << bytes.size() << " bytes is not a whole number of tokens\n";
    return 1;
  }
  std::vector<uint32_t> tokens(bytes.size() / 4);
  for (size_t i = 0; i < tokens.size(); ++i) {
    tokens[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                uint32_t(bytes[4 * i + 3]) << 24;
  }
  std::string listing, error;
  if (!platform::shader::DisassembleTokens(tokens.data(), tokens.size(), listing, error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::cout << listing;
  return 0;
}
