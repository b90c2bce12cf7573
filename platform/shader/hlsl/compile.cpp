#include "shader/hlsl/compile.h"

#include "shader/assemble.h"
#include "shader/hlsl/codegen.h"
#include "shader/hlsl/lower.h"
#include "shader/hlsl/optimize.h"
#include "shader/hlsl/parser.h"

namespace platform::shader::hlsl {

bool KnownProfile(const std::string& profile) {
  return profile == "vs_2_0" || profile == "vs_3_0" || profile == "ps_2_0" || profile == "ps_3_0";
}

bool Compile(const std::string& fileName, const std::string& source, const CompileOptions& options,
             CompileResult& result) {
  result = CompileResult();
  Sources sources;
  if (!KnownProfile(options.profile)) {
    result.error = fileName + "(1,1): error: unknown profile '" + options.profile + "'";
    return false;
  }
  Target target;
  target.pixel = options.profile[0] == 'p';
  target.major = options.profile[3] - '0';
  try {
    const std::vector<Token> tokens = Preprocess(fileName, source, options.preprocess, sources);
    TranslationUnit unit;
    Parse(tokens, unit);
    LoweredShader lowered;
    Lower(unit, options.entry, target, lowered);
    Optimize(lowered.program);
    const Generated generated = Generate(lowered, target);
    const size_t versionEnd = generated.assembly.find('\n') + 1;
    result.assembly = generated.assembly.substr(0, versionEnd) + ".creator \"" + kCompilerCreator + "\"\n" +
                      generated.assembly.substr(versionEnd);
    result.instructions = generated.instructions;
    result.temporaries = generated.temporaries;
    std::string error;
    if (!Assemble(result.assembly, result.tokens, error)) {
      result.error = fileName + "(1,1): error: internal: the generated assembly does not assemble: " + error;
      result.tokens.clear();
      return false;
    }
    return true;
  } catch (const CompileError& failure) {
    if (sources.names.empty()) sources.names.push_back(fileName);
    result.error = FormatDiagnostic(sources, failure.diagnostic);
    return false;
  }
}

}  // namespace platform::shader::hlsl
