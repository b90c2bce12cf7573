// Listing of decoded shaders and their constant tables in the assembler's syntax.
#include "shader/disassemble.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace platform::shader {
namespace {

// Turns a decoded Program back into assembler text. DisassembleTokens decodes the tokens, looks
// for a constant table and hands both to Disassemble, which writes the table and directives and
// then asks DisassembleInstruction for each instruction. Operand text is built from the register
// outwards: name and index, then mask or swizzle, then source modifier. The functions share no
// mutable state; text travels in return values and in strings the caller passes in.
const char kComponents[] = "xyzw";

// The enum value is the index, so the table has to stay in the enum's numeric order. A value past
// the end yields "unknown" instead of reading beyond the array.
const char* UsageName(Usage usage) {
  static const char* const kNames[] = {"position", "blendweight", "blendindices", "normal",   "psize",
                                       "texcoord", "tangent",     "binormal",     "tessfactor", "positiont",
                                       "color",    "fog",         "depth",        "sample"};
  const auto i = static_cast<size_t>(usage);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

const char* TextureTypeName(TextureType type) {
  switch (type) {
    case TextureType::Texture1D: return "1d";
    case TextureType::Texture2D: return "2d";
    case TextureType::Cube: return "cube";
    case TextureType::Volume: return "volume";
    default: return "unknown";
  }
}

// Masking with 7 keeps the index within the eight entries whatever the higher bits hold. Values 0
// and 7 have no comparison name and give an empty string.
const char* ComparisonName(uint8_t control) {
  static const char* const kNames[] = {"", "gt", "eq", "ge", "lt", "ne", "le", ""};
  return kNames[control & 7];
}

// Bit i stands for component i, so mask 0b1011 gives ".xyw". A full mask is left unwritten.
std::string MaskText(uint8_t mask) {
  if (mask == kMaskAll) return "";
  std::string text = ".";
  for (int i = 0; i < 4; ++i) {
    if (mask & (1 << i)) text += kComponents[i];
  }
  return text;
}

// The identity swizzle is left out and four equal entries shrink to one letter: {3,3,3,3} gives
// ".w", while {0,0,1,1} stays ".xxyy". Entries index kComponents directly, so each must be 0 to 3.
std::string SwizzleText(const std::array<uint8_t, 4>& swizzle) {
  if (swizzle == std::array<uint8_t, 4>{0, 1, 2, 3}) return "";
  std::string text = ".";
  if (swizzle[0] == swizzle[1] && swizzle[1] == swizzle[2] && swizzle[2] == swizzle[3]) {
    return text + kComponents[swizzle[0]];
  }
  for (uint8_t c : swizzle) text += kComponents[c];
  return text;
}

std::string RegisterText(const Program& program, RegisterType type, uint32_t index, bool relative,
                         const RelativeAddress& address) {
  if (!relative) return RegisterName(type, index, program.kind, program.major);
  // Relative form: take the name for index 0 and strip its trailing digits to get the bare prefix.
  // The real index returns as an offset inside the brackets, so index 12 with prefix c and address
  // a0.x reads "c[a0.x + 12]"; an offset of 0 is omitted.
  std::string base = RegisterName(type, 0, program.kind, program.major);
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  std::string text = base + "[" + RegisterName(address.type, address.index, program.kind, program.major);
  // The loop register is written whole; other address registers need the one component that
  // supplies the offset.
  if (address.type != RegisterType::Loop) text += std::string(".") + kComponents[address.component];
  if (index != 0) text += " + " + std::to_string(index);
  return text + "]";
}

std::string SourceText(const Program& program, const Source& source) {
  std::string text = RegisterText(program, source.type, source.index, source.relative, source.address);
  // The swizzle goes on before the modifier, so suffixes follow it ("r1.y_bx2") and the bars of an
  // absolute value enclose it ("|r1.y|").
  text += SwizzleText(source.swizzle);
  switch (source.modifier) {
    case SourceModifier::None: return text;
    case SourceModifier::Negate: return "-" + text;
    case SourceModifier::Bias: return text + "_bias";
    case SourceModifier::BiasNegate: return "-" + text + "_bias";
    case SourceModifier::Sign: return text + "_bx2";
    case SourceModifier::SignNegate: return "-" + text + "_bx2";
    case SourceModifier::Complement: return "1-" + text;
    case SourceModifier::X2: return text + "_x2";
    case SourceModifier::X2Negate: return "-" + text + "_x2";
    case SourceModifier::DivideZ: return text + "_dz";
    case SourceModifier::DivideW: return text + "_dw";
    case SourceModifier::Abs: return "|" + text + "|";
    case SourceModifier::AbsNegate: return "-|" + text + "|";
    case SourceModifier::Not: return "!" + text;
  }
  // Reached only by a modifier value outside the cases above; the operand is then listed
  // unmodified.
  return text;
}

std::string DestinationText(const Program& program, const Destination& destination) {
  return RegisterText(program, destination.type, destination.index, destination.relative, destination.address) +
         MaskText(destination.writeMask);
}

std::string ResultModifiers(const Destination& destination) {
  std::string text;
  if (destination.saturate) text += "_sat";
  if (destination.partialPrecision) text += "_pp";
  if (destination.centroid) text += "_centroid";
  return text;
}

std::string IntText(int32_t value) { return std::to_string(value); }

void AppendLine(std::string& out, const std::string& line) {
  out += line;
  out += '\n';
}

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string RegisterLetter(RegisterSet set) {
  switch (set) {
    case RegisterSet::Bool: return "b";
    case RegisterSet::Int4: return "i";
    case RegisterSet::Float4: return "c";
    case RegisterSet::Sampler: return "s";
  }
  return "?";
}

// Default values in logical order, read back from their register layout.
bool DefaultText(const ConstantRecord& constant, std::string& text) {
  std::vector<ScalarPlace> places;
  ScalarPlaces(constant.type, constant.registerSet, places);
  // Byte stride of one register in the default data: a bool register takes a single 4-byte value,
  // the others take four.
  const size_t registerBytes = constant.registerSet == RegisterSet::Bool ? 4 : 16;
  std::string values;
  for (const ScalarPlace& place : places) {
    // In a float register set, register offset 2 and component 1 give 2 * 16 + 1 * 4 = byte 36.
    const size_t at = size_t(place.registerOffset) * registerBytes + size_t(place.component) * 4;
    // One scalar outside the stored data rejects the whole default. text is assigned only after
    // the loop, so the caller's string is unchanged in that case.
    if (place.component > 3 || at + 4 > constant.defaultValue.size()) return false;
    uint32_t bits;
    // Copying the bytes avoids unaligned reads and aliasing trouble; the same bits are then viewed
    // as an integer and as a float.
    std::memcpy(&bits, constant.defaultValue.data() + at, 4);
    float f;
    std::memcpy(&f, &bits, 4);
    // The register set decides how the bits are read, and the parameter type only how they are
    // shown. An int or bool kept in a float register is therefore read as a float: a stored 1.0f
    // prints as "true" for a bool.
    const bool floatRegister = constant.registerSet == RegisterSet::Float4;
    if (!values.empty()) values += ", ";
    switch (place.type) {
      case ParameterType::Bool: values += (floatRegister ? f != 0.0f : bits != 0) ? "true" : "false"; break;
      case ParameterType::Int: values += floatRegister ? FloatText(f) : IntText(static_cast<int32_t>(bits)); break;
      default: values += floatRegister ? FloatText(f) : IntText(static_cast<int32_t>(bits)); break;
    }
  }
  text = values;
  return !places.empty();
}

// An empty name is quoted too, so the directive still has a name token. Where char is signed, the
// c < 0x21 test also catches bytes from 0x80 up. Inside quotes, a quote or backslash gets a
// backslash in front: a"b becomes "a\"b".
std::string QuotedIfNeeded(const std::string& name) {
  bool plain = !name.empty();
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '"' || c == '=' || c == ';' || c == '/' || c == '{' || c == '}' || c < 0x21) {
      plain = false;
    }
  }
  if (plain) return name;
  std::string text = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

}  // namespace

