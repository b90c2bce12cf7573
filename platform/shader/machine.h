// The machine's layout: the lane register slots every path addresses, and where each part of the wide
// batch's Machine (execute.h) lies, in floats from its first register, as the step runner and the kernels
// address it.
#pragma once

#include <cstdint>

namespace platform::shader {

// Lane register slots. Vertex shaders: inputs are v0..v15, outputs o0..o12 (vs_2_0 outputs are
// given slots by ExecutableShader::outputSemantic). Pixel shaders: inputs 0..11 (ps_3_0 v0..v9;
// ps_2_0 v0..v1 at 0..1 and t0..t7 at 2..9; vPos at 10, vFace at 11), outputs oC0..oC3 at 0..3
// and oDepth at 4.
constexpr int kTemporaries = 32;
constexpr int kInputs = 16;
constexpr int kOutputs = 13;
constexpr int kSlotTemp = 0;
constexpr int kSlotInput = kSlotTemp + kTemporaries;
constexpr int kSlotOutput = kSlotInput + kInputs;
constexpr int kSlotAddress = kSlotOutput + kOutputs;
constexpr int kSlotPredicate = kSlotAddress + 1;
constexpr int kLaneSlots = kSlotPredicate + 1;

constexpr int kPixelInputPosition = 10;
constexpr int kPixelInputFace = 11;
constexpr int kPixelOutputDepth = 4;

// Constant registers broadcast to every lane, once per draw (the compiled path's uniforms).
constexpr int kUniformSlots = 64;
// Scratch registers: 0..3 a texture step's coordinates and gradients, 4 its result.
constexpr int kScratchRegisters = 5;

// Lanes of the compiled path: eight 2x2 quads or 32 vertices a run.
constexpr int kWideLanes = 32;

// Offsets in the wide machine, in floats.
constexpr uint32_t kComponent = kWideLanes;     // between two components of a register
constexpr uint32_t kRegister = 4 * kComponent;  // between two registers
constexpr uint32_t kTempEnd = kSlotInput * kRegister;
constexpr uint32_t kUniformBase = kLaneSlots * kRegister;
constexpr uint32_t kScratchBase = kUniformBase + kUniformSlots * kRegister;
constexpr uint32_t kResult = kScratchBase + 4 * kRegister;
constexpr uint32_t kColors = kScratchBase + kScratchRegisters * kRegister;

}  // namespace platform::shader
