// frame-bench: frames per second of the viewer's scene on the software renderer and on OpenGL (llvmpipe),
// one line per size and thread setting: "WIDTHxHEIGHT threads=N soft_fps=X gl_fps=Y ratio=Z".
// Milliseconds per frame go to stderr. The OpenGL figure is measured in a child process, because
// llvmpipe reads its thread count (LP_NUM_THREADS) once per process.
#include <algorithm>
#include <array>
#include <cerrno>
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
#include "ToolCli.h"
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

// Owns the software renderer's colour and depth buffers and the shader constants, which are reused
// from frame to frame. The scene is held by reference and the texture levels point into its
// texels, so the scene must outlive this object and its textures must not be resized meanwhile.
struct SoftwareFrame {
  const Scene& scene;
  int width, height;
  std::vector<uint32_t> color;
  std::vector<uint16_t> depth;
  // The second number of each element is its byte offset in GpuVertex: 0, 12, 24 and 32 for
  // position, normal, texture coordinate and colour. GlPeer.cpp passes the same offsets to
  // glVertexAttribPointer, so a change to GpuVertex has to be made in both places.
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
    // With first = 4, register 7 (j = 3) receives m[3], m[7], m[11] and m[15].
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) vertexConstants[first + j][i] = m[i * 4 + j];
  }

  // The objects share one set of constant arrays, so what differs between them, the model matrix
  // and the material colour, has to be written again before each Draw.
  void Render(raster::Renderer& renderer) {
    raster::ColorTarget target{color.data(), width, height, width};
    raster::DepthTarget depthTarget{depth.data(), width, height, width};
    raster::Viewport viewport{0, 0, width, height, 0.0f, 1.0f};
    // 0xFF000080 is opaque with blue 128 of 255, the counterpart of the 0.5 blue that GlPeer.cpp
    // gives glClearColor.
    renderer.Clear(target, depthTarget, true, 0xFF000080u, true, 1.0f, viewport);
    for (const Object& object : scene.Objects()) {
      float model[16];
      Translation(object.x, model);
      SetMatrix(0, model);
      SetMatrix(4, scene.view);
      SetMatrix(8, scene.projection);
      std::memcpy(pixelConstants[0], scene.ambient, 16);
      std::memcpy(pixelConstants[1], scene.lightColor, 16);
      // Twelve bytes are three floats, so the fourth component of the register keeps its earlier
      // value; the material colour below is copied the same way.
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
      // This size is in bytes, four for each 32-bit index, whereas primitiveCount counts
      // triangles: 36 indices give 144 bytes and 12 triangles.
      draw.indexBufferSize = mesh.indices.size() * 4;
      draw.indices32 = true;
      draw.numVertices = static_cast<uint32_t>(mesh.vertices.size());
      draw.primitiveCount = static_cast<uint32_t>(mesh.indices.size() / 3);
      // The texture is picked by the material's address, so an object has to point at the scene's
      // own stone material, not at a copy, or it is drawn with the fur.
      const raster::TextureLevel* level = object.material == &scene.stone ? &stoneLevel : &furLevel;
      draw.textures[0] = {level, 1, false};
      draw.viewport = viewport;
      draw.color = target;
      draw.depth = depthTarget;
      renderer.Draw(draw);
    }
    // Flushing inside the frame comes before the caller reads the pixels or the clock, as glFinish
    // does on the OpenGL side.
    renderer.Flush();
  }
};

