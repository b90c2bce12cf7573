// Helpers of the raster tests: shader tokens, small targets, vertex buffers and image comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/pipeline.h"
#include "shader/program.h"

namespace raster_test {

namespace shader = platform::shader;
namespace raster = platform::raster;

// Register types for the token builder.
enum : uint32_t {
  kTemp = 0, kInput = 1, kConst = 2, kAddress = 3, kTexture = 3, kRastOut = 4, kAttrOut = 5, kOutput = 6,
  kConstInt = 7, kColorOut = 8, kDepthOut = 9, kSampler = 10, kConstBool = 14, kLoop = 15, kMisc = 17,
  kLabel = 18, kPredicate = 19,
};
constexpr uint32_t kIdentity = 0xE4;

uint32_t Destination(uint32_t type, uint32_t index, uint32_t mask = 0xF, uint32_t modifiers = 0);
uint32_t Source(uint32_t type, uint32_t index, uint32_t swizzle = kIdentity, uint32_t modifier = 0);
inline uint32_t Swizzle(int x, int y, int z, int w) { return x | (y << 2) | (z << 4) | (w << 6); }

// Builds a token stream.
struct Tokens {
  std::vector<uint32_t> words;
  explicit Tokens(uint32_t version) { words.push_back(version); }
  // An instruction with its parameter tokens (the length nibble is filled in).
  Tokens& Op(uint32_t opcode, std::initializer_list<uint32_t> parameters, uint32_t control = 0);
  Tokens& Dcl(uint32_t usage, uint32_t usageIndex, uint32_t destination);
  Tokens& DclSampler(uint32_t index);
  Tokens& Def(uint32_t index, float x, float y, float z, float w);
  Tokens& DefI(uint32_t index, int x, int y, int z, int w);
  // Decodes; fails the test when the decoder refuses.
  std::shared_ptr<shader::Program> Build();
};

// vs_3_0 passing position (v0 -> o0), colour (v1 -> o1, COLOR0) and texcoord (v2 -> o2, TEXCOORD0) through.
std::shared_ptr<shader::Program> PassThroughVertexShader();
// ps_3_0 writing the interpolated colour.
std::shared_ptr<shader::Program> ColorPixelShader();
// ps_3_0 writing texture s0 at the interpolated texcoord.
std::shared_ptr<shader::Program> TexturePixelShader();
// ps_3_0 writing c0.
std::shared_ptr<shader::Program> ConstantPixelShader();

// A vertex of the test layout: clip-space position, D3DCOLOR, texcoord.
struct Vertex {
  float x, y, z, w;
  uint32_t color;
  float u, v;
};
// Screen position (pixel units, D3D9 convention) to a clip-space vertex with the given w.
Vertex ScreenVertex(float sx, float sy, float z, int width, int height, uint32_t color = 0xFFFFFFFF, float u = 0,
                    float v = 0, float w = 1.0f);

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::vector<uint16_t> depth;
  Image(int w, int h, uint32_t clearColor = 0xFF000000, uint16_t clearDepth = 0xFFFF)
      : width(w), height(h), pixels(size_t(w) * h, clearColor), depth(size_t(w) * h, clearDepth) {}
  uint32_t& At(int x, int y) { return pixels[size_t(y) * width + x]; }
  raster::ColorTarget Color() { return {pixels.data(), width, height, width}; }
  raster::DepthTarget Depth() { return {depth.data(), width, height, width}; }
};

// A draw of the test layout into an image; keeps everything it points at alive.
struct Scene {
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  std::shared_ptr<shader::Program> vertexShader = PassThroughVertexShader();
  std::shared_ptr<shader::Program> pixelShader = ColorPixelShader();
  float vertexConstants[raster::kVertexFloatConstants][4] = {};
  float pixelConstants[raster::kPixelFloatConstants][4] = {};
  int intConstants[raster::kIntConstants][4] = {};
  int boolConstants[raster::kBoolConstants] = {};
  raster::VertexElement elements[3];
  std::vector<raster::TextureLevel> levels;
  raster::SamplerState sampler;
  raster::RenderState state;
  bool textureHasAlpha = true;

  Scene();
  // Adds a triangle of three new vertices.
  void Triangle(const Vertex& a, const Vertex& b, const Vertex& c);
  raster::DrawCall Call(Image& image);
};

// Draws the scene into the image with the given renderer options.
void Render(Scene& scene, Image& image, const raster::RendererOptions& options);

// Compares two images exactly; on a difference writes both as PNG into the test output folder.
::testing::AssertionResult SameImage(const Image& actual, const Image& expected, const std::string& name);
void SavePng(const Image& image, const std::string& path);

}  // namespace raster_test
