// The common PNG files (8-bit RGB or RGBA, not interlaced, no palette or transparency chunk) decoded with
// zlib's inflate, which is several times faster than stb_image's: the viewer's textures are on the way to
// its first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::d3dx9 {

// False when the file is anything else, or when anything about it is not as expected: the caller then
// reads it with stb_image, which gives every file its verdict. True: `pixels` holds 0xAARRGGBB
// (alpha 0xFF without an alpha channel), as stb_image would give them.
bool DecodePlainPng(const unsigned char* file, size_t size, uint64_t maxPixels, int& width, int& height,
                    bool& hasAlpha, std::vector<uint32_t>& pixels);

}  // namespace platform::d3dx9
