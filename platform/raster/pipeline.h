// The software pipeline's interface: what the Direct3D 9 device hands over for a clear or a draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::shader {
struct Program;  // a decoded, validated shader (platform/shader/program.h)
}

namespace platform::raster {

constexpr int kMaxStreams = 16;
constexpr int kMaxSamplers = 16;
constexpr int kVertexFloatConstants = 256;
constexpr int kPixelFloatConstants = 224;
constexpr int kIntConstants = 16;
constexpr int kBoolConstants = 16;

// X8R8G8B8 colour target and D16 depth target; pitches in elements.
struct ColorTarget {
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};
struct DepthTarget {
  uint16_t* values = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

// One mip level of a texture, texels as 0xAARRGGBB words (X8R8G8B8 textures read alpha as 1).
struct TextureLevel {
  const uint32_t* texels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};
struct TextureView {
  const TextureLevel* levels = nullptr;  // null: no texture bound, sampling gives (0, 0, 0, 1)
  int levelCount = 0;
  bool hasAlpha = true;
};

// Values are the D3DSAMP_* / D3DRS_* values; defaults are Direct3D 9's.
struct SamplerState {
  uint32_t addressU = 1;  // D3DTADDRESS_WRAP
  uint32_t addressV = 1;
  uint32_t addressW = 1;
  uint32_t borderColor = 0;
  uint32_t magFilter = 1;  // D3DTEXF_POINT
  uint32_t minFilter = 1;
  uint32_t mipFilter = 0;  // D3DTEXF_NONE
  float mipLodBias = 0.0f;
  uint32_t maxMipLevel = 0;
};

struct RenderState {
  uint32_t zEnable = 1;        // D3DZB_TRUE (with an auto depth buffer)
  uint32_t zWriteEnable = 1;
  uint32_t zFunc = 4;          // D3DCMP_LESSEQUAL
  uint32_t cullMode = 3;       // D3DCULL_CCW
  uint32_t fillMode = 3;       // D3DFILL_SOLID
  uint32_t shadeMode = 2;      // D3DSHADE_GOURAUD
  uint32_t colorWriteEnable = 0xF;
  uint32_t alphaBlendEnable = 0;
  uint32_t srcBlend = 2;       // D3DBLEND_ONE
  uint32_t destBlend = 1;      // D3DBLEND_ZERO
  uint32_t alphaTestEnable = 0;
  uint32_t alphaFunc = 8;      // D3DCMP_ALWAYS
  uint32_t alphaRef = 0;
};

struct Viewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  float minZ = 0.0f;
  float maxZ = 1.0f;
};

// A D3DVERTEXELEMENT9 without the end marker.
struct VertexElement {
  uint16_t stream = 0;
  uint16_t offset = 0;
  uint8_t type = 0;
  uint8_t method = 0;
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
};

struct Stream {
  const uint8_t* data = nullptr;  // whole vertex buffer; null when nothing is bound
  size_t size = 0;                // bytes in the buffer: nothing past it is ever read
  uint32_t offset = 0;
  uint32_t stride = 0;
};

// Everything one indexed triangle-list draw reads. The renderer copies constants and states;
// buffer and texture memory must stay unchanged until Flush().
struct DrawCall {
  const shader::Program* vertexShader = nullptr;
  const shader::Program* pixelShader = nullptr;
  const float (*vertexFloatConstants)[4] = nullptr;  // kVertexFloatConstants registers
  const int (*vertexIntConstants)[4] = nullptr;      // kIntConstants registers
  const int* vertexBoolConstants = nullptr;          // kBoolConstants values
  const float (*pixelFloatConstants)[4] = nullptr;   // kPixelFloatConstants registers
  const int (*pixelIntConstants)[4] = nullptr;
  const int* pixelBoolConstants = nullptr;

  const VertexElement* elements = nullptr;
  int elementCount = 0;
  Stream streams[kMaxStreams];

  const void* indices = nullptr;  // whole index buffer
  size_t indexBufferSize = 0;     // bytes: nothing past it is ever read
  bool indices32 = false;
  int baseVertexIndex = 0;
  uint32_t minVertexIndex = 0;
  uint32_t numVertices = 0;
  uint32_t startIndex = 0;
  uint32_t primitiveCount = 0;

  TextureView textures[kMaxSamplers];
  SamplerState samplers[kMaxSamplers];
  RenderState state;
  Viewport viewport;
  ColorTarget color;
  DepthTarget depth;  // values null: no depth buffer
};

struct RendererOptions {
  int threads = 0;         // 0: one per hardware thread
  bool reference = false;  // the plain scalar path, for tests
};

// Draws may be deferred (binned into tiles and shaded by workers); the picture is the same whatever
// the thread count. Flush() finishes every queued clear and draw; destroying the Renderer drops what
// was not flushed. Only memory running out makes Draw or Flush throw (std::bad_alloc).
class Renderer {
 public:
  explicit Renderer(const RendererOptions& options);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void Clear(const ColorTarget& color, const DepthTarget& depth, bool clearColor, uint32_t colorValue,
             bool clearDepth, float depthValue, const Viewport& viewport);
  void Draw(const DrawCall& draw);
  void Flush();

  // The renderer's workers, for work of the device between frames (the stretch of Present): job(item)
  // for every item in [0, count), on up to Workers() threads at once; returns when all have run.
  int Workers() const;
  void ParallelFor(int count, const std::function<void(int item)>& job);

 private:
  struct Implementation;
  std::unique_ptr<Implementation> implementation_;
};

}  // namespace platform::raster
