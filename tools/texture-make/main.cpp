// texture-make: writes a tiling procedural texture (wood, stone, fur) as a PNG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "Textures.h"

namespace {

const char kUsage[] =
    "usage: texture-make KIND OUT.png [--size N] [--seed S]\n"
    "\n"
    "Writes a procedural texture that tiles in both directions, as an RGB PNG.\n"
    "  KIND      wood, stone or fur\n"
    "  --size N  width and height in pixels, a power of two from 4 to 4096 (default 256)\n"
    "  --seed S  a whole number that picks the pattern (default 1)\n";

bool ParseWhole(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  long size = 256, seed = 1;
  for (int i = 3; i < argc; i += 2) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--size") == 0 && hasValue && ParseWhole(argv[i + 1], 4, 4096, size) &&
        (size & (size - 1)) == 0)
      continue;
    if (std::strcmp(argv[i], "--seed") == 0 && hasValue && ParseWhole(argv[i + 1], 0, 0x7FFFFFFF, seed)) continue;
    std::fprintf(stderr, "texture-make: bad option '%s%s%s'\n%s", argv[i], hasValue ? " " : "",
                 hasValue ? argv[i + 1] : "", kUsage);
    return 2;
  }
  texturemake::Image image;
  if (!texturemake::MakeTexture(argv[1], static_cast<int>(size), static_cast<std::uint32_t>(seed), image)) {
    std::fprintf(stderr, "texture-make: unknown kind '%s' (wood, stone or fur)\n", argv[1]);
    return 2;
  }
  if (!stbi_write_png(argv[2], image.width, image.height, 3, image.rgb.data(), image.width * 3)) {
    std::fprintf(stderr, "texture-make: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
