// The creation rules a decoded shader must meet before the device accepts it.
#include <map>
#include <set>
#include <utility>

#include "shader/program.h"

namespace platform::shader {
namespace {

// Registers of one type that a model has; 0 when the type does not exist there.
uint32_t RegisterLimit(RegisterType type, bool pixel, int major, int minor) {
  // The tests are open-ended: every major from 3 up counts as model 3, and every minor from 1 up
  // as extended. Only 2.0 gets the smaller sets, so r12 passes in an extended model but fails in
  // 2.0, where the limit is 12.
  const bool model3 = major >= 3;
  const bool extended = model3 || minor >= 1;
  if (!pixel) {
    switch (type) {
      case RegisterType::Temp: return extended ? 32 : 12;
      case RegisterType::Input: return 16;
      case RegisterType::Const: return 256;
      case RegisterType::Address: return 1;
      // A limit of 0 makes InRange report the register as nonexistent. Model 3 vertex shaders
      // write everything through the Output type, so the two older output types vanish there.
      case RegisterType::RastOut: return model3 ? 0 : 3;
      case RegisterType::AttrOut: return model3 ? 0 : 2;
      case RegisterType::Output: return model3 ? 12 : 8;
      case RegisterType::ConstInt: return 16;
      case RegisterType::ConstBool: return 16;
      case RegisterType::Loop: return 1;
      case RegisterType::Label: return model3 ? 2048 : 16;
      case RegisterType::Predicate: return extended ? 1 : 0;
      case RegisterType::Sampler: return model3 ? 4 : 0;
      default: return 0;
    }
  }
  switch (type) {
    case RegisterType::Temp: return extended ? 32 : 12;
    case RegisterType::Input: return model3 ? 10 : 2;
    // These are counts, not highest indices: below model 3 a pixel shader has c0 to c31, and c32
    // is refused.
    case RegisterType::Const: return model3 ? 224 : 32;
    case RegisterType::Texture: return model3 ? 0 : 8;
    case RegisterType::Sampler: return 16;
    case RegisterType::ColorOut: return 4;
    case RegisterType::DepthOut: return 1;
    case RegisterType::ConstInt: return extended ? 16 : 0;
    case RegisterType::ConstBool: return extended ? 16 : 0;
    case RegisterType::Predicate: return extended ? 1 : 0;
    case RegisterType::Label: return model3 ? 2048 : (extended ? 16 : 0);
    case RegisterType::Loop: return model3 ? 1 : 0;
    case RegisterType::MiscType: return model3 ? 2 : 0;
    default: return 0;
  }
}

// Register kinds an operand may name.
enum OperandKind : uint32_t {
  // Each kind is its own bit, so AllowedSource can return several joined with | and CheckSource
  // needs one & to test them.
  kValue = 1,      // arithmetic value: r, v, c, t, vPos/vFace
  kSamplerOperand = 2,
  kIntOperand = 4,
  kBoolOperand = 8,
  kPredicateOperand = 16,
  kLabelOperand = 32,
  kLoopOperand = 64,
};

// Types that end in the default give 0, which shares no bit with any allowed set, so output
// registers can never be read as sources.
uint32_t KindOf(RegisterType type) {
  switch (type) {
    case RegisterType::Temp:
    case RegisterType::Input:
    case RegisterType::Const:
    case RegisterType::MiscType:
      return kValue;
    case RegisterType::Texture: return kValue;  // t# in pixel shaders; a0 in vertex shaders is refused earlier
    case RegisterType::Sampler: return kSamplerOperand;
    case RegisterType::ConstInt: return kIntOperand;
    case RegisterType::ConstBool: return kBoolOperand;
    case RegisterType::Predicate: return kPredicateOperand;
    case RegisterType::Label: return kLabelOperand;
    case RegisterType::Loop: return kLoopOperand;
    default: return 0;
  }
}

// What each source of an opcode may name.
uint32_t AllowedSource(Opcode opcode, int position) {
  switch (opcode) {
    case Opcode::Tex:
    case Opcode::TexLdl:
    case Opcode::TexLdd:
      // Position counts from 0, so source 1 is the sampler and the coordinates and gradients
      // around it are plain values.
      return position == 1 ? kSamplerOperand : kValue;
    case Opcode::Loop: return position == 0 ? kLoopOperand : kIntOperand;
    case Opcode::Rep: return kIntOperand;
    case Opcode::If: return kBoolOperand | kPredicateOperand;
    case Opcode::BreakP: return kPredicateOperand;
    case Opcode::Call:
    case Opcode::Label: return kLabelOperand;
    // The label comes first and the condition second; the condition may be a b# constant or p0, as
    // for if.
    case Opcode::CallNz: return position == 0 ? kLabelOperand : (kBoolOperand | kPredicateOperand);
    // Everything else takes values only, which is what keeps samplers, labels, and integer and
    // boolean constants out of arithmetic.
    default: return kValue;
  }
}

// Holds what must be remembered from one instruction to the next while a program is checked in
// order. Each check returns false at the first broken rule and leaves the reason in `error`, which
// belongs to the caller of Validate; on success `error` is left alone.
struct Checker {
  const Program& program;
  std::string& error;
  bool pixel;
  int major;
  int minor;
  // Filled only by CheckDeclaration as the instructions go by, so a declaration counts only for
  // the instructions after it.
  std::map<std::pair<RegisterType, uint32_t>, uint8_t> declared;  // register -> components declared

