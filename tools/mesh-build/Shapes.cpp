// Recipe commands: cube, plane, and smooth bodies (blended primitives polygonised with surface nets).
#include "Shapes.h"

#include <cmath>
#include <map>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "Geometry.h"
#include "ToolCli.h"

namespace meshbuild {
namespace {

using meshformat::Mesh;
using meshformat::Vertex;

// Builds one triangle mesh from recipe commands. Cubes and planes are appended as their commands
// run, while primitives, balls and settings collect in a Body that is built after the last
// command. The primitives blend into one signed field, negative inside, which Polygonise samples
// on a grid and meshes; BuildBall then adds the balls, Place turns and shifts these body vertices,
// and Subdivide refines the whole mesh. The stages append to the same vertex list and recognise
// their own part by the vertex count noted before they started.
struct Primitive {
  enum class Kind { Ellipsoid, RoundCone };
  Kind kind = Kind::Ellipsoid;
  Vec3 a, b;                // centre, or the two ends of a round cone
  Vec3 radii;               // ellipsoid radii; a round cone's radii at a and b in x and y
  Vec3 squash{1, 1, 1};     // a round cone scaled by this about a
  float blend = 0.0f;       // smooth-union width with everything before it
  Vec3 color{1, 1, 1};
  bool striped = false;
};

// One setting for the whole body; BodyColor applies it in proportion to the weight of the striped
// primitives at a point.
struct Stripes {
  Vec3 color{1, 1, 1};
  Vec3 direction{0, 0, 0};  // direction times frequency; zero: no stripes
  float upper = -0.3f;      // only where the normal's y is above this
};

// An ellipsoid with its own closed surface, kept out of the blended field, so it can overlap the
// body without melting into it.
struct Ball {
  Vec3 center, radii, color{1, 1, 1}, pupil{0, 0, 0}, look{0, 0, -1};
  int columns = 16, rows = 10;
};

// Primitives and balls accumulate, while a repeated settings command overwrites the earlier
// values. Settings take effect at build time, so they may stand before or after the primitives in
// the recipe.
struct Body {
  std::vector<Primitive> primitives;
  std::vector<Ball> balls;
  Stripes stripes;
  float cell = 0.05f;
  // The extra distance at which a primitive's colour weight drops by a factor of e; smaller values
  // give harder colour borders.
  float colorSharpness = 0.03f;
  Vec3 uvCenter{0, 0, 0};
  // The first entry counts texture turns round the body, the second scales v per unit of x.
  float uvScale[2] = {1, 1};
  float yawDegrees = 0.0f;
  Vec3 offset{0, 0, 0};
  int subdivisions = 0;  // times every triangle is split into four at the end
};

Vec3 ToVec(const float* v) { return {v[0], v[1], v[2]}; }
Vec3 ToVec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
std::array<float, 3> ToArray(Vec3 v) { return {v.x, v.y, v.z}; }

// Lowers the minimum where a and b are within k of each other, which fills the crease between two
// shapes. With a = b = 0 and k = 0.4, h is 1 and the result is -0.1; once they differ by k or
// more, h is 0 and the plain minimum remains.
float SmoothMin(float a, float b, float k) {
  if (k <= 0.0f) return std::min(a, b);
  const float h = std::max(k - std::fabs(a - b), 0.0f) / k;
  return std::min(a, b) - h * h * k * 0.25f;
}

// Signed distance estimate, negative inside and zero on the surface. For a sphere of radius 2 and
// a point 3 from its centre, k0 = 1.5 and k1 = 0.75, giving 1.5 * 0.5 / 0.75 = 1. With unequal
// radii it is approximate, which is why Polygonise refines its points in several steps.
float Distance(const Primitive& p, Vec3 q) {
  if (p.kind == Primitive::Kind::Ellipsoid) {
    const Vec3 local = q - p.a;
    const float k0 = Length(local / p.radii);
    const float k1 = Length(local / (p.radii * p.radii));
    // At the exact centre the formula would be 0 / 0; the depth to the nearest side stands in.
    if (k1 == 0.0f) return -std::min({p.radii.x, p.radii.y, p.radii.z});
    return k0 * (k0 - 1.0f) / k1;
  }
  // Undoes the squash about a, so the cone is measured in its round form. The end b is therefore
  // squashed too: the visible end lies at a + (b - a) * squash.
  const Vec3 local = (q - p.a) / p.squash;
  const Vec3 axis = p.b - p.a;
  // The nearest place along the axis, from 0 at a to 1 at b. RunCommand refuses equal ends, which
  // would make the divisor zero.
  const float t = Clamp(Dot(local, axis) / Dot(axis, axis), 0.0f, 1.0f);
  const float radius = p.radii.x + (p.radii.y - p.radii.x) * t;
  // Scaling back by the smallest factor keeps the squash from overstating the distance; the sign
  // and the zero surface are unaffected.
  return (Length(local - axis * t) - radius) * std::min({p.squash.x, p.squash.y, p.squash.z});
}

// Box of one primitive before blending; the bulge that blending adds is left to the margin in
// Polygonise.
void PrimitiveBounds(const Primitive& p, Vec3& lo, Vec3& hi) {
  if (p.kind == Primitive::Kind::Ellipsoid) {
    lo = p.a - p.radii;
    hi = p.a + p.radii;
    return;
  }
  // The larger radius is used at both ends, which can make the box loose but not too small.
  const float r = std::max(p.radii.x, p.radii.y);
  const Vec3 end = p.a + (p.b - p.a) * p.squash;
  const Vec3 reach = Vec3{r, r, r} * p.squash;
  lo = Min(p.a, end) - reach;
  hi = Max(p.a, end) + reach;
}

// Joins the primitives in recipe order, so order matters: a blend width applies between its
// primitive and the union of those before it, and the first one's width has no effect here. Needs
// at least one primitive because of front(); BuildFromRecipe checks that.
float Field(const Body& body, Vec3 q) {
  float d = Distance(body.primitives.front(), q);
  for (std::size_t i = 1; i < body.primitives.size(); ++i)
    d = SmoothMin(d, Distance(body.primitives[i], q), body.primitives[i].blend);
  return d;
}

// Central differences, at six Field calls per gradient. The field grows away from the body, so the
// result points outward; 0.5 / h divides by the distance 2h between the samples.
Vec3 Gradient(const Body& body, Vec3 q, float h) {
  return Vec3{Field(body, q + Vec3{h, 0, 0}) - Field(body, q - Vec3{h, 0, 0}),
              Field(body, q + Vec3{0, h, 0}) - Field(body, q - Vec3{0, h, 0}),
              Field(body, q + Vec3{0, 0, h}) - Field(body, q - Vec3{0, 0, h})} *
         (0.5f / h);
}

// Appends a triangle turned so that its front (clockwise on screen in a left-handed frame, which is
// the counter-clockwise cross product (b - a) x (c - a) in these coordinates) faces along outward.
void AddTriangle(Mesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c, Vec3 outward) {
  const Vec3 pa = ToVec(mesh.vertices[a].position);
  // The length of this cross product is twice the triangle's area, so coinciding corners give zero
  // and callers may pass collapsed triangles.
  const Vec3 normal = Cross(ToVec(mesh.vertices[b].position) - pa, ToVec(mesh.vertices[c].position) - pa);
  if (Length(normal) < 1e-12f) return;  // degenerate
  // Swapping two corners reverses the winding. Just the sign matters, so outward may be a rough
  // direction of any length.
  if (Dot(normal, outward) < 0.0f) std::swap(b, c);
  mesh.indices.insert(mesh.indices.end(), {a, b, c});
}

// Corners must go round the quad in order, either way, as AddTriangle fixes the winding. Cutting
// along the shorter diagonal avoids long thin triangles on bent quads.
void AddQuad(Mesh& mesh, const std::uint32_t (&q)[4], Vec3 outward) {
  auto at = [&](int i) { return ToVec(mesh.vertices[q[i]].position); };
  if (Length(at(0) - at(2)) <= Length(at(1) - at(3))) {
    AddTriangle(mesh, q[0], q[1], q[2], outward);
    AddTriangle(mesh, q[0], q[2], q[3], outward);
  } else {
    AddTriangle(mesh, q[0], q[1], q[3], outward);
    AddTriangle(mesh, q[1], q[2], q[3], outward);
  }
}

// Returns the new vertex's index, which stays valid because vertices are appended and not removed.
// The normal may have any length.
std::uint32_t AddVertex(Mesh& mesh, Vec3 position, Vec3 normal, float u, float v, Vec3 color) {
  Vertex vertex;
  vertex.position = ToArray(position);
  vertex.normal = ToArray(Normalize(normal));
  vertex.texCoord = {u, v};
  vertex.color = ToArray(color);
  mesh.vertices.push_back(vertex);
  return static_cast<std::uint32_t>(mesh.vertices.size() - 1);
}

// Centred on the origin. The faces do not share vertices, since a corner needs a different normal
// and texture coordinate on each: 24 vertices and 12 triangles.
void BuildCube(float size, Vec3 color, Mesh& mesh) {
  const float h = size * 0.5f;
  const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const Vec3& n : normals) {
    // Two axes spanning the face.
    const Vec3 s = std::fabs(n.y) > 0.5f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    // n and s are perpendicular unit vectors, so t is one as well and the face comes out square.
    const Vec3 t = Cross(n, s);
    std::uint32_t corners[4];
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
      // Maps texture corners 0 and 1 to -1 and +1 along the two axes. For size 1, face +x and
      // corner (0, 0), this gives (1, -1, -1) * 0.5.
      const Vec3 p = (n + s * (uv[i][0] * 2 - 1) + t * (uv[i][1] * 2 - 1)) * h;
      corners[i] = AddVertex(mesh, p, n, uv[i][0], uv[i][1], color);
    }
    AddQuad(mesh, corners, n);
  }
}

