// Branches and loops that stay in the program (model 3.0, and model 2.0's static flow control): compiled, run by
// the interpreter on four lanes that part ways, against the same code in C++, and the instructions they become;
// when a branch is chosen over flattening. (The refusals are among ErrorTests' and the int and bool uniforms'
// constant table among ConstantTableTests'.)
#include <cmath>
#include <functional>

#include "HlslRun.h"
#include "shader/disassemble.h"

namespace hlsl_test {
namespace {

using Function = std::function<Vector(const Vector& a, const Vector& b, const Vector& k)>;

struct Case {
  const char* name;
  const char* prelude;  // before the entry point; `k` (c0) is declared
  const char* body;     // the entry point's statements; a and b are the inputs; returns float4
  Function expected;
  std::vector<const char*> emits;  // instructions the ps_3_0 and vs_3_0 code must hold
  bool vertexOnly = false;
};

float F(int i) { return static_cast<float>(i); }

const Case kCases[] = {
    {"a loop bound by an input", "",
     "float4 r = 0; for (int i = 0; i < a.x; ++i) r += b; return r;",
     [](const Vector& a, const Vector& b, const Vector&) {
       Vector r{};
       for (int i = 0; F(i) < a[0]; ++i) for (int c = 0; c < 4; ++c) r[c] += b[c];
       return r;
     }, {"rep", "break_ge"}},
    {"a loop bound by a uniform, with a break on an input", "",
     "float4 r = 0; for (int i = 0; i < k.x; i++) { if (r.x > a.y) break; r += b; } return r;",
     [](const Vector& a, const Vector& b, const Vector& k) {
       Vector r{};
       for (int i = 0; F(i) < k[0]; i++) {
         if (r[0] > a[1]) break;
         for (int c = 0; c < 4; ++c) r[c] += b[c];
       }
       return r;
     }, {"rep", "break_gt"}},
    {"continue, and the counter read after the loop", "",
     "float4 r = 0; int i; for (i = 0; i < a.x; i++) { if (i == a.z) continue; r.x += i; r.y += 1; } r.w = i; return r;",
     [](const Vector& a, const Vector&, const Vector&) {
       Vector r{};
       int i;
       for (i = 0; F(i) < a[0]; i++) {
         if (F(i) == a[2]) continue;
         r[0] += F(i);
         r[1] += 1;
       }
       r[3] = F(i);
       return r;
     }, {"rep"}},
    {"nested loops with run-time bounds", "",
     "float4 r = 0; for (int i = 0; i < a.x; i++) { for (int j = 0; j < a.y; j++) r.x += i * j + 1; r.y += i; } return r;",
     [](const Vector& a, const Vector&, const Vector&) {
       Vector r{};
       for (int i = 0; F(i) < a[0]; i++) {
         for (int j = 0; F(j) < a[1]; j++) r[0] += F(i * j + 1);
         r[1] += F(i);
       }
       return r;
     }, {"rep", "endrep"}},
    {"while and do on run-time conditions", "",
     "float x = a.x; while (x < b.x) x = x * 2 + 1; float n = 0; do { n += 1; } while (n < a.y); return float4(x, n, 0, 1);",
     [](const Vector& a, const Vector& b, const Vector&) {
       float x = a[0];
       while (x < b[0]) x = x * 2 + 1;
       float n = 0;
       do { n += 1; } while (n < a[1]);
       return Vector{x, n, 0, 1};
     }, {"rep", "break_ge"}},
    {"while (true) left by a break", "",
     "float x = abs(a.x) + 1; float n = 0; while (true) { x *= 2; n += 1; if (x > 100) break; } return float4(x, n, 0, 0);",
     [](const Vector& a, const Vector&, const Vector&) {
       float x = std::fabs(a[0]) + 1, n = 0;
       while (true) {
         x *= 2;
         n += 1;
         if (x > 100) break;
       }
       return Vector{x, n, 0, 0};
     }, {"rep", "break_ne"}},
    {"do with a continue, and a continue inside a [branch]", "",
     "float n = 0; float4 r = 0; do { n += 1; if (n < 2) continue; r.x += n; } while (n < a.x);"
     " for (int i = 0; i < a.w; i++) { [branch] if (b.z > i) { r.y += 1; continue; } r.z -= 1; } return r;",
     [](const Vector& a, const Vector& b, const Vector&) {
       float n = 0;
       Vector r{};
       do {
         n += 1;
         if (n < 2) continue;
         r[0] += n;
       } while (n < a[0]);
       for (int i = 0; F(i) < a[3]; i++) {
         if (b[2] > F(i)) {
           r[1] += 1;
           continue;
         }
         r[2] -= 1;
       }
       return r;
     }, {"rep", "if_gt"}},
    {"values swapped on every pass", "",
     "float x = a.x, y = a.y; for (int i = 0; i < a.z; i++) { float t = x; x = y; y = t + 1; } return float4(x, y, 0, 0);",
     [](const Vector& a, const Vector&, const Vector&) {
       float x = a[0], y = a[1];
       for (int i = 0; F(i) < a[2]; i++) {
         float t = x;
         x = y;
         y = t + 1;
       }
       return Vector{x, y, 0, 0};
     }, {"rep"}},
    {"[loop] on constant bounds", "",
     "float4 r = a; [loop] for (int i = 0; i < 5; i++) r = r * 0.5 + b * i; return r;",
     [](const Vector& a, const Vector& b, const Vector&) {
       Vector r = a;
       for (int i = 0; i < 5; i++) for (int c = 0; c < 4; ++c) r[c] = r[c] * 0.5f + b[c] * F(i);
       return r;
     }, {"rep", "defi"}},
    {"a return inside a loop", "float4 find(float4 a, float4 b) { for (int i = 0; i < a.w; ++i) { if (b.x * i > a.y) return float4(i, b.x * i, 0, 1); } return -b; }",
     "return find(a, b);",
     [](const Vector& a, const Vector& b, const Vector&) {
       for (int i = 0; F(i) < a[3]; ++i) {
         if (b[0] * F(i) > a[1]) return Vector{F(i), b[0] * F(i), 0, 1};
       }
       return Vector{-b[0], -b[1], -b[2], -b[3]};
     }, {"rep"}},
    {"a branch inside a loop, with a break on one side", "",
     "float4 r = 0; for (int i = 0; i < a.x; i++) { [branch] if (i < a.y) r.x += i; else { r.y += 1; if (r.y > 1) break; } r.z += 1; } return r;",
     [](const Vector& a, const Vector&, const Vector&) {
       Vector r{};
       for (int i = 0; F(i) < a[0]; i++) {
         if (F(i) < a[1]) {
           r[0] += F(i);
         } else {
           r[1] += 1;
           if (r[1] > 1) break;
         }
         r[2] += 1;
       }
       return r;
     }, {"rep", "if_lt", "else"}},
    {"break and continue in a while", "",
     "float x = 0, n = 0; while (x < 20) { x += abs(b.y) + 0.5; n += 1; if (x < a.z) continue; if (n > a.w) break; x += 1; } return float4(x, n, 0, 0);",
     [](const Vector& a, const Vector& b, const Vector&) {
       float x = 0, n = 0;
       while (x < 20) {
         x += std::fabs(b[1]) + 0.5f;
         n += 1;
         if (x < a[2]) continue;
         if (n > a[3]) break;
         x += 1;
       }
       return Vector{x, n, 0, 0};
     }, {"rep", "break_ge"}},
    {"break and continue under run-time conditions, unrolled", "",
     "float x = 0, n = 0; for (int i = 0; i < 6; i++) { x += abs(b.y) + 0.5; n += 1; if (x < a.z) continue; if (n > a.w) break; x += 1; } return float4(x, n, 0, 0);",
     [](const Vector& a, const Vector& b, const Vector&) {
       float x = 0, n = 0;
       for (int i = 0; i < 6; i++) {
         x += std::fabs(b[1]) + 0.5f;
         n += 1;
         if (x < a[2]) continue;
         if (n > a[3]) break;
         x += 1;
       }
       return Vector{x, n, 0, 0};
     }, {}},
    {"a return after a continue", "float4 first(float4 a) { for (int i = 0; i < a.x; i++) { if (i < a.y) continue; return float4(i, 1, 1, 1); } return 0; }",
     "return first(a);",
     [](const Vector& a, const Vector&, const Vector&) {
       for (int i = 0; F(i) < a[0]; i++) {
         if (F(i) < a[1]) continue;
         return Vector{F(i), 1, 1, 1};
       }
       return Vector{0, 0, 0, 0};
     }, {"rep"}},
    {"[branch] with else, nested", "",
     "float4 r = 0; [branch] if (a.x > b.x) { r = a; [branch] if (a.y > 0) r.w = 5; } else { r = b * 2; } return r;",
     [](const Vector& a, const Vector& b, const Vector&) {
       Vector r{};
       if (a[0] > b[0]) {
         r = a;
         if (a[1] > 0) r[3] = 5;
       } else {
         r = {b[0] * 2, b[1] * 2, b[2] * 2, b[3] * 2};
       }
       return r;
     }, {"if_gt", "else", "endif"}},
    {"[branch] on a uniform, and a return under it", "float4 pick(float4 a, float4 b) { [branch] if (k.y != 0) return a + k.y; return b; }",
     "float4 r = pick(a, b); [branch] if (a.z <= 0.25) r.x = -r.x; return r;",
     [](const Vector& a, const Vector& b, const Vector& k) {
       Vector r = k[1] != 0 ? Vector{a[0] + k[1], a[1] + k[1], a[2] + k[1], a[3] + k[1]} : b;
       if (a[2] <= 0.25f) r[0] = -r[0];
       return r;
     }, {"if_ne", "if_le"}},
    {"a large side branches without an attribute", "",
     "float4 r = a; if (a.x > 1) { for (int i = 0; i < 4; i++) { r = r * b + a; r = r.yzwx * 0.5; r += sin(r) * 0.25; } } return r;",
     [](const Vector& a, const Vector& b, const Vector&) {
       Vector r = a;
       if (a[0] > 1) {
         for (int i = 0; i < 4; i++) {
           for (int c = 0; c < 4; ++c) r[c] = r[c] * b[c] + a[c];
           r = {r[1] * 0.5f, r[2] * 0.5f, r[3] * 0.5f, r[0] * 0.5f};
           for (int c = 0; c < 4; ++c) r[c] += std::sin(r[c]) * 0.25f;
         }
       }
       return r;
     }, {"if_gt"}},
};

// Uniform arrays read in loops: at the counter (c[aL + n]), also in model 2.0's static flow control (loops of
// a count known at compile time), and at other indices through a0 in vertex shaders. `w` is c1-c6.
const Case kCountedCases[] = {
    {"[loop] with a counter reading a uniform array", "float4 w[6] : register(c1);",
     "float4 r = 0; [loop] for (int i = 1; i < 5; i++) r += w[i] * a + w[i - 1]; return r;",
     [](const Vector& a, const Vector&, const Vector&) {
       Vector r{};
       for (int i = 1; i < 5; i++) for (int c = 0; c < 4; ++c) r[c] += F(10 * (i + 1) + c) * a[c] + F(10 * i + c);
       return r;
     }, {"loop", "endloop", "defi"}},
    {"nested [loop]s, the inner counter indexing", "float4 w[6] : register(c1);",
     "float4 r = 0; [loop] for (int i = 0; i < 3; i++) { [loop] for (int j = 0; j < 2; j++) r += w[j + 2] * (i + 1); r.w += 1; } return r;",
     [](const Vector&, const Vector&, const Vector&) {
       Vector r{};
       for (int i = 0; i < 3; i++) {
         for (int j = 0; j < 2; j++) for (int c = 0; c < 4; ++c) r[c] += F(10 * (j + 3) + c) * F(i + 1);
         r[3] += 1;
       }
       return r;
     }, {"loop", "rep"}},
    {"a uniform array read in a loop at an index aL cannot follow (a0)", "float4 w[6] : register(c1);",
     "float4 r = 0; for (int i = 0; i < min(a.x, 4); i++) r += w[4 - i] * (i + 1); return r;",
     [](const Vector& a, const Vector&, const Vector&) {
       Vector r{};
       for (int i = 0; F(i) < std::min(a[0], 4.0f); i++) for (int c = 0; c < 4; ++c) r[c] += F(10 * (4 - i + 1) + c) * F(i + 1);
       return r;
     }, {"rep", "mova"}, true},
};

// Four lanes each: loops run different numbers of passes and branches go both ways.
const std::array<Vector, 4> kA = {Vector{3, 2, 1, 4}, Vector{0, 5, 7, 2}, Vector{5.5f, 0, 2, 0}, Vector{1, -1, 0.25f, 6}};
const std::array<Vector, 4> kB = {Vector{0.5f, 4, 0.25f, -1}, Vector{2, -2, 10, 0.125f}, Vector{3, 1, -1, 2}, Vector{100, 1, 1, 1}};
const Vector kUniform = {4, 1.5f, 0, 0};

// Whether a listing holds the instruction (its mnemonic as a whole word at the start of a line).
bool Holds(const std::string& listing, const std::string& instruction) {
  for (const char* end : {" ", "\n"}) {
    if (listing.find("\n    " + instruction + end) != std::string::npos) return true;
  }
  return false;
}

std::string Listing(const std::vector<uint32_t>& tokens) {
  std::string text, error;
  platform::shader::DisassembleTokens(tokens.data(), tokens.size(), text, error);
  return text;
}

std::string Source(const Case& c, bool pixel) {
  std::string source = "float4 k : register(c0);\n" + std::string(c.prelude) + "\n";
  if (pixel) return source + "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {\n" + c.body + "\n}\n";
  return source + "float4 value(float4 a, float4 b) {\n" + c.body +
         "\n}\nstruct Out { float4 position : POSITION; float4 value : TEXCOORD0; };\n"
         "Out main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) { Out o; o.position = a; o.value = value(a, b); return o; }\n";
}

class Flow : public ::testing::TestWithParam<const char*> {};

TEST_P(Flow, RunsAsTheSameCodeInCpp) {
  const std::string profile = GetParam();
  for (const Case& c : kCases) {
    const std::vector<uint32_t> tokens = CompileOrFail(profile, Source(c, profile[0] == 'p'));
    if (tokens.empty()) continue;
    const std::string listing = Listing(tokens);
    for (const char* instruction : c.emits) {
      EXPECT_TRUE(Holds(listing, instruction)) << profile << " " << c.name << ": no " << instruction << " in\n" << listing;
    }
    const std::array<Vector, 4> actual = RunLanes(tokens, kA, kB, {kUniform});
    for (size_t l = 0; l < 4; ++l) {
      const Vector expected = c.expected(kA[l], kB[l], kUniform);
      for (size_t j = 0; j < 4; ++j) {
        EXPECT_NEAR(actual[l][j], expected[j], 1e-5f * std::max(1.0f, std::fabs(expected[j])))
            << profile << " " << c.name << ": lane " << l << " component " << j << "\n" << listing;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, Flow, ::testing::Values("ps_3_0", "vs_3_0"));

// A discard under a branch kills only the pixels that take it.
TEST(FlowDiscard, KillsWhereTheBranchIsTaken) {
  const std::vector<uint32_t> tokens = CompileOrFail(
      "ps_3_0", "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n  [branch] if (a.y > 0) { a.x += 1; if (a.x > a.z) discard; }\n  return a;\n}\n");
  ASSERT_TRUE(Holds(Listing(tokens), "if_gt")) << Listing(tokens);
  const struct {
    Vector a;
    bool killed;
  } kCases[] = {{{0, 1, 0.5f, 0}, true}, {{0, 1, 2, 0}, false}, {{5, -1, 0, 0}, false}};
  for (const auto& c : kCases) {
    uint32_t killed = 0;
    const Vector result = RunShader(tokens, c.a, {0, 0, 0, 0}, {}, &killed);
    EXPECT_EQ(killed, c.killed ? 0xFu : 0u) << c.a[0] << "," << c.a[1] << "," << c.a[2];
    if (!c.killed) {
      EXPECT_EQ(result[0], c.a[1] > 0 ? c.a[0] + 1 : c.a[0]);
    }
  }
}

class CountedFlow : public ::testing::TestWithParam<const char*> {};

TEST_P(CountedFlow, RunsAsTheSameCodeInCpp) {
  const std::string profile = GetParam();
  std::vector<Vector> constants = {kUniform};
  for (int r = 0; r < 6; ++r) constants.push_back({F(10 * (r + 1)), F(10 * (r + 1) + 1), F(10 * (r + 1) + 2), F(10 * (r + 1) + 3)});
  for (const Case& c : kCountedCases) {
    if (c.vertexOnly && profile[0] == 'p') continue;
    if (c.vertexOnly && profile == "vs_2_0") continue;  // a bound known only when it runs
    const std::vector<uint32_t> tokens = CompileOrFail(profile, Source(c, profile[0] == 'p'));
    if (tokens.empty()) continue;
    const std::string listing = Listing(tokens);
    for (const char* instruction : c.emits) EXPECT_TRUE(Holds(listing, instruction)) << profile << " " << c.name << ": no " << instruction << " in\n" << listing;
    const std::array<Vector, 4> actual = RunLanes(tokens, kA, kB, constants);
    for (size_t l = 0; l < 4; ++l) {
      const Vector expected = c.expected(kA[l], kB[l], kUniform);
      for (size_t j = 0; j < 4; ++j) {
        EXPECT_NEAR(actual[l][j], expected[j], 1e-5f * std::max(1.0f, std::fabs(expected[j])))
            << profile << " " << c.name << ": lane " << l << " component " << j << "\n" << listing;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, CountedFlow, ::testing::Values("vs_2_0", "vs_3_0", "ps_3_0"));

}  // namespace
}  // namespace hlsl_test

namespace hlsl_test {
namespace {

// Without an attribute, an if on a value known only when the shader runs branches where that pays: a side that
// samples at an explicit level or is large; small sides, and sides that need gradients, are flattened.
TEST(FlowChoice, BranchesWhereItPays) {
  const struct {
    const char* profile;
    const char* body;
    bool branches;
  } kCases[] = {
      {"ps_3_0", "if (a.x > 0) r = a * 2;", false},
      {"ps_3_0", "if (a.x > 0) r = tex2Dlod(s, float4(a.xy, 0, 0));", true},
      {"vs_3_0", "if (a.x > 0) r = tex2Dlod(s, float4(a.xy, 0, 0));", true},
      {"ps_3_0", "if (a.x > 0) { for (int i = 0; i < 12; i++) r = r * a + sin(r) * 0.5 + cos(r.yzwx) * 0.25; }", true},
      {"ps_3_0", "if (a.x > 0) { for (int i = 0; i < 12; i++) r = r * a + tex2D(s, r.xy) * 0.5; }", false},
      {"ps_3_0", "[branch] if (a.x > 0) r = a * 2;", true},
      {"ps_3_0", "[flatten] if (a.x > 0) r = tex2Dlod(s, float4(a.xy, 0, 0));", false},
      {"vs_2_0", "if (a.x > 0) { for (int i = 0; i < 12; i++) r = r * a + r.yzwx * 0.5; }", false},
  };
  for (const auto& c : kCases) {
    const bool pixel = c.profile[0] == 'p';
    const std::string body = std::string("float4 r = a;\n") + c.body + "\nreturn r;\n";
    const std::string source =
        "sampler2D s;\n" +
        (pixel ? "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n" + body + "}\n"
               : "struct Out { float4 p : POSITION; float4 v : TEXCOORD0; };\nfloat4 value(float4 a) {\n" + body +
                     "}\nOut main(float4 a : TEXCOORD0) { Out o; o.p = a; o.v = value(a); return o; }\n");
    const std::vector<uint32_t> tokens = CompileOrFail(c.profile, source);
    if (tokens.empty()) continue;
    EXPECT_EQ(Holds(Listing(tokens), "if_gt"), c.branches) << c.profile << ": " << c.body << "\n" << Listing(tokens);
  }
}

}  // namespace
}  // namespace hlsl_test
