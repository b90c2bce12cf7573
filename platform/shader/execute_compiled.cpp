// The compiled path of the interpreter: straight-line programs run step by step with every operand
// resolved to an offset in the machine, so an instruction is a few vector loops and nothing else.
#include <algorithm>
#include <array>
#include <utility>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <vector>

#include "shader/execute.h"

namespace platform::shader {
PLATFORM_ISA_BEGIN
#include "shader/semantics.h"
namespace {

constexpr int N = kWideLanes;
constexpr int kHalves = N / 8;  // V8 values per register component


// Eight lanes in one value; a register component is four of them.
typedef float Float8InMemory __attribute__((vector_size(32), aligned(32), may_alias));
inline Float8 Load(const float* p, int half) { return reinterpret_cast<const Float8InMemory*>(p)[half]; }
inline void Store(float* p, int half, Float8 v) { reinterpret_cast<Float8InMemory*>(p)[half] = v; }

constexpr uint16_t Code(Opcode opcode) { return static_cast<uint16_t>(opcode); }

// What the steps run: everything but flow control (the opcode table's run column).
bool Supported(uint16_t opcode) {
  const OpcodeInfo* info = FindOpcode(opcode);
  return info && (info->run == Run::kValue || info->run == Run::kSample || info->run == Run::kKill);
}

bool IsTexture(uint16_t opcode) { return FindOpcode(opcode) && FindOpcode(opcode)->run == Run::kSample; }

// The source slots of a step that hold operand offsets (a texture step's slot 1 holds the sampler swizzle).
bool HoldsOffsets(const CompiledStep& step, int k) { return k < step.resolved && !(k == 1 && IsTexture(step.opcode)); }

// Copy forwarding and dead-step removal: a read of a temporary component last written by a plain mov reads
// the mov's source instead (while that is unchanged), and steps whose temporaries nobody reads go away.
void ForwardCopies(CompiledShader& out) {
  std::vector<std::pair<uint32_t, uint32_t>> alias;  // copy's component -> its source component
  for (CompiledStep& step : out.steps) {
    for (int k = 0; k < 4; ++k) {
      if (!HoldsOffsets(step, k)) continue;
      for (int c = 0; c < 4; ++c) {
        for (const auto& a : alias) {
          if (a.first == step.source[k][c]) {
            step.source[k][c] = a.second;
            break;
          }
        }
      }
    }
    if (step.opcode == Code(Opcode::TexKill)) continue;
    for (int c = 0; c < 4; ++c) {
      if (!(step.mask & (1 << c))) continue;
      const uint32_t written = step.destination[c];
      std::erase_if(alias, [&](const auto& a) { return a.first == written || a.second == written; });
    }
    const bool plainCopy = step.opcode == Code(Opcode::Mov) && !step.saturate && step.modifier[0] == SourceModifier::None &&
                           step.destination[0] < kTempEnd;
    if (plainCopy) {
      for (int c = 0; c < 4; ++c) {
        // Not within one register: mov r0, r0.yxzw overwrites what it would forward to.
        if ((step.mask & (1 << c)) && step.source[0][c] / kRegister != step.destination[c] / kRegister) {
          alias.push_back({step.destination[c], step.source[0][c]});
        }
      }
    }
  }
  // Backwards: temporaries' components that a later step reads.
  std::vector<bool> live(kTempEnd / kComponent, false);
  std::vector<CompiledStep> kept;
  for (int i = static_cast<int>(out.steps.size()) - 1; i >= 0; --i) {
    CompiledStep& step = out.steps[i];
    bool needed = step.opcode == Code(Opcode::TexKill) || step.destination[0] >= kTempEnd;
    for (int c = 0; c < 4 && !needed; ++c) {
      if ((step.mask & (1 << c)) && live[step.destination[c] / kComponent]) needed = true;
    }
    if (!needed) continue;
    if (step.opcode != Code(Opcode::TexKill) && step.destination[0] < kTempEnd) {
      for (int c = 0; c < 4; ++c)
        if (step.mask & (1 << c)) live[step.destination[c] / kComponent] = false;
    }
    for (int k = 0; k < 4; ++k) {
      if (!HoldsOffsets(step, k)) continue;
      for (int c = 0; c < 4; ++c)
        if (step.source[k][c] < kTempEnd) live[step.source[k][c] / kComponent] = true;
    }
    // The destination may now alias a rewritten source.
    const uint32_t first = step.destination[0] - step.destination[0] % kRegister;
    bool aliases = false;
    for (int k = 0; k < 4; ++k) {
      if (!HoldsOffsets(step, k)) continue;
      for (int c = 0; c < 4; ++c)
        if (step.source[k][c] >= first && step.source[k][c] < first + kRegister) aliases = true;
    }
    step.direct = step.opcode == Code(Opcode::TexKill) || !aliases;
    kept.push_back(step);
  }
  out.steps.assign(kept.rbegin(), kept.rend());
}

// A step into a temporary followed by a plain copy of exactly those components into an output, with the
// temporary read by no later step: the step writes the output itself (saturating if the copy did).
void RetargetOutputCopies(CompiledShader& out) {
  constexpr uint32_t kOutputStart = kSlotOutput * kRegister, kOutputEnd = kSlotAddress * kRegister;
  for (size_t i = 0; i + 1 < out.steps.size(); ++i) {
    CompiledStep& step = out.steps[i];
    const CompiledStep& copy = out.steps[i + 1];
    if (step.opcode == Code(Opcode::TexKill) || step.destination[0] >= kTempEnd || step.uniform) continue;
    if (copy.opcode != Code(Opcode::Mov) || copy.modifier[0] != SourceModifier::None || copy.mask != step.mask) continue;
    if (copy.destination[0] < kOutputStart || copy.destination[0] >= kOutputEnd) continue;
    bool same = true;
    for (int c = 0; c < 4; ++c)
      if ((step.mask & (1 << c)) && copy.source[0][c] != step.destination[c]) same = false;
    if (!same) continue;
    // The temporary's register must be read by no later step (whatever the components).
    const uint32_t first = step.destination[0] - step.destination[0] % kRegister;
    bool readLater = false;
    for (size_t j = i + 2; j < out.steps.size() && !readLater; ++j) {
      for (int k = 0; k < 4; ++k) {
        if (!HoldsOffsets(out.steps[j], k)) continue;
        for (int c = 0; c < 4; ++c)
          if (out.steps[j].source[k][c] >= first && out.steps[j].source[k][c] < first + kRegister) readLater = true;
      }
    }
    if (readLater) continue;
    for (int c = 0; c < 4; ++c) step.destination[c] = copy.destination[c];
    step.saturate = step.saturate || copy.saturate;
    const uint32_t target = step.destination[0] - step.destination[0] % kRegister;
    bool aliases = false;
    for (int k = 0; k < 4; ++k) {
      if (!HoldsOffsets(step, k)) continue;
      for (int c = 0; c < 4; ++c)
        if (step.source[k][c] >= target && step.source[k][c] < target + kRegister) aliases = true;
    }
    step.direct = !aliases;
    out.steps.erase(out.steps.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

}  // namespace

uint8_t ComponentsRead(uint16_t opcode, uint8_t mask, int source) {
  return FindOpcode(opcode) ? SourceComponentsRead(static_cast<Opcode>(opcode), mask, source) : 0;
}

bool CompileStraightLine(ExecutableShader& shader, uint64_t uniformInputs) {
  CompiledShader& out = shader.compiled;
  out = CompiledShader{};
  std::vector<int> uniformOf;  // key = kind * 65536 + index -> slot
  auto uniformSlot = [&](const ExecutableSource& s) -> int {
    for (size_t i = 0; i < out.uniforms.size(); ++i) {
      if (out.uniforms[i].kind == s.kind && out.uniforms[i].index == s.index) return static_cast<int>(i);
    }
    if (out.uniforms.size() >= kUniformSlots) return -1;
    ExecutableSource u;
    u.kind = s.kind;
    u.index = s.index;
    out.uniforms.push_back(u);
    return static_cast<int>(out.uniforms.size() - 1);
  };
  // Components written so far, per lane slot, to find reads of registers no step has written yet.
  uint8_t written[kLaneSlots] = {};
  std::vector<bool> cleared(kLaneSlots * 4, false);
  auto noteRead = [&](int slot, int component) {
    if (slot >= kSlotInput && slot < kSlotOutput) return;  // inputs are filled by the caller
    if (!(written[slot] & (1 << component)) && !cleared[slot * 4 + component]) {
      cleared[slot * 4 + component] = true;
      out.clearFirst.push_back(static_cast<uint16_t>(slot * 4 + component));
    }
  };
  uint8_t uniformComponents[kLaneSlots] = {};
  // Inputs that hold one value in every lane are as good as constants: what is made of them alone runs ahead.
  for (int s = 0; s < kInputs && s < 16; ++s)
    uniformComponents[kSlotInput + s] = static_cast<uint8_t>((uniformInputs >> (4 * s)) & 0xF);
  for (const ExecutableInstruction& in : shader.code) {
    if (in.predicated || !Supported(in.opcode)) return false;
    if (in.opcode == 0) continue;
    CompiledStep step;
    step.opcode = in.opcode;
    step.mask = in.destination.mask;
    step.saturate = in.destination.saturate;
    step.sampler = in.sampler;
    step.textureMode = in.textureMode;
    step.sourceCount = in.sourceCount;
    bool hasDestination = in.opcode != Code(Opcode::TexKill);
    if (hasDestination) {
      if (in.destination.kind != OperandKind::kLane || in.destination.relativeLoop) return false;
      if (in.destination.index == kSlotPredicate) return false;
      for (int c = 0; c < 4; ++c) step.destination[c] = in.destination.index * kRegister + c * kComponent;
    }
    bool aliases = false;
    int sources = in.sourceCount;
    if (in.opcode == Code(Opcode::Tex) || in.opcode == Code(Opcode::TexLdl)) sources = 1;  // the sampler is not read
    if (in.opcode == Code(Opcode::TexLdd)) sources = 4;
    for (int k = 0; k < sources && k < 4; ++k) {
      if (in.opcode == Code(Opcode::TexLdd) && k == 1) continue;
      const ExecutableSource& s = in.source[k];
      if (s.relative) return false;
      if (s.modifier == SourceModifier::DivideZ || s.modifier == SourceModifier::DivideW) return false;
      step.modifier[k] = s.modifier;
      uint32_t base;
      if (s.kind == OperandKind::kLane) {
        base = s.index * kRegister;
        if (hasDestination && s.index == in.destination.index) aliases = true;
      } else if (s.kind == OperandKind::kFloatConstant || s.kind == OperandKind::kIntConstant ||
                 s.kind == OperandKind::kBoolConstant) {
        int slot = uniformSlot(s);
        if (slot < 0) return false;
        base = kUniformBase + slot * kRegister;
      } else {
        return false;
      }
      for (int c = 0; c < 4; ++c) step.source[k][c] = base + s.swizzle[c] * kComponent;
      step.resolved = static_cast<uint8_t>(k + 1);
      if (s.kind == OperandKind::kLane) {
        uint8_t used = ComponentsRead(in.opcode, in.destination.mask, k);
        for (int c = 0; c < 4; ++c)
          if (used & (1 << c)) noteRead(s.index, s.swizzle[c]);
      }
    }
    if (hasDestination) written[in.destination.index] |= in.destination.mask;
    // Uniform: arithmetic whose every read component is a constant or a uniform result.
    bool uniform = hasDestination && !IsTexture(in.opcode) && in.opcode != Code(Opcode::Dsx) &&
                   in.opcode != Code(Opcode::Dsy);
    // Uniform steps also run ahead of the others: not into components that an earlier step reads as cleared.
    for (int c = 0; c < 4; ++c)
      if ((in.destination.mask & (1 << c)) && cleared[in.destination.index * 4 + c]) uniform = false;
    for (int k = 0; k < sources && k < 4 && uniform; ++k) {
      const ExecutableSource& source = in.source[k];
      if (source.kind != OperandKind::kLane) continue;
      uint8_t used = ComponentsRead(in.opcode, in.destination.mask, k);
      for (int c = 0; c < 4; ++c) {
        if ((used & (1 << c)) && !(uniformComponents[source.index] & (1 << source.swizzle[c]))) uniform = false;
      }
    }
    if (hasDestination) {
      if (uniform) {
        uniformComponents[in.destination.index] |= in.destination.mask;
      } else {
        uniformComponents[in.destination.index] &= ~in.destination.mask;
      }
    }
    step.uniform = uniform;
    if (IsTexture(in.opcode)) {
      // The sampler operand's swizzle, kept as component offsets.
      for (int c = 0; c < 4; ++c) step.source[1][c] = in.source[1].swizzle[c] * kComponent;
    }
    step.direct = !aliases;
    out.steps.push_back(step);
  }
  // Outputs that no step writes keep a defined value (of a pixel shader only oC0 and oDepth are read).
  for (int o = 0; o < kOutputs; ++o) {
    if (shader.pixel && o != 0 && !(o == kPixelOutputDepth && shader.writesDepth)) continue;
    for (int c = 0; c < 4; ++c) {
      int slot = kSlotOutput + o;
      if (!(written[slot] & (1 << c)) && !cleared[slot * 4 + c]) {
        cleared[slot * 4 + c] = true;
        out.clearFirst.push_back(static_cast<uint16_t>(slot * 4 + c));
      }
    }
  }
  for (CompiledStep& step : out.steps)
    for (int k = 0; k < step.resolved; ++k) step.reads[k] = ComponentsRead(step.opcode, step.mask, k);
  ForwardCopies(out);
  RetargetOutputCopies(out);
  // A uniform step runs once per draw when nothing else writes what it writes: temporary components that
  // no other step writes and no run clears keep its results from run to run.
  std::vector<uint8_t> componentWrites(kLaneSlots * 4, 0);
  for (const CompiledStep& step : out.steps) {
    if (step.opcode == Code(Opcode::TexKill)) continue;
    for (int c = 0; c < 4; ++c)
      if ((step.mask & (1 << c)) && componentWrites[step.destination[c] / kComponent] < 2)
        ++componentWrites[step.destination[c] / kComponent];
  }
  for (CompiledStep& step : out.steps) {
    if (!step.uniform) continue;
    bool once = true;
    for (int c = 0; c < 4; ++c) {
      if (!(step.mask & (1 << c))) continue;
      const uint32_t component = step.destination[c] / kComponent;
      once = once && step.destination[c] < kSlotInput * kRegister && componentWrites[component] == 1 &&
             !cleared[component];
    }
    step.hoisted = once;
  }
  out.valid = true;
  return true;
}

namespace {

__attribute__((noinline)) void Broadcast(const ExecutableShader& shader, const Environment& environment,
                                         Machine<N>& machine) {
  const auto& uniforms = shader.compiled.uniforms;
  for (size_t u = 0; u < uniforms.size(); ++u) {
    float value[4] = {0, 0, 0, 0};
    const ExecutableSource& s = uniforms[u];
    if (s.kind == OperandKind::kFloatConstant) {
      if (s.index < environment.floatConstantCount) std::memcpy(value, environment.floatConstants[s.index], 16);
    } else if (s.kind == OperandKind::kIntConstant) {
      if (s.index < 16)
        for (int c = 0; c < 4; ++c) value[c] = static_cast<float>(environment.intConstants[s.index][c]);
    } else if (s.index < 16 && environment.boolConstants[s.index]) {
      for (int c = 0; c < 4; ++c) value[c] = 1.0f;
    }
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < N; ++l) machine.uniforms[u][c][l] = value[c];
  }
  machine.uniformsIdentity = environment.identity;
  machine.uniformsShader = &shader;
}

}  // namespace

namespace {

// A value step, eight lanes at a time: every read of a lane group comes before its writes, so a destination
// may be a source. Made for each opcode of the table, flattened, so that the loop holds that instruction's
// vector operations alone.
template <Opcode kOpcode>
__attribute__((flatten)) void RunValueStep(const CompiledStep& step, float* base, bool pixel) {
  const float* in[4][4];
  for (int k = 0; k < step.resolved; ++k)
    for (int c = 0; c < 4; ++c) in[k][c] = base + step.source[k][c];
  for (int h = 0; h < kHalves; ++h) {
    Float8 s[4][4], r[4] = {};
    for (int k = 0; k < step.resolved; ++k) {
      const SourceModifier modifier = step.modifier[k];
      for (int c = 0; c < 4; ++c) {
        if (!(step.reads[k] & (1 << c))) continue;
        const Float8 x = Load(in[k][c], h);
        s[k][c] = modifier == SourceModifier::None ? x : ApplyModifier(modifier, x);
      }
    }
    const uint8_t written = Evaluate(kOpcode, step.mask, 0, pixel, s, r);
    for (int c = 0; c < 4; ++c)
      if (written & (1 << c)) Store(base + step.destination[c], h, step.saturate ? Saturate(r[c]) : r[c]);
  }
}
using ValueStepFunction = void (*)(const CompiledStep&, float*, bool);
template <size_t... Row>
constexpr std::array<ValueStepFunction, sizeof...(Row)> ValueStepFunctions(std::index_sequence<Row...>) {
  return {&RunValueStep<kOpcodes[Row].opcode>...};
}
constexpr auto kValueStepFunctions = ValueStepFunctions(std::make_index_sequence<std::size(kOpcodes)>());

// Runs the steps: in the prepass only the uniform ones (once per draw, after the broadcast), otherwise
// all but the hoisted ones. Out of line, as Broadcast: a call to a kernel sets up no frame for them.
__attribute__((noinline)) uint32_t RunSteps(const ExecutableShader& shader, const Environment& environment,
                                            Machine<N>& machine, bool prepass) {
  float* const base = &machine.registers[0][0][0];
  uint32_t killed = 0;
  // Kept in the machine: clearing a fresh request per run costs more than a texture step's setup.
  SampleRequest& request = machine.request;
  for (const CompiledStep& step : shader.compiled.steps) {
    if (prepass ? !step.uniform : step.hoisted) continue;
    const Opcode opcode = static_cast<Opcode>(step.opcode);
    const uint8_t mask = step.mask;
    const OpcodeInfo& info = InfoOf(opcode);
    if (info.run == Run::kValue) {
      kValueStepFunctions[&info - kOpcodes](step, base, shader.pixel);
      continue;
    }
    // Sources, with their modifiers applied into scratch registers.
    const float* s[4][4];
    for (int k = 0; k < step.resolved; ++k) {
      for (int c = 0; c < 4; ++c) s[k][c] = base + step.source[k][c];
      if (step.modifier[k] != SourceModifier::None && !(k == 1 && IsTexture(step.opcode))) {
        float* scratch = base + kScratchBase + k * kRegister;
        for (int c = 0; c < 4; ++c) {
          float* o = scratch + c * kComponent;
          for (int h = 0; h < kHalves; ++h) Store(o, h, ApplyModifier(step.modifier[k], Load(s[k][c], h)));
          s[k][c] = o;
        }
      }
    }
    float* out[4];
    for (int c = 0; c < 4; ++c) out[c] = step.direct ? base + step.destination[c] : base + kResult + c * kComponent;
    uint8_t written = mask;
    if (opcode == Opcode::TexKill) {
      for (int l = 0; l < N; ++l) {
        for (int c = 0; c < 4; ++c) {
          if ((mask & (1 << c)) && s[0][c][l] < 0.0f) killed |= 1u << l;
        }
      }
      continue;
    }
    {
      request.sampler = step.sampler;
      request.mode = step.textureMode;
      request.lanes = N;
      request.quads = shader.pixel;
      for (int c = 0; c < 4; ++c) request.coordinate[c] = s[0][c];
      if (opcode == Opcode::TexLdd) {
        for (int c = 0; c < 4; ++c) {
          request.gradientX[c] = s[2][c];
          request.gradientY[c] = s[3][c];
        }
      }
      // The sampler's swizzle was folded into source[1] by the translator.
      const uint32_t* swizzle = step.source[1];
      // Whole, unswizzled results into a destination the coordinates do not share go straight there.
      bool straight = step.direct && mask == 0xF && environment.sample;
      for (int c = 0; c < 4; ++c) straight = straight && swizzle[c] % kRegister == c * kComponent;
      float sampled[4][N];
      for (int c = 0; c < 4; ++c) request.result[c] = straight ? out[c] : sampled[c];
      if (environment.sample) {
        environment.sample(environment.sampleContext, request);
      } else {
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < N; ++l) sampled[c][l] = c == 3 ? 1.0f : 0.0f;
      }
      for (int c = 0; c < 4 && !straight; ++c) {
        if (!(mask & (1 << c))) continue;
        int from = static_cast<int>((swizzle[c] % kRegister) / kComponent);
        std::memcpy(out[c], sampled[from], sizeof(float) * N);
      }
    }
    // Saturate and, when the result went to scratch, copy it into the destination.
    for (int c = 0; c < 4; ++c) {
      if (!(written & (1 << c))) continue;
      float* target = base + step.destination[c];
      const float* r = out[c];
      if (step.saturate) {
        for (int h = 0; h < kHalves; ++h) Store(target, h, Saturate(Load(r, h)));
      } else if (!step.direct) {
        std::memcpy(target, r, sizeof(float) * N);
      }
    }
  }
  return killed;
}

// The uniforms broadcast and the steps made once per draw run, unless the machine holds them for this shader and
// environment already (an environment without an identity is never taken for the same).
void ReadyUniforms(const ExecutableShader& shader, const Environment& environment, Machine<N>& machine) {
  if (machine.uniformsIdentity != environment.identity || machine.uniformsShader != &shader ||
      environment.identity == 0) {
    Broadcast(shader, environment, machine);
    RunSteps(shader, environment, machine, true);
  }
}

}  // namespace

uint32_t RunCompiled(const ExecutableShader& shader, const Environment& environment, Machine<N>& machine) {
  ReadyUniforms(shader, environment, machine);
  if (shader.compiled.kernel) return RunKernel(shader, environment, machine);
  return RunSteps(shader, environment, machine, false);
}

bool PrepareKernelCall(const ExecutableShader& shader, const Environment& environment, Machine<N>& machine,
                       KernelCall& call) {
  call = {};
  if (!shader.compiled.valid || !shader.compiled.kernel || !shader.compiled.clearFirst.empty() ||
      environment.identity == 0)
    return false;
  ReadyUniforms(shader, environment, machine);
  call = {shader.compiled.kernel, {&shader, &environment}, environment.kernelTextures};
  return true;
}

PLATFORM_ISA_END
}  // namespace platform::shader
