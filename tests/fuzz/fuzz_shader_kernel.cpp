// Differential fuzzing of the shader paths. The input drives a generator of valid ps_3_0 and vs_3_0 programs,
// and the values of 32 lanes. A program without flow control runs as interpreted steps, as a machine-code
// kernel (when one can be made) and on the 4-lane interpreter, quad by quad; one with flow control (if/else
// on comparisons, predicates and bools, rep and loop with aL-relative operands, break, breakc, breakp,
// call, callnz and ret, predicated writes, and texkill, lookups and derivatives in branches) runs on the
// interpreter of the whole batch, on the 4-lane interpreter and as a kernel of its instructions. Every
// output component and the texkill lanes must have the same bits on all of them. Texture steps read a
// made-up function of their coordinates, or small textures through the raster side's sampler, which
// straight-line kernels may read inline.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_bytes.h"
#include "raster/stages.h"
#include "shader/assemble.h"
#include "shader/execute.h"
#include "shader/program.h"

namespace {

namespace shader = platform::shader;
namespace raster = platform::raster;
constexpr int N = shader::kWideLanes;

using fuzz::Bytes;
using fuzz::FromBits;
uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Values where the paths could part: signed zeros, infinities, NaNs (quiet, signalling, with a payload),
// the largest and smallest floats, denormals, 1 and its neighbours (rcp and rsq treat 1 apart), integers
// and halves (frc, floor), the texture coordinates' limits.
float Special(uint32_t which) {
  static const float kValues[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 0.25f,
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      FromBits(0x7FC00000u), FromBits(0xFFC00000u), FromBits(0x7FA00000u), FromBits(0x7FC12345u),
      FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-40f, -1e-40f, FromBits(1u), 1e-30f, 3e30f, -1e20f,
      1.00000012f, 0.99999994f, 16777216.0f, 8388607.5f, 1.0e8f, -1.0e8f, 3.0f, -2.5f,
  };
  return kValues[which % (sizeof kValues / sizeof kValues[0])];
}

float Value(Bytes& bytes) {
  const uint32_t kind = bytes.Byte();
  if (kind < 96) return Special(kind);
  if (kind < 144) return static_cast<float>(static_cast<int8_t>(bytes.Byte())) / 8.0f;
  if (kind < 160) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | bytes.Byte();
    return FromBits(bits);
  }
  const float mantissa = 1.0f + static_cast<float>(bytes.Byte() << 8 | bytes.Byte()) / 65536.0f;
  const int exponent = static_cast<int>(bytes.Below(41)) - 20;
  return std::ldexp(kind & 1 ? -mantissa : mantissa, exponent);
}

// A def's value: finite (the assembler reads decimal numbers), printed so that it reads back exactly.
float FiniteValue(Bytes& bytes) {
  float v = Value(bytes);
  return std::isfinite(v) ? v : 1.5f;
}

std::string Number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

const char* const kComponents = "xyzw";

std::string Mask(uint32_t mask) {
  if (mask == 0xF) return "";
  std::string text = ".";
  for (int c = 0; c < 4; ++c)
    if (mask & (1u << c)) text += kComponents[c];
  return text;
}

constexpr int kTemps = 8;
constexpr int kInputRegisters = 4;
constexpr int kConstants = 12;  // c0-c7 from the draw, c8-c11 from defs only
constexpr int kSamplers = 4;

struct Generated {
  std::string text;
  bool pixel = false;
  bool flow = false;  // made with flow control
  bool usesTexture = false;
  uint32_t addressMask = 0;  // a0 components mova writes
};

class Generator {
 public:
  Generator(Bytes& bytes, bool pixel) : bytes_(bytes), pixel_(pixel) {}