// fade: (z0, z1, f) darkens the colour by f towards the far side, from z0 to z1, so that the distance
// reads as haze and the point-sampled far stones flicker less.
void BuildPlane(float y, const float (&xs)[2], const float (&zs)[2], int columns, int rows, float uvScale,
                Vec3 color, const float (&fade)[3], Mesh& mesh) {
  // Earlier commands may already have filled part of the mesh, so the plane's indices count from
  // here.
  const std::uint32_t first = static_cast<std::uint32_t>(mesh.vertices.size());
  for (int j = 0; j <= rows; ++j) {
    for (int i = 0; i <= columns; ++i) {
      const float x = xs[0] + (xs[1] - xs[0]) * static_cast<float>(i) / static_cast<float>(columns);
      const float z = zs[0] + (zs[1] - zs[0]) * static_cast<float>(j) / static_cast<float>(rows);
      // Runs from 1 at fade[0] to fade[2] at fade[1]. A factor of 0.4 gives 0.7 halfway, and a
      // factor of 1 leaves the colour unchanged.
      const float dim = 1.0f + (fade[2] - 1.0f) * SmoothStep(fade[0], fade[1], z);
      // Texture coordinates follow position rather than cell number, so changing the cell counts
      // does not stretch the texture.
      AddVertex(mesh, {x, y, z}, {0, 1, 0}, x * uvScale, z * uvScale, color * dim);
    }
  }
  // A row has one more vertex than cells, hence the stride: with 4 columns, index(0, 1) is first +
  // 5.
  const auto index = [&](int i, int j) { return first + static_cast<std::uint32_t>(j * (columns + 1) + i); };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      const std::uint32_t quad[4] = {index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)};
      AddQuad(mesh, quad, {0, 1, 0});
    }
}

