// Every operator and intrinsic the compiler takes, compiled for each profile and run by the interpreter on chosen
// inputs, against the same expression computed in C++.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "HlslRun.h"

namespace hlsl_test {
namespace {

using Function = std::function<Vector(const Vector& a, const Vector& b)>;

struct Case {
  const char* name;
  const char* prelude;  // before the entry point: functions, macros, statics
  const char* body;     // the entry point's statements; a and b are the inputs; returns float4
  Function expected;
  float tolerance;      // relative; 0: exact
  bool pixelOnly = false;
  const char* profiles = nullptr;  // the profiles that take the case, when not all do
};

using platform::shader::TextureMode;

Vector Map(const Vector& a, const std::function<float(float)>& f) { return {f(a[0]), f(a[1]), f(a[2]), f(a[3])}; }
Vector Map2(const Vector& a, const Vector& b, const std::function<float(float, float)>& f) {
  return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}
float Bool(bool x) { return x ? 1.0f : 0.0f; }
float Dot(const Vector& a, const Vector& b, int n) {
  float sum = a[0] * b[0];
  for (int i = 1; i < n; ++i) sum += a[i] * b[i];
  return sum;
}
float Saturate(float x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

// refract as the language defines it, for n dimensions.
Vector Refract(const Vector& i, const Vector& n, float eta, int size) {
  const float d = Dot(n, i, size);
  const float k = 1 - eta * eta * (1 - d * d);
  Vector r{0, 0, 0, 0};
  if (k < 0) return r;
  for (int c = 0; c < size; ++c) r[c] = eta * i[c] - (eta * d + std::sqrt(k)) * n[c];
  return r;
}
Vector Normalized(const Vector& v, int size) {
  const float length = std::sqrt(Dot(v, v, size));
  Vector r{0, 0, 0, 0};
  for (int c = 0; c < size; ++c) r[c] = v[c] / length;
  return r;
}

// The samplers the lookup cases declare: sampler1D, 2D, 3D and CUBE in s0-s3 (vs_3_0 has no more).
const char kSamplers[] = "sampler1D s1 : register(s0); sampler2D s2 : register(s1); sampler3D s3 : register(s2); "
                         "samplerCUBE s4 : register(s3);";

// Rows of the matrix the mul cases build: float4x4(a, b, a.yzwx, b.wzyx).
std::array<Vector, 4> Rows(const Vector& a, const Vector& b) {
  return {a, b, Vector{a[1], a[2], a[3], a[0]}, Vector{b[3], b[2], b[1], b[0]}};
}

const Case kCases[] = {
    {"add", "", "return a + b;", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return x + y; }); }, 0},
    {"subtract", "", "return a - b;", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return x - y; }); }, 0},
    {"multiply", "", "return a * b;", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return x * y; }); }, 0},
    {"divide", "", "return a / b;", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return x / y; }); }, 2e-7f},
    {"negate and scalar broadcast", "", "return -a * 2 + b.x;",
     [](const Vector& a, const Vector& b) { return Map(a, [&](float x) { return -x * 2 + b[0]; }); }, 0},
    {"swizzle", "", "return a.wzyx + b.xxyy;",
     [](const Vector& a, const Vector& b) { return Vector{a[3] + b[0], a[2] + b[0], a[1] + b[1], a[0] + b[1]}; }, 0},
    {"write masks and compound assignment", "", "float4 r = a; r.yw = b.xz; r.x *= 3; r.z -= b.w; return r;",
     [](const Vector& a, const Vector& b) { return Vector{a[0] * 3, b[0], a[2] - b[3], b[2]}; }, 0},
    {"constructors and constants folded", "", "return float4(a.xy, 2.0 * 3.0 + 1, b.w);",
     [](const Vector& a, const Vector& b) { return Vector{a[0], a[1], 7, b[3]}; }, 0},
    {"less", "", "return float4(a < b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return Bool(x < y); }); }, 0},
    {"less or equal", "", "return float4(a <= b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return Bool(x <= y); }); }, 0},
    {"greater", "", "return float4(a > b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return Bool(x > y); }); }, 0},
    {"greater or equal", "", "return float4(a >= b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return Bool(x >= y); }); }, 0},
    {"equal", "", "return float4(a == b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return Bool(x == y); }); }, 0},
    {"not equal", "", "return float4(a != b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return Bool(x != y); }); }, 0},
    {"and, or, not", "", "return float4(a > 0 && b > 0) + 2 * float4(a > 0 || b > 0) + 4 * float4(!(a > b));",
     [](const Vector& a, const Vector& b) {
       return Map2(a, b, [](float x, float y) { return Bool(x > 0 && y > 0) + 2 * Bool(x > 0 || y > 0) + 4 * Bool(!(x > y)); });
     }, 0},
    {"conditional operator", "", "return a > b ? a : b * 2;",
     [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return x > y ? x : y * 2; }); }, 0},
    {"if and else", "", "float4 r = b; if (a.x > b.x) r = a; else { r.y = 5; } return r;",
     [](const Vector& a, const Vector& b) { return a[0] > b[0] ? a : Vector{b[0], 5, b[2], b[3]}; }, 0},
    {"an early return", "float4 pick(float4 a, float4 b) { if (a.y < b.y) return a * 3; return b; }",
     "return pick(a, b);", [](const Vector& a, const Vector& b) { return a[1] < b[1] ? Map(a, [](float x) { return x * 3; }) : b; }, 0},
    {"writes after a return under a condition", "void f(float4 a, out float4 r) { r = a; if (a.x > 0) return; r = a * 2; }",
     "float4 r; f(a, r); return r;", [](const Vector& a, const Vector&) { return a[0] > 0 ? a : Map(a, [](float x) { return x * 2; }); }, 0},
    {"user functions with out parameters", "void split(float4 v, out float2 low, out float2 high) { low = v.xy; high = v.zw; }\n"
     "float twice(float x) { return x + x; }",
     "float2 l, h; split(a, l, h); return float4(h, twice(l.x), l.y);",
     [](const Vector& a, const Vector&) { return Vector{a[2], a[3], a[0] + a[0], a[1]}; }, 0},
    {"casts to int truncate", "", "return (float4)(int4)(a * 2.5);",
     [](const Vector& a, const Vector&) { return Map(a, [](float x) { return std::trunc(x * 2.5f); }); }, 0},
    {"static const", "static const float4 k = {1, 2, 3, 4};", "return a * k;",
     [](const Vector& a, const Vector&) { return Vector{a[0], a[1] * 2, a[2] * 3, a[3] * 4}; }, 0},
    {"macros, conditions and includes", "#define SQUARE(x) ((x) * (x))\n#ifdef UNDEFINED\n#define K 2\n#elif 2 > 1\n#define K 3\n#else\n#define K 4\n#endif\n",
     "return SQUARE(a) + K;", [](const Vector& a, const Vector&) { return Map(a, [](float x) { return x * x + 3; }); }, 0},
    {"dot", "", "return float4(dot(a, b), dot(a.xyz, b.xyz), dot(a.xy, b.zw), dot(a.x, b.y));",
     [](const Vector& a, const Vector& b) {
       return Vector{Dot(a, b, 4), Dot(a, b, 3), a[0] * b[2] + a[1] * b[3], a[0] * b[1]};
     }, 1e-6f},
    {"mul of a row vector and a matrix", "", "float4x4 m = float4x4(a, b, a.yzwx, b.wzyx); return mul(b, m);",
     [](const Vector& a, const Vector& b) {
       const auto m = Rows(a, b);
       Vector r;
       for (int c = 0; c < 4; ++c) r[c] = b[0] * m[0][c] + b[1] * m[1][c] + b[2] * m[2][c] + b[3] * m[3][c];
       return r;
     }, 1e-6f},
    {"mul of a matrix and a column vector", "", "float4x4 m = float4x4(a, b, a.yzwx, b.wzyx); return mul(m, b);",
     [](const Vector& a, const Vector& b) {
       const auto m = Rows(a, b);
       Vector r;
       for (int i = 0; i < 4; ++i) r[i] = Dot(m[i], b, 4);
       return r;
     }, 1e-6f},
    {"mul of 3x3 part and matrix components", "", "float3x3 m = (float3x3)float4x4(a, b, a.yzwx, b.wzyx); return float4(mul(a.xyz, m), m._m21 + m._12);",
     [](const Vector& a, const Vector& b) {
       const auto m = Rows(a, b);
       Vector r;
       for (int c = 0; c < 3; ++c) r[c] = a[0] * m[0][c] + a[1] * m[1][c] + a[2] * m[2][c];
       r[3] = m[2][1] + m[0][1];
       return r;
     }, 1e-6f},
    {"normalize", "", "return float4(normalize(a.xyz), normalize(b).w);",
     [](const Vector& a, const Vector& b) {
       const float la = std::sqrt(Dot(a, a, 3)), lb = std::sqrt(Dot(b, b, 4));
       return Vector{a[0] / la, a[1] / la, a[2] / la, b[3] / lb};
     }, 1e-6f},
    {"length", "", "return float4(length(a), length(b.xyz), length(a.xy), 0);",
     [](const Vector& a, const Vector& b) {
       return Vector{std::sqrt(Dot(a, a, 4)), std::sqrt(Dot(b, b, 3)), std::sqrt(Dot(a, a, 2)), 0};
     }, 1e-6f},
    {"saturate", "", "return saturate(a);", [](const Vector& a, const Vector&) { return Map(a, Saturate); }, 0},
    {"max and min", "", "return max(a, b) * 2 + min(a, b);",
     [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return std::max(x, y) * 2 + std::min(x, y); }); }, 0},
    {"abs", "", "return abs(a) + b;", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return std::fabs(x) + y; }); }, 0},
    {"lerp", "", "return lerp(a, b, 0.25);",
     [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return x + 0.25f * (y - x); }); }, 0},
    {"clamp", "", "return clamp(a, -1, b);",
     [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return std::min(std::max(x, -1.0f), y); }); }, 0},
    {"frac", "", "return frac(a);", [](const Vector& a, const Vector&) { return Map(a, [](float x) { return x - std::floor(x); }); }, 0},
    {"pow", "", "return pow(abs(a), b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return std::pow(std::fabs(x), y); }); }, 1e-6f},
    {"exp2", "", "return exp2(a);", [](const Vector& a, const Vector&) { return Map(a, [](float x) { return std::exp2(x); }); }, 1e-6f},
    {"log2", "", "return log2(abs(a) + 1);", [](const Vector& a, const Vector&) { return Map(a, [](float x) { return std::log2(std::fabs(x) + 1); }); }, 1e-6f},
    {"sqrt and rsqrt", "", "return sqrt(abs(a)) + rsqrt(abs(b) + 1);",
     [](const Vector& a, const Vector& b) {
       return Map2(a, b, [](float x, float y) { return std::sqrt(std::fabs(x)) + 1 / std::sqrt(std::fabs(y) + 1); });
     }, 1e-6f},
    {"floor, ceil, round, trunc", "", "return float4(floor(a.x), ceil(a.y), round(a.z), trunc(a.w)) + float4(floor(b.y), ceil(b.x), round(b.w), trunc(b.z)) * 16;",
     [](const Vector& a, const Vector& b) {
       return Vector{std::floor(a[0]) + std::floor(b[1]) * 16, std::ceil(a[1]) + std::ceil(b[0]) * 16,
                     std::floor(a[2] + 0.5f) + std::floor(b[3] + 0.5f) * 16, std::trunc(a[3]) + std::trunc(b[2]) * 16};
     }, 0},
    {"sign and step", "", "return sign(a) + step(a, b) * 4;",
     [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return (x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f) + Bool(y >= x) * 4; }); }, 0},
    {"smoothstep", "", "return smoothstep(-1, 3, a);",
     [](const Vector& a, const Vector&) { return Map(a, [](float x) { const float t = Saturate((x + 1) / 4); return t * t * (3 - 2 * t); }); }, 1e-6f},
    {"radians and degrees", "", "return float4(radians(a.xy), degrees(b.zw));",
     [](const Vector& a, const Vector& b) { return Vector{a[0] * 0.0174532925f, a[1] * 0.0174532925f, b[2] * 57.2957795f, b[3] * 57.2957795f}; }, 1e-6f},
    {"exp, log and log10", "", "return float4(exp(a.x), log(abs(a.y) + 1), log10(abs(b.z) + 1), exp(b.w));",
     [](const Vector& a, const Vector& b) { return Vector{std::exp(a[0]), std::log(std::fabs(a[1]) + 1), std::log10(std::fabs(b[2]) + 1), std::exp(b[3])}; }, 1e-5f},
    {"sin and cos", "", "return float4(sin(a.xy), cos(b.zw));",
     [](const Vector& a, const Vector& b) { return Vector{std::sin(a[0]), std::sin(a[1]), std::cos(b[2]), std::cos(b[3])}; }, 2e-5f},
    {"sincos", "", "float2 s, c; sincos(a.zw, s, c); return float4(s, c);",
     [](const Vector& a, const Vector&) { return Vector{std::sin(a[2]), std::sin(a[3]), std::cos(a[2]), std::cos(a[3])}; }, 2e-5f},
    {"cross and reflect", "", "return float4(cross(a.xyz, b.xyz), reflect(a.xy, b.zw).y);",
     [](const Vector& a, const Vector& b) {
       const float d = b[2] * a[0] + b[3] * a[1];
       return Vector{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], a[1] - 2 * d * b[3]};
     }, 1e-6f},
    {"faceforward", "", "return float4(faceforward(a.xyz, b.xyz, a.yzx), 1);",
     [](const Vector& a, const Vector& b) {
       const float d = a[1] * b[0] + a[2] * b[1] + a[0] * b[2];
       const float s = d < 0 ? 1.0f : -1.0f;
       return Vector{a[0] * s, a[1] * s, a[2] * s, 1};
     }, 0},
    {"remainder", "", "return a % b + float4(int4(7, -7, 9, 4) % 3);", [](const Vector& a, const Vector& b) {
       return Vector{std::fmod(a[0], b[0]) + 1, std::fmod(a[1], b[1]) - 1, std::fmod(a[2], b[2]), std::fmod(a[3], b[3]) + 1};
     }, 1e-5f},
    {"fmod", "", "return fmod(a, b);", [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return std::fmod(x, y); }); }, 1e-5f},
    {"any and all", "", "return float4(any(a), all(a), any(a - a), all(b));",
     [](const Vector& a, const Vector& b) {
       auto any = [](const Vector& v) { return Bool(v[0] != 0 || v[1] != 0 || v[2] != 0 || v[3] != 0); };
       auto all = [](const Vector& v) { return Bool(v[0] != 0 && v[1] != 0 && v[2] != 0 && v[3] != 0); };
       return Vector{any(a), all(a), 0, all(b)};
     }, 0},
    {"transpose", "", "float2x3 m = float2x3(a.xyz, b.xyz); float3x2 t = transpose(m); return float4(t[2], t._m01, t._m10);",
     [](const Vector& a, const Vector& b) { return Vector{a[2], b[2], b[0], a[1]}; }, 0},
    {"clip and discard leave the value alone where they keep the pixel", "",
     "clip(a.x + 10); if (b.y > 100) discard; clip(b + 10); return a;", [](const Vector& a, const Vector&) { return a; }, 0, true},
    {"matrix arithmetic", "", "float4x4 m = float4x4(a, b, b, a) * 2 - float4x4(b, a, a, b); return m[2] + m[3];",
     [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { return (y * 2 - x) + (x * 2 - y); }); }, 0},
    {"ldexp, modf, isnan", "", "float2 whole; float2 part = modf(a.zw * 1.75, whole); return float4(ldexp(a.x, b.y), part.x + whole.y, float(isnan(a.y)), part.y);",
     [](const Vector& a, const Vector& b) {
       const float z = a[2] * 1.75f, w = a[3] * 1.75f;
       return Vector{a[0] * std::exp2(b[1]), (z - std::trunc(z)) + std::trunc(w), 0, w - std::trunc(w)};
     }, 1e-6f},
    {"determinant", "", "return float4(determinant(float2x2(a.xy, b.xy)), determinant(float3x3(a.xyz, b.xyz, a.wzy)), 0, 0);",
     [](const Vector& a, const Vector& b) {
       const float d2 = a[0] * b[1] - a[1] * b[0];
       const float m[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {a[3], a[2], a[1]}};
       const float d3 = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                        m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
       return Vector{d2, d3, 0, 0};
     }, 1e-5f},
    {"lit", "", "return lit(a.x, b.y, 2);",
     [](const Vector& a, const Vector& b) {
       return Vector{1, std::max(a[0], 0.0f), (a[0] < 0 || b[1] < 0) ? 0.0f : std::pow(b[1], 2.0f), 1};
     }, 1e-6f},
    {"for loops unrolled", "", "float4 sum = 0; for (int i = 0; i < 4; ++i) { sum += a * i; if (i == 2) break; } return sum;",
     [](const Vector& a, const Vector&) { return Map(a, [](float x) { return x * 0 + x * 1 + x * 2; }); }, 0},
    {"break and continue under conditions known only when the shader runs", "",
     "float4 r = 0; for (int i = 0; i < 4; ++i) { if (a.x < i) break; r += b; if (a.y > i) continue; r.w += 10; } return r;",
     [](const Vector& a, const Vector& b) {
       Vector r{0, 0, 0, 0};
       for (int i = 0; i < 4; ++i) {
         if (a[0] < static_cast<float>(i)) break;
         for (int c = 0; c < 4; ++c) r[c] += b[c];
         if (a[1] > static_cast<float>(i)) continue;
         r[3] += 10;
       }
       return r;
     }, 0},
    {"a return inside a loop", "float4 find(float4 a, float4 b) { for (int i = 0; i < 3; ++i) { if (a[i] > 1) return b * i; } return -b; }",
     "return find(a, b);",
     [](const Vector& a, const Vector& b) {
       for (int i = 0; i < 3; ++i) {
         if (a[i] > 1) return Map(b, [&](float x) { return x * static_cast<float>(i); });
       }
       return Map(b, [](float x) { return -x; });
     }, 0},
    {"while and do with continue", "", "float4 r = b; int i = 3; while (i > 0) { i--; if (i == 1) continue; r = r * 2 + a; } do { r += 1; } while (false); return r;",
     [](const Vector& a, const Vector& b) { return Map2(a, b, [](float x, float y) { float r = y; r = r * 2 + x; r = r * 2 + x; return r + 1; }); }, 0},
    {"typedefs of vectors, arrays and structs",
     "typedef float4 color; typedef float2 pair[2]; typedef struct { color v; float k; } Item;",
     "pair p = { a.xy, b.zw }; Item it; it.v = a; it.k = 2; color c = it.v * it.k + float4(p[1], p[0]); return c;",
     [](const Vector& a, const Vector& b) { return Vector{a[0] * 2 + b[2], a[1] * 2 + b[3], a[2] * 2 + a[0], a[3] * 2 + a[1]}; }, 0},
    {"default parameter values", "float scale(float4 x, float k = 2.0, float add = 0.5) { return dot(x, 1) * k + add; }",
     "return float4(scale(a), scale(b, 3), scale(a, -1, 4), 0);",
     [](const Vector& a, const Vector& b) {
       const float sa = a[0] + a[1] + a[2] + a[3], sb = b[0] + b[1] + b[2] + b[3];
       return Vector{sa * 2 + 0.5f, sb * 3 + 0.5f, sa * -1 + 4, 0};
     }, 0},
    {"distance", "", "return float4(distance(a, b), distance(a.xy, b.zw), 0, 0);",
     [](const Vector& a, const Vector& b) {
       const Vector d{a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}, e{a[0] - b[2], a[1] - b[3], 0, 0};
       return Vector{std::sqrt(Dot(d, d, 4)), std::sqrt(Dot(e, e, 2)), 0, 0};
     }, 1e-6f},
    {"tan", "", "return tan(a * 0.5);", [](const Vector& a, const Vector&) { return Map(a, [](float x) { return std::tan(x * 0.5f); }); }, 1e-4f},
    {"refract", "", "return float4(refract(normalize(a.xyz), normalize(b.xyz), 0.75), refract(a.xy, normalize(b.zw), 1.5).y);",
     [](const Vector& a, const Vector& b) {
       Vector r = Refract(Normalized(a, 3), Normalized(b, 3), 0.75f, 3);
       r[3] = Refract(a, Normalized(Vector{b[2], b[3], 0, 0}, 2), 1.5f, 2)[1];
       return r;
     }, 1e-5f},
    {"frexp", "", "float4 e; float4 m = frexp(a * 3, e); return m + e * 4;",
     [](const Vector& a, const Vector&) {
       return Map(a, [](float x) { int e; const float m = std::frexp(x * 3, &e); return m + static_cast<float>(e) * 4; });
     }, 0},
    {"tex1D, tex2D, tex3D and texCUBE", kSamplers,
     "return float4(tex1D(s1, a.x).x, tex2D(s2, a.zw).y, tex3D(s3, b.xyz).z, texCUBE(s4, b.wzy).y);",
     [](const Vector& a, const Vector& b) {
       const TextureMode m = TextureMode::kImplicit;
       return Vector{FakeTexel(0, m, 0, a[0]), FakeTexel(1, m, 1, a[3]), FakeTexel(2, m, 2, b[2]), FakeTexel(3, m, 1, b[2])};
     }, 0, true},
    {"bias and projection", kSamplers,
     "return float4(tex2Dbias(s2, b).x, tex1Dproj(s1, a).w, tex3Dbias(s3, a.wzyx).y, texCUBEproj(s4, b).z);",
     [](const Vector& a, const Vector& b) {
       return Vector{FakeTexel(1, TextureMode::kBias, 0, b[0]), FakeTexel(0, TextureMode::kProject, 3, a[3]),
                     FakeTexel(2, TextureMode::kBias, 1, a[2]), FakeTexel(3, TextureMode::kProject, 2, b[2])};
     }, 0, true},
    {"tex2Dproj", kSamplers, "return tex2Dproj(s2, a.wzyx);",
     [](const Vector& a, const Vector&) {
       const TextureMode m = TextureMode::kProject;
       return Vector{FakeTexel(1, m, 0, a[3]), FakeTexel(1, m, 1, a[2]), FakeTexel(1, m, 2, a[1]), FakeTexel(1, m, 3, a[0])};
     }, 0, true},
    {"lookups at a level", kSamplers,
     "return float4(tex2Dlod(s2, a).y, tex1Dlod(s1, b).w, tex3Dlod(s3, a.wzyx).z, texCUBElod(s4, b).x);",
     [](const Vector& a, const Vector& b) {
       const TextureMode m = TextureMode::kLevel;
       return Vector{FakeTexel(1, m, 1, a[1]), FakeTexel(0, m, 3, b[3]), FakeTexel(2, m, 2, a[1]), FakeTexel(3, m, 0, b[0])};
     }, 0, false, "vs_3_0 ps_3_0"},
    {"lookups with gradients", kSamplers,
     "return float4(tex2Dgrad(s2, a.xy, b.xy, b.zw).x, tex2D(s2, a.zw, b.xy, b.zw).y, tex1Dgrad(s1, a.z, b.w, b.x).x, "
     "tex3D(s3, a.xyz, b.xyz, b.zyx).z) + float4(tex3Dgrad(s3, b.xyz, a.xyz, a.xyz).y, texCUBEgrad(s4, b.xyz, b.zyx, a.xyz).z, 0, 0);",
     [](const Vector& a, const Vector& b) {
       const TextureMode m = TextureMode::kGradient;
       return Vector{FakeTexel(1, m, 0, a[0], b[0], b[2]) + FakeTexel(2, m, 1, b[1], a[1], a[1]),
                     FakeTexel(1, m, 1, a[3], b[1], b[3]) + FakeTexel(3, m, 2, b[2], b[0], a[2]), FakeTexel(0, m, 0, a[2], b[3], b[0]),
                     FakeTexel(2, m, 2, a[2], b[2], b[0])};
     }, 0, false, "ps_3_0"},
    {"sampler arrays and sampler parameters",
     "sampler2D many[3] : register(s5); float4 pick(sampler2D t, float2 uv) { return tex2D(t, uv); }\n"
     "float4 first(sampler2D list[3], float2 uv) { return tex2D(list[0], uv); }",
     "return float4(tex2D(many[2], a.xy).x, pick(many[1], b.xy).y, first(many, a.zw).xy);",
     [](const Vector& a, const Vector& b) {
       const TextureMode m = TextureMode::kImplicit;
       return Vector{FakeTexel(7, m, 0, a[0]), FakeTexel(6, m, 1, b[1]), FakeTexel(5, m, 0, a[2]), FakeTexel(5, m, 1, a[3])};
     }, 0, true},
};

