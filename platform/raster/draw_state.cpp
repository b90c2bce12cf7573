// Draw preparation: translates the shaders, copies constants and states, links vertex outputs to pixel
// inputs and works out how many vertices every stream can supply.
#include <algorithm>
#include <cstring>
#include <limits>

#include "raster/stages.h"

namespace platform::raster {

// Bytes one element of this type takes. PrepareDraw asks only for types below 17, having skipped
// the others.
int ElementSize(uint8_t type);

// Fills `state` from `draw`, or returns false at the first thing that rules the draw out. A failed
// call leaves `state` partly filled, so it must not be drawn. On success the environments hold the
// address of `state`, which therefore has to stay where it is while they are in use.
// `translations` may be null: the shaders are then translated afresh for this draw.
bool PrepareDraw(const DrawCall& draw, DrawState& state, std::string* why, ShaderTranslations* translations) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (!draw.vertexShader || !draw.pixelShader) return fail("no vertex or pixel shader");
  if (!draw.elements || draw.elementCount <= 0) return fail("no vertex declaration");
  if (!draw.color.pixels || draw.color.width <= 0 || draw.color.height <= 0) return fail("no render target");
  // With a cache the shader is copied out of the shared translation, so the definitions and kernel
  // applied below go to this draw's copy. `kept` holds on to the translation itself, which
  // PreparePixelShader needs later.
  auto translate = [&](const shader::Program& program, shader::ExecutableShader& shader,
                       std::shared_ptr<ShaderTranslation>* kept) {
    if (!translations) {
      std::string error;
      return shader::Translate(program, shader, &error);
    }
    std::shared_ptr<ShaderTranslation> translation = translations->Find(program);
    if (!translation->translated) return false;
    shader = translation->shader;
    if (kept) *kept = std::move(translation);
    return true;
  };
  // Without a cache nothing below sets this pointer, and one left from an earlier draw would send
  // PreparePixelShader to the wrong translation.
  state.pixelTranslation.reset();
  // A program that translates but is of the other kind is refused as well; the pixel shader gets
  // the mirrored test.
  if (!translate(*draw.vertexShader, state.vertexShader, nullptr) || state.vertexShader.pixel) {
    return fail("vertex shader cannot be run");
  }
  if (!translate(*draw.pixelShader, state.pixelShader, &state.pixelTranslation) || !state.pixelShader.pixel) {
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
  // Whole register files are copied, 256 * 16 = 4096 bytes here, so a non-null pointer must cover
  // all registers. Null gives zeros.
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
    for (int index = 0; index < kBoolConstants; ++index) to[index] = from ? from[index] : 0;
  };
  copyBools(state.vertexBool, draw.vertexBoolConstants);
  copyBools(state.pixelBool, draw.pixelBoolConstants);
  // Has to follow the copies above, which would otherwise overwrite the shader's definitions.
  shader::ApplyDefinitions(state.vertexShader, state.vertexFloat, kVertexFloatConstants, state.vertexInt,
                           state.vertexBool);
  shader::ApplyDefinitions(state.pixelShader, state.pixelFloat, kPixelFloatConstants, state.pixelInt,
                           state.pixelBool);

