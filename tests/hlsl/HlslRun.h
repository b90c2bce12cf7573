// Compiling a test shader and running it on the platform's interpreter.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shader/execute.h"
#include "shader/hlsl/compile.h"
#include "shader/program.h"

namespace hlsl_test {

using Vector = std::array<float, 4>;

inline std::vector<uint32_t> CompileOrFail(const std::string& profile, const std::string& source,
                                           const platform::shader::hlsl::CompileOptions* base = nullptr) {
  platform::shader::hlsl::CompileOptions options;
  if (base) options = *base;
  options.profile = profile;
  platform::shader::hlsl::CompileResult result;
  const bool compiled = platform::shader::hlsl::Compile("test.hlsl", source, options, result);
  EXPECT_TRUE(compiled) << profile << ": " << result.error << "\n" << source;
  return result.tokens;
}

inline std::string CompileError(const std::string& profile, const std::string& source) {
  platform::shader::hlsl::CompileOptions options;
  options.profile = profile;
  platform::shader::hlsl::CompileResult result;
  if (platform::shader::hlsl::Compile("test.hlsl", source, options, result)) return "(compiled)\n" + result.assembly;
  return result.error;
}

// What the test texture gives: the coordinate it was asked for, marked with the sampler and the lookup's kind
// (gradients added in), so that a lookup's value shows what the compiled code asked.
inline float FakeTexel(int sampler, platform::shader::TextureMode mode, int component, float coordinate,
                       float gradientX = 0, float gradientY = 0) {
  (void)component;
  return coordinate + 16.0f * static_cast<float>(sampler) + 256.0f * static_cast<float>(mode) + 2 * gradientX +
         3 * gradientY;
}

inline void FakeSample(const void*, const platform::shader::SampleRequest& request) {
  const bool gradient = request.mode == platform::shader::TextureMode::kGradient;
  for (int c = 0; c < 4; ++c) {
    for (int l = 0; l < request.lanes; ++l) {
      request.result[c][l] = FakeTexel(request.sampler, request.mode, c, request.coordinate[c][l],
                                       gradient ? request.gradientX[c][l] : 0, gradient ? request.gradientY[c][l] : 0);
    }
  }
}

// The output register the runs return: COLOR0 of a pixel shader, TEXCOORD0 of a vertex shader (-1, a failure,
// when it has none).
inline int ResultSlot(const platform::shader::ExecutableShader& executable) {
  if (executable.pixel) return 0;
  for (int s = 0; s < platform::shader::kOutputs; ++s) {
    if (executable.outputSemantic[s][0].usage == 5 && executable.outputSemantic[s][0].index == 0) return s;
  }
  ADD_FAILURE() << "no TEXCOORD0 output";
  return -1;
}

// The constants of one run: c0.. `constants`, i0.. `ints`, b0.. `bools`, the rest zero, then the shader's own
// definitions. One set at a time: the next call replaces them.
inline platform::shader::Environment ConstantsFor(const platform::shader::ExecutableShader& executable,
                                                  const std::vector<Vector>& constants,
                                                  const std::vector<std::array<int, 4>>& ints = {},
                                                  const std::vector<int>& bools = {}) {
  static float floats[256][4];
  static int intConstants[16][4], boolConstants[16];
  std::memset(floats, 0, sizeof floats);
  std::memset(intConstants, 0, sizeof intConstants);
  std::memset(boolConstants, 0, sizeof boolConstants);
  for (size_t i = 0; i < constants.size(); ++i) std::memcpy(floats[i], constants[i].data(), 16);
  for (size_t i = 0; i < ints.size(); ++i) std::memcpy(intConstants[i], ints[i].data(), 16);
  for (size_t i = 0; i < bools.size(); ++i) boolConstants[i] = bools[i];
  platform::shader::ApplyDefinitions(executable, floats, 256, intConstants, boolConstants);
  platform::shader::Environment environment;
  environment.floatConstants = floats;
  environment.floatConstantCount = 256;
  environment.intConstants = intConstants;
  environment.boolConstants = boolConstants;
  environment.identity = platform::shader::NewEnvironmentIdentity();
  return environment;
}

// Runs a shader on one quad with inputs TEXCOORD0 = a and TEXCOORD1 = b and returns COLOR0 (pixel shaders) or
// TEXCOORD0 (vertex shaders) of its first lane. Float constants c0.. are `constants`; samplers give FakeTexel.
// `quadStep`: a grows by quadStep[0] to the right of the quad and by quadStep[1] downwards (derivatives).
inline Vector RunShader(const std::vector<uint32_t>& tokens, const Vector& a, const Vector& b,
                  const std::vector<Vector>& constants = {}, uint32_t* killed = nullptr,
                  const std::array<Vector, 2>* quadStep = nullptr) {
  namespace shader = platform::shader;
  shader::Program program;
  std::string error;
  EXPECT_TRUE(shader::Decode(tokens.data(), tokens.size(), program, error)) << error;
  EXPECT_TRUE(shader::Validate(program, error)) << error;
  shader::ExecutableShader executable;
  EXPECT_TRUE(shader::Translate(program, executable, &error)) << error;
  shader::Environment environment = ConstantsFor(executable, constants);
  environment.sample = FakeSample;
  auto machine = std::make_unique<shader::Machine<4>>();
  const bool pixel = executable.pixel;
  const int first = pixel && executable.major < 3 ? 2 : 0;  // ps_2_0 keeps t0.. after v0 and v1
  for (int l = 0; l < 4; ++l) {
    for (int c = 0; c < 4; ++c) {
      float value = a[c];
      if (quadStep) value += ((l & 1) ? (*quadStep)[0][c] : 0) + ((l & 2) ? (*quadStep)[1][c] : 0);
      machine->registers[shader::kSlotInput + first][c][l] = value;
      machine->registers[shader::kSlotInput + first + 1][c][l] = b[c];
      if (pixel && executable.major >= 3) {  // vPos and vFace take a and b as well
        machine->registers[shader::kSlotInput + shader::kPixelInputPosition][c][l] = a[c];
        machine->registers[shader::kSlotInput + shader::kPixelInputFace][c][l] = b[c];
      }
    }
  }
  const uint32_t discarded = shader::Execute(executable, environment, *machine);
  if (killed) *killed = discarded;
  const int slot = ResultSlot(executable);
  if (slot < 0) return {};
  Vector out;
  for (int c = 0; c < 4; ++c) out[c] = machine->registers[shader::kSlotOutput + slot][c][0];
  return out;
}

}  // namespace hlsl_test