const Vector kInputs[][2] = {
    {{1.5f, -2, 0.25f, 3}, {0.5f, 4, 0.25f, -1}},
    {{-0.75f, 2, 10, -3.5f}, {2, -2, 10, 0.125f}},
    {{0, 1, -1, 0.5f}, {3, 1, -1, 2}},
};

bool Close(float actual, float expected, float tolerance) {
  if (tolerance == 0) return std::memcmp(&actual, &expected, 4) == 0 || actual == expected;
  return std::fabs(actual - expected) <= tolerance * std::max(1.0f, std::fabs(expected));
}

class Expressions : public ::testing::TestWithParam<const char*> {};

TEST_P(Expressions, MatchTheSameExpressionInCpp) {
  const std::string profile = GetParam();
  const bool pixel = profile[0] == 'p';
  for (const Case& c : kCases) {
    if (c.pixelOnly && !pixel) continue;
    if (c.profiles && std::string(c.profiles).find(profile) == std::string::npos) continue;
    std::string source = std::string(c.prelude) + "\n";
    if (pixel) {
      source += "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {\n" + std::string(c.body) + "\n}\n";
    } else {
      source += "float4 value(float4 a, float4 b) {\n" + std::string(c.body) +
                "\n}\nstruct Out { float4 position : POSITION; float4 value : TEXCOORD0; };\n"
                "Out main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) { Out o; o.position = a; o.value = value(a, b); return o; }\n";
    }
    const std::vector<uint32_t> tokens = CompileOrFail(profile, source);
    if (tokens.empty()) continue;
    for (const auto& input : kInputs) {
      const Vector actual = RunShader(tokens, input[0], input[1]);
      const Vector expected = c.expected(input[0], input[1]);
      for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(Close(actual[k], expected[k], c.tolerance))
            << profile << " " << c.name << ": component " << k << " is " << actual[k] << ", C++ gives " << expected[k]
            << " (inputs " << input[0][0] << "," << input[0][1] << "," << input[0][2] << "," << input[0][3] << " / "
            << input[1][0] << "," << input[1][1] << "," << input[1][2] << "," << input[1][3] << ")";
      }
    }
  }
}

