// Draw calls: checked against the bound state, then handed to the renderer as one DrawCall record.
#include <algorithm>
#include <cstring>
#include <exception>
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
constexpr UINT kMaxPrimitives = 1u << 24;

// Reads through the pointer without a check, so CheckDrawable calls it only after both programs
// have proved non-null.
bool IsModel3(const shader::Program* program) { return program->major >= 3; }

// Gathers the sampler states of one texture stage, an array indexed by D3DSAMP_ values, into the
// renderer's named fields.
raster::SamplerState SamplerFrom(const DWORD (&states)[kSamplerStateCount]) {
  raster::SamplerState sampler;
  sampler.addressU = states[D3DSAMP_ADDRESSU];
  sampler.addressV = states[D3DSAMP_ADDRESSV];
  sampler.addressW = states[D3DSAMP_ADDRESSW];
  sampler.borderColor = states[D3DSAMP_BORDERCOLOR];
  sampler.magFilter = states[D3DSAMP_MAGFILTER];
  sampler.minFilter = states[D3DSAMP_MINFILTER];
  sampler.mipFilter = states[D3DSAMP_MIPFILTER];
  // The bias is a float whose bits are stored in a DWORD, so the bits are copied and not
  // converted: 0x3F800000 must arrive as 1.0, while an assignment would give 1065353216.
  std::memcpy(&sampler.mipLodBias, &states[D3DSAMP_MIPMAPLODBIAS], sizeof(float));
  sampler.maxMipLevel = states[D3DSAMP_MAXMIPLEVEL];
  return sampler;
}

// SubmitTriangles fills the draw's state from here alone, so a render state the renderer should
// obey has to be copied in this function.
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

// Tests the bound state in an order that lets later tests rely on earlier ones: the shaders must
// be non-null before their programs are fetched, and the programs before their versions are
// compared. It changes no bindings, so the strip and fan paths can call it early and
// SubmitTriangles can repeat it.
HRESULT Device::CheckDrawable(const char* call) const {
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
  // Only streams the declaration names need a buffer. Other slots may stay empty, and
  // SubmitTriangles skips them.
  for (const raster::VertexElement& element : s.declaration->Elements()) {
    if (s.streams[element.stream].buffer == nullptr)
      return Fail(D3DERR_INVALIDCALL, name + ": the declaration reads a stream with no vertex buffer");
  }
  return D3D_OK;
}

// The one place where a draw reaches the renderer. The arguments must describe a triangle list;
// strips and fans are rewritten as lists before they get here. The index memory is passed on by
// address and has to stay valid until the queued draw has run.
HRESULT Device::SubmitTriangles(const char* call, const void* indices, size_t indexBufferSize, bool indices32,
                                INT baseVertexIndex, UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                UINT primitiveCount) {
  const std::string name(call);
  const DeviceState& s = state_;
  if (const HRESULT result = CheckDrawable(call); FAILED(result)) return result;
  const shader::Program* vertexProgram = s.vertexShader->Program();
  const shader::Program* pixelProgram = s.pixelShader->Program();
  if (primitiveCount > kMaxPrimitives) return Fail(D3DERR_INVALIDCALL, name + ": too many primitives");
  const size_t indexSize = indices32 ? 4 : 2;
  // This is one past the last index read. With startIndex 6 and 2 triangles it is 12, so 16-bit
  // indices need a buffer of at least 24 bytes. The 64-bit sum keeps a large startIndex from
  // wrapping round and passing the test.
  const uint64_t lastIndex = uint64_t(startIndex) + uint64_t(primitiveCount) * 3;
  if (lastIndex * indexSize > indexBufferSize) return Fail(D3DERR_INVALIDCALL, name + ": indices past the index buffer");
  // An empty draw succeeds only after the checks above, so it still reports missing state or a
  // startIndex beyond the buffer.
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
    // The renderer gets the address of the buffer's bytes, not a copy. DeviceChild::FreeWhenUnheld
    // calls FinishDrawing before it frees storage, which keeps the address valid for queued draws.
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
    // A slot without a texture keeps the DrawCall's initial value, while its sampler state is
    // filled in regardless.
    if (s.textures[i] != nullptr) draw.textures[i] = s.textures[i]->View();
    draw.samplers[i] = SamplerFrom(s.samplerStates[i]);
  }
  draw.state = RenderStateFrom(s.renderStates);
  const D3DVIEWPORT9& v = s.viewport;
  draw.viewport = {int(v.X), int(v.Y), int(v.Width), int(v.Height), v.MinZ, v.MaxZ};
  const int width = int(present_.BackBufferWidth);
  const int height = int(present_.BackBufferHeight);
  // Rows are packed without padding, so the pitch, counted in pixels, equals the width. Present
  // finishes queued draws before it swaps the back buffer away, so they never write through an
  // outdated address.
  draw.color = {backBuffer_.data(), width, height, width};
  // A device without a depth buffer passes null here, with the dimensions still set.
  draw.depth = {depthBuffer_.empty() ? nullptr : depthBuffer_.data(), width, height, width};
  // Exceptions must not escape through the COM interface to the application, so any standard
  // exception becomes a failure code.
  try {
    renderer_->Draw(draw);
  } catch (const std::exception&) {
    return Fail(E_OUTOFMEMORY, name + ": out of memory");
  }
  return D3D_OK;
}