  Generated Make() {
    Generated out;
    out.pixel = pixel_;
    std::string& t = out.text;
    if (pixel_) {
      t = "ps_3_0\n";
      for (int v = 0; v < kInputRegisters; ++v) t += "dcl_texcoord" + std::to_string(v) + " v" + std::to_string(v) + "\n";
    } else {
      t = "vs_3_0\ndcl_position v0\n";
      for (int v = 1; v < kInputRegisters; ++v) t += "dcl_texcoord" + std::to_string(v - 1) + " v" + std::to_string(v) + "\n";
      t += "dcl_position o0\n";
      for (int o = 1; o < outputs(); ++o) t += "dcl_texcoord" + std::to_string(o - 1) + " o" + std::to_string(o) + "\n";
    }
    for (int s = 0; s < kSamplers; ++s) t += "dcl_2d s" + std::to_string(s) + "\n";
    const int defs = static_cast<int>(bytes_.Below(4));
    for (int d = 0; d < defs; ++d) {
      t += "def c" + std::to_string(bytes_.Below(kConstants));
      for (int c = 0; c < 4; ++c) t += ", " + Number(FiniteValue(bytes_));
      t += "\n";
    }
    // A quarter of the programs may use the instructions that call the C library (exp, log, pow, ...).
    fallback_ = bytes_.OneIn(4);
    flow_ = bytes_.OneIn(2);
    out.flow = flow_;
    if (flow_) {
      // Loop counters: few iterations, starts and steps that take aL out of the registers' range too.
      for (int i = 0; i < 4; ++i)
        t += "defi i" + std::to_string(i) + ", " + std::to_string(bytes_.Below(6)) + ", " +
             std::to_string(static_cast<int>(bytes_.Below(10)) - 3) + ", " +
             std::to_string(static_cast<int>(bytes_.Below(6)) - 2) + ", 0\n";
      t += std::string("defb b0, ") + (bytes_.OneIn(2) ? "true" : "false") + "\ndefb b1, true\n";
      subroutines_ = static_cast<int>(bytes_.Below(3));
    }
    const int count = 1 + static_cast<int>(bytes_.Below(10));
    std::string body;
    for (int i = 0; i < count; ++i) body += Statement(0) + "\n";
    std::string tail;
    if (flow_) {
      // Subroutine s may call only those after it: no recursion.
      for (int sub = 0; sub < subroutines_; ++sub) {
        current_ = sub;
        tail += "label l" + std::to_string(sub) + "\n";
        const int lines = 1 + static_cast<int>(bytes_.Below(5));
        for (int i = 0; i < lines; ++i) tail += Statement(0) + "\n";
        tail += "ret\n";
      }
    }
    t += body;
    // Temporaries are what the paths keep apart; outputs are what they show. Unwritten outputs take them.
    for (int o = 0; o < outputs(); ++o) {
      if (outputWritten_ & (1u << o)) continue;
      t += "mov " + Output(o) + ", r" + std::to_string(pixel_ ? bytes_.Below(kTemps) : o % kTemps) + "\n";
    }
    if (flow_) t += "ret\n" + tail;
    out.usesTexture = usesTexture_;
    out.addressMask = addressMask_;
    return out;
  }

 private:
  int outputs() const { return pixel_ ? 4 : 8; }
  std::string Output(int o) const { return (pixel_ ? "oC" : "o") + std::to_string(o); }

  std::string Swizzle(bool replicate) {
    if (replicate) return std::string(".") + kComponents[bytes_.Below(4)];
    switch (bytes_.Below(4)) {
      case 0: return "";
      case 1: return std::string(".") + kComponents[bytes_.Below(4)];
      default: {
        std::string s = ".";
        for (int c = 0; c < 4; ++c) s += kComponents[bytes_.Below(4)];
        return s;
      }
    }
  }

  std::string Register() {
    if (aL_ > 0 && bytes_.OneIn(3)) {
      // Through aL: constants, and in pixel shaders the inputs.
      const std::string offset = " + " + std::to_string(bytes_.Below(kConstants));
      if (pixel_ && bytes_.OneIn(2)) return "v[aL" + offset + "]";
      return "c[aL" + offset + "]";
    }
    switch (bytes_.Below(8)) {
      case 0: case 1: case 2: return "v" + std::to_string(bytes_.Below(kInputRegisters));
      case 3: case 4: return "c" + std::to_string(bytes_.Below(kConstants));
      default: return "r" + std::to_string(bytes_.Below(kTemps));
    }
  }

  std::string Source(bool replicate = false) {
    const std::string name = Register() + Swizzle(replicate);
    switch (bytes_.Below(8)) {
      case 0: return "-" + name;
      case 1: return "|" + name + "|";
      case 2: return "-|" + name + "|";
      default: return name;
    }
  }

  uint32_t RandomMask() {
    const uint32_t mask = bytes_.Below(3) == 0 ? 0xF : bytes_.Below(16);
    return mask ? mask : 0xF;
  }

  // A temporary mostly; an output now and then (written whole or in part before the end).
  std::string Destination(uint32_t mask, bool temporaryOnly = false) {
    if (!temporaryOnly && !pixel_ && aL_ > 0 && bytes_.OneIn(5)) {
      // o[aL + n]: any output from n on, and past them (the interpreter writes whatever slot it reaches).
      outputWritten_ |= 0xFFu;
      return "o[aL + " + std::to_string(bytes_.Below(outputs())) + "]" + Mask(mask);
    }
    if (!temporaryOnly && bytes_.OneIn(6)) {
      const int o = static_cast<int>(bytes_.Below(outputs()));
      outputWritten_ |= 1u << o;
      return Output(o) + Mask(mask);
    }
    return "r" + std::to_string(bytes_.Below(kTemps)) + Mask(mask);
  }

  std::string Saturate() { return bytes_.OneIn(4) ? "_sat" : ""; }

  std::string Plain(const char* op, int sources, bool scalar = false) {
    std::string line = std::string(op) + Saturate() + " " + Destination(RandomMask());
    for (int k = 0; k < sources; ++k) line += ", " + Source(scalar);
    return line;
  }