// clip and discard, on the paths that reach them only.
TEST(Discard, KillsThePixelWhereAsked) {
  struct Kill {
    const char* body;
    Vector a;
    bool killed;
  };
  const Kill kKills[] = {
      {"clip(a.x);", {-1, 0, 0, 0}, true},
      {"clip(a.x);", {0, 0, 0, 0}, false},
      {"clip(a);", {1, 1, 1, -0.5f}, true},
      {"if (a.y > 0) discard;", {0, 1, 0, 0}, true},
      {"if (a.y > 0) discard;", {0, -1, 0, 0}, false},
      {"if (a.y > 0) { } else { clip(a.z); }", {0, 1, -1, 0}, false},
      {"if (a.y > 0) { } else { clip(a.z); }", {0, -1, -1, 0}, true},
      {"if (a.y > 0) return a; discard;", {0, 1, 0, 0}, false},
      {"if (a.y > 0) return a; discard;", {0, -1, 0, 0}, true},
  };
  for (const char* profile : {"ps_2_0", "ps_3_0"}) {
    for (const Kill& k : kKills) {
      const std::string source = "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {\n" +
                                 std::string(k.body) + "\nreturn a;\n}\n";
      const std::vector<uint32_t> tokens = CompileOrFail(profile, source);
      uint32_t killed = 0;
      RunShader(tokens, k.a, {0, 0, 0, 0}, {}, &killed);
      EXPECT_EQ(killed, k.killed ? 0xFu : 0u) << profile << ": " << k.body;
    }
  }
}