// Mean of the primitives' colours, weighted by exp(-distance / colorSharpness), so the nearest
// dominates and colours run together at the joins. At the default 0.03, a primitive 0.03 farther
// away weighs about 0.37 as much.
Vec3 BodyColor(const Body& body, Vec3 p, Vec3 normal) {
  Vec3 sum{0, 0, 0};
  float total = 0.0f, striped = 0.0f;
  for (const Primitive& primitive : body.primitives) {
    // Bounds the exponent: at the default sharpness it stays between about -16.7 and 10, so exp
    // neither overflows nor vanishes.
    const float d = Clamp(Distance(primitive, p), -0.3f, 0.5f);
    const float weight = std::exp(-d / body.colorSharpness);
    sum = sum + primitive.color * weight;
    total += weight;
    if (primitive.striped) striped += weight;
  }
  Vec3 color = sum * (1.0f / total);
  if (Length(body.stripes.direction) > 0.0f) {
    // Without the sine term the bands would be flat slices across direction; it shifts the phase
    // by up to 0.9 radians to make them wavy.
    const float phase = Dot(p, body.stripes.direction) + 0.9f * std::sin(p.y * 9.0f + p.z * 6.0f);
    const float band = SmoothStep(0.35f, 0.75f, 0.5f + 0.5f * std::sin(phase));
    // Three factors limit the stripes: the band itself, the share of striped primitives here, and
    // how far the surface faces up. With upper at -0.3, the last one starts at normal.y = -0.3 and
    // is full at 0.1.
    const float mask = band * (striped / total) * SmoothStep(body.stripes.upper, body.stripes.upper + 0.4f, normal.y);
    color = color + (body.stripes.color - color) * mask;
  }
  return color;
}

// Cylindrical coordinates about the x axis through uvCenter; u goes once round, v along x.
void BodyTexCoord(const Body& body, Vec3 p, float& u, float& v) {
  const Vec3 local = p - body.uvCenter;
  // atan2 spans -pi to pi, so u runs from 0 to 1 with 0.5 towards +y and its jump on the -y side.
  // It is left unscaled because the seam pass in Polygonise relies on this range.
  u = std::atan2(local.z, local.y) / (2.0f * std::numbers::pi_v<float>) + 0.5f;
  v = local.x * body.uvScale[1];
}

