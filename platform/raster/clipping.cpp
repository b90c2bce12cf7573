// Clipping in homogeneous space: near (z >= 0), far (z <= w), w > 0 and the guard band for x and y.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "raster/stages.h"

namespace platform::raster {
namespace {

constexpr int kPlanes = 7;
constexpr float kMinimumW = 1e-6f;
// How far a point made on a plane may lie from it, relative to the size of what the plane compares, and
// still count as made right. The rounding of an ordinary edge stays far below this, so such points are
// kept as computed; past it, float arithmetic on far-apart ends has lost the plane.
constexpr double kTolerance = 1.0 / 65536.0;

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
  // The same in double, where no product of floats overflows or rounds.
  double ExactDistance(int plane, const float* p) const {
    const double x = p[0], y = p[1], z = p[2], w = p[3];
    switch (plane) {
      case 0: return z;
      case 1: return w - z;
      case 2: return w - kMinimumW;
      case 3: return gx * w - x;
      case 4: return gx * w + x;
      case 5: return gy * w - y;
      default: return gy * w + y;
    }
  }
  // What the distance is measured against.
  double Size(int plane, const float* p) const {
    const double w = std::fabs(double(p[3]));
    switch (plane) {
      case 0: case 1: return w + std::fabs(double(p[2]));
      case 2: return w + kMinimumW;
      case 3: case 4: return gx * w + std::fabs(double(p[0]));
      default: return gy * w + std::fabs(double(p[1]));
    }
  }
  bool OnPlane(int plane, const float* p) const {
    return std::fabs(ExactDistance(plane, p)) <= kTolerance * Size(plane, p);
  }
  // Moves p onto the plane along the coordinate the plane bounds.
  void PutOnPlane(int plane, float* p) const {
    const double w = p[3];
    auto fit = [](double v) { return static_cast<float>(std::clamp(v, -double(FLT_MAX), double(FLT_MAX))); };
    switch (plane) {
      case 0: p[2] = 0.0f; break;
      case 1: p[2] = p[3]; break;
      case 2: p[3] = kMinimumW; break;
      case 3: p[0] = fit(gx * w); break;
      case 4: p[0] = fit(-gx * w); break;
      case 5: p[1] = fit(gy * w); break;
      default: p[1] = fit(-gy * w); break;
    }
  }
};

// The point where the edge from `inside` to `outside` crosses plane p, into n.
void Intersect(const Planes& planes, int p, const float* inside, const float* outside, float di, float dout,
               int stride, float* n) {
  float t = di / (di - dout);
  for (int k = 0; k < stride; ++k) {
    // A value both ends share is kept as it is (bit for bit), so that flat varyings stay flat.
    uint32_t a, b;
    std::memcpy(&a, &inside[k], sizeof a);
    std::memcpy(&b, &outside[k], sizeof b);
    n[k] = a == b ? inside[k] : inside[k] + t * (outside[k] - inside[k]);
  }
  if (std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]) && std::isfinite(n[3]) &&
      planes.OnPlane(p, n)) {
    return;
  }
  // Ends far larger than the guard band left the point off the plane, or a difference past the float range
  // left it infinite: made again in double, and put on the plane exactly.
  const double exactIn = planes.ExactDistance(p, inside), exactOut = planes.ExactDistance(p, outside);
  const double span = exactIn - exactOut;
  const double s = span > 0.0 ? std::clamp(exactIn / span, 0.0, 1.0) : 0.0;
  for (int k = 0; k < stride; ++k) {
    uint32_t a, b;
    std::memcpy(&a, &inside[k], sizeof a);
    std::memcpy(&b, &outside[k], sizeof b);
    if (a != b) n[k] = static_cast<float>(inside[k] + s * (double(outside[k]) - inside[k]));
  }
  planes.PutOnPlane(p, n);
}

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
        Intersect(planes, p, sIn ? s : e, sIn ? e : s, sIn ? ds : de, sIn ? de : ds, stride, buffer[to][produced++]);
      }
    }
    count = produced;
    from = to;
    if (count < 3) return 0;
  }
  for (int v = 0; v < count; ++v) {
    float* corner = buffer[from][v];
    // A later plane interpolates between points already clipped, and w can cancel there: a corner that lost an
    // earlier plane is put back on it, so that every corner's snapped position fits setup's fixed point.
    for (int p : {2, 0, 1, 3, 4, 5, 6}) {
      if (planes.ExactDistance(p, corner) < -kTolerance * planes.Size(p, corner)) planes.PutOnPlane(p, corner);
    }
    std::memcpy(out + v * stride, corner, bytes);
  }
  return count;
}

}  // namespace platform::raster
