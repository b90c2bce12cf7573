// Fuzzes decoding, validation and listing of token streams of known length.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shader/constant_block.h"
#include "shader/disassemble.h"
#include "shader/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the tokens is caught.
  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  using namespace platform::shader;
  (void)MeasureTokens(tokens.data(), tokens.size());
  Program program;
  std::string error;
  if (Decode(tokens.data(), tokens.size(), program, error)) {
    (void)Validate(program, error);
    (void)Disassemble(program, nullptr);
  }
  std::string listing;
  (void)DisassembleTokens(tokens.data(), tokens.size(), listing, error);
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
  ConstantBlock block;
  if (FindConstantBlock(tokens.data(), tokens.size(), payload, payloadSize)) {
    (void)ParseConstantBlock(payload, payloadSize, block, error);
  }
  return 0;
}