// Builds a fresh frame and renderer for each call, so nothing carries over between thread settings
// or rounds. Returns frames per second of wall time and sets cpuMilliseconds to the processor time
// per frame.
double MeasureSoftware(const Scene& scene, int width, int height, int threads, double seconds,
                       const char* capture, bool reference, double& cpuMilliseconds) {
  SoftwareFrame frame(scene, width, height);
  raster::RendererOptions options;
  options.threads = threads;
  options.reference = reference;
  raster::Renderer renderer(options);
  // Three untimed frames take the first-use costs out of the measurement. They also fill the
  // colour buffer that the capture below reads, and the capture itself is finished before the
  // clock starts.
  for (int i = 0; i < 3; ++i) frame.Render(renderer);
  if (capture) {
    std::vector<uint8_t> rgb(frame.color.size() * 3);
    for (size_t i = 0; i < frame.color.size(); ++i) {
      // Pixels are 0xAARRGGBB and the PNG gets red, green, blue without alpha: the background
      // 0xFF000080 becomes the bytes 0, 0, 128.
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
  // The loop tests the time after the frame, so at least one frame is counted however short the
  // time, and the divisions by frames below are never by zero.
  do {
    frame.Render(renderer);
    ++frames;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  // std::clock counts the processor time of the whole process, worker threads included, so this
  // can exceed the wall time per frame: 6 s of processor time over 120 frames is 50 ms, even if
  // those frames took 2 s, or 16.7 ms each.
  cpuMilliseconds = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC / frames;
  return frames / elapsed;
}

// Runs this program again as the OpenGL child with LP_NUM_THREADS set.
double MeasureGlInChild(int width, int height, int threads, double seconds, const char* part, const std::string& mesh) {
  // readlink does not terminate the string, so one byte of the buffer is held back for the zero
  // written below.
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = 0;
  // For 640x480, four threads and a 2 s setting in three rounds, the arguments end in "--gl 640
  // 480 0.666667". The part and the mesh are passed on so that both renderers draw the same scene.
  // std::to_string keeps six decimals, so a tiny time arrives as 0.000000, which the child's --gl
  // accepts and answers with a single timed frame.
  std::string command = "LP_NUM_THREADS=" + std::to_string(threads) + " GALLIUM_DRIVER=llvmpipe '" + self +
                        "' --draw " + part + (mesh.empty() ? "" : " --mesh '" + mesh + "'") + " --gl " +
                        std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(seconds);
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  // The result stays -1 unless the child prints a gl_fps line. A child that fails writes its
  // reason to stderr, which this pipe does not capture, so the exit status need not be examined.
  double fps = -1;
  char line[256];
  while (std::fgets(line, sizeof line, child)) {
    if (std::strncmp(line, "gl_fps=", 7) == 0) fps = std::atof(line + 7);
  }
  pclose(child);
  return fps;
}

const char kUsage[] =
    "usage: frame-bench [options]\n"
    "\n"
    "Frames per second of the viewer's scene (the ground and the cat twice) on the software renderer and on\n"
    "OpenGL (Mesa's llvmpipe), one line per size and thread setting:\n"
    "  WIDTHxHEIGHT threads=N soft_fps=X gl_fps=Y ratio=Z      (ratio = soft / gl; gl_fps -1 without OpenGL)\n"
    "and the milliseconds per frame on stderr.\n"
    "\n"
    "  --size WxH          only this size, each side 1 to 8192 (default: 640x480 and 1920x1080)\n"
    "  --threads LIST      worker counts, e.g. 1,2,4,8 or 1,all (1 to 64 each; default: 1,all); with more\n"
    "                      than one, a line per setting follows each size:\n"
    "                        scaling WIDTHxHEIGHT threads=N speedup=X gl_speedup=Y   (over the first setting)\n"
    "  --mesh FILE.mesh    draw this mesh in place of the cat (both copies), on both renderers\n"
    "  --seconds S         time per setting, split over the rounds (default 2)\n"
    "  --rounds N          turns each renderer takes per setting (default 3)\n"
    "  --draw all|ground|cats  one part of the scene only\n"
    "  --no-gl             the software renderer only\n"
    "  --reference         the scalar reference renderer\n"
    "  --capture FILE.png  write the software renderer's frame (first size, last thread setting)\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "Exit code 0, 1 when the scene cannot be loaded, 2 on a bad argument.\n";

// The option checks and their error messages use these limits, but kUsage spells out 8192 and 64
// by hand and has to be changed with them.
constexpr int kMaxSide = 8192;
constexpr int kMaxThreads = 64;  // the renderer's own limit

// A whole decimal number in [low, high], nothing else in the text.
bool ParseInt(const char* text, int low, int high, int& value) {
  // strtol would skip leading blanks and accept a sign, so the first character must be a digit;
  // this also turns away empty text. The end check below rejects "12x", and errno catches numbers
  // too large for long. The value is written only on success.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Splits at the first x, so "640x480x2" fails because "480x2" is not a whole number. When only the
// height is bad, width has already been overwritten.
bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x).c_str(), 1, kMaxSide, width) &&
         ParseInt(text.substr(x + 1).c_str(), 1, kMaxSide, height);
}

// Replaces the list rather than adding to it: with all = 8, "1,all" gives {1, 8}. Order and
// duplicates are kept, and the first entry matters because the scaling lines divide by it. An
// empty item, as in "1,,2" or after a trailing comma, is rejected by ParseInt.
bool ParseThreads(const std::string& text, int all, std::vector<int>& settings) {
  settings.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int threads = 0;
    if (item == "all") {
      threads = all;
    } else if (!ParseInt(item.c_str(), 1, kMaxThreads, threads)) {
      return false;
    }
    settings.push_back(threads);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace
}  // namespace frame_bench

int main(int argc, char** argv) {
  using namespace frame_bench;
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1 and holds
  // larger machines to the limit.
  const int all = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
  double seconds = 2.0;
  std::string capture;
  std::string part = "all";
  std::string mesh;
  int rounds = 3;
  bool glChild = false;
  bool withGl = true;
  bool reference = false;
  std::vector<int> settings = {1, all};
  bool threadList = false;
  std::vector<std::array<int, 2>> sizes = {{640, 480}, {1920, 1080}};
  int childWidth = 0, childHeight = 0;
  toolcli::Arguments args("frame-bench", kUsage, argc, argv);
  while (args.Next()) {
    std::string value;
    if (args.Is("--seconds")) {
      args.Number(seconds, 1e-9, 3600, "seconds above 0, at most 3600");
    } else if (args.Is("--capture")) {
      args.Value(capture);
    } else if (args.Is("--mesh")) {
      args.Value(mesh);
    } else if (args.Is("--draw")) {
      if (args.Value(part) && part != "all" && part != "ground" && part != "cats") args.BadValue("all, ground or cats");
    } else if (args.Is("--rounds")) {
      long parsed = 0;
      if (args.Whole(parsed, 1, 1000, "1 to 1000")) rounds = static_cast<int>(parsed);
    } else if (args.Is("--reference")) {
      reference = true;
    } else if (args.Is("--no-gl")) {
      withGl = false;
    } else if (args.Is("--size")) {
      int width = 0, height = 0;
      if (!args.Value(value)) continue;
      if (!ParseSize(value, width, height))
        args.BadValue("WIDTHxHEIGHT, each 1 to " + std::to_string(kMaxSide));
      sizes = {{width, height}};
    } else if (args.Is("--threads")) {
      if (!args.Value(value)) continue;
      if (!ParseThreads(value, all, settings))
        args.BadValue("a list such as 1,2,4 or 1,all; each 1 to " + std::to_string(kMaxThreads));
      threadList = true;
    } else if (args.Is("--gl")) {  // the OpenGL child (see MeasureGlInChild)
      long width = 0, height = 0;
      // The three values are read in the order in which MeasureGlInChild writes them.
      glChild = args.Whole(width, 1, kMaxSide, "") && args.Whole(height, 1, kMaxSide, "") &&
                args.Number(seconds, 0, 3600, "");
      childWidth = static_cast<int>(width);
      childHeight = static_cast<int>(height);
    } else {
      args.BadOption();
    }
  }
  if (args.Done()) return args.ExitCode();
  Scene scene;
  std::string error;
  if (!LoadScene(scene, mesh, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return toolcli::kBadFile;
  }
  // The child receives the same --draw value and comes through here too, so both processes select
  // the same objects.
  scene.part = part == "ground" ? Scene::Part::kGround : part == "cats" ? Scene::Part::kCats : Scene::Part::kAll;
  // The child's stdout is the parent's pipe: it prints the one line the parent looks for and
  // leaves before any of the benchmark's own output.
  if (glChild) {
    double fps = MeasureGl(scene, childWidth, childHeight, seconds, error);
    if (fps < 0) {
      std::fprintf(stderr, "frame-bench: OpenGL: %s\n", error.c_str());
      return 1;
    }
    std::printf("gl_fps=%.2f\n", fps);
    return 0;
  }
  for (const auto& size : sizes) {
    std::vector<double> softFps, glFps;
    for (size_t k = 0; k < settings.size(); ++k) {
      const int threads = settings[k];
      // The capture belongs to the first size and the last thread setting. Comparing addresses
      // works because the loop takes size by reference.
      const char* shot =
          !capture.empty() && k + 1 == settings.size() && &size == &sizes.front() ? capture.c_str() : nullptr;
      // The two renderers take turns, so that a change in the machine's load during the measurement falls
      // on both: each side's figure is the mean over its rounds.
      double soft = 0, gl = 0, cpu = 0;
      for (int round = 0; round < rounds; ++round) {
        double roundCpu = 0;
        // Dividing each round by the number of rounds as it is added leaves the mean: 60, 66 and
        // 63 fps over three rounds add 20, 22 and 21, giving 63.
        soft += MeasureSoftware(scene, size[0], size[1], threads, seconds / rounds, round == 0 ? shot : nullptr,
                                reference, roundCpu) / rounds;
        cpu += roundCpu / rounds;
        if (withGl && gl >= 0) {
          const double roundGl = MeasureGlInChild(size[0], size[1], threads, seconds / rounds, part.c_str(), mesh);
          // One failed round discards the sum and leaves -1, and the test above then skips OpenGL
          // for the remaining rounds of this setting.
          gl = roundGl < 0 ? -1 : gl + roundGl / rounds;
        }
      }
      if (!withGl) gl = -1;
      softFps.push_back(soft);
      glFps.push_back(gl);
      std::printf("%dx%d threads=%d soft_fps=%.2f gl_fps=%.2f ratio=%.3f\n", size[0], size[1], threads, soft, gl,
                  gl > 0 ? soft / gl : 0.0);
      // Flushed at once, so that a redirected stdout shows each setting as it finishes and ahead
      // of its stderr line.
      std::fflush(stdout);
      std::fprintf(stderr, "  %dx%d threads=%d soft_ms=%.3f (cpu %.3f) gl_ms=%.3f\n", size[0], size[1], threads,
                   1000.0 / soft, cpu, gl > 0 ? 1000.0 / gl : 0.0);
    }
    // Scaling lines need an explicit --threads list with at least two entries; the default pair
    // prints none.
    if (!threadList || settings.size() < 2) continue;
    for (size_t k = 0; k < settings.size(); ++k) {
      // The first setting is the base, so its own line reads 1.00, and with "2,4" the second line
      // compares four threads with two: 30 and 96 fps give 3.20.
      std::printf("scaling %dx%d threads=%d speedup=%.2f", size[0], size[1], settings[k], softFps[k] / softFps[0]);
      if (glFps[0] > 0 && glFps[k] > 0) std::printf(" gl_speedup=%.2f", glFps[k] / glFps[0]);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
