// The shader compiler: HLSL source of Direct3D 9 material shaders to vs_2_0, vs_3_0, ps_2_0 or ps_3_0
// bytecode with a constant table, by way of assembly text and the platform's assembler (which validates).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader/hlsl/preprocessor.h"

namespace platform::shader::hlsl {

constexpr const char* kCompilerCreator = "Viewer platform shader compiler 1.0";

struct CompileOptions {
  std::string profile;        // vs_2_0, vs_3_0, ps_2_0, ps_3_0
  std::string entry = "main";
  PreprocessOptions preprocess;
};

struct CompileResult {
  std::vector<uint32_t> tokens;
  std::string assembly;  // what was assembled
  std::string error;     // "FILE(LINE,COL): error: MESSAGE"
  int instructions = 0;
  int temporaries = 0;
};

// False with result.error set when the source is wrong or does not fit the profile.
bool Compile(const std::string& fileName, const std::string& source, const CompileOptions& options,
             CompileResult& result);

// Whether a profile name is one Compile takes.
bool KnownProfile(const std::string& profile);

}  // namespace platform::shader::hlsl
