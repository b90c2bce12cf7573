// Texture sampling for the shaders: level of detail from the quad's neighbours, point and linear filters,
// mip selection and Direct3D 9's address modes. An unbound sampler reads (0, 0, 0, 1).
#include <algorithm>
#include <cmath>
#include <immintrin.h>

#include "raster/stages.h"

namespace platform::raster {
PLATFORM_ISA_BEGIN
namespace {

// Made by the compiler: a level's code must not run at start-up, on a processor that may not have it.
struct ByteTable {
  float value[256];
  constexpr ByteTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = static_cast<float>(i) / 255.0f;
  }
};
constexpr ByteTable kBytes;

inline int Address(uint32_t mode, int i, int size, bool& border) {
  switch (mode) {
    case 2: {  // MIRROR
      int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case 3:  // CLAMP
      return i < 0 ? 0 : (i >= size ? size - 1 : i);
    case 4:  // BORDER: the texel itself inside, the border colour outside
      if (i >= 0 && i < size) return i;
      border = true;
      return 0;
    case 5: {  // MIRRORONCE
      int m = i < 0 ? -i - 1 : i;
      return m >= size ? size - 1 : m;
    }
    default: {  // WRAP
      if ((size & (size - 1)) == 0) return i & (size - 1);
      int m = i % size;
      return m < 0 ? m + size : m;
    }
  }
}

inline void Texel(const TextureView& view, const SamplerState& sampler, const TextureLevel& level, int x, int y,
                  float out[4]) {
  bool border = false;
  int u = Address(sampler.addressU, x, level.width, border);
  int v = Address(sampler.addressV, y, level.height, border);
  uint32_t t = border ? sampler.borderColor : level.texels[static_cast<size_t>(v) * level.pitch + u];
  out[0] = kBytes.value[(t >> 16) & 0xFF];
  out[1] = kBytes.value[(t >> 8) & 0xFF];
  out[2] = kBytes.value[t & 0xFF];
  out[3] = view.hasAlpha ? kBytes.value[t >> 24] : 1.0f;
}

// Texel coordinates kept in a range where the float-to-int conversion is defined.
inline float Tame(float x) { return x > -1.0e8f && x < 1.0e8f ? x : 0.0f; }

#if PLATFORM_ISA_HAS_AVX2
// Byte c of each texel spread over bytes 0-2 of its lane (bytes 3 zero): the byte times 0x10101.
enum Channel { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };
inline __m256i Spread(Channel c) {
  const char k = static_cast<char>(c), z = static_cast<char>(0x80);  // pshufb: a set top bit gives zero
  return _mm256_setr_epi8(k, k, k, z, k + 4, k + 4, k + 4, z, k + 8, k + 8, k + 8, z, k + 12, k + 12, k + 12, z,
                          k, k, k, z, k + 4, k + 4, k + 4, z, k + 8, k + 8, k + 8, z, k + 12, k + 12, k + 12, z);
}

// i / 255 exactly as the float division gives it. x = i * 0x10101 = i * (2^24 - 1) / 255 is exact in float,
// and i / 255 = x * 2^-24 * (1 + 2^-24 + 2^-48 ...): x * 2^-24 plus between half and one unit in the
// last place, so the division always rounds to the float after x * 2^-24. Adding one to its bits and
// taking 24 from the exponent gives that; for i = 0 the sum is negative and the max makes it 0.
inline __m256 ByteToFloat(__m256i texels, Channel c) {
  const __m256i x = _mm256_shuffle_epi8(texels, Spread(c));
  const __m256i bits = _mm256_add_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(x)), _mm256_set1_epi32(1 - (24 << 23)));
  return _mm256_max_ps(_mm256_castsi256_ps(bits), _mm256_setzero_ps());
}
#endif

