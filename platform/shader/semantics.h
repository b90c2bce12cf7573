// What every instruction of the opcode table's kValue kind computes, written once over a lane type L, and
// the source modifiers and the saturation around it. Every way of running a shader is made from these: the
// interpreter with vectors of its batch's lanes (execute.cpp), the step runner with eight lanes at a time
// (execute_compiled.cpp), the kernels with a type that emits LLVM IR (jit/kernel_compiler.cpp), and what
// each instruction reads (ComponentsRead) with a type that records which sources a result depends on. The
// operations are IEEE ones in a fixed order, never contracted, so that every lane type gives the same bits.
//
// A lane type L supplies arithmetic operators (+ - * / and unary -) and LaneOps<L>, with a mask type and:
// Splat(float); Less, Greater, GreaterEqual, LessEqual, Equal, NotEqual (unordered: true for NaN) giving
// masks; And(mask, mask); Select(mask, a, b); Abs, Floor, Sqrt; Call(LaneFunction, a, b) for the C library's
// functions; DerivativeX, DerivativeY over 2x2 quads (lanes 4q..4q+3: top-left, top-right, bottom-left,
// bottom-right).
//
// Included inside the namespace of the code that uses it (a level's namespace, see isa.h, so that each
// level's copy is compiled for that level), after <cfloat>, <cmath> and shader/program.h.
#pragma once

// The C library's functions that instructions call per lane; every lane type calls these same ones.
enum class LaneFunction : uint8_t { kExp2, kLog2, kPower, kSine, kCosine };
inline float CallLaneFunction(LaneFunction function, float a, float b) {
  switch (function) {
    case LaneFunction::kExp2: return std::exp2(a);
    case LaneFunction::kLog2: return std::log2(a);
    case LaneFunction::kPower: return std::pow(a, b);
    case LaneFunction::kSine: return std::sin(a);
    case LaneFunction::kCosine: return std::cos(a);
  }
  return 0.0f;
}

template <class L>
struct LaneOps;

template <class L>
inline L ApplyModifier(SourceModifier modifier, L x) {
  using O = LaneOps<L>;
  switch (modifier) {
    case SourceModifier::Negate: return -x;
    case SourceModifier::Bias: return x - O::Splat(0.5f);
    case SourceModifier::BiasNegate: return -(x - O::Splat(0.5f));
    case SourceModifier::Sign: return O::Splat(2.0f) * (x - O::Splat(0.5f));
    case SourceModifier::SignNegate: return O::Splat(-2.0f) * (x - O::Splat(0.5f));
    case SourceModifier::Complement: return O::Splat(1.0f) - x;
    case SourceModifier::X2: return O::Splat(2.0f) * x;
    case SourceModifier::X2Negate: return O::Splat(-2.0f) * x;
    case SourceModifier::Abs: return O::Abs(x);
    case SourceModifier::AbsNegate: return -O::Abs(x);
    case SourceModifier::Not: return O::Select(O::NotEqual(x, O::Splat(0.0f)), O::Splat(0.0f), O::Splat(1.0f));
    default: return x;  // DivideZ and DivideW divide by a component: the executor's (texld of ps_1_4 only)
  }
}

// The _sat result modifier: NaN becomes 0.
template <class L>
inline L Saturate(L x) {
  using O = LaneOps<L>;
  const L upper = O::Select(O::Less(x, O::Splat(1.0f)), x, O::Splat(1.0f));
  return O::Select(O::Greater(x, O::Splat(0.0f)), upper, O::Splat(0.0f));
}

// ifc, breakc and setp: 1 gt, 2 eq, 3 ge, 4 lt, 5 ne, 6 le; anything else is never true.
template <class L>
inline typename LaneOps<L>::Mask Compare(int how, L a, L b) {
  using O = LaneOps<L>;
  switch (how) {
    case 1: return O::Greater(a, b);
    case 2: return O::Equal(a, b);
    case 3: return O::GreaterEqual(a, b);
    case 4: return O::Less(a, b);
    case 5: return O::NotEqual(a, b);
    case 6: return O::LessEqual(a, b);
    default: return O::Less(a, a);
  }
}

