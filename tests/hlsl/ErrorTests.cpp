// Programs the compiler must refuse, with the place and the reason.
#include "HlslRun.h"

namespace hlsl_test {
namespace {

struct Refusal {
  const char* name;
  const char* profile;
  const char* source;
  const char* error;  // the whole first line of the diagnostic
};

const Refusal kRefusals[] = {
    {"undeclared name", "ps_2_0", "float4 main() : COLOR0 {\n  return colour;\n}\n",
     "test.hlsl(2,10): error: undeclared name 'colour'"},
    {"undeclared function", "ps_2_0", "float4 main() : COLOR0 { return shade(1); }\n",
     "test.hlsl(1,33): error: undeclared function 'shade'"},
    {"type mismatch in an operator", "ps_2_0",
     "float4x4 m;\nfloat4 main(float4 a : TEXCOORD0) : COLOR0 { return a + m; }\n",
     "test.hlsl(2,55): error: type mismatch: 'float4' and 'float4x4'"},
    {"narrower value assigned", "ps_2_0",
     "float4 main(float2 a : TEXCOORD0) : COLOR0 {\n  float4 r = a;\n  return r;\n}\n",
     "test.hlsl(2,14): error: cannot convert from 'float2' to 'float4'"},
    {"recursion", "vs_2_0",
     "float f(float x) { return x > 0 ? f(x - 1) : 0; }\nfloat4 main(float4 p : POSITION) : POSITION { return p * f(2); }\n",
     "test.hlsl(1,35): error: recursive call to 'f'"},
    {"input without a semantic", "ps_3_0", "float4 main(float4 a) : COLOR0 { return a; }\n",
     "test.hlsl(1,20): error: input 'a' has no semantic"},
    {"return value without a semantic", "ps_3_0", "float4 main(float4 a : TEXCOORD0) { return a; }\n",
     "test.hlsl(1,8): error: output 'the return value' has no semantic"},
    {"struct member without a semantic", "vs_3_0",
     "struct O { float4 p : POSITION; float2 uv; };\nO main(float4 p : POSITION) { O o; o.p = p; o.uv = p.xy; return o; }\n",
     "test.hlsl(1,40): error: output 'the return value.uv' has no semantic"},
    {"unknown semantic", "vs_3_0", "float4 main(float4 p : POSITION, float2 uv : TEXCOORDS) : POSITION { return p; }\n",
     "test.hlsl(1,41): error: unknown semantic TEXCOORDS"},
    {"condition not constant in a loop", "ps_2_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n  float4 r = 0;\n  for (int i = 0; i < a.x; ++i) r += 1;\n  return r;\n}\n",
     "test.hlsl(3,3): error: the loop condition must be constant at every pass; ps_2_0 has no loops"},
    {"[branch] where the profile cannot branch", "ps_2_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n  float4 r = a;\n  [branch] if (a.x > 0) r = 1;\n  return r;\n}\n",
     "test.hlsl(3,4): error: ps_2_0 cannot branch on a value known only when the shader runs; [branch] cannot be honoured"},
    {"[loop] in ps_2_0", "ps_2_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n  float4 r = a;\n  [loop] for (int i = 0; i < 3; i++) r += 1;\n  return r;\n}\n",
     "test.hlsl(3,4): error: ps_2_0 has no loops; [loop] cannot be honoured"},
    {"[unroll] on a bound known only when the shader runs", "ps_3_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n  float4 r = a;\n  [unroll] for (int i = 0; i < a.y; i++) r += 1;\n  return r;\n}\n",
     "test.hlsl(3,12): error: the loop condition must be constant at every pass to unroll the loop"},
    {"vs_2_0 loop on a bound known only when the shader runs", "vs_2_0",
     "float4 main(float4 p : POSITION) : POSITION {\n  float4 r = p;\n  while (r.x < 5) r *= 2;\n  return r;\n}\n",
     "test.hlsl(3,3): error: vs_2_0 loops only a number of times known at compile time (rep i#); this loop's condition is known only when the shader runs; use vs_3_0"},
    {"vs_2_0 break on a value known only when the shader runs", "vs_2_0",
     "float4 main(float4 p : POSITION) : POSITION {\n  float4 r = p;\n  [loop] for (int i = 0; i < 4; i++) { if (r.x > 5) break; r *= 2; }\n  return r;\n}\n",
     "test.hlsl(3,40): error: vs_2_0 cannot leave a loop on a value known only when the shader runs (it has no break); use vs_3_0"},
    {"a loop with no way out", "vs_3_0",
     "float4 main(float4 p : POSITION) : POSITION {\n  for (int i = 0; ; i++) { for (int j = 0; j < p.y; j++) p.x += 1; }\n  return p;\n}\n",
     "test.hlsl(2,3): error: the loop never ends: it has no condition, break or return"},
    {"a loop that is not unrolled past 255 passes", "ps_3_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n  float4 r = a;\n  [loop] for (int i = 0; i < 300; i++) r += 1;\n  return r;\n}\n",
     "test.hlsl(3,10): error: the loop runs 300 passes; a loop that is not unrolled runs at most 255"},
    {"an int in i# read as a number", "ps_3_0",
     "int n : register(i0);\nfloat4 main(float4 a : TEXCOORD0) : COLOR0 {\n  return a * n;\n}\n",
     "test.hlsl(3,14): error: 'n' lives in i0, which only counts the passes of a loop (for (int k = 0; k < n; k++))"},
    {"a float in i#", "vs_3_0",
     "float n : register(i0);\nfloat4 main(float4 p : POSITION) : POSITION { return p; }\n",
     "test.hlsl(1,20): error: an i# register holds an int, not 'float'"},
    {"a loop over i# that does not count up by one", "vs_3_0",
     "int n : register(i0);\nfloat4 main(float4 p : POSITION) : POSITION {\n  for (int k = 0; k < n; k += 2) p += 1;\n  return p;\n}\n",
     "test.hlsl(3,3): error: a loop over 'n' in i0 counts with its counter from 0 up by 1 (for (int k = 0; k < n; k++))"},
    {"a bool in b# flattened", "ps_3_0",
     "bool f : register(b0);\nfloat4 main(float4 a : TEXCOORD0) : COLOR0 {\n  [flatten] if (f) a = 0;\n  return a;\n}\n",
     "test.hlsl(3,13): error: 'f' lives in b0, which only a branch reads; [flatten] cannot be honoured"},
    {"b# in ps_2_0", "ps_2_0",
     "bool f : register(b0);\nfloat4 main(float4 a : TEXCOORD0) : COLOR0 {\n  if (f) a = 0;\n  return a;\n}\n",
     "test.hlsl(1,19): error: ps_2_0 has no flow control, so no b# registers"},
    {"five texture reads in a chain in ps_2_0", "ps_2_0",
     "sampler2D s;\nfloat4 main(float4 a : TEXCOORD0) : COLOR0 {\n  float4 r = tex2D(s, a.xy);\n  r = tex2D(s, r.xy);\n  r = tex2D(s, r.xy);\n  r = tex2D(s, r.xy);\n  return tex2D(s, r.yx);\n}\n",
     "test.hlsl(7,10): error: this texture read is a dependent read of order 4; ps_2_0 allows 4 levels of reads (up to third order)"},
    {"vertex shader without a position", "vs_2_0", "float4 main(float4 p : POSITION) : TEXCOORD0 { return p; }\n",
     "test.hlsl(1,8): error: a vertex shader must write POSITION"},
    {"sampling in a vertex shader", "vs_3_0",
     "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : POSITION { return tex2D(s, uv); }\n",
     "test.hlsl(2,56): error: tex2D needs a pixel shader; vs_3_0 cannot sample with an implicit level of detail"},
    {"a sampler register the model lacks", "ps_2_0",
     "sampler2D s : register(s16);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv); }\n",
     "test.hlsl(2,60): error: 's' is in s16; ps_2_0 has samplers s0-s15"},
    {"an input ps_2_0 does not have", "ps_2_0", "float4 main(float4 n : NORMAL) : COLOR0 { return n; }\n",
     "test.hlsl(1,20): error: ps_2_0 takes TEXCOORD0-7 and COLOR0-1 only, not NORMAL0"},
    {"constant register out of range", "ps_2_0",
     "float4 k : register(c40);\nfloat4 main() : COLOR0 { return k; }\n",
     "test.hlsl(1,8): error: 'k' needs constant register c40; ps_2_0 has c0-c31"},
    {"overlapping registers", "vs_2_0",
     "float4x4 m : register(c0);\nfloat4 v : register(c2);\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, m) + v; }\n",
     "test.hlsl(2,21): error: register c2 of 'v' overlaps another constant"},
    {"assignment to a uniform", "ps_2_0", "float4 k;\nfloat4 main() : COLOR0 { k = 1; return k; }\n",
     "test.hlsl(2,26): error: cannot assign to uniform 'k'"},
    {"bitwise and", "ps_3_0", "float4 main(float4 a : TEXCOORD0) : COLOR0 { int b = 3; return a * (b & 1); }\n",
     "test.hlsl(1,71): error: operator '&' needs integer instructions, which models 2 and 3 do not have"},
    {"bitwise not", "vs_3_0", "float4 main(float4 p : POSITION) : POSITION { return p * ~2; }\n",
     "test.hlsl(1,58): error: operator '~' needs integer instructions, which models 2 and 3 do not have"},
    {"missing semicolon", "ps_2_0", "float4 main() : COLOR0 {\n  float4 r = 1\n  return r;\n}\n",
     "test.hlsl(3,3): error: expected ';' before 'return'"},
    {"wrong argument count", "ps_2_0", "float4 main(float4 a : TEXCOORD0) : COLOR0 { return dot(a); }\n",
     "test.hlsl(1,53): error: 'dot' takes 2 arguments, not 1"},
    {"missing entry point", "ps_2_0", "float4 shade() : COLOR0 { return 1; }\n",
     "test.hlsl(1,1): error: entry point 'main' not found"},
    {"non-constant index in a pixel shader", "ps_3_0",
     "float4 k[4];\nfloat4 main(float4 p : TEXCOORD0) : COLOR0 { return k[p.x]; }\n",
     "test.hlsl(2,57): error: an index must be a constant expression here (relative addressing is not supported yet)"},
    {"unclosed #if", "ps_2_0", "#ifdef X\nfloat4 main() : COLOR0 { return 1; }\n", "test.hlsl(1,2): error: #if without #endif"},
    {"#error", "ps_2_0", "#if 1 + 1 == 2\n#error two is two\n#endif\n", "test.hlsl(2,2): error: #error two is two"},
    {"a typedef of a name that is already a type", "ps_2_0", "typedef float4 float3;\nfloat4 main() : COLOR0 { return 1; }\n",
     "test.hlsl(1,16): error: 'float3' is already a type"},
    {"arrays of arrays through a typedef", "ps_2_0", "typedef float pair[2];\npair p[3];\nfloat4 main() : COLOR0 { return p[0][0]; }\n",
     "test.hlsl(2,7): error: arrays of arrays are not supported"},
    {"a parameter without a default after one with", "ps_2_0",
     "float f(float a = 1, float b) { return a + b; }\nfloat4 main() : COLOR0 { return f(1, 2); }\n",
     "test.hlsl(1,28): error: parameter 'b' needs a default value, as the ones before it have"},
    {"an out parameter with a default", "ps_2_0",
     "void f(out float a = 1) { a = 2; }\nfloat4 main() : COLOR0 { float x; f(x); return x; }\n",
     "test.hlsl(1,20): error: out parameter 'a' cannot have a default value"},
    {"too few arguments for the defaults", "ps_2_0",
     "float f(float a, float b = 2) { return a + b; }\nfloat4 main() : COLOR0 { return f(); }\n",
     "test.hlsl(2,33): error: no 'f' takes 0 arguments"},
    {"a non-constant default of a uniform parameter", "ps_2_0", "float4 k;\nfloat4 main(uniform float4 t = k) : COLOR0 { return t; }\n",
     "test.hlsl(2,32): error: the default value of 't' must be constant"},
    {"a lookup of the wrong kind", "ps_2_0", "sampler3D v;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(v, uv); }\n",
     "test.hlsl(2,60): error: 'v' is a sampler3D; tex2D needs a sampler2D"},
    {"an untyped sampler used as two kinds", "ps_2_0",
     "sampler s;\nfloat4 main(float3 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv.xy) + texCUBE(s, uv); }\n",
     "test.hlsl(2,80): error: 's' is used as a sampler2D; texCUBE needs a samplerCUBE"},
    {"a sampler passed where another kind is wanted", "ps_2_0",
     "sampler1D r;\nfloat4 f(sampler2D s, float2 uv) { return tex2D(s, uv); }\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return f(r, uv); }\n",
     "test.hlsl(3,56): error: cannot convert from 'sampler1D' to 'sampler2D'"},
    {"gradients in ps_2_0", "ps_2_0", "sampler3D v;\nfloat4 main(float3 uv : TEXCOORD0) : COLOR0 { return tex3Dgrad(v, uv, uv, uv); }\n",
     "test.hlsl(2,54): error: tex3Dgrad with gradients needs ps_3_0"},
    {"a lookup at a level in model 2", "ps_2_0", "sampler1D r;\nfloat4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex1Dlod(r, uv); }\n",
     "test.hlsl(2,54): error: tex1Dlod needs a model 3 profile"},
    {"an implicit level in a vertex shader", "vs_3_0", "samplerCUBE c;\nfloat4 main(float3 d : TEXCOORD0) : POSITION { return texCUBE(c, d); }\n",
     "test.hlsl(2,55): error: texCUBE needs a pixel shader; vs_3_0 cannot sample with an implicit level of detail"},
    {"a bias in a vertex shader", "vs_3_0", "sampler1D r;\nfloat4 main(float4 d : TEXCOORD0) : POSITION { return tex1Dbias(r, d); }\n",
     "test.hlsl(2,55): error: tex1Dbias needs a pixel shader"},
    {"a sampler array without an element", "ps_2_0", "sampler2D many[2];\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(many, uv); }\n",
     "test.hlsl(2,60): error: 'many' is a sampler array; tex2D takes one of its elements"},
    {"a sampler array element out of range", "ps_2_0",
     "sampler2D many[2];\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(many[2], uv); }\n",
     "test.hlsl(2,65): error: index 2.000000 is out of range 0..1"},
    {"a sampler array element chosen at run time", "ps_3_0",
     "sampler2D many[2];\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(many[uv.x], uv); }\n",
     "test.hlsl(2,68): error: a sampler array takes constant indices only"},
    {"a sampler given a value", "ps_2_0", "sampler2D s = 1;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv); }\n",
     "test.hlsl(1,15): error: a sampler takes no value but a sampler_state block"},
    {"an annotation not closed", "ps_2_0", "float4 k < string name = \"k\";\nfloat4 main() : COLOR0 { return k; }\n",
     "test.hlsl(1,10): error: annotation is not closed"},
    {"a local texture", "ps_2_0", "float4 main() : COLOR0 { texture t; return 1; }\n", "test.hlsl(1,34): error: textures must be global"},
    {"too many instruction slots", "ps_2_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n  float4 r = a;\n  for (int i = 0; i < 30; ++i) r = pow(abs(r), a);\n  return r;\n}\n",
     "test.hlsl(1,8): error: needs 391 arithmetic instruction slots; ps_2_0 has 64"},
    {"too many temporaries", "ps_2_0",
     "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {\n"
     "  float4 r0 = a * b + 1, r1 = a * b + 2, r2 = a * b + 3, r3 = a * b + 4, r4 = a * b + 5, r5 = a * b + 6;\n"
     "  float4 r6 = a * b + 7, r7 = a * b + 8, r8 = a * b + 9, r9 = a * b + 10, r10 = a * b + 11, r11 = a * b + 12;\n"
     "  float4 r12 = a * b + 13, r13 = a * b + 14;\n"
     "  return ((((((((((((r0 * r1) * r2) * r3) * r4) * r5) * r6) * r7) * r8) * r9) * r10) * r11) * r12) * r13;\n}\n",
     "test.hlsl(1,8): error: needs 14 temporary registers; ps_2_0 has 12"},
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithThePlaceAndTheReason) {
  const Refusal& r = GetParam();
  const std::string error = CompileError(r.profile, r.source);
  EXPECT_EQ(error.substr(0, error.find('\n')), r.error) << r.source;
}

INSTANTIATE_TEST_SUITE_P(Programs, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The same shader that ps_2_0 cannot hold fits ps_3_0's 32 temporaries.
TEST(Refused, ALargerModelTakesWhatASmallerOneCannot) {
  const char* source = kRefusals[sizeof kRefusals / sizeof kRefusals[0] - 1].source;
  EXPECT_EQ(CompileError("ps_3_0", source).rfind("(compiled)", 0), 0u);
}

}  // namespace
}  // namespace hlsl_test
