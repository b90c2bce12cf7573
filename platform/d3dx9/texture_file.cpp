// D3DXCreateTextureFromFileA: PNG, JPEG, BMP, TGA (and the other formats stb_image reads) into a
// managed texture as D3DX makes it by default: sizes rounded up to powers of two, a full mip chain,
// A8R8G8B8 when the file has alpha and X8R8G8B8 when it has none.
#include <d3dx9.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace {

// The device's largest texture; bigger images are scaled down to it, as D3DX does.
constexpr int kMaxTextureSize = 8192;
// An image with more pixels than this is not decoded at all.
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB
};

int RoundUpToPowerOfTwo(int value) {
  int result = 1;
  while (result < value && result < kMaxTextureSize) result *= 2;
  return result;
}

uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

// Resampling to the texture size: each destination texel averages the source area it covers (a box
// over a shrinking axis) or interpolates linearly between source texel centres (a growing axis).
// Sizes that match are copied unchanged.
struct Tap {
  int first;
  int second;
  float weight;  // of second
};

std::vector<Tap> LinearTaps(int source, int destination) {
  std::vector<Tap> taps(destination);
  const float scale = float(source) / float(destination);
  for (int i = 0; i < destination; ++i) {
    const float centre = (float(i) + 0.5f) * scale - 0.5f;
    const float clamped = std::clamp(centre, 0.0f, float(source - 1));
    const int first = int(std::floor(clamped));
    const int second = std::min(first + 1, source - 1);
    taps[i] = {first, second, clamped - float(first)};
  }
  return taps;
}

Image Resample(const Image& source, int width, int height) {
  if (source.width == width && source.height == height) return source;
  // Shrinking (only past the largest texture size) halves repeatedly with a box first.
  Image current = source;
  while (current.width >= width * 2 || current.height >= height * 2) {
    Image half;
    half.width = current.width >= width * 2 ? current.width / 2 : current.width;
    half.height = current.height >= height * 2 ? current.height / 2 : current.height;
    half.pixels.resize(size_t(half.width) * half.height);
    const int stepX = half.width == current.width ? 1 : 2;
    const int stepY = half.height == current.height ? 1 : 2;
    for (int y = 0; y < half.height; ++y) {
      for (int x = 0; x < half.width; ++x) {
        uint32_t sums[4] = {0, 0, 0, 0};
        for (int dy = 0; dy < stepY; ++dy)
          for (int dx = 0; dx < stepX; ++dx) {
            const uint32_t p = current.pixels[size_t(y * stepY + dy) * current.width + x * stepX + dx];
            for (int c = 0; c < 4; ++c) sums[c] += Channel(p, c * 8);
          }
        const uint32_t count = uint32_t(stepX * stepY);
        uint32_t pixel = 0;
        for (int c = 0; c < 4; ++c) pixel |= ((sums[c] + count / 2) / count) << (c * 8);
        half.pixels[size_t(y) * half.width + x] = pixel;
      }
    }
    current = std::move(half);
  }
  if (current.width == width && current.height == height) return current;
  const std::vector<Tap> across = LinearTaps(current.width, width);
  const std::vector<Tap> down = LinearTaps(current.height, height);
  Image result;
  result.width = width;
  result.height = height;
  result.pixels.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    const Tap& row = down[y];
    const uint32_t* top = current.pixels.data() + size_t(row.first) * current.width;
    const uint32_t* bottom = current.pixels.data() + size_t(row.second) * current.width;
    for (int x = 0; x < width; ++x) {
      const Tap& column = across[x];
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) {
        const int shift = c * 8;
        const float upper = float(Channel(top[column.first], shift)) * (1.0f - column.weight) +
                            float(Channel(top[column.second], shift)) * column.weight;
        const float lower = float(Channel(bottom[column.first], shift)) * (1.0f - column.weight) +
                            float(Channel(bottom[column.second], shift)) * column.weight;
        const float value = upper * (1.0f - row.weight) + lower * row.weight;
        pixel |= uint32_t(std::clamp(int(value + 0.5f), 0, 255)) << shift;
      }
      result.pixels[size_t(y) * width + x] = pixel;
    }
  }
  return result;
}

