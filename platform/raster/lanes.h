// Eight-lane values of the tile rasterizer's level code, its plain colour write and what it calls in output.cpp
// and pixel_shading.cpp.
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
// flatOwner: the triangle whose flat varyings every lane holds, or null (null after PrepareQuadRuns); kept up
// to date here.
void InterpolateRuns(const DrawState& state, const QuadRun* runs, int count,
                     shader::Machine<shader::kWideLanes>& machine, float* const* varyings, const Triangle*& flatOwner);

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
// where `bits` (bit 4 q + k: sample k of the run's quad q) is set; inline, as it is made for every run. Pairs
// of quads whose pixels are all written are stored as they are; each row of four pixels of the others is
// blended with what is there, with no branch on the coverage. Runs stay inside the tile's buffer (pixels of it
// past the targets' edge are never stored back).
inline void WriteColorRun(uint32_t* row, const uint32_t* packed, int count, uint32_t bits) {
  constexpr int pitch = kTileSize;
  for (int q = 0; q + 1 < count; q += 2, bits >>= 8, row += 4, packed += 8) {
    // Lanes a0 a1 b0 b1 a2 a3 b2 b3 (a: row y, b: row y + 1) to rows a0..a3 and b0..b3.
#if PLATFORM_ISA_HAS_AVX2
    // Both rows in one register: a0..a3 b0..b3.
    const __m256i fresh = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed)), 0xD8);
    __m128i* rows[2] = {reinterpret_cast<__m128i*>(row), reinterpret_cast<__m128i*>(row + pitch)};
    if ((bits & 0xFF) == 0xFF) {
      // Every pixel written (most pairs inside a triangle): nothing of the old rows stays.
      _mm_storeu_si128(rows[0], _mm256_castsi256_si128(fresh));
      _mm_storeu_si128(rows[1], _mm256_extracti128_si256(fresh, 1));
      continue;
    }
    const __m256i old = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(rows[0])),
                                                _mm_loadu_si128(rows[1]), 1);
    const __m256i pixelBits = _mm256_setr_epi32(1, 2, 16, 32, 4, 8, 64, 128);
    const __m256i write =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), pixelBits), pixelBits);
    const __m256i merged = _mm256_blendv_epi8(old, fresh, write);
    _mm_storeu_si128(rows[0], _mm256_castsi256_si128(merged));
    _mm_storeu_si128(rows[1], _mm256_extracti128_si256(merged, 1));
#else
    U4 low, high, old[2];
    std::memcpy(&low, packed, 16);
    std::memcpy(&high, packed + 4, 16);
    const U4 rows[2] = {__builtin_shufflevector(low, high, 0, 1, 4, 5), __builtin_shufflevector(low, high, 2, 3, 6, 7)};
    const U4 keep[2] = {(U4{1, 2, 16, 32} & bits) == 0, (U4{4, 8, 64, 128} & bits) == 0};
    for (int r = 0; r < 2; ++r) {
      std::memcpy(&old[r], row + r * pitch, 16);
      const U4 merged = (old[r] & keep[r]) | (rows[r] & ~keep[r]);
      std::memcpy(row + r * pitch, &merged, 16);
    }
#endif
  }
  if (count & 1) {
    // The last quad alone: two pixels on each row.
    static constexpr uint64_t kPixels[4] = {0, 0xFFFFFFFFu, 0xFFFFFFFF00000000u, ~uint64_t{0}};
    for (int r = 0; r < 2; ++r) {
      uint64_t old, fresh;
      std::memcpy(&old, row + r * pitch, 8);
      std::memcpy(&fresh, packed + 2 * r, 8);
      const uint64_t write = kPixels[(bits >> (2 * r)) & 3];
      const uint64_t merged = (old & ~write) | (fresh & write);
      std::memcpy(row + r * pitch, &merged, 8);
    }
  }
}

PLATFORM_ISA_END
}  // namespace platform::raster
