// Milliseconds per stretch of a back buffer onto a client area: the device's own (one band, and one
// band per worker of a renderer) against the pixel-at-a-time blend it replaces, taking turns.
// Usage: stretch-bench [--from WxH] [--to WxH] [--seconds S] [--threads N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "d3d9/inspect.h"
#include "raster/pipeline.h"

namespace {

using platform::d3d9::Picture;

struct Tap {
  int first, second;
  uint32_t weight;
};

std::vector<Tap> Taps(int source, int destination) {
  std::vector<Tap> taps(static_cast<size_t>(destination));
  const double scale = double(source) / double(destination);
  for (int i = 0; i < destination; ++i) {
    const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
    const int first = int(centre);
    taps[i] = {first, std::min(first + 1, source - 1), uint32_t((centre - first) * 256.0 + 0.5)};
  }
  return taps;
}

uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
  const uint32_t keep = 256 - weight;
  const uint32_t redBlue = (((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
  const uint32_t alphaGreen = ((((a >> 8) & 0xFF00FF) * keep + ((b >> 8) & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
  return redBlue | (alphaGreen << 8);
}

// The scalar stretch, row cache and all, as Present had it.
void PlainStretch(const Picture& source, uint32_t* target, int width, int height, int pitch) {
  const std::vector<Tap> across = Taps(source.width, width);
  const std::vector<Tap> down = Taps(source.height, height);
  std::vector<uint32_t> rows[2] = {std::vector<uint32_t>(width), std::vector<uint32_t>(width)};
  int rowSource[2] = {-1, -1};
  auto filtered = [&](int sourceRow, int slot) -> const std::vector<uint32_t>& {
    if (rowSource[slot] != sourceRow) {
      const uint32_t* line = source.pixels.data() + size_t(sourceRow) * source.width;
      for (int x = 0; x < width; ++x) rows[slot][x] = Blend(line[across[x].first], line[across[x].second], across[x].weight);
      rowSource[slot] = sourceRow;
    }
    return rows[slot];
  };
  for (int y = 0; y < height; ++y) {
    const Tap& tap = down[y];
    const std::vector<uint32_t>& upper = filtered(tap.first, tap.first & 1);
    const std::vector<uint32_t>& lower = filtered(tap.second, tap.second & 1);
    uint32_t* out = target + size_t(y) * pitch;
    if (tap.first == tap.second || tap.weight == 0) {
      std::memcpy(out, upper.data(), size_t(width) * 4);
    } else {
      for (int x = 0; x < width; ++x) out[x] = Blend(upper[x], lower[x], tap.weight);
    }
  }
}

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
      {"plain", [&] { PlainStretch(source, target.data(), toWidth, toHeight, toWidth); }},
      {"sse2_bands=1",
       [&] {
         platform::d3d9::AllowWideStretch(false);
         platform::d3d9::StretchPicture(source, target.data(), toWidth, toHeight, toWidth);
         platform::d3d9::AllowWideStretch(true);
       }},
      {"bands=1", [&] { platform::d3d9::StretchPicture(source, target.data(), toWidth, toHeight, toWidth); }},
      {"bands=workers",
       [&] { platform::d3d9::StretchPicture(source, target.data(), toWidth, toHeight, toWidth, renderer.Workers(), run); }},
  };
  PlainStretch(source, check.data(), toWidth, toHeight, toWidth);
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