  std::string Name(RegisterType type, uint32_t index) const {
    return RegisterName(type, index, program.kind, major);
  }

  // Valid indices run from 0 to limit - 1. The zero limit is tested first because any index would
  // also fail the second test, with a misleading message about 0 available registers.
  bool InRange(RegisterType type, uint32_t index) {
    const uint32_t limit = RegisterLimit(type, pixel, major, minor);
    if (limit == 0) {
      error = "register " + Name(type, index) + " does not exist in this shader model";
      return false;
    }
    if (index >= limit) {
      error = "register " + Name(type, index) + " is out of range (" + std::to_string(limit) + " available)";
      return false;
    }
    return true;
  }

  // Temporaries, constants and the like need no declaration. Vertex outputs need one only from
  // model 3 on.
  bool NeedsDeclaration(RegisterType type) const {
    if (type == RegisterType::Sampler || type == RegisterType::MiscType) return true;
    if (type == RegisterType::Input) return true;
    if (pixel && type == RegisterType::Texture) return true;
    if (!pixel && major >= 3 && type == RegisterType::Output) return true;
    return false;
  }

  // A relative access is let through because the register it reaches is known only at run time.
  // For the others it is enough that the register was declared; the stored components matter only
  // for the overlap test in CheckDeclaration.
  bool Declared(RegisterType type, uint32_t index, bool relative) {
    if (relative || !NeedsDeclaration(type)) return true;
    if (declared.count({type, index}) != 0) return true;
    error = "register " + Name(type, index) + " is used before it is declared";
    return false;
  }

  // Checks the index register itself, not the register being indexed: a0 is the only address
  // register and belongs to vertex shaders, while aL is there wherever RegisterLimit gives a Loop
  // register, which among pixel shaders means model 3.
  bool CheckAddress(const RelativeAddress& address) {
    if (address.type == RegisterType::Address && (pixel || address.index != 0)) {
      error = "relative addressing through a0 only exists in vertex shaders";
      return false;
    }
    if (address.type == RegisterType::Loop && RegisterLimit(RegisterType::Loop, pixel, major, minor) == 0) {
      error = "relative addressing through aL does not exist in this shader model";
      return false;
    }
    return true;
  }

