// Triangle setup: perspective divide, viewport transform, snapping to the sub-pixel grid, edge equations
// with the top-left rule, and the planes that depth and the varyings are interpolated from.
//
// Direct3D 9 puts pixel centres at integer coordinates: pixel (x, y) is covered when the point (x, y)
// is inside, with x = vx + (ndc.x + 1) / 2 * width and no half-pixel shift. Points exactly on an edge
// belong to the triangle only on its top and left edges, so triangles sharing an edge never both
// cover a pixel and never leave one out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "raster/stages.h"
#include "raster/triangle_edges.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN

void ProjectVertex(const DrawState& state, const float* position, ScreenVertex& out) {
  const Viewport& viewport = state.viewport;
  const float halfWidth = 0.5f * static_cast<float>(viewport.width);
  const float halfHeight = 0.5f * static_cast<float>(viewport.height);
  out.inverseW = 1.0f / position[3];
  const float normalizedX = position[0] * out.inverseW;
  const float normalizedY = position[1] * out.inverseW;
  const float normalizedZ = position[2] * out.inverseW;
  const float screenX = static_cast<float>(viewport.x) + (normalizedX + 1.0f) * halfWidth;
  const float screenY = static_cast<float>(viewport.y) + (1.0f - normalizedY) * halfHeight;
  out.z = viewport.minZ + normalizedZ * (viewport.maxZ - viewport.minZ);
  // Inside the guard band (where clipping leaves every corner) a snapped coordinate is below 2^24 in size. The
  // limit is setup's: below 2^30, the area and the edge constants (each two products of differences below 2^31)
  // stay inside 64 bits.
  const double subpixelX = static_cast<double>(screenX) * kSubpixelScale;
  const double subpixelY = static_cast<double>(screenY) * kSubpixelScale;
  constexpr double kLimit = 1 << 30;
  const bool finite = std::isfinite(out.z) && std::isfinite(out.inverseW) && std::fabs(subpixelX) < kLimit &&
                      std::fabs(subpixelY) < kLimit;
  out.snappedX = finite ? static_cast<int32_t>(std::llrint(subpixelX)) : ScreenVertex::kNotFinite;
  out.snappedY = finite ? static_cast<int32_t>(std::llrint(subpixelY)) : 0;
}

bool SetupTriangle(const DrawState& state, const float* a, const float* b, const float* c, Triangle& triangle,
                   std::vector<float>& planes) {
  const float* input[3] = {a, b, c};
  ScreenVertex screen[3];
  for (int corner = 0; corner < 3; ++corner) ProjectVertex(state, input[corner], screen[corner]);
  const ScreenVertex* corners[3] = {&screen[0], &screen[1], &screen[2]};
  return SetupProjected(state, input, corners, triangle, planes);
}

namespace {

#if PLATFORM_ISA_HAS_AVX2
// Four varyings' planes, interleaved (value, d/dx, d/dy) and stored whole; their flat lanes returned.
[[gnu::always_inline]] inline int PlaneGroup(__m128 a, __m128 b, __m128 c, const __m128 weight[3], __m256d dx1,
                                             __m256d dy1, __m256d dx2, __m256d dy2, __m256d inverseDet, float* to) {
  const __m128 flat = _mm_castsi128_ps(_mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)),
                                                     _mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(c))));
  const int flatLanes = _mm_movemask_ps(flat);
  __m128 value = a, dxPart = _mm_setzero_ps(), dyPart = _mm_setzero_ps();
  // Groups of varyings all flat (and the lanes past the last) are common, and need no arithmetic.
  if (flatLanes != 0xF) {
    const __m128 weightedA = _mm_mul_ps(a, weight[0]);
    const __m256d atFirst = _mm256_cvtps_pd(weightedA);
    const __m256d toSecond = _mm256_sub_pd(_mm256_cvtps_pd(_mm_mul_ps(b, weight[1])), atFirst);
    const __m256d toThird = _mm256_sub_pd(_mm256_cvtps_pd(_mm_mul_ps(c, weight[2])), atFirst);
    const __m128 ddx = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(toSecond, dy2), _mm256_mul_pd(toThird, dy1)), inverseDet));
    const __m128 ddy = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(toThird, dx1), _mm256_mul_pd(toSecond, dx2)), inverseDet));
    value = _mm_blendv_ps(weightedA, a, flat);
    dxPart = _mm_andnot_ps(flat, ddx);
    dyPart = _mm_andnot_ps(flat, ddy);
  }
  const __m256i firstEight = _mm256_setr_epi32(0, 4, 0, 1, 5, 0, 2, 6);
  const __m256i firstEightY = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0);
  const __m256i lastFour = _mm256_setr_epi32(0, 3, 7, 0, 0, 0, 0, 0);
  const __m256i lastFourY = _mm256_setr_epi32(2, 0, 0, 3, 0, 0, 0, 0);
  const __m256 valueAndDx = _mm256_insertf128_ps(_mm256_castps128_ps256(value), dxPart, 1);
  const __m256 dyLow = _mm256_castps128_ps256(dyPart);  // the permutations read its lower half only
  _mm256_storeu_ps(to, _mm256_blend_ps(_mm256_permutevar8x32_ps(valueAndDx, firstEight),
                                       _mm256_permutevar8x32_ps(dyLow, firstEightY), 0x24));
  _mm_storeu_ps(to + 8, _mm256_castps256_ps128(_mm256_blend_ps(_mm256_permutevar8x32_ps(valueAndDx, lastFour),
                                                               _mm256_permutevar8x32_ps(dyLow, lastFourY), 0x09)));
  return flatLanes;
}
#endif

// Floats past a triangle's planes that MakePlanes may write.
constexpr int kPlanesSlack = 12;

