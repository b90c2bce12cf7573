// D3DXCreateTextureFromFileA: PNG, JPEG, BMP, TGA and DDS (uncompressed or DXT1/3/5) into a managed texture
// as D3DX makes it by default: sizes rounded up to powers of two, a full mip chain, A8R8G8B8 when the file
// has alpha and X8R8G8B8 when it has none.
#include <d3dx9.h>

#include <fcntl.h>
// stb_image (Debian's header) built here, private to this file: PNG, BMP and TGA only, from memory, so that
// the decoder of files from anywhere is built with this program's options and sanitizers, and the parsers of
// the formats nobody asked for are not reachable at all. JPEG goes to libjpeg: stb_image 2.27's JPEG reader
// writes past its Huffman tables, reads tables never defined and shifts its bit buffer past its width on
// broken files.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <csetjmp>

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

Image Resample(Image source, int width, int height) {
  if (source.width == width && source.height == height) return source;
  // Shrinking (only past the largest texture size) halves repeatedly with a box first.
  Image current = std::move(source);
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

// --- DDS ---------------------------------------------------------------------------------------------
// The top level of a 2D DDS file, decoded to 0xAARRGGBB. Its mip levels are made again from it, as for
// any other file; cube maps and volumes are refused.

constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr size_t kDdsHeaderBytes = 4 + 124;
constexpr uint32_t kPixelAlpha = 0x1, kPixelFourCc = 0x4, kPixelRgb = 0x40, kPixelLuminance = 0x20000,
                   kPixelAlphaOnly = 0x2;
constexpr uint32_t kCaps2CubeOrVolume = 0x200 | 0x200000;

uint32_t Word(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t FourCc(const char* text) { return Word(reinterpret_cast<const unsigned char*>(text)); }

// The value of a channel under its mask, widened to 8 bits; a channel without a mask reads as `missing`.
uint32_t MaskedChannel(uint32_t pixel, uint32_t mask, uint32_t missing) {
  if (mask == 0) return missing;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint32_t maximum = mask >> shift;
  return (((pixel & mask) >> shift) * 255 + maximum / 2) / maximum;
}

uint32_t Expand565(uint32_t colour) {
  const uint32_t r = (colour >> 11) & 31, g = (colour >> 5) & 63, b = colour & 31;
  return 0xFF000000 | ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 | ((b * 255 + 15) / 31);
}

uint32_t Mix(uint32_t a, uint32_t b, uint32_t weightA, uint32_t weightB, uint32_t total) {
  uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8)
    result |= ((((a >> shift) & 0xFF) * weightA + ((b >> shift) & 0xFF) * weightB + total / 2) / total) << shift;
  return result | 0xFF000000;
}

// One 4 x 4 block: the colour half of every DXT format, then DXT3's or DXT5's alpha.
void DecodeBlock(const unsigned char* block, int format, uint32_t (&texels)[16]) {
  const unsigned char* colourBlock = format == 1 ? block : block + 8;
  const uint32_t c0 = colourBlock[0] | colourBlock[1] << 8, c1 = colourBlock[2] | colourBlock[3] << 8;
  uint32_t palette[4] = {Expand565(c0), Expand565(c1), 0, 0};
  if (c0 > c1 || format != 1) {
    palette[2] = Mix(palette[0], palette[1], 2, 1, 3);
    palette[3] = Mix(palette[0], palette[1], 1, 2, 3);
  } else {
    palette[2] = Mix(palette[0], palette[1], 1, 1, 2);
    palette[3] = 0;  // transparent black
  }
  const uint32_t bits = Word(colourBlock + 4);
  for (int i = 0; i < 16; ++i) texels[i] = palette[(bits >> (2 * i)) & 3];
  if (format == 3) {
    for (int i = 0; i < 16; ++i) {
      const uint32_t alpha = (block[i / 2] >> ((i % 2) * 4)) & 0xF;
      texels[i] = (texels[i] & 0xFFFFFF) | (alpha * 17) << 24;
    }
  } else if (format == 5) {
    const uint32_t a0 = block[0], a1 = block[1];
    uint32_t alphas[8] = {a0, a1};
    for (uint32_t k = 1; k < 7; ++k)
      alphas[k + 1] = a0 > a1 ? (a0 * (7 - k) + a1 * k + 3) / 7 : k < 5 ? (a0 * (5 - k) + a1 * k + 2) / 5 : (k == 5 ? 0 : 255);
    uint64_t indexBits = 0;
    for (int b = 0; b < 6; ++b) indexBits |= uint64_t(block[2 + b]) << (8 * b);
    for (int i = 0; i < 16; ++i) texels[i] = (texels[i] & 0xFFFFFF) | alphas[(indexBits >> (3 * i)) & 7] << 24;
  }
}

HRESULT DecodeDds(const std::vector<unsigned char>& file, const char* path, DecodedFile& out) {
  const auto invalid = [&](const char* why) {
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: ") + why + ": " + path);
  };
  if (file.size() < kDdsHeaderBytes || Word(&file[4]) != 124) return invalid("broken DDS header");
  const unsigned char* header = &file[4];
  const uint32_t height = Word(header + 8), width = Word(header + 12);
  const unsigned char* format = header + 72;
  const uint32_t pixelFlags = Word(format + 4), fourCc = Word(format + 8), bitCount = Word(format + 12);
  const uint32_t masks[4] = {Word(format + 16), Word(format + 20), Word(format + 24), Word(format + 28)};
  if ((Word(header + 108) & kCaps2CubeOrVolume) != 0) return invalid("DDS cube maps and volumes are not supported");
  if (width == 0 || height == 0 || uint64_t(width) * height > kMaxImagePixels) return invalid("DDS size out of range");
  const unsigned char* data = file.data() + kDdsHeaderBytes;
  const size_t available = file.size() - kDdsHeaderBytes;
  out.image.width = int(width);
  out.image.height = int(height);
  out.image.pixels.assign(size_t(width) * height, 0);

  if ((pixelFlags & kPixelFourCc) != 0) {
    const int dxt = fourCc == FourCc("DXT1") ? 1 : fourCc == FourCc("DXT2") || fourCc == FourCc("DXT3") ? 3
                    : fourCc == FourCc("DXT4") || fourCc == FourCc("DXT5") ? 5 : 0;
    if (dxt == 0) return invalid("DDS compression not supported");
    const size_t blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4, blockBytes = dxt == 1 ? 8 : 16;
    if (available < blocksWide * blocksHigh * blockBytes) return invalid("DDS data shorter than its size");
    for (size_t by = 0; by < blocksHigh; ++by) {
      for (size_t bx = 0; bx < blocksWide; ++bx) {
        uint32_t texels[16];
        DecodeBlock(data + (by * blocksWide + bx) * blockBytes, dxt, texels);
        for (size_t i = 0; i < 16; ++i) {
          const size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          if (x < width && y < height) out.image.pixels[y * width + x] = texels[i];
        }
      }
    }
    out.hasAlpha = true;
    return D3D_OK;
  }
  if ((pixelFlags & (kPixelRgb | kPixelLuminance | kPixelAlphaOnly)) == 0 ||
      (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32))
    return invalid("DDS pixel format not supported");
  const size_t bytesPerPixel = bitCount / 8;
  if (available < size_t(width) * height * bytesPerPixel) return invalid("DDS data shorter than its size");
  out.hasAlpha = (pixelFlags & (kPixelAlpha | kPixelAlphaOnly)) != 0 && masks[3] != 0;
  const bool luminance = (pixelFlags & kPixelLuminance) != 0;
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    uint32_t pixel = 0;
    for (size_t b = 0; b < bytesPerPixel; ++b) pixel |= uint32_t(data[i * bytesPerPixel + b]) << (8 * b);
    const uint32_t red = MaskedChannel(pixel, masks[0], 0);
    const uint32_t green = luminance ? red : MaskedChannel(pixel, masks[1], 0);
    const uint32_t blue = luminance ? red : MaskedChannel(pixel, masks[2], 0);
    const uint32_t alpha = out.hasAlpha ? MaskedChannel(pixel, masks[3], 255) : 255;
    out.image.pixels[i] = alpha << 24 | red << 16 | green << 8 | blue;
  }
  return D3D_OK;
}