  // The range test comes first so that later messages name only registers that exist, and the
  // declaration test last. `allowed` is the set of kinds from AllowedSource for this position, and
  // `what` names the operand in messages.
  bool CheckSource(const Instruction& instruction, const Source& source, uint32_t allowed, const char* what) {
    if (!InRange(source.type, source.index)) return false;
    // a0 passes the range test in vertex shaders, so it has to be stopped here, before KindOf is
    // asked about it.
    if (!pixel && source.type == RegisterType::Address) {
      error = std::string(what) + " reads a0, which only relative addressing may read";
      return false;
    }
    if ((KindOf(source.type) & allowed) == 0) {
      error = std::string(what) + " " + Name(source.type, source.index) + " is not allowed here";
      return false;
    }
    if (source.relative) {
      if (!CheckAddress(source.address)) return false;
      // Constants may be indexed in vertex shaders of every model and in pixel shaders from model
      // 3; inputs need model 3 in both. So c[a0.x + 4] passes in vs_2_0, while an indexed v# there
      // does not. The base index has already been range-checked by itself.
      const bool constant = source.type == RegisterType::Const;
      const bool input = source.type == RegisterType::Input && major >= 3;
      if (!constant && !input) {
        error = std::string(what) + " " + Name(source.type, source.index) + " cannot be addressed relatively";
        return false;
      }
      if (pixel && constant && major < 3) {
        error = "relative addressing of constants needs ps_3_0";
        return false;
      }
    }
    switch (source.modifier) {
      case SourceModifier::None:
      case SourceModifier::Negate:
        break;
      case SourceModifier::Abs:
      case SourceModifier::AbsNegate:
        // True only for 2.0: a minor of 1 or more, or major 3, has the modifier.
        if (major < 3 && minor < 1) {
          error = std::string(what) + " uses the abs modifier, which needs a 2_x or 3_0 model";
          return false;
        }
        break;
      case SourceModifier::Not:
        if (source.type != RegisterType::Predicate && source.type != RegisterType::ConstBool) {
          error = std::string(what) + " negates a register that is not boolean";
          return false;
        }
        break;
      // ApplyModifier can compute bias, sign, complement and x2, but a shader that uses one of
      // them, or a divide modifier, is refused here.
      default:
        error = std::string(what) + " uses a source modifier that only ps_1_x knows";
        return false;
    }
    // The switch accepts Negate for any register, so boolean ones are caught afterwards. Their
    // inversion is the Not modifier, as in !p0 or !b0.
    if (source.modifier == SourceModifier::Negate &&
        (source.type == RegisterType::Predicate || source.type == RegisterType::ConstBool)) {
      error = std::string(what) + " negates a boolean register arithmetically";
      return false;
    }
    (void)instruction;
    return Declared(source.type, source.index, source.relative);
  }

  // Also run for texkill, whose only operand sits in the destination slot although it is tested
  // rather than written. What may be written depends first on the opcode and then on the shader
  // kind.
  bool CheckDestination(const Instruction& instruction) {
    const Destination& destination = instruction.destination;
    if (!InRange(destination.type, destination.index)) return false;
    if (destination.writeMask == 0) {
      error = "destination writes no component";
      return false;
    }
    if (destination.partialPrecision && !pixel) {
      error = "_pp exists only in pixel shaders";
      return false;
    }
    if (destination.centroid && !pixel) {
      error = "_centroid exists only in pixel shaders";
      return false;
    }
    if (destination.relative) {
      // Only o[aL] in vs_3_0 gets past this, so CheckAddress is not needed for destinations:
      // vertex shaders always have an aL register.
      if (pixel || major < 3 || destination.type != RegisterType::Output ||
          destination.address.type != RegisterType::Loop) {
        error = "only vs_3_0 outputs may be written relative to aL";
        return false;
      }
    }
    const RegisterType type = destination.type;
    bool writable;
    // mova and setp each have one target type, and the general lists below leave both types out,
    // so no other instruction can write a0 or p0. Constants and samplers are in no list at all.
    if (instruction.opcode == Opcode::MovA) {
      writable = type == RegisterType::Address;
    } else if (instruction.opcode == Opcode::SetP) {
      writable = type == RegisterType::Predicate;
    } else if (instruction.opcode == Opcode::TexKill) {
      // The registers texkill may test: a temporary in any model, t# before model 3, and v# from
      // model 3 on, where t# no longer exists.
      writable = type == RegisterType::Temp || (major < 3 && type == RegisterType::Texture) ||
                 (major >= 3 && type == RegisterType::Input);
    } else if (pixel) {
      writable = type == RegisterType::Temp || type == RegisterType::ColorOut || type == RegisterType::DepthOut;
    } else {
      writable = type == RegisterType::Temp || type == RegisterType::RastOut || type == RegisterType::AttrOut ||
                 type == RegisterType::Output;
    }
    if (!writable) {
      error = "register " + Name(type, destination.index) + " cannot be written by " +
              InfoOf(instruction.opcode).name;
      return false;
    }
    if (destination.saturate && (type == RegisterType::Address || type == RegisterType::Predicate)) {
      error = "_sat on a register that is not a value";
      return false;
    }
    // This matters for o# in vs_3_0 and for the t# or v# of a texkill; the other writable types
    // need no declaration and pass at once.
    return Declared(type, destination.index, destination.relative);
  }

