// frame-bench: frames per second of the viewer's scene on the software renderer and on OpenGL (llvmpipe),
// one line per size and thread setting: "WIDTHxHEIGHT threads=N soft_fps=X gl_fps=Y ratio=Z".
// Milliseconds per frame go to stderr. The OpenGL figure is measured in a child process, because
// llvmpipe reads its thread count (LP_NUM_THREADS) once per process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <thread>
#include <unistd.h>

#include "GlPeer.h"
#include "Scene.h"
#include "raster/pipeline.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace frame_bench {
namespace {

namespace raster = platform::raster;

struct SoftwareFrame {
  const Scene& scene;
  int width, height;
  std::vector<uint32_t> color;
  std::vector<uint16_t> depth;
  raster::VertexElement elements[4] = {
      {0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, {0, 32, 4, 0, 10, 0}};
  float vertexConstants[raster::kVertexFloatConstants][4] = {};
  float pixelConstants[raster::kPixelFloatConstants][4] = {};
  int intConstants[raster::kIntConstants][4] = {};
  int boolConstants[raster::kBoolConstants] = {};
  raster::TextureLevel stoneLevel, furLevel;

  SoftwareFrame(const Scene& s, int w, int h)
      : scene(s), width(w), height(h), color(size_t(w) * h), depth(size_t(w) * h) {
    stoneLevel = {scene.stone.texture.texels.data(), scene.stone.texture.width, scene.stone.texture.height,
                  scene.stone.texture.width};
    furLevel = {scene.fur.texture.texels.data(), scene.fur.texture.width, scene.fur.texture.height,
                scene.fur.texture.width};
  }

  // A column-major float4x4 constant: register j holds column j of the row-by-row matrix.
  void SetMatrix(int first, const float* m) {
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) vertexConstants[first + j][i] = m[i * 4 + j];
  }

  void Render(raster::Renderer& renderer) {
    raster::ColorTarget target{color.data(), width, height, width};
    raster::DepthTarget depthTarget{depth.data(), width, height, width};
    raster::Viewport viewport{0, 0, width, height, 0.0f, 1.0f};
    renderer.Clear(target, depthTarget, true, 0xFF000080u, true, 1.0f, viewport);
    for (const Object& object : scene.Objects()) {
      float model[16];
      Translation(object.x, model);
      SetMatrix(0, model);
      SetMatrix(4, scene.view);
      SetMatrix(8, scene.projection);
      std::memcpy(pixelConstants[0], scene.ambient, 16);
      std::memcpy(pixelConstants[1], scene.lightColor, 16);
      std::memcpy(pixelConstants[2], scene.lightDirection, 12);
      std::memcpy(pixelConstants[object.material->colorRegister], object.material->color, 12);
      raster::DrawCall draw;
      draw.vertexShader = object.material->vertexShader.get();
      draw.pixelShader = object.material->pixelShader.get();
      draw.vertexFloatConstants = vertexConstants;
      draw.pixelFloatConstants = pixelConstants;
      draw.vertexIntConstants = draw.pixelIntConstants = intConstants;
      draw.vertexBoolConstants = draw.pixelBoolConstants = boolConstants;
      draw.elements = elements;
      draw.elementCount = 4;
      const Mesh& mesh = *object.mesh;
      draw.streams[0] = {reinterpret_cast<const uint8_t*>(mesh.vertices.data()), mesh.vertices.size() * sizeof(GpuVertex),
                         0, sizeof(GpuVertex)};
      draw.indices = mesh.indices.data();
      draw.indexBufferSize = mesh.indices.size() * 4;
      draw.indices32 = true;
      draw.numVertices = static_cast<uint32_t>(mesh.vertices.size());
      draw.primitiveCount = static_cast<uint32_t>(mesh.indices.size() / 3);
      const raster::TextureLevel* level = object.material == &scene.stone ? &stoneLevel : &furLevel;
      draw.textures[0] = {level, 1, false};
      draw.viewport = viewport;
      draw.color = target;
      draw.depth = depthTarget;
      renderer.Draw(draw);
    }
    renderer.Flush();
  }
};

double MeasureSoftware(const Scene& scene, int width, int height, int threads, double seconds,
                       const char* capture, bool reference, double& cpuMilliseconds) {
  SoftwareFrame frame(scene, width, height);
  raster::RendererOptions options;
  options.threads = threads;
  options.reference = reference;
  raster::Renderer renderer(options);
  for (int i = 0; i < 3; ++i) frame.Render(renderer);
  if (capture) {
    std::vector<uint8_t> rgb(frame.color.size() * 3);
    for (size_t i = 0; i < frame.color.size(); ++i) {
      rgb[3 * i] = (frame.color[i] >> 16) & 0xFF;
      rgb[3 * i + 1] = (frame.color[i] >> 8) & 0xFF;
      rgb[3 * i + 2] = frame.color[i] & 0xFF;
    }
    stbi_write_png(capture, width, height, 3, rgb.data(), width * 3);
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  int frames = 0;
  double elapsed = 0;
  do {
    frame.Render(renderer);
    ++frames;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  cpuMilliseconds = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC / frames;
  return frames / elapsed;
}

// Runs this program again as the OpenGL child with LP_NUM_THREADS set.
double MeasureGlInChild(int width, int height, int threads, double seconds, const char* part) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = 0;
  std::string command = "LP_NUM_THREADS=" + std::to_string(threads) + " GALLIUM_DRIVER=llvmpipe '" + self +
                        "' --draw " + part + " --gl " + std::to_string(width) + " " + std::to_string(height) + " " +
                        std::to_string(seconds);
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  double fps = -1;
  char line[256];
  while (std::fgets(line, sizeof line, child)) {
    if (std::strncmp(line, "gl_fps=", 7) == 0) fps = std::atof(line + 7);
  }
  pclose(child);
  return fps;
}

}  // namespace
}  // namespace frame_bench

