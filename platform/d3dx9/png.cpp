// PNG's chunk layout, zlib's inflate and the five row filters, for the files DecodePlainPng takes.
#include "d3dx9/png.h"

#include <zlib.h>

#include <cstring>

namespace platform::d3dx9 {
namespace {

uint32_t BigEndian(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool Is(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

bool DecodePlainPng(const unsigned char* file, size_t size, uint64_t maxPixels, int& width, int& height,
                    bool& hasAlpha, std::vector<uint32_t>& pixels) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 + 25 || std::memcmp(file, kSignature, 8) != 0) return false;
  // IHDR first: 8-bit truecolour with or without alpha, deflate, the one filter method, no interlace.
  const unsigned char* header = file + 8;
  if (BigEndian(header) != 13 || !Is(header + 4, "IHDR")) return false;
  const uint32_t w = BigEndian(header + 8), h = BigEndian(header + 12);
  const unsigned char depth = header[16], colour = header[17];
  if (w == 0 || h == 0 || w > (1u << 24) || h > (1u << 24) || uint64_t(w) * h > maxPixels) return false;
  if (depth != 8 || (colour != 2 && colour != 6) || header[18] != 0 || header[19] != 0 || header[20] != 0)
    return false;

  // The IDAT chunks, in order, up to IEND; any other critical chunk, a palette or transparency, or a chunk
  // that runs past the end leaves the file to stb_image.
  std::vector<const unsigned char*> parts;
  std::vector<uint32_t> lengths;
  size_t at = 8 + 25;
  bool ended = false;
  while (!ended) {
    if (size - at < 12) return false;
    const uint32_t length = BigEndian(file + at);
    const unsigned char* type = file + at + 4;
    if (length > (1u << 30) || size - at - 12 < length) return false;
    if (Is(type, "IDAT")) {
      if (length > 0) {
        parts.push_back(file + at + 8);
        lengths.push_back(length);
      }
    } else if (Is(type, "IEND")) {
      ended = true;
    } else if (Is(type, "PLTE") || Is(type, "tRNS") || (type[0] & 0x20) == 0) {
      return false;
    }
    at += 12 + size_t(length);
  }
  if (parts.empty()) return false;

  // Exactly the filtered rows, and the stream's end right after them.
  const size_t channels = colour == 6 ? 4 : 3;
  const size_t stride = size_t(w) * channels;
  std::vector<unsigned char> raw((stride + 1) * h);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_out = raw.data();
  stream.avail_out = static_cast<uInt>(raw.size());
  int status = Z_OK;
  for (size_t i = 0; i < parts.size() && status == Z_OK; ++i) {
    stream.next_in = const_cast<unsigned char*>(parts[i]);
    stream.avail_in = lengths[i];
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_in > 0) break;  // more data than the rows hold
  }
  const bool complete = status == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  if (!complete) return false;

  // Unfiltered in place, each row from the one above it (zeros above the first).
  std::vector<unsigned char> zeros(stride, 0);
  const unsigned char* above = zeros.data();
  for (uint32_t y = 0; y < h; ++y) {
    unsigned char* row = raw.data() + y * (stride + 1);
    const unsigned char filter = row[0];
    unsigned char* x = row + 1;
    switch (filter) {
      case 0: break;
      case 1:
        for (size_t i = channels; i < stride; ++i) x[i] = static_cast<unsigned char>(x[i] + x[i - channels]);
        break;
      case 2:
        for (size_t i = 0; i < stride; ++i) x[i] = static_cast<unsigned char>(x[i] + above[i]);
        break;
      case 3:
        for (size_t i = 0; i < stride; ++i) {
          const int left = i >= channels ? x[i - channels] : 0;
          x[i] = static_cast<unsigned char>(x[i] + ((left + above[i]) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < stride; ++i) {
          const int left = i >= channels ? x[i - channels] : 0;
          const int corner = i >= channels ? above[i - channels] : 0;
          x[i] = static_cast<unsigned char>(x[i] + Paeth(left, above[i], corner));
        }
        break;
      default:
        return false;
    }
    above = x;
  }

  width = static_cast<int>(w);
  height = static_cast<int>(h);
  hasAlpha = colour == 6;
  pixels.resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    const unsigned char* p = raw.data() + y * (stride + 1) + 1;
    uint32_t* out = pixels.data() + size_t(y) * w;
    for (uint32_t i = 0; i < w; ++i, p += channels) {
      const uint32_t alpha = channels == 4 ? p[3] : 0xFF;
      out[i] = alpha << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  }
  return true;
}

}  // namespace platform::d3dx9