  bool CheckDeclaration(const Instruction& instruction) {
    const Destination& destination = instruction.destination;
    const RegisterType type = destination.type;
    bool allowed;
    // Vertex shaders declare v#, and from model 3 also o# and samplers. Pixel shaders declare v#
    // and samplers in every model, with t# before model 3 and vPos/vFace from it.
    if (!pixel) {
      allowed = type == RegisterType::Input || (major >= 3 && (type == RegisterType::Output || type == RegisterType::Sampler));
    } else if (major >= 3) {
      allowed = type == RegisterType::Input || type == RegisterType::MiscType || type == RegisterType::Sampler;
    } else {
      allowed = type == RegisterType::Input || type == RegisterType::Texture || type == RegisterType::Sampler;
    }
    if (!allowed) {
      error = "register " + Name(type, destination.index) + " cannot be declared";
      return false;
    }
    if (!InRange(type, destination.index)) return false;
    // _pp and _centroid are not refused here, since a pixel shader's dcl may carry them.
    if (destination.relative || destination.saturate || destination.writeMask == 0) {
      error = "declaration of " + Name(type, destination.index) + " with modifiers or without components";
      return false;
    }
    if (type == RegisterType::Sampler &&
        (instruction.textureType == TextureType::Unknown || static_cast<int>(instruction.textureType) > 4)) {
      error = "sampler " + Name(type, destination.index) + " declared with an unknown texture type";
      return false;
    }
    // Model 3.0 vertex outputs and pixel inputs may pack several semantics into one register, each
    // declaration with its own components; any other register is declared once.
    const bool packs = major >= 3 && (pixel ? type == RegisterType::Input : type == RegisterType::Output);
    // insert leaves an existing entry as it was and returns it with `added` false, so `entry` then
    // holds the components declared so far.
    auto [entry, added] = declared.insert({{type, destination.index}, destination.writeMask});
    if (!added) {
      // In ps_3_0, dcl v0.xy stores mask 3. A later dcl v0.zw has mask 12, and 3 & 12 is 0, so the
      // entry becomes 15. A third one for v0.x overlaps (15 & 1) and is refused.
      if (!packs || (entry->second & destination.writeMask) != 0) {
        error = "register " + Name(type, destination.index) + " is declared twice" +
                (packs ? " in the same components" : "");
        return false;
      }
      entry->second |= destination.writeMask;
    }
    return true;
  }

  bool CheckDefinition(const Instruction& instruction) {
    const Destination& destination = instruction.destination;
    // def, defi and defb must each name a register of their own constant type, with all four
    // components and no modifiers. The range test at the end also refuses defi and defb in pixel
    // models without integer or boolean constants.
    const RegisterType wanted = instruction.opcode == Opcode::Def    ? RegisterType::Const
                                : instruction.opcode == Opcode::DefI ? RegisterType::ConstInt
                                                                     : RegisterType::ConstBool;
    if (destination.type != wanted || destination.relative || destination.writeMask != kMaskAll ||
        destination.saturate || destination.partialPrecision || destination.centroid) {
      error = std::string(InfoOf(instruction.opcode).name) + " must name a whole constant register of its kind";
      return false;
    }
    return InRange(destination.type, destination.index);
  }

  // The control field means something different per opcode. For comparisons, 1 to 6 are the codes
  // that Compare in semantics.h knows; it would treat any other as never true, so such a shader is
  // refused here instead.
  bool CheckControl(const Instruction& instruction) {
    const Opcode opcode = instruction.opcode;
    if (opcode == Opcode::IfC || opcode == Opcode::BreakC || opcode == Opcode::SetP) {
      if (instruction.control < 1 || instruction.control > 6) {
        error = "comparison " + std::to_string(instruction.control) + " does not exist";
        return false;
      }
    } else if (opcode == Opcode::Tex) {
      if (instruction.control > 2) {
        error = "texld variant " + std::to_string(instruction.control) + " does not exist";
        return false;
      }
    } else if (instruction.control != 0) {
      error = "control bits set on an instruction that has none";
      return false;
    }
    return true;
  }