std::string FloatText(float value) {
  char text[32];
  // to_chars ignores the locale, so the decimal separator is a point everywhere. It writes no
  // terminator, hence the length is taken from result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string TypeText(const TypeDescription& type) {
  std::string text;
  const std::string base = ParameterTypeName(type.type);
  switch (type.typeClass) {
    case ParameterClass::Scalar: text = base; break;
    case ParameterClass::Vector: text = base + std::to_string(type.columns); break;
    case ParameterClass::MatrixRows:
      text = "row_major " + base + std::to_string(type.rows) + "x" + std::to_string(type.columns);
      break;
    case ParameterClass::MatrixColumns: text = base + std::to_string(type.rows) + "x" + std::to_string(type.columns); break;
    case ParameterClass::Object:
      text = base;
      // A plain 1x1 object shows just its base name; other dimensions are written out so that they
      // aren't lost.
      if (type.rows != 1 || type.columns != 1) text += std::to_string(type.rows) + "x" + std::to_string(type.columns);
      break;
    case ParameterClass::Struct:
      text = "struct {";
      // Recurses through nested structs; each member carries its own array suffix, and the suffix
      // of the struct itself follows the closing brace.
      for (const StructMember& member : type.members) text += " " + TypeText(member.type) + " " + QuotedIfNeeded(member.name) + ";";
      text += " }";
      break;
  }
  if (type.elements != 1) text += "[" + std::to_string(type.elements) + "]";
  return text;
}