void Filter(const TextureView& view, const SamplerState& sampler, const TextureLevel& level, uint32_t filter,
            float u, float v, float out[4]) {
  float tu = Tame(u * static_cast<float>(level.width));
  float tv = Tame(v * static_cast<float>(level.height));
  if (filter != 2 && filter != 3) {  // POINT (and anything unknown)
    Texel(view, sampler, level, static_cast<int>(std::floor(tu)), static_cast<int>(std::floor(tv)), out);
    return;
  }
  tu -= 0.5f;
  tv -= 0.5f;
  float fu = std::floor(tu), fv = std::floor(tv);
  int x = static_cast<int>(fu), y = static_cast<int>(fv);
  float au = tu - fu, av = tv - fv;
  float t00[4], t10[4], t01[4], t11[4];
  Texel(view, sampler, level, x, y, t00);
  Texel(view, sampler, level, x + 1, y, t10);
  Texel(view, sampler, level, x, y + 1, t01);
  Texel(view, sampler, level, x + 1, y + 1, t11);
  for (int c = 0; c < 4; ++c) {
    float top = t00[c] + au * (t10[c] - t00[c]);
    float bottom = t01[c] + au * (t11[c] - t01[c]);
    out[c] = top + av * (bottom - top);
  }
}

void SampleAt(const TextureView& view, const SamplerState& sampler, float u, float v, float lod, float out[4]) {
  const int last = view.levelCount - 1;
  const int base = std::min<int>(static_cast<int>(std::min<uint32_t>(sampler.maxMipLevel, 64)), last);
  uint32_t filter = lod > 0.0f ? sampler.minFilter : sampler.magFilter;
  if (sampler.mipFilter == 0 || last == 0 || !(lod > 0.0f)) {
    Filter(view, sampler, view.levels[base], filter, u, v, out);
    return;
  }
  float l = std::min(lod, 64.0f);
  if (sampler.mipFilter == 1) {  // POINT: nearest level
    int level = std::clamp(static_cast<int>(std::floor(l + 0.5f)), base, last);
    Filter(view, sampler, view.levels[level], filter, u, v, out);
    return;
  }
  int lower = static_cast<int>(std::floor(l));
  float blend = l - static_cast<float>(lower);
  int first = std::clamp(lower, base, last);
  int second = std::clamp(lower + 1, base, last);
  float a[4], b[4];
  Filter(view, sampler, view.levels[first], filter, u, v, a);
  if (second == first) {
    for (int c = 0; c < 4; ++c) out[c] = a[c];
    return;
  }
  Filter(view, sampler, view.levels[second], filter, u, v, b);
  for (int c = 0; c < 4; ++c) out[c] = a[c] + blend * (b[c] - a[c]);
}

float LevelOfDetail(const TextureLevel& top, float dudx, float dvdx, float dudy, float dvdy) {
  float w = static_cast<float>(top.width), h = static_cast<float>(top.height);
  float x = (dudx * w) * (dudx * w) + (dvdx * h) * (dvdx * h);
  float y = (dudy * w) * (dudy * w) + (dvdy * h) * (dvdy * h);
  float m = std::max(x, y);
  if (!(m > 0.0f)) return -64.0f;
  return 0.5f * std::log2(m);
}

