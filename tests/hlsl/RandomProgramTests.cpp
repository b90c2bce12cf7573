// Made-up programs of locals, swizzles, write masks and component-wise operations, from fixed seeds: each is
// compiled for every profile, run by the interpreter and compared with the same program evaluated in C++. They
// reach register allocation, coalescing and in-place updates in ways no hand-written case does.
#include <random>
#include <regex>
#include <set>

#include "HlslRun.h"

namespace hlsl_test {
namespace {

struct Term {
  std::string text;
  Vector value;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed), branches_(seed * 7919u + 1u) {}

  // A program and what it returns for inputs a and b.
  std::string Program(const Vector& a, const Vector& b, Vector& result) {
    locals_ = {{"a", a}, {"b", b}};
    std::string body;
    const int statements = Pick(2, 6);
    for (int s = 0; s < statements; ++s) {
      const Term value = Expression(3);
      if (locals_.size() > 2 && Pick(0, 2) == 0) {
        // A masked update of an existing local.
        auto& [name, current] = locals_[static_cast<size_t>(Pick(2, static_cast<int>(locals_.size()) - 1))];
        // Some under a condition known only when the shader runs: a branch in model 3 (BRANCH is [branch]).
        // (Drawn apart, so that the programs are otherwise what they were without.)
        const bool conditional = PickBranch(0, 2) == 0;
        const int left = PickBranch(0, 3), right = PickBranch(0, 3);
        const bool taken = locals_[0].second[left] < locals_[1].second[right];
        const Vector before = current;
        const int mask = Pick(1, 14);
        std::string letters;
        std::string source;
        int next = 0;
        for (int c = 0; c < 4; ++c) {
          if (!(mask & (1 << c))) continue;
          letters += "xyzw"[c];
          const int from = Pick(0, 3);
          source += "xyzw"[from];
          current[c] = value.value[from];
          ++next;
        }
        const std::string update = name + "." + letters + " = (" + value.text + ")." + source + ";";
        if (!conditional) {
          body += "  " + update + "\n";
        } else {
          body += std::string("  BRANCH if (a.") + "xyzw"[left] + " < b." + "xyzw"[right] + ") { " + update + " }\n";
          if (!taken) current = before;
        }
      } else {
        const std::string name = "t" + std::to_string(locals_.size());
        body += "  float4 " + name + " = " + value.text + ";\n";
        locals_.push_back({name, value.value});
      }
    }
    const Term last = Expression(2);
    body += "  return " + last.text + ";\n";
    result = last.value;
    return body;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  int PickBranch(int low, int high) { return std::uniform_int_distribution<int>(low, high)(branches_); }

  Term Leaf() {
    if (Pick(0, 5) == 0) {
      const float n = static_cast<float>(Pick(-8, 8)) * 0.5f;
      char text[32];
      std::snprintf(text, sizeof text, "%g", static_cast<double>(n));
      return {std::string("((float4)") + text + ")", {n, n, n, n}};
    }
    const auto& [name, value] = locals_[static_cast<size_t>(Pick(0, static_cast<int>(locals_.size()) - 1))];
    if (Pick(0, 2) == 0) return {name, value};
    Term t{name + ".", {}};
    for (int c = 0; c < 4; ++c) {
      const int from = Pick(0, 3);
      t.text += "xyzw"[from];
      t.value[c] = value[from];
    }
    return t;
  }

  Term Expression(int depth) {
    if (depth == 0) return Leaf();
    const Term x = Expression(depth - 1), y = Expression(depth - 1);
    Term t;
    switch (Pick(0, 10)) {
      case 0: t.text = "(" + x.text + " + " + y.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] + y.value[c]; break;
      case 1: t.text = "(" + x.text + " - " + y.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] - y.value[c]; break;
      case 2: t.text = "(" + x.text + " * " + y.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] * y.value[c]; break;
      case 3: t.text = "min(" + x.text + ", " + y.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] < y.value[c] ? x.value[c] : y.value[c]; break;
      case 4: t.text = "max(" + x.text + ", " + y.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] > y.value[c] ? x.value[c] : y.value[c]; break;
      case 5: t.text = "abs(" + x.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = std::fabs(x.value[c]); break;
      case 6: t.text = "saturate(" + x.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] > 0 ? (x.value[c] < 1 ? x.value[c] : 1) : 0; break;
      case 7: t.text = "(-" + x.text + ")"; for (int c = 0; c < 4; ++c) t.value[c] = -x.value[c]; break;
      case 8: t.text = "float4(" + x.text + ".xy, " + y.text + ".wz)"; t.value = {x.value[0], x.value[1], y.value[3], y.value[2]}; break;
      case 9: {
        const Term z = Expression(depth - 1);
        t.text = "(" + x.text + " < " + y.text + " ? " + z.text + " : " + x.text + ")";
        for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] < y.value[c] ? z.value[c] : x.value[c];
        break;
      }
      default: t.text = "lerp(" + x.text + ", " + y.text + ", 0.25)"; for (int c = 0; c < 4; ++c) t.value[c] = x.value[c] + 0.25f * (y.value[c] - x.value[c]); break;
    }
    return t;
  }

  std::mt19937 random_;
  std::mt19937 branches_;
  std::vector<std::pair<std::string, Vector>> locals_;
};