std::string DisassembleInstruction(const Program& program, const Instruction& instruction) {
  const OpcodeInfo& info = InfoOf(instruction.opcode);
  std::string text;
  // The predicate is formatted like any source, so a negated one shows its "!" inside the
  // parentheses.
  if (instruction.predicated) text = "(" + SourceText(program, instruction.predicate) + ") ";
  // Operands are collected apart from the name because suffixes are still added to the name while
  // operands are being gathered.
  std::vector<std::string> operands;
  std::string name = info.name;
  switch (info.layout) {
    case OperandLayout::Declaration: {
      const Destination& destination = instruction.destination;
      name = "dcl";
      if (destination.type == RegisterType::Sampler) {
        name += std::string("_") + TextureTypeName(instruction.textureType);
      } else {
        // ps_2_x registers and vPos/vFace are declared without a usage; show one only when the token has it.
        const bool usageless = (program.IsPixel() && program.major < 3) || destination.type == RegisterType::MiscType;
        // Position with index 0 is what a token without a usage looks like, so for usageless
        // registers that pair is dropped. Elsewhere it is real information and is written as
        // "dcl_position0".
        if (!usageless || instruction.usage != Usage::Position || instruction.usageIndex != 0) {
          name += std::string("_") + UsageName(instruction.usage) + std::to_string(instruction.usageIndex);
        }
      }
      name += ResultModifiers(destination);
      operands.push_back(DestinationText(program, destination));
      break;
    }
    case OperandLayout::DefineFloat:
      operands.push_back(DestinationText(program, instruction.destination));
      for (int i = 0; i < 4; ++i) operands.push_back(FloatText(instruction.ImmediateFloat(i)));
      break;
    case OperandLayout::DefineInt:
      operands.push_back(DestinationText(program, instruction.destination));
      for (int i = 0; i < 4; ++i) operands.push_back(IntText(instruction.ImmediateInt(i)));
      break;
    case OperandLayout::DefineBool:
      operands.push_back(DestinationText(program, instruction.destination));
      operands.push_back(instruction.immediate[0] != 0 ? "true" : "false");
      break;
    default:
      if (instruction.opcode == Opcode::Tex) {
        // The control field selects the projected or biased variant of the same opcode; other
        // values keep the name from the opcode table.
        if (instruction.control == 1) name = "texldp";
        if (instruction.control == 2) name = "texldb";
      }
      // For these three opcodes the control field holds the comparison, which becomes part of the
      // name, as in "_gt".
      if (instruction.opcode == Opcode::IfC || instruction.opcode == Opcode::BreakC || instruction.opcode == Opcode::SetP) {
        name += std::string("_") + ComparisonName(instruction.control);
      }
      if (instruction.hasDestination) {
        // Result modifiers belong to the opcode name, not the register: "mul_sat r0.x".
        name += ResultModifiers(instruction.destination);
        operands.push_back(DestinationText(program, instruction.destination));
      }
      for (int i = 0; i < instruction.sourceCount; ++i) operands.push_back(SourceText(program, instruction.sources[i]));
      break;
  }
  text += name;
  for (size_t i = 0; i < operands.size(); ++i) text += (i == 0 ? " " : ", ") + operands[i];
  return text;
}

