// The pipeline stages' shared records and functions, used by the tiled renderer and the reference path.
//
// Both paths run the same per-vertex, per-triangle and per-pixel arithmetic (these functions), so
// their pictures are identical; they differ in how work is ordered, batched and spread over threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "raster/pipeline.h"
#include "raster/shader_translations.h"
#include "shader/execute.h"

namespace platform::raster {

// Sub-pixel precision of the edge equations: 8 fractional bits (1/256 pixel).
constexpr int kSubpixelBits = 8;
constexpr int kSubpixelScale = 1 << kSubpixelBits;
// Guard band: x and y are clipped only beyond this many pixels from the viewport's centre, which keeps
// fixed-point coordinates below 2^23 and every edge product inside 64 bits.
constexpr float kGuardBandPixels = 16384.0f;

constexpr int kMaxVaryings = 40;  // interpolated scalars: 10 pixel input slots x 4 components
constexpr int kMaxClipVertices = 12;

// Everything a draw needs after its shaders were translated, with constants copied.
struct DrawState {
  shader::ExecutableShader vertexShader;
  shader::ExecutableShader pixelShader;
  float vertexFloat[kVertexFloatConstants][4];
  int vertexInt[kIntConstants][4];
  int vertexBool[kBoolConstants];
  float pixelFloat[kPixelFloatConstants][4];
  int pixelInt[kIntConstants][4];
  int pixelBool[kBoolConstants];
  TextureView textures[kMaxSamplers];
  std::vector<TextureLevel> levels[kMaxSamplers];  // copies of the views' levels
  shader::KernelTexture kernelTextures[kMaxSamplers];  // the samplers the pixel shader's kernel reads inline
  SamplerState samplers[kMaxSamplers];
  RenderState state;
  Viewport viewport;  // clipped to the targets
  ColorTarget color;
  DepthTarget depth;

  // Vertex input register -> declaration element (or -1).
  int inputElement[shader::kInputs];
  std::vector<VertexElement> elements;
  Stream streams[kMaxStreams];
  uint32_t vertexLimit = 0;  // vertex numbers below this can be read from every stream used
  uint32_t triangleCount = 0;  // primitives whose indices lie inside the index buffer

  // Linkage: varying v = vertex output slot outputSlot[v], component component[v]; feeds pixel input
  // slot pixelSlot[v].
  int varyingCount = 0;
  uint8_t outputSlot[kMaxVaryings];
  uint8_t component[kMaxVaryings];
  uint8_t pixelSlot[kMaxVaryings];
  int positionSlot = -1;
  int zeroCount = 0;  // linked pixel input components the pixel shader does not declare: 0
  uint8_t zeroSlot[kMaxVaryings];
  uint8_t zeroComponent[kMaxVaryings];
  uint32_t unlinkedPixelInputs = 0;  // pixel input slots read but fed by nothing: (0, 0, 0, 1)
  // Varyings every vertex of the draw gives the same value (bit v), so every pixel has it: set once per
  // tile, never interpolated (see PreparePixelShader).
  uint64_t uniformVaryings = 0;
  float uniformValue[kMaxVaryings];
  uint32_t inlineSamplers = 0;  // samplers the pixel shader's kernel reads inline

