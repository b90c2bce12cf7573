// Image tests of the software pipeline at tiny sizes: coverage rules, depth, culling, texels, interpolation,
// bad draws, and the tiled renderer against the reference path whatever the thread count.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "RasterFixture.h"
#include "raster/stages.h"
#include "shader/assemble.h"
#include "shader/isa.h"

namespace raster_test {
namespace {

const raster::RendererOptions kReference{1, true};
const raster::RendererOptions kTiled{1, false};
const raster::RendererOptions kTiledThreads{4, false};
const raster::RendererOptions kAll[] = {kReference, kTiled, kTiledThreads};

std::string Named(const char* test, const raster::RendererOptions& options) {
  return std::string(test) + (options.reference ? "-reference" : "-tiled") + std::to_string(options.threads);
}

// An image where the pixels of [x0, x1) x [y0, y1) have `inside`, the rest `outside`.
Image Rectangle(int width, int height, int x0, int y0, int x1, int y1, uint32_t inside, uint32_t outside) {
  Image image(width, height, outside);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) image.At(x, y) = inside;
  return image;
}

uint16_t QuantizedHalf() { return static_cast<uint16_t>(0.5f * 65535.0f + 0.5f); }

// Two clockwise triangles covering the screen rectangle (x0, y0)-(x1, y1).
void AddQuad(Scene& scene, float x0, float y0, float x1, float y1, float z, int w, int h, uint32_t color) {
  Vertex a = ScreenVertex(x0, y0, z, w, h, color, 0, 0);
  Vertex b = ScreenVertex(x1, y0, z, w, h, color, 1, 0);
  Vertex c = ScreenVertex(x1, y1, z, w, h, color, 1, 1);
  Vertex d = ScreenVertex(x0, y1, z, w, h, color, 0, 1);
  scene.Triangle(a, b, c);
  scene.Triangle(a, c, d);
}

TEST(RasterCoverage, PixelCentresAreAtIntegerCoordinates) {
  // Pixel x covers the point (x, y): a rectangle from 0.5 to 3.5 covers pixels 1, 2 and 3.
  for (const auto& options : kAll) {
    Scene scene;
    AddQuad(scene, 0.5f, 0.5f, 3.5f, 3.5f, 0.5f, 8, 8, 0xFFFFFFFF);
    Image image(8, 8);
    Render(scene, image, options);
    EXPECT_TRUE(SameImage(image, Rectangle(8, 8, 1, 1, 4, 4, 0xFFFFFFFF, 0xFF000000), Named("centres", options)));
  }
}

TEST(RasterCoverage, TopLeftRuleOnPixelCentres) {
  // Edges through pixel centres: the left and top ones take the pixels, the right and bottom ones do not.
  for (const auto& options : kAll) {
    Scene scene;
    AddQuad(scene, 2, 3, 6, 7, 0.5f, 8, 8, 0xFFFFFFFF);
    Image image(8, 8);
    Render(scene, image, options);
    EXPECT_TRUE(SameImage(image, Rectangle(8, 8, 2, 3, 6, 7, 0xFFFFFFFF, 0xFF000000), Named("topleft", options)));
  }
}

TEST(RasterCoverage, SharedEdgesHaveNoGapsAndNoDoubleHits) {
  // A jittered grid of triangles, both windings, covering more than the screen; with additive blending
  // every pixel must be hit exactly once.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> jitter(-1.3f, 1.3f);
  const int size = 16, cells = 5;
  const float step = 24.0f / cells;
  std::vector<std::vector<std::pair<float, float>>> grid(cells + 1, std::vector<std::pair<float, float>>(cells + 1));
  for (int j = 0; j <= cells; ++j) {
    for (int i = 0; i <= cells; ++i) {
      float x = -4.0f + i * step, y = -4.0f + j * step;
      bool inner = i > 0 && i < cells && j > 0 && j < cells;
      // Some vertices exactly on pixel centres, to exercise the tie rule.
      float dx = inner ? ((i + j) % 3 == 0 ? std::round(jitter(random)) : jitter(random)) : 0.0f;
      float dy = inner ? ((i * j) % 2 == 0 ? std::round(jitter(random)) : jitter(random)) : 0.0f;
      grid[j][i] = {std::round(x + dx), y + dy};
      if ((i + j) % 2) grid[j][i].first = x + dx;
    }
  }
  for (const auto& options : kAll) {
    Scene scene;
    scene.pixelShader = ConstantPixelShader();
    scene.pixelConstants[0][2] = 64.0f / 255.0f;
    scene.state.cullMode = 1;
    scene.state.alphaBlendEnable = 1;
    scene.state.srcBlend = 2;
    scene.state.destBlend = 2;
    scene.state.zEnable = 0;
    int n = 0;
    for (int j = 0; j < cells; ++j) {
      for (int i = 0; i < cells; ++i) {
        auto v = [&](int a, int b) { return ScreenVertex(grid[b][a].first, grid[b][a].second, 0.5f, size, size); };
        Vertex p00 = v(i, j), p10 = v(i + 1, j), p01 = v(i, j + 1), p11 = v(i + 1, j + 1);
        // Alternate the diagonal and the winding.
        if ((n++) % 2) {
          scene.Triangle(p00, p10, p11);
          scene.Triangle(p00, p01, p11);
        } else {
          scene.Triangle(p00, p10, p01);
          scene.Triangle(p10, p01, p11);
        }
      }
    }
    Image image(size, size, 0xFF000000);
    Render(scene, image, options);
    EXPECT_TRUE(SameImage(image, Image(size, size, 0xFF000040), Named("shared-edges", options)));
  }
}

TEST(RasterDepth, NearerSurfaceWinsInEitherOrderAndEqualDepthGoesToTheLater) {
  // The default LESSEQUAL at every instruction set level: the baseline tests depth a row at a time, the
  // levels with AVX2 a block at a time; a tie must pass on both.
  namespace isa = platform::isa;
  const isa::Level before = isa::Current();
  struct Case {
    float firstZ, secondZ;
    uint32_t expected;
  };
  const Case cases[] = {{0.2f, 0.6f, 0xFFFF0000}, {0.6f, 0.2f, 0xFF00FF00}, {0.4f, 0.4f, 0xFF00FF00}};
  for (int level = 0; level <= static_cast<int>(isa::Available()); ++level) {
    isa::Use(static_cast<isa::Level>(level));
    for (const auto& options : kAll) {
      for (const auto& c : cases) {
        Scene scene;
        AddQuad(scene, 0, 0, 8, 8, c.firstZ, 8, 8, 0xFFFF0000);
        AddQuad(scene, 0, 0, 8, 8, c.secondZ, 8, 8, 0xFF00FF00);
        Image image(8, 8);
        Render(scene, image, options);
        const std::string name = Named((std::string("depth-") + isa::Name(isa::Current())).c_str(), options);
        EXPECT_TRUE(SameImage(image, Image(8, 8, c.expected), name));
        EXPECT_EQ(image.depth[0], static_cast<uint16_t>(std::min(c.firstZ, c.secondZ) * 65535.0f + 0.5f)) << name;
      }
    }
  }
  isa::Use(before);
}

TEST(RasterDepth, AlphaTestDiscardsBeforeDepthIsWritten) {
  for (const auto& options : kAll) {
    for (float alpha : {0.25f, 0.75f}) {
      Scene scene;
      scene.pixelShader = ConstantPixelShader();
      scene.pixelConstants[0][0] = scene.pixelConstants[0][1] = scene.pixelConstants[0][2] = 1.0f;
      scene.pixelConstants[0][3] = alpha;
      scene.state.alphaTestEnable = 1;
      scene.state.alphaFunc = 7;  // D3DCMP_GREATEREQUAL
      scene.state.alphaRef = 128;
      AddQuad(scene, 0, 0, 8, 8, 0.5f, 8, 8, 0xFFFFFFFF);
      Image image(8, 8);
      Render(scene, image, options);
      bool kept = alpha > 0.5f;
      EXPECT_TRUE(SameImage(image, Image(8, 8, kept ? 0xFFFFFFFF : 0xFF000000), Named("alpha-test", options)));
      EXPECT_EQ(image.depth[9], kept ? QuantizedHalf() : 0xFFFF);
    }
  }
}

TEST(RasterCulling, CullModes) {
  struct Case {
    uint32_t cullMode;
    bool clockwiseDrawn, counterClockwiseDrawn;
  };
  const Case cases[] = {{3, true, 0}, {2, false, 1}, {1, true, true}};
  for (const auto& options : kAll) {
    for (const auto& c : cases) {
      for (bool clockwise : {true, false}) {
        Scene scene;
        scene.state.cullMode = c.cullMode;
        Vertex a = ScreenVertex(0, 0, 0.5f, 8, 8), b = ScreenVertex(8, 0, 0.5f, 8, 8),
               d = ScreenVertex(0, 8, 0.5f, 8, 8);
        if (clockwise) {
          scene.Triangle(a, b, d);
        } else {
          scene.Triangle(a, d, b);
        }
        Image image(8, 8);
        Render(scene, image, options);
        bool drawn = clockwise ? c.clockwiseDrawn : c.counterClockwiseDrawn;
        EXPECT_EQ(image.At(1, 1), drawn ? 0xFFFFFFFFu : 0xFF000000u) << "cull " << c.cullMode << " cw " << clockwise;
      }
    }
  }
}

// A 4x4 texture whose texel (x, y) is 0xFF000000 | x << 20 | y << 12 | 0x33.
std::vector<uint32_t> CheckerTexels() {
  std::vector<uint32_t> texels(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) texels[y * 4 + x] = 0xFF000000u | (uint32_t(x + 1) << 20) | (uint32_t(y + 1) << 12) | 0x33;
  return texels;
}

TEST(RasterTexture, PointSamplingWithWrap) {
  std::vector<uint32_t> texels = CheckerTexels();
  for (const auto& options : kAll) {
    for (float repeat : {1.0f, 2.0f}) {
      Scene scene;
      scene.pixelShader = TexturePixelShader();
      scene.levels = {{texels.data(), 4, 4, 4}};
      Vertex a = ScreenVertex(0, 0, 0.5f, 16, 16, 0, 0, 0), b = ScreenVertex(16, 0, 0.5f, 16, 16, 0, repeat, 0),
             c = ScreenVertex(16, 16, 0.5f, 16, 16, 0, repeat, repeat), d = ScreenVertex(0, 16, 0.5f, 16, 16, 0, 0, repeat);
      scene.Triangle(a, b, c);
      scene.Triangle(a, c, d);
      Image image(16, 16);
      Render(scene, image, options);
      Image expected(16, 16);
      int block = static_cast<int>(4 / repeat);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) expected.At(x, y) = texels[((y / block) % 4) * 4 + (x / block) % 4];
      EXPECT_TRUE(SameImage(image, expected, Named("texels", options)));
    }
  }
}

