// The shader interpreter: runs ExecutableShader records over a batch of SIMD lanes.
#include "shader/execute.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace platform::shader {
PLATFORM_ISA_BEGIN
namespace {

#include "shader/semantics.h"

const float* ConstantRow(const Environment& environment, int index) {
  static const float kZero[4] = {0, 0, 0, 0};
  if (index < 0 || index >= environment.floatConstantCount) return kZero;
  return environment.floatConstants[index];
}

// Component c of a source that holds one value in every lane: i#, b#, aL (or nothing).
float UniformValue(const Environment& environment, const ExecutableSource& s, int loopCounter, int c) {
  switch (s.kind) {
    case OperandKind::kIntConstant:
      return s.index < 16 ? static_cast<float>(environment.intConstants[s.index][s.swizzle[c]]) : 0.0f;
    case OperandKind::kBoolConstant: return s.index < 16 && environment.boolConstants[s.index] ? 1.0f : 0.0f;
    case OperandKind::kLoopCounter: return static_cast<float>(loopCounter);
    default: return 0.0f;
  }
}

constexpr int kStackDepth = 64;

template <int N>
struct Runner {
  static constexpr uint32_t kAll = N >= 32 ? 0xFFFFFFFFu : ((1u << N) - 1u);

  const ExecutableShader& shader;
  const Environment& environment;
  Machine<N>& machine;

  enum FrameKind : uint8_t { kIfFrame, kLoopFrame, kCallFrame };
  struct Frame {
    FrameKind kind;
    uint32_t saved;
    uint32_t condition;
    int start;
    int remaining;
    int step;
    int savedLoopCounter;
  };
  Frame stack[kStackDepth];
  int depth = 0;
  uint32_t active = kAll;
  uint32_t killed = 0;
  int loopCounter = 0;

  alignas(64) float fetched[4][4][N];
  alignas(64) float result[4][N];
  alignas(64) float zeros[N] = {};
  const float* source[4][4];

  Runner(const ExecutableShader& s, const Environment& e, Machine<N>& m)
      : shader(s), environment(e), machine(m) {}

  // The lane type semantics.h computes with: the lanes in groups of eight (four for a quad).
  static constexpr int kGroup = N % 8 == 0 ? 8 : 4;
  using V = typename LaneVector<kGroup>::Type;
  static V Load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Store(float* p, V v) { std::memcpy(p, &v, sizeof v); }

  // Points source[k][c] at the lanes of component c of source k, after swizzle and modifier.
  void Fetch(int k, const ExecutableSource& s) {
    float(*out)[N] = fetched[k];
    bool direct = false;
    switch (s.kind) {
      case OperandKind::kLane: {
        const int slot = s.index + (s.relative == 2 ? loopCounter : 0);
        const bool inRange = slot >= 0 && slot < kLaneSlots;
        for (int c = 0; c < 4; ++c) source[k][c] = inRange ? machine.registers[slot][s.swizzle[c]] : zeros;
        direct = true;
        break;
      }
      case OperandKind::kFloatConstant:
        if (s.relative == 1) {
          const float* address = machine.registers[kSlotAddress][s.relativeComponent];
          for (int l = 0; l < N; ++l) {
            const float* row = ConstantRow(environment, s.index + static_cast<int>(address[l]));
            for (int c = 0; c < 4; ++c) out[c][l] = row[s.swizzle[c]];
          }
        } else {
          const float* row = ConstantRow(environment, s.index + (s.relative == 2 ? loopCounter : 0));
          for (int c = 0; c < 4; ++c) {
            const float v = row[s.swizzle[c]];
            for (int l = 0; l < N; ++l) out[c][l] = v;
          }
        }
        break;
      default:
        for (int c = 0; c < 4; ++c) {
          const float v = UniformValue(environment, s, loopCounter, c);
          for (int l = 0; l < N; ++l) out[c][l] = v;
        }
        break;
    }
    if (!direct) {
      for (int c = 0; c < 4; ++c) source[k][c] = out[c];
    }
    if (s.modifier == SourceModifier::DivideZ || s.modifier == SourceModifier::DivideW) {
      const int by = s.modifier == SourceModifier::DivideZ ? 2 : 3;
      alignas(64) float divisor[N];
      std::memcpy(divisor, source[k][by], sizeof divisor);
      for (int c = 0; c < 4; ++c) {
        for (int l = 0; l < N; ++l) out[c][l] = source[k][c][l] / divisor[l];
        source[k][c] = out[c];
      }
    } else if (s.modifier != SourceModifier::None) {
      for (int c = 0; c < 4; ++c) {
        for (int g = 0; g < N; g += kGroup) Store(out[c] + g, ApplyModifier(s.modifier, Load(source[k][c] + g)));
        source[k][c] = out[c];
      }
    }
  }