  std::string Texture() {
    usesTexture_ = true;
    const std::string sampler = "s" + std::to_string(bytes_.Below(kSamplers)) + (bytes_.OneIn(3) ? Swizzle(false) : "");
    const std::string head = Saturate() + " " + Destination(RandomMask(), true) + ", " + Source() + ", " + sampler;
    if (!pixel_) return "texldl" + head;
    switch (bytes_.Below(5)) {
      case 0: return "texldp" + head;
      case 1: return "texldb" + head;
      case 2: return "texldl" + head;
      case 3: return "texldd" + head + ", " + Source() + ", " + Source();
      default: return "texld" + head;
    }
  }

  std::string Instruction() {
    if (fallback_ && bytes_.OneIn(4)) {
      switch (bytes_.Below(6)) {
        case 0: return Plain("exp", 1, true);
        case 1: return Plain("log", 1, true);
        case 2: return Plain("pow", 2, true);
        case 3: {
          static const char* const kMasks[] = {".x", ".y", ".xy"};
          return "sincos" + Saturate() + " r" + std::to_string(bytes_.Below(kTemps)) + kMasks[bytes_.Below(3)] + ", " +
                 Source(true);
        }
        case 4: return "m4x4 " + Destination(0xF, true) + ", " + Source() + ", c" + std::to_string(bytes_.Below(kConstants - 3));
        default:
          if (!pixel_) return bytes_.OneIn(2) ? Plain("lit", 1) : Plain("dst", 2);
          return Plain("exp", 1, true);
      }
    }
    const uint32_t pick = bytes_.Below(pixel_ ? 24 : 23);
    switch (pick) {
      case 0: return Plain("mov", 1);
      case 1: return Plain("add", 2);
      case 2: return Plain("sub", 2);
      case 3: return Plain("mul", 2);
      case 4: return Plain("mad", 3);
      case 5: return Plain("min", 2);
      case 6: return Plain("max", 2);
      case 7: return Plain("dp3", 2);
      case 8: return Plain("dp4", 2);
      case 9: return Plain("rcp", 1, true);
      case 10: return Plain("rsq", 1, true);
      case 11: return Plain("nrm", 1);
      case 12: return Plain("lrp", 3);
      case 13: return Plain("frc", 1);
      case 14: return Plain("abs", 1);
      case 15: {
        const uint32_t mask = (bytes_.Below(7) + 1) & 7;
        return "crs" + Saturate() + " " + Destination(mask ? mask : 7, true) + ", " + Source() + ", " + Source();
      }
      default: break;
    }
    if (pixel_) {
      switch (pick) {
        case 16: return Plain("cmp", 3);
        case 17: {
          std::string line = "dp2add" + Saturate() + " " + Destination(RandomMask()) + ", " + Source() + ", " + Source();
          return line + ", " + Source(true);
        }
        case 18: return Plain("dsx", 1);
        case 19: return Plain("dsy", 1);
        case 20: {
          const std::string target = bytes_.OneIn(3) ? "v" + std::to_string(bytes_.Below(kInputRegisters))
                                                     : "r" + std::to_string(bytes_.Below(kTemps));
          return "texkill " + target + Mask(RandomMask());
        }
        default: return Texture();
      }
    }
    switch (pick) {
      case 16: return Plain("slt", 2);
      case 17: return Plain("sge", 2);
      case 18: return Plain("sgn", 1);
      case 19: {
        const uint32_t mask = RandomMask();
        addressMask_ |= mask;
        return "mova a0" + Mask(mask) + ", " + Source();
      }
      case 20: return Texture();
      default: return bytes_.OneIn(2) ? Plain("mad", 3) : Plain("mul", 2);
    }
  }

  std::string Comparison() {
    static const char* const kCompares[] = {"_gt", "_lt", "_ge", "_le", "_eq", "_ne"};
    return kCompares[bytes_.Below(6)];
  }
  std::string PredicateComponent() { return std::string("p0.") + kComponents[bytes_.Below(4)]; }