std::string Disassemble(const Program& program, const ConstantBlock* constants) {
  std::string out;
  const std::string profile = std::string(program.IsPixel() ? "ps_" : "vs_") + std::to_string(program.major) + "_" +
                              (program.minor == 1 ? std::string("x") : std::to_string(program.minor));
  if (constants != nullptr) {
    AppendLine(out, "//");
    AppendLine(out, "// Creator: " + constants->creator);
    AppendLine(out, "// Target:  " + constants->target);
    AppendLine(out, "//");
    if (!constants->constants.empty()) {
      // Starts at the length of "Name", so the heading fits even when all constants have shorter
      // names.
      size_t width = 4;
      for (const ConstantRecord& c : constants->constants) width = std::max(width, c.name.size());
      AppendLine(out, "// " + Pad("Name", width) + " Set     Reg   Count  Type");
      AppendLine(out, "// " + std::string(width, '-') + " ------- ----- -----  ----");
      for (const ConstantRecord& c : constants->constants) {
        char numbers[64];
        // The field widths 7, 5 and 5 match the dashes of the heading; change them together.
        // snprintf cuts off overlong text instead of overrunning the buffer.
        std::snprintf(numbers, sizeof numbers, "%-7s %-5s %5u  ", RegisterSetName(c.registerSet),
                      (RegisterLetter(c.registerSet) + std::to_string(c.registerIndex)).c_str(),
                      unsigned(c.registerCount));
        AppendLine(out, "// " + Pad(c.name, width) + " " + numbers + TypeText(c.type));
      }
      AppendLine(out, "//");
    }
  }
  AppendLine(out, profile);
  if (constants != nullptr) {
    AppendLine(out, ".creator \"" + constants->creator + "\"");
    if (constants->flags != 0) {
      char flags[32];
      std::snprintf(flags, sizeof flags, ".flags 0x%X", constants->flags);
      AppendLine(out, flags);
    }
    for (const ConstantRecord& c : constants->constants) {
      std::string line = ".constant " + QuotedIfNeeded(c.name) + " " + TypeText(c.type) + " " +
                         RegisterLetter(c.registerSet) + std::to_string(c.registerIndex);
      // The count is written only when it differs from the one Footprint derives from the type and
      // register set.
      if (c.registerCount != Footprint(c.type, c.registerSet)) line += " count " + std::to_string(c.registerCount);
      if (c.reserved != 0) line += " reserved " + std::to_string(c.reserved);
      std::string values;
      // A default that can't be laid out drops only the " = " part; the constant itself is still
      // listed.
      if (c.hasDefault && DefaultText(c, values)) line += " = " + values;
      AppendLine(out, line);
    }
  }
  for (const Instruction& instruction : program.instructions) AppendLine(out, "    " + DisassembleInstruction(program, instruction));
  return out;
}

bool DisassembleTokens(const uint32_t* tokens, size_t tokenCount, std::string& listing, std::string& error) {
  Program program;
  // Failure to decode is the only way to return false, and listing is then left untouched.
  if (!Decode(tokens, tokenCount, program, error)) return false;
  const uint8_t* payload = nullptr;
  size_t size = 0;
  ConstantBlock block;
  const bool hasTable = FindConstantBlock(program.tokens.data(), program.tokens.size(), payload, size);
  // Kept apart from error, since a bad table doesn't fail the call.
  std::string why;
  if (hasTable && !ParseConstantBlock(payload, size, block, why)) {
    // The device ignores comments, so the shader is still good: list it and say what is wrong with the table.
    listing = "// constant table unreadable: " + why + "\n" + Disassemble(program, nullptr);
    return true;
  }
  listing = Disassemble(program, hasTable ? &block : nullptr);
  return true;
}

}  // namespace platform::shader