  // Components `reads` of source k as Evaluate takes them: the lanes of a register (lanes[c], advance 1),
  // or one value in every lane (a group's worth of it in splat[c], advance 0).
  void FetchValues(int k, const ExecutableSource& s, uint8_t reads, const float* (&lanes)[4], int (&advance)[4]) {
    const bool divide = s.modifier == SourceModifier::DivideZ || s.modifier == SourceModifier::DivideW;
    if (s.kind == OperandKind::kLane || divide || (s.kind == OperandKind::kFloatConstant && s.relative == 1)) {
      Fetch(k, s);
      for (int c = 0; c < 4; ++c) {
        lanes[c] = source[k][c];
        advance[c] = 1;
      }
      return;
    }
    const float* row = s.kind == OperandKind::kFloatConstant
                           ? ConstantRow(environment, s.index + (s.relative == 2 ? loopCounter : 0))
                           : nullptr;
    for (int c = 0; c < 4; ++c) {
      lanes[c] = splat[k][c];
      advance[c] = 0;
      if (!(reads & (1 << c))) continue;
      const float v = ApplyModifier(s.modifier, row ? row[s.swizzle[c]] : UniformValue(environment, s, loopCounter, c));
      for (float& lane : splat[k][c]) lane = v;
    }
  }
  alignas(32) float splat[4][4][kGroup];

  // Lanes whose predicate allows a write of component c.
  uint32_t PredicateLanes(const ExecutableInstruction& instruction, int c) const {
    if (!instruction.predicated) return kAll;
    const float* p = machine.registers[kSlotPredicate][instruction.predicate.swizzle[c]];
    bool invert = instruction.predicate.modifier == SourceModifier::Not;
    uint32_t lanes = 0;
    for (int l = 0; l < N; ++l) {
      if ((p[l] != 0.0f) != invert) lanes |= 1u << l;
    }
    return lanes;
  }

  uint32_t ScalarLanes(const ExecutableSource& s, int k) {
    Fetch(k, s);
    uint32_t lanes = 0;
    for (int l = 0; l < N; ++l) {
      if (source[k][0][l] != 0.0f) lanes |= 1u << l;
    }
    return lanes;
  }

  void Write(const ExecutableInstruction& instruction, uint8_t componentMask) {
    const ExecutableDestination& d = instruction.destination;
    if (d.kind != OperandKind::kLane) return;
    int slot = d.index + (d.relativeLoop ? loopCounter : 0);
    if (slot < 0 || slot >= kLaneSlots) return;
    uint8_t mask = d.mask & componentMask;
    for (int c = 0; c < 4; ++c) {
      if (!(mask & (1 << c))) continue;
      float* r = result[c];
      if (d.saturate) {
        for (int g = 0; g < N; g += kGroup) Store(r + g, Saturate(Load(r + g)));
      }
      float* target = machine.registers[slot][c];
      uint32_t lanes = active & PredicateLanes(instruction, c);
      if (lanes == kAll) {
        std::memcpy(target, r, sizeof(float) * N);
      } else {
        for (int l = 0; l < N; ++l) {
          if (lanes & (1u << l)) target[l] = r[l];
        }
      }
    }
  }

