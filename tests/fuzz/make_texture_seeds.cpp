// Writes small seeds for fuzz_texture_file into a folder: a 16 x 16 corner of each image given, as PNG (grey,
// grey and alpha, RGB, RGBA), JPEG, BMP, TGA (plain and run-length) and DDS (A8R8G8B8, R5G6B5, L8, DXT1,
// DXT3, DXT5).
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Rows follow each other without padding, four bytes to a pixel, so rgba holds width * height * 4
// bytes.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// Writes the low byte first whatever the host's byte order: 0x1007 becomes 07 10 00 00. The string
// must already reach offset + 4.
void Put(std::string& file, size_t offset, uint32_t value) {
  for (int b = 0; b < 4; ++b) file[offset + b] = char((value >> (8 * b)) & 0xFF);
}

// Builds the 4 byte magic and the 124 byte header; fields not set here stay zero. The masks go in
// as red, green, blue, alpha. A fourCc must have exactly four characters, or the replace would
// shift every field after it; null leaves it zero for uncompressed pixels.
std::string DdsHeader(int width, int height, uint32_t pixelFlags, const char* fourCc, uint32_t bitCount,
                      const uint32_t (&masks)[4]) {
  std::string file(128, '\0');
  file.replace(0, 4, "DDS ");
  Put(file, 4, 124);
  Put(file, 8, 0x1007);
  Put(file, 12, uint32_t(height));
  Put(file, 16, uint32_t(width));
  Put(file, 76, 32);
  Put(file, 80, pixelFlags);
  if (fourCc != nullptr) file.replace(84, 4, fourCc);
  Put(file, 88, bitCount);
  for (int i = 0; i < 4; ++i) Put(file, 92 + 4 * i, masks[i]);
  Put(file, 108, 0x1000);
  return file;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out);
}

