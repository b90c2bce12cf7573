// Small vector maths for the mesh builder.
#pragma once

#include <algorithm>
#include <cmath>

namespace meshbuild {

// Float vector arithmetic that works component by component, plus the dot, cross, clamp and
// smoothstep helpers that shape building is composed from. Arguments and results are plain values,
// so calls share no state.
struct Vec3 {
  float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vec3 operator/(Vec3 a, Vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector has no direction, so it becomes +y instead of dividing by zero.
inline Vec3 Normalize(Vec3 a) {
  const float length = Length(a);
  return length > 0 ? a * (1.0f / length) : Vec3{0, 1, 0};
}
inline Vec3 Min(Vec3 a, Vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
inline Vec3 Max(Vec3 a, Vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
inline float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
// Eases from 0 to 1 with flat ends. The edges must differ, since their difference is the divisor;
// halfway, t = 0.5 gives 0.25 * 2 = 0.5.
inline float SmoothStep(float edge0, float edge1, float x) {
  const float t = Clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace meshbuild