  for (int sampler = 0; sampler < kMaxSamplers; ++sampler) {
    state.samplers[sampler] = draw.samplers[sampler];
    const TextureView& view = draw.textures[sampler];
    state.levels[sampler].clear();
    if (view.levels && view.levelCount > 0) {
      for (int index = 0; index < view.levelCount; ++index) {
        const TextureLevel& level = view.levels[index];
        // The chain ends at the first unusable level instead of skipping it, so an index still
        // names the same mip level. With level 2 of 4 lacking texels, levels 0 and 1 stay and
        // level 3 is dropped.
        if (!level.texels || level.width <= 0 || level.height <= 0 || level.pitch < level.width) break;
        state.levels[sampler].push_back(level);
      }
    }
    state.textures[sampler] = view;
    // The view now points at the state's own level list, taken after the last push_back because
    // growing the vector can move it. The texels themselves are still the caller's. An empty list
    // becomes null, which means no texture bound.
    state.textures[sampler].levels = state.levels[sampler].empty() ? nullptr : state.levels[sampler].data();
    state.textures[sampler].levelCount = static_cast<int>(state.levels[sampler].size());
  }
  // Machine code for the vertex shader; the pixel shader's comes with what the vertices share
  // (PreparePixelShader), reading its default-sampled textures inline.
  for (int sampler = 0; sampler < kMaxSamplers; ++sampler) {
    // Only samplers the pixel shader uses are tried. Those refused get no bit here and are left to
    // the SampleTextures callback.
    if (((state.pixelShader.samplersUsed >> sampler) & 1) &&
        InlineTexture(state.textures[sampler], state.samplers[sampler], state.kernelTextures[sampler]))
      state.inlineSamplers |= 1u << sampler;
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
  const Viewport& viewport = state.viewport;
  if (viewport.width <= 0 || viewport.height <= 0) return fail("empty viewport");
  // Only the origin is tested. Width and height are not cut to the target here: x = 600 with width
  // 100 passes on a target 640 wide.
  if (viewport.x < 0 || viewport.y < 0 || viewport.x >= state.color.width || viewport.y >= state.color.height) {
    return fail("viewport outside");
  }
  // The guard band's pixels in clip-space units: the viewport's width spans 2 units from -1 to 1,
  // so at width 640 one pixel is 2 / 640 = 0.003125. The test for an empty viewport above keeps
  // the divisor from being zero.
  state.guardX = 2.0f * kGuardBandPixels / static_cast<float>(viewport.width);
  state.guardY = 2.0f * kGuardBandPixels / static_cast<float>(viewport.height);

  // Vertex inputs from the declaration, by usage and usage index.
  state.elements.assign(draw.elements, draw.elements + draw.elementCount);
  for (int stream = 0; stream < kMaxStreams; ++stream) state.streams[stream] = draw.streams[stream];
  // Kept in 64 bits so that the sums below cannot wrap. It stays at the 32-bit maximum when no
  // stream sets a tighter bound.
  uint64_t limit = std::numeric_limits<uint32_t>::max();
  for (int input = 0; input < shader::kInputs; ++input) {
    state.inputElement[input] = -1;
    // Inputs the shader does not read neither fail the draw nor lower the vertex limit.
    if (!(state.vertexShader.inputsRead & (1u << input))) continue;
    const shader::Semantic semantic = state.vertexShader.inputSemantic[input][0];
    for (int index = 0; index < draw.elementCount; ++index) {
      const VertexElement& element = draw.elements[index];
      // The stream test also guards the index into draw.streams below. Among elements with the
      // same semantic the first one wins.
      if (element.stream >= kMaxStreams || element.type >= 17) continue;
      if (element.usage == semantic.usage && element.usageIndex == semantic.index) {
        state.inputElement[input] = index;
        break;
      }
    }
    const int index = state.inputElement[input];
    // An input the declaration does not supply is no error; its -1 records that.
    if (index < 0) continue;
    const VertexElement& element = draw.elements[index];
    const Stream& stream = draw.streams[element.stream];
    // Where this element of vertex 0 ends, in bytes from the start of the buffer.
    uint64_t end = uint64_t(stream.offset) + element.offset + ElementSize(element.type);
    if (!stream.data || end > stream.size) return fail("vertex element outside its buffer");
    // Vertex 0 fits, plus one more for each whole stride left. With 100 bytes, end = 20 and stride
    // 32 that is 80 / 32 + 1 = 3: vertex 2 ends at 84, vertex 3 would end at 116. With stride 0
    // all vertices read the same bytes, so there is no bound.
    if (stream.stride > 0) limit = std::min<uint64_t>(limit, (stream.size - end) / stream.stride + 1);
  }
  state.vertexLimit = static_cast<uint32_t>(limit);
  if (!draw.indices) return fail("no index buffer");
  const uint64_t indexCount = draw.indexBufferSize / (draw.indices32 ? 4 : 2);
  // The comparison keeps the unsigned subtraction from wrapping when startIndex lies past the
  // buffer. A 20-byte buffer of 16-bit indices holds 10; from startIndex 4, six remain, or 2
  // triangles. A draw asking for more is shortened, not refused.
  const uint64_t available = indexCount > draw.startIndex ? (indexCount - draw.startIndex) / 3 : 0;
  state.triangleCount = static_cast<uint32_t>(std::min<uint64_t>(draw.primitiveCount, available));

  // Linkage by usage and index.
  const shader::ExecutableShader& vertexShader = state.vertexShader;
  const shader::ExecutableShader& pixelShader = state.pixelShader;
  state.positionSlot = -1;
  for (int output = 0; output < shader::kOutputs; ++output) {
    // Usage 0 with index 0 is Direct3D's POSITION0, looked for in each register's first component.
    if (vertexShader.outputSemantic[output][0].usage == 0 && vertexShader.outputSemantic[output][0].index == 0) {
      state.positionSlot = output;
      break;
    }
  }
  if (state.positionSlot < 0) return fail("vertex shader writes no position");
  state.varyingCount = 0;
  state.zeroCount = 0;
  state.unlinkedPixelInputs = 0;
  for (int slot = 0; slot < 10; ++slot) {
    if (!(pixelShader.inputsRead & (1u << slot))) continue;
    // Component c of a pixel input takes component c of the output register whose declaration gives that
    // component the same semantic (model 3.0 packs semantics into one register with disjoint masks).
    int found[4] = {-1, -1, -1, -1};
    bool linked = false;
    for (int component = 0; component < 4; ++component) {
      if (!(pixelShader.inputMask[slot] & (1 << component))) continue;
      const shader::Semantic wanted = pixelShader.inputSemantic[slot][component];
      for (int output = 0; output < shader::kOutputs; ++output) {
        // The position register is never linked to a pixel input, even when the semantics match.
        if (output == state.positionSlot) continue;
        const shader::Semantic given = vertexShader.outputSemantic[output][component];
        if (given.usage == wanted.usage && given.index == wanted.index) {
          found[component] = output;
          linked = true;
          break;
        }
      }
    }
    // A register with no linked component is left out of both lists below; InterpolateQuad fills
    // it with (0, 0, 0, 1). In a partly linked register the missing components read 0, w included.
    if (!linked) {
      state.unlinkedPixelInputs |= 1u << slot;
      continue;
    }
    for (int component = 0; component < 4; ++component) {
      // Only the components the pixel shader declares, and some output gives, are interpolated; the others
      // read 0.
      if (found[component] < 0) {
        state.zeroSlot[state.zeroCount] = static_cast<uint8_t>(slot);
        state.zeroComponent[state.zeroCount++] = static_cast<uint8_t>(component);
        continue;
      }
      // This number identifies the varying from here on: its plane is at planes + 3 * varying, and
      // it is its bit in the flat and uniform masks. Ten slots of four components give at most 40,
      // which fits 64 bits.
      const int varying = state.varyingCount++;
      state.outputSlot[varying] = static_cast<uint8_t>(found[component]);
      state.component[varying] = static_cast<uint8_t>(component);
      state.pixelSlot[varying] = static_cast<uint8_t>(slot);
    }
  }

  // Depth can be settled before shading only if nothing in shading can drop the pixel or change
  // its depth.
  state.earlyDepth = !pixelShader.usesTexkill && !pixelShader.writesDepth && !state.state.alphaTestEnable;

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
  // Only the pixel environment gets these, as the vertex kernel was attached with no inline
  // samplers.
  state.pixelEnvironment.kernelTextures = state.kernelTextures;
  state.vertexEnvironment.identity = shader::NewEnvironmentIdentity();
  state.pixelEnvironment.identity = shader::NewEnvironmentIdentity();
  return true;
}

// Second half of the preparation, after PrepareDraw, whose varying and zero lists it reads. Bit v
// of `uniform` marks varying v as having one value for the whole draw, values[v]; entries without
// a bit are not read. PrepareQuadRuns later writes these values into the lanes once per
// preparation.
void PreparePixelShader(DrawState& state, uint64_t uniform, const float* values) {
  state.uniformVaryings = uniform;
  // Clearing the lowest set bit each time visits just the marked varyings, and the loop's
  // condition keeps __builtin_ctzll from seeing 0, for which it is undefined.
  for (uint64_t bits = uniform; bits; bits &= bits - 1) {
    const int varying = __builtin_ctzll(bits);
    state.uniformValue[varying] = values[varying];
  }
  // The undeclared components read 0 everywhere too.
  uint64_t inputs = 0;
  for (uint64_t bits = state.uniformVaryings; bits; bits &= bits - 1) {
    const int varying = __builtin_ctzll(bits);
    // From varying numbers to register components: slot 2, component 1 becomes bit 4 * 2 + 1 = 9.
    inputs |= uint64_t{1} << (4 * state.pixelSlot[varying] + state.component[varying]);
  }
  // With no uniform varying the mask stays 0, even if some components read 0, and no straight-line
  // version is made.
  if (inputs) {
    for (int zero = 0; zero < state.zeroCount; ++zero) {
      inputs |= uint64_t{1} << (4 * state.zeroSlot[zero] + state.zeroComponent[zero]);
    }
    if (state.pixelTranslation) {
      state.pixelTranslation->CompileStraightLine(state.pixelShader, inputs);
    } else {
      shader::CompileStraightLine(state.pixelShader, inputs);
    }
  }
  // Comes after the compilation and passes the same `inputs`, so that both speak of the same
  // constant components.
  shader::AttachKernel(state.pixelShader, state.inlineSamplers, state.kernelTextures, inputs, KernelPacksColors(state));
}

}  // namespace platform::raster
