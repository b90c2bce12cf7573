// The depth test of the tile rasterizer: a block of 8 x 2 pixels at a time against a tile's D16 buffer, before
// the block is shaded. The one-pixel form, for depth tested after shading, is DepthPasses (stages.h); both
// select with DepthSelect.
#include <cstring>

#include "raster/lanes.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN
namespace {

// QuantizeDepth on eight lanes.
inline I8 QuantizeDepth8(V8 z) {
  // In [0.5, 65535.5]: the signed conversion truncates as the unsigned one does.
  return __builtin_convertvector(Saturate8(z) * 65535.0f + 0.5f, I8);
}

#if !PLATFORM_ISA_HAS_AVX2
// One row of eight pixels: returns the pixels of `mask` that pass, and writes their depth when `write`.
inline uint32_t DepthTestRow(uint32_t function, bool write, uint16_t* row, I8 incoming, uint32_t mask) {
  H8 storedRaw;
  std::memcpy(&storedRaw, row, sizeof storedRaw);
  const I8 stored = __builtin_convertvector(storedRaw, I8);
  const uint32_t less = SignBits(incoming < stored), greater = SignBits(incoming > stored);
  const uint32_t pass = DepthSelect(function, less, ~(less | greater) & 0xFF, greater) & mask;
  if (write && pass) {
    // Written back whole: the pixels that do not pass unchanged.
    const I8 written = (I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<int32_t>(pass)) != 0 ? incoming : stored;
    const H8 narrow = __builtin_convertvector(written, H8);
    std::memcpy(row, &narrow, sizeof narrow);
  }
  return pass;
}
#endif

}  // namespace

uint32_t EarlyDepthBlock(uint32_t function, bool write, uint16_t* row0, V8 z0, V8 z1, const uint32_t rows[2]) {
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
  // Unsigned lanes: incoming <= stored when it is the minimum, >= when it is the maximum.
  const __m256i atMost = _mm256_cmpeq_epi16(_mm256_min_epu16(incoming, stored), incoming);
  const __m256i atLeast = _mm256_cmpeq_epi16(_mm256_max_epu16(incoming, stored), incoming);
  const __m256i passes = DepthSelect(function, _mm256_andnot_si256(atLeast, atMost), _mm256_and_si256(atMost, atLeast),
                                     _mm256_andnot_si256(atMost, atLeast));
  const __m256i pixelBits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                              16384, static_cast<int16_t>(0x8000));
  const uint32_t mask = rows[0] | rows[1] << 8;
  const __m256i covered =
      _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<int16_t>(mask)), pixelBits), pixelBits);
  const __m256i written = _mm256_and_si256(passes, covered);
  if (_mm256_testz_si256(written, written)) return 0;
  if (write) {
    // Both rows written back whole: the pixels that do not pass unchanged.
    const __m256i merged = _mm256_blendv_epi8(stored, incoming, written);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(merged));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(merged, 1));
  }
  // Pixel pairs of the two rows interleaved (quad j's pair on row 0, then on row 1), one byte per pixel.
  const __m128i first = _mm256_castsi256_si128(written), second = _mm256_extracti128_si256(written, 1);
  const __m128i quads = _mm_packs_epi16(_mm_unpacklo_epi32(first, second), _mm_unpackhi_epi32(first, second));
  return static_cast<uint32_t>(_mm_movemask_epi8(quads));
#else
  const uint32_t pass0 = DepthTestRow(function, write, row0, depth0, rows[0]);
  const uint32_t pass1 = DepthTestRow(function, write, row1, depth1, rows[1]);
  return RowToLanes(pass0) | (RowToLanes(pass1) << 2);
#endif
}

PLATFORM_ISA_END
}  // namespace platform::raster
