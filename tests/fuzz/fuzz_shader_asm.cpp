// Fuzzes the assembler, and the listing of whatever it accepts.
#include <cstdint>
#include <string>
#include <vector>

#include "shader/assemble.h"
#include "shader/disassemble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint32_t> tokens;
  std::string error;
  // The second pass skips validation, so the listing also meets token streams that validation
  // would refuse. A text refused in the first pass is still tried in the second.
  for (bool validate : {true, false}) {
    if (!platform::shader::Assemble(text, tokens, error, validate)) continue;
    std::string listing;
    (void)platform::shader::DisassembleTokens(tokens.data(), tokens.size(), listing, error);
  }
  return 0;
}
