// The one table of Direct3D 9 shader opcodes, in the runtime's own order, used by every shader tool.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::shader {

// Opcode values are the instruction token's low 16 bits.
enum class Opcode : uint16_t {
  Nop = 0,
  Mov = 1,
  Add = 2,
  Sub = 3,
  Mad = 4,
  Mul = 5,
  Rcp = 6,
  Rsq = 7,
  Dp3 = 8,
  Dp4 = 9,
  Min = 10,
  Max = 11,
  Slt = 12,
  Sge = 13,
  Exp = 14,
  Log = 15,
  Lit = 16,
  Dst = 17,
  Lrp = 18,
  Frc = 19,
  M4x4 = 20,
  M4x3 = 21,
  M3x4 = 22,
  M3x3 = 23,
  M3x2 = 24,
  Call = 25,
  CallNz = 26,
  Loop = 27,
  Ret = 28,
  EndLoop = 29,
  Label = 30,
  Dcl = 31,
  Pow = 32,
  Crs = 33,
  Sgn = 34,
  Abs = 35,
  Nrm = 36,
  SinCos = 37,
  Rep = 38,
  EndRep = 39,
  If = 40,
  IfC = 41,
  Else = 42,
  EndIf = 43,
  Break = 44,
  BreakC = 45,
  MovA = 46,
  DefB = 47,
  DefI = 48,
  TexCoord = 64,
  TexKill = 65,
  Tex = 66,  // texld; texldp and texldb by control bits
  TexBem = 67,
  TexBemL = 68,
  TexReg2Ar = 69,
  TexReg2Gb = 70,
  TexM3x2Pad = 71,
  TexM3x2Tex = 72,
  TexM3x3Pad = 73,
  TexM3x3Tex = 74,
  Reserved0 = 75,
  TexM3x3Spec = 76,
  TexM3x3VSpec = 77,
  ExpP = 78,
  LogP = 79,
  Cnd = 80,
  Def = 81,
  TexReg2Rgb = 82,
  TexDp3Tex = 83,
  TexM3x2Depth = 84,
  TexDp3 = 85,
  TexM3x3 = 86,
  TexDepth = 87,
  Cmp = 88,
  Bem = 89,
  Dp2Add = 90,
  Dsx = 91,
  Dsy = 92,
  TexLdd = 93,
  SetP = 94,
  TexLdl = 95,
  BreakP = 96,
  Phase = 0xFFFD,
  Comment = 0xFFFE,
  End = 0xFFFF,
};

// Shader models an opcode exists in, as bits (SM1 is not supported by this platform).
enum ModelBit : uint16_t {
  kVs20 = 1 << 0,
  kVs2x = 1 << 1,
  kVs30 = 1 << 2,
  kPs20 = 1 << 3,
  kPs2x = 1 << 4,
  kPs30 = 1 << 5,
};
constexpr uint16_t kAllVertex = kVs20 | kVs2x | kVs30;
constexpr uint16_t kAllPixel = kPs20 | kPs2x | kPs30;
constexpr uint16_t kAllModels = kAllVertex | kAllPixel;

// The model bit of one shader version; 0 for versions we do not run.
constexpr uint16_t ModelBitOf(bool pixel, int major, int minor) {
  if (major == 2 && minor == 0) return pixel ? kPs20 : kVs20;
  if (major == 2 && minor == 1) return pixel ? kPs2x : kVs2x;
  if (major == 3 && minor == 0) return pixel ? kPs30 : kVs30;
  return 0;
}

// How the tokens after the instruction token are laid out.
enum class OperandLayout : uint8_t {
  Plain,        // [destination [+relative]] [predicate] {source [+relative]}
  Declaration,  // usage/texture-type token, destination
  DefineFloat,  // destination, 4 IEEE floats
  DefineInt,    // destination, 4 int32
  DefineBool,   // destination, 1 DWORD
  Comment,      // length in bits 30..16, opaque payload
  End,
};

// What an instruction does to the flow of control; the validator pairs these.
enum class Flow : uint8_t {
  None,
  If,       // if, ifc: closed by endif, optionally split by else
  Else,
  EndIf,
  Loop,     // loop aL, i#: closed by endloop
  EndLoop,
  Rep,      // rep i#: closed by endrep
  EndRep,
  Break,    // break, breakc, breakp: inside a loop or rep
  Call,     // call, callnz
  Label,
  Ret,
};

