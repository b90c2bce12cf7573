// The lit shaders written in HLSL, compiled and put in place of the assembled ones, draw the shipped scene as the
// golden image shows it (the assembled shaders' picture), within that image's tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

#include "shader/hlsl/compile.h"
#include "shader/program.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Image LoadPng(const fs::path& path) {
  Image image;
  int channels = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
  if (pixels == nullptr) return image;
  image.rgb.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height * 3);
  stbi_image_free(pixels);
  return image;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class Scratch {
 public:
  Scratch() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("hlsl-render-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct Shader {
  const char* name;  // source name: one vertex shader serves both models
  const char* profile;
  const char* output;
};
const Shader kShaders[] = {{"lit_vs", "vs_2_0", "lit_vs2.vso"},
                           {"lit_ps2", "ps_2_0", "lit_ps2.pso"},
                           {"lit_vs", "vs_3_0", "lit_vs3.vso"},
                           {"lit_ps3", "ps_3_0", "lit_ps3.pso"}};

TEST(LitShadersInHlsl, DrawTheShippedSceneAsTheAssembledOnesDo) {
#ifndef VIEWER
  GTEST_SKIP() << "the viewer is not built";
#else
  const fs::path source = fs::path(SOURCE_DIR);
  Scratch scratch;
  // data/ as shipped, with the compiled shaders in place of the assembled ones.
  fs::create_directories(scratch.Path() / "data" / "shaders");
  for (const auto& entry : fs::directory_iterator(source / "data")) {
    if (entry.path().filename() != "shaders") fs::create_symlink(fs::canonical(entry.path()), scratch.Path() / "data" / entry.path().filename());
  }
  for (const Shader& shader : kShaders) {
    const fs::path input = source / "assets" / "shaders" / (std::string(shader.name) + ".hlsl");
    platform::shader::hlsl::CompileOptions options;
    options.profile = shader.profile;
    platform::shader::hlsl::CompileResult result;
    ASSERT_TRUE(platform::shader::hlsl::Compile(input.string(), ReadText(input), options, result)) << result.error;
    platform::shader::Program program;
    std::string error;
    ASSERT_TRUE(platform::shader::Decode(result.tokens.data(), result.tokens.size(), program, error)) << error;
    ASSERT_TRUE(platform::shader::Validate(program, error)) << shader.name << ": " << error;
    std::ofstream out(scratch.Path() / "data" / "shaders" / shader.output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.tokens.data()), static_cast<std::streamsize>(result.tokens.size() * 4));
  }
  const std::string command = "cd '" + scratch.Path().string() +
                              "' && env PLATFORM_HEADLESS=1 PLATFORM_FRAMES=3 PLATFORM_CAPTURE=frame.png '" VIEWER
                              "' >output.txt 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(scratch.Path() / "output.txt");
  const Image actual = LoadPng(scratch.Path() / "frame.png");
  const Image expected = LoadPng(fs::path(GOLDEN_DIR) / "scene.png");
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  ASSERT_GT(actual.width, 0);
  // The golden image's tolerance (tests/e2e): a pixel differs when a channel is more than 16 levels off; up to
  // 0.5% of the pixels may differ, and the mean difference over all channels stays below 1 level.
  size_t differing = 0;
  double total = 0;
  for (size_t i = 0; i < actual.rgb.size(); i += 3) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(actual.rgb[i + c] - expected.rgb[i + c]);
      worst = std::max(worst, d);
      total += d;
    }
    if (worst > 16) ++differing;
  }
  const double pixels = static_cast<double>(actual.width) * actual.height;
  EXPECT_LE(differing, 0.005 * pixels) << "pixels that differ";
  EXPECT_LT(total / (pixels * 3), 1.0) << "mean difference";
#endif
}

}  // namespace