TEST(RasterTexture, SampledChannelsAreTheBytesOver255WhateverTheLaneCount) {
  // A 16x16 level whose 256 texels hold every byte value in every channel; each lane reads one texel at
  // its centre, some repeats away from the first, so every path gives exactly byte / 255.
  std::vector<uint32_t> texels(256);
  for (uint32_t i = 0; i < 256; ++i) texels[i] = i << 24 | (255 - i) << 16 | ((i * 7) & 255) << 8 | ((i * 13 + 5) & 255);
  const raster::TextureLevel level{texels.data(), 16, 16, 16};
  struct Case {
    const char* name;
    uint32_t address, filter;
    shader::TextureMode mode;
    bool inPlace;  // results written over the coordinates
  };
  const Case cases[] = {
      {"wrap point", 1, 1, shader::TextureMode::kImplicit, false},
      {"wrap point in place", 1, 1, shader::TextureMode::kImplicit, true},
      {"wrap point projected", 1, 1, shader::TextureMode::kProject, false},
      {"mirror point", 2, 1, shader::TextureMode::kImplicit, false},
      {"wrap linear at texel centres", 1, 2, shader::TextureMode::kImplicit, false},
  };
  auto state = std::make_unique<raster::DrawState>();
  state->textures[0] = {&level, 1, true};
  for (const Case& c : cases) {
    for (bool alpha : {true, false}) {
      for (int lanes : {1, 5, 8, 13, 32, 64}) {
        state->textures[0].hasAlpha = alpha;
        state->samplers[0].addressU = state->samplers[0].addressV = c.address;
        state->samplers[0].magFilter = state->samplers[0].minFilter = c.filter;
        const float repeat = c.address == 2 ? 2.0f : -3.0f;  // mirror: an even number of repeats reads the same
        for (int first = 0; first < 256; first += lanes) {
          float coordinate[4][64], result[4][64];
          int texel[64];
          for (int l = 0; l < lanes; ++l) {
            texel[l] = (first + l * 37) % 256;
            const float q = c.mode == shader::TextureMode::kProject ? 2.0f : 1.0f;
            coordinate[0][l] = ((texel[l] % 16 + 0.5f) / 16.0f + repeat) * q;
            coordinate[1][l] = ((texel[l] / 16 + 0.5f) / 16.0f - repeat) * q;
            coordinate[2][l] = 0.0f;
            coordinate[3][l] = q;
          }
          shader::SampleRequest request;
          request.mode = c.mode;
          request.lanes = lanes;
          request.quads = true;
          for (int k = 0; k < 4; ++k) {
            request.coordinate[k] = coordinate[k];
            request.result[k] = c.inPlace ? coordinate[k] : result[k];
          }
          raster::SampleTextures(state.get(), request);
          for (int l = 0; l < lanes; ++l) {
            const uint32_t t = texels[texel[l]];
            const float expected[4] = {float((t >> 16) & 255) / 255.0f, float((t >> 8) & 255) / 255.0f,
                                       float(t & 255) / 255.0f, alpha ? float(t >> 24) / 255.0f : 1.0f};
            for (int k = 0; k < 4; ++k) {
              ASSERT_EQ(std::bit_cast<uint32_t>(request.result[k][l]), std::bit_cast<uint32_t>(expected[k]))
                  << c.name << ", " << lanes << " lanes, texel " << texel[l] << ", channel " << k;
            }
          }
        }
      }
    }
  }
}

TEST(RasterTexture, UnboundSamplerReadsOpaqueBlack) {
  Scene scene;
  scene.pixelShader = TexturePixelShader();
  AddQuad(scene, 0, 0, 4, 4, 0.5f, 4, 4, 0xFFFFFFFF);
  Image image(4, 4, 0xFF123456);
  Render(scene, image, kTiled);
  EXPECT_TRUE(SameImage(image, Image(4, 4, 0xFF000000), "unbound"));
}

TEST(RasterInterpolation, ColoursArePerspectiveCorrect) {
  // A triangle whose vertices have different w: the colour at a pixel follows the perspective-correct
  // barycentrics (within one step of 8 bits).
  for (const auto& options : kAll) {
    Scene scene;
    const int size = 16;
    Vertex a = ScreenVertex(0, 0, 0.5f, size, size, 0xFFFF0000, 0, 0, 1.0f);
    Vertex b = ScreenVertex(16, 0, 0.5f, size, size, 0xFF00FF00, 0, 0, 4.0f);
    Vertex c = ScreenVertex(0, 16, 0.5f, size, size, 0xFF0000FF, 0, 0, 2.0f);
    scene.Triangle(a, b, c);
    Image image(size, size);
    Render(scene, image, options);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x + y < size; ++x) {
        if (x + y == 15) continue;  // on the far edge; may belong to no one
        float l1 = x / 16.0f, l2 = y / 16.0f, l0 = 1.0f - l1 - l2;
        float p0 = l0 / 1.0f, p1 = l1 / 4.0f, p2 = l2 / 2.0f, sum = p0 + p1 + p2;
        float expected[3] = {p0 / sum, p1 / sum, p2 / sum};
        uint32_t pixel = image.At(x, y);
        int actual[3] = {int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)};
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(actual[k], expected[k] * 255.0f, 1.01f) << "pixel " << x << "," << y << " channel " << k;
        }
      }
    }
  }
}

TEST(RasterClipping, NearPlaneAndBehindTheEye) {
  for (const auto& options : kAll) {
    // Entirely behind the near plane: nothing.
    Scene behind;
    behind.Triangle({-1, -1, -0.5f, 1, 0xFFFFFFFF, 0, 0}, {1, 1, -0.5f, 1, 0xFFFFFFFF, 0, 0},
                    {1, -1, -0.5f, 1, 0xFFFFFFFF, 0, 0});
    Image image(8, 8);
    Render(behind, image, options);
    EXPECT_TRUE(SameImage(image, Image(8, 8), Named("behind", options)));

    // A quad crossing z = 0 in its middle: the left half (z >= 0) remains.
    Scene crossing;
    Vertex a{-1, 1, 1, 1, 0xFFFFFFFF, 0, 0}, b{1, 1, -1, 1, 0xFFFFFFFF, 0, 0}, c{1, -1, -1, 1, 0xFFFFFFFF, 0, 0},
        d{-1, -1, 1, 1, 0xFFFFFFFF, 0, 0};
    crossing.Triangle(a, b, c);
    crossing.Triangle(a, c, d);
    Image half(8, 8);
    Render(crossing, half, options);
    EXPECT_TRUE(SameImage(half, Rectangle(8, 8, 0, 0, 4, 8, 0xFFFFFFFF, 0xFF000000), Named("near", options)));

    // A huge triangle far beyond the guard band still fills the screen exactly.
    Scene huge;
    huge.Triangle({-1e5f, 1e5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {1e5f, 1e5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                  {0, -1e5f, 0.5f, 1, 0xFFFFFFFF, 0, 0});
    Image full(8, 8);
    Render(huge, full, options);
    EXPECT_TRUE(SameImage(full, Image(8, 8, 0xFFFFFFFF), Named("huge", options)));
  }
}

TEST(RasterClipping, FarCornersAreClippedToTheGuardBandWithoutLosingTheEdges) {
  // Corners at any finite distance: clipping leaves every corner in the guard band (whose snapped positions
  // setup's fixed point holds) and keeps the edges that cross the screen where they are. Axis-aligned edges
  // from far corners stay exact at any magnitude; a slanted one, as long as double precision holds its ends.
  struct Case {
    const char* name;
    float m;     // the distance of the far corners, in clip space at w = 1
    int shape;   // 0: covers the screen, 1: an edge at y = 0.3, 2: an edge at x = -0.45, 3: y = 0.75 x
    float w;     // every coordinate times this
  };
  const Case cases[] = {
      {"covers at 2^20", 0x1p20f, 0, 1},     {"covers at 2^40", 0x1p40f, 0, 1},
      {"covers at 2^100", 0x1p100f, 0, 1},   {"covers at 3e38", 3e38f, 0, 1},
      {"covers at 2^60, w 2^-16", 0x1p60f, 0, 0x1p-16f}, {"covers at 2^30, w 2^60", 0x1p30f, 0, 0x1p60f},
      {"y edge at 2^30", 0x1p30f, 1, 1},     {"y edge at 2^120", 0x1p120f, 1, 1},
      {"x edge at 2^50", 0x1p50f, 2, 1},     {"x edge at 3e38", 3e38f, 2, 1},
      {"slant at 2^24", 0x1p24f, 3, 1},      {"slant at 2^40", 0x1p40f, 3, 1},
      {"slant at 2^30, w 2^-10", 0x1p30f, 3, 0x1p-10f},
  };
  const int size = 7;  // no pixel centre on any of the edges above
  for (const auto& options : kAll) {
    for (const auto& c : cases) {
      const float m = c.m;
      float corners[3][2];
      std::function<bool(double, double)> inside;
      switch (c.shape) {
        case 0:
          corners[0][0] = -m, corners[0][1] = m, corners[1][0] = m, corners[1][1] = m, corners[2][0] = 0, corners[2][1] = -m;
          inside = [](double, double) { return true; };
          break;
        case 1:
          corners[0][0] = -m, corners[0][1] = 0.3f, corners[1][0] = m, corners[1][1] = 0.3f, corners[2][0] = 0, corners[2][1] = -m;
          inside = [](double, double y) { return y < 0.3; };
          break;
        case 2:
          corners[0][0] = -0.45f, corners[0][1] = m, corners[1][0] = m, corners[1][1] = 0, corners[2][0] = -0.45f, corners[2][1] = -m;
          inside = [](double x, double) { return x > -0.45; };
          break;
        default:
          corners[0][0] = -m, corners[0][1] = -0.75f * m, corners[1][0] = -m, corners[1][1] = m, corners[2][0] = m, corners[2][1] = 0.75f * m;
          inside = [](double x, double y) { return y > 0.75 * x; };
          break;
      }
      Scene scene;
      scene.state.cullMode = 1;
      Vertex v[3];
      for (int k = 0; k < 3; ++k) v[k] = {corners[k][0] * c.w, corners[k][1] * c.w, 0.5f * c.w, c.w, 0xFFFFFFFF, 0, 0};
      scene.Triangle(v[0], v[1], v[2]);
      Image image(size, size);
      Render(scene, image, options);
      Image expected(size, size);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          if (inside(2.0 * x / size - 1.0, 1.0 - 2.0 * y / size)) expected.At(x, y) = 0xFFFFFFFF;
      EXPECT_TRUE(SameImage(image, expected, Named("far-corners", options))) << c.name;
    }
  }
}

// The image of AddQuad(0, 0, 8, 8) when only its first triangle (upper right, x >= y) is drawn.
Image FirstTriangleOnly() {
  Image expected(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) expected.At(x, y) = x >= y ? 0xFFFFFFFFu : 0xFF000000u;
  return expected;
}

TEST(RasterBadInput, DrawsThatReadPastTheirBuffersDrawOnlyTheSoundTriangles) {
  struct Case {
    const char* name;
    void (*change)(raster::DrawCall&);
    int trianglesLeft;  // 0 none, 1 the first, 2 both
  };
  const Case cases[] = {
      {"index naming one past the vertices", [](raster::DrawCall& d) { const_cast<uint32_t*>(static_cast<const uint32_t*>(d.indices))[4] = 6; }, 1},
      {"index buffer shorter than the draw", [](raster::DrawCall& d) { d.indexBufferSize = 10; }, 0},
      {"index buffer ends inside triangle 1", [](raster::DrawCall& d) { d.indexBufferSize = 20; }, 1},
      {"start index past the buffer", [](raster::DrawCall& d) { d.startIndex = 1000; }, 0},
      {"vertex buffer shorter than the vertices", [](raster::DrawCall& d) { d.streams[0].size = 3 * 28 + 10; }, 1},
      {"numVertices below the indices", [](raster::DrawCall& d) { d.numVertices = 3; }, 1},
      {"minVertexIndex above the indices", [](raster::DrawCall& d) { d.minVertexIndex = 4; d.numVertices = 2; }, 0},
      {"base vertex index negative", [](raster::DrawCall& d) { d.baseVertexIndex = -4; }, 0},
      {"base vertex index past the buffer", [](raster::DrawCall& d) { d.baseVertexIndex = 0x7FFFFFFF; }, 0},
      {"primitive count past the index buffer", [](raster::DrawCall& d) { d.primitiveCount = 0xFFFFFFFF; }, 2},
      {"no pixel shader", [](raster::DrawCall& d) { d.pixelShader = nullptr; }, 0},
      {"no vertex shader", [](raster::DrawCall& d) { d.vertexShader = nullptr; }, 0},
      {"no declaration", [](raster::DrawCall& d) { d.elementCount = 0; }, 0},
      {"no vertex buffer", [](raster::DrawCall& d) { d.streams[0].data = nullptr; }, 0},
      {"no index buffer", [](raster::DrawCall& d) { d.indices = nullptr; }, 0},
      {"element past the stride's buffer", [](raster::DrawCall& d) { d.streams[0].offset = 1000; }, 0},
  };
  for (const auto& options : kAll) {
    for (const auto& c : cases) {
      Scene scene;
      AddQuad(scene, 0, 0, 8, 8, 0.5f, 8, 8, 0xFFFFFFFF);
      Image image(8, 8);
      raster::DrawCall draw = scene.Call(image);
      c.change(draw);
      // Buffers of exactly the stated sizes, so that a read past them is caught by the sanitizers.
      std::vector<uint8_t> vertexCopy;
      if (draw.streams[0].data) {
        vertexCopy.assign(draw.streams[0].data, draw.streams[0].data + draw.streams[0].size);
        draw.streams[0].data = vertexCopy.data();
      }
      std::vector<uint8_t> indexCopy;
      if (draw.indices) {
        const uint8_t* from = static_cast<const uint8_t*>(draw.indices);
        indexCopy.assign(from, from + draw.indexBufferSize);
        draw.indices = indexCopy.data();
      }
      raster::Renderer renderer(options);
      renderer.Draw(draw);
      renderer.Flush();
      Image expected = c.trianglesLeft == 1 ? FirstTriangleOnly() : Image(8, 8, c.trianglesLeft ? 0xFFFFFFFF : 0xFF000000);
      EXPECT_TRUE(SameImage(image, expected, Named("bad-input", options))) << c.name;
    }
  }
}

// Pixel shaders for the path comparisons: straight-line (the compiled path, with steps that run once per
// draw and copies that are forwarded), with texkill (depth after shading), and with flow control that
// differs between pixels (the interpreter on wide batches).
std::shared_ptr<shader::Program> AssembledShader(const std::string& text) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(shader::Assemble(text, tokens, error)) << error;
  auto program = std::make_shared<shader::Program>();
  EXPECT_TRUE(shader::Decode(tokens.data(), tokens.size(), *program, error)) << error;
  return program;
}

const char* const kPathShaders[] = {
    R"(ps_3_0
dcl_color v0
dcl_texcoord0 v1.xy
dcl_2d s0
def c1, 0.25, 0.5, 0.5, 0
texld r0, v1, s0
mov r5.xyz, c1
nrm r2.xyz, r5
dp3 r3.x, r2, c1
mov r4, v0
mul r0, r0, r3.x
mul oC0, r0, r4
)",
    R"(ps_3_0
dcl_color v0
dcl_texcoord0 v1.xy
dcl_2d s0
def c0, -0.5, -0.5, 0, 0
add r1, v1.xyxy, c0
texkill r1.xy
texld r0, v1, s0
mul oC0, r0, v0
)",
    R"(ps_3_0
