// Decoded shader programs: the instruction records that validation, execution and the tools share.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shader/opcodes.h"

namespace platform::shader {

constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kVertexVersionHigh = 0xFFFE;
constexpr uint32_t kPixelVersionHigh = 0xFFFF;
// A shader longer than this is refused; it also bounds every walk over untrusted tokens.
constexpr size_t kMaxProgramTokens = 1u << 20;

enum class ShaderKind : uint8_t { Vertex, Pixel };

// Register types as the tokens encode them.
enum class RegisterType : uint8_t {
  Temp = 0,         // r#
  Input = 1,        // v#
  Const = 2,        // c#
  Address = 3,      // a0 in vertex shaders
  Texture = 3,      // t# in ps_2_x
  RastOut = 4,      // oPos (0), oFog (1), oPts (2)
  AttrOut = 5,      // oD#
  TexCrdOut = 6,    // oT# in vs_2_x
  Output = 6,       // o# in vs_3_0
  ConstInt = 7,     // i#
  ColorOut = 8,     // oC#
  DepthOut = 9,     // oDepth
  Sampler = 10,     // s#
  Const2 = 11,      // c2048 + n
  Const3 = 12,      // c4096 + n
  Const4 = 13,      // c6144 + n
  ConstBool = 14,   // b#
  Loop = 15,        // aL
  TempFloat16 = 16,
  MiscType = 17,    // vPos (0), vFace (1)
  Label = 18,       // l#
  Predicate = 19,   // p0
};
constexpr int kRegisterTypeCount = 20;

// D3DDECLUSAGE values.
enum class Usage : uint8_t {
  Position = 0,
  BlendWeight = 1,
  BlendIndices = 2,
  Normal = 3,
  PointSize = 4,
  TexCoord = 5,
  Tangent = 6,
  Binormal = 7,
  TessFactor = 8,
  PositionT = 9,
  Color = 10,
  Fog = 11,
  Depth = 12,
  Sample = 13,
};

enum class TextureType : uint8_t { Unknown = 0, Texture1D = 1, Texture2D = 2, Cube = 3, Volume = 4 };

enum class SourceModifier : uint8_t {
  None = 0,
  Negate = 1,
  Bias = 2,
  BiasNegate = 3,
  Sign = 4,  // _bx2
  SignNegate = 5,
  Complement = 6,  // 1 - r
  X2 = 7,
  X2Negate = 8,
  DivideZ = 9,
  DivideW = 10,
  Abs = 11,
  AbsNegate = 12,
  Not = 13,  // bool and predicate sources only
};

// Control bits 18..16 of ifc, breakc and setp.
enum class Comparison : uint8_t { Greater = 1, Equal = 2, GreaterEqual = 3, Less = 4, NotEqual = 5, LessEqual = 6 };

// Control bits of texld.
enum class TexldVariant : uint8_t { Plain = 0, Project = 1, Bias = 2 };

// Write-mask bits.
constexpr uint8_t kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskAll = 15;

// An index register added to a register number: a0.c (vertex shaders) or aL.
struct RelativeAddress {
  RegisterType type = RegisterType::Address;  // Address or Loop
  uint32_t index = 0;
  uint8_t component = 0;  // 0..3 = x..w
};

struct Destination {
  RegisterType type = RegisterType::Temp;
  uint32_t index = 0;         // register number; Const2..Const4 are folded into Const with 2048/4096/6144 added
  uint8_t writeMask = kMaskAll;
  bool saturate = false;
  bool partialPrecision = false;
  bool centroid = false;
  int8_t shift = 0;           // ps_1_x result shift; always 0 in what we run
  bool relative = false;      // vs_3_0 o# indexed by aL
  RelativeAddress address;
};

struct Source {
  RegisterType type = RegisterType::Temp;
  uint32_t index = 0;  // as for Destination
  std::array<uint8_t, 4> swizzle = {0, 1, 2, 3};  // source component read by output channel x, y, z, w
  SourceModifier modifier = SourceModifier::None;
  bool relative = false;  // index + value of address.component (c[a0.x + n], v[aL + n], ...)
  RelativeAddress address;

  bool IsReplicate() const { return swizzle[0] == swizzle[1] && swizzle[1] == swizzle[2] && swizzle[2] == swizzle[3]; }
};

struct Instruction {
  Opcode opcode = Opcode::Nop;
  uint8_t control = 0;  // instruction token bits 23..16
  bool predicated = false;
  Source predicate;     // p0 with swizzle, modifier None or Not; valid when predicated

  bool hasDestination = false;
  Destination destination;
  uint8_t sourceCount = 0;
  std::array<Source, 4> sources;

