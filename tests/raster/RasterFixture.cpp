// Helpers of the raster tests: shader tokens, small targets, vertex buffers and image comparison.
#include "RasterFixture.h"

#include <cstring>
#include <filesystem>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace raster_test {

// Builds everything a raster test needs in memory. Tokens assembles shader words by hand and Build
// runs them through the real decoder, while Scene collects vertices, indices, constants and
// textures and turns them into one DrawCall. Render executes that call on an Image, and SameImage
// compares the result with an expected Image. Usage numbers tie the pieces together: 0, 5 and 10
// in the vertex elements must match those in the shaders' Dcl calls.
uint32_t Destination(uint32_t type, uint32_t index, uint32_t mask, uint32_t modifiers) {
  return 0x80000000u | ((type & 7) << 28) | (((type >> 3) & 3) << 11) | (mask << 16) | (modifiers << 20) | index;
}

// The five-bit register type is split: its low three bits go to bits 28-30, its high two to bits
// 11-12. Type 10 (binary 01010) thus contributes 0x20000000 and 0x800.
uint32_t Source(uint32_t type, uint32_t index, uint32_t swizzle, uint32_t modifier) {
  return 0x80000000u | ((type & 7) << 28) | (((type >> 3) & 3) << 11) | (swizzle << 16) | (modifier << 24) | index;
}

Tokens& Tokens::Op(uint32_t opcode, std::initializer_list<uint32_t> parameters, uint32_t control) {
  // The parameter count goes in bits 24 and up, so opcode 1 with two parameters becomes
  // 0x02000001.
  words.push_back(opcode | (control << 16) | (static_cast<uint32_t>(parameters.size()) << 24));
  words.insert(words.end(), parameters.begin(), parameters.end());
  return *this;
}

Tokens& Tokens::Dcl(uint32_t usage, uint32_t usageIndex, uint32_t destination) {
  return Op(31, {0x80000000u | usage | (usageIndex << 16), destination});
}

// Bits 27-30 of the first word hold the texture type; 0x90000000 puts 2 there, which declares a 2D
// sampler.
Tokens& Tokens::DclSampler(uint32_t index) { return Op(31, {0x90000000u, Destination(kSampler, index)}); }

Tokens& Tokens::Def(uint32_t index, float x, float y, float z, float w) {
  uint32_t bits[4];
  float values[4] = {x, y, z, w};
  // Copies the bit patterns rather than converting the values: 1.0f must be stored as 0x3F800000,
  // not as 1.
  std::memcpy(bits, values, sizeof bits);
  return Op(81, {Destination(kConst, index), bits[0], bits[1], bits[2], bits[3]});
}

Tokens& Tokens::DefI(uint32_t index, int x, int y, int z, int w) {
  return Op(48, {Destination(kConstInt, index), uint32_t(x), uint32_t(y), uint32_t(z), uint32_t(w)});
}

std::shared_ptr<shader::Program> Tokens::Build() {
  // The end token goes on a copy, so the builder can still be extended or built again.
  std::vector<uint32_t> all = words;
  all.push_back(0x0000FFFF);
  auto program = std::make_shared<shader::Program>();
  std::string error;
  // EXPECT_TRUE doesn't stop the test, so after a decode error the caller still receives a
  // non-null program.
  EXPECT_TRUE(shader::Decode(all.data(), all.size(), *program, error)) << error;
  return program;
}

std::shared_ptr<shader::Program> PassThroughVertexShader() {
  return Tokens(0xFFFE0300)
      .Dcl(0, 0, Destination(kInput, 0))
      .Dcl(10, 0, Destination(kInput, 1))
      .Dcl(5, 0, Destination(kInput, 2))
      .Dcl(0, 0, Destination(kOutput, 0))
      .Dcl(10, 0, Destination(kOutput, 1))
      .Dcl(5, 0, Destination(kOutput, 2))
      .Op(1, {Destination(kOutput, 0), Source(kInput, 0)})
      .Op(1, {Destination(kOutput, 1), Source(kInput, 1)})
      .Op(1, {Destination(kOutput, 2), Source(kInput, 2)})
      .Build();
}

std::shared_ptr<shader::Program> ColorPixelShader() {
  return Tokens(0xFFFF0300)
      .Dcl(10, 0, Destination(kInput, 0))
      .Op(1, {Destination(kColorOut, 0), Source(kInput, 0)})
      .Build();
}

// The texture coordinate arrives in input 0 although the vertex shader writes it to output 2,
// because shader model 3.0 links the stages by usage, not by register number.
std::shared_ptr<shader::Program> TexturePixelShader() {
  return Tokens(0xFFFF0300)
      .Dcl(5, 0, Destination(kInput, 0, 0x3))
      .DclSampler(0)
      .Op(66, {Destination(kTemp, 0), Source(kInput, 0), Source(kSampler, 0)})
      .Op(1, {Destination(kColorOut, 0), Source(kTemp, 0)})
      .Build();
}