// The rest of setup for a triangle SetupEdges took (`order` and `area` its): its depth, 1 / w and varying planes, these
// into `out` (3 x varyingCount floats).
inline void MakePlanes(const DrawState& state, const float* const input[3], const ScreenVertex* const screen[3],
                       const int order[3], int64_t area, Triangle& triangle, float* out) {
  float inverseW[3];
  int64_t clockwiseX[3], clockwiseY[3];
  for (int corner = 0; corner < 3; ++corner) {
    inverseW[corner] = screen[corner]->inverseW;
    clockwiseX[corner] = screen[order[corner]]->snappedX;
    clockwiseY[corner] = screen[order[corner]]->snappedY;
  }

  // Planes over the snapped positions, in pixels relative to vertex 0.
  const double scale = 1.0 / kSubpixelScale;
  triangle.x0 = static_cast<float>(clockwiseX[0] * scale);
  triangle.y0 = static_cast<float>(clockwiseY[0] * scale);
  const double dx1 = (clockwiseX[1] - clockwiseX[0]) * scale, dy1 = (clockwiseY[1] - clockwiseY[0]) * scale;
  const double dx2 = (clockwiseX[2] - clockwiseX[0]) * scale, dy2 = (clockwiseY[2] - clockwiseY[0]) * scale;
  const double inverseDet = 1.0 / (static_cast<double>(area) * scale * scale);
  auto plane = [&](double atFirst, double atSecond, double atThird, float* out) {
    const double toSecond = atSecond - atFirst, toThird = atThird - atFirst;
    out[0] = static_cast<float>(atFirst);
    out[1] = static_cast<float>((toSecond * dy2 - toThird * dy1) * inverseDet);
    out[2] = static_cast<float>((toThird * dx1 - toSecond * dx2) * inverseDet);
  };
  const int first = order[0], second = order[1], third = order[2];
  {
    // Depth and 1 / w side by side, plane's operations in the same order (the same bits).
    auto depthAndW = [&](int corner) {
      return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&screen[corner]->z))));
    };
    static_assert(offsetof(ScreenVertex, inverseW) == offsetof(ScreenVertex, z) + 4, "z, then 1 / w");
    const __m128d atFirst = depthAndW(first);
    const __m128d toSecond = _mm_sub_pd(depthAndW(second), atFirst), toThird = _mm_sub_pd(depthAndW(third), atFirst);
    const __m128d inverse = _mm_set1_pd(inverseDet);
    const __m128 value = _mm_cvtpd_ps(atFirst);
    const __m128 ddx = _mm_cvtpd_ps(_mm_mul_pd(
        _mm_sub_pd(_mm_mul_pd(toSecond, _mm_set1_pd(dy2)), _mm_mul_pd(toThird, _mm_set1_pd(dy1))), inverse));
    const __m128 ddy = _mm_cvtpd_ps(_mm_mul_pd(
        _mm_sub_pd(_mm_mul_pd(toThird, _mm_set1_pd(dx1)), _mm_mul_pd(toSecond, _mm_set1_pd(dx2))), inverse));
    // (z, dz/dx, dz/dy, w, dw/dx, dw/dy): depth[3] and inverseW[3], one after the other.
    static_assert(offsetof(Triangle, inverseW) == offsetof(Triangle, depth) + 12, "depth, then 1 / w");
    const __m128 low = _mm_unpacklo_ps(value, ddx);  // z, dz/dx, w, dw/dx
    _mm_storel_pi(reinterpret_cast<__m64*>(triangle.depth), low);
    _mm_store_ss(triangle.depth + 2, ddy);
    _mm_storeh_pi(reinterpret_cast<__m64*>(triangle.inverseW), low);
    _mm_store_ss(triangle.inverseW + 2, _mm_shuffle_ps(ddy, ddy, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  const int count = state.varyingCount;
  triangle.flat = 0;
  int varying = 0;
#if PLATFORM_ISA_HAS_AVX2
  // Four varyings at a time, with the scalar loop's operations in double (the same bits).
  const __m256d toDx1 = _mm256_set1_pd(dx1), toDy1 = _mm256_set1_pd(dy1), toDx2 = _mm256_set1_pd(dx2),
                toDy2 = _mm256_set1_pd(dy2), toInverseDet = _mm256_set1_pd(inverseDet);
  const __m128 weight[3] = {_mm_set1_ps(inverseW[first]), _mm_set1_ps(inverseW[second]), _mm_set1_ps(inverseW[third])};
  const float* from[3] = {input[first] + kVertexHeader, input[second] + kVertexHeader, input[third] + kVertexHeader};
  // Each four varyings' three planes stored whole (the caller leaves room for a last group's 12 floats).
  uint64_t flatBits = 0;
  for (; varying < count; varying += 4) {
    // Only the varyings there are: the last vertex's may end its buffer.
    const __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(count - varying), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 a = _mm_maskload_ps(from[0] + varying, mask), b = _mm_maskload_ps(from[1] + varying, mask),
                 c = _mm_maskload_ps(from[2] + varying, mask);
    const int flatLanes = PlaneGroup(a, b, c, weight, toDx1, toDy1, toDx2, toDy2, toInverseDet, out + 3 * varying);
    flatBits |= static_cast<uint64_t>(flatLanes) << varying;
  }
  static_assert(kMaxVaryings < 64, "a varying's flat bit");
  triangle.flat = flatBits & ((uint64_t{1} << count) - 1);
#endif
  for (; varying < count; ++varying) {
    // A value the corners share is every pixel's, exactly: interpolating it would round it.
    const float atFirst = input[first][kVertexHeader + varying], atSecond = input[second][kVertexHeader + varying],
                atThird = input[third][kVertexHeader + varying];
    if (std::memcmp(&atFirst, &atSecond, sizeof atFirst) == 0 && std::memcmp(&atFirst, &atThird, sizeof atFirst) == 0) {
      triangle.flat |= uint64_t{1} << varying;
      out[3 * varying] = atFirst;
      out[3 * varying + 1] = out[3 * varying + 2] = 0.0f;
      continue;
    }
    plane(static_cast<double>(atFirst * inverseW[first]), static_cast<double>(atSecond * inverseW[second]),
          static_cast<double>(atThird * inverseW[third]), out + 3 * varying);
  }
}

// Sets up a triangle whose corners project, appending its planes to `planes` (made apart, then copied: growing the
// vector would first fill them with zeros).
[[gnu::always_inline]] inline bool SetupInto(const DrawState& state, const float* const input[3],
                                             const ScreenVertex* const screen[3], Triangle& triangle,
                                             std::vector<float>& planes) {
  int order[3];
  int64_t area;
  if (!SetupEdges(state, screen, triangle, order, area)) return false;
  float made[3 * kMaxVaryings + kPlanesSlack];
  triangle.planes = static_cast<uint32_t>(planes.size());
  MakePlanes(state, input, screen, order, area, triangle, made);
  planes.insert(planes.end(), made, made + 3 * state.varyingCount);
  return true;
}

}  // namespace