namespace {

// Indices a primitive type needs for a number of primitives; 0 for types this device does not draw.
uint64_t IndexCount(D3DPRIMITIVETYPE type, UINT primitiveCount) {
  switch (type) {
    case D3DPT_TRIANGLELIST: return uint64_t(primitiveCount) * 3;
    case D3DPT_TRIANGLESTRIP:
    // Each triangle after the first adds one index: 4 triangles take 6, where a list takes 12.
    // Zero is handled apart because the formula would give 2.
    case D3DPT_TRIANGLEFAN: return primitiveCount == 0 ? 0 : uint64_t(primitiveCount) + 2;
    default: return 0;
  }
}

// Both draw calls test this first, because AppendAsList treats whatever is not a fan as a strip
// and IndexCount returns 0 for other types.
bool IsTriangles(D3DPRIMITIVETYPE type) {
  return type == D3DPT_TRIANGLELIST || type == D3DPT_TRIANGLESTRIP || type == D3DPT_TRIANGLEFAN;
}

// Strips and fans drawn as lists: triangle i of a strip is (i, i+1, i+2), its odd triangles with the
// first two swapped so that every triangle keeps the strip's winding; triangle i of a fan is (0, i+1, i+2).
template <typename IndexAt>
void AppendAsList(D3DPRIMITIVETYPE type, UINT primitiveCount, IndexAt indexAt, std::vector<uint32_t>& list) {
  // The callers cap primitiveCount at kMaxPrimitives, so this asks for at most 50331648 entries.
  // Reserving the full size up front means the inserts below never reallocate.
  list.reserve(size_t(primitiveCount) * 3);
  for (UINT i = 0; i < primitiveCount; ++i) {
    if (type == D3DPT_TRIANGLEFAN) {
      list.insert(list.end(), {indexAt(0), indexAt(i + 1), indexAt(i + 2)});
    } else if (i % 2 == 0) {
      list.insert(list.end(), {indexAt(i), indexAt(i + 1), indexAt(i + 2)});
    } else {
      // A strip of three triangles becomes (0,1,2), (2,1,3), (2,3,4).
      list.insert(list.end(), {indexAt(i + 1), indexAt(i), indexAt(i + 2)});
    }
  }
}

}  // namespace