dcl_color v0
dcl_texcoord0 v1.xy
dcl_2d s0
def c0, 0.5, 0.25, 1, 0
texld r0, v1, s0
if_gt v0.x, c0.x
mul r0, r0, v0
else
add r0, r0, c0.y
endif
dsx r1, v1
add oC0, r0, r1.x
)",
};

// A random scene of overlapping textured triangles with depth, drawn by every path.
void RandomScene(Scene& scene, std::mt19937& random, int width, int height, std::vector<uint32_t>& texels,
                 const char* pixelShader) {
  std::uniform_real_distribution<float> position(-0.3f, 1.3f), depth(0.0f, 1.0f), w(0.5f, 3.0f), uv(-1.0f, 2.0f);
  std::uniform_int_distribution<uint32_t> color(0, 0xFFFFFF);
  scene.pixelShader = AssembledShader(pixelShader);
  scene.levels = {{texels.data(), 4, 4, 4}};
  scene.state.cullMode = 1;
  for (int t = 0; t < 60; ++t) {
    Vertex v[3];
    for (auto& vertex : v) {
      vertex = ScreenVertex(position(random) * width, position(random) * height, depth(random), width, height,
                            0xFF000000u | color(random), uv(random), uv(random), w(random));
    }
    scene.Triangle(v[0], v[1], v[2]);
  }
}

// Triangles whose clip-space values have any exponent a float holds, of either sign (w too), as meshes with
// random bits in their positions give, and the far corners of one such mesh.
void AddFarTriangles(Scene& scene, std::mt19937& random, int count) {
  std::uniform_int_distribution<int> exponent(-24, 127), sign(0, 1);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f), depth(0.0f, 1.0f);
  std::uniform_int_distribution<uint32_t> color(0, 0xFFFFFF);
  auto value = [&] { return (sign(random) ? -1.0f : 1.0f) * std::ldexp(mantissa(random), exponent(random)); };
  auto vertex = [&] {
    const float w = sign(random) && sign(random) ? -value() : std::fabs(value());
    return Vertex{value(), value(), depth(random) * w, w, 0xFF000000u | color(random), depth(random), depth(random)};
  };
  for (int t = 0; t < count; ++t) scene.Triangle(vertex(), vertex(), vertex());
  scene.Triangle({0.5f, -1.6e20f, 0.5f, 1, 0xFF20A040, 0, 0}, {5.6e26f, 0.25f, 0.5f, 1, 0xFF20A040, 1, 0},
                 {-0.5f, 5.6e26f, 0.5f, 1, 0xFF20A040, 0, 1});
}

TEST(RasterPaths, TiledRendererEqualsReferenceWhateverTheThreadCount) {
  // Exactness: identical pixels and depth. Both paths run the same per-vertex, per-triangle and per-pixel
  // arithmetic in the same order (no fused multiply-add), so nothing is left to tolerance.
  std::vector<uint32_t> texels = CheckerTexels();
  const int sizes[][2] = {{16, 16}, {37, 23}, {200, 130}};
  for (int shaderIndex = 0; shaderIndex < 3; ++shaderIndex) {
    for (int seed = 1; seed <= 3; ++seed) {
      for (const auto& size : sizes) {
        std::mt19937 random(seed);
        Scene scene;
        RandomScene(scene, random, size[0], size[1], texels, kPathShaders[shaderIndex]);
        Image reference(size[0], size[1]);
        Render(scene, reference, kReference);
        for (int threads : {1, 2, 3, 8}) {
          Image tiled(size[0], size[1]);
          Render(scene, tiled, {threads, false});
          std::string name = "paths-shader" + std::to_string(shaderIndex) + "-seed" + std::to_string(seed) + "-" +
                             std::to_string(size[0]) + "-threads" + std::to_string(threads);
          EXPECT_TRUE(SameImage(tiled, reference, name));
          EXPECT_EQ(tiled.depth, reference.depth) << name;
        }
      }
    }
  }
}

TEST(RasterPaths, DrawsOverWhatTheTargetHeldAcrossFlushesAndLeavesThePaddingAlone) {
  // Tiles are drawn in a buffer of their own: a tile that begins without a clear (a partial clear, a draw
  // in a later flush) must start from what the target holds, and the padding past a row's end (pitch >
  // width) and past the target's last tile must never be written.
  std::vector<uint32_t> texels = CheckerTexels();
  constexpr int kWidth = 150, kHeight = 70, kPitch = 160;
  auto render = [&](const raster::RendererOptions& options) {
    Image memory(kPitch, kHeight);
    std::mt19937 fill(7);
    for (uint32_t& pixel : memory.pixels) pixel = fill();
    for (uint16_t& depth : memory.depth) depth = static_cast<uint16_t>(fill());
    const raster::ColorTarget color{memory.pixels.data(), kWidth, kHeight, kPitch};
    const raster::DepthTarget depth{memory.depth.data(), kWidth, kHeight, kPitch};
    raster::Renderer renderer(options);
    std::mt19937 random(11);
    for (int flush = 0; flush < 2; ++flush) {
      // The first flush clears colour alone over part of the target; the second draws with no clear.
      if (flush == 0) renderer.Clear(color, depth, true, 0xFF204060u, false, 0.0f, {10, 5, 100, 40, 0, 1});
      Scene scene;
      RandomScene(scene, random, kWidth, kHeight, texels, kPathShaders[0]);
      raster::DrawCall call = scene.Call(memory);
      call.color = color;
      call.depth = depth;
      call.viewport = {0, 0, kWidth, kHeight, 0, 1};
      renderer.Draw(call);
      renderer.Flush();
    }
    return memory;
  };
  const Image reference = render(kReference);
  for (int threads : {1, 3}) {
    const Image tiled = render({threads, false});
    EXPECT_TRUE(SameImage(tiled, reference, "held-threads" + std::to_string(threads)));
    EXPECT_EQ(tiled.depth, reference.depth) << threads;
  }
  Image untouched(kPitch, kHeight);
  std::mt19937 fill(7);
  for (uint32_t& pixel : untouched.pixels) pixel = fill();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = kWidth; x < kPitch; ++x) ASSERT_EQ(reference.pixels[y * kPitch + x], untouched.pixels[y * kPitch + x]);
  }
}