bool SetupProjected(const DrawState& state, const float* const input[3], const ScreenVertex* const screen[3],
                    Triangle& triangle, std::vector<float>& planes) {
  return SetupInto(state, input, screen, triangle, planes);
}

namespace {

bool MayDraw(const DrawState& state, const PixelBounds& bounds, const ProjectedTriangles& triangles, uint32_t t) {
  uint32_t index[3];
  if (!AssembleProjected(triangles, t, index)) return false;
  const SnappedCorner& a = triangles.corners[index[0]];
  const SnappedCorner& b = triangles.corners[index[1]];
  const SnappedCorner& c = triangles.corners[index[2]];
  constexpr int32_t kNotFinite = ScreenVertex::kNotFinite;
  if ((a.x == kNotFinite) | (b.x == kNotFinite) | (c.x == kNotFinite)) return true;
  return !CulledOrBetweenCentres(state.state.cullMode, bounds.left, bounds.top, bounds.right, bounds.bottom, a, b, c);
}

#if PLATFORM_ISA_HAS_AVX2
// Eight triangles at a time, in 32-bit lanes: corners whose coordinates lie within 2^29 (all that the guard band
// leaves unclipped) make exact 32-bit differences and 64-bit areas; a triangle with another corner is selected,
// for the caller to judge one by one. Triangle t's corners are indices[3 t + k] - low, each below range to be
// assembled; corner i's snapped x and y are the two 32-bit words at corners + i * Stride 64-bit words. Returns where
// it stopped (fewer than eight triangles before end).
template <int Stride>
uint32_t SelectEight(const DrawState& state, const PixelBounds& bounds, const uint32_t* indices, uint32_t low,
                     uint32_t range, const long long* corners, uint32_t t, uint32_t end, uint32_t* out,
                     uint32_t& count) {
  const __m256i order0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i order1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i order2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  const __m256i flip = _mm256_set1_epi32(INT32_MIN);
  const __m256i lowest = _mm256_set1_epi32(static_cast<int32_t>(low));
  const __m256i inRange = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int32_t>(range)), flip);
  const __m256i notFinite = _mm256_set1_epi32(ScreenVertex::kNotFinite);
  const __m256i limit = _mm256_set1_epi32(1 << 29);
  const __m256i round = _mm256_set1_epi32(kSubpixelScale - 1);
  const __m256i left = _mm256_set1_epi32(static_cast<int32_t>(bounds.left));
  const __m256i top = _mm256_set1_epi32(static_cast<int32_t>(bounds.top));
  const __m256i right = _mm256_set1_epi32(static_cast<int32_t>(bounds.right));
  const __m256i bottom = _mm256_set1_epi32(static_cast<int32_t>(bounds.bottom));
  const __m256i zero = _mm256_setzero_si256();
  const uint32_t cullMode = state.state.cullMode;
  for (; t + 8 <= end; t += 8) {
    // The 24 indices, the first, second and third of each triangle sorted apart.
    const __m256i* at = reinterpret_cast<const __m256i*>(indices + size_t{t} * 3);
    const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1), c = _mm256_loadu_si256(at + 2);
    __m256i index[3] = {
        _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), c, 0x24), order0),
        _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), c, 0x49), order1),
        _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), c, 0x92), order2)};
    __m256i x[3], y[3];
    __m256i valid = _mm256_set1_epi32(-1), special = zero;
    for (int k = 0; k < 3; ++k) {
      index[k] = _mm256_sub_epi32(index[k], lowest);
      valid = _mm256_and_si256(valid, _mm256_cmpgt_epi32(inRange, _mm256_xor_si256(index[k], flip)));
    }
    for (int k = 0; k < 3; ++k) {
      // Each corner's x and y as one 64-bit element, loaded one by one (faster here than a gather).
      const __m256i safe = _mm256_and_si256(index[k], valid);
      alignas(32) uint32_t lane[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lane), safe);
      const long long* c0 = corners;
      auto word = [&](int l) { return c0[size_t{lane[l]} * Stride]; };
      const __m256 first4 = _mm256_castsi256_ps(_mm256_setr_epi64x(word(0), word(1), word(2), word(3)));
      const __m256 last4 = _mm256_castsi256_ps(_mm256_setr_epi64x(word(4), word(5), word(6), word(7)));
      x[k] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(first4, last4, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
      y[k] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(first4, last4, _MM_SHUFFLE(3, 1, 3, 1))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
      special = _mm256_or_si256(special, _mm256_cmpeq_epi32(x[k], notFinite));
      special = _mm256_or_si256(special, _mm256_cmpgt_epi32(_mm256_abs_epi32(x[k]), limit));
      special = _mm256_or_si256(special, _mm256_cmpgt_epi32(_mm256_abs_epi32(y[k]), limit));
    }
    const __m256i minX = _mm256_min_epi32(x[0], _mm256_min_epi32(x[1], x[2]));
    const __m256i maxX = _mm256_max_epi32(x[0], _mm256_max_epi32(x[1], x[2]));
    const __m256i minY = _mm256_min_epi32(y[0], _mm256_min_epi32(y[1], y[2]));
    const __m256i maxY = _mm256_max_epi32(y[0], _mm256_max_epi32(y[1], y[2]));
    const __m256i outside = _mm256_or_si256(
        _mm256_cmpgt_epi32(_mm256_max_epi32(left, _mm256_srai_epi32(_mm256_add_epi32(minX, round), kSubpixelBits)),
                           _mm256_min_epi32(right, _mm256_srai_epi32(maxX, kSubpixelBits))),
        _mm256_cmpgt_epi32(_mm256_max_epi32(top, _mm256_srai_epi32(_mm256_add_epi32(minY, round), kSubpixelBits)),
                           _mm256_min_epi32(bottom, _mm256_srai_epi32(maxY, kSubpixelBits))));
    const __m256i dx1 = _mm256_sub_epi32(x[1], x[0]), dy2 = _mm256_sub_epi32(y[2], y[0]);
    const __m256i dx2 = _mm256_sub_epi32(x[2], x[0]), dy1 = _mm256_sub_epi32(y[1], y[0]);
    // The areas of the even triangles, then of the odd ones, in 64-bit lanes.
    auto culledIn = [&](__m256i area) {
      __m256i culled = _mm256_cmpeq_epi64(area, zero);
      if (cullMode == 2) culled = _mm256_or_si256(culled, _mm256_cmpgt_epi64(area, zero));
      if (cullMode == 3) culled = _mm256_or_si256(culled, _mm256_cmpgt_epi64(zero, area));
      return culled;
    };
    const __m256i even = culledIn(_mm256_sub_epi64(_mm256_mul_epi32(dx1, dy2), _mm256_mul_epi32(dx2, dy1)));
    const __m256i odd = culledIn(_mm256_sub_epi64(
        _mm256_mul_epi32(_mm256_srli_epi64(dx1, 32), _mm256_srli_epi64(dy2, 32)),
        _mm256_mul_epi32(_mm256_srli_epi64(dx2, 32), _mm256_srli_epi64(dy1, 32))));
    const __m256i culled = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i keep = _mm256_and_si256(valid, _mm256_or_si256(special, _mm256_andnot_si256(_mm256_or_si256(culled, outside),
                                                                                              _mm256_set1_epi32(-1))));
    for (uint32_t bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(keep))); bits; bits &= bits - 1) {
      out[count++] = t + static_cast<uint32_t>(__builtin_ctz(bits));
    }
  }
  return t;
}
#endif

}  // namespace

