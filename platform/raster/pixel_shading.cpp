// Pixel shading inputs: perspective-correct interpolation of the varyings at the pixel centres of a quad.
#include <cstddef>
#include <immintrin.h>

#include "raster/lanes.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN

template <int Lanes>
void InterpolateQuad(const DrawState& state, const Triangle& t, const float* planes, int x, int y,
                     shader::Machine<Lanes>& machine, int quad) {
  typedef float V4 __attribute__((vector_size(16), aligned(16), may_alias));
  const int base = 4 * quad;
  const V4 dx = V4{0.0f, 1.0f, 0.0f, 1.0f} + static_cast<float>(x) - t.x0;
  const V4 dy = V4{0.0f, 0.0f, 1.0f, 1.0f} + static_cast<float>(y) - t.y0;
  const V4 w = 1.0f / (t.inverseW[0] + t.inverseW[1] * dx + t.inverseW[2] * dy);
  for (int v = 0; v < state.varyingCount; ++v) {
    const float* plane = planes + 3 * v;
    float* out = machine.registers[shader::kSlotInput + state.pixelSlot[v]][state.component[v]] + base;
    *reinterpret_cast<V4*>(out) = t.flat >> v & 1 ? V4{} + plane[0] : (plane[0] + plane[1] * dx + plane[2] * dy) * w;
  }
  for (int z = 0; z < state.zeroCount; ++z) {
    float* out = machine.registers[shader::kSlotInput + state.zeroSlot[z]][state.zeroComponent[z]] + base;
    for (int k = 0; k < 4; ++k) out[k] = 0.0f;
  }
  const uint32_t read = state.pixelShader.inputsRead;
  if (state.unlinkedPixelInputs) {
    for (int s = 0; s < 10; ++s) {
      if (!(state.unlinkedPixelInputs & (1u << s))) continue;
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) machine.registers[shader::kSlotInput + s][c][base + k] = c == 3 ? 1.0f : 0.0f;
    }
  }
  if (read & (1u << shader::kPixelInputPosition)) {
    float* p[4];
    for (int c = 0; c < 4; ++c) p[c] = machine.registers[shader::kSlotInput + shader::kPixelInputPosition][c] + base;
    for (int k = 0; k < 4; ++k) {
      p[0][k] = static_cast<float>(x + (k & 1));
      p[1][k] = static_cast<float>(y + (k >> 1));
      p[2][k] = 0.0f;
      p[3][k] = 1.0f;
    }
  }
  if (read & (1u << shader::kPixelInputFace)) {
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) machine.registers[shader::kSlotInput + shader::kPixelInputFace][c][base + k] = t.face;
  }
}

template <int Lanes>
void InterpolateQuadPair(const DrawState& state, const Triangle& t, const float* planes, int x, int y,
                         shader::Machine<Lanes>& machine, int quad) {
  // Two neighbouring quads of one triangle in eight lanes: the same steps as InterpolateQuad, since
  // x + 2 is exact in float.
  typedef float V8 __attribute__((vector_size(32), aligned(16), may_alias));
  const int base = 4 * quad;
  const V8 dx = V8{0.0f, 1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 2.0f, 3.0f} + static_cast<float>(x) - t.x0;
  const V8 dy = V8{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f} + static_cast<float>(y) - t.y0;
  const V8 w = 1.0f / (t.inverseW[0] + t.inverseW[1] * dx + t.inverseW[2] * dy);
  for (int v = 0; v < state.varyingCount; ++v) {
    const float* plane = planes + 3 * v;
    float* out = machine.registers[shader::kSlotInput + state.pixelSlot[v]][state.component[v]] + base;
    *reinterpret_cast<V8*>(out) = t.flat >> v & 1 ? V8{} + plane[0] : (plane[0] + plane[1] * dx + plane[2] * dy) * w;
  }
  if (state.zeroCount || state.unlinkedPixelInputs ||
      (state.pixelShader.inputsRead & ((1u << shader::kPixelInputPosition) | (1u << shader::kPixelInputFace)))) {
    // The rarer inputs: per quad.
    for (int q = 0; q < 2; ++q) {
      for (int z = 0; z < state.zeroCount; ++z) {
        float* out = machine.registers[shader::kSlotInput + state.zeroSlot[z]][state.zeroComponent[z]] + base + 4 * q;
        for (int k = 0; k < 4; ++k) out[k] = 0.0f;
      }
    }
    if (state.unlinkedPixelInputs || (state.pixelShader.inputsRead & ((1u << shader::kPixelInputPosition) |
                                                                      (1u << shader::kPixelInputFace)))) {
      InterpolateQuad(state, t, planes, x, y, machine, quad);
      InterpolateQuad(state, t, planes, x + 2, y, machine, quad + 1);
    }
  }
}