// Meshes the zero surface of Field by surface nets: sample the grid, place one vertex in each
// crossed cell, join the cells round each crossed edge, then repair the texture seam. It appends
// to mesh and needs a non-empty primitive list. The size check comes before any allocation or
// change to the mesh.
bool Polygonise(const Body& body, Mesh& mesh, std::string& error) {
  Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  float widest = 0.0f;
  for (const Primitive& primitive : body.primitives) {
    Vec3 a, b;
    PrimitiveBounds(primitive, a, b);
    lo = Min(lo, a);
    hi = Max(hi, b);
    widest = std::max(widest, primitive.blend);
  }
  const float cell = body.cell;
  // Room for the bulge of blending, plus two cells so that the surface keeps clear of the grid's
  // border, where no quads are made.
  const float margin = widest + 2.0f * cell;
  lo = lo - Vec3{margin, margin, margin};
  hi = hi + Vec3{margin, margin, margin};
  // Points, not cells: an extent of 1 with cells of 0.25 has 4 cells and 5 points.
  const int nx = static_cast<int>(std::ceil((hi.x - lo.x) / cell)) + 1;
  const int ny = static_cast<int>(std::ceil((hi.y - lo.y) / cell)) + 1;
  const int nz = static_cast<int>(std::ceil((hi.z - lo.z) / cell)) + 1;
  // Multiplied as double because the int product could overflow before being compared. The limit
  // also keeps the int arithmetic in at() within range.
  if (static_cast<double>(nx) * ny * nz > 2.0e7) {
    error = "the body needs a grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
            std::to_string(nz) + " points; use a larger cell";
    return false;
  }
  const auto point = [&](int i, int j, int k) {
    return lo + Vec3{static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)} * cell;
  };
  // x varies fastest. Cells use the same numbering under their lowest corner, so this indexes both
  // values and cellVertex.
  const auto at = [&](int i, int j, int k) { return static_cast<std::size_t>((k * ny + j) * nx + i); };
  // Sampled once up front, since neighbouring cells share their corner points and Field visits all
  // primitives.
  std::vector<float> values(static_cast<std::size_t>(nx) * ny * nz);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) values[at(i, j, k)] = Field(body, point(i, j, k));

  // One vertex per cell that the surface crosses, at the mean of its edge crossings, pulled onto the surface.
  static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  // Vertices below this belong to cubes and planes, whose texture coordinates the passes at the
  // end must leave alone.
  const std::uint32_t first = static_cast<std::uint32_t>(mesh.vertices.size());
  // -1 means no vertex; the wider signed type leaves room for it beside the full range of 32-bit
  // indices.
  std::vector<std::int64_t> cellVertex(static_cast<std::size_t>(nx) * ny * nz, -1);
  for (int k = 0; k + 1 < nz; ++k)
    for (int j = 0; j + 1 < ny; ++j)
      for (int i = 0; i + 1 < nx; ++i) {
        float corner[8];
        Vec3 cornerPoint[8];
        int inside = 0;
        for (int c = 0; c < 8; ++c) {
          // The bits of c choose the corner: bit 0 steps in x, bit 1 in y, bit 2 in z, so corner 5
          // is (1, 0, 1). The pairs in kEdges differ in exactly one bit.
          const int ci = i + (c & 1), cj = j + ((c >> 1) & 1), ck = k + ((c >> 2) & 1);
          corner[c] = values[at(ci, cj, ck)];
          cornerPoint[c] = point(ci, cj, ck);
          inside += corner[c] < 0.0f;
        }
        // With all corners on one side, no edge is crossed. Past this line at least one is, so the
        // division by crossings is sound.
        if (inside == 0 || inside == 8) continue;
        Vec3 sum{0, 0, 0};
        int crossings = 0;
        for (const auto& edge : kEdges) {
          const float d0 = corner[edge[0]], d1 = corner[edge[1]];
          // Zero counts as outside, as in the inside count above; the two tests must agree.
          if ((d0 < 0.0f) == (d1 < 0.0f)) continue;
          // Where a straight line between the two samples reaches zero: -0.01 and 0.03 give -0.01
          // / -0.04 = 0.25.
          const float t = d0 / (d0 - d1);
          sum = sum + cornerPoint[edge[0]] + (cornerPoint[edge[1]] - cornerPoint[edge[0]]) * t;
          ++crossings;
        }
        Vec3 p = sum * (1.0f / static_cast<float>(crossings));
        // The refined point may leave its cell by at most half a cell, so a bad step cannot throw
        // it onto another part of the surface.
        const Vec3 cellLo = cornerPoint[0] - Vec3{cell, cell, cell} * 0.5f;
        const Vec3 cellHi = cornerPoint[7] + Vec3{cell, cell, cell} * 0.5f;
        for (int step = 0; step < 4; ++step) {
          const Vec3 g = Gradient(body, p, cell * 0.25f);
          const float g2 = Dot(g, g);
          // Where the field is almost flat there is no usable direction and the division would
          // blow up, so the point stays where it is.
          if (g2 < 1e-12f) break;
          // A Newton step along the gradient. Dividing by its squared length allows for a field
          // that is not a true distance: with slope 2 and value 0.1, the point moves 0.05.
          p = Min(Max(p - g * (Field(body, p) / g2), cellLo), cellHi);
        }
        // Taken from the field at the final position rather than from the triangles, so shading
        // stays smooth on a coarse grid.
        const Vec3 normal = Normalize(Gradient(body, p, cell * 0.25f));
        float u, v;
        BodyTexCoord(body, p, u, v);
        cellVertex[at(i, j, k)] = AddVertex(mesh, p, normal, u, v, BodyColor(body, p, normal));
      }

  // One quad per grid edge that the surface crosses, joining the four cells around the edge.
  const int size[3] = {nx, ny, nz};
  for (int axis = 0; axis < 3; ++axis) {
    // The other two axes in cyclic order; the four cells round an edge differ along these.
    const int u = (axis + 1) % 3, w = (axis + 2) % 3;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          int p[3] = {i, j, k};
          // Skips edges that do not have a cell on all four sides. A cell is named by its lowest
          // corner, so the last point on an axis starts none.
          if (p[axis] + 1 >= size[axis] || p[u] < 1 || p[w] < 1 || p[u] + 1 >= size[u] || p[w] + 1 >= size[w])
            continue;
          int q[3] = {i, j, k};
          q[axis] += 1;
          const float d0 = values[at(p[0], p[1], p[2])], d1 = values[at(q[0], q[1], q[2])];
          if ((d0 < 0.0f) == (d1 < 0.0f)) continue;
          // The offsets go round the edge in a ring. Listing them row by row would hand AddQuad a
          // crossed quad.
          static const int kRound[4][2] = {{-1, -1}, {0, -1}, {0, 0}, {-1, 0}};
          std::uint32_t quad[4];
          bool complete = true;
          for (int corner = 0; corner < 4; ++corner) {
            int c[3] = {i, j, k};
            c[u] += kRound[corner][0];
            c[w] += kRound[corner][1];
            const std::int64_t vertex = cellVertex[at(c[0], c[1], c[2])];
            // The cast below would turn -1 into a huge index, so such a ring must not reach
            // AddQuad.
            if (vertex < 0) complete = false;
            quad[corner] = static_cast<std::uint32_t>(vertex);
          }
          if (!complete) continue;
          // The field rises from inside to outside, so a negative value at the lower end means
          // that outward is along the positive axis.
          Vec3 outward{0, 0, 0};
          (axis == 0 ? outward.x : axis == 1 ? outward.y : outward.z) = d0 < 0.0f ? 1.0f : -1.0f;
          AddQuad(mesh, quad, outward);
        }
  }

  // Triangles across the u seam get copies of their low-u vertices one turn on, so the texture wraps.
  std::map<std::uint32_t, std::uint32_t> turned;
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
    // One corner is enough to tell, because a triangle's vertices come from the same builder.
    if (mesh.indices[t] < first) continue;
    float lowest = 1e9f, highest = -1e9f;
    for (int c = 0; c < 3; ++c) {
      const float value = mesh.vertices[mesh.indices[t + c]].texCoord[0];
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
    // A triangle this wide in u has corners on both sides of the jump. With u of 0.98, 0.99 and
    // 0.02, the last becomes 1.02 and the texture runs on instead of sweeping backwards.
    if (highest - lowest <= 0.5f) continue;
    for (int c = 0; c < 3; ++c) {
      std::uint32_t& index = mesh.indices[t + c];
      if (mesh.vertices[index].texCoord[0] >= 0.5f) continue;
      auto found = turned.find(index);
      // A vertex is copied once and the copy reused, so triangles along the seam go on sharing
      // vertices.
      if (found == turned.end()) {
        Vertex copy = mesh.vertices[index];
        copy.texCoord[0] += 1.0f;
        mesh.vertices.push_back(copy);
        found = turned.emplace(index, static_cast<std::uint32_t>(mesh.vertices.size() - 1)).first;
      }
      index = found->second;
    }
  }
  // Scaled after the seam test, which needs plain turns. uvScale[0] is whole, so a seam vertex and
  // its copy differ by whole repeats of the texture.
  for (std::size_t i = first; i < mesh.vertices.size(); ++i) mesh.vertices[i].texCoord[0] *= body.uvScale[0];
  return true;
}