  // One line of the program, or with flow control a whole block.
  std::string Statement(int depth) {
    if (!flow_) return Instruction();
    const uint32_t pick = bytes_.Below(24);
    std::string t;
    auto block = [&](int lines) {
      for (int i = 0; i < lines; ++i) t += Statement(depth + 1) + "\n";
    };
    if (depth < 3 && pick < 3) {
      // if on a comparison, a predicate or a bool, with an else now and then.
      switch (bytes_.Below(3)) {
        case 0: t = "if" + Comparison() + " " + Source(true) + ", " + Source(true) + "\n"; break;
        case 1: t = std::string("if ") + (bytes_.OneIn(2) ? "!" : "") + PredicateComponent() + "\n"; break;
        default: t = "if b" + std::to_string(bytes_.Below(2)) + "\n"; break;
      }
      block(1 + static_cast<int>(bytes_.Below(3)));
      if (bytes_.OneIn(2)) {
        t += "else\n";
        block(1 + static_cast<int>(bytes_.Below(3)));
      }
      return t + "endif";
    }
    if (depth < 3 && loops_ < 2 && pick < 5) {
      const std::string counter = "i" + std::to_string(bytes_.Below(4));
      const bool loop = bytes_.OneIn(2);
      t = loop ? "loop aL, " + counter + "\n" : "rep " + counter + "\n";
      ++loops_;
      if (loop) ++aL_;
      block(1 + static_cast<int>(bytes_.Below(4)));
      if (loop) --aL_;
      --loops_;
      return t + (loop ? "endloop" : "endrep");
    }
    if (loops_ > 0 && pick < 7) {
      switch (bytes_.Below(3)) {
        case 0: return "break";
        case 1: return "break" + Comparison() + " " + Source(true) + ", " + Source(true);
        default: return std::string("breakp ") + (bytes_.OneIn(2) ? "!" : "") + PredicateComponent();
      }
    }
    if (pick < 9) return "setp" + Comparison() + " p0" + Mask(RandomMask()) + ", " + Source() + ", " + Source();
    if (pick < 11) {
      // A predicated write.
      const std::string predicate = std::string("(") + (bytes_.OneIn(2) ? "!" : "") + "p0" +
                                    (bytes_.OneIn(2) ? std::string(".") + kComponents[bytes_.Below(4)] : "") + ") ";
      return predicate + (bytes_.OneIn(2) ? Plain("mov", 1) : Plain("add", 2));
    }
    if (pick < 13 && current_ + 1 < subroutines_) {
      const std::string label = "l" + std::to_string(current_ + 1 + static_cast<int>(bytes_.Below(subroutines_ - current_ - 1)));
      switch (bytes_.Below(3)) {
        case 0: return "call " + label;
        case 1: return "callnz " + label + ", b" + std::to_string(bytes_.Below(2));
        default: return "callnz " + label + ", " + std::string(bytes_.OneIn(2) ? "!" : "") + PredicateComponent();
      }
    }
    // Inside a subroutine's block: the lanes that get here return.
    if (pick < 14 && current_ >= 0 && depth > 0) return "ret";
    return Instruction();
  }

  Bytes& bytes_;
  const bool pixel_;
  bool fallback_ = false;
  bool flow_ = false;
  int loops_ = 0;        // loops the statement is in
  int aL_ = 0;           // of them, loops with aL
  int subroutines_ = 0;  // l0 .. l(n-1), after the main program
  int current_ = -1;     // the subroutine being made (-1: the main program)
  bool usesTexture_ = false;
  uint32_t outputWritten_ = 0;
  uint32_t addressMask_ = 0;
};

// A sampler that returns a made-up function of the coordinates, so that a texture step's operands, swizzles
// and form show in its result.
void FakeSample(const void*, const shader::SampleRequest& request) {
  for (int l = 0; l < request.lanes; ++l) {
    const float u = request.coordinate[0][l], v = request.coordinate[1][l];
    request.result[0][l] = u * 2.0f + v;
    request.result[1][l] = u - v * 3.0f;
    request.result[2][l] = request.coordinate[3][l] + static_cast<float>(request.sampler);
    request.result[3][l] = request.mode == shader::TextureMode::kGradient
                               ? request.gradientX[0][l] - request.gradientY[1][l]
                               : static_cast<float>(static_cast<int>(request.mode)) + (request.quads ? 0.5f : 0.25f);
  }
}

// Small textures for the raster side's sampler: power-of-two sizes (some padded rows), default point
// sampling with wrap on most samplers so that kernels may read them inline, other filters or address
// modes on a few.
struct Textures {
  std::unique_ptr<raster::DrawState> state = std::make_unique<raster::DrawState>();
  std::vector<uint32_t> texels[kSamplers];
  raster::TextureLevel levels[kSamplers];
  uint32_t inlineable = 0;

  void Make(Bytes& bytes) {
    inlineable = 0;
    for (int s = 0; s < kSamplers; ++s) {
      raster::TextureLevel& level = levels[s];
      level.width = 1 << bytes.Below(5);
      level.height = 1 << bytes.Below(5);
      level.pitch = level.width + static_cast<int>(bytes.Below(4) == 0 ? bytes.Below(3) : 0);
      texels[s].resize(static_cast<size_t>(level.height) * level.pitch);
      for (uint32_t& t : texels[s]) t = bytes.Byte() << 24 | bytes.Byte() << 16 | bytes.Byte() << 8 | bytes.Byte();
      level.texels = texels[s].data();
      raster::TextureView& view = state->textures[s];
      view.levels = &level;
      view.levelCount = 1;
      view.hasAlpha = !bytes.OneIn(4);
      raster::SamplerState sampler;
      switch (bytes.Below(8)) {
        case 0: sampler.magFilter = sampler.minFilter = 2; break;  // linear
        case 1: sampler.addressU = 3; break;                        // clamp
        case 2: sampler.minFilter = 2; break;                       // filters that differ: the level matters
        default: break;
      }
      state->samplers[s] = sampler;
      if (raster::InlineTexture(view, sampler, state->kernelTextures[s])) inlineable |= 1u << s;
    }
  }
};

