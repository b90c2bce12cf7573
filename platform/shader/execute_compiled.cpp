// The compiled path of the interpreter: straight-line programs run step by step with every operand
// resolved to an offset in the machine, so an instruction is a few vector loops and nothing else.
#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <vector>

#include "shader/execute.h"
#include "shader/execute_math.h"

namespace platform::shader {
PLATFORM_ISA_BEGIN
namespace {

constexpr int N = kWideLanes;
constexpr int kHalves = N / 8;  // V8 values per register component
constexpr uint32_t kComponent = N;       // floats between two components of a register
constexpr uint32_t kRegister = 4 * N;    // floats between two registers
constexpr uint32_t kUniformBase = kLaneSlots * kRegister;
constexpr uint32_t kScratchBase = kUniformBase + kUniformSlots * kRegister;
constexpr uint32_t kResult = kScratchBase + 4 * kRegister;

static_assert(offsetof(Machine<N>, uniforms) == sizeof(float) * kUniformBase);
static_assert(offsetof(Machine<N>, scratch) == sizeof(float) * kScratchBase);

enum : uint16_t {
  kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kRsq = 7, kDp3 = 8, kDp4 = 9, kMin = 10, kMax = 11,
  kSlt = 12, kSge = 13, kExp = 14, kLog = 15, kLit = 16, kDst = 17, kLrp = 18, kFrc = 19, kPow = 32, kCrs = 33,
  kSgn = 34, kAbs = 35, kNrm = 36, kSincos = 37, kMova = 46, kTexkill = 65, kTexld = 66, kExpp = 78, kLogp = 79,
  kCmp = 88, kDp2add = 90, kDsx = 91, kDsy = 92, kTexldd = 93, kSetp = 94, kTexldl = 95,
};

// Eight lanes in one value; a register component is two of them. Element-wise IEEE operations give
// the same bits as the scalar ones.
typedef float V8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef int I8 __attribute__((vector_size(32), aligned(32), may_alias));
inline V8 Load(const float* p, int half) { return reinterpret_cast<const V8*>(p)[half]; }
inline void Store(float* p, int half, V8 v) { reinterpret_cast<V8*>(p)[half] = v; }
inline V8 Splat(float x) { return V8{x, x, x, x, x, x, x, x}; }
inline V8 Select(I8 mask, V8 a, V8 b) { return mask ? a : b; }
inline V8 SquareRoot(V8 x) {
#if PLATFORM_ISA_HAS_AVX2
  return reinterpret_cast<V8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(x)));
#else
  V8 r;
  for (int i = 0; i < 8; ++i) r[i] = std::sqrt(x[i]);
  return r;
#endif
}
// NormalizeFactor and ReciprocalRoot on eight lanes (sqrt is correctly rounded either way).
inline V8 NormalizeFactors(V8 dot) { return Select(dot > Splat(0.0f), Splat(1.0f) / SquareRoot(dot), Splat(FLT_MAX)); }
inline V8 ReciprocalRoots(V8 x) {
  V8 a = reinterpret_cast<V8>(reinterpret_cast<I8>(x) & 0x7FFFFFFF);
  return Select(a == Splat(1.0f), Splat(1.0f), Splat(1.0f) / SquareRoot(a));
}
inline V8 Reciprocals(V8 x) { return Select(x == Splat(1.0f), Splat(1.0f), Splat(1.0f) / x); }

bool Supported(uint16_t opcode) {
  switch (opcode) {
    case kMov: case kAdd: case kSub: case kMad: case kMul: case kRcp: case kRsq: case kDp3: case kDp4: case kMin:
    case kMax: case kSlt: case kSge: case kExp: case kLog: case kLit: case kDst: case kLrp: case kFrc: case kPow:
    case kCrs: case kSgn: case kAbs: case kNrm: case kSincos: case kMova: case kTexkill: case kTexld: case kExpp:
    case kLogp: case kCmp: case kDp2add: case kDsx: case kDsy: case kTexldd: case kTexldl: case 0:
      return true;
    default:
      return false;
  }
}

inline float Modify(SourceModifier m, float x) {
  switch (m) {
    case SourceModifier::Negate: return -x;
    case SourceModifier::Bias: return x - 0.5f;
    case SourceModifier::BiasNegate: return -(x - 0.5f);
    case SourceModifier::Sign: return 2.0f * (x - 0.5f);
    case SourceModifier::SignNegate: return -2.0f * (x - 0.5f);
    case SourceModifier::Complement: return 1.0f - x;
    case SourceModifier::X2: return 2.0f * x;
    case SourceModifier::X2Negate: return -2.0f * x;
    case SourceModifier::Abs: return std::fabs(x);
    case SourceModifier::AbsNegate: return -std::fabs(x);
    case SourceModifier::Not: return x != 0.0f ? 0.0f : 1.0f;
    default: return x;
  }
}

