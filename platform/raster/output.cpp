// Colour output: oC0 saturated and rounded into X8R8G8B8, with the colour write mask and blending; the plain
// colours of the tile rasterizer's batches eight lanes at a time (their write into a tile's buffer: lanes.h).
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

template uint32_t OutputColor<4>(const DrawState&, const shader::Machine<4>&, int, uint32_t);
template uint32_t OutputColor<shader::kWideLanes>(const DrawState&, const shader::Machine<shader::kWideLanes>&, int, uint32_t);
template uint16_t OutputDepth<4>(const DrawState&, const shader::Machine<4>&, int, uint16_t);
template uint16_t OutputDepth<shader::kWideLanes>(const DrawState&, const shader::Machine<shader::kWideLanes>&, int, uint16_t);

PLATFORM_ISA_END

}  // namespace platform::raster