TEST(RasterPaths, DrawsAfterAWholeClearSeeTheClearedValuesOnEveryPath) {
  // A clear of a whole tile reaches its buffer only where a draw writes, and the rest of the tile is stored
  // from the clear's values: the first draw into a tile and a later one must see the cleared colour and depth
  // on every path that reads them (blending, the alpha and depth tests before and after shading, write masks).
  std::vector<uint32_t> texels = CheckerTexels();
  texels[5] = 0x80FF8040;  // some alpha to blend and test with
  struct Case {
    const char* name;
    int shader;
    void (*set)(raster::RenderState&);
  };
  const Case cases[] = {
      {"plain", 0, [](raster::RenderState&) {}},
      {"texkill", 1, [](raster::RenderState&) {}},
      {"flow", 2, [](raster::RenderState&) {}},
      {"blend", 0, [](raster::RenderState& s) { s.alphaBlendEnable = 1, s.srcBlend = 5, s.destBlend = 6; }},
      {"alpha test", 0, [](raster::RenderState& s) { s.alphaTestEnable = 1, s.alphaFunc = 5, s.alphaRef = 0x90; }},
      {"no depth write", 0, [](raster::RenderState& s) { s.zWriteEnable = 0; }},
      {"no depth test", 1, [](raster::RenderState& s) { s.zEnable = 0; }},
      {"colour mask", 0, [](raster::RenderState& s) { s.colorWriteEnable = 5; }},
      {"greater", 0, [](raster::RenderState& s) { s.zFunc = 5; }},
  };
  constexpr int kWidth = 150, kHeight = 70;
  for (const Case& c : cases) {
    auto render = [&](const raster::RendererOptions& options) {
      Image image(kWidth, kHeight);
      std::mt19937 fill(3);
      for (uint32_t& pixel : image.pixels) pixel = fill();
      for (uint16_t& depth : image.depth) depth = static_cast<uint16_t>(fill());
      raster::Renderer renderer(options);
      renderer.Clear(image.Color(), image.Depth(), true, 0xFF204060u, true, 0.6f, {0, 0, kWidth, kHeight, 0, 1});
      std::mt19937 random(5);
      Scene scenes[2];  // read at the flush
      for (Scene& scene : scenes) {
        RandomScene(scene, random, kWidth, kHeight, texels, kPathShaders[c.shader]);
        c.set(scene.state);
        renderer.Draw(scene.Call(image));
      }
      renderer.Flush();
      return image;
    };
    const Image reference = render(kReference);
    for (int threads : {1, 3}) {
      const Image tiled = render({threads, false});
      const std::string name = std::string("cleared-") + c.name + "-threads" + std::to_string(threads);
      EXPECT_TRUE(SameImage(tiled, reference, name));
      EXPECT_EQ(tiled.depth, reference.depth) << name;
    }
  }
}

// Straight-line shaders of their own (no other test makes their kernels), one sampling inline and packing
// its colour, one with texkill and a sampler it calls.
const char* const kSwitchShaders[] = {
    R"(ps_3_0
dcl_color v0
dcl_texcoord0 v1.xy
dcl_2d s0
def c2, 0.75, 0.5, 0.25, 1
texld r6, v1, s0
mad r7, r6, c2, v0
mul oC0, r7, c2.yyyw
)",
    R"(ps_3_0
dcl_color v0
dcl_texcoord0 v1.xy
dcl_2d s0
def c3, -0.25, -0.5, 0.5, 0
add r9, v1.yxyx, c3
texkill r9.xy
texldp r8, v1, s0
add oC0, r8, v0.zyxw
)",
};

TEST(RasterPaths, DrawsBeforeAndAfterTheirKernelsArriveGiveTheSamePixels) {
  // The first draw of a frame runs its steps while its kernels are made elsewhere; the second, drawn into the
  // same targets once they are ready, runs machine code. The frame equals one drawn by either alone. The thread
  // is kept from making them meanwhile by a pause (the first shader) or by the hold until a frame is shown
  // (the second), which the next Present lifts.
  std::vector<uint32_t> texels = CheckerTexels();
  const shader::KernelTiming original = shader::GetKernelTiming();
  for (int shaderIndex = 0; shaderIndex < 2; ++shaderIndex) {
    std::mt19937 random(11 + shaderIndex);
    Scene first, second;
    RandomScene(first, random, 70, 45, texels, kSwitchShaders[shaderIndex]);
    RandomScene(second, random, 70, 45, texels, kSwitchShaders[shaderIndex]);
    auto frame = [&](Image& image, const std::function<void()>& between) {
      raster::Renderer renderer({4, false});
      renderer.Draw(first.Call(image));
      renderer.Flush();  // a draw's pixel shader gets its kernel when its queue is flushed
      between();
      renderer.Draw(second.Call(image));
      renderer.Flush();
    };
    const std::string name = "switch-shader" + std::to_string(shaderIndex);

    shader::SetKernelTiming(shader::KernelTiming::kOff);
    Image steps(70, 45);
    frame(steps, [] {});

    shader::SetKernelTiming(shader::KernelTiming::kBackground);
    const bool pause = shaderIndex == 0;
    if (pause) {
      shader::PauseKernelCompiler(true);
    } else {
      shader::HoldKernelsUntilFirstFrame();
    }
    const shader::KernelCounts before = shader::GetKernelCounts();
    Image switched(70, 45);
    shader::KernelCounts held, ready;
    frame(switched, [&] {
      held = shader::GetKernelCounts();
      if (pause) {
        shader::PauseKernelCompiler(false);
      } else {
        shader::FirstFrameShown();
      }
      shader::WaitForKernels();
      ready = shader::GetKernelCounts();
    });
    const shader::KernelCounts after = shader::GetKernelCounts();
    EXPECT_TRUE(SameImage(switched, steps, name + "-switched"));
    EXPECT_EQ(switched.depth, steps.depth) << name;

    shader::SetKernelTiming(shader::KernelTiming::kWait);
    Image kernels(70, 45);
    frame(kernels, [] {});
    EXPECT_TRUE(SameImage(kernels, steps, name + "-kernels"));
    EXPECT_EQ(kernels.depth, steps.depth) << name;
    shader::SetKernelTiming(original);

    if (after.attached == ready.attached) GTEST_SKIP() << "built without machine-code kernels";
    // The held first draw ran its steps (its pixel shader's kernel was new); the second found its kernels.
    EXPECT_GT(held.deferred, before.deferred) << name;
    EXPECT_EQ(after.deferred, ready.deferred) << name;
  }
}

TEST(RasterDepth, EveryComparisonFunctionWithAndWithoutTheWrite) {
  // D3DRS_ZFUNC (D3DCMP_NEVER 1 .. ALWAYS 8) of the incoming depth against what the buffer holds, before
  // shading and after it (a pixel shader with texkill), with D3DRS_ZWRITEENABLE on and off, at every
  // instruction set level: a passing pixel takes the colour and, with the write, its depth.
  namespace isa = platform::isa;
  const isa::Level before = isa::Current();
  const uint16_t stored = QuantizedHalf();
  const float incoming[] = {0.25f, 0.5f, 0.75f};  // less, equal, greater than what is stored
  const char* const kTexkill = "ps_3_0\ndcl_color v0\ntexkill v0\nmov oC0, v0\n";
  for (int level = 0; level <= static_cast<int>(isa::Available()); ++level) {
    isa::Use(static_cast<isa::Level>(level));
    for (const auto& options : kAll) {
      for (bool late : {false, true}) {
        for (uint32_t function = 1; function <= 8; ++function) {
          for (uint32_t write = 0; write <= 1; ++write) {
            for (int order = 0; order < 3; ++order) {
              Scene scene;
              if (late) scene.pixelShader = AssembledShader(kTexkill);
              scene.state.zFunc = function;
              scene.state.zWriteEnable = write;
              AddQuad(scene, 0, 0, 16, 4, incoming[order], 16, 4, 0xFF00FF00);
              Image image(16, 4, 0xFF000000, stored);
              Render(scene, image, options);
              const bool passes = ((function - 1) >> order) & 1;  // D3DCMP less one: less 1, equal 2, greater 4
              const uint16_t depth = static_cast<uint16_t>(incoming[order] * 65535.0f + 0.5f);
              const std::string name = Named((std::string("zfunc-") + isa::Name(isa::Current()) + "-" +
                                              std::to_string(function) + (write ? "-write" : "") + (late ? "-late" : "") +
                                              "-" + std::to_string(order)).c_str(),
                                             options);
              EXPECT_TRUE(SameImage(image, Image(16, 4, passes ? 0xFF00FF00 : 0xFF000000), name));
              EXPECT_EQ(image.depth, std::vector<uint16_t>(16 * 4, passes && write ? depth : stored)) << name;
            }
          }
        }
      }
    }
  }
  isa::Use(before);
}

TEST(RasterPaths, EveryInstructionSetLevelDrawsTheSameBits) {
  // Each level the processor has runs its own rasterization, interpolation, sampling and interpreter
  // (PLATFORM_ISA): its pixels and depth must equal the baseline's exactly, whatever the sampler and blend.
  namespace isa = platform::isa;
  const isa::Level before = isa::Current();
  if (isa::Available() == isa::Level::kSse2) GTEST_SKIP() << "this processor runs the baseline only";
  struct Case {
    const char* name;
    uint32_t filter, address;
    bool blend;
    bool far = false;  // with AddFarTriangles
  };
  const Case cases[] = {
      {"point wrap", 1, 1, false}, {"linear clamp", 2, 3, false}, {"linear mirror", 2, 2, true},
      {"point border", 1, 4, true}, {"point mirror once", 1, 5, false}, {"far corners", 1, 1, false, true},
  };
  std::vector<uint32_t> texels = CheckerTexels();
  texels[5] = 0x80FF8040;  // some alpha to blend with
  for (int shaderIndex = 0; shaderIndex < 3; ++shaderIndex) {
    for (const Case& c : cases) {
      std::mt19937 random(shaderIndex + 11);
      Scene scene;
      RandomScene(scene, random, 75, 50, texels, kPathShaders[shaderIndex]);
      if (c.far) AddFarTriangles(scene, random, 30);
      scene.sampler.magFilter = scene.sampler.minFilter = c.filter;
      scene.sampler.addressU = scene.sampler.addressV = c.address;
      scene.sampler.borderColor = 0x80123456;
      scene.state.alphaBlendEnable = c.blend;
      scene.state.srcBlend = 5;   // SRCALPHA
      scene.state.destBlend = 6;  // INVSRCALPHA
      std::vector<Image> baseline;
      for (int level = 0; level <= static_cast<int>(isa::Available()); ++level) {
        isa::Use(static_cast<isa::Level>(level));
        for (const auto& options : kAll) {
          Image image(75, 50);
          Render(scene, image, options);
          const size_t k = &options - kAll;
          if (level == 0) {
            baseline.push_back(image);
            continue;
          }
          const std::string name = std::string("levels-") + isa::Name(static_cast<isa::Level>(level)) + "-shader" +
                                   std::to_string(shaderIndex) + "-" + Named(c.name, options);
          EXPECT_TRUE(SameImage(image, baseline[k], name));
          EXPECT_EQ(image.depth, baseline[k].depth) << name;
        }
      }
    }
  }
  isa::Use(before);
}

