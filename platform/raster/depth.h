// The depth test, D3DRS_ZFUNC of an incoming depth against the stored one: one pixel at a time (the reference
// path, and depth tested after shading), and in the tile rasterizer's level code a block of 8 x 2 pixels of a
// tile's buffer at a time, before the block is shaded.
#pragma once

#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "raster/stages.h"

namespace platform::raster {

// The D3DCMP values less one are a mask of the orders they accept, less (1), equal (2) and greater (4);
// anything else is ALWAYS. Every form of the test selects with this from its own less, equal and greater.
template <typename Mask>
inline Mask DepthSelect(uint32_t function, Mask less, Mask equal, Mask greater) {
  const uint32_t accepts = function >= 1 && function <= 8 ? function - 1 : 7;
  return (accepts & 1 ? less : Mask{}) | (accepts & 2 ? equal : Mask{}) | (accepts & 4 ? greater : Mask{});
}

inline bool DepthPasses(uint32_t function, uint16_t incoming, uint16_t stored) {
  return DepthSelect<bool>(function, incoming < stored, incoming == stored, incoming > stored);
}

}  // namespace platform::raster

#ifdef PLATFORM_ISA
#include "raster/lanes.h"

namespace platform::raster {
// Inline in the tile rasterizer's loop, which keeps its edge and depth steps in vector registers across blocks.
PLATFORM_ISA_BEGIN

// QuantizeDepth on eight lanes.
inline I8 QuantizeDepth8(V8 z) {
  // In [0.5, 65535.5]: the signed conversion truncates as the unsigned one does.
  return __builtin_convertvector(Saturate8(z) * 65535.0f + 0.5f, I8);
}

#if !PLATFORM_ISA_HAS_AVX2
// One row of eight pixels: returns the pixels of `mask` that pass, and writes their depth when `write`. The
// depths are compared in 16-bit lanes less 32768, where SSE2's signed comparisons order them as unsigned.
inline uint32_t DepthTestRow(uint32_t function, bool write, uint16_t* row, I8 incoming, uint32_t mask) {
  __m128i halves[2];
  std::memcpy(halves, &incoming, sizeof halves);
  // In [-32768, 32767] after the bias: the saturating pack is exact.
  const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i fresh = _mm_packs_epi32(_mm_sub_epi32(halves[0], bias32), _mm_sub_epi32(halves[1], bias32));
  const __m128i stored = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), bias16);
  const __m128i passes = DepthSelect(function, _mm_cmplt_epi16(fresh, stored), _mm_cmpeq_epi16(fresh, stored),
                                     _mm_cmpgt_epi16(fresh, stored));
  const uint32_t pass =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(passes, _mm_setzero_si128()))) & mask;
  if (write && pass) {
    // Written back whole: the pixels that do not pass unchanged.
    const __m128i pixelBits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i written =
        _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<int16_t>(pass)), pixelBits), pixelBits);
    const __m128i merged = _mm_or_si128(_mm_and_si128(written, fresh), _mm_andnot_si128(written, stored));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_xor_si128(merged, bias16));
  }
  return pass;
}
#endif

// The early depth test of a block of 8 x 2 pixels (four quads) of a tile's buffer: depth rows row0 and row1
// (kTileSize apart), the pixels' unquantized depths z0 and z1, the covered pixels of each (bit i: pixel i).
// Returns the pixels that pass as the lanes of the block's quads (bit 4 j + k: sample k of quad j), sets bit j
// of `quads` for each quad with any and, when `write`, stores their depths.
inline uint32_t EarlyDepthBlock(uint32_t function, bool write, uint16_t* row0, V8 z0, V8 z1, uint32_t covered0,
                                uint32_t covered1, uint32_t& quads) {
  const I8 depth0 = QuantizeDepth8(z0), depth1 = QuantizeDepth8(z1);
  uint16_t* row1 = row0 + kTileSize;
#if PLATFORM_ISA_HAS_AVX2
  // Both rows in sixteen 16-bit lanes. Both in [0, 65535]: the saturating pack is exact; the permute puts row 0
  // before row 1.
  const __m256i incoming = _mm256_permute4x64_epi64(
      _mm256_packus_epi32(reinterpret_cast<__m256i>(depth0), reinterpret_cast<__m256i>(depth1)), 0xD8);
  const __m256i stored = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1)), 1);
  // Unsigned lanes: incoming <= stored when it is the minimum, >= when it is the maximum. LESSEQUAL and LESS,
  // the common functions (known here when the caller's is), are one of them alone.
  const __m256i atMost = _mm256_cmpeq_epi16(_mm256_min_epu16(incoming, stored), incoming);
  const __m256i atLeast = _mm256_cmpeq_epi16(_mm256_max_epu16(incoming, stored), incoming);
  const __m256i passes = function == 4   ? atMost
                         : function == 2 ? _mm256_andnot_si256(atLeast, _mm256_set1_epi16(-1))
                                         : DepthSelect(function, _mm256_andnot_si256(atLeast, atMost),
                                                       _mm256_and_si256(atMost, atLeast),
                                                       _mm256_andnot_si256(atMost, atLeast));
  const __m256i pixelBits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                              16384, static_cast<int16_t>(0x8000));
  const uint32_t mask = covered0 | covered1 << 8;
  const __m256i covered =
      _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<int16_t>(mask)), pixelBits), pixelBits);
  const __m256i written = _mm256_and_si256(passes, covered);
  if (write) {
    // Both rows written back whole: the pixels that do not pass unchanged.
    const __m256i merged = _mm256_blendv_epi8(stored, incoming, written);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(merged));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(merged, 1));
  }
  // One byte per pixel, row 0 then row 1, shuffled into quad order (quad j's pair on row 0, then on row 1).
  const __m128i rows = _mm_packs_epi16(_mm256_castsi256_si128(written), _mm256_extracti128_si256(written, 1));
  const __m128i lanes = _mm_shuffle_epi8(rows, _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
  // A quad's four lanes are one 32-bit lane here.
  quads = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lanes, _mm_setzero_si128())))) ^ 0xF;
  return static_cast<uint32_t>(_mm_movemask_epi8(lanes));
#else
  const uint32_t pass0 = DepthTestRow(function, write, row0, depth0, covered0);
  const uint32_t pass1 = DepthTestRow(function, write, row1, depth1, covered1);
  const uint32_t lanes = RowToLanes(pass0) | (RowToLanes(pass1) << 2);
  const uint32_t pairs = lanes | (lanes >> 1);
  quads = RowToQuads(pairs | (pairs >> 2));
  return lanes;
#endif
}

PLATFORM_ISA_END
}  // namespace platform::raster
#endif
