// Clipping in homogeneous space: near (z >= 0), far (z <= w), w > 0 and the guard band for x and y.
#include <cstring>

#include "raster/stages.h"

namespace platform::raster {
namespace {

constexpr int kPlanes = 7;
constexpr float kMinimumW = 1e-6f;

struct Planes {
  explicit Planes(const DrawState& state) : gx(state.guardX), gy(state.guardY) {}
  float gx, gy;
  float Distance(int plane, const float* p) const {
    switch (plane) {
      case 0: return p[2];                // near
      case 1: return p[3] - p[2];         // far
      case 2: return p[3] - kMinimumW;    // in front of the eye
      case 3: return gx * p[3] - p[0];
      case 4: return gx * p[3] + p[0];
      case 5: return gy * p[3] - p[1];
      default: return gy * p[3] + p[1];
    }
  }
};

}  // namespace

unsigned ClipOutcode(const DrawState& state, const float* position) {
  const Planes planes(state);
  unsigned outside = 0;
  for (int p = 0; p < kPlanes; ++p) {
    // NaN positions count as outside every plane.
    if (!(planes.Distance(p, position) >= 0.0f)) outside |= 1u << p;
  }
  return outside;
}

int ClipTriangle(const DrawState& state, const float* a, const float* b, const float* c, int stride, float* out) {
  const Planes planes(state);
  const float* input[3] = {a, b, c};
  const unsigned outside[3] = {ClipOutcode(state, a), ClipOutcode(state, b), ClipOutcode(state, c)};
  if ((outside[0] & outside[1] & outside[2]) != 0) return 0;
  const size_t bytes = sizeof(float) * stride;
  if ((outside[0] | outside[1] | outside[2]) == 0) {
    for (int v = 0; v < 3; ++v) std::memcpy(out + v * stride, input[v], bytes);
    return 3;
  }
  // Sutherland-Hodgman, ping-ponging between two polygon buffers.
  float buffer[2][kMaxClipVertices + 2][kVertexHeader + kMaxVaryings];
  int count = 3;
  for (int v = 0; v < 3; ++v) std::memcpy(buffer[0][v], input[v], bytes);
  int from = 0;
  unsigned crossing = outside[0] | outside[1] | outside[2];
  for (int p = 0; p < kPlanes; ++p) {
    if (!(crossing & (1u << p))) continue;
    int to = from ^ 1;
    int produced = 0;
    for (int i = 0; i < count; ++i) {
      const float* s = buffer[from][i];
      const float* e = buffer[from][(i + 1) % count];
      float ds = planes.Distance(p, s);
      float de = planes.Distance(p, e);
      bool sIn = ds >= 0.0f;
      bool eIn = de >= 0.0f;
      if (sIn) {
        if (produced >= kMaxClipVertices) return 0;
        std::memcpy(buffer[to][produced++], s, bytes);
      }
      if (sIn != eIn) {
        if (produced >= kMaxClipVertices) return 0;
        // Always measured from the inside vertex, so a shared edge gives the same point in both triangles.
        const float* inside = sIn ? s : e;
        const float* outsideVertex = sIn ? e : s;
        float di = sIn ? ds : de;
        float dout = sIn ? de : ds;
        float t = di / (di - dout);
        float* n = buffer[to][produced++];
        for (int k = 0; k < stride; ++k) {
          // A value both ends share is kept as it is (bit for bit), so that flat varyings stay flat.
          uint32_t a, b;
          std::memcpy(&a, &inside[k], sizeof a);
          std::memcpy(&b, &outsideVertex[k], sizeof b);
          n[k] = a == b ? inside[k] : inside[k] + t * (outsideVertex[k] - inside[k]);
        }
      }
    }
    count = produced;
    from = to;
    if (count < 3) return 0;
  }
  for (int v = 0; v < count; ++v) std::memcpy(out + v * stride, buffer[from][v], bytes);
  return count;
}

}  // namespace platform::raster