namespace hlsl_test {

// Runs a shader on four lanes at once, each with its own inputs TEXCOORD0 = a[l] and TEXCOORD1 = b[l] (so that
// branches and loops part), and returns each lane's COLOR0 (pixel shaders) or TEXCOORD0 (vertex shaders). Float
// constants c0.. are `constants`, integer ones i0.. `ints`, bool ones b0.. `bools`.
inline std::array<Vector, 4> RunLanes(const std::vector<uint32_t>& tokens, const std::array<Vector, 4>& a,
                                      const std::array<Vector, 4>& b, const std::vector<Vector>& constants = {},
                                      const std::vector<std::array<int, 4>>& ints = {}, const std::vector<int>& bools = {}) {
  namespace shader = platform::shader;
  std::array<Vector, 4> out{};
  shader::Program program;
  std::string error;
  EXPECT_TRUE(shader::Decode(tokens.data(), tokens.size(), program, error)) << error;
  EXPECT_TRUE(shader::Validate(program, error)) << error;
  if (!error.empty()) return out;
  shader::ExecutableShader executable;
  EXPECT_TRUE(shader::Translate(program, executable, &error)) << error;
  const shader::Environment environment = ConstantsFor(executable, constants, ints, bools);
  auto machine = std::make_unique<shader::Machine<4>>();
  const bool pixel = executable.pixel;
  const int first = pixel && executable.major < 3 ? 2 : 0;
  for (int l = 0; l < 4; ++l) {
    for (int c = 0; c < 4; ++c) {
      machine->registers[shader::kSlotInput + first][c][l] = a[static_cast<size_t>(l)][static_cast<size_t>(c)];
      machine->registers[shader::kSlotInput + first + 1][c][l] = b[static_cast<size_t>(l)][static_cast<size_t>(c)];
    }
  }
  shader::Execute(executable, environment, *machine);
  const int slot = ResultSlot(executable);
  if (slot < 0) return out;
  for (int l = 0; l < 4; ++l) {
    for (int c = 0; c < 4; ++c) out[static_cast<size_t>(l)][static_cast<size_t>(c)] = machine->registers[shader::kSlotOutput + slot][c][l];
  }
  return out;
}

}  // namespace hlsl_test