TEST(RasterPaths, TinyTrianglesOfEveryBoxShapeEqualTheReference) {
  // Setup tests the pixels of a bounding box of at most four at once, each level its own way: triangles of
  // each such box shape (and one of six, tested otherwise), both windings, corners on and beside pixel
  // centres (where the top-left rule decides), must cover what the reference covers at every level.
  namespace isa = platform::isa;
  const isa::Level before = isa::Current();
  struct Shape {
    int columns, rows;
  };
  const Shape shapes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 1}, {1, 3}, {4, 1}, {1, 4}, {2, 2}, {3, 2}};
  const int width = 64, height = 48;
  for (const Shape& shape : shapes) {
    std::mt19937 random(shape.columns * 10 + shape.rows);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), depth(0.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> color(0, 0xFFFFFF);
    Scene scene;
    scene.state.cullMode = 1;
    for (int t = 0; t < 400; ++t) {
      // A corner somewhere in a cell whose box spans the shape's pixels, half of them on a quarter-pixel grid.
      const float x = 2.0f + static_cast<float>(t % 12) * 5.0f, y = 2.0f + static_cast<float>(t / 12 % 8) * 5.5f;
      auto at = [&](float extent) {
        const float value = unit(random) * extent;
        return t % 2 ? std::round(value * 4.0f) / 4.0f : value;
      };
      auto vertex = [&] {
        return ScreenVertex(x + at(static_cast<float>(shape.columns)), y + at(static_cast<float>(shape.rows)),
                            depth(random), width, height, 0xFF000000u | color(random));
      };
      const Vertex a = vertex(), b = vertex(), c = vertex();
      scene.Triangle(a, b, c);
    }
    Image reference(width, height);
    Render(scene, reference, kReference);
    EXPECT_NE(reference.pixels, Image(width, height).pixels) << "nothing drawn";
    for (int level = 0; level <= static_cast<int>(isa::Available()); ++level) {
      isa::Use(static_cast<isa::Level>(level));
      for (int threads : {1, 3}) {
        Image tiled(width, height);
        Render(scene, tiled, {threads, false});
        const std::string name = std::string("tiny-") + isa::Name(static_cast<isa::Level>(level)) + "-" +
                                 std::to_string(shape.columns) + "x" + std::to_string(shape.rows) + "-threads" +
                                 std::to_string(threads);
        EXPECT_TRUE(SameImage(tiled, reference, name));
        EXPECT_EQ(tiled.depth, reference.depth) << name;
      }
    }
  }
  isa::Use(before);
}

TEST(RasterPaths, HugeAndSliverTrianglesEqualTheReference) {
  // The tiled walk steps edge values in 32-bit lanes and tests depth eight pixels at a time: edges whose
  // values span far more than 32 bits (vertices beyond the guard band, clipped), slivers thinner than a
  // pixel, and targets whose size is no multiple of the block (odd width and height) are where it could
  // differ from the reference.
  const int width = 131, height = 69;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> far(-60000.0f, 60000.0f), near(-10.0f, 140.0f), depth(0.0f, 1.0f);
  std::uniform_real_distribution<float> thin(-0.6f, 0.6f), slope(-3.0f, 3.0f);
  std::uniform_int_distribution<uint32_t> color(0, 0xFFFFFF);
  Scene scene;
  scene.state.cullMode = 1;
  auto vertex = [&](float x, float y) {
    return ScreenVertex(x, y, depth(random), width, height, 0xFF000000u | color(random));
  };
  for (int t = 0; t < 40; ++t) {
    // One vertex on screen and two far away: long edges crossing the tiles at every angle.
    scene.Triangle(vertex(near(random), near(random)), vertex(far(random), far(random)),
                   vertex(far(random), far(random)));
    // A sliver: two vertices close together, the third far along a steep or shallow direction.
    const float x = near(random), y = near(random), s = slope(random);
    const bool steep = t % 2 == 0;
    scene.Triangle(vertex(x, y), vertex(x + thin(random), y + thin(random)),
                   steep ? vertex(x + 90.0f * s, y + 300.0f) : vertex(x + 300.0f, y + 90.0f * s));
  }
  // And corners at any distance, clipped to the guard band (each draw on its own, so that one does not hide
  // the other).
  Scene distant;
  distant.state.cullMode = 1;
  AddFarTriangles(distant, random, 150);
  for (Scene* drawn : {&scene, &distant}) {
    Image reference(width, height);
    Render(*drawn, reference, kReference);
    EXPECT_NE(reference.pixels, Image(width, height).pixels) << "nothing drawn";
    for (int threads : {1, 3, 8}) {
      Image tiled(width, height);
      Render(*drawn, tiled, {threads, false});
      const std::string name = std::string(drawn == &distant ? "far-corners" : "huge-and-sliver") + "-threads" +
                               std::to_string(threads);
      EXPECT_TRUE(SameImage(tiled, reference, name));
      EXPECT_EQ(tiled.depth, reference.depth) << name;
    }
  }
}

TEST(RasterPaths, SmallTrianglesAcrossTileEdgesEqualTheReference) {
  // Triangles of a few pixels take the rasterizer's paths for boxes of one or two blocks, cut by a tile's
  // edge or not, and neighbouring quads of different triangles are interpolated together: with and without
  // perspective, colours that vary or that all corners share (flat), each shader, around the tile corners.
  std::vector<uint32_t> texels = CheckerTexels();
  const int width = 140, height = 80;
  struct Case {
    const char* name;
    float size;     // largest offset of a corner from the triangle's centre
    bool flatMix;   // every other triangle with one colour at all corners
    bool perspective;
  };
  const Case cases[] = {{"dots", 1.5f, false, false}, {"flat-mix", 3.0f, true, false},
                        {"perspective", 3.0f, false, true}, {"perspective-flat-mix", 6.0f, true, true}};
  for (const Case& c : cases) {
    for (int shaderIndex = 0; shaderIndex < 3; ++shaderIndex) {
      std::mt19937 random(shaderIndex + 23);
      std::uniform_real_distribution<float> near(-4.0f, 4.0f), offset(-c.size, c.size), depth(0.0f, 1.0f),
          w(0.5f, 3.0f), uv(-1.0f, 2.0f);
      std::uniform_int_distribution<int> corner(0, 5);
      std::uniform_int_distribution<uint32_t> color(0, 0xFFFFFF);
      Scene scene;
      scene.pixelShader = AssembledShader(kPathShaders[shaderIndex]);
      scene.levels = {{texels.data(), 4, 4, 4}};
      scene.state.cullMode = 1;
      for (int t = 0; t < 400; ++t) {
        // Centres on the tiles' edges and corners, and inside a tile.
        static const float kCentres[6][2] = {{64, 3}, {128, 3}, {2, 64}, {64, 64}, {128, 64}, {30, 30}};
        const int k = corner(random);
        const float cx = kCentres[k][0] + near(random), cy = kCentres[k][1] + near(random);
        const uint32_t shared = 0xFF000000u | color(random);
        Vertex v[3];
        for (auto& vertex : v) {
          const uint32_t rgb = c.flatMix && t % 2 ? shared : 0xFF000000u | color(random);
          vertex = ScreenVertex(cx + offset(random), cy + offset(random), depth(random), width, height, rgb,
                                uv(random), uv(random), c.perspective ? w(random) : 1.0f);
        }
        scene.Triangle(v[0], v[1], v[2]);
      }
      Image reference(width, height);
      Render(scene, reference, kReference);
      EXPECT_NE(reference.pixels, Image(width, height).pixels) << "nothing drawn";
      for (int threads : {1, 3}) {
        Image tiled(width, height);
        Render(scene, tiled, {threads, false});
        const std::string name = std::string("small-") + c.name + "-shader" + std::to_string(shaderIndex) +
                                 "-threads" + std::to_string(threads);
        EXPECT_TRUE(SameImage(tiled, reference, name));
        EXPECT_EQ(tiled.depth, reference.depth) << name;
      }
    }
  }
}