uint32_t SelectProjected(const DrawState& state, const ProjectedTriangles& triangles, uint32_t first, uint32_t end,
                         uint32_t* out) {
  const PixelBounds bounds(state);
  uint32_t count = 0;
  uint32_t t = first;
#if PLATFORM_ISA_HAS_AVX2
  if (triangles.indices32 && triangles.range < (1u << 28)) {
    t = SelectEight<1>(state, bounds, reinterpret_cast<const uint32_t*>(triangles.indices), triangles.low, triangles.range,
                       reinterpret_cast<const long long*>(triangles.corners), t, end, out, count);
  }
#endif
  for (; t < end; ++t) {
    if (MayDraw(state, bounds, triangles, t)) out[count++] = t;
  }
  return count;
}

uint32_t SelectTriangles(const DrawState& state, const uint32_t* slots, uint32_t count, const ScreenVertex* screen,
                         uint32_t* out) {
  const PixelBounds bounds(state);
  uint32_t selected = 0;
  uint32_t t = 0;
#if PLATFORM_ISA_HAS_AVX2
  static_assert(sizeof(ScreenVertex) == 16 && offsetof(ScreenVertex, snappedY) == 4, "x and y: a corner's first word");
  t = SelectEight<2>(state, bounds, slots, 0, ~0u >> 1, reinterpret_cast<const long long*>(screen), t, count, out,
                     selected);
#endif
  constexpr int32_t kNotFinite = ScreenVertex::kNotFinite;
  for (; t < count; ++t) {
    const ScreenVertex& a = screen[slots[3 * t]];
    const ScreenVertex& b = screen[slots[3 * t + 1]];
    const ScreenVertex& c = screen[slots[3 * t + 2]];
    const bool special = (a.snappedX == kNotFinite) | (b.snappedX == kNotFinite) | (c.snappedX == kNotFinite);
    if (special || !CulledOrBetweenCentres(state.state.cullMode, bounds.left, bounds.top, bounds.right, bounds.bottom,
                                           {a.snappedX, a.snappedY}, {b.snappedX, b.snappedY},
                                           {c.snappedX, c.snappedY})) {
      out[selected++] = t;
    }
  }
  return selected;
}