// ps_2_0 has no arbitrary swizzle: a source reads .xyzw, a replicate, .yzxw, .zxyw or .wzyx.
void ExpectPs20Swizzles(const std::string& assembly) {
  static const std::regex kSwizzle("\\.([xyzw]{4})\\b");
  static const std::set<std::string> kAllowed = {"xxxx", "yyyy", "zzzz", "wwww", "yzxw", "zxyw", "wzyx"};
  for (auto it = std::sregex_iterator(assembly.begin(), assembly.end(), kSwizzle); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(kAllowed.count((*it)[1].str())) << "swizzle ." << (*it)[1].str() << " in\n" << assembly;
  }
}

TEST(RandomPrograms, MatchTheirEvaluationInCpp) {
  const Vector inputs[][2] = {{{1.5f, -2, 0.25f, 3}, {0.5f, 4, -0.75f, -1}}, {{-3, 2.5f, 1, -0.5f}, {2, -1, 1, 6}}};
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    for (const auto& input : inputs) {
      Generator generator(seed);
      Vector expected;
      const std::string body = generator.Program(input[0], input[1], expected);
      for (const char* profile : {"ps_2_0", "ps_3_0", "vs_2_0", "vs_3_0"}) {
        const bool pixel = profile[0] == 'p';
        const std::string source =
            pixel ? "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {\n" + body + "}\n"
                  : "float4 value(float4 a, float4 b) {\n" + body +
                        "}\nstruct Out { float4 position : POSITION; float4 value : TEXCOORD0; };\n"
                        "Out main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) { Out o; o.position = a; o.value = value(a, b); return o; }\n";
        platform::shader::hlsl::CompileOptions options;
        options.profile = profile;
        options.preprocess.defines = {{"BRANCH", profile[3] == '3' ? "[branch]" : ""}};
        platform::shader::hlsl::CompileResult compiled;
        if (!platform::shader::hlsl::Compile("test.hlsl", source, options, compiled)) {
          // ps_2_0's 64 slots may not hold the longer ones, nor its 12 temporaries both sides of a flattened
          // branch; nothing else may fail.
          const bool branches = body.find("BRANCH") != std::string::npos;
          EXPECT_TRUE(std::string(profile) == "ps_2_0" &&
                      (compiled.error.find("instruction slots; ps_2_0 has 64") != std::string::npos ||
                       (branches && compiled.error.find("temporary registers; ps_2_0 has 12") != std::string::npos)))
              << profile << ": " << compiled.error << "\n" << source;
          continue;
        }
        const std::vector<uint32_t>& tokens = compiled.tokens;
        if (std::string(profile) == "ps_2_0") ExpectPs20Swizzles(compiled.assembly);
        if (profile[3] == '3' && body.find("BRANCH") != std::string::npos) {
          EXPECT_NE(compiled.assembly.find("if_lt"), std::string::npos) << profile << " seed " << seed << "\n" << compiled.assembly;
        }
        const Vector actual = RunShader(tokens, input[0], input[1]);
        for (int c = 0; c < 4; ++c) {
          ASSERT_NEAR(actual[c], expected[c], 1e-5f * std::max(1.0f, std::fabs(expected[c])))
              << profile << " seed " << seed << " component " << c << "\n" << source;
        }
      }
    }
  }
}

}  // namespace
}  // namespace hlsl_test
