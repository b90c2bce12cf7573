// texture-make: writes a tiling procedural texture (wood, stone, fur) as a PNG.
#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "Textures.h"
#include "ToolCli.h"

namespace {

// Generates one square texture and saves it as a PNG. main parses the options and the two
// operands, KIND then OUT.png, has MakeTexture fill an Image in memory, and passes its pixels to
// stb_image_write. The same kind, size and seed ask for the same pattern.
const char kUsage[] =
    "usage: texture-make KIND OUT.png [--size N] [--seed S]\n"
    "\n"
    "Writes a procedural texture that tiles in both directions, as an RGB PNG.\n"
    "  KIND      wood, stone or fur\n"
    "  --size N  width and height in pixels, a power of two from 4 to 4096 (default 256)\n"
    "  --seed S  a whole number that picks the pattern (default 1)\n"
    "  --help    this text\n"
    "  --version the version\n"
    "Exit code 0, 1 when OUT cannot be written, 2 on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  toolcli::Arguments args("texture-make", kUsage, argc, argv);
  long size = 256, seed = 1;
  std::vector<std::string> operands;
  while (args.Next()) {
    if (args.Is("--size")) {
      // A power of two shares no bit with the number below it: 256 & 255 is 0, but 300 & 299 is
      // 296. The bit test runs only on a size that Whole has accepted.
      if (args.Whole(size, 4, 4096, "a power of two from 4 to 4096") && (size & (size - 1)) != 0)
        args.BadValue("a power of two from 4 to 4096");
    } else if (args.Is("--seed")) {
      args.Whole(seed, 0, 0x7FFFFFFF, "a whole number from 0 to 2147483647");
    } else if (args.IsOption()) {
      args.BadOption();
    } else {
      operands.push_back(args.Current());
    }
  }
  if (args.Done()) return args.ExitCode();
  if (operands.size() != 2) return args.Usage("needs KIND and OUT.png");
  texturemake::Image image;
  // The ranges enforced above make both casts exact. An unknown kind counts as a usage error, and
  // no file is written for it.
  if (!texturemake::MakeTexture(operands[0], static_cast<int>(size), static_cast<std::uint32_t>(seed), image))
    return args.Usage("unknown kind '" + operands[0] + "' (wood, stone or fur)");
  // The last argument is the row stride: rows are packed without padding, so 256 pixels take 768
  // bytes. A result of 0 means failure.
  if (!stbi_write_png(operands[1].c_str(), image.width, image.height, 3, image.rgb.data(), image.width * 3))
    return toolcli::FileError(operands[1], "cannot write");
  return 0;
}
