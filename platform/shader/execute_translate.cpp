// Translation of a decoded program into the interpreter's records: registers given lane slots,
// declarations gathered into semantics, matrix macros expanded, flow-control partners resolved.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "shader/execute.h"

namespace platform::shader {
namespace {
#include "shader/semantics.h"

// Output slots of vs_2_x: oPos, oD0..1, oT0..7, oFog, oPts.
constexpr int kOutputPosition = 0;
constexpr int kOutputColor = 1;
constexpr int kOutputTexture = 3;
constexpr int kOutputFog = 11;
constexpr int kOutputPointSize = 12;
// Pixel input slots of ps_2_x t#.
constexpr int kPixelInputTexture = 2;

struct Translator {
  const Program& program;
  ExecutableShader& shader;
  std::string* error;
  bool pixel;

  bool Fail(const std::string& why) {
    if (error) *error = why;
    return false;
  }

  // Lane slot of a per-lane register, or -1.
  int LaneSlot(RegisterType type, uint32_t index, bool destination) {
    switch (type) {
      case RegisterType::Temp:
        return index < kTemporaries ? kSlotTemp + static_cast<int>(index) : -1;
      case RegisterType::Input:
        return index < (pixel ? 10u : 16u) ? kSlotInput + static_cast<int>(index) : -1;
      case RegisterType::Address:  // also Texture
        if (pixel) return index < 8 ? kSlotInput + kPixelInputTexture + static_cast<int>(index) : -1;
        return index == 0 ? kSlotAddress : -1;
      case RegisterType::RastOut:
        if (pixel) return -1;
        if (index == 0) return kSlotOutput + kOutputPosition;
        if (index == 1) return kSlotOutput + kOutputFog;
        if (index == 2) return kSlotOutput + kOutputPointSize;
        return -1;
      case RegisterType::AttrOut:
        return !pixel && index < 2 ? kSlotOutput + kOutputColor + static_cast<int>(index) : -1;
      case RegisterType::Output:  // also TexCrdOut
        if (pixel) return -1;
        if (program.major >= 3) return index < 12 ? kSlotOutput + static_cast<int>(index) : -1;
        return index < 8 ? kSlotOutput + kOutputTexture + static_cast<int>(index) : -1;
      case RegisterType::ColorOut:
        return pixel && index < 4 ? kSlotOutput + static_cast<int>(index) : -1;
      case RegisterType::DepthOut:
        return pixel && index == 0 ? kSlotOutput + kPixelOutputDepth : -1;
      case RegisterType::MiscType:
        if (!pixel || destination) return -1;
        if (index == 0) return kSlotInput + kPixelInputPosition;
        if (index == 1) return kSlotInput + kPixelInputFace;
        return -1;
      case RegisterType::Predicate:
        return index == 0 ? kSlotPredicate : -1;
      default:
        return -1;
    }
  }

  void NoteRead(int slot, bool relative) {
    if (slot >= kSlotInput && slot < kSlotInput + kInputs) {
      if (relative) {
        shader.inputsRead |= ~0u << (slot - kSlotInput);
      } else {
        shader.inputsRead |= 1u << (slot - kSlotInput);
      }
    }
  }

  bool TranslateSource(const Source& in, ExecutableSource& out) {
    out.modifier = in.modifier;
    for (int c = 0; c < 4; ++c) out.swizzle[c] = in.swizzle[c] & 3;
    out.relative = 0;
    if (in.relative) {
      out.relative = in.address.type == RegisterType::Loop ? 2 : 1;
      out.relativeComponent = in.address.component & 3;
    }
    switch (in.type) {
      case RegisterType::Const:
        out.kind = OperandKind::kFloatConstant;
        out.index = static_cast<uint16_t>(std::min<uint32_t>(in.index, 0xFFFF));
        return true;
      case RegisterType::ConstInt:
        out.kind = OperandKind::kIntConstant;
        out.index = static_cast<uint16_t>(std::min<uint32_t>(in.index, 0xFFFF));
        return true;
      case RegisterType::ConstBool:
        out.kind = OperandKind::kBoolConstant;
        out.index = static_cast<uint16_t>(std::min<uint32_t>(in.index, 0xFFFF));
        return true;
      case RegisterType::Loop:
        out.kind = OperandKind::kLoopCounter;
        return true;
      case RegisterType::Sampler:
      case RegisterType::Label:
        out.kind = OperandKind::kNone;
        out.index = static_cast<uint16_t>(std::min<uint32_t>(in.index, 0xFFFF));
        return true;
      default: {
        int slot = LaneSlot(in.type, in.index, false);
        if (slot < 0) return Fail("register " + RegisterName(in.type, in.index, program.kind, program.major) +
                                  " cannot be read here");
        if (in.relative && out.relative == 1) return Fail("a0-relative lane register");
        out.kind = OperandKind::kLane;
        out.index = static_cast<uint16_t>(slot);
        NoteRead(slot, in.relative);
        return true;
      }
    }
  }