// The whole file, when it is no larger than any image this accepts can need.
constexpr size_t kMaxFileBytes = size_t(1) << 29;

HRESULT ReadFile(const char* path, std::vector<unsigned char>& bytes) {
  // Opened without blocking and checked to be a file: a FIFO in its place must not wait for a writer.
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: cannot open ") + path);
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: not a file: ") + path);
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    close(descriptor);
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: cannot open ") + path);
  }
  unsigned char chunk[65536];
  bool tooLarge = false;
  for (size_t got; !tooLarge && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    tooLarge = bytes.size() > kMaxFileBytes;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: cannot read ") + path);
  if (tooLarge) return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: file too large: ") + path);
  return D3D_OK;
}

// What stb_image 2.27 mishandles in a PNG's chunks (up to IEND, where it stops): an IDAT chunk longer than the
// rest of the file makes it allocate that length before it finds the data missing, and an empty first IDAT
// chunk makes it copy into a buffer not yet made (a null pointer to memcpy). A chunk cut short is refused, as
// the decoder refuses it later; empty IDAT chunks hold nothing, and are left out of what it reads (`without`).
enum class PngChunks { kAsTheyAre, kWithout, kCutShort };

PngChunks CheckPngChunks(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& without) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return PngChunks::kAsTheyAre;
  size_t copied = 0;  // bytes before this are in `without` when it is in use
  bool dropped = false;
  for (size_t at = 8; at < bytes.size();) {
    if (bytes.size() - at < 12) return PngChunks::kCutShort;
    const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length > bytes.size() - at - 12) return PngChunks::kCutShort;
    const unsigned char* type = &bytes[at + 4];
    if (length == 0 && std::memcmp(type, "IDAT", 4) == 0) {
      without.insert(without.end(), bytes.begin() + copied, bytes.begin() + at);
      copied = at + 12;
      dropped = true;
    }
    at += 12 + length;
    if (std::memcmp(type, "IEND", 4) == 0) break;
  }
  if (!dropped) return PngChunks::kAsTheyAre;
  without.insert(without.end(), bytes.begin() + copied, bytes.end());
  return PngChunks::kWithout;
}