// Components `mask` of the result of a kValue instruction from its (modified, swizzled) sources; only the
// source components that these results need are read. Returns the components written (crs and sincos
// write fewer than asked; 0 for an instruction of another kind). `quads`: the lanes form 2x2 quads.
template <class L>
inline uint8_t Evaluate(Opcode opcode, uint8_t mask, int compare, bool quads, const L (&s)[4][4], L (&r)[4]) {
  using O = LaneOps<L>;
  const auto one = [] { return O::Splat(1.0f); };
  const auto zero = [] { return O::Splat(0.0f); };
  const auto each = [&](auto&& f, uint8_t components) {
    for (int c = 0; c < 4; ++c)
      if (components & (1 << c)) r[c] = f(c);
    return components;
  };
  // A value replicated into every written component.
  const auto all = [&](auto&& f) {
    if (!mask) return mask;
    const L v = f();
    for (int c = 0; c < 4; ++c)
      if (mask & (1 << c)) r[c] = v;
    return mask;
  };
  const auto& a = s[0];
  const auto& b = s[1];
  const auto& d = s[2];
  switch (opcode) {
    case Opcode::Mov: return each([&](int c) { return a[c]; }, mask);
    case Opcode::MovA: return each([&](int c) { return O::Floor(a[c] + O::Splat(0.5f)); }, mask);
    case Opcode::Add: return each([&](int c) { return a[c] + b[c]; }, mask);
    case Opcode::Sub: return each([&](int c) { return a[c] - b[c]; }, mask);
    case Opcode::Mul: return each([&](int c) { return a[c] * b[c]; }, mask);
    case Opcode::Mad: return each([&](int c) { return a[c] * b[c] + d[c]; }, mask);
    case Opcode::Min: return each([&](int c) { return O::Select(O::Less(a[c], b[c]), a[c], b[c]); }, mask);
    case Opcode::Max: return each([&](int c) { return O::Select(O::Greater(a[c], b[c]), a[c], b[c]); }, mask);
    case Opcode::Slt: return each([&](int c) { return O::Select(O::Less(a[c], b[c]), one(), zero()); }, mask);
    case Opcode::Sge: return each([&](int c) { return O::Select(O::GreaterEqual(a[c], b[c]), one(), zero()); }, mask);
    case Opcode::Lrp: return each([&](int c) { return d[c] + a[c] * (b[c] - d[c]); }, mask);
    case Opcode::Cmp: return each([&](int c) { return O::Select(O::GreaterEqual(a[c], zero()), b[c], d[c]); }, mask);
    case Opcode::Frc: return each([&](int c) { return a[c] - O::Floor(a[c]); }, mask);
    case Opcode::Abs: return each([&](int c) { return O::Abs(a[c]); }, mask);
    case Opcode::Sgn:
      return each([&](int c) {
        const L negative = O::Select(O::Less(a[c], zero()), O::Splat(-1.0f), zero());
        return O::Select(O::Greater(a[c], zero()), one(), negative);
      }, mask);
    case Opcode::SetP:
      return each([&](int c) { return O::Select(Compare(compare, a[c], b[c]), one(), zero()); }, mask);
    // 1/1 and 1/sqrt(1) are exactly 1, as Direct3D 9 asks.
    case Opcode::Rcp: return all([&] { return O::Select(O::Equal(a[0], one()), one(), one() / a[0]); });
    case Opcode::Rsq:
      return all([&] {
        const L x = O::Abs(a[0]);
        return O::Select(O::Equal(x, one()), one(), one() / O::Sqrt(x));
      });
    case Opcode::Exp: case Opcode::ExpP:
      return all([&] { return O::Call(LaneFunction::kExp2, a[0], a[0]); });
    case Opcode::Log: case Opcode::LogP:
      return all([&] {
        const L x = O::Abs(a[0]);
        return O::Select(O::Equal(x, zero()), O::Splat(-FLT_MAX), O::Call(LaneFunction::kLog2, x, x));
      });
    case Opcode::Pow: return all([&] { return O::Call(LaneFunction::kPower, O::Abs(a[0]), b[0]); });
    case Opcode::Dp3: return all([&] { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; });
    case Opcode::Dp4: return all([&] { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; });
    case Opcode::Dp2Add: return all([&] { return a[0] * b[0] + a[1] * b[1] + d[0]; });
    case Opcode::Nrm: {
      if (!mask) return mask;
      const L dot = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
      const L f = O::Select(O::Greater(dot, zero()), one() / O::Sqrt(dot), O::Splat(FLT_MAX));
      return each([&](int c) { return a[c] * f; }, mask);
    }
    case Opcode::Crs:
      return each([&](int c) {
        const int i = (c + 1) % 3, j = (c + 2) % 3;
        return a[i] * b[j] - a[j] * b[i];
      }, mask & 7);
    case Opcode::SinCos:
      return each([&](int c) { return O::Call(c == 0 ? LaneFunction::kCosine : LaneFunction::kSine, a[0], a[0]); },
                  mask & 3);
    case Opcode::Lit:
      return each([&](int c) {
        if (c == 0 || c == 3) return one();
        const auto lit = O::Greater(a[0], zero());
        if (c == 1) return O::Select(lit, a[0], zero());
        // The exponent clamped as std::clamp does: NaN stays NaN.
        const L low = O::Splat(-127.9961f), high = O::Splat(127.9961f);
        const L power = O::Select(O::Less(a[3], low), low, O::Select(O::Less(high, a[3]), high, a[3]));
        return O::Select(O::And(lit, O::Greater(a[1], zero())), O::Call(LaneFunction::kPower, a[1], power), zero());
      }, mask);
    case Opcode::Dst:
      return each([&](int c) {
        switch (c) {
          case 0: return one();
          case 1: return a[1] * b[1];
          case 2: return a[2];
          default: return b[3];
        }
      }, mask);
    case Opcode::Dsx: return each([&](int c) { return quads ? O::DerivativeX(a[c]) : zero(); }, mask);
    case Opcode::Dsy: return each([&](int c) { return quads ? O::DerivativeY(a[c]) : zero(); }, mask);
    default: return 0;
  }
}