  bool TranslateDestination(const Destination& in, ExecutableDestination& out) {
    int slot = LaneSlot(in.type, in.index, true);
    if (slot < 0 || slot < kSlotTemp + 0 || (slot >= kSlotInput && slot < kSlotOutput)) {
      return Fail("register " + RegisterName(in.type, in.index, program.kind, program.major) + " cannot be written");
    }
    out.kind = OperandKind::kLane;
    out.index = static_cast<uint16_t>(slot);
    out.mask = in.writeMask & 0xF;
    out.saturate = in.saturate;
    out.relativeLoop = in.relative;
    if (slot >= kSlotOutput && slot < kSlotOutput + kOutputs) {
      int output = slot - kSlotOutput;
      shader.outputsWritten |= in.relative ? (~0u << output) & ((1u << kOutputs) - 1) : 1u << output;
    }
    return true;
  }

  bool Run() {
    shader = ExecutableShader{};
    shader.pixel = program.IsPixel();
    shader.major = program.major;
    shader.minor = program.minor;
    shader.temporariesUsed = std::min(program.maxTemp + 1, kTemporaries);
    shader.usesTexkill = program.usesTexKill;
    shader.writesDepth = program.writesDepth;
    if (program.major < 2 || program.major > 3) return Fail("only shader models 2 and 3 are run");

    for (const auto& d : program.floatDefinitions) {
      ExecutableShader::FloatDefinition f{static_cast<int>(d.index), {}};
      for (int c = 0; c < 4; ++c) f.value[c] = d.values[c];
      shader.floatDefinitions.push_back(f);
    }
    for (const auto& d : program.intDefinitions) {
      ExecutableShader::IntDefinition f{static_cast<int>(d.index), {}};
      for (int c = 0; c < 4; ++c) f.value[c] = d.values[c];
      shader.intDefinitions.push_back(f);
    }
    for (const auto& d : program.boolDefinitions) {
      shader.boolDefinitions.push_back({static_cast<int>(d.index), d.value ? 1 : 0});
    }

    // Semantics.
    auto setAll = [](Semantic (&components)[4], Semantic semantic) {
      for (Semantic& component : components) component = semantic;
    };
    auto setMasked = [](Semantic (&components)[4], const Declaration& d) {
      for (int c = 0; c < 4; ++c) {
        if (d.mask & (1 << c)) components[c] = {static_cast<uint8_t>(d.usage), d.usageIndex};
      }
    };
    if (!pixel) {
      for (const auto& d : program.inputs) {
        if (d.type == RegisterType::Input && d.index < kInputs) {
          setAll(shader.inputSemantic[d.index], {static_cast<uint8_t>(d.usage), d.usageIndex});
        }
      }
      if (program.major >= 3) {
        for (const auto& d : program.outputs) {
          if (d.type == RegisterType::Output && d.index < 12) setMasked(shader.outputSemantic[d.index], d);
        }
      } else {
        setAll(shader.outputSemantic[kOutputPosition], {static_cast<uint8_t>(Usage::Position), 0});
        for (int i = 0; i < 2; ++i) {
          setAll(shader.outputSemantic[kOutputColor + i], {static_cast<uint8_t>(Usage::Color), static_cast<uint8_t>(i)});
        }
        for (int i = 0; i < 8; ++i) {
          setAll(shader.outputSemantic[kOutputTexture + i],
                 {static_cast<uint8_t>(Usage::TexCoord), static_cast<uint8_t>(i)});
        }
        setAll(shader.outputSemantic[kOutputFog], {static_cast<uint8_t>(Usage::Fog), 0});
        setAll(shader.outputSemantic[kOutputPointSize], {static_cast<uint8_t>(Usage::PointSize), 0});
        shader.saturatedOutputs = (1u << kOutputColor) | (1u << (kOutputColor + 1));
      }
    } else if (program.major >= 3) {
      uint32_t declared = 0;
      for (const auto& d : program.inputs) {
        if (d.type == RegisterType::Input && d.index < 10) {
          setMasked(shader.inputSemantic[d.index], d);
          if (!(declared & (1u << d.index))) shader.inputMask[d.index] = 0;
          declared |= 1u << d.index;
          shader.inputMask[d.index] |= d.mask & 0xF;
        }
      }
    } else {
      for (const auto& d : program.inputs) {
        if (d.type == RegisterType::Input && d.index < 2) shader.inputMask[d.index] = d.mask & 0xF;
        if (d.type == RegisterType::Texture && d.index < 8) shader.inputMask[kPixelInputTexture + d.index] = d.mask & 0xF;
      }
      for (int i = 0; i < 2; ++i) setAll(shader.inputSemantic[i], {static_cast<uint8_t>(Usage::Color), static_cast<uint8_t>(i)});
      for (int i = 0; i < 8; ++i) {
        setAll(shader.inputSemantic[kPixelInputTexture + i],
               {static_cast<uint8_t>(Usage::TexCoord), static_cast<uint8_t>(i)});
      }
    }

    // First executable record of each program instruction, for flow-control partners.
    const auto& instructions = program.instructions;
    std::vector<int> position(instructions.size() + 1, 0);
    std::vector<int> labels;  // label number -> program instruction
    int emitted = 0;
    for (size_t i = 0; i < instructions.size(); ++i) {
      position[i] = emitted;
      emitted += Emitted(instructions[i]);
      if (instructions[i].opcode == Opcode::Label && instructions[i].sourceCount > 0) {
        uint32_t label = instructions[i].sources[0].index;
        if (label < 2048) {
          if (labels.size() <= label) labels.resize(label + 1, -1);
          labels[label] = static_cast<int>(i);
        }
      }
    }
    position[instructions.size()] = emitted;

    for (size_t i = 0; i < instructions.size(); ++i) {
      const Instruction& in = instructions[i];
      if (Emitted(in) == 0) continue;
      ExecutableInstruction out;
      out.opcode = static_cast<uint16_t>(in.opcode);
      out.compare = in.control & 7;
      out.predicated = in.predicated;
      if (in.predicated && !TranslateSource(in.predicate, out.predicate)) return false;
      if (in.match >= 0 && static_cast<size_t>(in.match) < instructions.size()) out.target = position[in.match];

      switch (in.opcode) {
        case Opcode::M4x4: case Opcode::M4x3: case Opcode::M3x4: case Opcode::M3x3: case Opcode::M3x2: {
          int rows = (in.opcode == Opcode::M4x4 || in.opcode == Opcode::M3x4) ? 4
                   : (in.opcode == Opcode::M3x2) ? 2 : 3;
          bool four = in.opcode == Opcode::M4x4 || in.opcode == Opcode::M4x3;
          ExecutableInstruction row = out;
          row.opcode = static_cast<uint16_t>(four ? Opcode::Dp4 : Opcode::Dp3);
          row.sourceCount = 2;
          if (!TranslateDestination(in.destination, row.destination)) return false;
          if (!TranslateSource(in.sources[0], row.source[0])) return false;
          if (!TranslateSource(in.sources[1], row.source[1])) return false;
          uint8_t mask = row.destination.mask;
          for (int r = 0; r < rows; ++r) {
            ExecutableInstruction one = row;
            one.destination.mask = mask & (1 << r);
            one.source[1].index = static_cast<uint16_t>(row.source[1].index + r);
            shader.code.push_back(one);
          }
          continue;
        }
        case Opcode::TexKill: {
          // The tested register comes as a destination token; its mask names the tested components.
          Source tested;
          tested.type = in.destination.type;
          tested.index = in.destination.index;
          if (!TranslateSource(tested, out.source[0])) return false;
          out.sourceCount = 1;
          out.destination.kind = OperandKind::kNone;
          out.destination.mask = in.destination.writeMask & 0xF;
          shader.code.push_back(out);
          continue;
        }
        case Opcode::Call: case Opcode::CallNz: {
          uint32_t label = in.sourceCount > 0 ? in.sources[0].index : 0;
          if (label < labels.size() && labels[label] >= 0) out.target = position[labels[label]];
          break;
        }
        default:
          break;
      }
      if (!Runnable(in.opcode)) {
        return Fail(std::string("instruction ") + std::string(Info(in.opcode).name) + " is not run here");
      }
      if (in.opcode == Opcode::Tex) {
        auto variant = in.texldVariant();
        out.textureMode = variant == TexldVariant::Project ? TextureMode::kProject
                        : variant == TexldVariant::Bias ? TextureMode::kBias : TextureMode::kImplicit;
        if (pixel) shader.usesDerivatives = true;
      } else if (in.opcode == Opcode::TexLdl) {
        out.textureMode = TextureMode::kLevel;
      } else if (in.opcode == Opcode::TexLdd) {
        out.textureMode = TextureMode::kGradient;
      } else if (in.opcode == Opcode::Dsx || in.opcode == Opcode::Dsy) {
        shader.usesDerivatives = true;
      }
      if (in.hasDestination && !TranslateDestination(in.destination, out.destination)) return false;
      out.sourceCount = in.sourceCount;
      for (int s = 0; s < in.sourceCount && s < 4; ++s) {
        if (!TranslateSource(in.sources[s], out.source[s])) return false;
      }
      if (in.opcode == Opcode::Tex || in.opcode == Opcode::TexLdl || in.opcode == Opcode::TexLdd) {
        if (in.sourceCount < 2 || in.sources[1].type != RegisterType::Sampler || in.sources[1].index >= 16) {
          return Fail("texture instruction without a sampler");
        }
        out.sampler = static_cast<uint8_t>(in.sources[1].index);
        shader.samplersUsed |= 1u << out.sampler;
      }
      shader.code.push_back(out);
    }
    shader.mainEnd = static_cast<int>(shader.code.size());
    for (ExecutableInstruction& in : shader.code) {
      if (static_cast<Opcode>(in.opcode) == Opcode::Label && shader.mainEnd == static_cast<int>(shader.code.size()))
        shader.mainEnd = static_cast<int>(&in - shader.code.data());
      if (in.destination.kind == OperandKind::kLane && in.destination.relativeLoop) shader.relativeLanes = true;
      for (int k = 0; k < in.sourceCount && k < 4; ++k)
        if (in.source[k].kind == OperandKind::kLane && in.source[k].relative) shader.relativeLanes = true;
      in.run = Info(static_cast<Opcode>(in.opcode)).run;
      for (int k = 0; k < in.sourceCount && k < 4; ++k)
        in.reads[k] = SourceComponentsRead(static_cast<Opcode>(in.opcode), in.destination.mask, k);
    }
    return true;
  }

  static const OpcodeInfo& Info(Opcode opcode) {
    const OpcodeInfo* info = FindOpcode(static_cast<uint32_t>(opcode));
    return info ? *info : kOpcodes[0];
  }

  static int Emitted(const Instruction& in) {
    switch (in.opcode) {
      case Opcode::M4x4: case Opcode::M3x4: return 4;
      case Opcode::M4x3: case Opcode::M3x3: return 3;
      case Opcode::M3x2: return 2;
      default:
        return Info(in.opcode).run == platform::shader::Run::kNoRecord ? 0 : 1;
    }
  }

  // What the executors run: the opcode table says (matrix macros are expanded before this is asked).
  static bool Runnable(Opcode opcode) {
    using How = platform::shader::Run;
    const How run = Info(opcode).run;
    return run == How::kValue || run == How::kSample || run == How::kKill || run == How::kFlow;
  }
};

}  // namespace

bool Translate(const Program& program, ExecutableShader& shader, std::string* error) {
  Translator translator{program, shader, error, program.IsPixel()};
  if (!translator.Run()) return false;
  CompileStraightLine(shader);
  return true;
}

}  // namespace platform::shader
