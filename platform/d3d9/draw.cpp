// Draw calls: checked against the bound state, then handed to the renderer as one DrawCall record.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "d3d9/buffers.h"
#include "d3d9/device.h"
#include "d3d9/shaders.h"
#include "d3d9/textures.h"
#include "d3d9/vertex_declaration.h"
#include "journal/journal.h"

namespace platform::d3d9 {
namespace {

// A triangle list longer than this is refused rather than allowed to overflow index arithmetic.
constexpr UINT kMaxPrimitives = 1u << 26;

bool IsModel3(const shader::Program* program) { return program->major >= 3; }

raster::SamplerState SamplerFrom(const DWORD (&states)[kSamplerStateCount]) {
  raster::SamplerState sampler;
  sampler.addressU = states[D3DSAMP_ADDRESSU];
  sampler.addressV = states[D3DSAMP_ADDRESSV];
  sampler.addressW = states[D3DSAMP_ADDRESSW];
  sampler.borderColor = states[D3DSAMP_BORDERCOLOR];
  sampler.magFilter = states[D3DSAMP_MAGFILTER];
  sampler.minFilter = states[D3DSAMP_MINFILTER];
  sampler.mipFilter = states[D3DSAMP_MIPFILTER];
  std::memcpy(&sampler.mipLodBias, &states[D3DSAMP_MIPMAPLODBIAS], sizeof(float));
  sampler.maxMipLevel = states[D3DSAMP_MAXMIPLEVEL];
  return sampler;
}

raster::RenderState RenderStateFrom(const DWORD (&states)[kRenderStateCount]) {
  raster::RenderState state;
  state.zEnable = states[D3DRS_ZENABLE];
  state.zWriteEnable = states[D3DRS_ZWRITEENABLE];
  state.zFunc = states[D3DRS_ZFUNC];
  state.cullMode = states[D3DRS_CULLMODE];
  state.fillMode = states[D3DRS_FILLMODE];
  state.shadeMode = states[D3DRS_SHADEMODE];
  state.colorWriteEnable = states[D3DRS_COLORWRITEENABLE];
  state.alphaBlendEnable = states[D3DRS_ALPHABLENDENABLE];
  state.srcBlend = states[D3DRS_SRCBLEND];
  state.destBlend = states[D3DRS_DESTBLEND];
  state.alphaTestEnable = states[D3DRS_ALPHATESTENABLE];
  state.alphaFunc = states[D3DRS_ALPHAFUNC];
  state.alphaRef = states[D3DRS_ALPHAREF];
  return state;
}

}  // namespace

HRESULT Device::SubmitTriangles(const char* call, const void* indices, size_t indexBufferSize, bool indices32,
                                INT baseVertexIndex, UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                UINT primitiveCount) {
  const std::string name(call);
  const DeviceState& s = state_;
  if (!inScene_) return Fail(D3DERR_INVALIDCALL, name + ": outside BeginScene/EndScene");
  if (s.declaration == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": no vertex declaration");
  if (s.vertexShader == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": no vertex shader");
  if (s.pixelShader == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": no pixel shader");
  const shader::Program* vertexProgram = s.vertexShader->Program();
  const shader::Program* pixelProgram = s.pixelShader->Program();
  if (vertexProgram == nullptr || pixelProgram == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": released shader");
  if (IsModel3(vertexProgram) != IsModel3(pixelProgram))
    return Fail(D3DERR_INVALIDCALL, name + ": a 3.0 shader must be paired with a 3.0 shader");
  if (primitiveCount > kMaxPrimitives) return Fail(D3DERR_INVALIDCALL, name + ": too many primitives");
  const size_t indexSize = indices32 ? 4 : 2;
  const uint64_t lastIndex = uint64_t(startIndex) + uint64_t(primitiveCount) * 3;
  if (lastIndex * indexSize > indexBufferSize) return Fail(D3DERR_INVALIDCALL, name + ": indices past the index buffer");
  for (const raster::VertexElement& element : s.declaration->Elements()) {
    if (s.streams[element.stream].buffer == nullptr)
      return Fail(D3DERR_INVALIDCALL, name + ": the declaration reads a stream with no vertex buffer");
  }
  if (primitiveCount == 0) return D3D_OK;
  raster::DrawCall draw;
  draw.vertexShader = vertexProgram;
  draw.pixelShader = pixelProgram;
  draw.vertexFloatConstants = s.vertexFloats;
  draw.vertexIntConstants = s.vertexInts;
  draw.vertexBoolConstants = s.vertexBools;
  draw.pixelFloatConstants = s.pixelFloats;
  draw.pixelIntConstants = s.pixelInts;
  draw.pixelBoolConstants = s.pixelBools;
  draw.elements = s.declaration->Elements().data();
  draw.elementCount = int(s.declaration->Elements().size());
  for (int i = 0; i < raster::kMaxStreams; ++i) {
    const StreamBinding& binding = s.streams[i];
    if (binding.buffer == nullptr) continue;
    draw.streams[i] = {binding.buffer->Bytes(), binding.buffer->Size(), binding.offset, binding.stride};
  }
  draw.indices = indices;
  draw.indexBufferSize = indexBufferSize;
  draw.indices32 = indices32;
  draw.baseVertexIndex = baseVertexIndex;
  draw.minVertexIndex = minVertexIndex;
  draw.numVertices = numVertices;
  draw.startIndex = startIndex;
  draw.primitiveCount = primitiveCount;
  for (int i = 0; i < raster::kMaxSamplers; ++i) {
    if (s.textures[i] != nullptr) draw.textures[i] = s.textures[i]->View();
    draw.samplers[i] = SamplerFrom(s.samplerStates[i]);
  }
  draw.state = RenderStateFrom(s.renderStates);
  const D3DVIEWPORT9& v = s.viewport;
  draw.viewport = {int(v.X), int(v.Y), int(v.Width), int(v.Height), v.MinZ, v.MaxZ};
  const int width = int(present_.BackBufferWidth);
  const int height = int(present_.BackBufferHeight);
  draw.color = {backBuffer_.data(), width, height, width};
  draw.depth = {depthBuffer_.empty() ? nullptr : depthBuffer_.data(), width, height, width};
  renderer_->Draw(draw);
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                                     UINT startIndex, UINT primitiveCount) {
  journal::Record("IDirect3DDevice9::DrawIndexedPrimitive", type, baseVertexIndex,
                  minVertexIndex, numVertices, startIndex, primitiveCount);
  if (journal::ShouldFail("IDirect3DDevice9::DrawIndexedPrimitive"))
    return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: failure injected by the fault plan");
  if (type != D3DPT_TRIANGLELIST) return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: only triangle lists are drawn");
  if (state_.indices == nullptr) return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: no index buffer");
  const IndexBuffer& indices = *state_.indices;
  return SubmitTriangles("DrawIndexedPrimitive", indices.Bytes(), indices.Size(), indices.Is32Bit(), baseVertexIndex,
                         minVertexIndex, numVertices, startIndex, primitiveCount);
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  journal::Record("IDirect3DDevice9::DrawPrimitive", type, startVertex, primitiveCount);
  if (journal::ShouldFail("IDirect3DDevice9::DrawPrimitive"))
    return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: failure injected by the fault plan");
  if (type != D3DPT_TRIANGLELIST) return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: only triangle lists are drawn");
  if (primitiveCount > kMaxPrimitives) return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: too many primitives");
  if (startVertex > UINT(INT32_MAX)) return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: start vertex too large");
  // Drawn as an indexed list through 0, 1, 2, ... with the start vertex as the base.
  const size_t needed = size_t(primitiveCount) * 3;
  if (sequentialIndices_.size() < needed) {
    FinishDrawing();  // queued draws may read the current list
    try {
      const size_t first = sequentialIndices_.size();
      sequentialIndices_.resize(needed);
      for (size_t i = first; i < needed; ++i) sequentialIndices_[i] = uint32_t(i);
    } catch (const std::bad_alloc&) {
      return Fail(E_OUTOFMEMORY, "DrawPrimitive: out of memory");
    }
  }
  return SubmitTriangles("DrawPrimitive", sequentialIndices_.data(), sequentialIndices_.size() * 4, true,
                         INT(startVertex), 0, UINT(needed), 0, primitiveCount);
}

}  // namespace platform::d3d9