// Direct3D 9's default (point sampling, wrap) on a power-of-two level: the same arithmetic as Filter and
// Texel, without their dispatch. Each group of eight lanes is read before it is written, so the results
// may share the coordinates' registers.
inline void PointWrap(const TextureView& view, const TextureLevel& level, int n, const float* u, const float* v,
                      float* const out[4]) {
  float* const result[4] = {out[0], out[1], out[2], out[3]};
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const int maskX = level.width - 1, maskY = level.height - 1;
  const uint32_t* texels = level.texels;
  const bool alpha = view.hasAlpha;
  int l = 0;
#if PLATFORM_ISA_HAS_AVX2
  const __m256 widths = _mm256_set1_ps(width), heights = _mm256_set1_ps(height);
  const __m256 sign = _mm256_set1_ps(-0.0f), limit = _mm256_set1_ps(1.0e8f);
  const __m256i xMask = _mm256_set1_epi32(maskX), yMask = _mm256_set1_epi32(maskY);
  const __m256i pitch = _mm256_set1_epi32(level.pitch);
  for (; l + 8 <= n; l += 8) {
    __m256 tu = _mm256_mul_ps(_mm256_loadu_ps(u + l), widths);
    __m256 tv = _mm256_mul_ps(_mm256_loadu_ps(v + l), heights);
    // Tame: |t| < 1e8 (false for NaN) or 0.
    tu = _mm256_and_ps(tu, _mm256_cmp_ps(_mm256_andnot_ps(sign, tu), limit, _CMP_LT_OQ));
    tv = _mm256_and_ps(tv, _mm256_cmp_ps(_mm256_andnot_ps(sign, tv), limit, _CMP_LT_OQ));
    __m256i x = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_floor_ps(tu)), xMask);
    __m256i y = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_floor_ps(tv)), yMask);
    __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(y, pitch), x);
    // Eight scalar loads cost less than vpgatherdd here (Zen 3).
    const __m128i lo = _mm256_castsi256_si128(index), hi = _mm256_extracti128_si256(index, 1);
    const uint64_t q0 = _mm_cvtsi128_si64(lo), q1 = _mm_extract_epi64(lo, 1), q2 = _mm_cvtsi128_si64(hi),
                   q3 = _mm_extract_epi64(hi, 1);
    __m128i a = _mm_cvtsi32_si128(static_cast<int>(texels[static_cast<uint32_t>(q0)]));
    a = _mm_insert_epi32(a, static_cast<int>(texels[q0 >> 32]), 1);
    a = _mm_insert_epi32(a, static_cast<int>(texels[static_cast<uint32_t>(q1)]), 2);
    a = _mm_insert_epi32(a, static_cast<int>(texels[q1 >> 32]), 3);
    __m128i b = _mm_cvtsi32_si128(static_cast<int>(texels[static_cast<uint32_t>(q2)]));
    b = _mm_insert_epi32(b, static_cast<int>(texels[q2 >> 32]), 1);
    b = _mm_insert_epi32(b, static_cast<int>(texels[static_cast<uint32_t>(q3)]), 2);
    b = _mm_insert_epi32(b, static_cast<int>(texels[q3 >> 32]), 3);
    __m256i t = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    _mm256_storeu_ps(result[0] + l, ByteToFloat(t, kRed));
    _mm256_storeu_ps(result[1] + l, ByteToFloat(t, kGreen));
    _mm256_storeu_ps(result[2] + l, ByteToFloat(t, kBlue));
    _mm256_storeu_ps(result[3] + l, alpha ? ByteToFloat(t, kAlpha) : _mm256_set1_ps(1.0f));
  }
#endif
  for (; l < n; ++l) {
    int x = static_cast<int>(std::floor(Tame(u[l] * width))) & maskX;
    int y = static_cast<int>(std::floor(Tame(v[l] * height))) & maskY;
    uint32_t t = texels[static_cast<size_t>(y) * level.pitch + x];
    float r = kBytes.value[(t >> 16) & 0xFF], g = kBytes.value[(t >> 8) & 0xFF], b = kBytes.value[t & 0xFF];
    float a = alpha ? kBytes.value[t >> 24] : 1.0f;
    result[0][l] = r;
    result[1][l] = g;
    result[2][l] = b;
    result[3][l] = a;
  }
}

// The level that the point-and-wrap path reads: no level of detail matters (no mip filter or a single level,
// one filter for minification and magnification), point filter, wrap, a power-of-two level. Else null.
const TextureLevel* PointWrapLevel(const TextureView& view, const SamplerState& sampler) {
  if ((sampler.mipFilter != 0 && view.levelCount > 1) || sampler.minFilter != sampler.magFilter) return nullptr;
  const TextureLevel& level =
      view.levels[std::min<int>(static_cast<int>(std::min<uint32_t>(sampler.maxMipLevel, 64)), view.levelCount - 1)];
  const bool point = sampler.magFilter != 2 && sampler.magFilter != 3;
  const bool wrap = (sampler.addressU < 2 || sampler.addressU > 5) && (sampler.addressV < 2 || sampler.addressV > 5);
  if (!point || !wrap || (level.width & (level.width - 1)) != 0 || (level.height & (level.height - 1)) != 0 ||
      int64_t(level.height) * level.pitch >= (int64_t(1) << 31)) {
    return nullptr;
  }
  return &level;
}

