// Tokens of the preprocessed source.
#pragma once

#include <string>
#include <vector>

#include "shader/hlsl/source.h"

namespace platform::shader::hlsl {

enum class TokenKind { Identifier, Number, String, Punctuator, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  Location where;
  bool startsLine = false;   // first token of its line (directives)
  bool spaceBefore = false;  // white space before it (function-like macro definitions)
};

// Splits one file's text into tokens; comments are dropped, line continuations joined.
std::vector<Token> Tokenize(const std::string& text, int file);

}  // namespace platform::shader::hlsl