// Shader source for a profile: the entry point runs `body` on the inputs a and b and returns a float4.
std::string Program(const std::string& profile, const std::string& prelude, const std::string& body) {
  if (profile[0] == 'p') {
    return prelude + "\nfloat4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {\n" + body + "\n}\n";
  }
  return prelude + "\nfloat4 value(float4 a, float4 b) {\n" + body +
         "\n}\nstruct Out { float4 position : POSITION; float4 value : TEXCOORD0; };\n"
         "Out main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) { Out o; o.position = a; o.value = value(a, b); return o; }\n";
}

// Infinities, NaN, zeros, the largest and smallest normal floats and numbers beside powers of two: what the
// classifying intrinsics say of each, and frexp's exact parts of the finite ones.
TEST_P(Expressions, TakeInfinitiesNaNAndExtremes) {
  const std::string profile = GetParam();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Vector kValues[] = {{inf, -inf, nan, 0},
                            {FLT_MAX, -1, 1e-30f, -nan},
                            {0.99999994f, 1, 0.5f, -0.75f},
                            {16777215, -0.0f, -1e30f, FLT_MIN}};
  struct Special {
    const char* body;
    bool finiteOnly;
    std::function<float(float)> expected;
  };
  const Special kSpecials[] = {
      {"return float4(isinf(a)) + 2 * float4(isfinite(a)) + 4 * float4(isnan(a));", false,
       [](float x) { return Bool(std::isinf(x)) + 2 * Bool(std::isfinite(x)) + 4 * Bool(std::isnan(x)); }},
      {"float4 e; return frexp(a, e);", true, [](float x) { int e; return std::frexp(x, &e); }},
      {"float4 e; frexp(a, e); return e;", true, [](float x) { int e; std::frexp(x, &e); return static_cast<float>(e); }},
  };
  for (const Special& special : kSpecials) {
    const std::vector<uint32_t> tokens = CompileOrFail(profile, Program(profile, "", special.body));
    if (tokens.empty()) continue;
    for (const Vector& input : kValues) {
      if (special.finiteOnly && !std::all_of(input.begin(), input.end(), [](float x) { return std::isfinite(x); })) continue;
      const Vector actual = RunShader(tokens, input, {0, 0, 0, 0});
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(actual[k], special.expected(input[k])) << profile << ": " << special.body << " of " << input[k];
      }
    }
  }
}

