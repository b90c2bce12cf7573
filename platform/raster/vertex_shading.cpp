// Vertex shading: runs the vertex shader over a batch of vertices (one per lane) and packs the
// position and the linked outputs of each.
#include "raster/stages.h"

namespace platform::raster {

template <int Lanes>
void ShadeVertices(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                   float* out) {
  if constexpr (Lanes == shader::kWideLanes) {
    FetchVertices(state, vertices, count, machine);
  } else {
    for (int lane = 0; lane < Lanes; ++lane) FetchVertex(state, vertices[lane < count ? lane : count - 1], machine, lane);
  }
  shader::Execute(state.vertexShader, state.vertexEnvironment, machine);
  const int stride = VertexStride(state);
  const uint32_t saturated = state.vertexShader.saturatedOutputs;
  for (int lane = 0; lane < count; ++lane) {
    float* vertex = out + static_cast<size_t>(lane) * stride;
    for (int c = 0; c < 4; ++c) {
      vertex[c] = machine.registers[shader::kSlotOutput + state.positionSlot][c][lane];
    }
    for (int v = 0; v < state.varyingCount; ++v) {
      int slot = state.outputSlot[v];
      float value = machine.registers[shader::kSlotOutput + slot][state.component[v]][lane];
      if (saturated & (1u << slot)) value = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
      vertex[kVertexHeader + v] = value;
    }
  }
}

template <int Lanes>
void ShadePositions(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                    const float* position[4]) {
  FetchVertices(state, vertices, count, machine);
  shader::Execute(state.vertexShader, state.vertexEnvironment, machine);
  for (int c = 0; c < 4; ++c) position[c] = machine.registers[shader::kSlotOutput + state.positionSlot][c];
}

template void ShadePositions<shader::kWideLanes>(const DrawState&, const uint32_t*, int,
                                                 shader::Machine<shader::kWideLanes>&, const float*[4]);
template void ShadeVertices<4>(const DrawState&, const uint32_t*, int, shader::Machine<4>&, float*);
template void ShadeVertices<shader::kWideLanes>(const DrawState&, const uint32_t*, int, shader::Machine<shader::kWideLanes>&, float*);

}  // namespace platform::raster
