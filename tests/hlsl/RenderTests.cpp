// The lit shaders written in HLSL, compiled and put in place of the assembled ones, draw the shipped scene as the
// golden image shows it (the assembled shaders' picture), within that image's tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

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

// Compiles assets/shaders/NAME.hlsl into DIR/OUTPUT, checked as the device would check it.
void CompileShader(const fs::path& dir, const Shader& shader) {
  const fs::path input = fs::path(SOURCE_DIR) / "assets" / "shaders" / (std::string(shader.name) + ".hlsl");
  platform::shader::hlsl::CompileOptions options;
  options.profile = shader.profile;
  platform::shader::hlsl::CompileResult result;
  ASSERT_TRUE(platform::shader::hlsl::Compile(input.string(), ReadText(input), options, result)) << result.error;
  platform::shader::Program program;
  std::string error;
  ASSERT_TRUE(platform::shader::Decode(result.tokens.data(), result.tokens.size(), program, error)) << error;
  ASSERT_TRUE(platform::shader::Validate(program, error)) << shader.name << ": " << error;
  std::ofstream out(dir / shader.output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(result.tokens.data()), static_cast<std::streamsize>(result.tokens.size() * 4));
}

// data/ as shipped in a scratch folder, with the shipped shaders compiled from HLSL in place of the assembled
// ones; the files named in `own` are left for the test to write.
void MakeData(const fs::path& root, const std::vector<std::string>& own = {}) {
  const fs::path source = fs::path(SOURCE_DIR);
  fs::create_directories(root / "data" / "shaders");
  for (const auto& entry : fs::directory_iterator(source / "data")) {
    const std::string name = entry.path().filename().string();
    if (name == "shaders" || std::find(own.begin(), own.end(), name) != own.end()) continue;
    fs::create_symlink(fs::canonical(entry.path()), root / "data" / name);
  }
  for (const Shader& shader : kShaders) CompileShader(root / "data" / "shaders", shader);
}

// Runs the viewer headless in `root` for three frames; the frame goes to root/frame.png.
void RunViewer(const fs::path& root) {
#ifdef VIEWER
  const std::string command = "cd '" + root.string() +
                              "' && env PLATFORM_HEADLESS=1 PLATFORM_FRAMES=3 PLATFORM_CAPTURE=frame.png '" VIEWER
                              "' >output.txt 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(root / "output.txt");
#endif
}

// How far two pictures of one size are apart over the rows [top, bottom): the pixels with a channel more than
// 16 levels off, and the mean difference over all channels.
struct Difference {
  size_t differing = 0;
  double mean = 0;
};
Difference Compare(const Image& a, const Image& b, int top, int bottom) {
  Difference result;
  double total = 0;
  const size_t row = static_cast<size_t>(a.width) * 3;
  for (size_t i = top * row; i < bottom * row; i += 3) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(a.rgb[i + c] - b.rgb[i + c]);
      worst = std::max(worst, d);
      total += d;
    }
    if (worst > 16) ++result.differing;
  }
  result.mean = total / (static_cast<double>(a.width) * (bottom - top) * 3);
  return result;
}

TEST(LitShadersInHlsl, DrawTheShippedSceneAsTheAssembledOnesDo) {
#ifndef VIEWER
  GTEST_SKIP() << "the viewer is not built";
#else
  Scratch scratch;
  MakeData(scratch.Path());
  RunViewer(scratch.Path());
  const Image actual = LoadPng(scratch.Path() / "frame.png");
  const Image expected = LoadPng(fs::path(GOLDEN_DIR) / "scene.png");
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  ASSERT_GT(actual.width, 0);
  // The golden image's tolerance (tests/e2e): a pixel differs when a channel is more than 16 levels off; up to
  // 0.5% of the pixels may differ, and the mean difference over all channels stays below 1 level.
  const Difference difference = Compare(actual, expected, 0, actual.height);
  const double pixels = static_cast<double>(actual.width) * actual.height;
  EXPECT_LE(difference.differing, 0.005 * pixels) << "pixels that differ";
  EXPECT_LT(difference.mean, 1.0) << "mean difference";
#endif
}

// A material whose shaders exist only in HLSL (banded light and a rim) on the cats: they change, the ground
// that the shipped material draws does not.
TEST(MaterialWrittenInHlsl, DrawsTheCatsAndLeavesTheGround) {
#ifndef VIEWER
  GTEST_SKIP() << "the viewer is not built";
#else
  Scratch scratch;
  MakeData(scratch.Path(), {"cat.mat.lua"});
  const fs::path shaders = scratch.Path() / "data" / "shaders";
  CompileShader(shaders, {"banded_vs3", "vs_3_0", "banded_vs3.vso"});
  CompileShader(shaders, {"banded_ps3", "ps_3_0", "banded_ps3.pso"});
  std::ofstream(scratch.Path() / "data" / "cat.mat.lua")
      << "return { vs_path = \"data/shaders/banded_vs3.vso\", ps_path = \"data/shaders/banded_ps3.pso\",\n"
         "  texture = \"data/textures/fur.png\", sampler = \"g_texture\", color = { 255, 244, 230 } }\n";
  RunViewer(scratch.Path());
  const Image actual = LoadPng(scratch.Path() / "frame.png");
  const Image shipped = LoadPng(fs::path(GOLDEN_DIR) / "scene.png");
  ASSERT_EQ(actual.width, shipped.width);
  ASSERT_EQ(actual.height, shipped.height);
  ASSERT_EQ(actual.height, 480);
  // The cats stand between rows 220 and 310 of the shipped view; below them only the ground is seen.
  const Difference cats = Compare(actual, shipped, 220, 310);
  const Difference ground = Compare(actual, shipped, 320, 480);
  EXPECT_GT(cats.differing, 1000u) << "the cats look as before";
  EXPECT_EQ(ground.differing, 0u);
  EXPECT_LT(ground.mean, 0.5);
#endif
}

}  // namespace