bool WriteSeeds(const std::string& folder, const std::string& name, const Picture& p) {
  const std::string base = folder + "/" + name;
  // Indexed by channel count, so channels[3] is the RGB data and channels[0] stays empty.
  std::vector<unsigned char> channels[5];
  for (int c = 1; c <= 4; ++c) {
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
      const unsigned char* rgba = &p.rgba[i * 4];
      // The weights add up to 10, so white stays 255; (200, 100, 50) gives 1250 / 10 = 125.
      const unsigned char grey = static_cast<unsigned char>((rgba[0] * 3 + rgba[1] * 6 + rgba[2]) / 10);
      // Alpha comes from the pixel's position, not from the image, so opaque pictures also give
      // varied alpha. It stays within 56 to 255: pixel 0 gets 255, pixel 6 gets 255 - 22 = 233.
      const unsigned char alpha = static_cast<unsigned char>(255 - (i * 37) % 200);
      const unsigned char values[4][4] = {{grey}, {grey, alpha}, {rgba[0], rgba[1], rgba[2]}, {rgba[0], rgba[1], rgba[2], alpha}};
      channels[c].insert(channels[c].end(), values[c - 1], values[c - 1] + c);
    }
  }
  bool ok = true;
  // Once a write fails, ok short-circuits the later ones.
  for (int c = 1; c <= 4; ++c) {
    ok = ok && stbi_write_png((base + "-" + std::to_string(c) + ".png").c_str(), p.width, p.height, c,
                              channels[c].data(), p.width * c);
  }
  ok = ok && stbi_write_jpg((base + ".jpg").c_str(), p.width, p.height, 3, channels[3].data(), 90);
  ok = ok && stbi_write_jpg((base + "-grey.jpg").c_str(), p.width, p.height, 1, channels[1].data(), 60);
  ok = ok && stbi_write_bmp((base + ".bmp").c_str(), p.width, p.height, 3, channels[3].data());
  ok = ok && stbi_write_bmp((base + "-alpha.bmp").c_str(), p.width, p.height, 4, channels[4].data());
  // This switch is global to stb and is left at 1 below, so it must be cleared again for each
  // picture or the plain TGA would come out run-length coded.
  stbi_write_tga_with_rle = 0;
  ok = ok && stbi_write_tga((base + ".tga").c_str(), p.width, p.height, 4, channels[4].data());
  stbi_write_tga_with_rle = 1;
  ok = ok && stbi_write_tga((base + "-rle.tga").c_str(), p.width, p.height, 3, channels[3].data());

  std::string argb, rgb565, luminance, dxt1, dxt3, dxt5;
  for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
    const unsigned char* c = &channels[4][i * 4];
    // Low byte first, the word lands in the file as blue, green, red, alpha, which is what
    // argbMasks describes.
    const uint32_t word = uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    for (int b = 0; b < 4; ++b) argb += char((word >> (8 * b)) & 0xFF);
    // Keeps the top 5, 6 and 5 bits: (200, 100, 50) gives 25, 25 and 6, packed as 0xCB26 and
    // stored as 26 CB.
    const uint32_t packed = (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3;
    rgb565 += char(packed & 0xFF), rgb565 += char(packed >> 8);
    luminance += char(channels[1][i]);
  }
  // Blocks made of the picture's own bytes: two colours and their index bits, alphas for DXT3 and DXT5.
  const int blocks = ((p.width + 3) / 4) * ((p.height + 3) / 4);
  // Partial blocks count as whole ones, so 5 x 5 pixels need 4 blocks. A 16 x 16 corner has 16,
  // whose colour parts start at bytes 0, 8 and so on to 120 of argb.
  for (int b = 0; b < blocks; ++b) {
    const std::string colour = argb.substr((size_t(b) * 8) % (argb.size() - 8), 8);
    dxt1 += colour;
    dxt3 += argb.substr((size_t(b) * 16) % (argb.size() - 8), 8) + colour;
    // The first two bytes are the alpha end points, and their order picks the decoder's
    // interpolation mode. Both modes occur in a 16 x 16 corner: block 0 has 0 and 255, block 7 has
    // 203 and 164. Starting from a std::string makes + append; two chars would be added as
    // numbers.
    dxt5 += std::string(1, char(b * 29)) + char(255 - b * 13) + argb.substr((size_t(b) * 6) % (argb.size() - 6), 6) + colour;
  }
  const uint32_t argbMasks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  const uint32_t rgb565Masks[4] = {0xF800, 0x07E0, 0x001F, 0};
  const uint32_t luminanceMasks[4] = {0xFF, 0, 0, 0};
  const uint32_t none[4] = {0, 0, 0, 0};
  ok = ok && WriteBytes(base + "-argb.dds", DdsHeader(p.width, p.height, 0x41, nullptr, 32, argbMasks) + argb);
  ok = ok && WriteBytes(base + "-565.dds", DdsHeader(p.width, p.height, 0x40, nullptr, 16, rgb565Masks) + rgb565);
  ok = ok && WriteBytes(base + "-l8.dds", DdsHeader(p.width, p.height, 0x20000, nullptr, 8, luminanceMasks) + luminance);
  ok = ok && WriteBytes(base + "-dxt1.dds", DdsHeader(p.width, p.height, 0x4, "DXT1", 0, none) + dxt1);
  ok = ok && WriteBytes(base + "-dxt3.dds", DdsHeader(p.width, p.height, 0x4, "DXT3", 0, none) + dxt3);
  ok = ok && WriteBytes(base + "-dxt5.dds", DdsHeader(p.width, p.height, 0x4, "DXT5", 0, none) + dxt5);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_texture_seeds FOLDER IMAGE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    int width = 0, height = 0, channels = 0;
    // Asking for 4 gives RGBA whatever the file holds; channels only receives the file's own
    // count.
    unsigned char* pixels = stbi_load(argv[i], &width, &height, &channels, 4);
    if (pixels == nullptr) {
      std::fprintf(stderr, "make_texture_seeds: cannot read %s: %s\n", argv[i], stbi_failure_reason());
      return 1;
    }
    Picture corner;
    corner.width = std::min(width, 16);
    corner.height = std::min(height, 16);
    // Source rows are as long as the full image, so the corner is copied row by row: at width 100,
    // row 1 starts at byte 400 and gives 64 bytes.
    for (int y = 0; y < corner.height; ++y)
      corner.rgba.insert(corner.rgba.end(), pixels + size_t(y) * width * 4, pixels + (size_t(y) * width + corner.width) * 4);
    stbi_image_free(pixels);
    std::string name = argv[i];
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept. The cut is at the first
    // dot, so art/wall.old.png becomes wall, and images that share this stem write the same seed
    // files.
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    if (!WriteSeeds(argv[1], name, corner)) {
      std::fprintf(stderr, "make_texture_seeds: cannot write the seeds of %s into %s\n", argv[i], argv[1]);
      return 1;
    }
  }
  return 0;
}
