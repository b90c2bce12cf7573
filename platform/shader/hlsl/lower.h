// Type checking and lowering of the entry point to the program: calls inlined, branches flattened to selects
// (or kept as branches in model 3.0), loops unrolled (or kept as rep loops), constants folded, equal operations
// made once.
#pragma once

#include <string>
#include <vector>

#include "shader/hlsl/ast.h"
#include "shader/hlsl/ir.h"

namespace platform::shader::hlsl {

// Input register numbers of ps_3_0's vPos and vFace (others are v#, or t# and v0-v1 at 100 in ps_2_0).
constexpr int kPositionRegister = 200;
constexpr int kFaceRegister = 201;

struct Target {
  bool pixel = false;
  int major = 2;
  std::string Name() const { return std::string(pixel ? "ps_" : "vs_") + std::to_string(major) + "_0"; }
};

// A global the constant table describes.
struct UniformInfo {
  std::string name;
  Type type;
  bool rowMajor = false;
  bool sampler = false;
  char registerSet = 'c';  // 's' samplers; 'i' and 'b': an int or bool that only counts loops or picks branches
  int registerIndex = 0;  // c#, s#, i# or b#
  int registerCount = 0;
  bool used = false;
  std::vector<float> defaults;  // every scalar in logical (row-major) order; empty: no default
  std::vector<int> samplerRegisters;  // samplers: the s# registers that lookups read
  Location where;
};

struct LoweredShader {
  Program program;
  std::vector<UniformInfo> uniforms;
  Location entryWhere;
};

void Lower(const TranslationUnit& unit, const std::string& entry, const Target& target, LoweredShader& out);

}  // namespace platform::shader::hlsl