// stb_image reads zeros past the end of a file: a few bytes could name millions of pixels and have them decoded.
// No file of these formats holds more pixels per byte than this (a PNG: deflate's longest match, 1032 bytes, of
// one-bit pixels; a run-length TGA: 128 pixels in a packet of at least 2 bytes; a BMP: one-bit pixels; a JPEG:
// a bit for the DC of each 8 x 8 block); an image that claims more is cut short.
constexpr uint64_t kJpegPixelsPerByte = 512;

uint64_t MaxPixelsPerByte(const std::vector<unsigned char>& bytes) {
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return 8448;
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return 8;
  return bytes.size() > 2 && (bytes[2] & 8) != 0 ? 64 : 1;  // TGA, run-length or not
}

// --- JPEG (libjpeg) ---------------------------------------------------------------------------------------
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFailed(j_common_ptr info) {
  JpegError* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}  // warnings (extraneous bytes, an early end) are not printed

// Nothing with a destructor is made between the setjmp and a longjmp out of libjpeg.
HRESULT DecodeJpeg(const std::vector<unsigned char>& bytes, const char* path, DecodedFile& out) {
  jpeg_decompress_struct info;
  JpegError error;
  std::vector<unsigned char> row;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFailed;
  error.manager.emit_message = JpegQuiet;
  error.message[0] = 0;
  const char* refusal = nullptr;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: broken image data in ") +
                                                   path + ": " + error.message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const uint64_t pixels = uint64_t(info.image_width) * info.image_height;
  if (pixels == 0 || pixels > kMaxImagePixels) {
    refusal = "image too large: ";
  } else if (pixels > kJpegPixelsPerByte * bytes.size()) {
    refusal = "image data shorter than its size: ";
  }
  if (refusal != nullptr) {
    jpeg_destroy_decompress(&info);
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: ") + refusal + path);
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.hasAlpha = false;
  out.image.width = int(info.output_width);
  out.image.height = int(info.output_height);
  out.image.pixels.resize(size_t(info.output_width) * info.output_height);
  row.resize(size_t(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const size_t y = info.output_scanline;
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint32_t* texel = out.image.pixels.data() + y * info.output_width;
    for (size_t x = 0; x < info.output_width; ++x) {
      const unsigned char* p = &row[x * 3];
      texel[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return D3D_OK;
}

HRESULT Decode(const std::vector<unsigned char>& file, const char* path, DecodedFile& out) {
  if (file.size() >= 4 && Word(file.data()) == kDdsMagic) return DecodeDds(file, path, out);
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) return DecodeJpeg(file, path, out);
  std::vector<unsigned char> without;
  const PngChunks chunks = CheckPngChunks(file, without);
  if (chunks == PngChunks::kCutShort) {
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: broken image data in ") + path +
                                                   ": a PNG chunk runs past the end of the file");
  }
  const std::vector<unsigned char>& bytes = chunks == PngChunks::kWithout ? without : file;
  int width = 0;
  int height = 0;
  int channels = 0;
  const int length = static_cast<int>(bytes.size());
  if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) {
    return platform::Fail(D3DXERR_INVALIDDATA,
                          std::string("D3DXCreateTextureFromFileA: not an image it can read: ") + path);
  }
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxImagePixels) {
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: image too large: ") + path);
  }
  if (uint64_t(width) * uint64_t(height) > MaxPixelsPerByte(bytes) * bytes.size()) {
    return platform::Fail(D3DXERR_INVALIDDATA,
                          std::string("D3DXCreateTextureFromFileA: image data shorter than its size: ") + path);
  }
  const int infoWidth = width, infoHeight = height;
  unsigned char* rgba = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
  if (rgba == nullptr) {
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: broken image data in ") + path +
                                                   ": " + stbi_failure_reason());
  }
  std::unique_ptr<unsigned char, void (*)(void*)> owner(rgba, stbi_image_free);
  // The size checked above is the size decoded.
  if (width != infoWidth || height != infoHeight) {
    return platform::Fail(D3DXERR_INVALIDDATA, std::string("D3DXCreateTextureFromFileA: broken image data in ") + path);
  }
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
    {
      std::vector<unsigned char> bytes;
      if (const HRESULT result = ReadFile(sourceFile, bytes); FAILED(result)) return result;
      if (const HRESULT result = Decode(bytes, sourceFile, decoded); FAILED(result)) return result;
    }
    const int width = RoundUpToPowerOfTwo(decoded.image.width), height = RoundUpToPowerOfTwo(decoded.image.height);
    Image level = Resample(std::move(decoded.image), width, height);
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
