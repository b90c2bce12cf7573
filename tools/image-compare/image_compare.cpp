// Compares two renderings of the same frame by different renderers: mean absolute difference, share of
// strongly differing pixels, object coverage and edge positions, after scaling both to one size.
// Prints the figures and exits 0 when all are within the tolerance, 1 when not or on an unreadable image,
// 2 on a usage error.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ToolCli.h"

namespace {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;  // 3 floats per pixel, 0..255

  float& At(int x, int y, int channel) { return rgb[(static_cast<size_t>(y) * width + x) * 3 + channel]; }
  float At(int x, int y, int channel) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + channel]; }
};

struct Options {
  std::string first;
  std::string second;
  std::string diffPath;
  bool stretch = false;  // the second is a back buffer shown stretched in the first's size
  int width = 160;
  int height = 120;
  float foregroundLevel = 16.0f;  // brightest channel above this: an object, not the black clear colour
  float edgeLevel = 48.0f;        // Sobel magnitude of luminance above this: an edge
  float maxMeanDifference = 10.0f;
  // Each: at most `maxShare` percent of the pixels may differ by more than `level` in some channel.
  struct OutlierLimit {
    float level;
    float maxShare;
  };
  std::vector<OutlierLimit> outlierLimits;
  float minCoverageOverlap = 0.95f;
  float minEdgeMatch = 0.85f;
};

constexpr std::uint64_t kImageFileLimit = 256ull << 20;
constexpr int kMaxSide = 8192;

bool LoadImage(const std::string& path, Image& image) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!toolcli::ReadFile(path, kImageFileLimit, bytes, error)) return toolcli::FileError(path, error), false;
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return toolcli::FileError(path, "too large for the image reader"), false;
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // The size first, so that a header naming a huge image is refused before its pixels are decoded.
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels))
    return toolcli::FileError(path, std::string("not an image: ") + stbi_failure_reason()), false;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    return toolcli::FileError(path, "is " + std::to_string(width) + "x" + std::to_string(height) +
                                        ", beyond " + std::to_string(kMaxSide) + " pixels a side"),
           false;
  unsigned char* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 3);
  if (pixels == nullptr)
    return toolcli::FileError(path, std::string("cannot decode: ") + stbi_failure_reason()), false;
  image.width = width;
  image.height = height;
  image.rgb.assign(pixels, pixels + static_cast<size_t>(width) * height * 3);
  stbi_image_free(pixels);
  return true;
}

// Area-weighted average onto the target grid, so each target pixel is the mean of the source
// area it covers; a non-uniform stretch between the two inputs cancels out.
Image Resample(const Image& source, int width, int height) {
  Image target;
  target.width = width;
  target.height = height;
  target.rgb.assign(static_cast<size_t>(width) * height * 3, 0.0f);
  const double scaleX = static_cast<double>(source.width) / width;
  const double scaleY = static_cast<double>(source.height) / height;
  for (int y = 0; y < height; ++y) {
    const double top = y * scaleY, bottom = (y + 1) * scaleY;
    for (int x = 0; x < width; ++x) {
      const double left = x * scaleX, right = (x + 1) * scaleX;
      double sum[3] = {0, 0, 0};
      double area = 0;
      for (int sy = static_cast<int>(top); sy < std::min(source.height, static_cast<int>(std::ceil(bottom))); ++sy) {
        const double coverY = std::min<double>(bottom, sy + 1) - std::max<double>(top, sy);
        for (int sx = static_cast<int>(left); sx < std::min(source.width, static_cast<int>(std::ceil(right))); ++sx) {
          const double cover = coverY * (std::min<double>(right, sx + 1) - std::max<double>(left, sx));
          for (int c = 0; c < 3; ++c) sum[c] += cover * source.At(sx, sy, c);
          area += cover;
        }
      }
      for (int c = 0; c < 3; ++c) target.At(x, y, c) = static_cast<float>(area > 0 ? sum[c] / area : 0);
    }
  }
  return target;
}

