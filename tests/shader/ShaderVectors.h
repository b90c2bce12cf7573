// The compiler-made shaders the shader and D3DX tests run against (vectors/, with their expected tables).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef SHADER_VECTORS_DIR
#error "SHADER_VECTORS_DIR must name the vectors folder"
#endif

namespace shader_vectors {

// Compiler output of SDL, FNA and bgfx shaders, and of Wine's constant-table test shaders.
inline const char* const kNames[] = {
    "ps2_sdl_yuv_texture2d_samplerstate_ctab", "ps2_sdl_palette_linear_sampler1d_2d_ctab",
    "vs2_fna_basiceffect_vertexlit_onelight_ctab", "ps2_fna_basiceffect_pixellit_3lights_ctab",
    "vs3_bgfx_bump_matrix_array_ctab", "ps3_bgfx_bump_textured_lit_ctab",
    "ps3_wine_sampler_types_ctab", "vs3_wine_structs_arrays_defaults_ctab",
    "vs3_wine_bool_int_float_regsets_ctab", "vs3_wine_rowmajor_3x2_all_regsets_ctab",
};

inline std::string Path(const std::string& file) { return std::string(SHADER_VECTORS_DIR) + "/" + file; }

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The blob as tokens (little-endian file).
inline std::vector<uint32_t> Load(const std::string& name) {
  const std::string bytes = ReadText(Path(name + ".bin"));
  std::vector<uint32_t> tokens(bytes.size() / 4);
  for (size_t i = 0; i < tokens.size(); ++i) {
    tokens[i] = uint32_t(uint8_t(bytes[4 * i])) | uint32_t(uint8_t(bytes[4 * i + 1])) << 8 |
                uint32_t(uint8_t(bytes[4 * i + 2])) << 16 | uint32_t(uint8_t(bytes[4 * i + 3])) << 24;
  }
  return tokens;
}

// The tokens without comment blocks.
inline std::vector<uint32_t> WithoutComments(const std::vector<uint32_t>& tokens) {
  std::vector<uint32_t> result;
  size_t i = 0;
  if (!tokens.empty()) result.push_back(tokens[i++]);
  while (i < tokens.size()) {
    if ((tokens[i] & 0xFFFF) == 0xFFFE) {
      i += 1 + ((tokens[i] >> 16) & 0x7FFF);
      continue;
    }
    // Copy one whole instruction so that parameter tokens are never mistaken for comments.
    const size_t length = tokens[i] == 0x0000FFFF ? 0 : (tokens[i] >> 24) & 0xF;
    for (size_t j = 0; j <= length && i < tokens.size(); ++j) result.push_back(tokens[i++]);
  }
  return result;
}

}  // namespace shader_vectors