namespace {

// The steps of InterpolateQuadPair (and of InterpolateQuad for an odd last quad) for a run of Count quads,
// with every 1 / w of the run computed before the varyings, so that the divisions overlap. Count is a
// constant so that the loops over the run unroll: no branch depends on the run's length.
// `all`: the draw's varyings (bit v), `uniform`: those PrepareQuadRuns set once.
// kSkipFlat: the registers already hold this triangle's flat varyings in these lanes.
template <int Count, bool kSkipFlat = false>
inline __attribute__((always_inline)) void InterpolateRunOf(const Triangle& t, const float* planes, int x, int y,
                                                            float* const* varyings, int quad, uint64_t all,
                                                            uint64_t uniform) {
  typedef float V8 __attribute__((vector_size(32), aligned(16), may_alias));
  typedef float V4 __attribute__((vector_size(16), aligned(16), may_alias));
  constexpr int pairs = Count / 2;
  constexpr bool odd = Count & 1;
  const int base = 4 * quad;
  const V8 dy = V8{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f} + static_cast<float>(y) - t.y0;
  // The pixels' x before x0 is taken away: small integers, exact in float, so stepping them by 4 gives the
  // same values as converting each pair's x.
  const V8 pixelX = V8{0.0f, 1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 2.0f, 3.0f} + static_cast<float>(x);
  V8 dx[pairs > 0 ? pairs : 1], w[pairs > 0 ? pairs : 1];
  for (int m = 0; m < pairs; ++m) {
    dx[m] = (pixelX + static_cast<float>(4 * m)) - t.x0;
    w[m] = 1.0f / (t.inverseW[0] + t.inverseW[1] * dx[m] + t.inverseW[2] * dy);
  }
  V4 dxOdd = {}, dyOdd = {}, wOdd = {};
  if (odd) {
    dxOdd = V4{0.0f, 1.0f, 0.0f, 1.0f} + static_cast<float>(x + 4 * pairs) - t.x0;
    dyOdd = V4{0.0f, 0.0f, 1.0f, 1.0f} + static_cast<float>(y) - t.y0;
    wOdd = 1.0f / (t.inverseW[0] + t.inverseW[1] * dxOdd + t.inverseW[2] * dyOdd);
  }
  for (uint64_t flat = kSkipFlat ? 0 : t.flat & ~uniform; flat; flat &= flat - 1) {
    const int v = __builtin_ctzll(flat);
    const float p0 = planes[3 * v];
    float* out = varyings[v] + base;
    for (int m = 0; m < pairs; ++m) *reinterpret_cast<V8*>(out + 8 * m) = V8{} + p0;
    if (odd) *reinterpret_cast<V4*>(out + 8 * pairs) = V4{} + p0;
  }
  for (uint64_t varying = all & ~t.flat; varying; varying &= varying - 1) {
    const int v = __builtin_ctzll(varying);
    // In locals: the stores below may alias the planes, which would reload them for every pair. plane[2] dy
    // is the same for every pair; it is computed once, with the same result.
    const float p0 = planes[3 * v], p1 = planes[3 * v + 1], p2 = planes[3 * v + 2];
    const V8 yTerm = p2 * dy;
    float* out = varyings[v] + base;
    for (int m = 0; m < pairs; ++m) *reinterpret_cast<V8*>(out + 8 * m) = (p0 + p1 * dx[m] + yTerm) * w[m];
    if (odd) *reinterpret_cast<V4*>(out + 8 * pairs) = (p0 + p1 * dxOdd + p2 * dyOdd) * wOdd;
  }
}

// Two neighbouring batch quads of different runs, quad at (xa, ya) of triangle a and the next at (xb, yb) of b,
// in eight lanes: each lane through the same steps as InterpolateRunOf's. Quads whose triangles keep different
// varyings flat go one at a time.
// Not inline: the runs' loop keeps the code it has for long runs.
__attribute__((noinline)) void InterpolateQuadsOfTwo(const Triangle& a, const float* planesA, int xa, int ya,
                                                     const Triangle& b, const float* planesB, int xb, int yb,
                                                     float* const* varyings, int quad, uint64_t all,
                                                     uint64_t uniform) {
  typedef float V8 __attribute__((vector_size(32), aligned(16), may_alias));
  if (a.flat != b.flat) {
    InterpolateRunOf<1>(a, planesA, xa, ya, varyings, quad, all, uniform);
    InterpolateRunOf<1>(b, planesB, xb, yb, varyings, quad + 1, all, uniform);
    return;
  }
  // Broadcasts alone: V4{} + value would add zero, which turns -0 into +0.
  auto halves = [](float low, float high) {
#if PLATFORM_ISA_HAS_AVX2
    return reinterpret_cast<V8>(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(low)), _mm_set1_ps(high), 1));
#else
    return V8{low, low, low, low, high, high, high, high};
#endif
  };
  const int base = 4 * quad;