// Rings from the +y pole to the -y pole. The last column repeats the first one's positions with u
// = 1 instead of 0, so the texture closes without a seam pass.
void BuildBall(const Ball& ball, Mesh& mesh) {
  const std::uint32_t first = static_cast<std::uint32_t>(mesh.vertices.size());
  const float pi = std::numbers::pi_v<float>;
  const Vec3 look = Normalize(ball.look);
  for (int j = 0; j <= ball.rows; ++j) {
    const float theta = pi * static_cast<float>(j) / static_cast<float>(ball.rows);
    // Exact poles and an exact seam, so the shared positions are bit for bit the same.
    const float ringRadius = (j == 0 || j == ball.rows) ? 0.0f : std::sin(theta);
    const float height = j == 0 ? 1.0f : (j == ball.rows ? -1.0f : std::cos(theta));
    for (int i = 0; i <= ball.columns; ++i) {
      const float phi = i == ball.columns ? 0.0f : 2.0f * pi * static_cast<float>(i) / static_cast<float>(ball.columns);
      const Vec3 unit{ringRadius * std::cos(phi), height, ringRadius * std::sin(phi)};
      // Dividing by the radii, not multiplying, gives the ellipsoid's normal: a flattened axis
      // must tilt normals towards itself.
      const Vec3 normal = Normalize(unit / ball.radii);
      // Measured on the unit sphere before stretching. The limit 0.82 takes in directions within
      // about 35 degrees of look, decided per vertex, so finer segments give a cleaner pupil edge.
      const float facing = Dot(unit, look);
      const Vec3 color = facing > 0.82f ? ball.pupil : ball.color;
      AddVertex(mesh, ball.center + unit * ball.radii, normal, static_cast<float>(i) / ball.columns,
                static_cast<float>(j) / ball.rows, color);
    }
  }
  const auto index = [&](int i, int j) { return first + static_cast<std::uint32_t>(j * (ball.columns + 1) + i); };
  for (int j = 0; j < ball.rows; ++j)
    for (int i = 0; i < ball.columns; ++i) {
      const std::uint32_t quad[4] = {index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)};
      Vec3 centre{0, 0, 0};
      for (std::uint32_t q : quad) centre = centre + ToVec(mesh.vertices[q].position);
      // The ellipsoid is convex, so the direction from its centre to the middle of a quad points
      // outward.
      const Vec3 outward = centre * 0.25f - ball.center;
      // Near the poles two corners coincide; AddTriangle drops the degenerate half.
      AddTriangle(mesh, quad[0], quad[1], quad[2], outward);
      AddTriangle(mesh, quad[0], quad[2], quad[3], outward);
    }
}