  // A kValue instruction: the sources, then semantics.h's Evaluate, a group of lanes at a time.
  // Flattened: the lane type's operations become vector instructions on registers.
  __attribute__((flatten)) void Value(const ExecutableInstruction& instruction) {
    const Opcode opcode = static_cast<Opcode>(instruction.opcode);
    const uint8_t mask = instruction.destination.mask;
    const float* lanes[4][4];  // set by FetchValues for every source that is read
    int advance[4][4];
    const int sources = std::min<int>(instruction.sourceCount, 4);
    for (int k = 0; k < sources; ++k)
      if (instruction.reads[k]) FetchValues(k, instruction.source[k], instruction.reads[k], lanes[k], advance[k]);
    // Every lane written: straight into the destination (a group's sources are read before its results
    // are stored, and no instruction reads another group's lanes); else through Write's masks.
    const ExecutableDestination& d = instruction.destination;
    const int slot = d.index + (d.relativeLoop ? loopCounter : 0);
    const bool direct = active == kAll && !instruction.predicated && d.kind == OperandKind::kLane;
    if (direct && (slot < 0 || slot >= kLaneSlots)) return;
    float(*out)[N] = direct ? machine.registers[slot] : result;
    uint8_t written = 0;
    for (int g = 0; g < N; g += kGroup) {
      V s[4][4], r[4];
      for (int k = 0; k < sources; ++k)
        for (int c = 0; c < 4; ++c)
          if (instruction.reads[k] & (1 << c)) s[k][c] = Load(lanes[k][c] + g * advance[k][c]);
      written = Evaluate(opcode, mask, instruction.compare, shader.pixel && N % 4 == 0, s, r);
      if (direct) written &= mask;
      for (int c = 0; c < 4; ++c)
        if (written & (1 << c)) Store(out[c] + g, direct && d.saturate ? Saturate(r[c]) : r[c]);
    }
    if (!direct) Write(instruction, written);
  }

  void Sample(const ExecutableInstruction& instruction) {
    Fetch(0, instruction.source[0]);
    SampleRequest request;
    request.sampler = instruction.sampler;
    request.mode = instruction.textureMode;
    request.lanes = N;
    request.quads = shader.pixel && (N % 4 == 0);
    for (int c = 0; c < 4; ++c) request.coordinate[c] = source[0][c];
    if (instruction.textureMode == TextureMode::kGradient) {
      Fetch(2, instruction.source[2]);
      Fetch(3, instruction.source[3]);
      for (int c = 0; c < 4; ++c) {
        request.gradientX[c] = source[2][c];
        request.gradientY[c] = source[3][c];
      }
    }
    alignas(64) float sampled[4][N];
    for (int c = 0; c < 4; ++c) request.result[c] = sampled[c];
    if (environment.sample) {
      environment.sample(environment.sampleContext, request);
    } else {
      for (int c = 0; c < 4; ++c)
        for (int l = 0; l < N; ++l) sampled[c][l] = c == 3 ? 1.0f : 0.0f;
    }
    // The sampler operand's swizzle (ps_3_0) rearranges the result.
    const uint8_t* swizzle = instruction.source[1].swizzle;
    for (int c = 0; c < 4; ++c) std::memcpy(result[c], sampled[swizzle[c]], sizeof(float) * N);
    Write(instruction, 0xF);
  }

  // Lanes of the current mask where compare(src0.x, src1.x) holds.
  uint32_t CompareLanes(const ExecutableInstruction& instruction) {
    Fetch(0, instruction.source[0]);
    Fetch(1, instruction.source[1]);
    uint32_t lanes = 0;
    for (int l = 0; l < N; ++l) {
      if (Compare(instruction.compare, source[0][0][l], source[1][0][l])) lanes |= 1u << l;
    }
    return lanes;
  }