  // Order matters: the opcode must exist in the model before its operands mean anything.
  // Declarations and definitions return early through their own checks; the rest go through
  // sources, scalar rules and destination.
  bool CheckInstruction(const Instruction& instruction) {
    const OpcodeInfo& info = InfoOf(instruction.opcode);
    const uint16_t model = ModelBitOf(pixel, major, minor);
    // `models` is a set of bits, one per shader model, and ModelBitOf gives the bit of the
    // program's own model.
    if ((info.models & model) == 0) {
      error = std::string(info.name) + " does not exist in this shader model";
      return false;
    }
    if (!CheckControl(instruction)) return false;
    if (instruction.predicated) {
      if (RegisterLimit(RegisterType::Predicate, pixel, major, minor) == 0) {
        error = "predication needs a 2_x or 3_0 model";
        return false;
      }
      const Source& predicate = instruction.predicate;
      // The predicate does not pass through CheckSource, so its form is settled here: exactly p0
      // or !p0.
      if (predicate.type != RegisterType::Predicate || predicate.index != 0 || predicate.relative ||
          (predicate.modifier != SourceModifier::None && predicate.modifier != SourceModifier::Not)) {
        error = "an instruction is predicated on something other than p0";
        return false;
      }
      // Of the flow instructions only break and the comparing break may be predicated; if, callnz
      // and the predicate break take their condition as a source operand instead.
      if (info.flow != Flow::None && instruction.opcode != Opcode::Break && instruction.opcode != Opcode::BreakC) {
        error = std::string(info.name) + " cannot be predicated";
        return false;
      }
    }
    switch (info.layout) {
      case OperandLayout::Declaration: return CheckDeclaration(instruction);
      case OperandLayout::DefineFloat:
      case OperandLayout::DefineInt:
      case OperandLayout::DefineBool: return CheckDefinition(instruction);
      default: break;
    }
    // Sources are read before the destination is written, so check them first for declarations.
    static const char* const kSourceNames[] = {"source 0", "source 1", "source 2", "source 3"};
    // The position picks the allowed kinds and the name used in messages. kSourceNames has four
    // entries, so sourceCount is taken to be at most 4.
    for (int i = 0; i < instruction.sourceCount; ++i) {
      if (!CheckSource(instruction, instruction.sources[i], AllowedSource(instruction.opcode, i), kSourceNames[i])) {
        return false;
      }
    }
    if (info.scalar) {
      // pow has two scalar sources, the others one. Evaluate reads only component 0 of them, so
      // the swizzle must put the same component everywhere: c1.w is accepted, plain c1 is not.
      const int scalarSources = instruction.opcode == Opcode::Pow ? 2 : 1;
      for (int i = 0; i < scalarSources && i < instruction.sourceCount; ++i) {
        if (!instruction.sources[i].IsReplicate()) {
          error = std::string(info.name) + " needs a single-component source (a replicate swizzle)";
          return false;
        }
      }
    }
    // Evaluate computes only the cosine in x and the sine in y (mask & 3), so z and w would get no
    // result.
    if (instruction.opcode == Opcode::SinCos && instruction.hasDestination &&
        (instruction.destination.writeMask & ~(kMaskX | kMaskY)) != 0) {
      error = "sincos writes only .x, .y or .xy";
      return false;
    }
    if (info.destinations > 0 && !CheckDestination(instruction)) return false;
    return true;
  }

