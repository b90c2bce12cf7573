// The renderer's kept translations: one per program's tokens, and the same steps as translating afresh.
#include <gtest/gtest.h>

#include "RasterFixture.h"
#include "raster/shader_translations.h"

namespace platform::raster {
namespace {

using namespace raster_test;

// The steps a compilation gives, field by field (a step's padding bytes are undefined).
void ExpectSameSteps(const shader::CompiledShader& a, const shader::CompiledShader& b) {
  EXPECT_EQ(a.valid, b.valid);
  EXPECT_EQ(a.clearFirst, b.clearFirst);
  ASSERT_EQ(a.steps.size(), b.steps.size());
  for (size_t i = 0; i < a.steps.size(); ++i) {
    EXPECT_EQ(a.steps[i].opcode, b.steps[i].opcode) << i;
    EXPECT_EQ(a.steps[i].uniform, b.steps[i].uniform) << i;
    EXPECT_EQ(a.steps[i].hoisted, b.steps[i].hoisted) << i;
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(a.steps[i].destination[c], b.steps[i].destination[c]) << i;
      for (int s = 0; s < 4; ++s) EXPECT_EQ(a.steps[i].source[s][c], b.steps[i].source[s][c]) << i;
    }
  }
  ASSERT_EQ(a.uniforms.size(), b.uniforms.size());
  for (size_t i = 0; i < a.uniforms.size(); ++i) EXPECT_EQ(a.uniforms[i].index, b.uniforms[i].index);
}

TEST(ShaderTranslations, AProgramIsTranslatedOnceAndKnownByItsTokensNotItsAddress) {
  ShaderTranslations translations;
  const auto color = ColorPixelShader();
  const auto texture = TexturePixelShader();
  const std::shared_ptr<ShaderTranslation> first = translations.Find(*color);
  ASSERT_TRUE(first->translated) << first->error;
  EXPECT_EQ(translations.Find(*color), first);
  shader::Program copy = *color;  // another object, the same tokens
  EXPECT_EQ(translations.Find(copy), first);
  // A program in the same place as one translated before, with other tokens, is another program.
  copy = *texture;
  const std::shared_ptr<ShaderTranslation> other = translations.Find(copy);
  EXPECT_NE(other, first);
  EXPECT_EQ(translations.Find(*texture), other);

  shader::ExecutableShader afresh;
  std::string error;
  ASSERT_TRUE(shader::Translate(*texture, afresh, &error)) << error;
  EXPECT_EQ(other->shader.code.size(), afresh.code.size());
  EXPECT_EQ(other->shader.samplersUsed, afresh.samplersUsed);
  ExpectSameSteps(other->shader.compiled, afresh.compiled);
}

TEST(ShaderTranslations, StraightLineStepsForUniformInputsAreThoseOfACompilationAfresh) {
  ShaderTranslations translations;
  const auto program = ColorPixelShader();
  const std::shared_ptr<ShaderTranslation> translation = translations.Find(*program);
  ASSERT_TRUE(translation->translated) << translation->error;
  // Input 0 held in every lane, in part and whole, and none: each asked twice (made, then kept).
  for (const uint64_t inputs : {uint64_t{0xF}, uint64_t{0x3}, uint64_t{0}, uint64_t{0xF}}) {
    for (int ask = 0; ask < 2; ++ask) {
      shader::ExecutableShader kept = translation->shader;
      translation->CompileStraightLine(kept, inputs);
      shader::ExecutableShader afresh = translation->shader;
      shader::CompileStraightLine(afresh, inputs);
      SCOPED_TRACE(inputs);
      ExpectSameSteps(kept.compiled, afresh.compiled);
      EXPECT_EQ(kept.compiled.kernel, nullptr);
    }
  }
}

TEST(ShaderTranslations, AProgramWithoutTokensIsTranslatedEachTime) {
  ShaderTranslations translations;
  // Made in memory: nothing tells two such programs apart, so none is kept.
  shader::Program inMemory = *ColorPixelShader();
  inMemory.tokens.clear();
  const std::shared_ptr<ShaderTranslation> a = translations.Find(inMemory);
  const std::shared_ptr<ShaderTranslation> b = translations.Find(inMemory);
  EXPECT_NE(a, b);
  shader::ExecutableShader afresh;
  EXPECT_EQ(a->translated, shader::Translate(inMemory, afresh, nullptr));
}

}  // namespace
}  // namespace platform::raster