// Bilinear filtering onto the target grid with clamped edges, pixel centres mapped onto pixel
// centres: how a windowed Present stretches the back buffer onto a client area of another size.
Image Stretch(const Image& source, int width, int height) {
  Image target;
  target.width = width;
  target.height = height;
  target.rgb.assign(static_cast<size_t>(width) * height * 3, 0.0f);
  const double scaleX = static_cast<double>(source.width) / width;
  const double scaleY = static_cast<double>(source.height) / height;
  for (int y = 0; y < height; ++y) {
    const double sy = std::clamp((y + 0.5) * scaleY - 0.5, 0.0, source.height - 1.0);
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, source.height - 1);
    const double fy = sy - y0;
    for (int x = 0; x < width; ++x) {
      const double sx = std::clamp((x + 0.5) * scaleX - 0.5, 0.0, source.width - 1.0);
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, source.width - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        const double top = source.At(x0, y0, c) * (1 - fx) + source.At(x1, y0, c) * fx;
        const double bottom = source.At(x0, y1, c) * (1 - fx) + source.At(x1, y1, c) * fx;
        target.At(x, y, c) = static_cast<float>(top * (1 - fy) + bottom * fy);
      }
    }
  }
  return target;
}

std::vector<bool> Foreground(const Image& image, float level) {
  std::vector<bool> mask(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      mask[static_cast<size_t>(y) * image.width + x] =
          std::max({image.At(x, y, 0), image.At(x, y, 1), image.At(x, y, 2)}) > level;
  return mask;
}

std::vector<bool> Edges(const Image& image, float level) {
  const int w = image.width, h = image.height;
  std::vector<float> luma(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      luma[static_cast<size_t>(y) * w + x] =
          0.299f * image.At(x, y, 0) + 0.587f * image.At(x, y, 1) + 0.114f * image.At(x, y, 2);
  auto l = [&](int x, int y) {
    return luma[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
  };
  std::vector<bool> edges(luma.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float gx = l(x + 1, y - 1) + 2 * l(x + 1, y) + l(x + 1, y + 1) - l(x - 1, y - 1) - 2 * l(x - 1, y) - l(x - 1, y + 1);
      const float gy = l(x - 1, y + 1) + 2 * l(x, y + 1) + l(x + 1, y + 1) - l(x - 1, y - 1) - 2 * l(x, y - 1) - l(x + 1, y - 1);
      edges[static_cast<size_t>(y) * w + x] = std::sqrt(gx * gx + gy * gy) / 4.0f > level;
    }
  return edges;
}

// Share of the edge pixels of `from` that have an edge of `to` within one pixel; 1 when `from` has none.
double EdgeMatch(const std::vector<bool>& from, const std::vector<bool>& to, int w, int h) {
  size_t total = 0, matched = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!from[static_cast<size_t>(y) * w + x]) continue;
      ++total;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int nx = x + dx, ny = y + dy;
          found = nx >= 0 && ny >= 0 && nx < w && ny < h && to[static_cast<size_t>(ny) * w + nx];
        }
      if (found) ++matched;
    }
  return total == 0 ? 1.0 : static_cast<double>(matched) / total;
}

void Centroid(const std::vector<bool>& mask, int w, int h, double& cx, double& cy, size_t& count) {
  cx = cy = 0;
  count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask[static_cast<size_t>(y) * w + x]) {
        cx += x;
        cy += y;
        ++count;
      }
  if (count > 0) {
    cx /= count;
    cy /= count;
  }
}

