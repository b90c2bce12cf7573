// Fuzzes the HLSL compiler: any source either compiles to bytecode the assembler and validator accept or is
// refused with a placed error; an internal error is a finding. The first byte picks the profile; every
// #include reads the input itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shader/hlsl/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kProfiles[] = {"vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"};
  platform::shader::hlsl::CompileOptions options;
  options.profile = kProfiles[data[0] & 3];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  options.preprocess.readFile = [&text](const std::string&, std::string& out) {
    out = text;
    return true;
  };
  options.preprocess.defines = {{"FUZZ", "1"}};
  platform::shader::hlsl::CompileResult result;
  if (!platform::shader::hlsl::Compile("fuzz.hlsl", text, options, result) &&
      result.error.find("error: internal:") != std::string::npos) {
    std::abort();
  }
  return 0;
}
