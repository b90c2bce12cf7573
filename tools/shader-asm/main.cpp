// shader-asm: assembles one shader source file into a compiled shader file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shader/assemble.h"

namespace {

const char kUsage[] =
    "usage: shader-asm IN.asm -o OUT\n"
    "Assembles Direct3D 9 shader assembly (vs_2_0, vs_3_0, ps_2_0, ps_3_0 and the 2_x models) into bytecode\n"
    "with a constant table. Besides the instructions the source may hold:\n"
    "  .constant NAME TYPE REGISTER [count N] [reserved N] [= V, V, ...]\n"
    "      TYPE      float, float3, float4x4, row_major float3x4, int, bool, sampler2d, samplercube,\n"
    "                struct { float f; int i; }, any of them with [ELEMENTS]\n"
    "      REGISTER  c# float4, i# int4, b# bool, s# sampler; count defaults to the whole type\n"
    "      values    every scalar in logical (row-major) order\n"
    "  .creator \"TEXT\"   .flags N\n"
    "Example:\n"
    "  ps_2_0\n"
    "  .constant g_light_ambient float4 c0 = 0.2, 0.2, 0.2, 1\n"
    "  .constant g_texture sampler2d s0\n"
    "  dcl t0.xy\n"
    "  dcl_2d s0\n"
    "  texld r0, t0, s0\n"
    "  mul oC0, r0, c0\n";

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (argv[i][0] == '-' || !input.empty()) {
      std::cerr << "shader-asm: unexpected argument '" << argv[i] << "'\n" << kUsage;
      return 2;
    } else {
      input = argv[i];
    }
  }
  if (input.empty() || output.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::ifstream file(input, std::ios::binary);
  if (!file) {
    std::cerr << "shader-asm: cannot open " << input << "\n";
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<uint32_t> tokens;
  std::string error;
  if (!platform::shader::Assemble(text.str(), tokens, error)) {
    std::cerr << input << ": " << error << "\n";
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  // Tokens are little-endian in the file, as on the machines that read them.
  std::vector<unsigned char> bytes;
  for (uint32_t token : tokens) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(token >> (8 * i)));
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "shader-asm: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