struct Inputs {
  float lanes[kInputRegisters][4][N];
  float constants[256][4] = {};
};

struct Run {
  float outputs[shader::kOutputs][4][N];
  float address[4][N];
  uint32_t colors[N];  // Machine::colors (the wide path)
  uint32_t killed = 0;
};

struct Setup {
  const shader::ExecutableShader* shader;
  const Inputs* inputs;
  Textures* textures;  // null: FakeSample
};

shader::Environment MakeEnvironment(const Setup& setup, float (*constants)[4], int (*ints)[4], int* bools) {
  shader::Environment environment;
  environment.floatConstants = constants;
  environment.floatConstantCount = 256;
  environment.intConstants = ints;
  environment.boolConstants = bools;
  environment.identity = shader::NewEnvironmentIdentity();
  if (setup.textures) {
    environment.sample = raster::SampleTextures;
    environment.sampleContext = setup.textures->state.get();
    environment.kernelTextures = setup.textures->state->kernelTextures;
  } else {
    environment.sample = FakeSample;
  }
  return environment;
}

template <int Lanes>
void Collect(const shader::Machine<Lanes>& machine, int first, Run& run) {
  for (int o = 0; o < shader::kOutputs; ++o)
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < Lanes; ++l) run.outputs[o][c][first + l] = machine.registers[shader::kSlotOutput + o][c][l];
  for (int c = 0; c < 4; ++c)
    for (int l = 0; l < Lanes; ++l) run.address[c][first + l] = machine.registers[shader::kSlotAddress][c][l];
}

// The wide path (steps or kernel, as the shader has it); `pass` 0 broadcasts the constants and runs the
// once-per-draw steps, pass 1 reuses them.
void RunWidePath(const Setup& setup, Run (&runs)[2]) {
  float constants[256][4];
  std::memcpy(constants, setup.inputs->constants, sizeof constants);
  int ints[16][4] = {}, bools[16] = {};
  shader::ApplyDefinitions(*setup.shader, constants, 256, ints, bools);
  const shader::Environment environment = MakeEnvironment(setup, constants, ints, bools);
  auto machine = std::make_unique<shader::Machine<N>>();
  for (int v = 0; v < kInputRegisters; ++v)
    std::memcpy(machine->registers[shader::kSlotInput + v], setup.inputs->lanes[v], sizeof(float) * 4 * N);
  for (int pass = 0; pass < 2; ++pass) {
    runs[pass].killed = shader::Execute(*setup.shader, environment, *machine);
    Collect(*machine, 0, runs[pass]);
    std::memcpy(runs[pass].colors, machine->colors, sizeof runs[pass].colors);
  }
}

void RunQuads(const Setup& setup, Run& run) {
  float constants[256][4];
  std::memcpy(constants, setup.inputs->constants, sizeof constants);
  int ints[16][4] = {}, bools[16] = {};
  shader::ApplyDefinitions(*setup.shader, constants, 256, ints, bools);
  const shader::Environment environment = MakeEnvironment(setup, constants, ints, bools);
  run.killed = 0;
  for (int first = 0; first < N; first += 4) {
    auto machine = std::make_unique<shader::Machine<4>>();
    for (int v = 0; v < kInputRegisters; ++v)
      for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) machine->registers[shader::kSlotInput + v][c][l] = setup.inputs->lanes[v][c][first + l];
    run.killed |= (shader::Execute(*setup.shader, environment, *machine) & 0xFu) << first;
    Collect(*machine, first, run);
  }
}

void Describe(const Generated& program, const Inputs& inputs, int lane, const Textures* textures, uint32_t inlineSamplers) {
  std::fprintf(stderr, "program:\n%s", program.text.c_str());
  for (int v = 0; v < kInputRegisters; ++v) {
    std::fprintf(stderr, "v%d of lane %d:", v, lane);
    for (int c = 0; c < 4; ++c)
      std::fprintf(stderr, " %.9g (0x%08x)", inputs.lanes[v][c][lane], Bits(inputs.lanes[v][c][lane]));
    std::fprintf(stderr, "\n");
  }
  if (program.pixel) {
    // Derivatives and the level of detail read the lane's quad.
    std::fprintf(stderr, "quad of lane %d: lanes %d-%d\n", lane, lane & ~3, (lane & ~3) + 3);
  }
  for (int r = 0; r < kConstants; ++r) {
    std::fprintf(stderr, "c%d (before defs):", r);
    for (int c = 0; c < 4; ++c) std::fprintf(stderr, " %.9g (0x%08x)", inputs.constants[r][c], Bits(inputs.constants[r][c]));
    std::fprintf(stderr, "\n");
  }
  if (textures) {
    std::fprintf(stderr, "textures through the raster sampler, inline samplers 0x%x\n", inlineSamplers);
    for (int s = 0; s < kSamplers; ++s) {
      const auto& level = textures->levels[s];
      const auto& sampler = textures->state->samplers[s];
      std::fprintf(stderr, "s%d: %dx%d pitch %d alpha %d filters %u/%u address %u/%u\n", s, level.width, level.height,
                   level.pitch, textures->state->textures[s].hasAlpha ? 1 : 0, sampler.magFilter, sampler.minFilter,
                   sampler.addressU, sampler.addressV);
    }
  }
}

