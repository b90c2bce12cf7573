// Decoding of shader token streams into instruction records, and the creation entry point.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "journal/journal.h"
#include "shader/program.h"

#include <d3d9.h>

namespace platform::shader {
namespace {

// Turns a shader token stream into a Program: instruction records, matched flow control and
// summary lists. Decode walks the stream once and reads the operands of each instruction through a
// Reader confined to that instruction's tokens. When the list is complete, MatchFlow links the
// instructions that belong together and Summarize collects declarations, constants and outputs.
// CreateProgram runs Decode, then the check of the shader kind, then Validate, and hands out the
// result only if all three succeed. Errors travel as text that gains context on the way up.
constexpr uint32_t kParameterBit = 0x80000000u;

// The result has ten characters, so with its terminator it fits the buffer for any value.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The type is split in the token: bits 28 to 30 hold its low three bits, bits 11 and 12 the upper
// two. For 0xA0000800 the parts are 2 and 8, which is type 10, a sampler.
uint32_t RawRegisterType(uint32_t token) { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }

// Splits a parameter token's register type and number, folding the extra constant banks into c#.
bool RegisterOf(uint32_t token, RegisterType& type, uint32_t& index, std::string& error) {
  const uint32_t raw = RawRegisterType(token);
  if (raw >= kRegisterTypeCount) {
    error = "register type " + std::to_string(raw) + " does not exist";
    return false;
  }
  // The number has 11 bits, so one bank reaches 2047. Types 11 to 13 continue the float constants:
  // type 11 with number 1 is c2049. After this, callers see plain Const for these banks.
  index = token & 0x7FF;
  switch (raw) {
    case 11: index += 2048; type = RegisterType::Const; break;
    case 12: index += 4096; type = RegisterType::Const; break;
    case 13: index += 6144; type = RegisterType::Const; break;
    default: type = static_cast<RegisterType>(raw); break;
  }
  return true;
}

// A cursor over the operands of one instruction. Decode sets limit from the length field after
// checking it against the stream, so an operand cannot be read from the next instruction. The
// operand methods consume tokens and must be called in stream order.
struct Reader {
  const uint32_t* tokens;
  size_t position;  // next token
  size_t limit;     // one past the last token of the current instruction
  std::string& error;

  // Used directly only for the values of def, defi and defb. Those are raw data where bit 31 may
  // be either way, as the sign of a float for example, so the parameter bit is not tested.
  bool Next(uint32_t& token, const char* what) {
    if (position >= limit) {
      error = std::string("instruction ends before its ") + what;
      return false;
    }
    token = tokens[position++];
    return true;
  }
  bool NextParameter(uint32_t& token, const char* what) {
    if (!Next(token, what)) return false;
    if ((token & kParameterBit) == 0) {
      error = std::string(what) + " token " + Hex(token) + " lacks the parameter bit";
      return false;
    }
    return true;
  }

  // Reads the extra token that follows a relatively addressed parameter. Only one component can
  // serve as the offset, so the swizzle must repeat a single one.
  bool Address(RelativeAddress& address) {
    uint32_t token;
    if (!NextParameter(token, "relative-address")) return false;
    RegisterType type;
    uint32_t index;
    if (!RegisterOf(token, type, index, error)) return false;
    if (type != RegisterType::Address && type != RegisterType::Loop) {
      error = "relative addressing through a register that is neither a0 nor aL";
      return false;
    }
    const uint32_t swizzle = (token >> 16) & 0xFF;
    uint32_t component = swizzle & 3;
    if (type == RegisterType::Loop && swizzle == 0xE4) {
      component = 0;  // aL holds one value: assemblers write it with the identity swizzle
    } else if (swizzle != component * 0x55) {
      error = "relative address without a single-component swizzle";
      return false;
    }
    address.type = type;
    address.index = index;
    address.component = static_cast<uint8_t>(component);
    return true;
  }

