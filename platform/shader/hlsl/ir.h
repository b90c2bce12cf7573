// The program the front end lowers a shader to: values of one to four components, each made by one operation
// from operands that pick components of earlier values. Calls are inlined and most branches flattened; what
// flow control stays is structured markers in the list (If/Else/EndIf, Rep/EndRep, Break), and a variable that
// crosses them lives in a Var, the one kind of value that changes: Assign writes it, and a read sees the latest
// write before it in the order of execution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader/hlsl/source.h"

namespace platform::shader::hlsl {

enum class Op : uint8_t {
  // Values that no instruction makes.
  Input,    // a shader input register (semantic below)
  Uniform,  // one float4 constant register
  UniformAt,  // c[a0.x + registerIndex], a0.x from the one-component source (mova, then a copy); with loopRelative
              // and no source c[aL + registerIndex]
  Literal,  // up to four numbers, placed in def registers
  // Instructions, with the assembly's meaning.
  Mov, Add, Mul, Mad, Dp2Add, Dp3, Dp4, Min, Max, Rcp, Rsq, Exp, Log, Pow, Frc, Abs, Nrm, Lrp, Cmp, Slt, Sge, Tex,
  SinCos,  // .x cos, .y sin of a value in [-pi, pi]
  Dsx, Dsy,
  TexKill,  // no value: discards the pixel where a component of the temporary is below 0
  // Gathers components of several values into one (movs with write masks).
  Construct,
  // Flow control and the registers that carry variables across it.
  Var,     // a register of its own; no instruction
  Assign,  // no value: writes sources[0] into the Var `target`
  If,      // no value: if_<compare> sources[0].x, sources[1].x; if b# (registerIndex) without sources
  Else, EndIf,
  Rep,     // no value: rep i# (registerIndex); with loopRelative loop aL, i#
  EndRep,
  Break,   // no value: break_<compare> sources[0].x, sources[1].x; break without sources
};

// The comparisons of if_<compare> and break_<compare>, numbered as the instruction's control bits.
enum class Comparison : uint8_t { None = 0, Gt = 1, Eq = 2, Ge = 3, Lt = 4, Ne = 5, Le = 6 };

// Components of one value: component j of the operand is component swizzle[j] of the value.
struct Operand {
  int value = -1;
  uint8_t swizzle[4] = {0, 1, 2, 3};
  bool negate = false;
  bool absolute = false;  // only where the model has the modifier (the lowering emits abs otherwise)
};

// What an input or output register carries.
struct Semantic {
  std::string name;  // POSITION, NORMAL, TEXCOORD, COLOR, ...
  int index = 0;
};

struct Value {
  Op op = Op::Mov;
  int width = 4;                 // components
  std::vector<Operand> sources;  // Construct: one single-component operand per component
  bool saturate = false;
  int sampler = -1;              // Tex
  uint8_t textureMode = 0;       // Tex: 0 texld, 1 texldp, 2 texldb, 3 texldl, 4 texldd (gradients as sources 1, 2)
  uint8_t coordinates = 2;       // Tex: components of the coordinate (and gradients) the lookup reads
  float literal[4] = {0, 0, 0, 0};
  bool wholeRegister = false;    // Literal: a def register of its own, in this order (sincos's constants)
  int registerIndex = -1;        // Input (v#/t#), Uniform (c#)
  Semantic semantic;             // Input
  Comparison compare = Comparison::None;  // If, Break
  int target = -1;               // Assign: the Var written
  uint8_t writeMask = 0;         // Assign: the Var's components written (bit j: component j from swizzle[j])
  bool loopRelative = false;     // UniformAt: through aL; Rep and EndRep: loop and endloop
  Location where;
};

// An integer constant register set by defi (a rep count).
struct IntegerDef {
  int index = 0;
  int numbers[4] = {0, 0, 0, 0};
};

struct OutputStore {
  Semantic semantic;
  int width = 4;
  Operand operand;
  Location where;
};

struct Program {
  std::vector<Value> values;
  std::vector<OutputStore> outputs;
  std::vector<IntegerDef> integerDefs;
};

inline bool IsFlowControl(Op op) {
  return op == Op::If || op == Op::Else || op == Op::EndIf || op == Op::Rep || op == Op::EndRep || op == Op::Break;
}

}  // namespace platform::shader::hlsl