#if PLATFORM_ISA_HAS_AVX2
// Eight corners at a time, with ClipOutcode's and ProjectVertex's operations in their order (the same bits): the
// snapped coordinate is the float times 256 (exact, as in double) rounded to the nearest, inside 2^30 whenever it is
// kept. x is kNotFinite for a corner that needs clipping (y its outcode) or does not project (y 0).
namespace {
struct EightCorners {
  __m256i x, y;
  __m256 depth, inverseW;
};
inline EightCorners ProjectEight(const DrawState& state, const float* const position[4], int i) {
  const Viewport& viewport = state.viewport;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 gx = _mm256_set1_ps(state.guardX), gy = _mm256_set1_ps(state.guardY);
  const __m256 minimumW = _mm256_set1_ps(1e-6f);
  const __m256 halfWidth = _mm256_set1_ps(0.5f * static_cast<float>(viewport.width));
  const __m256 halfHeight = _mm256_set1_ps(0.5f * static_cast<float>(viewport.height));
  const __m256 left = _mm256_set1_ps(static_cast<float>(viewport.x)), top = _mm256_set1_ps(static_cast<float>(viewport.y));
  const __m256 minZ = _mm256_set1_ps(viewport.minZ), depthRange = _mm256_set1_ps(viewport.maxZ - viewport.minZ);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 infinity = _mm256_set1_ps(INFINITY), limit = _mm256_set1_ps(4194304.0f);  // 2^30 / 256
  const __m256 scale = _mm256_set1_ps(static_cast<float>(kSubpixelScale));
  const __m256i notFinite = _mm256_set1_epi32(ScreenVertex::kNotFinite);
  const __m256 x = _mm256_loadu_ps(position[0] + i), y = _mm256_loadu_ps(position[1] + i);
  const __m256 z = _mm256_loadu_ps(position[2] + i), w = _mm256_loadu_ps(position[3] + i);
  const __m256 distance[7] = {z,
                              _mm256_sub_ps(w, z),
                              _mm256_sub_ps(w, minimumW),
                              _mm256_sub_ps(_mm256_mul_ps(gx, w), x),
                              _mm256_add_ps(_mm256_mul_ps(gx, w), x),
                              _mm256_sub_ps(_mm256_mul_ps(gy, w), y),
                              _mm256_add_ps(_mm256_mul_ps(gy, w), y)};
  __m256i outcode = _mm256_setzero_si256();
  for (int p = 0; p < 7; ++p) {
    const __m256i inside = _mm256_castps_si256(_mm256_cmp_ps(distance[p], zero, _CMP_GE_OQ));
    outcode = _mm256_or_si256(outcode, _mm256_andnot_si256(inside, _mm256_set1_epi32(1 << p)));
  }
  const __m256 inverseW = _mm256_div_ps(one, w);
  const __m256 screenX = _mm256_add_ps(left, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(x, inverseW), one), halfWidth));
  const __m256 screenY = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(y, inverseW)), halfHeight));
  const __m256 depth = _mm256_add_ps(minZ, _mm256_mul_ps(_mm256_mul_ps(z, inverseW), depthRange));
  const __m256 finite = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(depth, magnitude), infinity, _CMP_LT_OQ),
                    _mm256_cmp_ps(_mm256_and_ps(inverseW, magnitude), infinity, _CMP_LT_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(screenX, magnitude), limit, _CMP_LT_OQ),
                    _mm256_cmp_ps(_mm256_and_ps(screenY, magnitude), limit, _CMP_LT_OQ)));
  const __m256i kept = _mm256_castps_si256(finite);
  const __m256i snappedX = _mm256_cvtps_epi32(_mm256_mul_ps(screenX, scale));
  const __m256i snappedY = _mm256_cvtps_epi32(_mm256_mul_ps(screenY, scale));
  const __m256i clipped = _mm256_cmpgt_epi32(outcode, _mm256_setzero_si256());
  __m256i cornerX = _mm256_blendv_epi8(notFinite, snappedX, kept);
  __m256i cornerY = _mm256_and_si256(snappedY, kept);
  cornerX = _mm256_blendv_epi8(cornerX, notFinite, clipped);
  cornerY = _mm256_blendv_epi8(cornerY, outcode, clipped);
  return {cornerX, cornerY, depth, inverseW};
}
}  // namespace
#endif

void SnapCorners(const DrawState& state, const float* const position[4], int count, SnappedCorner* out) {
  int i = 0;
#if PLATFORM_ISA_HAS_AVX2
  for (; i + 8 <= count; i += 8) {
    const EightCorners corners = ProjectEight(state, position, i);
    const __m256i cornerX = corners.x, cornerY = corners.y;
    const __m256i low = _mm256_unpacklo_epi32(cornerX, cornerY), high = _mm256_unpackhi_epi32(cornerX, cornerY);
    __m256i* at = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(low, high, 0x31));
  }
#endif
  for (; i < count; ++i) {
    const float corner[4] = {position[0][i], position[1][i], position[2][i], position[3][i]};
    if (const unsigned outcode = ClipOutcode(state, corner)) {
      out[i] = {ScreenVertex::kNotFinite, static_cast<int32_t>(outcode)};
    } else {
      ScreenVertex screen;
      ProjectVertex(state, corner, screen);
      out[i] = {screen.snappedX, screen.Finite() ? screen.snappedY : 0};
    }
  }
}