// Side by side: first, second, and their difference brightened four times.
bool WriteDiff(const std::string& path, const Image& a, const Image& b) {
  const int w = a.width, h = a.height;
  std::vector<unsigned char> out(static_cast<size_t>(w) * 3 * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t row = static_cast<size_t>(y) * w * 3;
        auto put = [&](int panel, float value) {
          out[(row + static_cast<size_t>(panel) * w + x) * 3 + c] =
              static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
        };
        put(0, a.At(x, y, c));
        put(1, b.At(x, y, c));
        put(2, 4.0f * std::fabs(a.At(x, y, c) - b.At(x, y, c)));
      }
  return stbi_write_png(path.c_str(), w * 3, h, 3, out.data(), w * 3 * 3) != 0;
}

const char kUsage[] =
    "usage: image-compare FIRST.png SECOND.png [--stretch] [--size WxH | --full-size]\n"
    "       [--diff OUT.png] [--max-mean-difference D] [--outliers LEVEL:PERCENT]...\n"
    "       [--min-coverage-overlap F] [--min-edge-match F]\n"
    "       [--foreground-level L]\n"
    "Compares two renderings of the same frame: mean absolute difference, share of strongly differing\n"
    "pixels, object coverage and edge positions, after scaling both to one size.\n"
    "  --stretch: SECOND is first stretched bilinearly to FIRST's size, as Present does\n"
    "  --full-size: compare at FIRST's size (default: both scaled to 160x120 by area)\n"
    "  --help, --version\n"
    "Exit code 0 within the tolerance; 1 beyond it, or when an image cannot be read (FILE: error: MESSAGE);\n"
    "2 on a usage error.\n";

