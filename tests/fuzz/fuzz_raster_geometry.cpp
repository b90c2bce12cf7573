// Fuzzes clipping, triangle setup and rasterization with any clip-space values: a tiny target and triangles
// whose positions (w too) are arbitrary floats, huge, tiny, infinite or NaN, drawn by the reference path and
// by the tiled renderer with one worker and with three; all must give the same colour and depth bits. Every
// corner that clipping makes from finite positions must lie inside the guard band, where the snapped
// coordinates of setup's fixed point hold it.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_bytes.h"
#include "raster/stages.h"
#include "shader/assemble.h"
#include "shader/program.h"

namespace {

namespace shader = platform::shader;
namespace raster = platform::raster;

using fuzz::Bytes;
using fuzz::FromBits;

// A clip-space value: the planes' own limits, screen-sized values, any magnitude a float holds, any bits.
float Value(Bytes& bytes) {
  static const float kSpecial[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 1e-6f, 0.99999994f, 1.00000012f, FLT_MAX, -FLT_MAX, FLT_MIN,
      -1e-40f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), FromBits(0x7FC00000u),
      -1.6e20f, 5.6e26f, 16384.0f, 8388608.0f, 3e38f, -3e38f, 1e-30f,
  };
  // Of the 256 kinds, 48 take the table (two for each of its 24 entries), 80 a small value, 96 a
  // scaled one and 32 raw bits.
  const uint32_t kind = bytes.Byte();
  if (kind < 48) return kSpecial[kind % (sizeof kSpecial / sizeof kSpecial[0])];
  // A signed byte over 32 runs from -4 to 3.96875 in steps of 1/32, so equal coordinates and
  // corners exactly on a plane come up often.
  if (kind < 128) return static_cast<float>(static_cast<int8_t>(bytes.Byte())) / 32.0f;
  if (kind < 224) {
    const float mantissa = 1.0f + static_cast<float>(bytes.Byte()) / 256.0f;
    // Exponents run from -30 to 127. With the mantissa below 2, even the largest result stays
    // finite; infinities and NaNs come from the table or the raw bits.
    const int exponent = static_cast<int>(bytes.Below(158)) - 30;
    return (bytes.Byte() & 1 ? -1.0f : 1.0f) * std::ldexp(mantissa, exponent);
  }
  return FromBits(bytes.Word());
}

// Both shader texts are constants of this fuzzer, so a failure here says nothing about the input:
// it prints the error and aborts.
std::shared_ptr<shader::Program> Shader(const char* text) {
  std::vector<uint32_t> tokens;
  std::string error;
  auto program = std::make_shared<shader::Program>();
  if (!shader::Assemble(text, tokens, error) || !shader::Decode(tokens.data(), tokens.size(), *program, error)) {
    std::fprintf(stderr, "fuzz_raster_geometry: %s\n", error.c_str());
    std::abort();
  }
  return program;
}

// The draw reads this struct as raw bytes, so the offsets in the element list below must change
// with its fields.
struct Vertex {
  float x, y, z, w;
  uint32_t color;
  float u, v;
};

struct Target {
  std::vector<uint32_t> pixels;
  std::vector<uint16_t> depth;
};