  // dcl
  Usage usage = Usage::Position;
  uint8_t usageIndex = 0;
  TextureType textureType = TextureType::Unknown;  // sampler declarations
  // def / defi / defb: the raw immediate DWORDs (one for defb)
  std::array<uint32_t, 4> immediate = {0, 0, 0, 0};

  // Position in Program::tokens of the instruction token, and the number of tokens it spans.
  uint32_t tokenOffset = 0;
  uint32_t tokenCount = 0;
  // For if/ifc: the matching else or endif; else: its endif; loop/rep: the matching end; endloop/endrep: the
  // loop or rep it closes; break*: the end of the innermost loop or rep; call/callnz: the label instruction.
  // Filled by Decode, -1 when it has no partner.
  int32_t match = -1;

  Comparison comparison() const { return static_cast<Comparison>(control & 7); }
  TexldVariant texldVariant() const { return static_cast<TexldVariant>(control & 3); }
  float ImmediateFloat(int i) const;
  int32_t ImmediateInt(int i) const { return static_cast<int32_t>(immediate[i]); }
};

// A declared input (v#, t#, vPos/vFace) or vs_3_0 output (o#). In models without declarations (vs_2_x outputs;
// ps_2_x t#/v# inputs declared without usage) the summary gives the usage the register stands for:
// oPos = POSITION0, oD# = COLOR#, oT# = TEXCOORD#, oFog = FOG0, oPts = PSIZE0, t# = TEXCOORD#, v# = COLOR#.
struct Declaration {
  RegisterType type = RegisterType::Input;
  uint32_t index = 0;
  Usage usage = Usage::Position;
  uint8_t usageIndex = 0;
  uint8_t mask = kMaskAll;  // components declared (or, for undeclared vs_2_x outputs, written)
  bool centroid = false;
};

struct SamplerDeclaration {
  uint32_t index = 0;
  TextureType textureType = TextureType::Unknown;
};

struct FloatDefinition {
  uint32_t index = 0;
  std::array<float, 4> values = {0, 0, 0, 0};
};
struct IntDefinition {
  uint32_t index = 0;
  std::array<int32_t, 4> values = {0, 0, 0, 0};
};
struct BoolDefinition {
  uint32_t index = 0;
  bool value = false;
};

struct Program {
  ShaderKind kind = ShaderKind::Vertex;
  uint8_t major = 0;
  uint8_t minor = 0;
  // The version token up to and including the end token, as given (GetFunction returns these).
  std::vector<uint32_t> tokens;
  // Every instruction in order, declarations and definitions included; comments and the end token are not.
  std::vector<Instruction> instructions;

  std::vector<Declaration> inputs;
  std::vector<Declaration> outputs;  // vs_3_0 declared outputs; vs_2_x: the output registers written
  std::vector<SamplerDeclaration> samplers;
  std::vector<FloatDefinition> floatDefinitions;
  std::vector<IntDefinition> intDefinitions;
  std::vector<BoolDefinition> boolDefinitions;
  int maxTemp = -1;          // highest r# used, -1 when none
  bool usesFlowControl = false;
  bool writesDepth = false;  // oDepth
  bool usesTexKill = false;

  bool IsPixel() const { return kind == ShaderKind::Pixel; }
  uint32_t Version() const {
    return ((IsPixel() ? kPixelVersionHigh : kVertexVersionHigh) << 16) | (uint32_t(major) << 8) | minor;
  }
};

// Decodes tokens from the version token up to the end token. Reads no token past the end token nor past
// maxTokens (pass kMaxProgramTokens when the length is unknown). Checks the token structure (version, lengths,
// parameter bits, known opcodes) but not the model's register rules; that is Validate's job.
bool Decode(const uint32_t* tokens, size_t maxTokens, Program& out, std::string& error);

// The runtime's creation rules: opcodes and registers legal for the model, register ranges, declarations
// before use, balanced flow control.
bool Validate(const Program& program, std::string& error);

// What CreateVertexShader / CreatePixelShader do with the bytecode: decode and validate a shader of the given
// kind. Journals nothing; fails through platform::Fail(D3DERR_INVALIDCALL, why).
HRESULT CreateProgram(const DWORD* function, bool pixel, std::shared_ptr<const Program>& out);

// Number of tokens from the version token to the end token inclusive, found by walking instructions and
// comments by their lengths; 0 when no end token is found within maxTokens.
size_t MeasureTokens(const uint32_t* tokens, size_t maxTokens);

// The canonical text of a register ("r3", "c12", "oPos", "vFace", ...).
std::string RegisterName(RegisterType type, uint32_t index, ShaderKind kind, int major);

}  // namespace platform::shader
