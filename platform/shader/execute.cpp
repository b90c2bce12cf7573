// The shader interpreter: runs ExecutableShader records over a batch of SIMD lanes.
#include "shader/execute.h"
#include "shader/execute_math.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace platform::shader {
PLATFORM_ISA_BEGIN
namespace {

constexpr int kStackDepth = 64;
// Executed-instruction budget of one run: a hostile program cannot hang the renderer.
constexpr long kInstructionBudget = 1L << 20;

enum Opcode : uint16_t {
  kNop = 0, kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kRsq = 7, kDp3 = 8, kDp4 = 9,
  kMin = 10, kMax = 11, kSlt = 12, kSge = 13, kExp = 14, kLog = 15, kLit = 16, kDst = 17, kLrp = 18,
  kFrc = 19, kCall = 25, kCallnz = 26, kLoop = 27, kRet = 28, kEndloop = 29, kLabel = 30, kPow = 32,
  kCrs = 33, kSgn = 34, kAbs = 35, kNrm = 36, kSincos = 37, kRep = 38, kEndrep = 39, kIf = 40,
  kIfc = 41, kElse = 42, kEndif = 43, kBreak = 44, kBreakc = 45, kMova = 46, kTexkill = 65,
  kTexld = 66, kExpp = 78, kLogp = 79, kCmp = 88, kDp2add = 90, kDsx = 91, kDsy = 92, kTexldd = 93,
  kSetp = 94, kTexldl = 95, kBreakp = 96,
};

template <int N>
struct Runner {
  static constexpr uint32_t kAll = N >= 32 ? 0xFFFFFFFFu : ((1u << N) - 1u);

  const ExecutableShader& shader;
  const Environment& environment;
  Machine<N>& machine;

  struct Frame {
    uint8_t kind;  // 0 if, 1 loop, 2 call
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

  const float* ConstantRow(int index) const {
    static const float kZero[4] = {0, 0, 0, 0};
    if (index < 0 || index >= environment.floatConstantCount) return kZero;
    return environment.floatConstants[index];
  }

