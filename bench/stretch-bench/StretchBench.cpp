// Milliseconds per stretch of a back buffer onto a client area, taking turns: SSE2 alone, the best the
// processor has, and that in one band per worker of a renderer. Every way must give SSE2's picture.
// Usage: stretch-bench [--from WxH] [--to WxH] [--seconds S] [--threads N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "d3d9/inspect.h"
#include "raster/pipeline.h"
#include "shader/isa.h"

namespace {

using platform::d3d9::Picture;

bool ParseSize(const char* text, int& width, int& height) { return std::sscanf(text, "%dx%d", &width, &height) == 2; }

}  // namespace

int main(int argc, char** argv) {
  int fromWidth = 1920, fromHeight = 1080, toWidth = 1914, toHeight = 1054, threads = 0;
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    bool ok = true;
    if (option == "--from") ok = ParseSize(argv[i + 1], fromWidth, fromHeight);
    else if (option == "--to") ok = ParseSize(argv[i + 1], toWidth, toHeight);
    else if (option == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (option == "--threads") threads = std::atoi(argv[i + 1]);
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "usage: stretch-bench [--from WxH] [--to WxH] [--seconds S] [--threads N]\n");
      return 2;
    }
  }
  Picture source{fromWidth, fromHeight, {}};
  std::mt19937 random(1);
  for (int i = 0; i < fromWidth * fromHeight; ++i) source.pixels.push_back(random());
  std::vector<uint32_t> target(size_t(toWidth) * toHeight);
  std::vector<uint32_t> check(target.size());
  platform::raster::Renderer renderer(platform::raster::RendererOptions{threads, false});
  const platform::d3d9::PartRunner run = [&](int count, const std::function<void(int)>& job) {
    renderer.ParallelFor(count, job);
  };

  struct Way {
    const char* name;
    std::function<void()> stretch;
    double total = 0;
    int count = 0;
  } ways[] = {
      {"sse2_bands=1",
       [&] {
         const platform::isa::Level level = platform::isa::Current();
         platform::isa::Use(platform::isa::Level::kSse2);
         platform::d3d9::StretchPicture(source, target.data(), toWidth, toHeight, toWidth);
         platform::isa::Use(level);
       }},
      {"bands=1", [&] { platform::d3d9::StretchPicture(source, target.data(), toWidth, toHeight, toWidth); }},
      {"bands=workers",
       [&] { platform::d3d9::StretchPicture(source, target.data(), toWidth, toHeight, toWidth, renderer.Workers(), run); }},
  };
  const platform::isa::Level level = platform::isa::Current();
  platform::isa::Use(platform::isa::Level::kSse2);
  platform::d3d9::StretchPicture(source, check.data(), toWidth, toHeight, toWidth);
  platform::isa::Use(level);
  using Clock = std::chrono::steady_clock;
  // Turns of a tenth of the time each, so that a change in the machine's load falls on every way.
  const int rounds = 10;
  for (int round = 0; round < rounds; ++round) {
    for (Way& way : ways) {
      const Clock::time_point start = Clock::now();
      Clock::time_point now = start;
      do {
        way.stretch();
        ++way.count;
        now = Clock::now();
      } while (std::chrono::duration<double>(now - start).count() < seconds / rounds);
      way.total += std::chrono::duration<double>(now - start).count();
      if (target != check) {
        std::fprintf(stderr, "stretch-bench: %s gives another picture\n", way.name);
        return 1;
      }
    }
  }
  std::printf("%dx%d to %dx%d workers=%d", fromWidth, fromHeight, toWidth, toHeight, renderer.Workers());
  for (const Way& way : ways) std::printf(" %s_ms=%.3f", way.name, 1000.0 * way.total / way.count);
  std::printf("\n");
  return 0;
}