  // Decodes write mask, result modifiers and register, and refuses bits it does not know instead
  // of dropping them.
  bool DestinationOf(Destination& destination) {
    uint32_t token;
    if (!NextParameter(token, "destination")) return false;
    if (!RegisterOf(token, destination.type, destination.index, error)) return false;
    if (token & 0x0000C000u) {
      error = "destination token " + Hex(token) + " has reserved bits set";
      return false;
    }
    if (token & 0x0F000000u) {
      error = "destination token " + Hex(token) + " has a result shift, which only ps_1_x knows";
      return false;
    }
    destination.writeMask = static_cast<uint8_t>((token >> 16) & 0xF);
    const uint32_t modifiers = (token >> 20) & 0xF;
    if (modifiers & 0x8) {
      error = "destination token " + Hex(token) + " has an unknown result modifier";
      return false;
    }
    destination.saturate = modifiers & 1;
    destination.partialPrecision = modifiers & 2;
    destination.centroid = modifiers & 4;
    destination.relative = token & 0x2000;
    // The address token comes right after its parameter, so it has to be consumed here, before the
    // next operand is read.
    if (destination.relative && !Address(destination.address)) return false;
    return true;
  }

  bool SourceOf(Source& source, const char* what) {
    uint32_t token;
    if (!NextParameter(token, what)) return false;
    if (!RegisterOf(token, source.type, source.index, error)) return false;
    if (token & 0x0000C000u) {
      error = std::string(what) + " token " + Hex(token) + " has reserved bits set";
      return false;
    }
    const uint32_t swizzle = (token >> 16) & 0xFF;
    // Two bits per component, x lowest: 0xE4 unpacks to 0, 1, 2, 3 and 0x1B to 3, 2, 1, 0, which
    // is wzyx.
    for (int i = 0; i < 4; ++i) source.swizzle[i] = static_cast<uint8_t>((swizzle >> (2 * i)) & 3);
    const uint32_t modifier = (token >> 24) & 0xF;
    if (modifier > static_cast<uint32_t>(SourceModifier::Not)) {
      error = std::string(what) + " token " + Hex(token) + " has an unknown source modifier";
      return false;
    }
    source.modifier = static_cast<SourceModifier>(modifier);
    source.relative = token & 0x2000;
    if (source.relative && !Address(source.address)) return false;
    return true;
  }
};

// Records an output that is known only from being written. Repeated writes to a register merge
// their masks: oT0.xy followed by oT0.zw gives 3 | 12 = 15 in one entry. Entries keep the order of
// first writing.
void AddOutput(Program& program, RegisterType type, uint32_t index, uint8_t mask) {
  for (Declaration& output : program.outputs) {
    if (output.type == type && output.index == index) {
      output.mask |= mask;
      return;
    }
  }
  Declaration output;
  output.type = type;
  output.index = index;
  output.mask = mask;
  switch (type) {
    case RegisterType::RastOut:
      // The position, fog and point size outputs share one register type and differ only by
      // number.
      output.usage = index == 0 ? Usage::Position : index == 1 ? Usage::Fog : Usage::PointSize;
      break;
    case RegisterType::AttrOut:
      output.usage = Usage::Color;
      output.usageIndex = static_cast<uint8_t>(index);
      break;
    default:
      output.usage = Usage::TexCoord;
      output.usageIndex = static_cast<uint8_t>(index);
      break;
  }
  program.outputs.push_back(output);
}

// The summaries an executor wants without walking the instructions.
void Summarize(Program& program) {
  const bool pixel = program.IsPixel();
  for (const Instruction& instruction : program.instructions) {
    const OpcodeInfo* info = FindOpcode(static_cast<uint32_t>(instruction.opcode));
    if (info != nullptr && info->flow != Flow::None) program.usesFlowControl = true;
    if (instruction.opcode == Opcode::TexKill) program.usesTexKill = true;
    const Destination& destination = instruction.destination;
    if (instruction.opcode == Opcode::Dcl) {
      // Samplers go to a list of their own because they carry a texture type and no usage.
      if (destination.type == RegisterType::Sampler) {
        program.samplers.push_back({destination.index, instruction.textureType});
        continue;
      }
      Declaration declaration;
      declaration.type = destination.type;
      declaration.index = destination.index;
      declaration.usage = instruction.usage;
      declaration.usageIndex = instruction.usageIndex;
      declaration.mask = destination.writeMask;
      declaration.centroid = destination.centroid;
      if (pixel && program.major < 3) {
        // ps_2_x declarations carry no meaningful usage: t# are texture coordinates, v# colours.
        declaration.usage = destination.type == RegisterType::Texture ? Usage::TexCoord : Usage::Color;
        declaration.usageIndex = static_cast<uint8_t>(destination.index);
      }
      // Only a vertex shader's output register makes a declaration an output; the rest, including
      // all non-sampler declarations of a pixel shader, are inputs.
      if (!pixel && destination.type == RegisterType::Output) {
        program.outputs.push_back(declaration);
      } else {
        program.inputs.push_back(declaration);
      }
      continue;
    }
    if (instruction.opcode == Opcode::Def) {
      FloatDefinition definition;
      definition.index = destination.index;
      for (int i = 0; i < 4; ++i) definition.values[i] = instruction.ImmediateFloat(i);
      program.floatDefinitions.push_back(definition);
      continue;
    }
    if (instruction.opcode == Opcode::DefI) {
      IntDefinition definition;
      definition.index = destination.index;
      for (int i = 0; i < 4; ++i) definition.values[i] = instruction.ImmediateInt(i);
      program.intDefinitions.push_back(definition);
      continue;
    }
    if (instruction.opcode == Opcode::DefB) {
      // Any nonzero immediate counts as true.
      program.boolDefinitions.push_back({destination.index, instruction.immediate[0] != 0});
      continue;
    }
    if (instruction.hasDestination) {
      // Temporaries are tracked from both destinations and sources, so one that is read but never
      // written still raises maxTemp.
      if (destination.type == RegisterType::Temp) {
        program.maxTemp = std::max(program.maxTemp, static_cast<int>(destination.index));
      }
      if (destination.type == RegisterType::DepthOut) program.writesDepth = true;
      // Before model 3 a vertex shader does not declare its outputs, so they are gathered from the
      // writes. From model 3 on they come from the dcl branch above, and collecting them here as
      // well would list them twice.
      if (!pixel && program.major < 3 &&
          (destination.type == RegisterType::RastOut || destination.type == RegisterType::AttrOut ||
           destination.type == RegisterType::TexCrdOut)) {
        AddOutput(program, destination.type, destination.index, destination.writeMask);
      }
    }
    for (int i = 0; i < instruction.sourceCount; ++i) {
      if (instruction.sources[i].type == RegisterType::Temp) {
        program.maxTemp = std::max(program.maxTemp, static_cast<int>(instruction.sources[i].index));
      }
    }
  }
}

// Pairs flow-control instructions; unbalanced ones keep -1 (Validate reports them).
void MatchFlow(Program& program) {
  std::vector<int32_t> open;   // if/else, loop, rep
  std::vector<int32_t> loops;  // loop, rep
  std::vector<int32_t> labels;
  std::vector<int32_t> breaks;  // breaks per open loop, resolved when it closes
  // One entry for each loop or rep on the open stack, pushed and popped together with it. That is
  // what makes back() valid when a loop closes.
  std::vector<std::vector<int32_t>> pendingBreaks;
  auto& instructions = program.instructions;
  for (size_t i = 0; i < instructions.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    const OpcodeInfo* info = FindOpcode(static_cast<uint32_t>(instructions[i].opcode));
    if (info == nullptr) continue;
    switch (info->flow) {
      case Flow::If:
        open.push_back(index);
        break;
      case Flow::Else:
        // The lookup needs no null test: an index gets onto the stack only after FindOpcode
        // succeeded for its opcode.
        if (!open.empty() && FindOpcode(static_cast<uint32_t>(instructions[open.back()].opcode))->flow == Flow::If) {
          instructions[open.back()].match = index;
          // The else takes the place of its if, so the coming endif is linked to the else. A
          // second else finds Flow::Else on top and is left unmatched.
          open.back() = index;
        }
        break;
      case Flow::EndIf:
        if (!open.empty()) {
          const Flow kind = FindOpcode(static_cast<uint32_t>(instructions[open.back()].opcode))->flow;
          if (kind == Flow::If || kind == Flow::Else) {
            instructions[open.back()].match = index;
            open.pop_back();
          }
        }
        break;
      case Flow::Loop:
      case Flow::Rep:
        open.push_back(index);
        pendingBreaks.emplace_back();
        break;
      case Flow::EndLoop:
      case Flow::EndRep:
        if (!open.empty()) {
          const Flow kind = FindOpcode(static_cast<uint32_t>(instructions[open.back()].opcode))->flow;
          // The end must fit the innermost open block. An endloop met while an if is still open,
          // or one that would close a rep, links nothing and leaves both stacks as they are.
          if ((kind == Flow::Loop && info->flow == Flow::EndLoop) || (kind == Flow::Rep && info->flow == Flow::EndRep)) {
            instructions[open.back()].match = index;
            instructions[i].match = open.back();
            open.pop_back();
            for (int32_t b : pendingBreaks.back()) instructions[b].match = index;
            pendingBreaks.pop_back();
          }
        }
        break;
      case Flow::Break:
        // Goes to the innermost loop even if ifs are open in between, since the if blocks have no
        // entry in this stack. A break outside any loop stays unmatched.
        if (!pendingBreaks.empty()) pendingBreaks.back().push_back(index);
        break;
      default:
        break;
    }
  }
  // call/callnz: the label instruction of their first source.
  for (auto& instruction : instructions) {
    if ((instruction.opcode == Opcode::Call || instruction.opcode == Opcode::CallNz) && instruction.sourceCount > 0) {
      // The whole list is searched because a label may stand after the call that names it. With
      // duplicate labels the first one wins.
      for (size_t j = 0; j < instructions.size(); ++j) {
        if (instructions[j].opcode == Opcode::Label && instructions[j].sourceCount > 0 &&
            instructions[j].sources[0].index == instruction.sources[0].index) {
          instruction.match = static_cast<int32_t>(j);
          break;
        }
      }
    }
  }
}

}  // namespace

// Reinterprets the stored bits without a numeric conversion; memcpy does so within the aliasing
// rules.
float Instruction::ImmediateFloat(int i) const {
  float value;
  std::memcpy(&value, &immediate[i], sizeof value);
  return value;
}

// Returns the length including version and end token, or 0 for null input, an unknown version or a
// missing end token. It checks no opcodes or operands. A length that jumps past maxTokens only
// ends the loop, because the position is tested before each read.
size_t MeasureTokens(const uint32_t* tokens, size_t maxTokens) {
  if (tokens == nullptr || maxTokens == 0) return 0;
  const uint32_t high = tokens[0] >> 16;
  if (high != kVertexVersionHigh && high != kPixelVersionHigh) return 0;
  const bool lengthField = ((tokens[0] >> 8) & 0xFF) >= 2;
  size_t position = 1;
  while (position < maxTokens) {
    const uint32_t token = tokens[position];
    if (token == kEndToken) return position + 1;
    if ((token & 0xFFFF) == 0xFFFE) {
      position += 1 + ((token >> 16) & 0x7FFF);
    } else if (lengthField) {
      position += 1 + ((token >> 24) & 0xF);
    } else {
      // SM1 has no length field: parameters are the following tokens with bit 31 set.
      ++position;
      while (position < maxTokens && (tokens[position] & kParameterBit)) ++position;
    }
  }
  return 0;
}

// Produces records only for streams it understands completely: unknown opcodes, stray bits and
// wrong lengths are errors. On failure, out may hold the instructions decoded so far and has no
// matches or summaries.
bool Decode(const uint32_t* tokens, size_t maxTokens, Program& out, std::string& error) {
  out = Program{};
  if (tokens == nullptr || maxTokens == 0) {
    error = "no tokens";
    return false;
  }
  // CreateProgram has no length to pass, so this cap is what ends the walk over a stream without
  // an end token.
  maxTokens = std::min(maxTokens, kMaxProgramTokens);
  const uint32_t version = tokens[0];
  const uint32_t high = version >> 16;
  if (high != kVertexVersionHigh && high != kPixelVersionHigh) {
    error = "version token " + Hex(version) + " names neither a vertex nor a pixel shader";
    return false;
  }
  out.kind = high == kPixelVersionHigh ? ShaderKind::Pixel : ShaderKind::Vertex;
  out.major = static_cast<uint8_t>((version >> 8) & 0xFF);
  out.minor = static_cast<uint8_t>(version & 0xFF);
  // ModelBitOf returns 0 for a model that is not accepted; this is decided before any instruction
  // is read because the instruction layout depends on the model.
  if (ModelBitOf(out.IsPixel(), out.major, out.minor) == 0) {
    error = "shader model " + std::to_string(out.major) + "." + std::to_string(out.minor) + " is not supported";
    return false;
  }

  size_t position = 1;
  for (;;) {
    if (position >= maxTokens) {
      error = "no end token";
      return false;
    }
    const uint32_t token = tokens[position];
    if (token == kEndToken) break;
    const uint32_t opcodeValue = token & 0xFFFF;
    // Comments come first because their length field overlaps the bits that the instruction checks
    // below would interpret.
    if (opcodeValue == static_cast<uint32_t>(Opcode::Comment)) {
      if (token & kParameterBit) {
        error = "comment token " + Hex(token) + " has bit 31 set";
        return false;
      }
      const size_t length = (token >> 16) & 0x7FFF;
      // The subtraction cannot wrap, as position < maxTokens holds here. The remainder includes
      // the comment token itself, so length must be strictly smaller.
      if (length >= maxTokens - position) {
        error = "comment at token " + std::to_string(position) + " runs past the end";
        return false;
      }
      position += 1 + length;
      continue;
    }
    if (token & kParameterBit) {
      error = "token " + std::to_string(position) + " (" + Hex(token) + ") is a parameter where an instruction belongs";
      return false;
    }
    if (token & 0x60000000u) {
      error = "instruction token " + Hex(token) + " has reserved or co-issue bits set";
      return false;
    }
    const OpcodeInfo* info = FindOpcode(opcodeValue);
    // The second test catches tokens whose low half is the end opcode but whose upper bits are not
    // zero; the exact end token has already left the loop.
    if (info == nullptr || info->layout == OperandLayout::End) {
      error = "unknown opcode " + std::to_string(opcodeValue) + " at token " + std::to_string(position);
      return false;
    }
    const size_t length = (token >> 24) & 0xF;
    if (length >= maxTokens - position) {
      error = std::string(info->name) + " at token " + std::to_string(position) + " runs past the end";
      return false;
    }

    Instruction instruction;
    instruction.opcode = info->opcode;
    instruction.control = static_cast<uint8_t>((token >> 16) & 0xFF);
    instruction.predicated = token & 0x10000000u;
    // Still valid after decoding, because the token copy made at the end starts at the same
    // version token.
    instruction.tokenOffset = static_cast<uint32_t>(position);
    instruction.tokenCount = static_cast<uint32_t>(1 + length);
    Reader reader{tokens, position + 1, position + 1 + length, error};

    bool ok = true;
    switch (info->layout) {
      case OperandLayout::Declaration: {
        uint32_t usage;
        // The usage token precedes the register, and its meaning depends on the register type, so
        // its bits can be judged only after both have been read.
        ok = reader.NextParameter(usage, "usage") && reader.DestinationOf(instruction.destination);
        if (ok) {
          instruction.hasDestination = true;
          instruction.usage = static_cast<Usage>(usage & 0xF);
          instruction.usageIndex = static_cast<uint8_t>((usage >> 16) & 0xF);
          instruction.textureType = static_cast<TextureType>((usage >> 27) & 0xF);
          if (instruction.destination.type == RegisterType::Sampler) {
            // A sampler declaration may use only the texture type in bits 27 to 30 and the
            // parameter bit.
            if (usage & 0x07FFFFFFu) ok = false, error = "sampler declaration with usage bits set";
          } else if (usage & 0x7FF0FFF0u) {
            ok = false, error = "declaration usage token " + Hex(usage) + " has unknown bits set";
          } else if ((usage & 0xF) > static_cast<uint32_t>(Usage::Sample)) {
            ok = false, error = "declaration with unknown usage " + std::to_string(usage & 0xF);
          }
        }
        break;
      }
      case OperandLayout::DefineFloat:
      case OperandLayout::DefineInt:
      case OperandLayout::DefineBool: {
        ok = reader.DestinationOf(instruction.destination);
        instruction.hasDestination = true;
        // defb carries a single value; def and defi carry four.
        const int count = info->layout == OperandLayout::DefineBool ? 1 : 4;
        for (int i = 0; ok && i < count; ++i) ok = reader.Next(instruction.immediate[i], "immediate value");
        break;
      }
      default: {
        if (info->destinations > 0) {
          ok = reader.DestinationOf(instruction.destination);
          instruction.hasDestination = true;
        }
        // The predicate stands between destination and sources in the stream, so these three reads
        // must keep this order.
        if (ok && instruction.predicated) ok = reader.SourceOf(instruction.predicate, "predicate");
        // The number of sources can depend on the major version, so it is asked for with the model
        // at hand and not taken from the opcode alone.
        const int sources = SourceCount(*info, out.major);
        for (int i = 0; ok && i < sources; ++i) ok = reader.SourceOf(instruction.sources[i], "source");
        if (ok) instruction.sourceCount = static_cast<uint8_t>(sources);
        break;
      }
    }
    // Operands must use up the instruction exactly. A mov with one destination and one source
    // takes 2 tokens; a length field of 3 would leave one unread and is refused here.
    if (ok && reader.position != reader.limit) {
      ok = false;
      error = "length field says " + std::to_string(length) + " tokens, the operands take " +
              std::to_string(reader.position - position - 1);
    }
    if (!ok) {
      error = std::string(info->name) + " at token " + std::to_string(position) + ": " + error;
      return false;
    }
    out.instructions.push_back(instruction);
    position += 1 + length;
  }
  // Copies the stream from version to end token, so the Program does not depend on the caller's
  // memory.
  out.tokens.assign(tokens, tokens + position + 1);
  // Runs after the loop because matches point forward, to instructions that were not yet decoded
  // when their partner was.
  MatchFlow(out);
  Summarize(out);
  return true;
}

// The function must be ended by an end token, since no length comes with it. On failure out is
// null, because it is reset first and assigned only after Validate; the finished program is shared
// as const.
HRESULT CreateProgram(const DWORD* function, bool pixel, std::shared_ptr<const Program>& out) {
  out.reset();
  if (function == nullptr) return Fail(D3DERR_INVALIDCALL, "no shader function");
  auto program = std::make_shared<Program>();
  std::string error;
  if (!Decode(function, kMaxProgramTokens, *program, error)) return Fail(D3DERR_INVALIDCALL, error);
  if (program->IsPixel() != pixel) {
    return Fail(D3DERR_INVALIDCALL, pixel ? "a vertex shader given where a pixel shader belongs"
                                          : "a pixel shader given where a vertex shader belongs");
  }
  if (!Validate(*program, error)) return Fail(D3DERR_INVALIDCALL, error);
  out = std::move(program);
  return D3D_OK;
}

// Some register types have two meanings, so the type alone does not give the name: the same value
// is a# in vertex shaders and t# in pixel shaders, and another is o# from model 3 on and oT#
// before.
std::string RegisterName(RegisterType type, uint32_t index, ShaderKind kind, int major) {
  const std::string n = std::to_string(index);
  switch (type) {
    case RegisterType::Temp: return "r" + n;
    case RegisterType::Input: return "v" + n;
    case RegisterType::Const:
    case RegisterType::Const2:
    case RegisterType::Const3:
    // The number is printed as it is: RegisterOf has already added the bank offset, so a register
    // from the second bank appears as c2048 or above.
    case RegisterType::Const4: return "c" + n;
    case RegisterType::Address: return kind == ShaderKind::Vertex ? "a" + n : "t" + n;
    case RegisterType::RastOut: return index == 0 ? "oPos" : index == 1 ? "oFog" : index == 2 ? "oPts" : "oRast" + n;
    case RegisterType::AttrOut: return "oD" + n;
    case RegisterType::Output: return major >= 3 ? "o" + n : "oT" + n;
    case RegisterType::ConstInt: return "i" + n;
    case RegisterType::ColorOut: return "oC" + n;
    case RegisterType::DepthOut: return index == 0 ? "oDepth" : "oDepth" + n;
    case RegisterType::Sampler: return "s" + n;
    case RegisterType::ConstBool: return "b" + n;
    case RegisterType::Loop: return "aL";
    case RegisterType::TempFloat16: return "half" + n;
    case RegisterType::MiscType: return index == 0 ? "vPos" : index == 1 ? "vFace" : "vMisc" + n;
    case RegisterType::Label: return "l" + n;
    case RegisterType::Predicate: return "p" + n;
  }
  // Reached for type values without a case above, so a listing can still show the number.
  return "?" + n;
}

}  // namespace platform::shader