  // Points source[k][c] at the lanes of component c of source k, after swizzle and modifier.
  void Fetch(int k, const ExecutableSource& s) {
    float(*out)[N] = fetched[k];
    bool direct = false;
    switch (s.kind) {
      case OperandKind::kLane: {
        int slot = s.index;
        if (s.relative == 2) slot += loopCounter;
        bool inRange = slot >= 0 && slot < kLaneSlots;
        for (int c = 0; c < 4; ++c) {
          source[k][c] = inRange ? machine.registers[slot][s.swizzle[c]] : zeros;
        }
        direct = true;
        break;
      }
      case OperandKind::kFloatConstant: {
        if (s.relative == 1) {
          const float* address = machine.registers[kSlotAddress][s.relativeComponent];
          for (int l = 0; l < N; ++l) {
            const float* row = ConstantRow(s.index + static_cast<int>(address[l]));
            for (int c = 0; c < 4; ++c) out[c][l] = row[s.swizzle[c]];
          }
        } else {
          const float* row = ConstantRow(s.index + (s.relative == 2 ? loopCounter : 0));
          for (int c = 0; c < 4; ++c) {
            float v = row[s.swizzle[c]];
            for (int l = 0; l < N; ++l) out[c][l] = v;
          }
        }
        break;
      }
      case OperandKind::kIntConstant: {
        const int* row = s.index < 16 ? environment.intConstants[s.index] : nullptr;
        for (int c = 0; c < 4; ++c) {
          float v = row ? static_cast<float>(row[s.swizzle[c]]) : 0.0f;
          for (int l = 0; l < N; ++l) out[c][l] = v;
        }
        break;
      }
      case OperandKind::kBoolConstant: {
        float v = (s.index < 16 && environment.boolConstants[s.index]) ? 1.0f : 0.0f;
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < N; ++l) out[c][l] = v;
        break;
      }
      case OperandKind::kLoopCounter: {
        float v = static_cast<float>(loopCounter);
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < N; ++l) out[c][l] = v;
        break;
      }
      case OperandKind::kNone:
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < N; ++l) out[c][l] = 0.0f;
        break;
    }
    if (!direct) {
      for (int c = 0; c < 4; ++c) source[k][c] = out[c];
    }
    if (s.modifier == SourceModifier::None) return;
    for (int c = 0; c < 4; ++c) {
      const float* in = source[k][c];
      float* o = out[c];
      switch (s.modifier) {
        case SourceModifier::Negate: for (int l = 0; l < N; ++l) o[l] = -in[l]; break;
        case SourceModifier::Bias: for (int l = 0; l < N; ++l) o[l] = in[l] - 0.5f; break;
        case SourceModifier::BiasNegate: for (int l = 0; l < N; ++l) o[l] = -(in[l] - 0.5f); break;
        case SourceModifier::Sign: for (int l = 0; l < N; ++l) o[l] = 2.0f * (in[l] - 0.5f); break;
        case SourceModifier::SignNegate: for (int l = 0; l < N; ++l) o[l] = -2.0f * (in[l] - 0.5f); break;
        case SourceModifier::Complement: for (int l = 0; l < N; ++l) o[l] = 1.0f - in[l]; break;
        case SourceModifier::X2: for (int l = 0; l < N; ++l) o[l] = 2.0f * in[l]; break;
        case SourceModifier::X2Negate: for (int l = 0; l < N; ++l) o[l] = -2.0f * in[l]; break;
        case SourceModifier::Abs: for (int l = 0; l < N; ++l) o[l] = std::fabs(in[l]); break;
        case SourceModifier::AbsNegate: for (int l = 0; l < N; ++l) o[l] = -std::fabs(in[l]); break;
        case SourceModifier::Not: for (int l = 0; l < N; ++l) o[l] = in[l] != 0.0f ? 0.0f : 1.0f; break;
        case SourceModifier::DivideZ:
        case SourceModifier::DivideW: {
          // Divides by the swizzled z or w component, which is read before it is changed.
          break;
        }
        case SourceModifier::None: break;
      }
      source[k][c] = o;
    }
    if (s.modifier == SourceModifier::DivideZ || s.modifier == SourceModifier::DivideW) {
      int by = s.modifier == SourceModifier::DivideZ ? 2 : 3;
      alignas(64) float divisor[N];
      for (int l = 0; l < N; ++l) divisor[l] = source[k][by][l];
      for (int c = 0; c < 4; ++c) {
        const float* in = source[k][c];
        for (int l = 0; l < N; ++l) out[c][l] = in[l] / divisor[l];
        source[k][c] = out[c];
      }
    }
  }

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
        for (int l = 0; l < N; ++l) r[l] = Saturate(r[l]);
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

  void Derivative(bool x, const float* in, float* out) {
    for (int q = 0; q + 3 < N; q += 4) {
      if (x) {
        float top = in[q + 1] - in[q];
        float bottom = in[q + 3] - in[q + 2];
        out[q] = out[q + 1] = top;
        out[q + 2] = out[q + 3] = bottom;
      } else {
        float left = in[q + 2] - in[q];
        float right = in[q + 3] - in[q + 1];
        out[q] = out[q + 2] = left;
        out[q + 1] = out[q + 3] = right;
      }
    }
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

  // Removes lanes from the innermost loop until it ends.
  void Break(uint32_t lanes) {
    lanes &= active;
    active &= ~lanes;
    for (int f = depth - 1; f >= 0 && stack[f].kind != 1; --f) stack[f].saved &= ~lanes;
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
    while (pc >= 0 && pc < count) {
      if (--budget < 0) break;
      const ExecutableInstruction& in = code[pc];
      // Arithmetic with no live lane does nothing; control flow still keeps the stack in order.
      bool control = in.opcode == kCall || in.opcode == kCallnz || in.opcode == kLoop || in.opcode == kRet ||
                     in.opcode == kEndloop || in.opcode == kLabel || in.opcode == kRep || in.opcode == kEndrep ||
                     in.opcode == kIf || in.opcode == kIfc || in.opcode == kElse || in.opcode == kEndif;
      if (!control && active == 0) {
        ++pc;
        continue;
      }
      switch (in.opcode) {
        case kNop: break;
        case kMov:
        case kMova: {
          Fetch(0, in.source[0]);
          for (int c = 0; c < 4; ++c) {
            const float* a = source[0][c];
            if (in.opcode == kMova) {
              for (int l = 0; l < N; ++l) result[c][l] = std::floor(a[l] + 0.5f);
            } else {
              std::memcpy(result[c], a, sizeof(float) * N);
            }
          }
          Write(in, 0xF);
          break;
        }
        case kAdd: case kSub: case kMul: case kMin: case kMax: case kSlt: case kSge: {
          Fetch(0, in.source[0]);
          Fetch(1, in.source[1]);
          for (int c = 0; c < 4; ++c) {
            if (!(in.destination.mask & (1 << c))) continue;
            const float* a = source[0][c];
            const float* b = source[1][c];
            float* r = result[c];
            switch (in.opcode) {
              case kAdd: for (int l = 0; l < N; ++l) r[l] = a[l] + b[l]; break;
              case kSub: for (int l = 0; l < N; ++l) r[l] = a[l] - b[l]; break;
              case kMul: for (int l = 0; l < N; ++l) r[l] = a[l] * b[l]; break;
              case kMin: for (int l = 0; l < N; ++l) r[l] = Minimum(a[l], b[l]); break;
              case kMax: for (int l = 0; l < N; ++l) r[l] = Maximum(a[l], b[l]); break;
              case kSlt: for (int l = 0; l < N; ++l) r[l] = a[l] < b[l] ? 1.0f : 0.0f; break;
              default: for (int l = 0; l < N; ++l) r[l] = a[l] >= b[l] ? 1.0f : 0.0f; break;
            }
          }
          Write(in, 0xF);
          break;
        }
        case kMad: case kLrp: case kCmp: {
          Fetch(0, in.source[0]);
          Fetch(1, in.source[1]);
          Fetch(2, in.source[2]);
          for (int c = 0; c < 4; ++c) {
            if (!(in.destination.mask & (1 << c))) continue;
            const float* a = source[0][c];
            const float* b = source[1][c];
            const float* d = source[2][c];
            float* r = result[c];
            if (in.opcode == kMad) {
              for (int l = 0; l < N; ++l) r[l] = a[l] * b[l] + d[l];
            } else if (in.opcode == kLrp) {
              for (int l = 0; l < N; ++l) r[l] = d[l] + a[l] * (b[l] - d[l]);
            } else {
              for (int l = 0; l < N; ++l) r[l] = a[l] >= 0.0f ? b[l] : d[l];
            }
          }
          Write(in, 0xF);
          break;
        }
        case kRcp: case kRsq: case kExp: case kLog: case kExpp: case kLogp: case kFrc: case kAbs: case kSgn: {
          Fetch(0, in.source[0]);
          bool scalar = in.opcode != kFrc && in.opcode != kAbs && in.opcode != kSgn;
          for (int c = 0; c < 4; ++c) {
            if (!(in.destination.mask & (1 << c))) continue;
            const float* a = source[0][scalar ? 0 : c];
            float* r = result[c];
            switch (in.opcode) {
              case kRcp: for (int l = 0; l < N; ++l) r[l] = Reciprocal(a[l]); break;
              case kRsq: for (int l = 0; l < N; ++l) r[l] = ReciprocalRoot(a[l]); break;
              case kExp: case kExpp: for (int l = 0; l < N; ++l) r[l] = Exp2(a[l]); break;
              case kLog: case kLogp: for (int l = 0; l < N; ++l) r[l] = Log2(a[l]); break;
              case kFrc: for (int l = 0; l < N; ++l) r[l] = a[l] - std::floor(a[l]); break;
              case kAbs: for (int l = 0; l < N; ++l) r[l] = std::fabs(a[l]); break;
              default: for (int l = 0; l < N; ++l) r[l] = Sign(a[l]); break;
            }
          }
          Write(in, 0xF);
          break;
        }
        case kPow: {
          Fetch(0, in.source[0]);
          Fetch(1, in.source[1]);
          for (int l = 0; l < N; ++l) result[0][l] = Power(source[0][0][l], source[1][0][l]);
          for (int c = 1; c < 4; ++c) std::memcpy(result[c], result[0], sizeof(float) * N);
          Write(in, 0xF);
          break;
        }
        case kDp3: case kDp4: case kDp2add: {
          Fetch(0, in.source[0]);
          Fetch(1, in.source[1]);
          const float* const* a = source[0];
          const float* const* b = source[1];
          float* r = result[0];
          if (in.opcode == kDp3) {
            for (int l = 0; l < N; ++l) r[l] = a[0][l] * b[0][l] + a[1][l] * b[1][l] + a[2][l] * b[2][l];
          } else if (in.opcode == kDp4) {
            for (int l = 0; l < N; ++l)
              r[l] = a[0][l] * b[0][l] + a[1][l] * b[1][l] + a[2][l] * b[2][l] + a[3][l] * b[3][l];
          } else {
            Fetch(2, in.source[2]);
            const float* d = source[2][0];
            for (int l = 0; l < N; ++l) r[l] = a[0][l] * b[0][l] + a[1][l] * b[1][l] + d[l];
          }
          for (int c = 1; c < 4; ++c) std::memcpy(result[c], r, sizeof(float) * N);
          Write(in, 0xF);
          break;
        }
        case kNrm: {
          Fetch(0, in.source[0]);
          const float* const* a = source[0];
          for (int l = 0; l < N; ++l) {
            float dot = a[0][l] * a[0][l] + a[1][l] * a[1][l] + a[2][l] * a[2][l];
            float f = NormalizeFactor(dot);
            for (int c = 0; c < 4; ++c) result[c][l] = a[c][l] * f;
          }
          Write(in, 0xF);
          break;
        }
        case kCrs: {
          Fetch(0, in.source[0]);
          Fetch(1, in.source[1]);
          const float* const* a = source[0];
          const float* const* b = source[1];
          for (int l = 0; l < N; ++l) {
            result[0][l] = a[1][l] * b[2][l] - a[2][l] * b[1][l];
            result[1][l] = a[2][l] * b[0][l] - a[0][l] * b[2][l];
            result[2][l] = a[0][l] * b[1][l] - a[1][l] * b[0][l];
          }
          Write(in, 0x7);
          break;
        }
        case kSincos: {
          Fetch(0, in.source[0]);
          for (int l = 0; l < N; ++l) {
            float v = source[0][0][l];
            result[0][l] = std::cos(v);
            result[1][l] = std::sin(v);
          }
          Write(in, 0x3);
          break;
        }
        case kLit: {
          Fetch(0, in.source[0]);
          const float* const* a = source[0];
          for (int l = 0; l < N; ++l) {
            float power = std::clamp(a[3][l], -127.9961f, 127.9961f);
            result[0][l] = 1.0f;
            result[1][l] = 0.0f;
            result[2][l] = 0.0f;
            result[3][l] = 1.0f;
            if (a[0][l] > 0.0f) {
              result[1][l] = a[0][l];
              if (a[1][l] > 0.0f) result[2][l] = std::pow(a[1][l], power);
            }
          }
          Write(in, 0xF);
          break;
        }
        case kDst: {
          Fetch(0, in.source[0]);
          Fetch(1, in.source[1]);
          for (int l = 0; l < N; ++l) {
            result[0][l] = 1.0f;
            result[1][l] = source[0][1][l] * source[1][1][l];
            result[2][l] = source[0][2][l];
            result[3][l] = source[1][3][l];
          }
          Write(in, 0xF);
          break;
        }
        case kDsx: case kDsy: {
          Fetch(0, in.source[0]);
          for (int c = 0; c < 4; ++c) {
            if (shader.pixel && N % 4 == 0) {
              Derivative(in.opcode == kDsx, source[0][c], result[c]);
            } else {
              for (int l = 0; l < N; ++l) result[c][l] = 0.0f;
            }
          }
          Write(in, 0xF);
          break;
        }
        case kSetp: {
          Fetch(0, in.source[0]);
          Fetch(1, in.source[1]);
          for (int c = 0; c < 4; ++c)
            for (int l = 0; l < N; ++l)
              result[c][l] = Compare(in.compare, source[0][c][l], source[1][c][l]) ? 1.0f : 0.0f;
          Write(in, 0xF);
          break;
        }
        case kTexkill: {
          Fetch(0, in.source[0]);
          for (int l = 0; l < N; ++l) {
            if (!(active & (1u << l))) continue;
            for (int c = 0; c < 4; ++c) {
              if ((in.destination.mask & (1 << c)) && source[0][c][l] < 0.0f) killed |= 1u << l;
            }
          }
          break;
        }
        case kTexld: case kTexldd: case kTexldl:
          Sample(in);
          break;

        // Control flow.
        case kIf: case kIfc: {
          uint32_t condition;
          if (in.opcode == kIfc) {
            condition = CompareLanes(in);
          } else if (in.source[0].kind == OperandKind::kBoolConstant) {
            bool value = in.source[0].index < 16 && environment.boolConstants[in.source[0].index] != 0;
            condition = value ? kAll : 0;
          } else {
            // if p0.c (with an optional not)
            condition = ScalarLanes(in.source[0], 0);
          }
          if (!Push({0, active, condition, pc, 0, 0, 0})) return killed;
          active &= condition;
          if (active == 0 && in.target >= 0) {
            pc = in.target;
            continue;
          }
          break;
        }
        case kElse: {
          if (depth == 0) return killed;
          Frame& f = stack[depth - 1];
          active = f.saved & ~f.condition;
          if (active == 0 && in.target >= 0) {
            pc = in.target;
            continue;
          }
          break;
        }
        case kEndif: {
          if (depth == 0) return killed;
          active = stack[--depth].saved;
          break;
        }
        case kRep: case kLoop: {
          const ExecutableSource& counter = in.opcode == kRep ? in.source[0] : in.source[1];
          const int* values = counter.index < 16 ? environment.intConstants[counter.index] : nullptr;
          int iterations = values ? std::clamp(values[0], 0, 255) : 0;
          Frame frame{1, active, 0, pc, iterations, 0, loopCounter};
          if (in.opcode == kLoop && values) {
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
        case kEndrep: case kEndloop: {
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
        case kBreak:
          Break(active);
          break;
        case kBreakc:
          Break(CompareLanes(in));
          break;
        case kBreakp:
          Break(ScalarLanes(in.source[0], 0));
          break;
        case kCall: case kCallnz: {
          uint32_t lanes = active;
          if (in.opcode == kCallnz) {
            if (in.source[1].kind == OperandKind::kBoolConstant) {
              bool value = in.source[1].index < 16 && environment.boolConstants[in.source[1].index] != 0;
              lanes = value ? active : 0;
            } else {
              lanes &= ScalarLanes(in.source[1], 1);
            }
          }
          if (lanes == 0 || in.target < 0) break;
          if (!Push({2, active, 0, pc, 0, 0, 0})) return killed;
          active = lanes;
          pc = in.target + 1;
          continue;
        }
        case kRet: {
          // Back to the caller; a ret outside any subroutine ends the program.
          int f = depth - 1;
          while (f >= 0 && stack[f].kind != 2) --f;
          if (f < 0) return killed;
          active = stack[f].saved;
          pc = stack[f].start + 1;
          depth = f;
          continue;
        }
        case kLabel:
          // Running into a subroutine's label means the main program has ended.
          return killed;
        default:
          break;
      }
      ++pc;
    }
    return killed;
  }
};

// Out of line: the interpreter's large frame is not set up for the compiled path, which runs once a batch.
template <int Lanes>
__attribute__((noinline)) uint32_t Interpret(const ExecutableShader& shader, const Environment& environment,
                                             Machine<Lanes>& machine) {
  int temporaries = std::clamp(shader.temporariesUsed, 0, kTemporaries);
  std::memset(machine.registers[kSlotTemp], 0, sizeof(float) * 4 * Lanes * temporaries);
  int outputs = 0;
  for (int o = 0; o < kOutputs; ++o) {
    if (shader.outputsWritten & (1u << o)) outputs = o + 1;
  }
  std::memset(machine.registers[kSlotOutput], 0, sizeof(float) * 4 * Lanes * outputs);
  std::memset(machine.registers[kSlotAddress], 0, sizeof(float) * 4 * Lanes * 2);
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
                                                   &CompileStraightLine, &ComponentsRead, &ApplyDefinitions};

PLATFORM_ISA_END
}  // namespace platform::shader
