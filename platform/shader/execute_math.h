// Scalar maths of the shader instructions, shared by the interpreter and the compiled path so that both
// give the same bits on every lane.
#pragma once

#include <cfloat>
#include <cmath>

namespace platform::shader {

// Scalar maths shared by every lane count, so that all paths give the same bits.
inline float Reciprocal(float x) { return x == 1.0f ? 1.0f : 1.0f / x; }
inline float ReciprocalRoot(float x) {
  float a = std::fabs(x);
  return a == 1.0f ? 1.0f : 1.0f / std::sqrt(a);
}
inline float Exp2(float x) { return std::exp2(x); }
inline float Log2(float x) {
  float a = std::fabs(x);
  return a == 0.0f ? -FLT_MAX : std::log2(a);
}
inline float Power(float a, float b) { return std::pow(std::fabs(a), b); }
inline float Minimum(float a, float b) { return a < b ? a : b; }
inline float Maximum(float a, float b) { return a > b ? a : b; }
inline float Saturate(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
inline float Sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

inline bool Compare(int how, float a, float b) {
  switch (how) {
    case 1: return a > b;
    case 2: return a == b;
    case 3: return a >= b;
    case 4: return a < b;
    case 5: return a != b;
    case 6: return a <= b;
    default: return false;
  }
}

inline float NormalizeFactor(float dot) { return dot > 0.0f ? 1.0f / std::sqrt(dot) : FLT_MAX; }

}  // namespace platform::shader
