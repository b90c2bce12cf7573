// Texture generators built on periodic value noise and cellular noise, so every image tiles seamlessly.
#include "Textures.h"

#include <algorithm>
#include <cmath>

namespace texturemake {
namespace {

struct Color {
  float r, g, b;
};

Color Mix(Color a, Color b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Color Scale(Color a, float s) { return {a.r * s, a.g * s, a.b * s}; }
float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
float SmoothStep(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
int Wrap(int v, int period) { return ((v % period) + period) % period; }

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = seed * 0x9E3779B9u ^ x * 0x85EBCA6Bu ^ y * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}
float Random01(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) >> 8) / 16777216.0f;
}

// Value noise on a lattice of px x py cells over the unit square, periodic in both directions.
float ValueNoise(float u, float v, int px, int py, std::uint32_t seed) {
  const float x = u * static_cast<float>(px), y = v * static_cast<float>(py);
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const auto corner = [&](int dx, int dy) {
    return Random01(static_cast<std::uint32_t>(Wrap(x0 + dx, px)), static_cast<std::uint32_t>(Wrap(y0 + dy, py)), seed);
  };
  const float top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * sx;
  const float bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

// Sum of octaves, each twice the frequency and half the weight; result about 0..1.
float Fractal(float u, float v, int px, int py, int octaves, std::uint32_t seed) {
  float sum = 0, weight = 0.5f, total = 0;
  for (int octave = 0; octave < octaves; ++octave) {
    sum += ValueNoise(u, v, px << octave, py << octave, seed + static_cast<std::uint32_t>(octave) * 101u) * weight;
    total += weight;
    weight *= 0.5f;
  }
  return sum / total;
}

// Nearest and second-nearest distances to jittered points of an n x n periodic grid, and the nearest's cell.
void Cells(float u, float v, int n, std::uint32_t seed, float& nearest, float& second, std::uint32_t& id) {
  const float x = u * static_cast<float>(n), y = v * static_cast<float>(n);
  const int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
  nearest = second = 1e9f;
  id = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int gx = cx + dx, gy = cy + dy;
      const std::uint32_t wx = static_cast<std::uint32_t>(Wrap(gx, n)), wy = static_cast<std::uint32_t>(Wrap(gy, n));
      const float px = static_cast<float>(gx) + 0.15f + 0.7f * Random01(wx, wy, seed);
      const float py = static_cast<float>(gy) + 0.15f + 0.7f * Random01(wx, wy, seed + 7u);
      const float d = std::hypot(px - x, py - y);
      if (d < nearest) {
        second = nearest;
        nearest = d;
        id = wy * static_cast<std::uint32_t>(n) + wx;
      } else if (d < second) {
        second = d;
      }
    }
}

Color Stone(float u, float v, std::uint32_t seed) {
  // Warp the cells a little so the stones are not straight-edged polygons.
  const float wu = u + 0.02f * (Fractal(u, v, 4, 4, 3, seed + 11) - 0.5f);
  const float wv = v + 0.02f * (Fractal(u, v, 4, 4, 3, seed + 13) - 0.5f);
  float nearest, second;
  std::uint32_t id;
  Cells(wu, wv, 5, seed, nearest, second, id);
  const float edge = second - nearest;  // 0 on the joints
  const float tone = Random01(id, 3, seed);
  Color stone = Mix(Color{0.47f, 0.45f, 0.42f}, Color{0.70f, 0.68f, 0.63f}, tone);
  stone = Mix(stone, Color{0.55f, 0.50f, 0.42f}, 0.35f * Random01(id, 5, seed));  // some warmer stones
  const float grain = Fractal(u, v, 16, 16, 4, seed + 21);
  const float speck = Fractal(u, v, 64, 64, 2, seed + 31);
  stone = Scale(stone, 0.75f + 0.35f * grain + 0.15f * (speck - 0.5f));
  // Worn, rounded edges darken towards the joint; the joint itself is dark mortar.
  stone = Scale(stone, 0.65f + 0.35f * SmoothStep(0.02f, 0.25f, edge));
  const Color mortar = Scale(Color{0.22f, 0.21f, 0.2f}, 0.8f + 0.4f * speck);
  return Mix(mortar, stone, SmoothStep(0.04f, 0.08f, edge));
}

Color Wood(float u, float v, std::uint32_t seed) {
  // Planks along v, each with its own ring offset and tone; rings distorted by low-frequency noise.
  const int planks = 4;
  const int plank = std::min(static_cast<int>(u * planks), planks - 1);
  const float across = u * planks - static_cast<float>(plank);
  const float offset = Random01(static_cast<std::uint32_t>(plank), 1, seed) * 10.0f;
  const float warp = Fractal(u, v, 4, 2, 4, seed + 5);
  const float rings = (across * 0.6f + offset) * 6.0f + warp * 4.0f + 0.3f * std::sin(v * 6.2831853f * 2.0f);
  const float ring = 0.5f + 0.5f * std::sin(rings * 6.2831853f);
  const float grain = Fractal(u, v, 64, 8, 3, seed + 9);
  Color wood = Mix(Color{0.45f, 0.26f, 0.12f}, Color{0.72f, 0.5f, 0.28f}, 0.6f * ring + 0.4f * grain);
  wood = Scale(wood, 0.85f + 0.3f * Random01(static_cast<std::uint32_t>(plank), 2, seed));
  const float joint = SmoothStep(0.0f, 0.03f, across) * SmoothStep(1.0f, 0.97f, across);
  return Scale(wood, 0.4f + 0.6f * joint);
}

Color Fur(float u, float v, std::uint32_t seed) {
  // Strands run along v: fine across, long along; kept light so the vertex colour gives the hue.
  const float strands = Fractal(u, v, 96, 6, 3, seed);
  const float clumps = Fractal(u, v, 12, 4, 3, seed + 17);
  const float value = Clamp01(0.62f + 0.45f * strands + 0.25f * (clumps - 0.5f));
  return {value, value * 0.98f, value * 0.95f};
}

}  // namespace

bool MakeTexture(const std::string& kind, int size, std::uint32_t seed, Image& image) {
  Color (*generator)(float, float, std::uint32_t) = nullptr;
  if (kind == "stone") generator = Stone;
  else if (kind == "wood") generator = Wood;
  else if (kind == "fur") generator = Fur;
  else return false;
  image.width = image.height = size;
  image.rgb.assign(static_cast<std::size_t>(size) * size * 3, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const Color c = generator((static_cast<float>(x) + 0.5f) / static_cast<float>(size),
                                (static_cast<float>(y) + 0.5f) / static_cast<float>(size), seed);
      std::uint8_t* pixel = &image.rgb[(static_cast<std::size_t>(y) * size + x) * 3];
      pixel[0] = static_cast<std::uint8_t>(std::lround(Clamp01(c.r) * 255.0f));
      pixel[1] = static_cast<std::uint8_t>(std::lround(Clamp01(c.g) * 255.0f));
      pixel[2] = static_cast<std::uint8_t>(std::lround(Clamp01(c.b) * 255.0f));
    }
  return true;
}

}  // namespace texturemake
