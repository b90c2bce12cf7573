// The preprocessor on its own: what a source expands to, token by token.
#include <gtest/gtest.h>

#include "shader/hlsl/preprocessor.h"

namespace hlsl_test {
namespace {

using namespace platform::shader::hlsl;

std::string Expanded(const std::string& source, std::string* error = nullptr) {
  PreprocessOptions options;
  options.defines = {{"FROM_COMMAND_LINE", "7"}};
  options.readFile = [](const std::string& path, std::string& text) {
    if (path != "inc/common.hlsli") return false;
    text = "#pragma once\n#define SHARED 42\nshared_line\n";
    return true;
  };
  options.includeDirectories = {"inc"};
  Sources sources;
  try {
    std::string text;
    for (const Token& token : Preprocess("main.hlsl", source, options, sources)) {
      if (token.kind == TokenKind::End) break;
      text += (text.empty() ? "" : " ") + token.text;
    }
    return text;
  } catch (const CompileError& failure) {
    if (error) *error = FormatDiagnostic(sources, failure.diagnostic);
    return "(error)";
  }
}

struct Expansion {
  const char* source;
  const char* tokens;
};

const Expansion kExpansions[] = {
    {"#define A 1 + 2\nA * A", "1 + 2 * 1 + 2"},
    {"#define SQ(x) ((x) * (x))\nSQ(a + 1)", "( ( a + 1 ) * ( a + 1 ) )"},
    {"#define MAX(a, b) ((a) > (b) ? (a) : (b))\nMAX(f(1, 2), g)", "( ( f ( 1 , 2 ) ) > ( g ) ? ( f ( 1 , 2 ) ) : ( g ) )"},
    {"#define CALL(x) x\nCALL(first,\n  second)", "(error)"},
    {"#define TWO(a, b) a b\nTWO(first,\n  second) after", "first second after"},
    {"#define F (x)\nF", "( x )"},  // a space before '(' makes an object-like macro
    {"#define SELF SELF + 1\nSELF", "SELF + 1"},
    {"#define PASTE(a, b) a ## b\nPASTE(tex, coord)", "texcoord"},
    {"#define X 1\n#undef X\nX", "X"},
    {"#ifdef NOPE\nno\n#elif defined(FROM_COMMAND_LINE) && FROM_COMMAND_LINE > 5\nyes FROM_COMMAND_LINE\n#else\nelse\n#endif",
     "yes 7"},
    {"#if 0\n#if 1\ninner\n#else\n#error never\n#endif\n#else\nouter\n#endif", "outer"},
    {"#ifndef GUARD\n#define GUARD\nonce\n#endif\n#ifndef GUARD\ntwice\n#endif", "once"},
    {"#if (1 << 3) == 8 && !(2 - 2) && 7 % 4 == 3\nmaths\n#endif", "maths"},
    {"#include \"common.hlsli\"\nSHARED", "shared_line 42"},
    {"a /* a comment\nover lines */ b // and one to the end\nc", "a b c"},
    {"long \\\nline", "long line"},
};

TEST(Preprocessor, Expands) {
  for (const Expansion& e : kExpansions) EXPECT_EQ(Expanded(e.source), e.tokens) << e.source;
}

TEST(Preprocessor, RefusesWithThePlace) {
  const Expansion kRefusals[] = {
      {"#define CALL(x) x\nCALL(1, 2)", "main.hlsl(2,1): error: macro 'CALL' takes 1 arguments, not 2"},
      {"#if 1 / 0\n#endif", "main.hlsl(1,7): error: division by zero in #if expression"},
      {"#else\n", "main.hlsl(1,2): error: #else without #if"},
      {"#if 1\n#else\n#else\n#endif", "main.hlsl(3,2): error: #else after #else"},
      {"#include \"missing.hlsli\"", "main.hlsl(1,10): error: cannot open include file \"missing.hlsli\""},
      {"#frobnicate", "main.hlsl(1,2): error: unknown directive #frobnicate"},
      {"/* open", "main.hlsl(1,1): error: comment is not closed"},
  };
  for (const Expansion& e : kRefusals) {
    std::string error;
    EXPECT_EQ(Expanded(e.source, &error), "(error)") << e.source;
    EXPECT_EQ(error, e.tokens) << e.source;
  }
}

}  // namespace
}  // namespace hlsl_test