TEST(RasterPaths, BigIndexedMeshesEqualTheReference) {
  // A draw of tens of thousands of triangles sharing their vertices is shaded and projected in vertex order
  // before binning: a grid of them, jittered so that both faces show and most triangles hold no pixel
  // centre, with corners to clip, corners that do not project, indices outside the draw's range, both index
  // sizes and a base vertex index, and colours that most vertices share. Smaller grids are binned as they come,
  // their vertices found by index in a table, and grids whose vertices lie far apart in a wide range (spread) by
  // hashing, as is a big grid whose range is too wide to be projected first. Grids whose triangles come in no
  // spatial order have bins that name most of the range each.
  const int width = 61, height = 47;
  std::vector<uint32_t> texels = CheckerTexels();
  struct Case {
    const char* name;
    uint32_t cullMode;
    bool indices16;
    int baseVertexIndex;
    bool sharedColor;  // all but a few vertices give the same colour
    bool texcoordMoves = false;  // the position depends on a second input
    int side = 130;               // (side - 1)^2 x 2 triangles
    uint32_t spread = 1;          // grid vertex g is vertex g x spread of the draw's range
    bool shuffled = false;        // the triangles in a random order
  };
  const Case cases[] = {
      {"cull-none", 1, false, 0, false},
      {"cull-ccw-16bit", 3, true, 0, false},
      {"cull-cw-base", 2, false, -7, true},
      {"cull-none-shared-colour-16bit-base", 1, true, 5, true},
      {"position-from-two-inputs", 1, false, 0, false, true},
      {"small-cull-ccw", 3, false, 0, false, false, 40},
      {"small-cull-none-16bit-base", 1, true, 5, true, false, 40},
      {"small-cull-cw-negative-base", 2, false, -7, false, false, 40},
      {"small-sparse-range", 1, false, -3, false, false, 40, 50},
      {"big-sparse-range", 3, false, 0, true, false, 130, 5},
      {"small-shuffled-16bit-base", 1, true, 5, true, false, 40, 1, true},
      {"small-shuffled-cull-ccw", 3, false, 0, false, false, 40, 1, true},
  };
  for (const Case& c : cases) {
    const int kSide = c.side;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> jitter(-0.7f, 0.7f), depth(0.0f, 1.0f), w(0.5f, 2.0f), uv(-1.0f, 2.0f);
    std::uniform_int_distribution<uint32_t> color(0, 0xFFFFFF), pick(0, 999);
    Scene scene;
    scene.pixelShader = AssembledShader(kPathShaders[0]);
    scene.levels = {{texels.data(), 4, 4, 4}};
    scene.state.cullMode = c.cullMode;
    if (c.texcoordMoves) {
      scene.vertexShader = AssembledShader(R"(vs_3_0
dcl_position v0
dcl_color v1
dcl_texcoord v2
dcl_position o0
dcl_color o1
dcl_texcoord o2.xy
def c0, 0.02, -0.03, 0, 0
mul r0, v2.xyxx, c0
add o0, v0, r0
mov o1, v1
mov o2.xy, v2
)");
    }
    // Grid vertex g lies at g + offset in the buffer and is named by index g + offset - base.
    const int offset = std::max(c.baseVertexIndex, 0);
    scene.vertices.assign(size_t(kSide) * kSide * c.spread + offset, Vertex{0, 0, 0.5f, 1, 0xFF000000u, 0, 0});
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const float sx = (x + jitter(random)) * (width * 1.3f / kSide) - 0.15f * width;
        const float sy = (y + jitter(random)) * (height * 1.3f / kSide) - 0.15f * height;
        const uint32_t shade = c.sharedColor && pick(random) > 5 ? 0xFF6080A0u : 0xFF000000u | color(random);
        Vertex v = ScreenVertex(sx, sy, depth(random), width, height, shade, uv(random), uv(random), w(random));
        const uint32_t kind = pick(random);
        if (kind < 8) v.w = -v.w;                                  // behind the eye
        else if (kind < 16) v.z = -0.5f * v.w;                     // in front of the near plane
        else if (kind < 20) v.x = 3e38f, v.y = -3e38f;             // far past the guard band
        else if (kind < 22) v.w = std::numeric_limits<float>::infinity();  // does not project
        else if (kind < 26) {                                       // nearer the eye than w's least
          const float f = 1e-7f / v.w;
          v.x *= f, v.y *= f, v.z *= f, v.w *= f;
        }
        scene.vertices[(size_t(y) * kSide + x) * c.spread + offset] = v;
      }
    }
    std::vector<uint32_t> indices;
    for (int y = 0; y + 1 < kSide; ++y) {
      for (int x = 0; x + 1 < kSide; ++x) {
        const uint32_t a = (y * kSide + x) * c.spread + offset - c.baseVertexIndex, b = a + c.spread,
                       d = a + kSide * c.spread, e = d + c.spread;
        for (uint32_t index : {a, b, e, a, e, d}) indices.push_back(index);
      }
    }
    if (c.shuffled) {
      std::vector<uint32_t> order(indices.size() / 3);
      for (uint32_t t = 0; t < order.size(); ++t) order[t] = t;
      std::shuffle(order.begin(), order.end(), random);
      std::vector<uint32_t> from = indices;
      for (size_t t = 0; t < order.size(); ++t) {
        for (int k = 0; k < 3; ++k) indices[t * 3 + k] = from[size_t{order[t]} * 3 + k];
      }
    }
    // A few indices outside the draw's range: their triangles are not drawn (32-bit: past its end and far past).
    const uint32_t minVertexIndex = std::max(-c.baseVertexIndex, 0);
    const uint32_t numVertices = (kSide * kSide - 1) * c.spread + 1;
    for (size_t k = 0; k < indices.size(); k += 997) {
      indices[k] = c.indices16 ? 0xFFFF : (k / 997) % 2 ? 0xFFFFFFFFu : minVertexIndex + numVertices;
    }
    scene.indices = indices;
    std::vector<uint16_t> small(indices.begin(), indices.end());
    auto render = [&](const raster::RendererOptions& options) {
      Image image(width, height);
      raster::DrawCall draw = scene.Call(image);
      draw.baseVertexIndex = c.baseVertexIndex;
      draw.minVertexIndex = minVertexIndex;
      draw.numVertices = numVertices;
      if (c.indices16) {
        draw.indices = small.data();
        draw.indexBufferSize = small.size() * 2;
        draw.indices32 = false;
      }
      raster::Renderer renderer(options);
      renderer.Draw(draw);
      renderer.Flush();
      return image;
    };
    const Image reference = render(kReference);
    EXPECT_NE(reference.pixels, Image(width, height).pixels) << c.name << ": nothing drawn";
    // Every instruction set level the processor has selects and projects in its own way.
    namespace isa = platform::isa;
    const isa::Level before = isa::Current();
    for (int level = 0; level <= static_cast<int>(isa::Available()); ++level) {
      isa::Use(static_cast<isa::Level>(level));
      for (int threads : {1, 3, 8}) {
        const Image tiled = render({threads, false});
        const std::string name = std::string("big-mesh-") + c.name + "-" + isa::Name(static_cast<isa::Level>(level)) +
                                 "-threads" + std::to_string(threads);
        EXPECT_TRUE(SameImage(tiled, reference, name));
        EXPECT_EQ(tiled.depth, reference.depth) << name;
      }
    }
    isa::Use(before);
  }
}

TEST(RasterPaths, BatchFetchEqualsVertexFetchForEveryTypeUpToTheBufferEnd) {
  // The colour input read as each declaration type from a stream of its own whose last vertex ends the buffer:
  // a batch of lanes (vertices in any order, the last one among them, fewer than the lanes) holds, bit for bit,
  // what the vertex-by-vertex fetch gives each of them.
  constexpr int kLanes = shader::kWideLanes;
  const int kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  std::mt19937 random(5);
  for (uint8_t type = 0; type < 17; ++type) {
    Scene scene;
    AddQuad(scene, 0, 0, 8, 8, 0.5f, 8, 8, 0xFFFFFFFF);
    Image image(8, 8);
    raster::DrawCall draw = scene.Call(image);
    const uint32_t vertices = static_cast<uint32_t>(scene.vertices.size());
    std::vector<uint8_t> bytes(size_t{vertices} * kSizes[type]);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    scene.elements[1] = {1, 0, type, 0, 10, 0};
    draw.streams[1] = {bytes.data(), bytes.size(), 0, static_cast<uint32_t>(kSizes[type])};
    auto state = std::make_unique<raster::DrawState>();
    std::string why;
    ASSERT_TRUE(raster::PrepareDraw(draw, *state, &why)) << why;
    ASSERT_EQ(state->vertexLimit, vertices);
    auto batch = std::make_unique<shader::Machine<kLanes>>();
    auto single = std::make_unique<shader::Machine<kLanes>>();
    uint32_t numbers[kLanes];
    const int count = kLanes - 3;
    for (int lane = 0; lane < count; ++lane) numbers[lane] = (vertices - 1 + 7 * lane) % vertices;
    raster::FetchVertices(*state, numbers, count, *batch, 1u << 1);
    for (int lane = 0; lane < kLanes; ++lane) {
      raster::FetchVertex(*state, numbers[lane < count ? lane : count - 1], *single, lane);
    }
    for (int c = 0; c < 4; ++c) {
      const float* got = batch->registers[shader::kSlotInput + 1][c];
      const float* want = single->registers[shader::kSlotInput + 1][c];
      EXPECT_EQ(std::memcmp(got, want, sizeof(float) * kLanes), 0) << "type " << int{type} << " component " << c;
    }
  }
}

TEST(RasterPaths, ModelTwoShadersLinkByRegister) {
  // vs_2_0 oD0 and oT0 feed ps_2_0 v0 and t0; oD0 is clamped to [0, 1] as colour interpolators are.
  for (const auto& options : kAll) {
    Scene scene;
    scene.vertexShader = AssembledShader(R"(vs_2_0
dcl_position v0
dcl_color v1
dcl_texcoord v2
def c0, 2, 2, 2, 1
mov oPos, v0
mul oD0, v1, c0
mov oT0, v2
)");
    scene.pixelShader = AssembledShader(R"(ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, v0
mov oC0, r0
)");
    std::vector<uint32_t> white(16, 0xFFFFFFFF);
    scene.levels = {{white.data(), 4, 4, 4}};
    AddQuad(scene, 0, 0, 8, 8, 0.5f, 8, 8, 0xFF804020);
    Image image(8, 8);
    Render(scene, image, options);
    // 0x80 * 2 saturates to 0xFF; 0x40 * 2 = 0x80; 0x20 * 2 = 0x40.
    EXPECT_TRUE(SameImage(image, Image(8, 8, 0xFFFF8040), Named("model2", options)));
  }
}

TEST(RasterPaths, LoopCounterIndexesConstantsAndInputsWithTheAssemblersToken) {
  // loop aL, i0 (aL = 1, 2): r0 = c[aL + 3] summed = c4 + c5; loop aL, i1 (aL = 1): r0 *= v[aL] (the colour).
  // The address tokens name aL with the identity swizzle, as the compiler's assembler writes them; an aL read
  // as 0 would give c3 + c4 times the position.
  const uint32_t loopCounter = Source(kLoop, 0);
  for (const auto& options : kAll) {
    Scene scene;
    scene.vertexShader = Tokens(0xFFFE0300)
                             .Dcl(0, 0, Destination(kInput, 0))
                             .Dcl(10, 0, Destination(kInput, 1))
                             .Dcl(0, 0, Destination(kOutput, 0))
                             .Dcl(10, 0, Destination(kOutput, 1))
                             .DefI(0, 2, 1, 1, 0)
                             .DefI(1, 1, 1, 1, 0)
                             .Op(1, {Destination(kTemp, 0), Source(kConst, 0)})
                             .Op(27, {loopCounter, Source(kConstInt, 0)})
                             .Op(2, {Destination(kTemp, 0), Source(kTemp, 0), Source(kConst, 3) | 0x2000, loopCounter})
                             .Op(29, {})
                             .Op(27, {loopCounter, Source(kConstInt, 1)})
                             .Op(5, {Destination(kTemp, 0), Source(kTemp, 0), Source(kInput, 0) | 0x2000, loopCounter})
                             .Op(29, {})
                             .Op(1, {Destination(kOutput, 0), Source(kInput, 0)})
                             .Op(1, {Destination(kOutput, 1), Source(kTemp, 0)})
                             .Build();
    std::string error;
    ASSERT_TRUE(shader::Validate(*scene.vertexShader, error)) << error;
    const float constants[3][4] = {{0.75f, 0.75f, 0.75f, 1}, {0.25f, 0, 0.5f, 1}, {0.25f, 0.5f, 0, 0}};
    std::memcpy(scene.vertexConstants[3], constants, sizeof constants);
    AddQuad(scene, 0, 0, 8, 8, 0.5f, 8, 8, 0xFFFFFFFF);
    Image image(8, 8);
    Render(scene, image, options);
    EXPECT_TRUE(SameImage(image, Image(8, 8, 0xFF808080), Named("loop-relative", options)));
  }
}

