// Colour output: oC0 saturated and rounded into X8R8G8B8, with the colour write mask and blending; the plain
// colours of the tile rasterizer's batches eight lanes at a time, and their write into a tile's buffer.
#include <cstring>

#include "raster/lanes.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN
namespace {

// Blend factor for one channel (D3DBLEND values); source and destination colours in [0, 1].
float Factor(uint32_t blend, const float* source, const float* destination, int channel) {
  switch (blend) {
    case 1: return 0.0f;                                   // ZERO
    case 2: return 1.0f;                                   // ONE
    case 3: return source[channel];                        // SRCCOLOR
    case 4: return 1.0f - source[channel];                 // INVSRCCOLOR
    case 5: return source[3];                              // SRCALPHA
    case 6: return 1.0f - source[3];                       // INVSRCALPHA
    case 7: return destination[3];                         // DESTALPHA
    case 8: return 1.0f - destination[3];                  // INVDESTALPHA
    case 9: return destination[channel];                   // DESTCOLOR
    case 10: return 1.0f - destination[channel];           // INVDESTCOLOR
    default: return 1.0f;
  }
}

}  // namespace

template <int Lanes>
uint32_t OutputColor(const DrawState& state, const shader::Machine<Lanes>& machine, int lane, uint32_t old) {
  const int slot = shader::kSlotOutput;  // oC0
  float source[4];
  for (int c = 0; c < 4; ++c) source[c] = SaturateColor(machine.registers[slot][c][lane]);
  uint32_t value;
  if (state.state.alphaBlendEnable) {
    float destination[4] = {((old >> 16) & 0xFF) / 255.0f, ((old >> 8) & 0xFF) / 255.0f, (old & 0xFF) / 255.0f,
                            1.0f};  // X8R8G8B8 targets read alpha as 1
    float blended[4];
    for (int c = 0; c < 4; ++c) {
      blended[c] = source[c] * Factor(state.state.srcBlend, source, destination, c) +
                   destination[c] * Factor(state.state.destBlend, source, destination, c);
    }
    value = (ToByte(blended[0]) << 16) | (ToByte(blended[1]) << 8) | ToByte(blended[2]);
  } else {
    value = (ToByte(source[0]) << 16) | (ToByte(source[1]) << 8) | ToByte(source[2]);
  }
  value |= 0xFF000000u;
  uint32_t write = state.state.colorWriteEnable;
  if ((write & 7) == 7) return value;
  uint32_t keep = 0;
  if (!(write & 1)) keep |= 0x00FF0000u;
  if (!(write & 2)) keep |= 0x0000FF00u;
  if (!(write & 4)) keep |= 0x000000FFu;
  return (old & keep) | (value & ~keep);
}

template <int Lanes>
uint16_t OutputDepth(const DrawState& state, const shader::Machine<Lanes>& machine, int lane, uint16_t interpolated) {
  if (!state.pixelShader.writesDepth) return interpolated;
  return QuantizeDepth(machine.registers[shader::kSlotOutput + shader::kPixelOutputDepth][0][lane]);
}

void PackColors(const shader::Machine<shader::kWideLanes>& machine, int count, uint32_t* packed) {
  // The same steps as ToByte.
  const float* red = machine.registers[shader::kSlotOutput][0];
  const float* green = machine.registers[shader::kSlotOutput][1];
  const float* blue = machine.registers[shader::kSlotOutput][2];
  for (int h = 0; h < count; h += 8) {
    auto byte = [&](const float* channel) {
      // In [0.5, 255.5]: the signed conversion truncates as the unsigned one does, and is one instruction.
      const V8 x = Saturate8(*reinterpret_cast<const V8*>(channel + h));
      return reinterpret_cast<U8>(__builtin_convertvector(x * 255.0f + 0.5f, I8));
    };
    U8 value = 0xFF000000u | (byte(red) << 16) | (byte(green) << 8) | byte(blue);
    *reinterpret_cast<U8*>(packed + h) = value;
  }
}

// Each row of four pixels is blended with what is there, with no branch on the coverage. Runs stay inside the
// tile's buffer (pixels of it past the targets' edge are never stored back).
void WriteColorRun(uint32_t* row, const uint32_t* packed, int count, uint32_t bits) {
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

template uint32_t OutputColor<4>(const DrawState&, const shader::Machine<4>&, int, uint32_t);
template uint32_t OutputColor<shader::kWideLanes>(const DrawState&, const shader::Machine<shader::kWideLanes>&, int, uint32_t);
template uint16_t OutputDepth<4>(const DrawState&, const shader::Machine<4>&, int, uint16_t);
template uint16_t OutputDepth<shader::kWideLanes>(const DrawState&, const shader::Machine<shader::kWideLanes>&, int, uint16_t);

PLATFORM_ISA_END

}  // namespace platform::raster