// Triangle lists go to SubmitTriangles with the bound index buffer itself. Strips and fans are
// first expanded into a new 32-bit list, which SubmitConverted keeps and submits.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                                     UINT startIndex, UINT primitiveCount) {
  journal::Record("IDirect3DDevice9::DrawIndexedPrimitive", type, baseVertexIndex, minVertexIndex, numVertices,
                  startIndex, primitiveCount);
  if (journal::ShouldFail("IDirect3DDevice9::DrawIndexedPrimitive"))
    return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: failure injected by the fault plan");
  if (!IsTriangles(type)) return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: only triangles are drawn");
  // Tested here as well as in SubmitTriangles, because the expansion would otherwise allocate for
  // an unchecked count.
  if (primitiveCount > kMaxPrimitives) return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: too many primitives");
  if (state_.indices == nullptr) return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: no index buffer");
  const IndexBuffer& indices = *state_.indices;
  // An empty strip or fan also takes this path: there is nothing to expand, but the state is still
  // checked.
  if (type == D3DPT_TRIANGLELIST || primitiveCount == 0)
    return SubmitTriangles("DrawIndexedPrimitive", indices.Bytes(), indices.Size(), indices.Is32Bit(), baseVertexIndex,
                           minVertexIndex, numVertices, startIndex, primitiveCount);
  // Checked before the expansion, so that a draw which cannot succeed does not allocate and fill a
  // list.
  if (const HRESULT result = CheckDrawable("DrawIndexedPrimitive"); FAILED(result)) return result;
  const size_t indexSize = indices.Is32Bit() ? 4 : 2;
  // The expansion reads the buffer directly, so the range must be checked first; SubmitTriangles
  // later sees only the new list's size. A strip of 4 triangles from startIndex 10 needs 16
  // indices, or 32 bytes at 16 bits.
  if ((uint64_t(startIndex) + IndexCount(type, primitiveCount)) * indexSize > indices.Size())
    return Fail(D3DERR_INVALIDCALL, "DrawIndexedPrimitive: indices past the index buffer");
  std::vector<uint32_t> list;
  try {
    // startIndex is used up here, which is why SubmitConverted submits its list from index 0.
    const uint8_t* bytes = indices.Bytes() + size_t(startIndex) * indexSize;
    AppendAsList(type, primitiveCount, [&](UINT i) -> uint32_t {
      if (indexSize == 4) {
        uint32_t value;
        std::memcpy(&value, bytes + size_t(i) * 4, 4);
        return value;
      }
      uint16_t value;
      std::memcpy(&value, bytes + size_t(i) * 2, 2);
      return value;
    }, list);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "DrawIndexedPrimitive: out of memory");
  }
  // Expansion repeats and reorders index values without changing them, so the base vertex and the
  // vertex range still apply as given.
  return SubmitConverted("DrawIndexedPrimitive", std::move(list), baseVertexIndex, minVertexIndex, numVertices,
                         primitiveCount);
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  journal::Record("IDirect3DDevice9::DrawPrimitive", type, startVertex, primitiveCount);
  if (journal::ShouldFail("IDirect3DDevice9::DrawPrimitive"))
    return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: failure injected by the fault plan");
  if (!IsTriangles(type)) return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: only triangles are drawn");
  if (primitiveCount > kMaxPrimitives) return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: too many primitives");
  // The start vertex is passed on as a signed base vertex, and a larger value would not fit in
  // INT.
  if (startVertex > UINT(INT32_MAX)) return Fail(D3DERR_INVALIDCALL, "DrawPrimitive: start vertex too large");
  const UINT vertexCount = UINT(IndexCount(type, primitiveCount));
  // Strips and fans get a generated list counted from 0, with startVertex as the base. Empty ones
  // fall through to the list path below.
  if (type != D3DPT_TRIANGLELIST && primitiveCount > 0) {
    if (const HRESULT result = CheckDrawable("DrawPrimitive"); FAILED(result)) return result;
    std::vector<uint32_t> list;
    try {
      AppendAsList(type, primitiveCount, [](UINT i) { return uint32_t(i); }, list);
    } catch (const std::bad_alloc&) {
      return Fail(E_OUTOFMEMORY, "DrawPrimitive: out of memory");
    }
    return SubmitConverted("DrawPrimitive", std::move(list), INT(startVertex), 0, vertexCount, primitiveCount);
  }
  // A list is drawn through the indices 0, 1, 2, ... with the start vertex as the base.
  const size_t needed = vertexCount;
  // Entry i always holds i, so one list serves every draw: it only grows, and shorter draws use
  // its beginning.
  if (sequentialIndices_.size() < needed) {
    FinishDrawing();  // queued draws may read the current list
    try {
      // Only the new tail is filled. If the resize throws, the old entries remain intact for later
      // draws.
      const size_t first = sequentialIndices_.size();
      sequentialIndices_.resize(needed);
      for (size_t i = first; i < needed; ++i) sequentialIndices_[i] = uint32_t(i);
    } catch (const std::bad_alloc&) {
      return Fail(E_OUTOFMEMORY, "DrawPrimitive: out of memory");
    }
  }
  return SubmitTriangles("DrawPrimitive", sequentialIndices_.data(), sequentialIndices_.size() * 4, true,
                         INT(startVertex), 0, vertexCount, 0, primitiveCount);
}

HRESULT Device::SubmitConverted(const char* call, std::vector<uint32_t> list, INT baseVertexIndex,
                                UINT minVertexIndex, UINT numVertices, UINT primitiveCount) {
  // The list must outlive the queued draw: it is kept until the renderer has finished (FinishDrawing).
  convertedLists_.push_back(std::move(list));
  // The data pointer is taken from the stored vector, since the parameter has been moved from.
  const std::vector<uint32_t>& kept = convertedLists_.back();
  return SubmitTriangles(call, kept.data(), kept.size() * 4, true, baseVertexIndex, minVertexIndex, numVertices, 0,
                         primitiveCount);
}

}  // namespace platform::d3d9