TEST(RasterPaths, PackedDeclarationsLinkComponentByComponent) {
  // vs_3_0 packs TEXCOORD0 into o1.xy and TEXCOORD1 into o1.zw. A pixel input component c takes component c
  // of the output register holding its semantic: the pixel shader packs the same way, or declares any
  // subset of those components in registers of its own. Straight-line shaders run as compiled steps or
  // machine code; with flow control (an `if` on a true bool) the interpreter runs them.
  struct Case {
    const char* name;
    const char* declarations;
    const char* body;
    uint32_t expected;
  };
  const Case cases[] = {
      {"packed like the outputs", "dcl_texcoord0 v0.xy\ndcl_texcoord1 v0.zw\n", "mov r0, v0\n", 0xFF4080BF},
      {"a subset in registers of their own", "dcl_texcoord1 v3.w\ndcl_color0 v4\ndcl_texcoord0 v5.x\n",
       "mov r0, v4\nmov r0.x, v5.x\nmov r0.y, v3.w\n", 0xFF40FF33},
  };
  const shader::KernelTiming original = shader::GetKernelTiming();
  for (bool flow : {false, true}) {
    const std::string open = flow ? "defb b0, true\nif b0\n" : "", close = flow ? "endif\n" : "";
    const std::string vertex = "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord0 o1.xy\n"
                               "dcl_texcoord1 o1.zw\ndcl_color0 o2\ndef c0, 0.25, 0.5, 0.75, 1\n"
                               "def c1, 0.125, 0.5, 0.2, 1\n" + open +
                               "mov o0, v0\nmov o1.xy, c0\nmov o1.zw, c0\nmov o2, c1\n" + close;
    for (const Case& c : cases) {
      for (shader::KernelTiming timing : {shader::KernelTiming::kOff, shader::KernelTiming::kWait}) {
        shader::SetKernelTiming(timing);
        for (const auto& options : kAll) {
          Scene scene;
          scene.vertexShader = AssembledShader(vertex);
          scene.pixelShader =
              AssembledShader("ps_3_0\n" + std::string(c.declarations) + open + c.body + close + "mov oC0, r0\n");
          std::string error;
          ASSERT_TRUE(shader::Validate(*scene.vertexShader, error)) << error;
          ASSERT_TRUE(shader::Validate(*scene.pixelShader, error)) << c.name << ": " << error;
          AddQuad(scene, 0, 0, 8, 8, 0.5f, 8, 8, 0xFFFFFFFF);
          Image image(8, 8);
          Render(scene, image, options);
          const std::string name = std::string("packed-") + (flow ? "flow-" : "") +
                                   (timing == shader::KernelTiming::kOff ? "steps-" : "kernel-") + c.name;
          EXPECT_TRUE(SameImage(image, Image(8, 8, c.expected), Named(name.c_str(), options)));
        }
      }
    }
  }
  shader::SetKernelTiming(original);
}

TEST(RasterInterpolation, AValueAllCornersShareReachesEveryPixelExactly) {
  // Perspective interpolation of a shared value would round it by an ulp or so; the shader magnifies any
  // difference from 0.3 and 0.7 to a saturated channel, so only exact values give 0x80. The same holds
  // where clipping (at the near plane, and far outside the guard band) made the corners.
  const char* magnify = R"(ps_2_0
def c0, 0.3, 0.7, 0, 0
def c1, 16777216, 16777216, 16777216, 0
def c2, 0.5, 0.5, 0.5, 1
dcl t0.xy
sub r0, t0, c0
mad r0, r0, c1, c2
mov oC0, r0
)";
  const uint32_t grey = 0xFF808080, white = 0xFFFFFFFF;
  for (const auto& options : kAll) {
    const int size = 16;
    Scene perspective;
    perspective.pixelShader = AssembledShader(magnify);
    perspective.Triangle(ScreenVertex(0, 0, 0.5f, size, size, white, 0.3f, 0.7f, 1.0f),
                         ScreenVertex(16, 0, 0.5f, size, size, white, 0.3f, 0.7f, 4.0f),
                         ScreenVertex(0, 16, 0.5f, size, size, white, 0.3f, 0.7f, 2.0f));
    Image image(size, size), expected(size, size);
    Render(perspective, image, options);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x + y < size; ++x) expected.At(x, y) = grey;
    EXPECT_TRUE(SameImage(image, expected, Named("shared-value", options)));

    Scene clipped;
    clipped.pixelShader = AssembledShader(magnify);
    const Vertex a{-1, 1, 1, 1, white, 0.3f, 0.7f}, b{1, 1, -1, 1, white, 0.3f, 0.7f}, c{1, -1, -1, 2, white, 0.3f, 0.7f},
        d{-1, -1, 1, 2, white, 0.3f, 0.7f};
    clipped.Triangle(a, b, c);
    clipped.Triangle(a, c, d);
    clipped.Triangle({-1e5f, 1e5f, 0.5f, 1, white, 0.3f, 0.7f}, {1e5f, 1e5f, 0.5f, 1, white, 0.3f, 0.7f},
                     {0, -1e5f, 0.5f, 1, white, 0.3f, 0.7f});
    Image all(8, 8);
    Render(clipped, all, options);
    EXPECT_TRUE(SameImage(all, Image(8, 8, grey), Named("shared-value-clipped", options)));

    // An infinite value stays infinite where clipping made the corners (interpolating it would give NaN,
    // grey here, where infinity gives white).
    Scene infinite;
    infinite.pixelShader = AssembledShader(R"(ps_2_0
def c0, 1, 1, 1, 1
def c1, 0.5, 0.5, 0.5, 1
dcl t0.xy
cmp r0, t0.x, c0, c1
mov oC0, r0
)");
    Vertex corners[4] = {a, b, c, d};
    for (Vertex& corner : corners) {
      corner.u = std::numeric_limits<float>::infinity();
      corner.w = 1.0f;  // the quad's left half on screen
    }
    infinite.Triangle(corners[0], corners[1], corners[2]);
    infinite.Triangle(corners[0], corners[2], corners[3]);
    Image half(8, 8);
    Render(infinite, half, options);
    EXPECT_TRUE(SameImage(half, Rectangle(8, 8, 0, 0, 4, 8, white, 0xFF000000), Named("infinite", options)));
  }
}

TEST(RasterTexture, AddressModesAndFilters) {
  // A 4x1 texture of four greys; samples at u = -0.125 (texel -1 with point sampling) and at texel
  // boundaries for linear filtering, along a one-pixel-high strip.
  std::vector<uint32_t> texels = {0xFF000000, 0xFF404040, 0xFF808080, 0xFFC0C0C0};
  struct Case {
    const char* name;
    uint32_t address, filter;
    float u;  // the u every pixel samples
    uint32_t expected;
  };
  const Case cases[] = {
      {"wrap point", 1, 1, -0.125f, 0xFFC0C0C0},
      {"clamp point", 3, 1, -0.125f, 0xFF000000},
      {"mirror point", 2, 1, -0.125f, 0xFF000000},
      {"mirror point past the end", 2, 1, 1.125f, 0xFFC0C0C0},
      {"border point", 4, 1, -0.125f, 0xFF123456},
      {"linear at a texel centre", 1, 2, 0.375f, 0xFF404040},
      {"linear between two texels", 1, 2, 0.5f, 0xFF606060},
      {"linear wrapping around", 1, 2, 0.0f, 0xFF606060},
  };
  for (const auto& options : kAll) {
    for (const auto& c : cases) {
      Scene scene;
      scene.pixelShader = TexturePixelShader();
      scene.levels = {{texels.data(), 4, 1, 4}};
      scene.sampler.addressU = scene.sampler.addressV = c.address;
      scene.sampler.magFilter = scene.sampler.minFilter = c.filter;
      scene.sampler.borderColor = 0xFF123456;
      Vertex a = ScreenVertex(0, 0, 0.5f, 4, 4, 0, c.u, 0.5f), b = ScreenVertex(4, 0, 0.5f, 4, 4, 0, c.u, 0.5f),
             d = ScreenVertex(4, 4, 0.5f, 4, 4, 0, c.u, 0.5f), e = ScreenVertex(0, 4, 0.5f, 4, 4, 0, c.u, 0.5f);
      if (c.address == 4) {
        for (Vertex* v : {&a, &b, &d, &e}) v->v = -0.5f;  // outside in v as well
      }
      scene.Triangle(a, b, d);
      scene.Triangle(a, d, e);
      Image image(4, 4);
      Render(scene, image, options);
      EXPECT_TRUE(SameImage(image, Image(4, 4, c.expected), Named("address", options))) << c.name;
    }
  }
}