#if PLATFORM_ISA_HAS_AVX2
namespace {

// Triangles SetupSelected makes room for at a time.
constexpr size_t kSetupChunk = 32;

// What SetupSelected's triangles share.
struct SetupLanes {
  __m128i leftTop, rightBottom;  // PixelBounds
  uint32_t cullMode;
  int fullGroups;                // whole groups of four varyings
  __m128i lastMask;              // the varyings of the group after them
  bool last;                     // whether that group is there
  uint64_t flatMask;
  size_t perTriangle;            // plane floats
};

// A box of at most four pixels, pixel p at column kSmallColumn[columns - 1][p] and row kSmallRow[columns - 1][p].
alignas(16) constexpr int32_t kSmallColumn[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 0}, {0, 1, 2, 3}};
alignas(16) constexpr int32_t kSmallRow[4][4] = {{0, 1, 2, 3}, {0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};

// One triangle of SetupSelected whose corners project (A, B, C in its order; their varyings at the inputs):
// SetupEdges' and MakePlanes' results with their operations in their order (the same bits), the corners' coordinates
// in 32-bit lanes (they lie within 2^30, so their differences fit 32 bits and their products 64), the planes in
// double lanes. Appends the triangle when drawn, its planes (float `planes` on of the bin's) written to `out` (with
// room for a last group's 12 floats).
template <int Full, bool Partial>
[[gnu::always_inline]] inline bool SetupLanesTriangle(const SetupLanes& lanes, const ScreenVertex* cornerA,
                                                      const ScreenVertex* cornerB, const ScreenVertex* cornerC,
                                                      const float* inputA, const float* inputB, const float* inputC,
                                                      uint32_t planes, float* out, std::vector<Triangle>& triangles) {
  const int64_t x0 = cornerA->snappedX, y0 = cornerA->snappedY;
  const int64_t x1 = cornerB->snappedX, y1 = cornerB->snappedY;
  const int64_t x2 = cornerC->snappedX, y2 = cornerC->snappedY;
  int64_t area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (Culled(lanes.cullMode, area)) return false;
  // The corners in clockwise order, so that the inside is where every edge function is >= 0: (x, y, z, 1 / w) each.
  const bool clockwise = area > 0;
  area = clockwise ? area : -area;
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cornerA));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clockwise ? cornerB : cornerC));
  const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clockwise ? cornerC : cornerB));
  static_assert(sizeof(ScreenVertex) == 16 && offsetof(ScreenVertex, snappedY) == 4 && offsetof(ScreenVertex, z) == 8 &&
                    offsetof(ScreenVertex, inverseW) == 12,
                "x, y, z and 1 / w");
  // SetPixelBounds in the x and y lanes: (minX, minY) and (maxX, maxY).
  const __m128i low = _mm_min_epi32(c0, _mm_min_epi32(c1, c2)), high = _mm_max_epi32(c0, _mm_max_epi32(c1, c2));
  const __m128i from = _mm_max_epi32(
      lanes.leftTop, _mm_srai_epi32(_mm_add_epi32(low, _mm_set1_epi32(kSubpixelScale - 1)), kSubpixelBits));
  const __m128i to = _mm_min_epi32(lanes.rightBottom, _mm_srai_epi32(high, kSubpixelBits));
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(from, to))) & 3) return false;

  // Each edge's start and end: (x0, x1, x2, x0) and (x1, x2, x0, x1) in 32-bit lanes.
  const __m128i c01 = _mm_unpacklo_epi32(c0, c1), c20 = _mm_unpacklo_epi32(c2, c0), c12 = _mm_unpacklo_epi32(c1, c2);
  const __m128i fromX = _mm_unpacklo_epi64(c01, c20), fromY = _mm_unpackhi_epi64(c01, c20);
  const __m128i toX = _mm_unpacklo_epi64(c12, c01), toY = _mm_unpackhi_epi64(c12, c01);
  const __m256i dx = _mm256_cvtepi32_epi64(_mm_sub_epi32(toX, fromX));
  const __m256i dy = _mm256_cvtepi32_epi64(_mm_sub_epi32(toY, fromY));
  const __m256i zero = _mm256_setzero_si256();
  // Top-left rule: only top edges (dy == 0, dx > 0) and left edges (dy < 0) own their points.
  const __m256i topLeft = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi64(dy, zero), _mm256_cmpgt_epi64(dx, zero)),
                                          _mm256_cmpgt_epi64(zero, dy));
  const __m256i c = _mm256_sub_epi64(_mm256_sub_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(fromX), dy),
                                                      _mm256_mul_epi32(_mm256_cvtepi32_epi64(fromY), dx)),
                                     _mm256_add_epi64(topLeft, _mm256_set1_epi64x(1)));
  const __m128i size = _mm_sub_epi32(to, from);
  const int columns = _mm_cvtsi128_si32(size) + 1, rows = _mm_extract_epi32(size, 1) + 1;
  if (columns * rows <= 4) {
    // A triangle of a pixel or two may still cover none: each edge's value at the box's pixels, C + 256 (dx y - dy x)
    // (exact), a pixel covered when none is negative.
    const __m256i x = _mm256_cvtepi32_epi64(_mm_add_epi32(
        _mm_shuffle_epi32(from, 0x00), _mm_load_si128(reinterpret_cast<const __m128i*>(kSmallColumn[columns - 1]))));
    const __m256i y = _mm256_cvtepi32_epi64(_mm_add_epi32(
        _mm_shuffle_epi32(from, 0x55), _mm_load_si128(reinterpret_cast<const __m128i*>(kSmallRow[columns - 1]))));
    auto edgeAt = [&](auto lane) {
      constexpr int k = decltype(lane)::value * 0x55;
      return _mm256_add_epi64(
          _mm256_permute4x64_epi64(c, k),
          _mm256_slli_epi64(_mm256_sub_epi64(_mm256_mul_epi32(_mm256_permute4x64_epi64(dx, k), y),
                                             _mm256_mul_epi32(_mm256_permute4x64_epi64(dy, k), x)),
                            kSubpixelBits));
    };
    const __m256i any = _mm256_or_si256(_mm256_or_si256(edgeAt(std::integral_constant<int, 0>{}),
                                                        edgeAt(std::integral_constant<int, 1>{})),
                                        edgeAt(std::integral_constant<int, 2>{}));
    const int outside = _mm256_movemask_pd(_mm256_castsi256_pd(any));
    if ((~outside & ((1 << (columns * rows)) - 1)) == 0) return false;
  }

  // MakePlanes: the planes over the snapped positions, in pixels relative to vertex 0. (x1 - x0, y1 - y0, x2 - x0,
  // y2 - y0) exact in 32 bits, and in double as MakePlanes has them; vertex 0 in float, the scale exact either way.
  const double scale = 1.0 / kSubpixelScale;
  const __m128 f0 = _mm_castsi128_ps(c0), f1 = _mm_castsi128_ps(c1), f2 = _mm_castsi128_ps(c2);
  const __m128 anchor = _mm_mul_ps(_mm_cvtepi32_ps(c0), _mm_set1_ps(static_cast<float>(scale)));  // x0, y0
  const __m256d d = _mm256_mul_pd(
      _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_unpacklo_epi64(c1, c2), _mm_unpacklo_epi64(c0, c0))),
      _mm256_set1_pd(scale));  // dx1, dy1, dx2, dy2
  const double inverseDet = 1.0 / (static_cast<double>(area) * scale * scale);
  const __m256d inverse = _mm256_set1_pd(inverseDet);
  // Depth and 1 / w side by side: (z, w) of the second corner less the first's, then the third's; then d/dx and d/dy
  // of each, toSecond dy2 - toThird dy1 and toThird dx1 - toSecond dx2.
  const __m256d atFirst = _mm256_cvtps_pd(_mm_movehl_ps(f0, f0));  // (z, w) twice
  const __m256d toCorners = _mm256_sub_pd(_mm256_cvtps_pd(_mm_movehl_ps(f2, f1)), atFirst);
  const __m256d swapped = _mm256_permute4x64_pd(toCorners, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 slopes = _mm256_cvtpd_ps(_mm256_mul_pd(
      _mm256_sub_pd(_mm256_mul_pd(toCorners, _mm256_permute4x64_pd(d, _MM_SHUFFLE(0, 0, 3, 3))),
                    _mm256_mul_pd(swapped, _mm256_permute4x64_pd(d, _MM_SHUFFLE(2, 2, 1, 1)))),
      inverse));  // dz/dx, dw/dx, dz/dy, dw/dy

  // The record in four 32-byte stores and one of 8, before the varyings' planes (so that its parts need no registers
  // there), its flat bits after:
  // A0 A1 A2 B0 | B1 B2 C0 C1 | C2 minX minY maxX maxY x0 y0 | z dz/dx dz/dy w dw/dx dw/dy face planes | flat.
  static_assert(offsetof(Triangle, edgeB) == 24 && offsetof(Triangle, edgeC) == 48 &&
                    offsetof(Triangle, minX) == 72 && offsetof(Triangle, minY) == 76 &&
                    offsetof(Triangle, maxX) == 80 && offsetof(Triangle, maxY) == 84 && offsetof(Triangle, x0) == 88 &&
                    offsetof(Triangle, y0) == 92 && offsetof(Triangle, depth) == 96 &&
                    offsetof(Triangle, inverseW) == 108 && offsetof(Triangle, face) == 120 &&
                    offsetof(Triangle, planes) == 124 && offsetof(Triangle, flat) == 128 && sizeof(Triangle) == 136,
                "the record's layout");
  const __m256i edgeA = _mm256_slli_epi64(_mm256_sub_epi64(zero, dy), kSubpixelBits);  // A0 A1 A2 A0
  const __m256i edgeB = _mm256_slli_epi64(dx, kSubpixelBits);                          // B0 B1 B2 B0
  const __m128i lowBounds = _mm_unpacklo_epi64(_mm256_extracti128_si256(c, 1), from);   // C2 minX minY
  const __m128i highBounds = _mm_unpacklo_epi64(to, _mm_castps_si128(anchor));          // maxX maxY x0 y0
  const __m128 faceAndPlanes = _mm_castsi128_ps(
      _mm_insert_epi32(_mm_cvtsi32_si128(clockwise ? 0x3F800000 : static_cast<int>(0xBF800000)),
                       static_cast<int>(planes), 1));  // +-1.0f, planes
  const __m128 depth = _mm_permute_ps(_mm_shuffle_ps(f0, slopes, _MM_SHUFFLE(2, 0, 3, 2)), _MM_SHUFFLE(1, 3, 2, 0));
  const __m128 inverseW = _mm_shuffle_ps(slopes, faceAndPlanes, _MM_SHUFFLE(1, 0, 3, 1));  // dw/dx dw/dy face planes
  Triangle triangle;
  __m256i* record = reinterpret_cast<__m256i*>(&triangle);
  _mm256_storeu_si256(record, _mm256_blend_epi32(edgeA, edgeB, 0xC0));
  _mm256_storeu_si256(record + 1, _mm256_blend_epi32(_mm256_permute4x64_epi64(edgeB, _MM_SHUFFLE(0, 0, 2, 1)),
                                                     _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 0, 0)), 0xF0));
  _mm256_storeu_si256(record + 2, _mm256_inserti128_si256(_mm256_castsi128_si256(lowBounds), highBounds, 1));
  _mm256_storeu_ps(reinterpret_cast<float*>(record + 3),
                   _mm256_insertf128_ps(_mm256_castps128_ps256(depth), inverseW, 1));
  triangle.flat = 0;
  triangles.push_back(triangle);

  const __m256d dx1 = _mm256_permute4x64_pd(d, 0x00), dy1 = _mm256_permute4x64_pd(d, 0x55);
  const __m256d dx2 = _mm256_permute4x64_pd(d, 0xAA), dy2 = _mm256_permute4x64_pd(d, 0xFF);
  const __m128 weight[3] = {_mm_permute_ps(f0, 0xFF), _mm_permute_ps(f1, 0xFF), _mm_permute_ps(f2, 0xFF)};
  const float* first = inputA + kVertexHeader;
  const float* second = (clockwise ? inputB : inputC) + kVertexHeader;
  const float* third = (clockwise ? inputC : inputB) + kVertexHeader;
  uint64_t flatBits = 0;
  int varying = 0;
  const int full = Full >= 0 ? Full : lanes.fullGroups;
  for (int group = 0; group < full; ++group, varying += 4) {
    const int flat = PlaneGroup(_mm_loadu_ps(first + varying), _mm_loadu_ps(second + varying),
                                _mm_loadu_ps(third + varying), weight, dx1, dy1, dx2, dy2, inverse, out + 3 * varying);
    flatBits |= static_cast<uint64_t>(flat) << varying;
  }
  if (Full >= 0 ? Partial : lanes.last) {
    // Only the varyings there are: the last vertex's may end its buffer.
    const int flat = PlaneGroup(_mm_maskload_ps(first + varying, lanes.lastMask),
                                _mm_maskload_ps(second + varying, lanes.lastMask),
                                _mm_maskload_ps(third + varying, lanes.lastMask), weight, dx1, dy1, dx2, dy2, inverse,
                                out + 3 * varying);
    flatBits |= static_cast<uint64_t>(flat) << varying;
  }
  static_assert(kMaxVaryings < 64, "a varying's flat bit");

  triangles.back().flat = flatBits & lanes.flatMask;
  return true;
}

