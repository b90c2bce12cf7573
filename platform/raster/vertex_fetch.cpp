// Vertex fetch: reads each declared element of a vertex and converts it to the shader's float4 input.
#include <cmath>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

#include "raster/stages.h"

namespace platform::raster {
namespace {

float HalfToFloat(uint16_t h) {
  int sign = (h >> 15) & 1;
  int exponent = (h >> 10) & 0x1F;
  int mantissa = h & 0x3FF;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return sign ? -value : value;
}

template <typename T>
T Read(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Two floats from anywhere (no alignment) into the low half of a register.
inline __m128 Pair(const uint8_t* p) { return _mm_castsi128_ps(_mm_cvtsi64_si128(Read<int64_t>(p))); }

// b / 255 for every byte b, as the division gives it: four divisions per colour cost more than the rest of a
// vertex's fetch.
struct ByteUnits {
  float value[256];
  ByteUnits() {
    for (int b = 0; b < 256; ++b) value[b] = static_cast<float>(b) / 255.0f;
  }
};
const ByteUnits kByteUnits;

// Converts one element; components the type lacks keep (0, 0, 0, 1). Inlined, so that a call with a
// constant type is just that type's conversion.
[[gnu::always_inline]] inline void Convert(uint8_t type, const uint8_t* p, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  switch (type) {
    case 0: case 1: case 2: case 3:
      for (int c = 0; c <= type; ++c) out[c] = Read<float>(p + 4 * c);
      break;
    case 4: {  // D3DCOLOR: bytes b, g, r, a
      out[0] = kByteUnits.value[p[2]];
      out[1] = kByteUnits.value[p[1]];
      out[2] = kByteUnits.value[p[0]];
      out[3] = kByteUnits.value[p[3]];
      break;
    }
    case 5:
      for (int c = 0; c < 4; ++c) out[c] = p[c];
      break;
    case 6: case 7:
      for (int c = 0; c < (type == 6 ? 2 : 4); ++c) out[c] = Read<int16_t>(p + 2 * c);
      break;
    case 8:
      for (int c = 0; c < 4; ++c) out[c] = kByteUnits.value[p[c]];
      break;
    case 9: case 10:
      for (int c = 0; c < (type == 9 ? 2 : 4); ++c) {
        float v = Read<int16_t>(p + 2 * c) / 32767.0f;
        out[c] = v < -1.0f ? -1.0f : v;
      }
      break;
    case 11: case 12:
      for (int c = 0; c < (type == 11 ? 2 : 4); ++c) out[c] = Read<uint16_t>(p + 2 * c) / 65535.0f;
      break;
    case 13: {
      uint32_t v = Read<uint32_t>(p);
      for (int c = 0; c < 3; ++c) out[c] = static_cast<float>((v >> (10 * c)) & 0x3FF);
      break;
    }
    case 14: {
      uint32_t v = Read<uint32_t>(p);
      for (int c = 0; c < 3; ++c) {
        int x = static_cast<int>((v >> (10 * c)) & 0x3FF);
        if (x & 0x200) x -= 0x400;
        float f = x / 511.0f;
        out[c] = f < -1.0f ? -1.0f : f;
      }
      break;
    }
    case 15: case 16:
      for (int c = 0; c < (type == 15 ? 2 : 4); ++c) out[c] = HalfToFloat(Read<uint16_t>(p + 2 * c));
      break;
    default:
      break;
  }
}

}  // namespace

int ElementSize(uint8_t type) {
  static const int kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};
  return type < 18 ? kSizes[type] : 0;
}

template <int Lanes>
void FetchVertex(const DrawState& state, uint32_t vertex, shader::Machine<Lanes>& machine, int lane) {
  uint32_t read = state.vertexShader.inputsRead;
  for (int input = 0; input < shader::kInputs; ++input) {
    if (!(read & (1u << input))) continue;
    float value[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    int e = state.inputElement[input];
    if (e >= 0) {
      const VertexElement& element = state.elements[e];
      const Stream& stream = state.streams[element.stream];
      // PrepareDraw made vertexLimit such that this read stays inside the buffer.
      size_t at = stream.offset + static_cast<size_t>(vertex) * stream.stride + element.offset;
      Convert(element.type, stream.data + at, value);
    }
    for (int c = 0; c < 4; ++c) machine.registers[shader::kSlotInput + input][c][lane] = value[c];
  }
}

// Components [from, 4) of an input's lanes set as an element without them leaves them: 0, 0 and 1 for w.
template <int Lanes>
inline void FillMissing(float* const out[4], int from) {
  for (int c = from; c < 4; ++c) {
    const __m128 fill = _mm_set1_ps(c == 3 ? 1.0f : 0.0f);
    for (int lane = 0; lane < Lanes; lane += 4) _mm_storeu_ps(out[c] + lane, fill);
  }
}

template <int Lanes>
void FetchVertices(const DrawState& state, const uint32_t* vertices, int count, shader::Machine<Lanes>& machine,
                   uint32_t inputs) {
  static_assert(Lanes % 4 == 0);
  // Element by element over the lanes, so that each element's conversion is chosen once per batch. Lanes from
  // `count` on repeat the last vertex.
  const uint32_t read = inputs;
  uint32_t vertex[Lanes];
  for (int lane = 0; lane < count; ++lane) vertex[lane] = vertices[lane];
  for (int lane = count; lane < Lanes; ++lane) vertex[lane] = vertices[count - 1];
  // Each lane's vertex as a byte offset into the stream last used, made again only when an element reads another.
  size_t offset[Lanes];
  int offsetStream = -1;
  for (int input = 0; input < shader::kInputs; ++input) {
    if (!(read & (1u << input))) continue;
    float* out[4];
    for (int c = 0; c < 4; ++c) out[c] = machine.registers[shader::kSlotInput + input][c];
    const int e = state.inputElement[input];
    if (e < 0) {
      FillMissing<Lanes>(out, 0);
      continue;
    }
    const VertexElement& element = state.elements[e];
    const Stream& stream = state.streams[element.stream];
    const uint8_t* base = stream.data + stream.offset + element.offset;
    if (element.stream != offsetStream) {
      for (int lane = 0; lane < Lanes; ++lane) offset[lane] = static_cast<size_t>(vertex[lane]) * stream.stride;
      offsetStream = element.stream;
    }
    auto at = [&](int lane) {
      // PrepareDraw made vertexLimit such that this read stays inside the buffer.
      return base + offset[lane];
    };
    auto fetch = [&](auto type) {
      for (int lane = 0; lane < Lanes; ++lane) {
        float value[4];
        Convert(type, at(lane), value);
        for (int c = 0; c < 4; ++c) out[c][lane] = value[c];
      }
    };
    // FLOAT3 and FLOAT4: four lanes at a time, each vertex's floats in one register, transposed. A FLOAT3 is read as
    // 16 bytes when that stays inside the buffer for every vertex of the draw.
    auto floats34 = [&](int count) {
      const bool whole = count == 4 || stream.offset + size_t{state.vertexLimit - 1} * stream.stride + element.offset +
                                               16 <= stream.size;
      for (int lane = 0; lane < Lanes; lane += 4) {
        __m128 row[4];
        for (int j = 0; j < 4; ++j) {
          const uint8_t* p = at(lane + j);
          row[j] = whole ? _mm_loadu_ps(reinterpret_cast<const float*>(p))
                         : _mm_movelh_ps(Pair(p), _mm_set_ss(Read<float>(p + 8)));
        }
        _MM_TRANSPOSE4_PS(row[0], row[1], row[2], row[3]);
        for (int c = 0; c < count; ++c) _mm_storeu_ps(out[c] + lane, row[c]);
      }
      FillMissing<Lanes>(out, count);
    };
    // FLOAT2: two vertices' pairs in a register, split into x and y.
    auto floats2 = [&] {
      for (int lane = 0; lane < Lanes; lane += 4) {
        const __m128 a = _mm_movelh_ps(Pair(at(lane)), Pair(at(lane + 1)));
        const __m128 b = _mm_movelh_ps(Pair(at(lane + 2)), Pair(at(lane + 3)));
        _mm_storeu_ps(out[0] + lane, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(out[1] + lane, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      }
      FillMissing<Lanes>(out, 2);
    };
    // D3DCOLOR: four lanes' bytes at a time, each b / 255 by a division, as kByteUnits holds it.
    auto color = [&] {
      const __m128i byte = _mm_set1_epi32(0xFF);
      const __m128 scale = _mm_set1_ps(255.0f);
      for (int lane = 0; lane < Lanes; lane += 4) {
        const __m128i v = _mm_setr_epi32(Read<int32_t>(at(lane)), Read<int32_t>(at(lane + 1)),
                                         Read<int32_t>(at(lane + 2)), Read<int32_t>(at(lane + 3)));
        auto unit = [&](__m128i b) { return _mm_div_ps(_mm_cvtepi32_ps(b), scale); };
        _mm_storeu_ps(out[0] + lane, unit(_mm_and_si128(_mm_srli_epi32(v, 16), byte)));
        _mm_storeu_ps(out[1] + lane, unit(_mm_and_si128(_mm_srli_epi32(v, 8), byte)));
        _mm_storeu_ps(out[2] + lane, unit(_mm_and_si128(v, byte)));
        _mm_storeu_ps(out[3] + lane, unit(_mm_srli_epi32(v, 24)));
      }
    };
    auto float1 = [&] {
      for (int lane = 0; lane < Lanes; ++lane) out[0][lane] = Read<float>(at(lane));
      FillMissing<Lanes>(out, 1);
    };
    // The types the viewer's declarations use get a loop each, without the conversion's dispatch.
    switch (element.type) {
      case 0: float1(); break;  // FLOAT1
      case 1: floats2(); break;
      case 2: floats34(3); break;
      case 3: floats34(4); break;  // FLOAT4
      case 4: color(); break;  // D3DCOLOR
      default: fetch(element.type); break;
    }
  }
}

template void FetchVertices<shader::kWideLanes>(const DrawState&, const uint32_t*, int,
                                                shader::Machine<shader::kWideLanes>&, uint32_t);
template void FetchVertex<4>(const DrawState&, uint32_t, shader::Machine<4>&, int);
template void FetchVertex<shader::kWideLanes>(const DrawState&, uint32_t, shader::Machine<shader::kWideLanes>&, int);

}  // namespace platform::raster