// How the executor runs an instruction. What a kValue instruction computes is written once, in
// semantics.h (Evaluate), and every way of running shaders is made from it; kSample, kKill and kFlow are
// the executors' own (execute.cpp, execute_compiled.cpp, jit/kernel_compiler.cpp), read from this column.
enum class Run : uint8_t {
  kNo,        // known but not run here: a program that uses it is refused
  kNoRecord,  // declarations and definitions: gathered by the translator, not run
  kValue,     // computes its destination from its sources alone
  kMatrix,    // m4x4 and its kin: expanded into one dp4 or dp3 per row
  kSample,    // texture lookups (texld's variants, texldl, texldd)
  kKill,      // texkill
  kFlow,      // flow control (the flow column says which)
};

struct OpcodeInfo {
  Opcode opcode;
  const char* name;     // assembly mnemonic (texld's variants and the _cmp forms are added by control bits)
  uint8_t destinations;
  uint8_t sources;      // sources in the 2_0 and 2_x models
  uint8_t sources30;    // sources in the 3_0 models (differs for sgn and sincos only)
  uint16_t models;      // ModelBit set; 0: known but not run here (SM1 only)
  OperandLayout layout;
  bool scalar;          // reads one replicate-swizzled component per source and replicates the result
  Flow flow;
  Run run;
};

