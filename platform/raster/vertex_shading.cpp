// Vertex shading: runs the vertex shader over a batch of vertices (one per lane) and packs the
// position and the linked outputs of each.
#include <type_traits>
#include <xmmintrin.h>

#include "raster/stages.h"

namespace platform::raster {

template <int Lanes>
void ShadeVertices(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                   float* out) {
  if constexpr (Lanes == shader::kWideLanes) {
    FetchVertices(state, vertices, count, machine, state.vertexShader.inputsRead);
  } else {
    for (int lane = 0; lane < Lanes; ++lane) FetchVertex(state, vertices[lane < count ? lane : count - 1], machine, lane);
  }
  shader::Execute(state.vertexShader, state.vertexEnvironment, machine);
  const int stride = VertexStride(state);
  const uint32_t saturated = state.vertexShader.saturatedOutputs;
  // The position and varyings of four lanes at a time, four outputs at a time, as 4 x 4 transposes; saturated
  // outputs clamped as SaturateColor does (max and min return their second operand for NaN: 0, then the value).
  const float* from[kVertexHeader + kMaxVaryings];
  uint64_t clamped = 0;
  for (int c = 0; c < 4; ++c) from[c] = machine.registers[shader::kSlotOutput + state.positionSlot][c];
  for (int v = 0; v < state.varyingCount; ++v) {
    const int slot = state.outputSlot[v];
    from[kVertexHeader + v] = machine.registers[shader::kSlotOutput + slot][state.component[v]];
    if (saturated & (1u << slot)) clamped |= uint64_t{1} << (kVertexHeader + v);
  }
  auto value = [&](int k, int lane) {
    const float x = from[k][lane];
    return (clamped >> k) & 1 ? (x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f) : x;
  };
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  int k = 0;
  for (; k + 4 <= stride; k += 4) {
    int lane = 0;
    auto rows = [&](auto clamp) {
      for (; lane + 4 <= count; lane += 4) {
        __m128 row[4];
        for (int j = 0; j < 4; ++j) {
          row[j] = _mm_loadu_ps(from[k + j] + lane);
          if (clamp && ((clamped >> (k + j)) & 1)) row[j] = _mm_min_ps(_mm_max_ps(row[j], zero), one);
        }
        _MM_TRANSPOSE4_PS(row[0], row[1], row[2], row[3]);
        for (int j = 0; j < 4; ++j) _mm_storeu_ps(out + static_cast<size_t>(lane + j) * stride + k, row[j]);
      }
    };
    // Most groups of four outputs have none saturated: those without a look at each.
    if ((clamped >> k) & 0xF) {
      rows(std::true_type{});
    } else {
      rows(std::false_type{});
    }
    for (; lane < count; ++lane) {
      for (int j = 0; j < 4; ++j) out[static_cast<size_t>(lane) * stride + k + j] = value(k + j, lane);
    }
  }
  for (; k < stride; ++k) {
    for (int lane = 0; lane < count; ++lane) out[static_cast<size_t>(lane) * stride + k] = value(k, lane);
  }
}

template <int Lanes>
void ShadePositions(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                    uint32_t inputs, const float* position[4]) {
  FetchVertices(state, vertices, count, machine, inputs);
  shader::Execute(state.vertexShader, state.vertexEnvironment, machine);
  for (int c = 0; c < 4; ++c) position[c] = machine.registers[shader::kSlotOutput + state.positionSlot][c];
}

template void ShadePositions<shader::kWideLanes>(const DrawState&, const uint32_t*, int,
                                                 shader::Machine<shader::kWideLanes>&, uint32_t, const float*[4]);

uint32_t PositionInputs(const DrawState& state) {
  const shader::ExecutableShader& shader = state.vertexShader;
  const shader::CompiledShader& compiled = shader.compiled;
  if (!compiled.valid) return shader.inputsRead;
  // Backwards over the steps (straight-line: no flow control, predication or relative addressing), a register
  // at a time: a step that writes a register the position needs makes the registers it reads needed. Offsets
  // are in floats of the wide machine, kRegister to a register, whatever area they lie in.
  constexpr uint32_t kNeededSize = shader::kColors / shader::kRegister + 1;
  bool needed[kNeededSize] = {};
  needed[shader::kSlotOutput + state.positionSlot] = true;
  for (size_t k = compiled.steps.size(); k-- > 0;) {
    const shader::CompiledStep& step = compiled.steps[k];
    // A matrix step reads registers past the ones its offsets name.
    if (step.opcode >= static_cast<uint16_t>(shader::Opcode::M4x4) &&
        step.opcode <= static_cast<uint16_t>(shader::Opcode::M3x2)) {
      return shader.inputsRead;
    }
    bool writes = false;
    for (int c = 0; c < 4; ++c) {
      if ((step.mask & (1 << c)) && step.destination[c] / shader::kRegister < kNeededSize) {
        writes |= needed[step.destination[c] / shader::kRegister];
      } else if (step.mask & (1 << c)) {
        return shader.inputsRead;
      }
    }
    if (!writes) continue;
    for (int source = 0; source < step.sourceCount; ++source) {
      for (int c = 0; c < 4; ++c) {
        if (!(step.reads[source] & (1 << c))) continue;
        const uint32_t slot = step.source[source][c] / shader::kRegister;
        if (slot >= kNeededSize) return shader.inputsRead;
        needed[slot] = true;
      }
    }
  }
  uint32_t inputs = 0;
  for (int input = 0; input < shader::kInputs; ++input) {
    if (needed[shader::kSlotInput + input]) inputs |= 1u << input;
  }
  return inputs & shader.inputsRead;
}
template void ShadeVertices<4>(const DrawState&, const uint32_t*, int, shader::Machine<4>&, float*);
template void ShadeVertices<shader::kWideLanes>(const DrawState&, const uint32_t*, int, shader::Machine<shader::kWideLanes>&, float*);

}  // namespace platform::raster