// What the run compared, printed at the end: once the kernel cache is full, kernels drop out.
struct Tally {
  long programs = 0, kernels = 0, inlineKernels = 0, flowPrograms = 0, flowKernels = 0;
  long nanSigns[2] = {}, nanPayloads[2] = {};  // NaNs that differ only in sign, or in payload; [1]: kernel
  ~Tally() {
    std::fprintf(stderr, "kernelfuzz: %ld programs run, %ld of them as kernels (%ld reading textures inline)\n", programs,
                 kernels, inlineKernels);
    std::fprintf(stderr, "kernelfuzz: %ld programs with flow control run, %ld of them as kernels\n", flowPrograms,
                 flowKernels);
    std::fprintf(stderr, "kernelfuzz: NaNs differing interpreter/steps: %ld in sign only, %ld in payload; steps/kernel: "
                 "%ld in sign only, %ld in payload\n", nanSigns[0], nanPayloads[0], nanSigns[1], nanPayloads[1]);
  }
};
Tally tally;

bool IsNaN(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }

// Bit-for-bit comparison of two runs; NaNs whose bits differ only in sign or payload are tolerated (and
// counted) unless KERNELFUZZ_STRICT_NAN is set.
struct Comparer {
  const Generated& program;
  const shader::ExecutableShader& shader;
  const Inputs& inputs;
  const Textures* textures;
  uint32_t inlineSamplers;

  void Check(const Run& expected, const Run& actual, const char* expectedName, const char* actualName) const {
    static const bool strictNaN = std::getenv("KERNELFUZZ_STRICT_NAN") != nullptr;
    static int nanReports = 0;
    if (program.pixel && expected.killed != actual.killed) {
      std::fprintf(stderr, "\nKERNELFUZZ: texkill lanes differ: %s 0x%08x, %s 0x%08x\n", expectedName, expected.killed,
                   actualName, actual.killed);
      const uint32_t lanes = expected.killed ^ actual.killed;
      Describe(program, inputs, __builtin_ctz(lanes), textures, inlineSamplers);
      __builtin_trap();
    }
    auto compare = [&](const float* e, const float* a, const std::string& what) {
      for (int l = 0; l < N; ++l) {
        const uint32_t x = Bits(e[l]), y = Bits(a[l]);
        if (x == y) continue;
        if (IsNaN(x) && IsNaN(y) && !strictNaN) {
          const int kernel = std::strstr(actualName, "kernel") != nullptr;
          ++((x ^ y) == 0x80000000u ? tally.nanSigns : tally.nanPayloads)[kernel];
          if (nanReports++ < 3)
            std::fprintf(stderr, "KERNELFUZZ note: NaNs differ in payload or sign at %s lane %d: %s 0x%08x, %s 0x%08x\n",
                         what.c_str(), l, expectedName, x, actualName, y);
          continue;
        }
        std::fprintf(stderr, "\nKERNELFUZZ: %s of lane %d differs: %s %.9g (0x%08x), %s %.9g (0x%08x)\n", what.c_str(), l,
                     expectedName, e[l], x, actualName, a[l], y);
        Describe(program, inputs, l, textures, inlineSamplers);
        __builtin_trap();
      }
    };
    for (int o = 0; o < shader::kOutputs; ++o) {
      if (!(shader.outputsWritten & (1u << o))) continue;
      for (int c = 0; c < 4; ++c)
        compare(expected.outputs[o][c], actual.outputs[o][c], "output " + std::to_string(o) + "." + kComponents[c]);
    }
    for (int c = 0; c < 4; ++c)
      if (program.addressMask & (1u << c)) compare(expected.address[c], actual.address[c], std::string("a0.") + kComponents[c]);
  }
};

// Whether kernels have a form for a step: the opcode table says how it runs (value, lookup or texkill).
bool KernelForm(const shader::CompiledStep& step) {
  const shader::OpcodeInfo* info = shader::FindOpcode(step.opcode);
  return info && (info->run == shader::Run::kValue || info->run == shader::Run::kSample || info->run == shader::Run::kKill);
}

