// Eight-lane values of the tile rasterizer's level code, and the plain colour write it calls in output.cpp.
// For level units only (see shader/isa.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "raster/tiles.h"

#ifndef PLATFORM_ISA
#error "raster/lanes.h is for the units compiled once per instruction set level"
#endif

namespace platform::raster {

typedef float V8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef uint32_t U8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef int32_t I8 __attribute__((vector_size(32), aligned(32), may_alias));
typedef uint32_t U4 __attribute__((vector_size(16), aligned(16), may_alias));
typedef uint16_t H8 __attribute__((vector_size(16), aligned(16), may_alias));

// Neighbouring quads of one triangle and row: batch quads [first, first + count), the first one's top-left
// pixel at (x, y), the others following two pixels apart.
struct QuadRun {
  const Triangle* triangle;
  const float* planes;
  int x, y;
  int first, count;
};

PLATFORM_ISA_BEGIN

// InterpolateQuadRun for each of a batch's `count` runs, after PrepareQuadRuns: one call per batch.
void InterpolateRuns(const DrawState& state, const QuadRun* runs, int count,
                     shader::Machine<shader::kWideLanes>& machine, float* const* varyings);

// x > 0 ? (x < 1 ? x : 1) : 0 on eight lanes, as SaturateColor and QuantizeDepth clamp.
inline V8 Saturate8(V8 x) {
#if PLATFORM_ISA_HAS_AVX2
  // max returns its second operand for NaN and for two zeros: 0, as the comparisons give.
  const __m256 low = _mm256_max_ps(reinterpret_cast<__m256>(x), _mm256_setzero_ps());
  return reinterpret_cast<V8>(_mm256_min_ps(low, _mm256_set1_ps(1.0f)));
#else
  const V8 upper = x < 1.0f ? x : V8{} + 1.0f;
  return x > 0.0f ? upper : V8{};
#endif
}

// Bit i set when lane i is negative.
inline uint32_t SignBits(I8 v) {
#if PLATFORM_ISA_HAS_AVX2
  return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(v)));
#else
  // Two halves of SSE's four-lane sign mask.
  __m128 halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return static_cast<uint32_t>(_mm_movemask_ps(halves[0]) | _mm_movemask_ps(halves[1]) << 4);
#endif
}

// Bits 2j, 2j + 1 of an eight-pixel row to bits 4j, 4j + 1: the row's pixels as the lanes of its quads.
inline uint32_t RowToLanes(uint32_t row) {
  row = (row | (row << 4)) & 0x0F0F;
  return (row | (row << 2)) & 0x3333;
}

// Bit 4 j of a block's lanes to bit j: the lane that stands for quad j.
inline uint32_t RowToQuads(uint32_t lanes) {
  lanes &= 0x1111;
  lanes = (lanes | (lanes >> 3)) & 0x0303;
  return (lanes | (lanes >> 6)) & 0xF;
}

// oC0 of lanes [0, count) to X8R8G8B8 in `packed`, as ToByte rounds (eight lanes at a time: count rounded up).
void PackColors(const shader::Machine<shader::kWideLanes>& machine, int count, uint32_t* packed);

// Writes the plain colours `packed` of a run of `count` quads whose top-left pixel is `row` of a tile's colours
// where `bits` (bit 4 q + k: sample k of the run's quad q) is set.
void WriteColorRun(uint32_t* row, const uint32_t* packed, int count, uint32_t bits);

PLATFORM_ISA_END
}  // namespace platform::raster
