// The interpreter's entry points for the rest of the program: each calls the chosen level's function.
#include <atomic>

#include "shader/execute.h"

namespace platform::shader {

namespace sse2 {
// Forwards interpreter calls to the implementation for the current instruction set level. Each
// level's namespace supplies its own kExecuteFunctions, Level picks one from isa::Current(), and
// the wrappers pass their arguments through unchanged. The AVX2 and AVX-512 tables exist here only
// when the build defines their macros. The one piece of state is the identity counter at the end,
// which is independent of the level.
extern const ExecuteFunctions kExecuteFunctions;
}
#ifdef PLATFORM_ISA_WITH_AVX2
namespace avx2 {
extern const ExecuteFunctions kExecuteFunctions;
}
#endif
#ifdef PLATFORM_ISA_WITH_AVX512
namespace avx512 {
extern const ExecuteFunctions kExecuteFunctions;
}
#endif

namespace {

// Asked anew on every call; nothing is cached here. A level compiled out has no case and falls to
// the SSE2 table.
const ExecuteFunctions& Level() {
  switch (isa::Current()) {
#ifdef PLATFORM_ISA_WITH_AVX512
    case isa::Level::kAvx512: return avx512::kExecuteFunctions;
#endif
#ifdef PLATFORM_ISA_WITH_AVX2
    case isa::Level::kAvx2: return avx2::kExecuteFunctions;
#endif
    default: return sse2::kExecuteFunctions;
  }
}

}  // namespace

template <int Lanes>
uint32_t Execute(const ExecutableShader& shader, const Environment& environment, Machine<Lanes>& machine) {
  // Decided at compile time, because each table function accepts only its own Machine width.
  if constexpr (Lanes == kWideLanes) {
    return Level().executeWide(shader, environment, machine);
  } else {
    return Level().execute4(shader, environment, machine);
  }
}

// The template body is visible only here, so other files link against these two instantiations.
template uint32_t Execute<4>(const ExecutableShader&, const Environment&, Machine<4>&);
template uint32_t Execute<kWideLanes>(const ExecutableShader&, const Environment&, Machine<kWideLanes>&);

uint32_t RunCompiled(const ExecutableShader& shader, const Environment& environment, Machine<kWideLanes>& machine) {
  return Level().runCompiled(shader, environment, machine);
}

bool PrepareKernelCall(const ExecutableShader& shader, const Environment& environment, Machine<kWideLanes>& machine,
                       KernelCall& call) {
  return Level().prepareKernelCall(shader, environment, machine, call);
}

bool CompileStraightLine(ExecutableShader& shader, uint64_t uniformInputs) {
  return Level().compileStraightLine(shader, uniformInputs);
}

uint8_t ComponentsRead(uint16_t opcode, uint8_t mask, int source) {
  return Level().componentsRead(opcode, mask, source);
}

void ApplyDefinitions(const ExecutableShader& shader, float (*floatConstants)[4], int floatCount,
                      int (*intConstants)[4], int* boolConstants) {
  Level().applyDefinitions(shader, floatConstants, floatCount, intConstants, boolConstants);
}

// One counter for the process, whatever the level: a machine's broadcast belongs to one identity.
uint64_t NewEnvironmentIdentity() {
  static std::atomic<uint64_t> next{1};
  // Returns the value before the increment: 1, then 2. Relaxed order suffices, as only uniqueness
  // matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace platform::shader