  bool earlyDepth = false;  // depth can be tested before shading (no texkill, no oDepth)
  float guardX = 0.0f, guardY = 0.0f;  // the guard band in clip space: |x| <= guardX w, |y| <= guardY w
  shader::Environment vertexEnvironment;
  shader::Environment pixelEnvironment;
  // The pixel shader's translation when it came from a ShaderTranslations (PreparePixelShader compiles it there).
  std::shared_ptr<ShaderTranslation> pixelTranslation;
};

// Builds the state of a draw; false (with a reason) when nothing can be drawn. With `translations`, the shaders'
// translations are taken from there (and made there once).
bool PrepareDraw(const DrawCall& draw, DrawState& state, std::string* why, ShaderTranslations* translations = nullptr);
// After the draw's vertices are shaded: `uniform` (bit v) are the varyings that every one of them gives the same
// bits, `values` theirs, which every triangle then holds flat (clipping keeps a shared value as it is).
// Compiles the pixel shader again so that what depends only on those and on constants runs once per draw,
// and gives it its machine code. The tiled path's step; the reference path interprets the pixel shader as
// PrepareDraw leaves it.
void PreparePixelShader(DrawState& state, uint64_t uniform, const float* values);

// --- vertex fetch ---------------------------------------------------------------------------------
// Converts every vertex input of vertex number `vertex` into machine lane `lane` (missing parts (0,0,0,1)).
template <int Lanes>
void FetchVertex(const DrawState& state, uint32_t vertex, shader::Machine<Lanes>& machine, int lane);
// The same for a whole batch: lane l gets vertex vertices[l], lanes from `count` on repeat the last one.
// `inputs`: the input registers to fill (bit per register; the shader's inputsRead, or fewer when what the
// others hold does not matter).
template <int Lanes>
void FetchVertices(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                   uint32_t inputs);

// --- vertex shading -------------------------------------------------------------------------------
// A shaded vertex: clip-space position, then the varyings.
constexpr int kVertexHeader = 4;
inline int VertexStride(const DrawState& state) { return kVertexHeader + state.varyingCount; }
// Shades `count` (<= Lanes) vertices whose numbers are in `vertices`, writing VertexStride floats each.
template <int Lanes>
void ShadeVertices(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                   float* out);

// The same for the clip-space positions alone (Lanes: the wide batch): position[c] is component c of every lane,
// in the machine's registers.
// `inputs`: as for FetchVertices (see PositionInputs).
template <int Lanes>
void ShadePositions(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                    uint32_t inputs, const float* position[4]);
// The input registers the vertex shader's position depends on: its inputsRead, or fewer when its straight-line
// form shows which of them reach the position.
uint32_t PositionInputs(const DrawState& state);

// --- primitive assembly ---------------------------------------------------------------------------
// Vertex numbers of triangle t of the draw; false when it reads outside the index buffer or names a
// vertex outside the draw's range or past a vertex buffer.
bool AssembleTriangle(const DrawCall& draw, const DrawState& state, uint32_t triangle, uint32_t vertices[3]);

// --- clipping -------------------------------------------------------------------------------------
// Clips a triangle (three vertices of `stride` floats) against the near plane (z >= 0), the far plane
// (z <= w), w > 0 and the guard band. Writes a convex polygon of up to kMaxClipVertices vertices into
// out and returns its vertex count (0: nothing left). Made from finite positions, however far apart, every
// corner lies inside the guard band and in front of the eye.
int ClipTriangle(const DrawState& state, const float* a, const float* b, const float* c, int stride, float* out);
// The clipping planes a clip-space position is outside of, as bits (0: no clipping needed).
unsigned ClipOutcode(const DrawState& state, const float* position);

// --- triangle setup, culling ---------------------------------------------------------------------
struct Triangle {
  int64_t edgeA[3], edgeB[3], edgeC[3];  // E(x, y) = A x + B y + C at pixel (x, y); inside when all >= 0
  int minX, minY, maxX, maxY;            // pixels that can be covered (inclusive), inside the viewport
  float x0, y0;                          // where the planes are anchored
  float depth[3];                        // screen z: value at (x0, y0), d/dx, d/dy
  float inverseW[3];
  float face;                            // +1 front (clockwise), -1 back
  uint32_t planes;                       // index of the first float of 3 x varyingCount plane floats
  uint64_t flat;                         // bit v: varying v is the same at the three corners; its plane[0] is it
};

// A vertex after the perspective divide and the viewport transform: what setup needs of a corner. Made once
// per shaded vertex when a triangle needs no clipping, so that its corners are not projected again and again;
// small, so that setup reading corners in index order misses the cache as little as it can.
struct ScreenVertex {
  static constexpr int32_t kNotFinite = INT32_MIN;
  int32_t snappedX, snappedY;  // on the sub-pixel grid; snappedX kNotFinite: the triangle is not drawn
  float z, inverseW;
  bool Finite() const { return snappedX != kNotFinite; }
};
// True when a triangle of this signed area (> 0: clockwise on screen) is not drawn. Clockwise triangles on
// screen are front faces.
inline bool Culled(uint32_t cullMode, int64_t area) {
  if (area == 0) return true;          // degenerate: covers nothing
  if (cullMode == 2) return area > 0;  // D3DCULL_CW
  if (cullMode == 3) return area < 0;  // D3DCULL_CCW
  return false;                        // D3DCULL_NONE
}

// Made once per instruction set level (see shader/isa.h): projection and setup.
PLATFORM_ISA_DECLARE_BEGIN
void ProjectVertex(const DrawState& state, const float* position, ScreenVertex& out);

// Sets up one triangle from three clipped vertices; appends its varying planes to `planes`. False when it is
// culled, degenerate or covers no pixel.
bool SetupTriangle(const DrawState& state, const float* a, const float* b, const float* c, Triangle& triangle,
                   std::vector<float>& planes);

// The same from corners already projected (input: the clipped vertices those corners were made from).
bool SetupProjected(const DrawState& state, const float* const input[3], const ScreenVertex* const screen[3],
                    Triangle& triangle, std::vector<float>& planes);
PLATFORM_ISA_DECLARE_END

inline float PlaneAt(const float* plane, float dx, float dy) { return plane[0] + plane[1] * dx + plane[2] * dy; }

// --- depth (the depth test: raster/depth.h) -------------------------------------------------------
inline uint16_t QuantizeDepth(float z) {
  z = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
  return static_cast<uint16_t>(z * 65535.0f + 0.5f);
}
inline uint16_t PixelDepth(const Triangle& t, int x, int y) {
  return QuantizeDepth(PlaneAt(t.depth, static_cast<float>(x) - t.x0, static_cast<float>(y) - t.y0));
}

// --- pixel shading --------------------------------------------------------------------------------
// Made once per instruction set level (see shader/isa.h), as are the texture functions below.
PLATFORM_ISA_DECLARE_BEGIN
// Fills the pixel shader inputs of quad `quad` (lanes 4 quad..4 quad+3) for the quad whose top-left pixel is
// (x, y) of triangle `triangle`.
template <int Lanes>
void InterpolateQuad(const DrawState& state, const Triangle& triangle, const float* planes, int x, int y,
                     shader::Machine<Lanes>& machine, int quad);

// The same for quads `quad` and `quad + 1`, whose top-left pixels are (x, y) and (x + 2, y), of one triangle.
template <int Lanes>
void InterpolateQuadPair(const DrawState& state, const Triangle& triangle, const float* planes, int x, int y,
                         shader::Machine<Lanes>& machine, int quad);

// Once per draw for a machine whose quads InterpolateQuadRun fills: sets the linked pixel input components the
// pixel shader does not declare to 0 in every lane (no shader writes its inputs), and points varyings[v]
// (kMaxVaryings entries) at the register varying v is interpolated into.
template <int Lanes>
void PrepareQuadRuns(const DrawState& state, shader::Machine<Lanes>& machine, float** varyings);
// The same as InterpolateQuad for `count` (<= Lanes / 4) neighbouring quads of one row of one triangle, from
// (x, y), into quads quad.. onwards, after PrepareQuadRuns.
template <int Lanes>
void InterpolateQuadRun(const DrawState& state, const Triangle& triangle, const float* planes, int x, int y,
                        shader::Machine<Lanes>& machine, float* const* varyings, int quad, int count);
PLATFORM_ISA_DECLARE_END

// --- output -------------------------------------------------------------------------------------
inline float SaturateColor(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
inline uint32_t ToByte(float x) { return static_cast<uint32_t>(SaturateColor(x) * 255.0f + 0.5f); }
// True when OutputColor is a plain pack of oC0 (no blending, every channel written).
inline bool PlainOutput(const DrawState& state) {
  return !state.state.alphaBlendEnable && (state.state.colorWriteEnable & 7) == 7;
}
// True when nothing reads oC0 but that pack: the pixel shader's kernel may write the packed colours only.
inline bool KernelPacksColors(const DrawState& state) { return PlainOutput(state) && !state.state.alphaTestEnable; }
// Made once per instruction set level (see shader/isa.h), with the tile rasterizer's plain colour write.
PLATFORM_ISA_DECLARE_BEGIN
// The pixel colour of lane `lane` (oC0 saturated, to X8R8G8B8) merged into the old value.
template <int Lanes>
uint32_t OutputColor(const DrawState& state, const shader::Machine<Lanes>& machine, int lane, uint32_t old);
// oDepth of a lane, or the interpolated depth.
template <int Lanes>
uint16_t OutputDepth(const DrawState& state, const shader::Machine<Lanes>& machine, int lane, uint16_t interpolated);
PLATFORM_ISA_DECLARE_END
// The alpha test (D3DRS_ALPHATESTENABLE): oC0's alpha, as the 8-bit value the target would hold, against
// D3DRS_ALPHAREF with D3DRS_ALPHAFUNC. True when the pixel stays.
template <int Lanes>
inline bool AlphaPasses(const DrawState& state, const shader::Machine<Lanes>& machine, int lane) {
  if (!state.state.alphaTestEnable) return true;
  uint32_t alpha = ToByte(machine.registers[shader::kSlotOutput][3][lane]);
  uint32_t reference = state.state.alphaRef & 0xFF;
  switch (state.state.alphaFunc) {
    case 1: return false;
    case 2: return alpha < reference;
    case 3: return alpha == reference;
    case 4: return alpha <= reference;
    case 5: return alpha > reference;
    case 6: return alpha != reference;
    case 7: return alpha >= reference;
    default: return true;
  }
}
// --- textures -------------------------------------------------------------------------------------
PLATFORM_ISA_DECLARE_BEGIN
// The sample function handed to the interpreter; context is the DrawState.
void SampleTextures(const void* context, const shader::SampleRequest& request);
// True when SampleTextures would take its point-and-wrap fast path for this texture and sampler whatever the
// coordinates (no level of detail matters); fills what a kernel needs to do the same inline.
bool InlineTexture(const TextureView& view, const SamplerState& sampler, shader::KernelTexture& out);
PLATFORM_ISA_DECLARE_END

// --- clears ---------------------------------------------------------------------------------------
struct ClearCommand {
  ColorTarget color;
  DepthTarget depth;
  bool clearColor;
  uint32_t colorValue;
  bool clearDepth;
  uint16_t depthValue;
  int x0, y0, x1, y1;  // rectangle, exclusive end
};
// Clears the part of the command's rectangle inside [x0, x1) x [y0, y1). Made once per level.
PLATFORM_ISA_DECLARE_BEGIN
void ClearRegion(const ClearCommand& clear, int x0, int y0, int x1, int y1);
PLATFORM_ISA_DECLARE_END

}  // namespace platform::raster
