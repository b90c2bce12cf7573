// What the shader module and its kernel compiler share. The compiler (and LLVM behind it) is a module of its
// own, loaded with dlopen when the first kernel is wanted, so that a process that never makes one does not
// map LLVM at all.
#pragma once

#include <cstdint>

#include "shader/execute.h"

namespace platform::shader {

// One kernel to make: the compiled steps of `shader` and what AttachKernel was told.
struct KernelRequest {
  const ExecutableShader* shader = nullptr;
  uint32_t inlineSamplers = 0;
  uint32_t alphaSamplers = 0;  // inline samplers whose textures have alpha
  uint64_t uniformInputs = 0;
  bool packColors = false;
  // The shader module's own table of what each opcode reads, so the module needs nothing else from it.
  uint8_t (*componentsRead)(uint16_t opcode, uint8_t mask, int source) = nullptr;
};

// The module's one entry point: machine code for the request, or null when a step has no machine form or
// LLVM cannot make it. Calls may come from any thread, one at a time.
using MakeKernelFunction = CompiledShader::Kernel (*)(const KernelRequest* request);
constexpr const char* kMakeKernelSymbol = "PlatformShaderMakeKernel";

}  // namespace platform::shader