#if PLATFORM_ISA_HAS_AVX2
  // x0, y0 and the three inverseW floats, four at a time from each triangle (in it: depth follows y0, face
  // inverseW), spread across each half by in-lane shuffles.
  static_assert(offsetof(Triangle, y0) == offsetof(Triangle, x0) + 4 &&
                offsetof(Triangle, depth) == offsetof(Triangle, y0) + 4 &&
                offsetof(Triangle, face) == offsetof(Triangle, inverseW) + 12, "four-float loads inside a triangle");
  auto pair = [](const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
  };
  const __m256 anchors = pair(&a.x0, &b.x0), inverseW = pair(a.inverseW, b.inverseW);
  const V8 x0 = reinterpret_cast<V8>(_mm256_permute_ps(anchors, 0x00));
  const V8 y0 = reinterpret_cast<V8>(_mm256_permute_ps(anchors, 0x55));
  const V8 w0 = reinterpret_cast<V8>(_mm256_permute_ps(inverseW, 0x00));
  const V8 w1 = reinterpret_cast<V8>(_mm256_permute_ps(inverseW, 0x55));
  const V8 w2 = reinterpret_cast<V8>(_mm256_permute_ps(inverseW, 0xAA));
#else
  const V8 x0 = halves(a.x0, b.x0), y0 = halves(a.y0, b.y0);
  const V8 w0 = halves(a.inverseW[0], b.inverseW[0]), w1 = halves(a.inverseW[1], b.inverseW[1]);
  const V8 w2 = halves(a.inverseW[2], b.inverseW[2]);
#endif
  const V8 dx =
      V8{0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f} + halves(static_cast<float>(xa), static_cast<float>(xb)) - x0;
  const V8 dy =
      V8{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f} + halves(static_cast<float>(ya), static_cast<float>(yb)) - y0;
  const V8 w = 1.0f / (w0 + w1 * dx + w2 * dy);
  for (uint64_t flat = a.flat & ~uniform; flat; flat &= flat - 1) {
    const int v = __builtin_ctzll(flat);
    // 0 + p0, as InterpolateRunOf's V8{} + p0.
    *reinterpret_cast<V8*>(varyings[v] + base) = halves(0.0f + planesA[3 * v], 0.0f + planesB[3 * v]);
  }
