// The tokenizer, and the diagnostics' format.
#include <cctype>
#include <cstring>

#include "shader/hlsl/token.h"

namespace platform::shader::hlsl {

std::string FormatDiagnostic(const Sources& sources, const Diagnostic& diagnostic) {
  const int file = diagnostic.where.file;
  const std::string name =
      file >= 0 && file < static_cast<int>(sources.names.size()) ? sources.names[file] : std::string("<input>");
  return name + "(" + std::to_string(diagnostic.where.line) + "," + std::to_string(diagnostic.where.column) +
         "): error: " + diagnostic.message;
}

void Fail(const Location& where, const std::string& message) { throw CompileError{{where, message}}; }

namespace {

bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

const char* const kPunctuators[] = {"<<=", ">>=", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "++", "--",
                                    "+=",  "-=",  "*=", "/=", "%=", "&=", "|=", "^=", "##", "::"};

}  // namespace

std::vector<Token> Tokenize(const std::string& text, int file) {
  std::vector<Token> tokens;
  size_t at = 0;
  int line = 1, column = 1;
  bool lineStart = true, space = false;
  auto advance = [&](size_t count) {
    for (size_t i = 0; i < count && at < text.size(); ++i) {
      if (text[at] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
      ++at;
    }
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\\' && at + 1 < text.size() && (text[at + 1] == '\n' || text[at + 1] == '\r')) {
      advance(text[at + 1] == '\r' && at + 2 < text.size() && text[at + 2] == '\n' ? 3 : 2);
      space = true;
      continue;
    }
    if (c == '\n') {
      advance(1);
      lineStart = true;
      space = false;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      advance(1);
      space = true;
      continue;
    }
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
      while (at < text.size() && text[at] != '\n') advance(1);
      continue;
    }
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
      const Location start{file, line, column};
      advance(2);
      while (at < text.size() && !(text[at] == '*' && at + 1 < text.size() && text[at + 1] == '/')) advance(1);
      if (at >= text.size()) Fail(start, "comment is not closed");
      advance(2);
      space = true;
      continue;
    }
    Token token;
    token.where = {file, line, column};
    token.startsLine = lineStart;
    token.spaceBefore = space;
    lineStart = false;
    space = false;
    const size_t start = at;
    if (IsIdentifierStart(c)) {
      while (at < text.size() && IsIdentifierPart(text[at])) advance(1);
      token.kind = TokenKind::Identifier;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))) {
      token.kind = TokenKind::Number;
      if (c == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        advance(2);
        while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) advance(1);
      } else {
        while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) advance(1);
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
          advance(1);
          if (at < text.size() && (text[at] == '+' || text[at] == '-')) advance(1);
          while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) advance(1);
        }
      }
      while (at < text.size() && std::strchr("fFhHuUlL", text[at]) != nullptr && text[at] != '\0') advance(1);
      if (at < text.size() && IsIdentifierPart(text[at])) Fail(token.where, "malformed number");
    } else if (c == '"') {
      advance(1);
      while (at < text.size() && text[at] != '"' && text[at] != '\n') advance(1);
      if (at >= text.size() || text[at] != '"') Fail(token.where, "string is not closed");
      advance(1);
      token.kind = TokenKind::String;
    } else {
      token.kind = TokenKind::Punctuator;
      size_t length = 1;
      for (const char* p : kPunctuators) {
        if (text.compare(at, std::strlen(p), p) == 0) {
          length = std::strlen(p);
          break;
        }
      }
      if (length == 1 && !std::ispunct(static_cast<unsigned char>(c))) Fail(token.where, "unexpected character");
      advance(length);
    }
    token.text = text.substr(start, at - start);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace platform::shader::hlsl