// Turns about the y axis through the origin, then shifts, so offset is not itself turned. At 90
// degrees (1, 0, 0) goes to (0, 0, -1). Vertices before first stay put.
void Place(const Body& body, std::size_t first, Mesh& mesh) {
  const float radians = body.yawDegrees * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(radians), s = std::sin(radians);
  const auto turn = [&](Vec3 v) { return Vec3{v.x * c + v.z * s, v.y, -v.x * s + v.z * c}; };
  for (std::size_t i = first; i < mesh.vertices.size(); ++i) {
    Vertex& vertex = mesh.vertices[i];
    vertex.position = ToArray(turn(ToVec(vertex.position)) + body.offset);
    // Normals are directions, so they take the turn but not the offset; a rotation keeps them at
    // unit length.
    vertex.normal = ToArray(turn(ToVec(vertex.normal)));
  }
}

// Splits every triangle into four at its edges' midpoints, in its own winding. Each edge's midpoint is made
// once, so neighbours keep sharing their vertices; the shape stays as it was (midpoints on the flat faces),
// the other attributes are the means of the edge's ends, the normal made unit again.
void Subdivide(Mesh& mesh) {
  std::unordered_map<std::uint64_t, std::uint32_t> midpoints;
  midpoints.reserve(mesh.indices.size());
  const auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
    // Sorting the ends makes the key the same from both sides of an edge: 3-7 and 7-3 find one
    // midpoint.
    const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
    // Stores the index the new vertex is about to get, so exactly one vertex must be pushed before
    // the next lookup.
    const auto [found, added] = midpoints.try_emplace(key, static_cast<std::uint32_t>(mesh.vertices.size()));
    if (!added) return found->second;
    // Copied before the push below moves the vertices. Sums commute, so the edge a seam copy shares with
    // its original gets the same midpoint position.
    const Vertex p = mesh.vertices[a], q = mesh.vertices[b];
    Vertex m;
    for (int i = 0; i < 3; ++i) m.position[i] = (p.position[i] + q.position[i]) * 0.5f;
    m.normal = ToArray(Normalize(ToVec(p.normal) + ToVec(q.normal)));
    for (int i = 0; i < 2; ++i) m.texCoord[i] = (p.texCoord[i] + q.texCoord[i]) * 0.5f;
    for (int i = 0; i < 3; ++i) m.color[i] = (p.color[i] + q.color[i]) * 0.5f;
    mesh.vertices.push_back(m);
    return found->second;
  };
  std::vector<std::uint32_t> indices;
  indices.reserve(4 * mesh.indices.size());
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
    const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
    // Three corner triangles and the middle one, turning the same way as a, b, c, so no new facing
    // test is needed.
    indices.insert(indices.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
  }
  // Replaced after the loop, which still reads the old triangles while new vertices are appended.
  mesh.indices = std::move(indices);
}

bool ReadColor(const Arguments& args, Vec3& color, std::string& error) {
  float values[3];
  const float white[3] = {1, 1, 1};
  if (!args.NumbersOr("color", 3, white, values, error)) return false;
  color = ToVec(values);
  return true;
}

bool ReadVec(const Arguments& args, const std::string& key, Vec3& value, std::string& error) {
  float values[3];
  if (!args.Numbers(key, 3, values, error)) return false;
  value = ToVec(values);
  return true;
}

// Zero or negative sizes must stop here because Distance and BuildBall divide by them.
bool Positive(const Arguments& args, const std::string& what, Vec3 value, std::string& error) {
  if (value.x > 0 && value.y > 0 && value.z > 0) return true;
  error = args.Where() + what + " must be positive";
  return false;
}

