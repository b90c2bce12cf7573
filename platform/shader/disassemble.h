// Shader listings: bytecode back to the assembly syntax that the assembler reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shader/constant_block.h"
#include "shader/program.h"

namespace platform::shader {

// One instruction in assembly syntax, without indentation ("mul_sat r0.x, -c4.w, |r1.y|").
std::string DisassembleInstruction(const Program& program, const Instruction& instruction);

// The whole listing: a comment table of the constants (name, register set, index, count), the version line,
// the constant directives and every instruction. constants may be null.
std::string Disassemble(const Program& program, const ConstantBlock* constants);

// Decodes a token stream (and its constant table, when it has one) and lists it. A constant table that cannot
// be read is named in a comment at the top; the instructions are listed all the same.
bool DisassembleTokens(const uint32_t* tokens, size_t tokenCount, std::string& listing, std::string& error);

// The type as the .constant directive writes it ("row_major float3x2[2]", "struct { float f; int i; }[3]").
std::string TypeText(const TypeDescription& type);

// Shortest text that reads back as the same float.
std::string FloatText(float value);

}  // namespace platform::shader