std::shared_ptr<shader::Program> ConstantPixelShader() {
  return Tokens(0xFFFF0300).Op(1, {Destination(kColorOut, 0), Source(kConst, 0)}).Build();
}

// Inverts the viewport transform, so tests can place vertices in pixels. With width 64 and w 2, sx
// 16 gives nx -0.5 and a stored x of -1, which the perspective divide turns back into -0.5. Y is
// flipped because clip space points up; w must not be zero.
Vertex ScreenVertex(float sx, float sy, float z, int width, int height, uint32_t color, float u, float v, float w) {
  float nx = sx / width * 2.0f - 1.0f;
  float ny = 1.0f - sy / height * 2.0f;
  return {nx * w, ny * w, z * w, w, color, u, v};
}

Scene::Scene() {
  // Offsets must follow the layout of Vertex: 16 bytes of position, 4 of color, then u and v.
  elements[0] = {0, 0, 3, 0, 0, 0};    // FLOAT4 POSITION
  elements[1] = {0, 16, 4, 0, 10, 0};  // D3DCOLOR COLOR
  elements[2] = {0, 20, 1, 0, 5, 0};   // FLOAT2 TEXCOORD
}

void Scene::Triangle(const Vertex& a, const Vertex& b, const Vertex& c) {
  // Taken before the pushes, so the indices point at the new vertices: a second triangle gets 3,
  // 4, 5.
  uint32_t base = static_cast<uint32_t>(vertices.size());
  vertices.push_back(a);
  vertices.push_back(b);
  vertices.push_back(c);
  indices.insert(indices.end(), {base, base + 1, base + 2});
}

// The result points into this scene and the image instead of owning their data. Both must outlive
// its use, and adding triangles afterwards may reallocate the vectors and leave its pointers
// dangling.
raster::DrawCall Scene::Call(Image& image) {
  raster::DrawCall draw;
  draw.vertexShader = vertexShader.get();
  draw.pixelShader = pixelShader.get();
  draw.vertexFloatConstants = vertexConstants;
  draw.pixelFloatConstants = pixelConstants;
  draw.vertexIntConstants = intConstants;
  draw.pixelIntConstants = intConstants;
  draw.vertexBoolConstants = boolConstants;
  draw.pixelBoolConstants = boolConstants;
  draw.elements = elements;
  draw.elementCount = 3;
  draw.streams[0] = {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(Vertex), 0,
                     sizeof(Vertex)};
  draw.indices = indices.data();
  draw.indexBufferSize = indices.size() * 4;
  draw.indices32 = true;
  draw.numVertices = static_cast<uint32_t>(vertices.size());
  draw.primitiveCount = static_cast<uint32_t>(indices.size() / 3);
  // Without levels, texture slot 0 keeps its default state.
  if (!levels.empty()) {
    draw.textures[0] = {levels.data(), static_cast<int>(levels.size()), textureHasAlpha};
  }
  draw.samplers[0] = sampler;
  draw.state = state;
  draw.viewport = {0, 0, image.width, image.height, 0.0f, 1.0f};
  draw.color = image.Color();
  draw.depth = image.Depth();
  return draw;
}

// Each call creates its own renderer, so none of its state carries over to the next. Nothing here
// clears the image beforehand.
void Render(Scene& scene, Image& image, const raster::RendererOptions& options) {
  raster::Renderer renderer(options);
  renderer.Draw(scene.Call(image));
  renderer.Flush();
}

// Pixels hold red in bits 16-23, green in 8-15 and blue in 0-7. Alpha is dropped, so images that
// differ only in alpha give identical PNGs.
void SavePng(const Image& image, const std::string& path) {
  std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    rgb[3 * i] = (image.pixels[i] >> 16) & 0xFF;
    rgb[3 * i + 1] = (image.pixels[i] >> 8) & 0xFF;
    rgb[3 * i + 2] = image.pixels[i] & 0xFF;
  }
  stbi_write_png(path.c_str(), image.width, image.height, 3, rgb.data(), image.width * 3);
}

::testing::AssertionResult SameImage(const Image& actual, const Image& expected, const std::string& name) {
  int differences = 0;
  std::string first;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      uint32_t a = actual.pixels[size_t(y) * actual.width + x];
      uint32_t e = expected.pixels[size_t(y) * expected.width + x];
      // Exact comparison of all 32 bits, alpha included, with no tolerance.
      if (a != e) {
        // The post-increment counts every mismatch but lets only the first, in row order, be
        // described.
        if (differences++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "first at (%d, %d): actual %08X expected %08X", x, y, a, e);
          first = text;
        }
      }
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  // Reached only on a mismatch; a directory that already exists is no error.
  std::filesystem::create_directories(RASTER_TEST_OUTPUT);
  std::string base = std::string(RASTER_TEST_OUTPUT) + "/" + name;
  SavePng(actual, base + "-actual.png");
  SavePng(expected, base + "-expected.png");
  return ::testing::AssertionFailure() << differences << " pixels differ, " << first << "; images in " << base
                                       << "-{actual,expected}.png";
}

}  // namespace raster_test