// The next level of a mip chain: each texel the rounded average of the 2 x 2 (or 2 x 1) texels above it.
Image HalveForMip(const Image& level) {
  Image next;
  next.width = std::max(level.width / 2, 1);
  next.height = std::max(level.height / 2, 1);
  next.pixels.resize(size_t(next.width) * next.height);
  const int stepX = level.width > 1 ? 2 : 1;
  const int stepY = level.height > 1 ? 2 : 1;
  const uint32_t count = uint32_t(stepX * stepY);
  for (int y = 0; y < next.height; ++y) {
    for (int x = 0; x < next.width; ++x) {
      uint32_t sums[4] = {0, 0, 0, 0};
      for (int dy = 0; dy < stepY; ++dy)
        for (int dx = 0; dx < stepX; ++dx) {
          const uint32_t p = level.pixels[size_t(y * stepY + dy) * level.width + x * stepX + dx];
          for (int c = 0; c < 4; ++c) sums[c] += Channel(p, c * 8);
        }
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) pixel |= ((sums[c] + count / 2) / count) << (c * 8);
      next.pixels[size_t(y) * next.width + x] = pixel;
    }
  }
  return next;
}

struct DecodedFile {
  Image image;
  bool hasAlpha = false;
};

HRESULT Decode(const char* path, DecodedFile& out) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: cannot open ") + path);
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_file(file, &width, &height, &channels) == 0) {
    std::fclose(file);
    return platform::Fail(D3DXERR_INVALIDDATA,
                          std::string("D3DXCreateTextureFromFileA: not an image it can read: ") + path);
  }
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxImagePixels) {
    std::fclose(file);
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: image too large: ") + path);
  }
  unsigned char* rgba = stbi_load_from_file(file, &width, &height, &channels, 4);
  std::fclose(file);
  if (rgba == nullptr) {
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: broken image data in ") + path +
                                                   ": " + stbi_failure_reason());
  }
  std::unique_ptr<unsigned char, void (*)(void*)> owner(rgba, stbi_image_free);
  out.hasAlpha = channels == 2 || channels == 4;
  out.image.width = width;
  out.image.height = height;
  out.image.pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < out.image.pixels.size(); ++i) {
    const unsigned char* p = rgba + i * 4;
    const uint32_t alpha = out.hasAlpha ? p[3] : 0xFF;
    out.image.pixels[i] = (alpha << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
  return D3D_OK;
}

HRESULT CopyLevel(IDirect3DTexture9* texture, UINT level, const Image& image) {
  D3DLOCKED_RECT locked;
  if (const HRESULT result = texture->LockRect(level, &locked, nullptr, 0); FAILED(result)) return result;
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(static_cast<unsigned char*>(locked.pBits) + size_t(y) * locked.Pitch,
                image.pixels.data() + size_t(y) * image.width, size_t(image.width) * sizeof(uint32_t));
  }
  return texture->UnlockRect(level);
}

}  // namespace

HRESULT WINAPI D3DXCreateTextureFromFileA(IDirect3DDevice9* device, LPCSTR sourceFile, IDirect3DTexture9** texture) {
  platform::journal::Record("D3DXCreateTextureFromFileA", static_cast<const void*>(device), sourceFile,
                            static_cast<const void*>(texture));
  if (texture != nullptr) *texture = nullptr;
  if (platform::journal::ShouldFail("D3DXCreateTextureFromFileA"))
    return platform::Fail(D3DXERR_INVALIDDATA, "D3DXCreateTextureFromFileA: failure injected by the fault plan");
  if (device == nullptr || sourceFile == nullptr || texture == nullptr)
    return platform::Fail(D3DERR_INVALIDCALL, "D3DXCreateTextureFromFileA: null argument");
  try {
    DecodedFile decoded;
    if (const HRESULT result = Decode(sourceFile, decoded); FAILED(result)) return result;
    Image level = Resample(decoded.image, RoundUpToPowerOfTwo(decoded.image.width),
                           RoundUpToPowerOfTwo(decoded.image.height));
    IDirect3DTexture9* created = nullptr;
    const D3DFORMAT format = decoded.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    if (const HRESULT result = device->CreateTexture(UINT(level.width), UINT(level.height), 0, 0, format,
                                                     D3DPOOL_MANAGED, &created, nullptr);
        FAILED(result))
      return result;
    const DWORD levels = created->GetLevelCount();
    for (DWORD i = 0; i < levels; ++i) {
      if (i > 0) level = HalveForMip(level);
      if (const HRESULT result = CopyLevel(created, i, level); FAILED(result)) {
        created->Release();
        return result;
      }
    }
    *texture = created;
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return platform::Fail(E_OUTOFMEMORY, "D3DXCreateTextureFromFileA: out of memory");
  }
}