#if PLATFORM_ISA_HAS_AVX2
  // Each triangle's three plane floats in one half (the masked loads read nothing past them), spread across
  // it by in-lane shuffles: fewer instructions than two broadcasts and an insert per float.
  const __m128i three = _mm_setr_epi32(-1, -1, -1, 0);
#endif
  for (uint64_t varying = all & ~a.flat; varying; varying &= varying - 1) {
    const int v = __builtin_ctzll(varying);
#if PLATFORM_ISA_HAS_AVX2
    const __m256 both = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_maskload_ps(planesA + 3 * v, three)),
                                             _mm_maskload_ps(planesB + 3 * v, three), 1);
    const V8 p0 = reinterpret_cast<V8>(_mm256_permute_ps(both, 0x00));
    const V8 p1 = reinterpret_cast<V8>(_mm256_permute_ps(both, 0x55));
    const V8 p2 = reinterpret_cast<V8>(_mm256_permute_ps(both, 0xAA));
#else
    const V8 p0 = halves(planesA[3 * v], planesB[3 * v]), p1 = halves(planesA[3 * v + 1], planesB[3 * v + 1]);
    const V8 p2 = halves(planesA[3 * v + 2], planesB[3 * v + 2]);
#endif
    *reinterpret_cast<V8*>(varyings[v] + base) = (p0 + p1 * dx + p2 * dy) * w;
  }
}

inline uint64_t AllVaryings(const DrawState& state) {
  return state.varyingCount < 64 ? (uint64_t{1} << state.varyingCount) - 1 : ~uint64_t{0};
}

inline __attribute__((always_inline)) void InterpolateRunOfCount(const Triangle& t, const float* planes, int x, int y,
                                                                 float* const* varyings, int quad, int count,
                                                                 uint64_t all, uint64_t uniform) {
  switch (count) {
    case 1: return InterpolateRunOf<1>(t, planes, x, y, varyings, quad, all, uniform);
    case 2: return InterpolateRunOf<2>(t, planes, x, y, varyings, quad, all, uniform);
    case 3: return InterpolateRunOf<3>(t, planes, x, y, varyings, quad, all, uniform);
    case 4: return InterpolateRunOf<4>(t, planes, x, y, varyings, quad, all, uniform);
    case 5: return InterpolateRunOf<5>(t, planes, x, y, varyings, quad, all, uniform);
    case 6: return InterpolateRunOf<6>(t, planes, x, y, varyings, quad, all, uniform);
    case 7: return InterpolateRunOf<7>(t, planes, x, y, varyings, quad, all, uniform);
    case 8: return InterpolateRunOf<8>(t, planes, x, y, varyings, quad, all, uniform);
    default: return;
  }
}

}  // namespace

template <int Lanes>
void InterpolateQuadRun(const DrawState& state, const Triangle& t, const float* planes, int x, int y,
                        shader::Machine<Lanes>& machine, float* const* varyings, int quad, int count) {
  if (state.unlinkedPixelInputs ||
      (state.pixelShader.inputsRead & ((1u << shader::kPixelInputPosition) | (1u << shader::kPixelInputFace)))) {
    for (int q = 0; q < count; q += 2) {
      if (q + 1 < count) {
        InterpolateQuadPair(state, t, planes, x + 2 * q, y, machine, quad + q);
      } else {
        InterpolateQuad(state, t, planes, x + 2 * q, y, machine, quad + q);
      }
    }
    return;
  }
  static_assert(Lanes == 32, "runs are at most eight quads");
  InterpolateRunOfCount(t, planes, x, y, varyings, quad, count, AllVaryings(state), state.uniformVaryings);
}

