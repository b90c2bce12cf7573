// The programs a renderer has drawn lately, translated once. A frame draws the same few programs again and
// again, and translating one and compiling its straight-line steps costs more than the rest of a draw's
// preparation. A program is found by its tokens, so one freed and another made at its address is never taken
// for it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shader/execute.h"
#include "shader/program.h"

namespace platform::raster {

struct ShaderTranslation {
  std::vector<uint32_t> tokens;
  bool translated = false;
  std::string error;               // Translate's reason when not translated
  shader::ExecutableShader shader;  // shader::Translate's result

  // shader.compiled compiled again with `uniformInputs` held in every lane (CompileStraightLine), as `shader`
  // then is; made once per set of inputs.
  void CompileStraightLine(shader::ExecutableShader& out, uint64_t uniformInputs);

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, shader::CompiledShader>> compiled_;  // by uniform inputs
};

class ShaderTranslations {
 public:
  // The translation of `program`, made now when it is not kept.
  std::shared_ptr<ShaderTranslation> Find(const shader::Program& program);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<ShaderTranslation>> kept_;  // the most recently found last
};

}  // namespace platform::raster
