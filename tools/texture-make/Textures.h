// Procedural textures that tile (wrap addressing): wood, stone, fur.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace texturemake {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel
};

// Kinds: "wood", "stone", "fur". False for an unknown kind.
bool MakeTexture(const std::string& kind, int size, std::uint32_t seed, Image& image);

}  // namespace texturemake