// In Direct3D 9's order. The counts exclude relative-address and predicate tokens.
inline constexpr OpcodeInfo kOpcodes[] = {
    // opcode            name        d  s  s30 models                         layout                     scalar flow        run
    {Opcode::Nop,        "nop",      0, 0, 0, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Mov,        "mov",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Add,        "add",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Sub,        "sub",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Mad,        "mad",      1, 3, 3, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Mul,        "mul",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Rcp,        "rcp",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::Rsq,        "rsq",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::Dp3,        "dp3",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Dp4,        "dp4",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Min,        "min",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Max,        "max",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Slt,        "slt",      1, 2, 2, kAllVertex,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Sge,        "sge",      1, 2, 2, kAllVertex,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Exp,        "exp",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::Log,        "log",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::Lit,        "lit",      1, 1, 1, kAllVertex,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Dst,        "dst",      1, 2, 2, kAllVertex,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Lrp,        "lrp",      1, 3, 3, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Frc,        "frc",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::M4x4,       "m4x4",     1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kMatrix},
    {Opcode::M4x3,       "m4x3",     1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kMatrix},
    {Opcode::M3x4,       "m3x4",     1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kMatrix},
    {Opcode::M3x3,       "m3x3",     1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kMatrix},
    {Opcode::M3x2,       "m3x2",     1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kMatrix},
    {Opcode::Call,       "call",     0, 1, 1, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::Call, Run::kFlow},
    {Opcode::CallNz,     "callnz",   0, 2, 2, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::Call, Run::kFlow},
    {Opcode::Loop,       "loop",     0, 2, 2, kAllVertex | kPs30,             OperandLayout::Plain,       false, Flow::Loop, Run::kFlow},
    {Opcode::Ret,        "ret",      0, 0, 0, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::Ret, Run::kFlow},
    {Opcode::EndLoop,    "endloop",  0, 0, 0, kAllVertex | kPs30,             OperandLayout::Plain,       false, Flow::EndLoop, Run::kFlow},
    {Opcode::Label,      "label",    0, 1, 1, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::Label, Run::kFlow},
    {Opcode::Dcl,        "dcl",      1, 0, 0, kAllModels,                     OperandLayout::Declaration, false, Flow::None, Run::kNoRecord},
    {Opcode::Pow,        "pow",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::Crs,        "crs",      1, 2, 2, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Sgn,        "sgn",      1, 3, 1, kAllVertex,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Abs,        "abs",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Nrm,        "nrm",      1, 1, 1, kAllModels,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::SinCos,     "sincos",   1, 3, 1, kAllModels,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::Rep,        "rep",      0, 1, 1, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::Rep, Run::kFlow},
    {Opcode::EndRep,     "endrep",   0, 0, 0, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::EndRep, Run::kFlow},
    {Opcode::If,         "if",       0, 1, 1, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::If, Run::kFlow},
    {Opcode::IfC,        "if",       0, 2, 2, kVs2x | kVs30 | kPs2x | kPs30,  OperandLayout::Plain,       false, Flow::If, Run::kFlow},
    {Opcode::Else,       "else",     0, 0, 0, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::Else, Run::kFlow},
    {Opcode::EndIf,      "endif",    0, 0, 0, kAllVertex | kPs2x | kPs30,     OperandLayout::Plain,       false, Flow::EndIf, Run::kFlow},
    {Opcode::Break,      "break",    0, 0, 0, kVs2x | kVs30 | kPs2x | kPs30,  OperandLayout::Plain,       false, Flow::Break, Run::kFlow},
    {Opcode::BreakC,     "break",    0, 2, 2, kVs2x | kVs30 | kPs2x | kPs30,  OperandLayout::Plain,       false, Flow::Break, Run::kFlow},
    {Opcode::MovA,       "mova",     1, 1, 1, kAllVertex,                     OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::DefB,       "defb",     1, 0, 0, kAllModels,                     OperandLayout::DefineBool,  false, Flow::None, Run::kNoRecord},
    {Opcode::DefI,       "defi",     1, 0, 0, kAllVertex | kPs2x | kPs30,     OperandLayout::DefineInt,   false, Flow::None, Run::kNoRecord},
    {Opcode::TexCoord,   "texcoord", 1, 0, 0, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexKill,    "texkill",  1, 0, 0, kAllPixel,                      OperandLayout::Plain,       false, Flow::None, Run::kKill},
    {Opcode::Tex,        "texld",    1, 2, 2, kAllPixel,                      OperandLayout::Plain,       false, Flow::None, Run::kSample},
    {Opcode::TexBem,     "texbem",   1, 1, 1, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexBemL,    "texbeml",  1, 1, 1, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexReg2Ar,  "texreg2ar", 1, 1, 1, 0,                             OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexReg2Gb,  "texreg2gb", 1, 1, 1, 0,                             OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x2Pad, "texm3x2pad", 1, 1, 1, 0,                            OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x2Tex, "texm3x2tex", 1, 1, 1, 0,                            OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x3Pad, "texm3x3pad", 1, 1, 1, 0,                            OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x3Tex, "texm3x3tex", 1, 1, 1, 0,                            OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::Reserved0,  "reserved0", 0, 0, 0, 0,                             OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x3Spec, "texm3x3spec", 1, 2, 2, 0,                          OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x3VSpec, "texm3x3vspec", 1, 1, 1, 0,                        OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::ExpP,       "expp",     1, 1, 1, kAllVertex,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::LogP,       "logp",     1, 1, 1, kAllVertex,                     OperandLayout::Plain,       true,  Flow::None, Run::kValue},
    {Opcode::Cnd,        "cnd",      1, 3, 3, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::Def,        "def",      1, 0, 0, kAllModels,                     OperandLayout::DefineFloat, false, Flow::None, Run::kNoRecord},
    {Opcode::TexReg2Rgb, "texreg2rgb", 1, 1, 1, 0,                            OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexDp3Tex,  "texdp3tex", 1, 1, 1, 0,                             OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x2Depth, "texm3x2depth", 1, 1, 1, 0,                        OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexDp3,     "texdp3",   1, 1, 1, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexM3x3,    "texm3x3",  1, 1, 1, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::TexDepth,   "texdepth", 1, 0, 0, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::Cmp,        "cmp",      1, 3, 3, kAllPixel,                      OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Bem,        "bem",      1, 2, 2, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::Dp2Add,     "dp2add",   1, 3, 3, kAllPixel,                      OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Dsx,        "dsx",      1, 1, 1, kPs2x | kPs30,                  OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::Dsy,        "dsy",      1, 1, 1, kPs2x | kPs30,                  OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::TexLdd,     "texldd",   1, 4, 4, kPs2x | kPs30,                  OperandLayout::Plain,       false, Flow::None, Run::kSample},
    {Opcode::SetP,       "setp",     1, 2, 2, kVs2x | kVs30 | kPs2x | kPs30,  OperandLayout::Plain,       false, Flow::None, Run::kValue},
    {Opcode::TexLdl,     "texldl",   1, 2, 2, kVs30 | kPs30,                  OperandLayout::Plain,       false, Flow::None, Run::kSample},
    {Opcode::BreakP,     "breakp",   0, 1, 1, kVs2x | kVs30 | kPs2x | kPs30,  OperandLayout::Plain,       false, Flow::Break, Run::kFlow},
    {Opcode::Phase,      "phase",    0, 0, 0, 0,                              OperandLayout::Plain,       false, Flow::None, Run::kNo},
    {Opcode::Comment,    "comment",  0, 0, 0, kAllModels,                     OperandLayout::Comment,     false, Flow::None, Run::kNoRecord},
    {Opcode::End,        "end",      0, 0, 0, kAllModels,                     OperandLayout::End,         false, Flow::None, Run::kNoRecord},
};

// The entry of an opcode value, or null for a value Direct3D 9 does not define.
const OpcodeInfo* FindOpcode(uint32_t value);
inline const OpcodeInfo& InfoOf(Opcode opcode) { return *FindOpcode(static_cast<uint32_t>(opcode)); }

// Source count of an opcode in one model.
inline int SourceCount(const OpcodeInfo& info, int major) { return major >= 3 ? info.sources30 : info.sources; }

}  // namespace platform::shader