int main(int argc, char** argv) {
  using namespace frame_bench;
  double seconds = 2.0;
  const char* capture = nullptr;
  const char* part = "all";
  int rounds = 3;
  bool glChild = false;
  bool withGl = true;
  bool reference = false;
  int onlyThreads = 0;
  int onlyWidth = 0, onlyHeight = 0;  // --size: only this one of the two sizes
  int childWidth = 0, childHeight = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--capture") && i + 1 < argc) {
      capture = argv[++i];
    } else if (!std::strcmp(argv[i], "--draw") && i + 1 < argc && (!std::strcmp(argv[i + 1], "all") ||
                                                                  !std::strcmp(argv[i + 1], "ground") ||
                                                                  !std::strcmp(argv[i + 1], "cats"))) {
      part = argv[++i];
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      rounds = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--reference")) {
      reference = true;
    } else if (!std::strcmp(argv[i], "--no-gl")) {
      withGl = false;
    } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &onlyWidth, &onlyHeight) != 2) onlyWidth = onlyHeight = 0;
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      onlyThreads = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--gl") && i + 3 < argc) {
      glChild = true;
      childWidth = std::atoi(argv[++i]);
      childHeight = std::atoi(argv[++i]);
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: frame-bench [--seconds S] [--capture FILE.png] [--no-gl] [--threads N] [--size WxH] "
                   "[--reference] [--draw all|ground|cats] [--rounds N]\n");
      return 2;
    }
  }
  if (!(seconds > 0)) seconds = 2.0;
  Scene scene;
  std::string error;
  if (!LoadScene(scene, error)) {
    std::fprintf(stderr, "frame-bench: %s\n", error.c_str());
    return 1;
  }
  scene.part = !std::strcmp(part, "ground") ? Scene::Part::kGround
               : !std::strcmp(part, "cats") ? Scene::Part::kCats : Scene::Part::kAll;
  if (glChild) {
    double fps = MeasureGl(scene, childWidth, childHeight, seconds, error);
    if (fps < 0) {
      std::fprintf(stderr, "frame-bench: OpenGL: %s\n", error.c_str());
      return 1;
    }
    std::printf("gl_fps=%.2f\n", fps);
    return 0;
  }
  const int all = std::max(1u, std::thread::hardware_concurrency());
  const int sizes[][2] = {{640, 480}, {1920, 1080}};
  for (const auto& size : sizes) {
    if (onlyWidth > 0 && (size[0] != onlyWidth || size[1] != onlyHeight)) continue;
    std::vector<int> settings = {1, all};
    if (onlyThreads > 0) settings = {onlyThreads};
    for (int threads : settings) {
      const char* shot = capture && threads == settings.back() && size[0] == 640 ? capture : nullptr;
      // The two renderers take turns, so that a change in the machine's load during the measurement falls
      // on both: each side's figure is the mean over its rounds.
      double soft = 0, gl = 0, cpu = 0;
      for (int round = 0; round < rounds; ++round) {
        double roundCpu = 0;
        soft += MeasureSoftware(scene, size[0], size[1], threads, seconds / rounds, round == 0 ? shot : nullptr,
                                reference, roundCpu) / rounds;
        cpu += roundCpu / rounds;
        if (withGl && gl >= 0) {
          const double roundGl = MeasureGlInChild(size[0], size[1], threads, seconds / rounds, part);
          gl = roundGl < 0 ? -1 : gl + roundGl / rounds;
        }
      }
      if (!withGl) gl = -1;
      std::printf("%dx%d threads=%d soft_fps=%.2f gl_fps=%.2f ratio=%.3f\n", size[0], size[1], threads, soft, gl,
                  gl > 0 ? soft / gl : 0.0);
      std::fflush(stdout);
      std::fprintf(stderr, "  %dx%d threads=%d soft_ms=%.3f (cpu %.3f) gl_ms=%.3f\n", size[0], size[1], threads,
                   1000.0 / soft, cpu, gl > 0 ? 1000.0 / gl : 0.0);
    }
  }
  return 0;
}