  // Takes `lanes` out of the innermost frame of `kind` until it ends (break: the loop; ret: the call, or
  // the program when there is none).
  void Leave(uint32_t lanes, FrameKind kind) {
    lanes &= active;
    active &= ~lanes;
    for (int f = depth - 1; f >= 0 && stack[f].kind != kind; --f) stack[f].saved &= ~lanes;
  }

  // Back from a subroutine, at its own level, with the lanes it was called with; false outside one.
  bool Return(int& pc) {
    if (depth == 0 || stack[depth - 1].kind != kCallFrame) return false;
    active = stack[depth - 1].saved;
    pc = stack[depth - 1].start + 1;
    --depth;
    return true;
  }

  bool Push(const Frame& frame) {
    if (depth >= kStackDepth) return false;
    stack[depth++] = frame;
    return true;
  }

  uint32_t Run() {
    const auto& code = shader.code;
    const int count = static_cast<int>(code.size());
    long budget = kInstructionBudget;
    int pc = 0;
    while (pc >= 0) {
      // The end of the code, as a label, ends a subroutine that has no ret of its own.
      if (pc >= count && !Return(pc)) break;
      if (--budget < 0) break;
      const ExecutableInstruction& in = code[pc];
      const Opcode opcode = static_cast<Opcode>(in.opcode);
      // Arithmetic with no live lane does nothing; control flow still keeps the stack in order.
      if (active == 0 && (in.run != Run::kFlow || opcode == Opcode::Break || opcode == Opcode::BreakC ||
                          opcode == Opcode::BreakP)) {
        ++pc;
        continue;
      }
      switch (in.run) {
        case Run::kValue:
          Value(in);
          ++pc;
          continue;
        case Run::kSample:
          Sample(in);
          ++pc;
          continue;
        case Run::kKill:
          Fetch(0, in.source[0]);
          for (int l = 0; l < N; ++l) {
            if (!(active & (1u << l))) continue;
            for (int c = 0; c < 4; ++c) {
              if ((in.destination.mask & (1 << c)) && source[0][c][l] < 0.0f) killed |= 1u << l;
            }
          }
          ++pc;
          continue;
        default:
          break;
      }
      switch (opcode) {
        case Opcode::If: case Opcode::IfC: {
          uint32_t condition;
          if (opcode == Opcode::IfC) {
            condition = CompareLanes(in);
          } else if (in.source[0].kind == OperandKind::kBoolConstant) {
            bool value = in.source[0].index < 16 && environment.boolConstants[in.source[0].index] != 0;
            condition = value ? kAll : 0;
          } else {
            // if p0.c (with an optional not)
            condition = ScalarLanes(in.source[0], 0);
          }
          if (!Push({kIfFrame, active, condition, pc, 0, 0, 0})) return killed;
          active &= condition;
          if (active == 0 && in.target >= 0) {
            pc = in.target;
            continue;
          }
          break;
        }
        case Opcode::Else: {
          if (depth == 0) return killed;
          Frame& f = stack[depth - 1];
          active = f.saved & ~f.condition;
          if (active == 0 && in.target >= 0) {
            pc = in.target;
            continue;
          }
          break;
        }
        case Opcode::EndIf: {
          if (depth == 0) return killed;
          active = stack[--depth].saved;
          break;
        }
        case Opcode::Rep: case Opcode::Loop: {
          const ExecutableSource& counter = opcode == Opcode::Rep ? in.source[0] : in.source[1];
          const int* values = counter.index < 16 ? environment.intConstants[counter.index] : nullptr;
          int iterations = values ? std::clamp(values[0], 0, 255) : 0;
          Frame frame{kLoopFrame, active, 0, pc, iterations, 0, loopCounter};
          if (opcode == Opcode::Loop && values) {
            loopCounter = values[1];
            frame.step = values[2];
          }
          if (!Push(frame)) return killed;
          if (iterations == 0 || active == 0) {
            // Skip the body: the end instruction pops the frame.
            stack[depth - 1].remaining = 0;
            active = 0;
            if (in.target >= 0) {
              pc = in.target;
              continue;
            }
          }
          break;
        }
        case Opcode::EndRep: case Opcode::EndLoop: {
          if (depth == 0) return killed;
          Frame& f = stack[depth - 1];
          if (f.remaining > 0) --f.remaining;
          loopCounter += f.step;
          if (f.remaining > 0 && active != 0) {
            pc = f.start + 1;
            continue;
          }
          active = f.saved;
          loopCounter = f.savedLoopCounter;
          --depth;
          break;
        }
        case Opcode::Break:
          Leave(active, kLoopFrame);
          break;
        case Opcode::BreakC:
          Leave(CompareLanes(in), kLoopFrame);
          break;
        case Opcode::BreakP:
          Leave(ScalarLanes(in.source[0], 0), kLoopFrame);
          break;
        case Opcode::Call: case Opcode::CallNz: {
          uint32_t lanes = active;
          if (opcode == Opcode::CallNz) {
            if (in.source[1].kind == OperandKind::kBoolConstant) {
              bool value = in.source[1].index < 16 && environment.boolConstants[in.source[1].index] != 0;
              lanes = value ? active : 0;
            } else {
              lanes &= ScalarLanes(in.source[1], 1);
            }
          }
          if (lanes == 0 || in.target < 0) break;
          if (!Push({kCallFrame, active, 0, pc, 0, 0, 0})) return killed;
          active = lanes;
          pc = in.target + 1;
          continue;
        }
        case Opcode::Ret: {
          // At a subroutine's own level, back to the caller with the lanes it called with; at the main
          // program's, the end. Inside a block, the lanes that reach it are done with the subroutine (or
          // the program) and the others go on.
          if (Return(pc)) continue;
          if (depth == 0) return killed;
          Leave(active, kCallFrame);
          break;
        }
        case Opcode::Label:
          // Running into a label: the end of a subroutine without a ret of its own, or of the main program.
          if (Return(pc)) continue;
          return killed;
        default:
          break;
      }
      ++pc;
    }
    return killed;
  }
};

// An upper bound of the instructions the interpreter counts for code[begin, end), the subroutines it calls
// included (past `limit`, any number above it).
long InstructionBound(const ExecutableShader& shader, const Environment& environment, int begin, int end,
                      int calls, long limit) {
  const auto& code = shader.code;
  long total = 0;
  for (int pc = begin; pc < end && total <= limit; ++pc) {
    const ExecutableInstruction& in = code[pc];
    const Opcode opcode = static_cast<Opcode>(in.opcode);
    ++total;
    if ((opcode == Opcode::Loop || opcode == Opcode::Rep) && in.target > pc && in.target < end) {
      const ExecutableSource& counter = opcode == Opcode::Rep ? in.source[0] : in.source[1];
      const long iterations = counter.index < 16 ? std::clamp(environment.intConstants[counter.index][0], 0, 255) : 0;
      const long body = InstructionBound(shader, environment, pc + 1, in.target, calls, limit);
      total += std::max(iterations, 1L) * (body + 1);
      pc = in.target;
    } else if ((opcode == Opcode::Call || opcode == Opcode::CallNz) && in.target >= 0) {
      if (calls >= kStackDepth) return limit + 1;
      int last = in.target + 1;
      while (last < static_cast<int>(code.size()) && static_cast<Opcode>(code[last].opcode) != Opcode::Label) ++last;
      total += 1 + InstructionBound(shader, environment, in.target + 1, last, calls + 1, limit);
    }
  }
  return total;
}

// Registers a run starts from: temporaries, outputs, a0 and p0 cleared.
template <int Lanes>
void ClearRegisters(const ExecutableShader& shader, Machine<Lanes>& machine, bool temporariesToo = true) {
  int temporaries = temporariesToo ? std::clamp(shader.temporariesUsed, 0, kTemporaries) : 0;
  std::memset(machine.registers[kSlotTemp], 0, sizeof(float) * 4 * Lanes * temporaries);
  int outputs = 0;
  for (int o = 0; o < kOutputs; ++o) {
    if (shader.outputsWritten & (1u << o)) outputs = o + 1;
  }
  std::memset(machine.registers[kSlotOutput], 0, sizeof(float) * 4 * Lanes * outputs);
  std::memset(machine.registers[kSlotAddress], 0, sizeof(float) * 4 * Lanes * 2);
}

// Out of line: the interpreter's large frame is not set up for the compiled path, which runs once a batch.
template <int Lanes>
__attribute__((noinline)) uint32_t Interpret(const ExecutableShader& shader, const Environment& environment,
                                             Machine<Lanes>& machine) {
  ClearRegisters(shader, machine);
  Runner<Lanes> runner(shader, environment, machine);
  return runner.Run();
}

}  // namespace