// An index known only when the shader runs: into local arrays (also of structs), a matrix's rows, a vector's
// components and a table of constants, read and written. a holds the indices, b the data.
TEST_P(Expressions, IndexLocalsAtRunTime) {
  const std::string profile = GetParam();
  struct Indexing {
    const char* prelude;
    const char* body;
    int range;  // each index of a runs over 0..range-1
    std::function<Vector(const int* i, const Vector& b)> expected;
  };
  const Indexing kIndexings[] = {
      {"", "float4 list[3] = { b, b * 2, b + 1 }; list[a.y] = b.wzyx; return list[a.x] + float4(list[2].x, b[a.z], 0, 0);", 3,
       [](const int* i, const Vector& b) {
         Vector list[3] = {b, Map(b, [](float x) { return x * 2; }), Map(b, [](float x) { return x + 1; })};
         list[i[1]] = Vector{b[3], b[2], b[1], b[0]};
         Vector r = list[i[0]];
         r[0] += list[2][0];
         r[1] += b[i[2]];
         return r;
       }},
      {"struct S { float4 v; float k; };",
       "S list[2]; list[0].v = b; list[0].k = 3; list[1].v = -b; list[1].k = 5; list[a.x].k += 1; list[a.z].v.y = 9;"
       "return list[a.y].v * list[a.x].k;", 2,
       [](const int* i, const Vector& b) {
         Vector v[2] = {b, Map(b, [](float x) { return -x; })};
         float k[2] = {3, 5};
         k[i[0]] += 1;
         v[i[2]][1] = 9;
         return Map(v[i[1]], [&](float x) { return x * k[i[0]]; });
       }},
      {"", "float4x4 m = float4x4(b, b * 2, b * 3, b * 4); m[a.z][a.y] = 7; return m[a.x] + m[a.y][a.z];", 3,
       [](const int* i, const Vector& b) {
         Vector m[4];
         for (int r = 0; r < 4; ++r) m[r] = Map(b, [&](float x) { return x * static_cast<float>(r + 1); });
         m[i[2]][i[1]] = 7;
         const float extra = m[i[1]][i[2]];
         return Map(m[i[0]], [&](float x) { return x + extra; });
       }},
      {"static const float4 table[3] = { {1, 2, 3, 4}, {-5, 6, -7, 8}, {9, 0.5, 11, -12} };",
       "return table[a.x] * b + table[a.z].yxwz;", 3,
       [](const int* i, const Vector& b) {
         const Vector table[3] = {{1, 2, 3, 4}, {-5, 6, -7, 8}, {9, 0.5f, 11, -12}};
         const Vector& t = table[i[2]];
         return Vector{table[i[0]][0] * b[0] + t[1], table[i[0]][1] * b[1] + t[0], table[i[0]][2] * b[2] + t[3],
                       table[i[0]][3] * b[3] + t[2]};
       }},
  };
  const Vector b{1.5f, -2, 0.25f, 3};
  for (const Indexing& c : kIndexings) {
    const std::vector<uint32_t> tokens = CompileOrFail(profile, Program(profile, c.prelude, c.body));
    if (tokens.empty()) continue;
    for (int n = 0; n < c.range * c.range * c.range; ++n) {
      const int i[3] = {n % c.range, n / c.range % c.range, n / (c.range * c.range)};
      const Vector a{static_cast<float>(i[0]), static_cast<float>(i[1]), static_cast<float>(i[2]), 0};
      EXPECT_EQ(RunShader(tokens, a, b), c.expected(i, b)) << profile << ": " << c.body << " with " << i[0] << ", " << i[1]
                                                           << ", " << i[2];
    }
  }
}

// ddx and ddy: the differences across the quad's columns and rows.
TEST(Derivatives, AreTheDifferencesAcrossTheQuad) {
  const std::vector<uint32_t> tokens = CompileOrFail(
      "ps_3_0", Program("ps_3_0", "", "return float4(ddx(a.xy), ddy(a.z), ddx(a.w * a.w));"));
  const Vector a{1.5f, -2, 0.25f, 3};
  const std::array<Vector, 2> step = {Vector{1, 2, 3, 0.5f}, Vector{0.5f, 0.25f, 8, 16}};
  const float w = a[3] + step[0][3];
  EXPECT_EQ(RunShader(tokens, a, {0, 0, 0, 0}, {}, nullptr, &step), (Vector{step[0][0], step[0][1], step[1][2], w * w - a[3] * a[3]}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, Expressions, ::testing::Values("ps_2_0", "ps_3_0", "vs_2_0", "vs_3_0"));

}  // namespace
}  // namespace hlsl_test