// SetupSelected's triangles from selected[n] on, for Full whole groups of varyings and a Partial one after them
// (Full -1: as `lanes` has them).
template <int Full, bool Partial>
[[gnu::flatten, gnu::noinline]] uint32_t SetupRun(const SetupLanes& lanes, const uint32_t* slots,
                                                  const uint32_t* selected, uint32_t n, uint32_t count,
                                                  const float* shaded, int stride, const ScreenVertex* screen,
                                                  std::vector<Triangle>& triangles, std::vector<float>& planes) {
  const size_t perTriangle = lanes.perTriangle;
  // Planes written in place, room made for a few dozen triangles at a time (the zeros that growing the vector writes
  // are still in the cache when they are overwritten), the rest cut off after.
  size_t used = planes.size(), room = used;
  float* out = nullptr;
  for (; n < count; ++n) {
    const uint32_t* at = slots + size_t{selected[n]} * 3;
    const ScreenVertex *a = &screen[at[0]], *b = &screen[at[1]], *c = &screen[at[2]];
    if (!a->Finite() || !b->Finite() || !c->Finite()) break;
    if (used == room) {
      room = used + std::min<size_t>(kSetupChunk, count - n) * perTriangle;
      planes.resize(room + kPlanesSlack);
      out = planes.data() + used;
    }
    if (SetupLanesTriangle<Full, Partial>(lanes, a, b, c, shaded + size_t{at[0]} * stride,
                                          shaded + size_t{at[1]} * stride, shaded + size_t{at[2]} * stride,
                                          static_cast<uint32_t>(used), out, triangles)) {
      used += perTriangle, out += perTriangle;
    }
  }
  planes.resize(used);
  return n;
}

}  // namespace
#else
namespace {

// SetupEdges for corners known to project.
inline bool BoundsAndEdges(const DrawState& state, const ScreenVertex* const screen[3], Triangle& triangle,
                           int order[3], int64_t& area) {
  if (!SetupBoundsAndEdges(state, screen, triangle, order, area)) return false;
  const int columns = triangle.maxX - triangle.minX + 1, rows = triangle.maxY - triangle.minY + 1;
  return columns * rows > 4 || SmallCovers(triangle, columns, rows);
}

}  // namespace
#endif

