// Vertex shading: runs the vertex shader over a batch of vertices (one per lane) and packs the
// position and the linked outputs of each.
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
  // Output by output over the lanes: each one's register and saturation chosen once per batch.
  for (int c = 0; c < 4; ++c) {
    const float* from = machine.registers[shader::kSlotOutput + state.positionSlot][c];
    for (int lane = 0; lane < count; ++lane) out[static_cast<size_t>(lane) * stride + c] = from[lane];
  }
  for (int v = 0; v < state.varyingCount; ++v) {
    const int slot = state.outputSlot[v];
    const float* from = machine.registers[shader::kSlotOutput + slot][state.component[v]];
    float* to = out + kVertexHeader + v;
    if (saturated & (1u << slot)) {
      for (int lane = 0; lane < count; ++lane) {
        const float value = from[lane];
        to[static_cast<size_t>(lane) * stride] = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
      }
    } else {
      for (int lane = 0; lane < count; ++lane) to[static_cast<size_t>(lane) * stride] = from[lane];
    }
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