// Cubes and planes go straight into mesh; the other commands fill body. Unknown keys are checked
// first, so a misspelt key is named instead of being reported as a missing one. A failed read can
// leave body partly changed, and BuildFromRecipe then stops without building it.
bool RunCommand(const Recipe& recipe, const Command& command, Body& body, Mesh& mesh, std::string& error) {
  const Arguments args(recipe, command);
  if (command.name == "cube") {
    float size;
    Vec3 color;
    if (!args.OnlyKeys({"size", "color"}, error) || !args.NumberOr("size", 1.0f, size, error) ||
        !ReadColor(args, color, error))
      return false;
    // The comma expression sets the message and returns false in one statement.
    if (size <= 0) return error = args.Where() + "size must be positive", false;
    BuildCube(size, color, mesh);
    return true;
  }
  if (command.name == "plane") {
    float y, xs[2], zs[2], cells[2], uvScale, fade[3];
    const float noFade[3] = {0, 1, 1};
    Vec3 color;
    if (!args.OnlyKeys({"y", "x", "z", "cells", "uvscale", "color", "fade"}, error) ||
        !args.NumbersOr("fade", 3, noFade, fade, error) || !args.Number("y", y, error) ||
        !args.Numbers("x", 2, xs, error) || !args.Numbers("z", 2, zs, error) ||
        !args.Numbers("cells", 2, cells, error) || !args.NumberOr("uvscale", 1.0f, uvScale, error) ||
        !ReadColor(args, color, error))
      return false;
    if (!(xs[0] < xs[1]) || !(zs[0] < zs[1])) return error = args.Where() + "x and z need low,high", false;
    // Bounds are tested before the casts to int, and at least one cell each way keeps BuildPlane
    // from dividing by zero.
    if (cells[0] < 1 || cells[1] < 1 || cells[0] > 1000 || cells[1] > 1000 || cells[0] != std::floor(cells[0]) ||
        cells[1] != std::floor(cells[1]))
      return error = args.Where() + "cells must be whole numbers from 1 to 1000", false;
    // SmoothStep divides by Z1 - Z0, so equal ends cannot be allowed.
    if (!(fade[0] < fade[1]) || fade[2] < 0) return error = args.Where() + "fade needs Z0,Z1,FACTOR with Z0 < Z1", false;
    BuildPlane(y, xs, zs, static_cast<int>(cells[0]), static_cast<int>(cells[1]), uvScale, color, fade, mesh);
    return true;
  }
  if (command.name == "grid") {
    // colorsharpness falls back to its current value, so a second grid command without it keeps
    // the earlier setting.
    if (!args.OnlyKeys({"cell", "colorsharpness"}, error) || !args.Number("cell", body.cell, error) ||
        !args.NumberOr("colorsharpness", body.colorSharpness, body.colorSharpness, error))
      return false;
    // BodyColor divides by colorSharpness, so zero is refused.
    if (body.cell < 0.005f || body.colorSharpness <= 0)
      return error = args.Where() + "cell must be at least 0.005 and colorsharpness positive", false;
    return true;
  }
  if (command.name == "ellipsoid" || command.name == "roundcone") {
    Primitive p;
    float striped = 0;
    if (command.name == "ellipsoid") {
      p.kind = Primitive::Kind::Ellipsoid;
      if (!args.OnlyKeys({"center", "radii", "blend", "color", "striped"}, error) ||
          !ReadVec(args, "center", p.a, error) || !ReadVec(args, "radii", p.radii, error) ||
          !Positive(args, "radii", p.radii, error))
        return false;
    } else {
      p.kind = Primitive::Kind::RoundCone;
      float radius[2];
      const float one[3] = {1, 1, 1};
      float squash[3];
      if (!args.OnlyKeys({"from", "to", "radius", "squash", "blend", "color", "striped"}, error) ||
          !ReadVec(args, "from", p.a, error) || !ReadVec(args, "to", p.b, error) ||
          !args.Numbers("radius", 2, radius, error) || !args.NumbersOr("squash", 3, one, squash, error))
        return false;
      // The 1 is filler that lets Positive check both radii as a vector; a round cone does not use
      // z.
      p.radii = {radius[0], radius[1], 1};
      p.squash = ToVec(squash);
      if (!Positive(args, "radius", p.radii, error) || !Positive(args, "squash", p.squash, error)) return false;
      // Equal ends would leave the cone without an axis, and Distance divides by its squared
      // length.
      if (Length(p.b - p.a) <= 0) return error = args.Where() + "from and to must differ", false;
    }
    if (!args.NumberOr("blend", 0.0f, p.blend, error) || !ReadColor(args, p.color, error) ||
        !args.NumberOr("striped", 0.0f, striped, error))
      return false;
    p.striped = striped != 0;
    body.primitives.push_back(p);
    return true;
  }
  if (command.name == "stripes") {
    if (!args.OnlyKeys({"color", "direction", "upper"}, error) || !ReadColor(args, body.stripes.color, error) ||
        !ReadVec(args, "direction", body.stripes.direction, error) ||
        !args.NumberOr("upper", body.stripes.upper, body.stripes.upper, error))
      return false;
    return true;
  }
  if (command.name == "ball") {
    Ball ball;
    float segments[2];
    const float fallback[2] = {16, 10};
    const float black[3] = {0, 0, 0};
    const float forward[3] = {0, 0, -1};
    float pupil[3], look[3];
    if (!args.OnlyKeys({"center", "radii", "color", "pupil", "look", "segments"}, error) ||
        !ReadVec(args, "center", ball.center, error) || !ReadVec(args, "radii", ball.radii, error) ||
        !Positive(args, "radii", ball.radii, error) || !ReadColor(args, ball.color, error) ||
        !args.NumbersOr("pupil", 3, black, pupil, error) || !args.NumbersOr("look", 3, forward, look, error) ||
        !args.NumbersOr("segments", 2, fallback, segments, error))
      return false;
    // Fewer than 3 columns or 2 rows would not enclose any volume.
    if (segments[0] < 3 || segments[1] < 2 || segments[0] > 256 || segments[1] > 256)
      return error = args.Where() + "segments must be from 3,2 to 256,256", false;
    ball.pupil = ToVec(pupil);
    ball.look = ToVec(look);
    ball.columns = static_cast<int>(segments[0]);
    ball.rows = static_cast<int>(segments[1]);
    body.balls.push_back(ball);
    return true;
  }
  if (command.name == "uv") {
    if (!args.OnlyKeys({"center", "scale"}, error) || !ReadVec(args, "center", body.uvCenter, error) ||
        !args.Numbers("scale", 2, body.uvScale, error))
      return false;
    // A fractional number of turns would leave the texture mismatched where the seam copies meet
    // their originals.
    if (body.uvScale[0] < 1 || body.uvScale[0] != std::floor(body.uvScale[0]))
      return error = args.Where() + "the first scale (turns of the texture round the body) must be a whole number", false;
    return true;
  }
  if (command.name == "subdivide") {
    float times;
    if (!args.OnlyKeys({"times"}, error) || !args.Number("times", times, error)) return false;
    // Each pass multiplies the triangles by four, so 6 already means 4096 times as many.
    if (times < 1 || times > 6 || times != std::floor(times))
      return error = args.Where() + "times must be a whole number from 1 to 6", false;
    body.subdivisions = static_cast<int>(times);
    return true;
  }
  if (command.name == "place") {
    const float zero[3] = {0, 0, 0};
    float offset[3];
    if (!args.OnlyKeys({"yaw", "offset"}, error) || !args.NumberOr("yaw", 0.0f, body.yawDegrees, error) ||
        !args.NumbersOr("offset", 3, zero, offset, error))
      return false;
    body.offset = ToVec(offset);
    return true;
  }
  error = args.Where() + "unknown command";
  return false;
}

}  // namespace