// Every corner clipping makes from finite positions projects inside the guard band.
void CheckClipping(const raster::DrawCall& call, const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices) {
  auto state = std::make_unique<raster::DrawState>();
  if (!raster::PrepareDraw(call, *state, nullptr)) return;
  const raster::Viewport& viewport = state->viewport;
  // Worked out in double from the viewport, apart from the projection being checked: x 0 and width
  // 48 put the centre at 24 pixels, then scaled to subpixels.
  const double centreX = (viewport.x + 0.5 * viewport.width) * raster::kSubpixelScale;
  const double centreY = (viewport.y + 0.5 * viewport.height) * raster::kSubpixelScale;
  // The band gets 0.1 percent and one pixel of slack, so rounding in the clipper and the snap is
  // not reported.
  const double reach = (raster::kGuardBandPixels * 1.001 + 1.0) * raster::kSubpixelScale;
  float polygon[raster::kMaxClipVertices * 4];
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    float corners[3][4];
    // A triangle with an infinite or NaN position is still clipped, which must not crash, but its
    // corners are not held to the band.
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      const Vertex& v = vertices[indices[t + k]];
      const float position[4] = {v.x, v.y, v.z, v.w};
      for (int c = 0; c < 4; ++c) finite = finite && std::isfinite(position[c]);
      std::memcpy(corners[k], position, sizeof position);
    }
    // Four floats per vertex: the position goes through alone, without colour or texture
    // coordinates, and the polygon buffer is sized for that.
    const int count = raster::ClipTriangle(*state, corners[0], corners[1], corners[2], 4, polygon);
    for (int i = 0; i < count && finite; ++i) {
      raster::ScreenVertex screen;
      raster::ProjectVertex(*state, polygon + 4 * i, screen);
      // Finite() has to be asked as well: a comparison with NaN is false, so a NaN coordinate
      // would pass both distance tests.
      if (!screen.Finite() || std::fabs(screen.snappedX - centreX) > reach || std::fabs(screen.snappedY - centreY) > reach) {
        const float* p = polygon + 4 * i;
        std::fprintf(stderr, "corner %d of triangle %zu clipped to (%g, %g, %g, %g): outside the guard band\n", i,
                     t / 3, p[0], p[1], p[2], p[3]);
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto vertexShader = Shader(
      "vs_3_0\ndcl_position v0\ndcl_color v1\ndcl_texcoord v2\ndcl_position o0\ndcl_color o1\ndcl_texcoord o2\n"
      "mov o0, v0\nmov o1, v1\nmov o2, v2\n");
  // The sum puts both interpolated inputs into the one output: u reaches red and blue, v reaches
  // green and alpha, so an error in either can change the pixels.
  static const auto pixelShader = Shader("ps_3_0\ndcl_color v0\ndcl_texcoord v1.xy\nadd r0, v0, v1.xyxy\nmov oC0, r0\n");
  // Kept across inputs, so each renderer also carries whatever state it holds from one draw into
  // the next.
  static raster::Renderer reference({1, true}), tiled({1, false}), threads({3, false});
  static const float vertexFloats[raster::kVertexFloatConstants][4] = {};
  static const float pixelFloats[raster::kPixelFloatConstants][4] = {};
  static const int ints[raster::kIntConstants][4] = {};
  static const int bools[raster::kBoolConstants] = {};

  Bytes bytes(data, size);
  const int width = 1 + static_cast<int>(bytes.Below(48)), height = 1 + static_cast<int>(bytes.Below(48));
  raster::Viewport viewport{0, 0, width, height, 0.0f, 1.0f};
  if (bytes.Below(4) == 0) {
    viewport.x = static_cast<int>(bytes.Below(width));
    viewport.y = static_cast<int>(bytes.Below(height));
    // x is below width, so at least one column remains and the viewport ends inside the target:
    // width 48 and x 47 leave exactly 1.
    viewport.width = 1 + static_cast<int>(bytes.Below(width - viewport.x));
    viewport.height = 1 + static_cast<int>(bytes.Below(height - viewport.y));
    viewport.minZ = static_cast<float>(bytes.Below(128)) / 256.0f;
    // minZ is at most 127/256 and the added range at most 128/256, so maxZ stays below 1 and never
    // falls under minZ; the two may be equal.
    viewport.maxZ = viewport.minZ + static_cast<float>(bytes.Below(129)) / 256.0f;
  }
  raster::RenderState state;
  state.cullMode = 1 + bytes.Below(3);
  state.zFunc = 1 + bytes.Below(8);
  state.zWriteEnable = bytes.Below(4) != 0;
  const uint32_t clearColor = bytes.Word();
  const uint16_t clearDepth = static_cast<uint16_t>(bytes.Word());

  const uint32_t vertexCount = 3 + bytes.Below(22);
  std::vector<Vertex> vertices(vertexCount);
  for (Vertex& v : vertices) {
    // The comma operator fixes the order of the reads, so the same input gives the same vertex
    // with any compiler.
    v.x = Value(bytes), v.y = Value(bytes), v.z = Value(bytes), v.w = Value(bytes);
    v.color = bytes.Word();
    v.u = Value(bytes), v.v = Value(bytes);
  }
  // Corners shared between triangles take the tiled path's corners projected once; unshared ones the others.
  const uint32_t triangleCount = 1 + bytes.Below(12);
  std::vector<uint32_t> indices(3 * triangleCount);
  // About one index in four is random, the rest count up and wrap: with 5 vertices, index 7 names
  // vertex 2. All stay below vertexCount, which CheckClipping relies on when it looks vertices up.
  // Repeats within a triangle give degenerate ones.
  for (uint32_t i = 0; i < indices.size(); ++i) indices[i] = bytes.Below(4) == 0 ? bytes.Below(vertexCount) : i % vertexCount;

  // Position at byte 0, colour at 16 and texture coordinates at 20, as Vertex lays them out.
  const raster::VertexElement elements[3] = {{0, 0, 3, 0, 0, 0}, {0, 16, 4, 0, 10, 0}, {0, 20, 1, 0, 5, 0}};
  raster::DrawCall call;
  call.vertexShader = vertexShader.get();
  call.pixelShader = pixelShader.get();
  call.vertexFloatConstants = vertexFloats;
  call.pixelFloatConstants = pixelFloats;
  call.vertexIntConstants = call.pixelIntConstants = ints;
  call.vertexBoolConstants = call.pixelBoolConstants = bools;
  call.elements = elements;
  call.elementCount = 3;
  call.streams[0] = {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(Vertex), 0,
                     sizeof(Vertex)};
  call.indices = indices.data();
  // In bytes, four for each 32-bit index.
  call.indexBufferSize = indices.size() * 4;
  call.indices32 = true;
  call.numVertices = vertexCount;
  call.primitiveCount = triangleCount;
  call.state = state;
  call.viewport = viewport;

  Target targets[3];
  raster::Renderer* renderers[3] = {&reference, &tiled, &threads};
  for (int r = 0; r < 3; ++r) {
    Target& target = targets[r];
    // Every renderer starts from the same cleared colour and depth, so any difference afterwards
    // comes from the drawing.
    target.pixels.assign(size_t(width) * height, clearColor);
    target.depth.assign(size_t(width) * height, clearDepth);
    call.color = {target.pixels.data(), width, height, width};
    call.depth = {target.depth.data(), width, height, width};
    renderers[r]->Draw(call);
    // Flushed before the call is pointed at the next target and before the pixels are compared.
    renderers[r]->Flush();
  }
  for (int r = 1; r < 3; ++r) {
    // The single worker is compared first, so a report naming three workers means that one worker
    // agreed with the reference.
    if (targets[r].pixels != targets[0].pixels || targets[r].depth != targets[0].depth) {
      std::fprintf(stderr, "the tiled renderer (%s) and the reference differ\n", r == 1 ? "one worker" : "three workers");
      std::abort();
    }
  }
  // The call still points at the last target, which is alive until the function returns.
  CheckClipping(call, vertices, indices);
  return 0;
}