[[gnu::flatten]] uint32_t SetupSelected(const DrawState& state, const uint32_t* slots, const uint32_t* selected,
                                        uint32_t first, uint32_t count, const float* shaded, int stride,
                                        const ScreenVertex* screen, std::vector<Triangle>& triangles,
                                        std::vector<float>& planes) {
  const size_t perTriangle = 3 * size_t(state.varyingCount);
  uint32_t n = first;
#if PLATFORM_ISA_HAS_AVX2
  const PixelBounds bounds(state);
  SetupLanes lanes;
  lanes.leftTop = _mm_setr_epi32(static_cast<int32_t>(bounds.left), static_cast<int32_t>(bounds.top), 0, 0);
  lanes.rightBottom = _mm_setr_epi32(static_cast<int32_t>(bounds.right), static_cast<int32_t>(bounds.bottom), 0, 0);
  lanes.cullMode = state.state.cullMode;
  lanes.fullGroups = state.varyingCount / 4;
  lanes.lastMask = _mm_cmpgt_epi32(_mm_set1_epi32(state.varyingCount % 4), _mm_setr_epi32(0, 1, 2, 3));
  lanes.last = state.varyingCount % 4 != 0;
  lanes.flatMask = (uint64_t{1} << state.varyingCount) - 1;
  lanes.perTriangle = perTriangle;
  // The varyings' groups known to the compiler for the common counts.
  auto run = [&](auto full, auto partial) {
    return SetupRun<decltype(full)::value, decltype(partial)::value>(lanes, slots, selected, n, count, shaded, stride,
                                                                      screen, triangles, planes);
  };
  using std::integral_constant;
  switch (lanes.last ? -1 - lanes.fullGroups : lanes.fullGroups) {
    case 1: return run(integral_constant<int, 1>{}, std::false_type{});
    case 2: return run(integral_constant<int, 2>{}, std::false_type{});
    case 3: return run(integral_constant<int, 3>{}, std::false_type{});
    case -1: return run(integral_constant<int, 0>{}, std::true_type{});
    case -2: return run(integral_constant<int, 1>{}, std::true_type{});
    case -3: return run(integral_constant<int, 2>{}, std::true_type{});
    case -4: return run(integral_constant<int, 3>{}, std::true_type{});
    default: return run(integral_constant<int, -1>{}, std::false_type{});
  }
#else
  // Room for every triangle's planes at once, written in place, the rest cut off after.
  const size_t base = planes.size();
  planes.resize(base + (count - first) * perTriangle + kPlanesSlack);
  size_t used = base;
  for (; n < count; ++n) {
    const uint32_t* at = slots + size_t{selected[n]} * 3;
    const ScreenVertex* const corner[3] = {&screen[at[0]], &screen[at[1]], &screen[at[2]]};
    if (!corner[0]->Finite() || !corner[1]->Finite() || !corner[2]->Finite()) break;
    Triangle triangle;
    int order[3];
    int64_t area;
    if (!BoundsAndEdges(state, corner, triangle, order, area)) continue;
    const float* const input[3] = {shaded + size_t{at[0]} * stride, shaded + size_t{at[1]} * stride,
                                   shaded + size_t{at[2]} * stride};
    triangle.planes = static_cast<uint32_t>(used);
    MakePlanes(state, input, corner, order, area, triangle, planes.data() + used);
    used += perTriangle;
    triangles.push_back(triangle);
  }
  planes.resize(used);
  return n;
#endif
}

void ProjectCorners(const DrawState& state, const float* const position[4], int count, ScreenVertex* out) {
  int i = 0;
#if PLATFORM_ISA_HAS_AVX2
  // The depth and 1 / w kept too (written for every corner; setup reads them only of those it projects).
  for (; i + 8 <= count; i += 8) {
    const EightCorners corners = ProjectEight(state, position, i);
    const __m256i cornerX = corners.x, cornerY = corners.y;
    // Eight corners of four words each: a 4 x 8 transpose.
    const __m256 t0 = _mm256_unpacklo_ps(_mm256_castsi256_ps(cornerX), _mm256_castsi256_ps(cornerY));
    const __m256 t1 = _mm256_unpackhi_ps(_mm256_castsi256_ps(cornerX), _mm256_castsi256_ps(cornerY));
    const __m256 t2 = _mm256_unpacklo_ps(corners.depth, corners.inverseW);
    const __m256 t3 = _mm256_unpackhi_ps(corners.depth, corners.inverseW);
    const __m256 v0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 v1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 v2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 v3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    float* at = reinterpret_cast<float*>(out + i);
    _mm256_storeu_ps(at, _mm256_permute2f128_ps(v0, v1, 0x20));
    _mm256_storeu_ps(at + 8, _mm256_permute2f128_ps(v2, v3, 0x20));
    _mm256_storeu_ps(at + 16, _mm256_permute2f128_ps(v0, v1, 0x31));
    _mm256_storeu_ps(at + 24, _mm256_permute2f128_ps(v2, v3, 0x31));
  }
#endif
  for (; i < count; ++i) {
    const float corner[4] = {position[0][i], position[1][i], position[2][i], position[3][i]};
    if (const unsigned outcode = ClipOutcode(state, corner)) {
      out[i] = {ScreenVertex::kNotFinite, static_cast<int32_t>(outcode), 0.0f, 0.0f};
    } else {
      ProjectVertex(state, corner, out[i]);
    }
  }
}

PLATFORM_ISA_END
}  // namespace platform::raster
