// Draw preparation: translates the shaders, copies constants and states, links vertex outputs to pixel
// inputs and works out how many vertices every stream can supply.
#include <algorithm>
#include <cstring>
#include <limits>

#include "raster/stages.h"

namespace platform::raster {

int ElementSize(uint8_t type);

bool PrepareDraw(const DrawCall& draw, DrawState& state, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (!draw.vertexShader || !draw.pixelShader) return fail("no vertex or pixel shader");
  if (!draw.elements || draw.elementCount <= 0) return fail("no vertex declaration");
  if (!draw.color.pixels || draw.color.width <= 0 || draw.color.height <= 0) return fail("no render target");
  std::string error;
  if (!shader::Translate(*draw.vertexShader, state.vertexShader, &error) || state.vertexShader.pixel) {
    return fail("vertex shader cannot be run");
  }
  if (!shader::Translate(*draw.pixelShader, state.pixelShader, &error) || !state.pixelShader.pixel) {
    return fail("pixel shader cannot be run");
  }

  // Constants: the API's values with the programs' own definitions on top.
  auto copyFloats = [](float (*to)[4], const float (*from)[4], int count) {
    if (from) {
      std::memcpy(to, from, sizeof(float) * 4 * count);
    } else {
      std::memset(to, 0, sizeof(float) * 4 * count);
    }
  };
  copyFloats(state.vertexFloat, draw.vertexFloatConstants, kVertexFloatConstants);
  copyFloats(state.pixelFloat, draw.pixelFloatConstants, kPixelFloatConstants);
  auto copyInts = [](int (*to)[4], const int (*from)[4]) {
    if (from) {
      std::memcpy(to, from, sizeof(int) * 4 * kIntConstants);
    } else {
      std::memset(to, 0, sizeof(int) * 4 * kIntConstants);
    }
  };
  copyInts(state.vertexInt, draw.vertexIntConstants);
  copyInts(state.pixelInt, draw.pixelIntConstants);
  auto copyBools = [](int* to, const int* from) {
    for (int i = 0; i < kBoolConstants; ++i) to[i] = from ? from[i] : 0;
  };
  copyBools(state.vertexBool, draw.vertexBoolConstants);
  copyBools(state.pixelBool, draw.pixelBoolConstants);
  shader::ApplyDefinitions(state.vertexShader, state.vertexFloat, kVertexFloatConstants, state.vertexInt,
                           state.vertexBool);
  shader::ApplyDefinitions(state.pixelShader, state.pixelFloat, kPixelFloatConstants, state.pixelInt,
                           state.pixelBool);

  for (int s = 0; s < kMaxSamplers; ++s) {
    state.samplers[s] = draw.samplers[s];
    const TextureView& view = draw.textures[s];
    state.levels[s].clear();
    if (view.levels && view.levelCount > 0) {
      for (int l = 0; l < view.levelCount; ++l) {
        const TextureLevel& level = view.levels[l];
        if (!level.texels || level.width <= 0 || level.height <= 0 || level.pitch < level.width) break;
        state.levels[s].push_back(level);
      }
    }
    state.textures[s] = view;
    state.textures[s].levels = state.levels[s].empty() ? nullptr : state.levels[s].data();
    state.textures[s].levelCount = static_cast<int>(state.levels[s].size());
  }
  // Machine code for the vertex shader; the pixel shader's comes with what the vertices share
  // (PreparePixelShader), reading its default-sampled textures inline.
  for (int s = 0; s < kMaxSamplers; ++s) {
    if (((state.pixelShader.samplersUsed >> s) & 1) && InlineTexture(state.textures[s], state.samplers[s], state.kernelTextures[s]))
      state.inlineSamplers |= 1u << s;
  }
  shader::AttachKernel(state.vertexShader, 0, nullptr);
  state.state = draw.state;
  state.color = draw.color;
  state.depth = draw.depth;
  if (state.depth.values &&
      (state.depth.width < state.color.width || state.depth.height < state.color.height)) {
    state.depth.values = nullptr;  // a depth buffer smaller than the target is not used
  }

  // Viewport inside the target.
  state.viewport = draw.viewport;
  Viewport& v = state.viewport;
  if (v.width <= 0 || v.height <= 0) return fail("empty viewport");
  if (v.x < 0 || v.y < 0 || v.x >= state.color.width || v.y >= state.color.height) return fail("viewport outside");
  state.guardX = 2.0f * kGuardBandPixels / static_cast<float>(v.width);
  state.guardY = 2.0f * kGuardBandPixels / static_cast<float>(v.height);

  // Vertex inputs from the declaration, by usage and usage index.
  state.elements.assign(draw.elements, draw.elements + draw.elementCount);
  for (int s = 0; s < kMaxStreams; ++s) state.streams[s] = draw.streams[s];
  uint64_t limit = std::numeric_limits<uint32_t>::max();
  for (int input = 0; input < shader::kInputs; ++input) {
    state.inputElement[input] = -1;
    if (!(state.vertexShader.inputsRead & (1u << input))) continue;
    const shader::Semantic semantic = state.vertexShader.inputSemantic[input];
    for (int e = 0; e < draw.elementCount; ++e) {
      const VertexElement& element = draw.elements[e];
      if (element.stream >= kMaxStreams || element.type >= 17) continue;
      if (element.usage == semantic.usage && element.usageIndex == semantic.index) {
        state.inputElement[input] = e;
        break;
      }
    }
    int e = state.inputElement[input];
    if (e < 0) continue;
    const VertexElement& element = draw.elements[e];
    const Stream& stream = draw.streams[element.stream];
    uint64_t end = uint64_t(stream.offset) + element.offset + ElementSize(element.type);
    if (!stream.data || end > stream.size) return fail("vertex element outside its buffer");
    if (stream.stride > 0) limit = std::min<uint64_t>(limit, (stream.size - end) / stream.stride + 1);
  }
  state.vertexLimit = static_cast<uint32_t>(limit);
  if (!draw.indices) return fail("no index buffer");
  const uint64_t indexCount = draw.indexBufferSize / (draw.indices32 ? 4 : 2);
  const uint64_t available = indexCount > draw.startIndex ? (indexCount - draw.startIndex) / 3 : 0;
  state.triangleCount = static_cast<uint32_t>(std::min<uint64_t>(draw.primitiveCount, available));

  // Linkage by usage and index.
  const auto& vs = state.vertexShader;
  const auto& ps = state.pixelShader;
  state.positionSlot = -1;
  for (int o = 0; o < shader::kOutputs; ++o) {
    if (vs.outputSemantic[o].usage == 0 && vs.outputSemantic[o].index == 0) {
      state.positionSlot = o;
      break;
    }
  }
  if (state.positionSlot < 0) return fail("vertex shader writes no position");
  state.varyingCount = 0;
  state.zeroCount = 0;
  state.unlinkedPixelInputs = 0;
  for (int s = 0; s < 10; ++s) {
    if (!(ps.inputsRead & (1u << s))) continue;
    int found = -1;
    for (int o = 0; o < shader::kOutputs; ++o) {
      if (o == state.positionSlot) continue;
      if (vs.outputSemantic[o].usage == ps.inputSemantic[s].usage &&
          vs.outputSemantic[o].index == ps.inputSemantic[s].index) {
        found = o;
        break;
      }
    }
    if (found < 0) {
      state.unlinkedPixelInputs |= 1u << s;
      continue;
    }
    for (int c = 0; c < 4; ++c) {
      // Only the components the pixel shader declares are interpolated; the others read 0.
      if (!(ps.inputMask[s] & (1 << c))) {
        state.zeroSlot[state.zeroCount] = static_cast<uint8_t>(s);
        state.zeroComponent[state.zeroCount++] = static_cast<uint8_t>(c);
        continue;
      }
      int at = state.varyingCount++;
      state.outputSlot[at] = static_cast<uint8_t>(found);
      state.component[at] = static_cast<uint8_t>(c);
      state.pixelSlot[at] = static_cast<uint8_t>(s);
    }
  }

  state.earlyDepth = !ps.usesTexkill && !ps.writesDepth && !state.state.alphaTestEnable;

  state.vertexEnvironment.floatConstants = state.vertexFloat;
  state.vertexEnvironment.floatConstantCount = kVertexFloatConstants;
  state.vertexEnvironment.intConstants = state.vertexInt;
  state.vertexEnvironment.boolConstants = state.vertexBool;
  state.vertexEnvironment.sample = SampleTextures;
  state.vertexEnvironment.sampleContext = &state;
  state.pixelEnvironment.floatConstants = state.pixelFloat;
  state.pixelEnvironment.floatConstantCount = kPixelFloatConstants;
  state.pixelEnvironment.intConstants = state.pixelInt;
  state.pixelEnvironment.boolConstants = state.pixelBool;
  state.pixelEnvironment.sample = SampleTextures;
  state.pixelEnvironment.sampleContext = &state;
  state.pixelEnvironment.kernelTextures = state.kernelTextures;
  state.vertexEnvironment.identity = shader::NewEnvironmentIdentity();
  state.pixelEnvironment.identity = shader::NewEnvironmentIdentity();
  return true;
}

void PreparePixelShader(DrawState& state, uint64_t uniform, const float* values) {
  state.uniformVaryings = uniform;
  for (uint64_t bits = uniform; bits; bits &= bits - 1) {
    const int v = __builtin_ctzll(bits);
    state.uniformValue[v] = values[v];
  }
  // The undeclared components read 0 everywhere too.
  uint64_t inputs = 0;
  for (uint64_t bits = state.uniformVaryings; bits; bits &= bits - 1) {
    const int v = __builtin_ctzll(bits);
    inputs |= uint64_t{1} << (4 * state.pixelSlot[v] + state.component[v]);
  }
  if (inputs) {
    for (int z = 0; z < state.zeroCount; ++z) inputs |= uint64_t{1} << (4 * state.zeroSlot[z] + state.zeroComponent[z]);
    shader::CompileStraightLine(state.pixelShader, inputs);
  }
  shader::AttachKernel(state.pixelShader, state.inlineSamplers, state.kernelTextures, inputs, KernelPacksColors(state));
}

}  // namespace platform::raster