// Every other case: projection, filters, address modes, levels of detail.
// `fast`: the level of the point-and-wrap path (see PointWrapLevel), or null.
[[gnu::noinline]] void SampleGeneral(const TextureView& view, const SamplerState& sampler, const TextureLevel* fast,
                                     const shader::SampleRequest& request) {
  const int n = request.lanes;
  const float* const* coordinate = request.coordinate;
  float u[64], v[64];
  for (int l = 0; l < n; ++l) {
    u[l] = coordinate[0][l];
    v[l] = coordinate[1][l];
    if (request.mode == shader::TextureMode::kProject) {
      float q = coordinate[3][l];
      u[l] = u[l] / q;
      v[l] = v[l] / q;
    }
  }
  if (fast) {
    PointWrap(view, *fast, n, u, v, request.result);
    return;
  }
  // The level of detail only matters when a mip filter is on or the two filters differ (or it is given).
  const bool needLevel = (sampler.mipFilter != 0 && view.levelCount > 1) || sampler.minFilter != sampler.magFilter ||
                         request.mode == shader::TextureMode::kLevel;
  if (!needLevel) {
    const TextureLevel& level =
        view.levels[std::min<int>(static_cast<int>(std::min<uint32_t>(sampler.maxMipLevel, 64)), view.levelCount - 1)];
    for (int l = 0; l < n; ++l) {
      float out[4];
      Filter(view, sampler, level, sampler.magFilter, u[l], v[l], out);
      for (int c = 0; c < 4; ++c) request.result[c][l] = out[c];
    }
    return;
  }
  for (int l = 0; l < n; ++l) {
    float lod = 0.0f;
    switch (request.mode) {
      case shader::TextureMode::kLevel:
        lod = coordinate[3][l];
        break;
      case shader::TextureMode::kGradient:
        lod = LevelOfDetail(view.levels[0], request.gradientX[0][l], request.gradientX[1][l], request.gradientY[0][l],
                            request.gradientY[1][l]);
        break;
      default:
        if (request.quads) {
          int q = l & ~3;
          lod = LevelOfDetail(view.levels[0], u[q + 1] - u[q], v[q + 1] - v[q], u[q + 2] - u[q], v[q + 2] - v[q]);
        }
        if (request.mode == shader::TextureMode::kBias) lod += coordinate[3][l];
        break;
    }
    lod += sampler.mipLodBias;
    float out[4];
    SampleAt(view, sampler, u[l], v[l], lod, out);
    for (int c = 0; c < 4; ++c) request.result[c][l] = out[c];
  }
}

}  // namespace

void SampleTextures(const void* context, const shader::SampleRequest& request) {
  const DrawState& state = *static_cast<const DrawState*>(context);
  const int n = request.lanes;
  const TextureView& view = state.textures[request.sampler & 15];
  const SamplerState& sampler = state.samplers[request.sampler & 15];
  if (!view.levels || view.levelCount <= 0) {
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < n; ++l) request.result[c][l] = c == 3 ? 1.0f : 0.0f;
    return;
  }
  const TextureLevel* fast = request.mode == shader::TextureMode::kLevel ? nullptr : PointWrapLevel(view, sampler);
  if (fast && request.mode != shader::TextureMode::kProject) {
    PointWrap(view, *fast, n, request.coordinate[0], request.coordinate[1], request.result);
    return;
  }
  SampleGeneral(view, sampler, fast, request);
}

bool InlineTexture(const TextureView& view, const SamplerState& sampler, shader::KernelTexture& out) {
  if (!view.levels || view.levelCount <= 0) return false;
  const TextureLevel* level = PointWrapLevel(view, sampler);
  if (!level) return false;
  out.texels = level->texels;
  out.width = static_cast<float>(level->width);
  out.height = static_cast<float>(level->height);
  out.maskX = level->width - 1;
  out.maskY = level->height - 1;
  out.pitch = level->pitch;
  out.hasAlpha = view.hasAlpha ? 1 : 0;
  return true;
}

PLATFORM_ISA_END
}  // namespace platform::raster