TEST(RasterTexture, EveryAddressModeInsideOnTheEdgeAndOutside) {
  // A 4x4 texture whose red grows with x and green with y; each case samples one (u, v) everywhere. The texels
  // it must read are given per address mode (wrap, mirror, clamp, border, mirror once): two along u (the two
  // that linear filtering blends half and half; point reads one) and one row (linear's v falls on a row).
  constexpr int kBorder = -1;
  const uint32_t border = 0xFFF0D0B0;
  std::vector<uint32_t> texels(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) texels[y * 4 + x] = 0xFF000033u | (64u * x + 16) << 16 | (64u * y + 16) << 8;
  struct Read {
    int u0, u1, v;
  };
  struct Case {
    const char* name;
    uint32_t filter;
    float u, v;
    Read modes[5];  // D3DTADDRESS_WRAP .. D3DTADDRESS_MIRRORONCE
  };
  const Case cases[] = {
      {"point inside", 1, 0.625f, 0.375f, {{2, 2, 1}, {2, 2, 1}, {2, 2, 1}, {2, 2, 1}, {2, 2, 1}}},
      {"point on the first texel's edge", 1, 0.0f, 0.999f, {{0, 0, 3}, {0, 0, 3}, {0, 0, 3}, {0, 0, 3}, {0, 0, 3}}},
      {"point on the far edge", 1, 1.0f, 0.0f,
       {{0, 0, 0}, {3, 3, 0}, {3, 3, 0}, {kBorder, kBorder, 0}, {3, 3, 0}}},
      {"point outside", 1, -0.3f, 1.2f,
       {{2, 2, 0}, {1, 1, 3}, {0, 0, 3}, {kBorder, kBorder, kBorder}, {1, 1, 3}}},
      {"linear inside", 2, 0.5f, 0.375f, {{1, 2, 1}, {1, 2, 1}, {1, 2, 1}, {1, 2, 1}, {1, 2, 1}}},
      {"linear across the first edge", 2, 0.0f, 0.625f,
       {{3, 0, 2}, {0, 0, 2}, {0, 0, 2}, {kBorder, 0, 2}, {0, 0, 2}}},
      {"linear across the far edge", 2, 1.0f, 0.875f,
       {{3, 0, 3}, {3, 3, 3}, {3, 3, 3}, {3, kBorder, 3}, {3, 3, 3}}},
      {"linear outside", 2, 1.25f, -0.125f,
       {{0, 1, 3}, {3, 2, 0}, {3, 3, 0}, {kBorder, kBorder, kBorder}, {3, 3, 0}}},
  };
  auto texel = [&](int x, int y) { return x == kBorder || y == kBorder ? border : texels[y * 4 + x]; };
  for (const auto& options : kAll) {
    for (const auto& c : cases) {
      for (uint32_t mode = 1; mode <= 5; ++mode) {
        const Read& read = c.modes[mode - 1];
        Scene scene;
        scene.pixelShader = TexturePixelShader();
        scene.levels = {{texels.data(), 4, 4, 4}};
        scene.sampler.addressU = scene.sampler.addressV = mode;
        scene.sampler.magFilter = scene.sampler.minFilter = c.filter;
        scene.sampler.borderColor = border;
        AddQuad(scene, 0, 0, 4, 4, 0.5f, 4, 4, 0xFFFFFFFF);
        for (Vertex& vertex : scene.vertices) vertex.u = c.u, vertex.v = c.v;
        Image image(4, 4);
        Render(scene, image, options);
        const uint32_t a = texel(read.u0, read.v), b = texel(read.u1, read.v);
        for (int shift : {0, 8, 16}) {
          // Point reads a texel's own bytes; linear may round the half-and-half blend either way.
          const int expected = static_cast<int>(((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2;
          const int got = static_cast<int>((image.At(2, 1) >> shift) & 0xFF);
          EXPECT_NEAR(got, expected, c.filter == 1 ? 0 : 1)
              << Named("address-modes", options) << " " << c.name << " mode " << mode << " bits " << shift;
        }
        EXPECT_TRUE(SameImage(image, Image(4, 4, image.At(2, 1)), Named("address-modes-uniform", options)))
            << c.name << " mode " << mode;
      }
    }
  }
}

TEST(RasterTexture, WrapOnSizesThatAreNotPowersOfTwo) {
  // Direct3D 9's wrap takes the coordinate's fractional part times the size: point sampling reads texel
  // floor(frac(u) w), linear filtering blends around frac(u) w - 1/2, across the last texel to the first.
  constexpr int kWidth = 3, kHeight = 5;
  std::vector<uint32_t> texels(kWidth * kHeight);
  auto texel = [&](int x, int y) -> uint32_t& {
    return texels[static_cast<size_t>((y % kHeight + kHeight) % kHeight) * kWidth + (x % kWidth + kWidth) % kWidth];
  };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) texel(x, y) = 0xFF000000u | (0x60u * x) << 16 | (0x30u * y) << 8 | (0x50u * x + 0x20u * y);
  struct Case {
    uint32_t filter;
    float u, v;
  };
  const Case cases[] = {
      {1, 0.5f, 0.5f},  {1, -0.2f, 1.3f},  {1, 2.9f, -0.55f}, {1, -1.1f, 7.15f},   {1, 5.4f, -3.95f},
      {2, -0.1f, 0.5f}, {2, 0.05f, 1.3f},  {2, 1.7f, -0.02f}, {2, -2.45f, 3.65f},  {2, 4.95f, -1.93f},
  };
  auto fraction = [](double x) { return x - std::floor(x); };
  for (const auto& options : kAll) {
    for (const auto& c : cases) {
      const double tu = fraction(c.u) * kWidth, tv = fraction(c.v) * kHeight;
      double expected[3];
      if (c.filter == 1) {
        const uint32_t t = texel(static_cast<int>(tu), static_cast<int>(tv));
        for (int k = 0; k < 3; ++k) expected[k] = (t >> (16 - 8 * k)) & 0xFF;
      } else {
        const double x = std::floor(tu - 0.5), y = std::floor(tv - 0.5), a = tu - 0.5 - x, b = tv - 0.5 - y;
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        for (int k = 0; k < 3; ++k) {
          auto channel = [&](int dx, int dy) { return static_cast<double>((texel(ix + dx, iy + dy) >> (16 - 8 * k)) & 0xFF); };
          expected[k] = (1 - a) * (1 - b) * channel(0, 0) + a * (1 - b) * channel(1, 0) + (1 - a) * b * channel(0, 1) +
                        a * b * channel(1, 1);
        }
      }
      Scene scene;
      scene.pixelShader = TexturePixelShader();
      scene.levels = {{texels.data(), kWidth, kHeight, kWidth}};
      scene.sampler.addressU = scene.sampler.addressV = 1;
      scene.sampler.magFilter = scene.sampler.minFilter = c.filter;
      const Vertex a = ScreenVertex(0, 0, 0.5f, 4, 4, 0, c.u, c.v), b = ScreenVertex(4, 0, 0.5f, 4, 4, 0, c.u, c.v),
                   d = ScreenVertex(4, 4, 0.5f, 4, 4, 0, c.u, c.v), e = ScreenVertex(0, 4, 0.5f, 4, 4, 0, c.u, c.v);
      scene.Triangle(a, b, d);
      scene.Triangle(a, d, e);
      Image image(4, 4);
      Render(scene, image, options);
      for (int k = 0; k < 3; ++k) {
        // Point reads a texel's own bytes; linear may round the blend to either byte beside it.
        const double got = (image.At(1, 1) >> (16 - 8 * k)) & 0xFF;
        EXPECT_NEAR(got, expected[k], c.filter == 1 ? 0.0 : 1.0)
            << Named("wrap", options) << " filter " << c.filter << " at (" << c.u << ", " << c.v << ") channel " << k;
      }
      EXPECT_TRUE(SameImage(image, Image(4, 4, image.At(1, 1)), Named("wrap-uniform", options)));
    }
  }
}

TEST(RasterTexture, MipLevelsFollowTheMinification) {
  // Level 0 is 8x8 red, level 1 4x4 green, level 2 2x2 blue. A 4x4 screen showing the whole texture
  // minifies by 2: level 1 with a point mip filter; no mip filter keeps level 0.
  std::vector<uint32_t> red(64, 0xFFFF0000), green(16, 0xFF00FF00), blue(4, 0xFF0000FF);
  for (const auto& options : kAll) {
    for (uint32_t mipFilter : {0u, 1u}) {
      Scene scene;
      scene.pixelShader = TexturePixelShader();
      scene.levels = {{red.data(), 8, 8, 8}, {green.data(), 4, 4, 4}, {blue.data(), 2, 2, 2}};
      scene.sampler.mipFilter = mipFilter;
      Vertex a = ScreenVertex(0, 0, 0.5f, 4, 4, 0, 0, 0), b = ScreenVertex(4, 0, 0.5f, 4, 4, 0, 1, 0),
             c = ScreenVertex(4, 4, 0.5f, 4, 4, 0, 1, 1), d = ScreenVertex(0, 4, 0.5f, 4, 4, 0, 0, 1);
      scene.Triangle(a, b, c);
      scene.Triangle(a, c, d);
      Image image(4, 4);
      Render(scene, image, options);
      EXPECT_TRUE(SameImage(image, Image(4, 4, mipFilter ? 0xFF00FF00 : 0xFFFF0000), Named("mip", options)));
    }
  }
}

TEST(RasterClear, ClearsTheViewportOnly) {
  for (const auto& options : kAll) {
    Image image(8, 8, 0xFF000000, 0);
    raster::Renderer renderer(options);
    renderer.Clear(image.Color(), image.Depth(), true, 0xFF112233, true, 1.0f, {2, 2, 4, 4, 0, 1});
    renderer.Flush();
    EXPECT_TRUE(SameImage(image, Rectangle(8, 8, 2, 2, 6, 6, 0xFF112233, 0xFF000000), Named("clear", options)));
    EXPECT_EQ(image.depth[2 * 8 + 2], 0xFFFF);
    EXPECT_EQ(image.depth[0], 0);
  }
}

TEST(RasterTexture, ExplicitLevelBiasAndProjection) {
  // The mip chain of MipLevelsFollowTheMinification, on a 4x4 screen where the implicit level is 1.
  std::vector<uint32_t> red(64, 0xFFFF0000), green(16, 0xFF00FF00), blue(4, 0xFF0000FF);
  struct Case {
    const char* name;
    const char* sample;  // writes r0 from v0 (texcoord, w = 2) and s0
    uint32_t expected;
  };
  const Case cases[] = {
      {"texldl level 2", "def c0, 0, 0, 0, 2\nmov r1, v0\nmov r1.w, c0.w\ntexldl r0, r1, s0", 0xFF0000FF},
      {"texldl level 0", "def c0, 0, 0, 0, 0\nmov r1, v0\nmov r1.w, c0.w\ntexldl r0, r1, s0", 0xFFFF0000},
      {"texldb bias +1", "def c0, 0, 0, 0, 1\nmov r1, v0\nmov r1.w, c0.w\ntexldb r0, r1, s0", 0xFF0000FF},
      {"texldb bias -1", "def c0, 0, 0, 0, -1\nmov r1, v0\nmov r1.w, c0.w\ntexldb r0, r1, s0", 0xFFFF0000},
      {"texldp divides by w", "def c0, 2, 2, 1, 1\nmul r1, v0, c0\nmov r1.w, v0.w\ntexldp r0, r1, s0", 0xFF00FF00},
  };
  for (const auto& options : kAll) {
    for (const auto& c : cases) {
      Scene scene;
      scene.pixelShader = AssembledShader(std::string("ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\n") + c.sample +
                                          "\nmov oC0, r0\n");
      scene.levels = {{red.data(), 8, 8, 8}, {green.data(), 4, 4, 4}, {blue.data(), 2, 2, 2}};
      scene.sampler.mipFilter = 1;
      // A vertex shader passing a four-component texcoord with w = 2.
      scene.vertexShader = AssembledShader(R"(vs_3_0
dcl_position v0
dcl_texcoord v2
dcl_position o0
dcl_texcoord o1
def c0, 0, 0, 0, 2
mov o0, v0
mov o1.xyz, v2
mov o1.w, c0.w
)");
      Vertex a = ScreenVertex(0, 0, 0.5f, 4, 4, 0, 0, 0), b = ScreenVertex(4, 0, 0.5f, 4, 4, 0, 1, 0),
             d = ScreenVertex(4, 4, 0.5f, 4, 4, 0, 1, 1), e = ScreenVertex(0, 4, 0.5f, 4, 4, 0, 0, 1);
      scene.Triangle(a, b, d);
      scene.Triangle(a, d, e);
      Image image(4, 4);
      Render(scene, image, options);
      EXPECT_TRUE(SameImage(image, Image(4, 4, c.expected), Named("texture-forms", options))) << c.name;
    }
  }
}

}  // namespace
}  // namespace raster_test
