// The back end: homes for values (coalescing a value into the register of the one Construct or output that
// reads it), temporaries allocated over the program's order (a register made before a loop and read in it
// lives to the loop's end), numbers placed in def registers, and the
// assembly text with the constant directives that the assembler turns into bytecode and a constant table.
#pragma once

#include <string>

#include "shader/hlsl/lower.h"

namespace platform::shader::hlsl {

struct Generated {
  std::string assembly;
  int instructions = 0;  // arithmetic and texture instructions, dcl and def left out
  int temporaries = 0;
};

// Fails (CompileError) when the program does not fit the model.
Generated Generate(const LoweredShader& shader, const Target& target);

}  // namespace platform::shader::hlsl