void InterpolateRuns(const DrawState& state, const QuadRun* runs, int count,
                     shader::Machine<shader::kWideLanes>& machine, float* const* varyings, const Triangle*& flatOwner) {
  if (state.unlinkedPixelInputs ||
      (state.pixelShader.inputsRead & ((1u << shader::kPixelInputPosition) | (1u << shader::kPixelInputFace)))) {
    for (int r = 0; r < count; ++r) {
      const QuadRun& run = runs[r];
      InterpolateQuadRun(state, *run.triangle, run.planes, run.x, run.y, machine, varyings, run.first, run.count);
    }
    flatOwner = nullptr;
    return;
  }
  const uint64_t all = AllVaryings(state), uniform = state.uniformVaryings;
  constexpr int kQuads = shader::kWideLanes / 4;
  if (count == 1 && runs[0].count == kQuads) {
    // One run fills the batch (most batches inside large triangles): when the last batch was one run of the
    // same triangle, its flat varyings are still in every lane (no shader writes its inputs).
    const QuadRun& run = runs[0];
    if (run.triangle == flatOwner) {
      InterpolateRunOf<kQuads, true>(*run.triangle, run.planes, run.x, run.y, varyings, 0, all, uniform);
    } else {
      InterpolateRunOf<kQuads>(*run.triangle, run.planes, run.x, run.y, varyings, 0, all, uniform);
      flatOwner = run.triangle;
    }
    return;
  }
  flatOwner = nullptr;
  // Two neighbouring runs of one quad each (most runs of small triangles) go in eight lanes together.
  for (int r = 0; r < count; ++r) {
    const QuadRun& run = runs[r];
    if (run.count == 1 && r + 1 < count && runs[r + 1].count == 1) {
      const QuadRun& next = runs[r + 1];
      InterpolateQuadsOfTwo(*run.triangle, run.planes, run.x, run.y, *next.triangle, next.planes, next.x, next.y,
                            varyings, run.first, all, uniform);
      ++r;
      continue;
    }
    InterpolateRunOfCount(*run.triangle, run.planes, run.x, run.y, varyings, run.first, run.count, all, uniform);
  }
}

template <int Lanes>
void PrepareQuadRuns(const DrawState& state, shader::Machine<Lanes>& machine, float** varyings) {
  // Vector stores: a loop of floats would become a call to memset per component.
  typedef float V4 __attribute__((vector_size(16), aligned(16), may_alias));
  static_assert(Lanes % 4 == 0, "whole quads");
  for (int z = 0; z < state.zeroCount; ++z) {
    float* out = machine.registers[shader::kSlotInput + state.zeroSlot[z]][state.zeroComponent[z]];
    for (int k = 0; k < Lanes; k += 4) *reinterpret_cast<V4*>(out + k) = V4{};
  }
  for (int v = 0; v < state.varyingCount; ++v) {
    varyings[v] = machine.registers[shader::kSlotInput + state.pixelSlot[v]][state.component[v]];
  }
  for (uint64_t uniform = state.uniformVaryings; uniform; uniform &= uniform - 1) {
    const int v = __builtin_ctzll(uniform);
    for (int k = 0; k < Lanes; k += 4) *reinterpret_cast<V4*>(varyings[v] + k) = V4{} + state.uniformValue[v];
  }
}

template void InterpolateQuadRun<shader::kWideLanes>(const DrawState&, const Triangle&, const float*, int, int,
                                                     shader::Machine<shader::kWideLanes>&, float* const*, int, int);
template void PrepareQuadRuns<shader::kWideLanes>(const DrawState&, shader::Machine<shader::kWideLanes>&, float**);
template void InterpolateQuadPair<shader::kWideLanes>(const DrawState&, const Triangle&, const float*, int, int,
                                                      shader::Machine<shader::kWideLanes>&, int);
template void InterpolateQuad<4>(const DrawState&, const Triangle&, const float*, int, int, shader::Machine<4>&, int);
template void InterpolateQuad<shader::kWideLanes>(const DrawState&, const Triangle&, const float*, int, int, shader::Machine<shader::kWideLanes>&,
                                  int);

PLATFORM_ISA_END
}  // namespace platform::raster