// A program with flow control: the batch's interpreter against the quads' and against its kernel.
void CheckFlow(const Generated& program, const shader::ExecutableShader& interpreted, const Inputs& inputs,
               Textures* sampled) {
  ++tally.flowPrograms;
  auto kernel = std::make_unique<shader::ExecutableShader>(interpreted);
  const bool attached = shader::AttachKernel(*kernel, 0, nullptr);
  if (!attached && kernel->compiled.kernel != nullptr) {
    std::fprintf(stderr, "KERNELFUZZ: AttachKernel failed but left a kernel\n");
    __builtin_trap();
  }
  Setup setup{&interpreted, &inputs, sampled};
  Run wide[2], quads;
  RunWidePath(setup, wide);
  RunQuads(setup, quads);
  const Comparer compare{program, interpreted, inputs, sampled, 0};
  compare.Check(quads, wide[0], "interpreter on quads", "interpreter on the batch");
  compare.Check(wide[0], wide[1], "interpreter on the batch", "interpreter on the batch again");
  if (!attached) return;
  ++tally.flowKernels;
  Setup kernelSetup{kernel.get(), &inputs, sampled};
  Run kernelRuns[2];
  RunWidePath(kernelSetup, kernelRuns);
  compare.Check(wide[0], kernelRuns[0], "interpreter on the batch", "flow kernel");
  compare.Check(wide[1], kernelRuns[1], "interpreter on the batch again", "flow kernel again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes(data, size);
  const uint32_t head = bytes.Byte();
  const bool pixel = (head & 3) != 0;  // pixel shaders have more to test: quads, textures, texkill
  Generated program = Generator(bytes, pixel).Make();
  // A program of one's own in place of the generated one (the input still gives the values): for
  // narrowing a finding down.
  if (const char* path = std::getenv("KERNELFUZZ_PROGRAM")) {
    if (FILE* file = std::fopen(path, "rb")) {
      program.text.clear();
      char chunk[4096];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) program.text.append(chunk, n);
      std::fclose(file);
      program.pixel = program.text.compare(0, 2, "ps") == 0;
      program.flow = true;  // whichever it has, it runs where it can
      program.usesTexture = program.text.find("tex") != std::string::npos;
      program.addressMask = program.text.find("mova") != std::string::npos ? 0xF : 0;
    }
  }

  std::vector<uint32_t> tokens;
  std::string error;
  if (!shader::Assemble(program.text, tokens, error)) {
    if (std::getenv("KERNELFUZZ_VERBOSE")) std::fprintf(stderr, "not assembled: %s\n%s", error.c_str(), program.text.c_str());
    return 0;
  }
  shader::Program decoded;
  if (!shader::Decode(tokens.data(), tokens.size(), decoded, error)) {
    std::fprintf(stderr, "KERNELFUZZ: the assembler's output does not decode: %s\n%s", error.c_str(), program.text.c_str());
    __builtin_trap();
  }
  auto steps = std::make_unique<shader::ExecutableShader>();
  if (!shader::Translate(decoded, *steps, &error)) {
    if (std::getenv("KERNELFUZZ_VERBOSE")) std::fprintf(stderr, "not translated: %s\n%s", error.c_str(), program.text.c_str());
    return 0;
  }
  if (!steps->compiled.valid && !program.flow) {
    if (std::getenv("KERNELFUZZ_VERBOSE")) std::fprintf(stderr, "no compiled form:\n%s", program.text.c_str());
    return 0;
  }

  auto inputs = std::make_unique<Inputs>();
  for (int v = 0; v < kInputRegisters; ++v)
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < N; ++l) inputs->lanes[v][c][l] = Value(bytes);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c) inputs->constants[r][c] = Value(bytes);

  if (!steps->compiled.valid) {
    static Textures flowTextures;
    Textures* sampled = nullptr;
    if (pixel && program.usesTexture && bytes.OneIn(2)) {
      flowTextures.Make(bytes);
      sampled = &flowTextures;
    }
    CheckFlow(program, *steps, *inputs, sampled);
    return 0;
  }

  // Half of the pixel programs with texture steps read textures through the raster side's sampler, and a
  // chosen part of the samplers that allow it inline.
  static Textures textures;
  Textures* sampled = nullptr;
  uint32_t inlineSamplers = 0;
  if (pixel && program.usesTexture && bytes.OneIn(2)) {
    textures.Make(bytes);
    sampled = &textures;
    inlineSamplers = textures.inlineable & (bytes.OneIn(4) ? 0xFu : bytes.Below(16));
  }

  // Half of the pixel programs get input components that hold one value in every lane, and a kernel told so.
  uint64_t uniformInputs = 0;
  if (pixel && bytes.OneIn(2)) {
    const uint32_t pick = bytes.Byte() | (bytes.Byte() << 8);
    uniformInputs = bytes.OneIn(4) ? (uint64_t{1} << (4 * kInputRegisters)) - 1 : pick & 0xFFFF;
    for (int v = 0; v < kInputRegisters; ++v)
      for (int c = 0; c < 4; ++c)
        if ((uniformInputs >> (4 * v + c)) & 1)
          for (int l = 1; l < N; ++l) inputs->lanes[v][c][l] = inputs->lanes[v][c][0];
  }

  // With such inputs, the steps made of them and constants alone run once, ahead of the others.
  std::unique_ptr<shader::ExecutableShader> ahead;
  if (uniformInputs) {
    ahead = std::make_unique<shader::ExecutableShader>(*steps);
    if (!shader::CompileStraightLine(*ahead, uniformInputs)) {
      std::fprintf(stderr, "KERNELFUZZ: the steps do not compile with inputs that hold one value\n%s",
                   program.text.c_str());
      __builtin_trap();
    }
  }
  auto kernel = std::make_unique<shader::ExecutableShader>(ahead ? *ahead : *steps);
  const bool attached = shader::AttachKernel(*kernel, inlineSamplers,
                                             sampled ? sampled->state->kernelTextures : nullptr, uniformInputs);
  bool allForms = true;
  for (const shader::CompiledStep& step : steps->compiled.steps) allForms = allForms && KernelForm(step);
  if (attached && !allForms) {
    std::fprintf(stderr, "KERNELFUZZ: a kernel was made for a program with a step it has no form for\n%s",
                 program.text.c_str());
    __builtin_trap();
  }
  if (!attached && kernel->compiled.kernel != nullptr) {
    std::fprintf(stderr, "KERNELFUZZ: AttachKernel failed but left a kernel\n");
    __builtin_trap();
  }
  // The process-wide kernel cache stops making kernels after 512 programs: then only the steps and the
  // interpreter are compared. Before that, a program that has forms for every step should get a kernel.
  // Distinct texts are at least as many as distinct cache entries.
  static std::set<std::string> programs;
  if (programs.size() < 512) programs.insert(program.text);
  static int refusals = 0;
  if (allForms && !attached && programs.size() < 512 && refusals++ < 3)
    std::fprintf(stderr, "KERNELFUZZ note: no kernel for a program with forms for every step (JIT off?)\n%s",
                 program.text.c_str());

  Setup stepSetup{steps.get(), inputs.get(), sampled};
  Setup kernelSetup{kernel.get(), inputs.get(), sampled};
  Run stepRuns[2], kernelRuns[2], quads;
  RunWidePath(stepSetup, stepRuns);
  RunQuads(stepSetup, quads);
  const Comparer compare{program, *steps, *inputs, sampled, inlineSamplers};
  compare.Check(quads, stepRuns[0], "interpreter", "steps");
  compare.Check(quads, stepRuns[1], "interpreter", "steps again");
  if (ahead) {
    Setup aheadSetup{ahead.get(), inputs.get(), sampled};
    Run aheadRuns[2];
    RunWidePath(aheadSetup, aheadRuns);
    compare.Check(stepRuns[0], aheadRuns[0], "steps", "steps run ahead");
    compare.Check(stepRuns[1], aheadRuns[1], "steps again", "steps run ahead again");
  }
  ++tally.programs;
  if (attached) {
    ++tally.kernels;
    if (inlineSamplers) ++tally.inlineKernels;
    RunWidePath(kernelSetup, kernelRuns);
    compare.Check(stepRuns[0], kernelRuns[0], "steps", "kernel");
    compare.Check(stepRuns[1], kernelRuns[1], "steps again", "kernel again");
    if (pixel) {
      // The same kernel packing oC0 as the target stores it.
      auto packing = std::make_unique<shader::ExecutableShader>(*kernel);
      shader::AttachKernel(*packing, inlineSamplers, sampled ? sampled->state->kernelTextures : nullptr, uniformInputs,
                           true);
      if (packing->compiled.kernelPacksColors) {
        Setup packingSetup{packing.get(), inputs.get(), sampled};
        Run packedRuns[2];
        RunWidePath(packingSetup, packedRuns);
        for (int l = 0; l < N; ++l) {
          const uint32_t expected = 0xFF000000u | raster::ToByte(stepRuns[0].outputs[0][0][l]) << 16 |
                                    raster::ToByte(stepRuns[0].outputs[0][1][l]) << 8 |
                                    raster::ToByte(stepRuns[0].outputs[0][2][l]);
          if (packedRuns[0].colors[l] != expected || packedRuns[0].killed != stepRuns[0].killed) {
            std::fprintf(stderr, "KERNELFUZZ: packed colour of lane %d is %08x, the steps' oC0 gives %08x\n%s", l,
                         packedRuns[0].colors[l], expected, program.text.c_str());
            __builtin_trap();
          }
        }
      }
    }
  }
  return 0;
}