// A lane type that records which source components a result depends on: bit 4k + c for component c of
// source k.
struct SourceUse {
  uint16_t bits = 0;
};
inline SourceUse operator+(SourceUse a, SourceUse b) { return {static_cast<uint16_t>(a.bits | b.bits)}; }
inline SourceUse operator-(SourceUse a, SourceUse b) { return a + b; }
inline SourceUse operator*(SourceUse a, SourceUse b) { return a + b; }
inline SourceUse operator/(SourceUse a, SourceUse b) { return a + b; }
inline SourceUse operator-(SourceUse a) { return a; }
template <>
struct LaneOps<SourceUse> {
  using Mask = SourceUse;
  static SourceUse Splat(float) { return {}; }
  static Mask Less(SourceUse a, SourceUse b) { return a + b; }
  static Mask Greater(SourceUse a, SourceUse b) { return a + b; }
  static Mask GreaterEqual(SourceUse a, SourceUse b) { return a + b; }
  static Mask LessEqual(SourceUse a, SourceUse b) { return a + b; }
  static Mask Equal(SourceUse a, SourceUse b) { return a + b; }
  static Mask NotEqual(SourceUse a, SourceUse b) { return a + b; }
  static Mask And(Mask a, Mask b) { return a + b; }
  static SourceUse Select(Mask m, SourceUse a, SourceUse b) { return m + a + b; }
  static SourceUse Abs(SourceUse a) { return a; }
  static SourceUse Floor(SourceUse a) { return a; }
  static SourceUse Sqrt(SourceUse a) { return a; }
  static SourceUse Call(LaneFunction, SourceUse a, SourceUse b) { return a + b; }
  static SourceUse DerivativeX(SourceUse a) { return a; }
  static SourceUse DerivativeY(SourceUse a) { return a; }
};