  // One pass with a stack of open blocks, run once every instruction has passed by itself. Calls
  // are only collected on the way, because a subroutine's label normally comes after the calls to
  // it.
  bool CheckFlow() {
    std::vector<Flow> open;
    std::set<uint32_t> labels;
    std::vector<uint32_t> called;
    int loopDepth = 0;
    bool inSubroutine = false;
    for (const Instruction& instruction : program.instructions) {
      const Flow flow = InfoOf(instruction.opcode).flow;
      switch (flow) {
        case Flow::If:
          open.push_back(Flow::If);
          break;
        case Flow::Else:
          if (open.empty() || open.back() != Flow::If) {
            error = "else without an open if";
            return false;
          }
          // Replaces the if rather than pushing a second entry, so one endif closes both, and a
          // second else fails because the top is no longer an if.
          open.back() = Flow::Else;
          break;
        case Flow::EndIf:
          if (open.empty() || (open.back() != Flow::If && open.back() != Flow::Else)) {
            error = "endif without an open if";
            return false;
          }
          open.pop_back();
          break;
        case Flow::Loop:
        case Flow::Rep:
          open.push_back(flow);
          // loop and rep share this count: four nested ones of either sort pass and the fifth is
          // refused.
          if (++loopDepth > 4) {
            error = "loops nested more than 4 deep";
            return false;
          }
          break;
        case Flow::EndLoop:
        case Flow::EndRep: {
          // The stack remembers which sort was opened, so endloop cannot close a rep, nor endrep a
          // loop.
          const Flow wanted = flow == Flow::EndLoop ? Flow::Loop : Flow::Rep;
          if (open.empty() || open.back() != wanted) {
            error = std::string(InfoOf(instruction.opcode).name) + " without its opening instruction";
            return false;
          }
          open.pop_back();
          --loopDepth;
          break;
        }
        case Flow::Break:
          // Asks the loop count and not the top of the stack, because a break usually sits in an
          // if inside the loop.
          if (loopDepth == 0) {
            error = "break outside a loop";
            return false;
          }
          break;
        case Flow::Call:
          if (instruction.sourceCount > 0) called.push_back(instruction.sources[0].index);
          break;
        case Flow::Label:
          // With no block open at a label, every subroutine has to close its own blocks, and
          // loopDepth is 0 there. A break in a subroutine therefore needs a loop in that same
          // subroutine, even if the call is made from inside one.
          if (!open.empty()) {
            error = "label inside a flow-control block";
            return false;
          }
          if (instruction.sourceCount > 0 && !labels.insert(instruction.sources[0].index).second) {
            error = "label l" + std::to_string(instruction.sources[0].index) + " is defined twice";
            return false;
          }
          inSubroutine = true;
          break;
        default:
          break;
      }
      // Counts ifs and loops together: 24 open blocks pass, the 25th fails.
      if (open.size() > 24) {
        error = "flow control nested too deep";
        return false;
      }
    }
    (void)inSubroutine;
    if (!open.empty()) {
      error = "a flow-control block is not closed before the end";
      return false;
    }
    // A label called several times is simply looked up again; the first call in program order
    // without a label gives the message.
    for (uint32_t label : called) {
      if (labels.count(label) == 0) {
        error = "call to l" + std::to_string(label) + ", which is not defined";
        return false;
      }
    }
    return true;
  }
};

}  // namespace

// Returns true if the program meets all rules; otherwise `error` says which one was broken first.
bool Validate(const Program& program, std::string& error) {
  const bool pixel = program.IsPixel();
  // Has to come first: RegisterLimit only compares against major 3 and minor 1, so it would give
  // limits for versions that do not exist.
  if (ModelBitOf(pixel, program.major, program.minor) == 0) {
    error = "unsupported shader model";
    return false;
  }
  // The empty test guards back(), which is undefined on an empty vector.
  if (program.tokens.empty() || program.tokens.back() != kEndToken) {
    error = "no end token";
    return false;
  }
  Checker checker{program, error, pixel, program.major, program.minor, {}};
  for (const Instruction& instruction : program.instructions) {
    if (!checker.CheckInstruction(instruction)) {
      // Puts the instruction's name and token offset before the checker's reason. The right side
      // is built completely before the assignment, so the old text is still there to be appended.
      error = std::string(InfoOf(instruction.opcode).name) + " at token " + std::to_string(instruction.tokenOffset) +
              ": " + error;
      return false;
    }
  }
  // Flow errors concern the program as a whole and get no instruction prefix.
  return checker.CheckFlow();
}

}  // namespace platform::shader