bool IsTexture(uint16_t opcode) { return opcode == kTexld || opcode == kTexldl || opcode == kTexldd; }

// The source slots of a step that hold operand offsets (a texture step's slot 1 holds the sampler swizzle).
bool HoldsOffsets(const CompiledStep& step, int k) { return k < step.resolved && !(k == 1 && IsTexture(step.opcode)); }

// Copy forwarding and dead-step removal: a read of a temporary component last written by a plain mov reads
// the mov's source instead (while that is unchanged), and steps whose temporaries nobody reads go away.
void ForwardCopies(CompiledShader& out) {
  constexpr uint32_t kTempEnd = kSlotInput * kRegister;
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
    if (step.opcode == kTexkill) continue;
    for (int c = 0; c < 4; ++c) {
      if (!(step.mask & (1 << c))) continue;
      const uint32_t written = step.destination[c];
      std::erase_if(alias, [&](const auto& a) { return a.first == written || a.second == written; });
    }
    const bool plainCopy = step.opcode == kMov && !step.saturate && step.modifier[0] == SourceModifier::None &&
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
    bool needed = step.opcode == kTexkill || step.destination[0] >= kTempEnd;
    for (int c = 0; c < 4 && !needed; ++c) {
      if ((step.mask & (1 << c)) && live[step.destination[c] / kComponent]) needed = true;
    }
    if (!needed) continue;
    if (step.opcode != kTexkill && step.destination[0] < kTempEnd) {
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
    step.direct = step.opcode == kTexkill || !aliases;
    kept.push_back(step);
  }
  out.steps.assign(kept.rbegin(), kept.rend());
}