// Runs the commands in order, then builds what they collected. Mesh is emptied first and may hold
// a partial result when this returns false.
bool BuildFromRecipe(const Recipe& recipe, Mesh& mesh, std::string& error) {
  Body body;
  mesh = Mesh{};
  for (const Command& command : recipe.commands)
    if (!RunCommand(recipe, command, body, mesh, error)) return false;
  // Taken after all commands, so cubes and planes lie below it wherever they stood in the recipe,
  // and Place does not move them.
  const std::size_t bodyStart = mesh.vertices.size();
  // Field reads the first primitive unconditionally, so a body without any must skip this. The
  // error gets just the recipe's path, as no single command is to blame.
  if (!body.primitives.empty() && !Polygonise(body, mesh, error)) {
    error = toolcli::FileErrorText(recipe.path, error);
    return false;
  }
  for (const Ball& ball : body.balls) BuildBall(ball, mesh);
  Place(body, bodyStart, mesh);
  if (mesh.indices.empty()) {
    error = toolcli::FileErrorText(recipe.path, "the recipe makes no triangles");
    return false;
  }
  constexpr std::size_t kMaxTriangles = 50000000;
  // A shift by two bits per pass is a factor of four: 1000 triangles subdivided 3 times give 1000
  // << 6 = 64000. Checked before the first pass, so the memory is not spent first.
  if (mesh.TriangleCount() << (2 * body.subdivisions) > kMaxTriangles) {
    error = toolcli::FileErrorText(recipe.path, "subdividing " + std::to_string(mesh.TriangleCount()) + " triangles " +
                                                    std::to_string(body.subdivisions) + " times makes more than " +
                                                    std::to_string(kMaxTriangles));
    return false;
  }
  // Runs after Place and over the whole mesh, so cubes and planes are split as well.
  for (int i = 0; i < body.subdivisions; ++i) Subdivide(mesh);
  return true;
}

}  // namespace meshbuild