template <int Lanes>
uint32_t Execute(const ExecutableShader& shader, const Environment& environment, Machine<Lanes>& machine) {
  if constexpr (Lanes == kWideLanes) {
    if (shader.compiled.valid) {
      for (uint16_t at : shader.compiled.clearFirst) {
        typedef float V8 __attribute__((vector_size(32), aligned(32), may_alias));
        V8* row = reinterpret_cast<V8*>(machine.registers[at >> 2][at & 3]);
        for (int h = 0; h < Lanes / 8; ++h) row[h] = V8{};
      }
      return RunCompiled(shader, environment, machine);
    }
    // A program with flow control made into a kernel: it runs it when the interpreter would not stop it
    // at the budget (known once per draw, as the constants are).
    if (shader.compiled.kernel) {
      bool bounded = environment.identity != 0 && machine.uniformsIdentity == environment.identity &&
                     machine.uniformsShader == &shader;
      if (!bounded && InstructionBound(shader, environment, 0, shader.mainEnd, 0, kInstructionBudget) <= kInstructionBudget) {
        machine.uniformsIdentity = environment.identity;
        machine.uniformsShader = &shader;
        bounded = true;
      }
      if (bounded) {
        // Temporaries live in the kernel, unless aL-relative operands keep every register in the machine.
        ClearRegisters(shader, machine, shader.relativeLanes);
        return RunKernel(shader, environment, machine);
      }
    }
  }
  return Interpret(shader, environment, machine);
}

template uint32_t Execute<4>(const ExecutableShader&, const Environment&, Machine<4>&);
template uint32_t Execute<kWideLanes>(const ExecutableShader&, const Environment&, Machine<kWideLanes>&);

void ApplyDefinitions(const ExecutableShader& shader, float (*floatConstants)[4], int floatCount,
                      int (*intConstants)[4], int* boolConstants) {
  for (const auto& d : shader.floatDefinitions) {
    if (d.index >= 0 && d.index < floatCount) std::memcpy(floatConstants[d.index], d.value, sizeof(d.value));
  }
  for (const auto& d : shader.intDefinitions) {
    if (d.index >= 0 && d.index < 16) std::memcpy(intConstants[d.index], d.value, sizeof(d.value));
  }
  for (const auto& d : shader.boolDefinitions) {
    if (d.index >= 0 && d.index < 16) boolConstants[d.index] = d.value;
  }
}

extern const ExecuteFunctions kExecuteFunctions = {&Execute<4>, &Execute<kWideLanes>, &RunCompiled,
                                                   &CompileStraightLine, &ComponentsRead, &ApplyDefinitions,
                                                   &PrepareKernelCall};

PLATFORM_ISA_END
}  // namespace platform::shader
