#include "raster/shader_translations.h"

#include <algorithm>
#include <cstring>

namespace platform::raster {
namespace {

// More programs than a scene draws, few enough that a search through them costs nothing.
constexpr size_t kKeptPrograms = 32;
// Sets of uniform inputs kept per program: a frame's draws of one program rarely differ in more.
constexpr size_t kKeptInputSets = 8;

bool SameTokens(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(uint32_t)) == 0;
}

}  // namespace

void ShaderTranslation::CompileStraightLine(shader::ExecutableShader& out, uint64_t uniformInputs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [inputs, compiled] : compiled_) {
      if (inputs == uniformInputs) {
        out.compiled = compiled;
        return;
      }
    }
  }
  shader::CompileStraightLine(out, uniformInputs);
  std::lock_guard<std::mutex> lock(mutex_);
  if (compiled_.size() < kKeptInputSets) {
    compiled_.emplace_back(uniformInputs, out.compiled);
    compiled_.back().second.kernel = nullptr;  // attached per draw
    compiled_.back().second.kernelPacksColors = false;
  }
}

std::shared_ptr<ShaderTranslation> ShaderTranslations::Find(const shader::Program& program) {
  auto translate = [&] {
    auto made = std::make_shared<ShaderTranslation>();
    made->tokens = program.tokens;
    made->translated = shader::Translate(program, made->shader, &made->error);
    return made;
  };
  if (program.tokens.empty()) return translate();  // a program made in memory: nothing tells it apart
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (SameTokens((*it)->tokens, program.tokens)) {
      std::shared_ptr<ShaderTranslation> found = *it;
      if (it != kept_.rbegin()) {
        kept_.erase(std::next(it).base());
        kept_.push_back(found);
      }
      return found;
    }
  }
  std::shared_ptr<ShaderTranslation> made = translate();
  if (kept_.size() >= kKeptPrograms) kept_.erase(kept_.begin());
  kept_.push_back(made);
  return made;
}

}  // namespace platform::raster
