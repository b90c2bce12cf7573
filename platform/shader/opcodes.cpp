// Lookup into the opcode table.
#include "shader/opcodes.h"

#include <array>

namespace platform::shader {
namespace {

// Opcode values 0..96 are dense; the three special ones live at the top of the range.
constexpr size_t kDenseLimit = 97;

constexpr std::array<int16_t, kDenseLimit> BuildIndex() {
  std::array<int16_t, kDenseLimit> index{};
  for (auto& entry : index) entry = -1;
  for (size_t i = 0; i < std::size(kOpcodes); ++i) {
    const auto value = static_cast<uint32_t>(kOpcodes[i].opcode);
    if (value < kDenseLimit) index[value] = static_cast<int16_t>(i);
  }
  return index;
}
constexpr auto kIndex = BuildIndex();

}  // namespace

const OpcodeInfo* FindOpcode(uint32_t value) {
  if (value < kDenseLimit) return kIndex[value] < 0 ? nullptr : &kOpcodes[kIndex[value]];
  for (const OpcodeInfo& info : kOpcodes) {
    if (static_cast<uint32_t>(info.opcode) == value) return &info;
  }
  return nullptr;
}

}  // namespace platform::shader