// A step into a temporary followed by a plain copy of exactly those components into an output, with the
// temporary read by no later step: the step writes the output itself (saturating if the copy did).
void RetargetOutputCopies(CompiledShader& out) {
  constexpr uint32_t kTempEnd = kSlotInput * kRegister;
  constexpr uint32_t kOutputStart = kSlotOutput * kRegister, kOutputEnd = kSlotAddress * kRegister;
  for (size_t i = 0; i + 1 < out.steps.size(); ++i) {
    CompiledStep& step = out.steps[i];
    const CompiledStep& copy = out.steps[i + 1];
    if (step.opcode == kTexkill || step.destination[0] >= kTempEnd || step.uniform) continue;
    if (copy.opcode != kMov || copy.modifier[0] != SourceModifier::None || copy.mask != step.mask) continue;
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

// Component-wise steps whose destination aliases a source only component for component (r4 = r4 * v0) can
// write straight into the destination: component c reads nothing that an earlier component's store changed.
void WriteInPlace(CompiledShader& out) {
  for (CompiledStep& step : out.steps) {
    if (step.direct) continue;
    switch (step.opcode) {
      case kAdd: case kSub: case kMul: case kMad: case kMin: case kMax: case kSlt: case kSge: case kLrp: case kCmp:
        break;
      default:
        continue;
    }
    const uint32_t first = step.destination[0] - step.destination[0] % kRegister;
    bool safe = true;
    for (int k = 0; k < step.resolved && safe; ++k) {
      if (step.modifier[k] != SourceModifier::None) continue;  // read from its scratch copy
      for (int c = 0; c < 4 && safe; ++c) {
        if (!(step.mask & (1 << c))) continue;
        const uint32_t read = step.source[k][c];
        if (read < first || read >= first + kRegister || read == step.destination[c]) continue;
        // Another component of the destination: safe only if no earlier component of this step writes it.
        for (int earlier = 0; earlier < c; ++earlier)
          if ((step.mask & (1 << earlier)) && step.destination[earlier] == read) safe = false;
      }
    }
    step.direct = safe;
  }
}

}  // namespace

uint8_t ComponentsRead(uint16_t opcode, uint8_t mask, int source) {
  switch (opcode) {
    case kDp3: case kCrs: return 0x7;
    case kDp4: case kTexld: case kTexldl: case kTexldd: case kLit: case kDst: return 0xF;
    case kDp2add: return source == 2 ? 0x1 : 0x3;
    case kRcp: case kRsq: case kExp: case kLog: case kExpp: case kLogp: case kPow: case kSincos: return 0x1;
    case kNrm: return 0x7 | (mask & 0x8);
    default: return mask;  // component-wise, texkill too
  }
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
    bool hasDestination = in.opcode != kTexkill;
    if (hasDestination) {
      if (in.destination.kind != OperandKind::kLane || in.destination.relativeLoop) return false;
      if (in.destination.index == kSlotPredicate) return false;
      for (int c = 0; c < 4; ++c) step.destination[c] = in.destination.index * kRegister + c * kComponent;
    }
    bool aliases = false;
    int sources = in.sourceCount;
    if (in.opcode == kTexld || in.opcode == kTexldl) sources = 1;  // the sampler is not read
    if (in.opcode == kTexldd) sources = 4;
    for (int k = 0; k < sources && k < 4; ++k) {
      if (in.opcode == kTexldd && k == 1) continue;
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
    bool uniform = hasDestination && in.opcode != kTexld && in.opcode != kTexldl && in.opcode != kTexldd &&
                   in.opcode != kDsx && in.opcode != kDsy;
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
    if (in.opcode == kTexld || in.opcode == kTexldl || in.opcode == kTexldd) {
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
  ForwardCopies(out);
  RetargetOutputCopies(out);
  WriteInPlace(out);
  // A uniform step runs once per draw when nothing else writes what it writes: temporary components that
  // no other step writes and no run clears keep its results from run to run.
  std::vector<uint8_t> componentWrites(kLaneSlots * 4, 0);
  for (const CompiledStep& step : out.steps) {
    if (step.opcode == kTexkill) continue;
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
    // Sources, with their modifiers applied into scratch registers.
    const float* s[4][4];
    for (int k = 0; k < step.resolved; ++k) {
      for (int c = 0; c < 4; ++c) s[k][c] = base + step.source[k][c];
      if (step.modifier[k] != SourceModifier::None) {
        float* scratch = base + kScratchBase + k * kRegister;
        for (int c = 0; c < 4; ++c) {
          float* o = scratch + c * kComponent;
          const float* in = s[k][c];
          const SourceModifier m = step.modifier[k];
          if (m == SourceModifier::Negate) {
            for (int h = 0; h < kHalves; ++h) Store(o, h, -Load(in, h));
          } else {
            for (int l = 0; l < N; ++l) o[l] = Modify(m, in[l]);
          }
          s[k][c] = o;
        }
      }
    }
    float* out[4];
    for (int c = 0; c < 4; ++c) out[c] = step.direct ? base + step.destination[c] : base + kResult + c * kComponent;
    const uint8_t mask = step.mask;
    uint8_t written = mask;
    switch (step.opcode) {
      case kMov:
        for (int c = 0; c < 4; ++c)
          if (mask & (1 << c)) std::memcpy(out[c], s[0][c], sizeof(float) * N);
        break;
      case kMova:
        for (int c = 0; c < 4; ++c)
          if (mask & (1 << c))
            for (int l = 0; l < N; ++l) out[c][l] = std::floor(s[0][c][l] + 0.5f);
        break;
#define COMPONENTWISE(OP, SOURCES, EXPRESSION)                         \
  case OP:                                                             \
    for (int c = 0; c < 4; ++c) {                                      \
      if (!(mask & (1 << c))) continue;                                \
      for (int h = 0; h < kHalves; ++h) {                                    \
        const V8 a = Load(s[0][c], h);                                 \
        const V8 b = SOURCES >= 2 ? Load(s[1][c], h) : a;              \
        const V8 d = SOURCES >= 3 ? Load(s[2][c], h) : a;              \
        (void)b;                                                       \
        (void)d;                                                       \
        Store(out[c], h, EXPRESSION);                                  \
      }                                                                \
    }                                                                  \
    break;
      COMPONENTWISE(kAdd, 2, a + b)
      COMPONENTWISE(kSub, 2, a - b)
      COMPONENTWISE(kMul, 2, a * b)
      COMPONENTWISE(kMad, 3, a * b + d)
      COMPONENTWISE(kMin, 2, Select(a < b, a, b))
      COMPONENTWISE(kMax, 2, Select(a > b, a, b))
      COMPONENTWISE(kSlt, 2, Select(a < b, Splat(1.0f), Splat(0.0f)))
      COMPONENTWISE(kSge, 2, Select(a >= b, Splat(1.0f), Splat(0.0f)))
      COMPONENTWISE(kLrp, 3, d + a * (b - d))
      COMPONENTWISE(kCmp, 3, Select(a >= Splat(0.0f), b, d))
#undef COMPONENTWISE
#define COMPONENTWISE_SCALAR(OP, EXPRESSION)                           \
  case OP:                                                             \
    for (int c = 0; c < 4; ++c) {                                      \
      if (!(mask & (1 << c))) continue;                                \
      const float* a = s[0][c];                                        \
      float r[N];                                                      \
      for (int l = 0; l < N; ++l) r[l] = EXPRESSION;                   \
      std::memcpy(out[c], r, sizeof r);                                \
    }                                                                  \
    break;
      COMPONENTWISE_SCALAR(kFrc, a[l] - std::floor(a[l]))
      COMPONENTWISE_SCALAR(kAbs, std::fabs(a[l]))
      COMPONENTWISE_SCALAR(kSgn, Sign(a[l]))
#undef COMPONENTWISE_SCALAR
#define SCALAR(OP, EXPRESSION)                                         \
  case OP: {                                                           \
    const float* __restrict a = s[0][0];                               \
    const float* __restrict b = step.resolved > 1 ? s[1][0] : a;       \
    (void)b;                                                           \
    float r[N];                                                        \
    for (int l = 0; l < N; ++l) r[l] = EXPRESSION;                     \
    for (int c = 0; c < 4; ++c)                                        \
      if (mask & (1 << c)) std::memcpy(out[c], r, sizeof r);           \
    break;                                                             \
  }
      case kRcp: case kRsq: {
        alignas(32) float r[N];
        for (int h = 0; h < kHalves; ++h) {
          V8 x = Load(s[0][0], h);
          Store(r, h, step.opcode == kRcp ? Reciprocals(x) : ReciprocalRoots(x));
        }
        for (int c = 0; c < 4; ++c)
          if (mask & (1 << c)) std::memcpy(out[c], r, sizeof r);
        break;
      }
      SCALAR(kExp, Exp2(a[l]))
      SCALAR(kExpp, Exp2(a[l]))
      SCALAR(kLog, Log2(a[l]))
      SCALAR(kLogp, Log2(a[l]))
      SCALAR(kPow, Power(a[l], b[l]))
#undef SCALAR
      case kDp3: case kDp4: case kDp2add: {
        const float* const* a = s[0];
        const float* const* b = s[1];
        alignas(32) float r[N];
        for (int h = 0; h < kHalves; ++h) {
          V8 v;
          if (step.opcode == kDp3) {
            v = Load(a[0], h) * Load(b[0], h) + Load(a[1], h) * Load(b[1], h) + Load(a[2], h) * Load(b[2], h);
          } else if (step.opcode == kDp4) {
            v = Load(a[0], h) * Load(b[0], h) + Load(a[1], h) * Load(b[1], h) + Load(a[2], h) * Load(b[2], h) +
                Load(a[3], h) * Load(b[3], h);
          } else {
            v = Load(a[0], h) * Load(b[0], h) + Load(a[1], h) * Load(b[1], h) + Load(s[2][0], h);
          }
          Store(r, h, v);
        }
        for (int c = 0; c < 4; ++c)
          if (mask & (1 << c)) std::memcpy(out[c], r, sizeof r);
        break;
      }
      case kNrm: {
        // Eight lanes at a time, only the written components; out is the destination only when it shares
        // nothing with the source, so every load of a half comes before its stores either way.
        const float* const* a = s[0];
        for (int h = 0; h < kHalves; ++h) {
          const V8 x = Load(a[0], h), y = Load(a[1], h), z = Load(a[2], h);
          const V8 f = NormalizeFactors(x * x + y * y + z * z);
          const V8 w = (mask & 8) ? Load(a[3], h) : V8{};
          if (mask & 1) Store(out[0], h, x * f);
          if (mask & 2) Store(out[1], h, y * f);
          if (mask & 4) Store(out[2], h, z * f);
          if (mask & 8) Store(out[3], h, w * f);
        }
        break;
      }
      case kCrs: {
        const float* const* a = s[0];
        const float* const* b = s[1];
        float r[3][N];
        for (int l = 0; l < N; ++l) {
          r[0][l] = a[1][l] * b[2][l] - a[2][l] * b[1][l];
          r[1][l] = a[2][l] * b[0][l] - a[0][l] * b[2][l];
          r[2][l] = a[0][l] * b[1][l] - a[1][l] * b[0][l];
        }
        written = mask & 7;
        for (int c = 0; c < 3; ++c)
          if (written & (1 << c)) std::memcpy(out[c], r[c], sizeof r[c]);
        break;
      }
      case kSincos: {
        float r[2][N];
        for (int l = 0; l < N; ++l) {
          float v = s[0][0][l];
          r[0][l] = std::cos(v);
          r[1][l] = std::sin(v);
        }
        written = mask & 3;
        for (int c = 0; c < 2; ++c)
          if (written & (1 << c)) std::memcpy(out[c], r[c], sizeof r[c]);
        break;
      }
      case kLit: {
        const float* const* a = s[0];
        float r[4][N];
        for (int l = 0; l < N; ++l) {
          float power = std::clamp(a[3][l], -127.9961f, 127.9961f);
          r[0][l] = 1.0f;
          r[1][l] = 0.0f;
          r[2][l] = 0.0f;
          r[3][l] = 1.0f;
          if (a[0][l] > 0.0f) {
            r[1][l] = a[0][l];
            if (a[1][l] > 0.0f) r[2][l] = std::pow(a[1][l], power);
          }
        }
        for (int c = 0; c < 4; ++c)
          if (mask & (1 << c)) std::memcpy(out[c], r[c], sizeof r[c]);
        break;
      }
      case kDst: {
        float r[4][N];
        for (int l = 0; l < N; ++l) {
          r[0][l] = 1.0f;
          r[1][l] = s[0][1][l] * s[1][1][l];
          r[2][l] = s[0][2][l];
          r[3][l] = s[1][3][l];
        }
        for (int c = 0; c < 4; ++c)
          if (mask & (1 << c)) std::memcpy(out[c], r[c], sizeof r[c]);
        break;
      }
      case kDsx: case kDsy: {
        for (int c = 0; c < 4; ++c) {
          if (!(mask & (1 << c))) continue;
          const float* in = s[0][c];
          float r[N];
          for (int q = 0; q < N; q += 4) {
            if (!shader.pixel) {
              r[q] = r[q + 1] = r[q + 2] = r[q + 3] = 0.0f;
            } else if (step.opcode == kDsx) {
              float top = in[q + 1] - in[q];
              float bottom = in[q + 3] - in[q + 2];
              r[q] = r[q + 1] = top;
              r[q + 2] = r[q + 3] = bottom;
            } else {
              float left = in[q + 2] - in[q];
              float right = in[q + 3] - in[q + 1];
              r[q] = r[q + 2] = left;
              r[q + 1] = r[q + 3] = right;
            }
          }
          std::memcpy(out[c], r, sizeof r);
        }
        break;
      }
      case kTexkill: {
        for (int l = 0; l < N; ++l) {
          for (int c = 0; c < 4; ++c) {
            if ((mask & (1 << c)) && s[0][c][l] < 0.0f) killed |= 1u << l;
          }
        }
        written = 0;
        break;
      }
      case kTexld: case kTexldl: case kTexldd: {
        request.sampler = step.sampler;
        request.mode = step.textureMode;
        request.lanes = N;
        request.quads = shader.pixel;
        for (int c = 0; c < 4; ++c) request.coordinate[c] = s[0][c];
        if (step.opcode == kTexldd) {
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
        break;
      }
      default:
        written = 0;
        break;
    }
    // Saturate and, when the result went to scratch, copy it into the destination.
    for (int c = 0; c < 4; ++c) {
      if (!(written & (1 << c))) continue;
      float* target = base + step.destination[c];
      const float* r = out[c];
      if (step.saturate) {
        for (int h = 0; h < kHalves; ++h) {
          V8 x = Load(r, h);
          V8 upper = Select(x < Splat(1.0f), x, Splat(1.0f));
          Store(target, h, Select(x > Splat(0.0f), upper, Splat(0.0f)));
        }
      } else if (!step.direct) {
        std::memcpy(target, r, sizeof(float) * N);
      }
    }
  }
  return killed;
}

}  // namespace

uint32_t RunCompiled(const ExecutableShader& shader, const Environment& environment, Machine<N>& machine) {
  if (machine.uniformsIdentity != environment.identity || machine.uniformsShader != &shader ||
      environment.identity == 0) {
    Broadcast(shader, environment, machine);
    RunSteps(shader, environment, machine, true);
  }
  if (shader.compiled.kernel) return RunKernel(shader, environment, machine);
  return RunSteps(shader, environment, machine, false);
}

PLATFORM_ISA_END
}  // namespace platform::shader
