// The pipeline's per-level entry points for the rest of the program: each calls the chosen level's function.
#include "raster/tiles.h"

namespace platform::raster {

namespace sse2 {
// A const object has internal linkage unless it is declared extern, so the unit that defines this
// table must see an extern declaration too, or the link fails.
extern const RasterFunctions kRasterFunctions;
}
#ifdef PLATFORM_ISA_WITH_AVX2
namespace avx2 {
extern const RasterFunctions kRasterFunctions;
}
#endif
#ifdef PLATFORM_ISA_WITH_AVX512
namespace avx512 {
extern const RasterFunctions kRasterFunctions;
}
#endif

namespace {

// Picks the function table anew on every call. A level whose macro is not defined has no case
// here, so it lands in the default and gets the SSE2 table, the one that needs no macro.
const RasterFunctions& Level() {
  switch (isa::Current()) {
#ifdef PLATFORM_ISA_WITH_AVX512
    case isa::Level::kAvx512: return avx512::kRasterFunctions;
#endif
#ifdef PLATFORM_ISA_WITH_AVX2
    case isa::Level::kAvx2: return avx2::kRasterFunctions;
#endif
    default: return sse2::kRasterFunctions;
  }
}

}  // namespace

// The deleter is a function pointer that travels with the scratch, so the caller can free it
// without knowing its layout. RasterizeTile looks the level up again, so a scratch meets the level
// that made it only while isa::Current() keeps its answer.
std::unique_ptr<TileScratch, void (*)(TileScratch*)> MakeTileScratch() { return Level().makeTileScratch(); }

void RasterizeTile(const DrawState& state, const TileEntry* first, const TileEntry* last, const TileTarget& tile,
                   TileScratch& scratch) {
  Level().rasterizeTile(state, first, last, tile, scratch);
}

// PrepareDraw stores this function as the sample callback of both shader environments, with the
// DrawState as context, so its signature has to stay that of the callback.
void SampleTextures(const void* context, const shader::SampleRequest& request) {
  Level().sampleTextures(context, request);
}

bool InlineTexture(const TextureView& view, const SamplerState& sampler, shader::KernelTexture& out) {
  return Level().inlineTexture(view, sampler, out);
}

// A table entry is a plain function pointer and cannot be a template, so only the four-lane form
// goes through it.
template <int Lanes>
void InterpolateQuad(const DrawState& state, const Triangle& triangle, const float* planes, int x, int y,
                     shader::Machine<Lanes>& machine, int quad) {
  static_assert(Lanes == 4, "the reference path's quads");
  Level().interpolateQuad(state, triangle, planes, x, y, machine, quad);
}

// The template's body is visible only in this unit; callers elsewhere link against this
// instantiation.
template void InterpolateQuad<4>(const DrawState&, const Triangle&, const float*, int, int, shader::Machine<4>&, int);

void ProjectVertex(const DrawState& state, const float* position, ScreenVertex& out) {
  Level().projectVertex(state, position, out);
}

bool SetupTriangle(const DrawState& state, const float* a, const float* b, const float* c, Triangle& triangle,
                   std::vector<float>& planes) {
  return Level().setupTriangle(state, a, b, c, triangle, planes);
}

bool SetupProjected(const DrawState& state, const float* const input[3], const ScreenVertex* const screen[3],
                    Triangle& triangle, std::vector<float>& planes) {
  return Level().setupProjected(state, input, screen, triangle, planes);
}

void ClearRegion(const ClearCommand& clear, int x0, int y0, int x1, int y1) {
  Level().clearRegion(clear, x0, y0, x1, y1);
}

template <int Lanes>
uint32_t OutputColor(const DrawState& state, const shader::Machine<Lanes>& machine, int lane, uint32_t old) {
  static_assert(Lanes == 4, "the reference path's quads");
  return Level().outputColor(state, machine, lane, old);
}

template <int Lanes>
uint16_t OutputDepth(const DrawState& state, const shader::Machine<Lanes>& machine, int lane, uint16_t interpolated) {
  static_assert(Lanes == 4, "the reference path's quads");
  return Level().outputDepth(state, machine, lane, interpolated);
}

template uint32_t OutputColor<4>(const DrawState&, const shader::Machine<4>&, int, uint32_t);
template uint16_t OutputDepth<4>(const DrawState&, const shader::Machine<4>&, int, uint16_t);

}  // namespace platform::raster