// The components of source `source` (before its swizzle) that an instruction with this write mask reads.
inline uint8_t SourceComponentsRead(Opcode opcode, uint8_t mask, int source) {
  const Run run = InfoOf(opcode).run;
  if (run == Run::kSample) return 0xF;  // coordinates and gradients
  if (run == Run::kKill) return mask;   // the tested components
  SourceUse s[4][4], r[4];
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 4; ++c) s[k][c].bits = static_cast<uint16_t>(1u << (4 * k + c));
  const uint8_t written = Evaluate(opcode, mask, 1, true, s, r);
  uint16_t used = 0;
  for (int c = 0; c < 4; ++c)
    if (written & (1 << c)) used |= r[c].bits;
  return static_cast<uint8_t>((used >> (4 * source)) & 0xF);
}

// One lane: the scalar reference (a lone lane has no quad, so no derivatives).
template <>
struct LaneOps<float> {
  using Mask = bool;
  static float Splat(float x) { return x; }
  static bool Less(float a, float b) { return a < b; }
  static bool Greater(float a, float b) { return a > b; }
  static bool GreaterEqual(float a, float b) { return a >= b; }
  static bool LessEqual(float a, float b) { return a <= b; }
  static bool Equal(float a, float b) { return a == b; }
  static bool NotEqual(float a, float b) { return a != b; }
  static bool And(bool a, bool b) { return a && b; }
  static float Select(bool m, float a, float b) { return m ? a : b; }
  static float Abs(float a) { return std::fabs(a); }
  static float Floor(float a) { return std::floor(a); }
  static float Sqrt(float a) { return std::sqrt(a); }
  static float Call(LaneFunction function, float a, float b) { return CallLaneFunction(function, a, b); }
  static float DerivativeX(float) { return 0.0f; }
  static float DerivativeY(float) { return 0.0f; }
};

// Lane types of GCC vectors (the interpreter's and the step runner's): element-wise IEEE operations, the
// same bits as scalar ones.
template <class V, class M, int Lanes>
struct VectorLaneOps {
  using Mask = M;
  static V Splat(float x) {
    V v;
    for (int l = 0; l < Lanes; ++l) v[l] = x;
    return v;
  }
  static M Less(V a, V b) { return a < b; }
  static M Greater(V a, V b) { return a > b; }
  static M GreaterEqual(V a, V b) { return a >= b; }
  static M LessEqual(V a, V b) { return a <= b; }
  static M Equal(V a, V b) { return a == b; }
  static M NotEqual(V a, V b) { return a != b; }
  static M And(M a, M b) { return a & b; }
  static V Select(M m, V a, V b) { return m ? a : b; }
  static V Abs(V a) { return reinterpret_cast<V>(reinterpret_cast<M>(a) & 0x7FFFFFFF); }
  static V Floor(V a) {
    for (int l = 0; l < Lanes; ++l) a[l] = std::floor(a[l]);
    return a;
  }
  static V Sqrt(V a) {
    for (int l = 0; l < Lanes; ++l) a[l] = std::sqrt(a[l]);
    return a;
  }
  static V Call(LaneFunction function, V a, V b) {
    V r = a;
    for (int l = 0; l < Lanes; ++l) r[l] = CallLaneFunction(function, a[l], b[l]);
    return r;
  }
  static V DerivativeX(V a) {
    V r = a;
    for (int q = 0; q + 3 < Lanes; q += 4) {
      r[q] = r[q + 1] = a[q + 1] - a[q];
      r[q + 2] = r[q + 3] = a[q + 3] - a[q + 2];
    }
    return r;
  }
  static V DerivativeY(V a) {
    V r = a;
    for (int q = 0; q + 3 < Lanes; q += 4) {
      r[q] = r[q + 2] = a[q + 2] - a[q];
      r[q + 1] = r[q + 3] = a[q + 3] - a[q + 1];
    }
    return r;
  }
};

typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef int Int8 __attribute__((vector_size(32)));
template <> struct LaneOps<Float4> : VectorLaneOps<Float4, Int4, 4> {};
template <> struct LaneOps<Float8> : VectorLaneOps<Float8, Int8, 8> {};
// Lanes in groups of eight: what a batch of 32 computes with, one vector register of eight per group.
template <int Groups>
struct LaneGroups {
  Float8 g[Groups];
};
template <int Groups>
struct LaneGroupMask {
  Int8 g[Groups];
};
#define PLATFORM_LANE_GROUPS_OPERATOR(OP)                                            \
  template <int Groups>                                                            \
  inline LaneGroups<Groups> operator OP(LaneGroups<Groups> a, LaneGroups<Groups> b) { \
    for (int i = 0; i < Groups; ++i) a.g[i] = a.g[i] OP b.g[i];                    \
    return a;                                                                      \
  }
PLATFORM_LANE_GROUPS_OPERATOR(+)
PLATFORM_LANE_GROUPS_OPERATOR(-)
PLATFORM_LANE_GROUPS_OPERATOR(*)
PLATFORM_LANE_GROUPS_OPERATOR(/)
#undef PLATFORM_LANE_GROUPS_OPERATOR
template <int Groups>
inline LaneGroups<Groups> operator-(LaneGroups<Groups> a) {
  for (int i = 0; i < Groups; ++i) a.g[i] = -a.g[i];
  return a;
}
template <int Groups>
struct LaneOps<LaneGroups<Groups>> {
  using V = LaneGroups<Groups>;
  using Mask = LaneGroupMask<Groups>;
  using O = LaneOps<Float8>;
  template <class F>
  static V Each(F&& f) {
    V r;
    for (int i = 0; i < Groups; ++i) r.g[i] = f(i);
    return r;
  }
  template <class F>
  static Mask EachMask(F&& f) {
    Mask r;
    for (int i = 0; i < Groups; ++i) r.g[i] = f(i);
    return r;
  }
  static V Splat(float x) { return Each([&](int) { return O::Splat(x); }); }
  static Mask Less(V a, V b) { return EachMask([&](int i) { return O::Less(a.g[i], b.g[i]); }); }
  static Mask Greater(V a, V b) { return EachMask([&](int i) { return O::Greater(a.g[i], b.g[i]); }); }
  static Mask GreaterEqual(V a, V b) { return EachMask([&](int i) { return O::GreaterEqual(a.g[i], b.g[i]); }); }
  static Mask LessEqual(V a, V b) { return EachMask([&](int i) { return O::LessEqual(a.g[i], b.g[i]); }); }
  static Mask Equal(V a, V b) { return EachMask([&](int i) { return O::Equal(a.g[i], b.g[i]); }); }
  static Mask NotEqual(V a, V b) { return EachMask([&](int i) { return O::NotEqual(a.g[i], b.g[i]); }); }
  static Mask And(Mask a, Mask b) { return EachMask([&](int i) { return a.g[i] & b.g[i]; }); }
  static V Select(Mask m, V a, V b) { return Each([&](int i) { return O::Select(m.g[i], a.g[i], b.g[i]); }); }
  static V Abs(V a) { return Each([&](int i) { return O::Abs(a.g[i]); }); }
  static V Floor(V a) { return Each([&](int i) { return O::Floor(a.g[i]); }); }
  static V Sqrt(V a) { return Each([&](int i) { return O::Sqrt(a.g[i]); }); }
  static V Call(LaneFunction function, V a, V b) { return Each([&](int i) { return O::Call(function, a.g[i], b.g[i]); }); }
  static V DerivativeX(V a) { return Each([&](int i) { return O::DerivativeX(a.g[i]); }); }
  static V DerivativeY(V a) { return Each([&](int i) { return O::DerivativeY(a.g[i]); }); }
};

// The vector type of `Lanes` lanes.
template <int Lanes> struct LaneVector;
template <> struct LaneVector<4> { using Type = Float4; };
template <> struct LaneVector<8> { using Type = Float8; };
template <> struct LaneVector<32> { using Type = LaneGroups<4>; };