// False after a usage error or --help/--version; `exitCode` then says how to end.
bool ParseOptions(int argc, char** argv, Options& options, int& exitCode) {
  toolcli::Arguments args("image-compare", kUsage, argc, argv);
  std::vector<std::string> positional;
  constexpr float kFar = 1e30f;
  while (args.Next()) {
    std::string text;
    if (args.Is("--size")) {
      if (args.Value(text)) {
        char tail = 0;
        const bool ok = std::sscanf(text.c_str(), "%dx%d%c", &options.width, &options.height, &tail) == 2 &&
                        options.width >= 8 && options.height >= 8 && options.width <= 4096 && options.height <= 4096;
        if (!ok) args.BadValue("WIDTHxHEIGHT, each 8 to 4096");
      }
    } else if (args.Is("--full-size")) {
      options.width = options.height = 0;
    } else if (args.Is("--stretch")) {
      options.stretch = true;
    } else if (args.Is("--outliers")) {
      Options::OutlierLimit limit{};
      char tail = 0;
      if (args.Value(text)) {
        if (std::sscanf(text.c_str(), "%f:%f%c", &limit.level, &limit.maxShare, &tail) == 2 &&
            std::isfinite(limit.level) && std::isfinite(limit.maxShare))
          options.outlierLimits.push_back(limit);
        else
          args.BadValue("LEVEL:PERCENT");
      }
    } else if (args.Is("--diff")) {
      args.Value(options.diffPath);
    } else if (args.Is("--max-mean-difference")) {
      args.Number(options.maxMeanDifference, -kFar, kFar, "a number");
    } else if (args.Is("--min-coverage-overlap")) {
      args.Number(options.minCoverageOverlap, -kFar, kFar, "a number");
    } else if (args.Is("--min-edge-match")) {
      args.Number(options.minEdgeMatch, -kFar, kFar, "a number");
    } else if (args.Is("--foreground-level")) {
      args.Number(options.foregroundLevel, -kFar, kFar, "a number");
    } else if (args.IsOption()) {
      args.BadOption();
    } else {
      positional.push_back(args.Current());
    }
  }
  if (args.Done()) {
    exitCode = args.ExitCode();
    return false;
  }
  if (positional.size() != 2) {
    exitCode = args.Usage("needs FIRST.png and SECOND.png");
    return false;
  }
  options.first = positional[0];
  options.second = positional[1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, exitCode)) return exitCode;
  Image firstFull, secondFull;
  if (!LoadImage(options.first, firstFull) || !LoadImage(options.second, secondFull)) return toolcli::kBadFile;
  const Image secondShown = options.stretch ? Stretch(secondFull, firstFull.width, firstFull.height) : secondFull;
  const int w = options.width > 0 ? options.width : firstFull.width;
  const int h = options.height > 0 ? options.height : firstFull.height;
  const Image a = Resample(firstFull, w, h);
  const Image b = Resample(secondShown, w, h);

  double difference = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) difference += std::fabs(a.rgb[i] - b.rgb[i]);
  const double meanDifference = difference / a.rgb.size();
  if (options.outlierLimits.empty()) options.outlierLimits.push_back({32.0f, 1.0f});
  std::vector<double> outlierShares;
  for (const Options::OutlierLimit& limit : options.outlierLimits) {
    size_t outliers = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
      bool outlier = false;
      for (int c = 0; c < 3; ++c) outlier = outlier || std::fabs(a.rgb[i + c] - b.rgb[i + c]) > limit.level;
      outliers += outlier;
    }
    outlierShares.push_back(100.0 * outliers / (a.rgb.size() / 3));
  }

  const std::vector<bool> maskA = Foreground(a, options.foregroundLevel);
  const std::vector<bool> maskB = Foreground(b, options.foregroundLevel);
  size_t both = 0, either = 0;
  for (size_t i = 0; i < maskA.size(); ++i) {
    both += maskA[i] && maskB[i];
    either += maskA[i] || maskB[i];
  }
  const double coverageOverlap = either == 0 ? 1.0 : static_cast<double>(both) / either;
  double ax, ay, bx, by;
  size_t countA, countB;
  Centroid(maskA, w, h, ax, ay, countA);
  Centroid(maskB, w, h, bx, by, countB);

  const std::vector<bool> edgesA = Edges(a, options.edgeLevel);
  const std::vector<bool> edgesB = Edges(b, options.edgeLevel);
  const double edgeMatch = std::min(EdgeMatch(edgesA, edgesB, w, h), EdgeMatch(edgesB, edgesA, w, h));

  std::printf("sizes: %dx%d and %dx%d%s, compared at %dx%d\n", firstFull.width, firstFull.height,
              secondFull.width, secondFull.height, options.stretch ? " (stretched bilinearly)" : "", w, h);
  std::printf("mean absolute difference: %.2f of 255 (at most %.2f)\n", meanDifference, options.maxMeanDifference);
  bool outliersWithin = true;
  for (size_t i = 0; i < outlierShares.size(); ++i) {
    const Options::OutlierLimit& limit = options.outlierLimits[i];
    std::printf("pixels differing by more than %g in a channel: %.2f%% (at most %.2f%%)\n", limit.level,
                outlierShares[i], limit.maxShare);
    outliersWithin = outliersWithin && outlierShares[i] <= limit.maxShare;
  }
  std::printf("object coverage: %.1f%% and %.1f%% of the frame, overlap (IoU) %.3f (at least %.3f)\n",
              100.0 * countA / maskA.size(), 100.0 * countB / maskB.size(), coverageOverlap,
              options.minCoverageOverlap);
  std::printf("object centroid: (%.2f, %.2f) and (%.2f, %.2f), %.2f pixels apart\n", ax, ay, bx, by,
              std::hypot(ax - bx, ay - by));
  std::printf("edges matched within 1 pixel: %.3f (at least %.3f)\n", edgeMatch, options.minEdgeMatch);
  if (!options.diffPath.empty() && !WriteDiff(options.diffPath, a, b))
    toolcli::FileError(options.diffPath, "cannot write");

  const bool within = meanDifference <= options.maxMeanDifference && outliersWithin &&
                      coverageOverlap >= options.minCoverageOverlap && edgeMatch >= options.minEdgeMatch;
  std::printf("%s\n", within ? "within tolerance" : "BEYOND tolerance");
  return within ? 0 : 1;
}
