// Directives and macro expansion over the tokenizer's output.
#include "shader/hlsl/preprocessor.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace platform::shader::hlsl {
namespace {

// Turns source text into one flat token list with directives carried out and macros expanded. The
// caller's defines go into the macro table first, then File takes the tokens a line at a time: a
// line that starts with # goes to Directive, other active lines go through Expand into output_. An
// #include runs File again in the middle of the outer file, so its tokens land in place and both
// files share the macros and the condition stack. #if expressions are expanded, then evaluated
// while they are parsed. Finish comes last, since it moves output_ away.
struct Macro {
  bool functionLike = false;
  std::vector<std::string> parameters;
  std::vector<Token> body;
};

constexpr int kMaxIncludeDepth = 32;
// About a million tokens. Twenty-one macros that each name the one before twice would reach 2^21,
// so a limit on nesting alone would not bound the output.
constexpr size_t kMaxExpandedTokens = 1u << 20;
constexpr size_t kMaxExpansionDepth = 200;
constexpr int kMaxExpressionDepth = 200;

bool ReadFromDisk(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::stringstream buffer;
  buffer << file.rdbuf();
  text = buffer.str();
  return true;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class Preprocessor {
 public:
  Preprocessor(const PreprocessOptions& options, Sources& sources) : options_(options), sources_(sources) {}

  void Define(const std::string& name, const std::string& value) {
    Macro macro;
    macro.body = Tokenize(value, -1);
    for (Token& token : macro.body) token.where = {0, 0, 0};
    macros_[name] = std::move(macro);
  }

  void File(const std::string& name, const std::string& text, int depth) {
    const int file = static_cast<int>(sources_.names.size());
    sources_.names.push_back(name);
    const std::vector<Token> tokens = Tokenize(text, file);
    const size_t conditionDepth = conditions_.size();
    size_t at = 0;
    while (at < tokens.size()) {
      size_t end = at + 1;
      while (end < tokens.size() && !tokens[end].startsLine) ++end;
      std::vector<Token> line(tokens.begin() + static_cast<long>(at), tokens.begin() + static_cast<long>(end));
      // Directive gets its lines even in skipped text, where nested #if and #endif must still be
      // counted.
      if (line[0].text == "#" && line[0].kind == TokenKind::Punctuator) {
        Directive(line, name, depth);
      } else if (Active()) {
        // A function-like macro's arguments may run on over following lines.
        while (end < tokens.size() && OpenInvocation(line)) {
          size_t next = end + 1;
          while (next < tokens.size() && !tokens[next].startsLine) ++next;
          // A directive line is not taken in as argument text. An argument list still open here
          // fails in Expand; a bare macro name is kept as a name.
          if (tokens[end].text == "#") break;
          line.insert(line.end(), tokens.begin() + static_cast<long>(end), tokens.begin() + static_cast<long>(next));
          end = next;
        }
        std::vector<Token> expanded = Expand(line, {});
        output_.insert(output_.end(), expanded.begin(), expanded.end());
        if (output_.size() > kMaxExpandedTokens) Fail(line[0].where, "the source expands to too many tokens");
      }
      at = end;
    }
    if (conditions_.size() != conditionDepth) Fail(conditions_.back().where, "#if without #endif");
  }

  std::vector<Token> Finish() {
    Token end;
    end.kind = TokenKind::End;
    end.where = output_.empty() ? Location{0, 1, 1} : output_.back().where;
    end.where.column += output_.empty() ? 0 : static_cast<int>(output_.back().text.size());
    output_.push_back(end);
    return std::move(output_);
  }

 private:
  struct Condition {
    bool active;      // this branch is taken
    bool taken;       // some branch of the chain was taken
    // Kept from the #if, because Active() at an #elif or #else would answer for the chain's own
    // last branch instead of the text around it.
    bool parentActive;
    bool sawElse = false;
    Location where;
  };

  // Looking at the innermost condition is enough: Directive sets its active flag only where the
  // surrounding text is active too.
  bool Active() const { return conditions_.empty() || conditions_.back().active; }

  // The line ends inside the argument list of a function-like macro.
  bool OpenInvocation(const std::vector<Token>& line) const {
    for (size_t i = 0; i < line.size(); ++i) {
      auto macro = macros_.find(line[i].text);
      if (line[i].kind != TokenKind::Identifier || macro == macros_.end() || !macro->second.functionLike) continue;
      if (i + 1 >= line.size()) return true;
      if (line[i + 1].text != "(") continue;
      int depth = 0;
      size_t j = i + 1;
      for (; j < line.size(); ++j) {
        if (line[j].text == "(") ++depth;
        if (line[j].text == ")" && --depth == 0) break;
      }
      // No ) brought the depth back to 0: F(a, (b) counts 1, 2, 1 and is still open.
      if (j >= line.size()) return true;
    }
    return false;
  }

  void Directive(const std::vector<Token>& line, const std::string& file, int depth) {
    if (line.size() == 1) return;  // the null directive
    const Token& keyword = line[1];
    const std::string& word = keyword.text;
    if (word == "if" || word == "ifdef" || word == "ifndef") {
      bool value = false;
      if (Active()) {
        if (word == "if") {
          value = Evaluate(line, 2);
        } else {
          if (line.size() < 3 || line[2].kind != TokenKind::Identifier) Fail(keyword.where, "#" + word + " needs a name");
          value = macros_.count(line[2].text) != 0;
          if (word == "ifndef") value = !value;
        }
      }
      conditions_.push_back({Active() && value, value, Active(), false, keyword.where});
      return;
    }
    if (word == "elif" || word == "else") {
      if (conditions_.empty()) Fail(keyword.where, "#" + word + " without #if");
      Condition& condition = conditions_.back();
      if (condition.sawElse) Fail(keyword.where, "#" + word + " after #else");
      if (word == "else") {
        condition.sawElse = true;
        condition.active = condition.parentActive && !condition.taken;
      } else {
        // Evaluate runs only when no earlier branch was taken. For #if 0, #elif 1, #else the taken
        // flag goes false, true, true, so the #elif branch is kept and the #else branch is
        // skipped.
        const bool value = condition.parentActive && !condition.taken && Evaluate(line, 2);
        condition.active = value;
      }
      condition.taken = condition.taken || condition.active;
      return;
    }
    if (word == "endif") {
      if (conditions_.empty()) Fail(keyword.where, "#endif without #if");
      conditions_.pop_back();
      return;
    }
    // The conditional directives are done by now; the rest, unknown words and #error included, are
    // ignored in skipped text.
    if (!Active()) return;
    if (word == "define") {
      if (line.size() < 3 || line[2].kind != TokenKind::Identifier) Fail(keyword.where, "#define needs a name");
      Macro macro;
      size_t at = 3;
      // Only a ( that touches the name opens a parameter list: #define F(x) x takes an argument,
      // while #define F (x) is a plain macro with the body (x).
      if (at < line.size() && line[at].text == "(" && !line[at].spaceBefore) {
        macro.functionLike = true;
        ++at;
        while (at < line.size() && line[at].text != ")") {
          if (line[at].kind != TokenKind::Identifier) Fail(line[at].where, "macro parameter must be a name");
          macro.parameters.push_back(line[at].text);
          ++at;
          if (at < line.size() && line[at].text == ",") ++at;
        }
        if (at >= line.size()) Fail(line[2].where, "macro parameter list is not closed");
        ++at;
      }
      macro.body.assign(line.begin() + static_cast<long>(at), line.end());
      macros_[line[2].text] = std::move(macro);
    } else if (word == "undef") {
      if (line.size() < 3) Fail(keyword.where, "#undef needs a name");
      macros_.erase(line[2].text);
    } else if (word == "include") {
      if (line.size() < 3 || line[2].kind != TokenKind::String) Fail(keyword.where, "#include needs a \"file\"");
      if (depth >= kMaxIncludeDepth) Fail(keyword.where, "#include nested too deep");
      const std::string wanted = line[2].text.substr(1, line[2].text.size() - 2);
      std::vector<std::string> candidates;
      if (!wanted.empty() && wanted[0] == '/') {
        candidates.push_back(wanted);
      } else {
        // The including file's own folder comes first: b.h asked for in fx/a.hlsl is tried as
        // fx/b.h, then in each include directory in order.
        candidates.push_back(Folder(file) + wanted);
        for (const std::string& directory : options_.includeDirectories) {
          candidates.push_back(directory.empty() || directory.back() == '/' ? directory + wanted : directory + "/" + wanted);
        }
      }
      for (const std::string& path : candidates) {
        std::string text;
        if (options_.readFile ? options_.readFile(path, text) : ReadFromDisk(path, text)) {
          // The first candidate that can be read wins, and its path is what its own includes are
          // resolved against. path refers into candidates, so it stays valid while sources_.names
          // grows.
          File(path, text, depth + 1);
          return;
        }
      }
      Fail(line[2].where, "cannot open include file \"" + wanted + "\"");
    } else if (word == "error") {
      std::string message;
      for (size_t i = 2; i < line.size(); ++i) message += (i > 2 ? " " : "") + line[i].text;
      Fail(keyword.where, "#error " + message);
    } else if (word == "pragma" || word == "line") {
      // Nothing that changes the code.
    } else {
      Fail(keyword.where, "unknown directive #" + word);
    }
  }

  // Expands macros in a token list; `disabled` are the macros being expanded (no recursion).
  std::vector<Token> Expand(const std::vector<Token>& tokens, const std::set<std::string>& disabled) {
    if (disabled.size() > kMaxExpansionDepth) Fail(tokens.empty() ? Location() : tokens[0].where, "macros nested too deep");
    std::vector<Token> out;
    for (size_t i = 0; i < tokens.size(); ++i) {
      const Token& token = tokens[i];
      // A name in the disabled set is copied out as it stands: with A defined as B and B as A, A
      // becomes B, then A, and stops there.
      auto found = token.kind == TokenKind::Identifier && disabled.count(token.text) == 0 ? macros_.find(token.text)
                                                                                            : macros_.end();
      if (found == macros_.end()) {
        out.push_back(token);
        continue;
      }
      // Stays valid through the recursive calls, since expansion does not change macros_.
      const Macro& macro = found->second;
      std::vector<Token> replaced;
      if (!macro.functionLike) {
        replaced = macro.body;
      } else {
        if (i + 1 >= tokens.size() || tokens[i + 1].text != "(") {
          out.push_back(token);
          continue;
        }
        // Starts with one empty argument, so F() counts as one; it is dropped further down when
        // the macro has no parameters.
        std::vector<std::vector<Token>> arguments(1);
        int nesting = 0;
        size_t j = i + 2;
        for (; j < tokens.size(); ++j) {
          const std::string& text = tokens[j].text;
          if (text == "(") ++nesting;
          // nesting counts inner parentheses only: in F(a, (b, c)) the inner comma is met at
          // nesting 1 and does not split, and the last ) is met at 0 and ends the call with two
          // arguments.
          if (text == ")" && nesting-- == 0) break;
          if (text == "," && nesting == 0) {
            arguments.emplace_back();
            continue;
          }
          arguments.back().push_back(tokens[j]);
        }
        if (j >= tokens.size()) Fail(token.where, "macro '" + token.text + "' call is not closed");
        if (arguments.size() == 1 && arguments[0].empty() && macro.parameters.empty()) arguments.clear();
        if (arguments.size() != macro.parameters.size()) {
          Fail(token.where, "macro '" + token.text + "' takes " + std::to_string(macro.parameters.size()) +
                                " arguments, not " + std::to_string(arguments.size()));
        }
        // Arguments are expanded before they go into the body, with the caller's disabled set,
        // which does not hold this macro yet. With F(x) as x+1, F(F(1)) gives 1+1+1; left to the
        // rescan, the inner F would be disabled and stay unexpanded.
        for (auto& argument : arguments) argument = Expand(argument, disabled);
        for (size_t b = 0; b < macro.body.size(); ++b) {
          const Token& part = macro.body[b];
          // Joins the next body token to the last one placed, which keeps its kind: with tex##i
          // and the argument 2, the identifier tex becomes tex2, which the rescan below may expand
          // as a macro in turn.
          if (part.text == "##" && !replaced.empty() && b + 1 < macro.body.size()) {
            const Token& next = macro.body[++b];
            std::string right = next.text;
            for (size_t p = 0; p < macro.parameters.size(); ++p) {
              if (macro.parameters[p] == next.text) {
                right.clear();
                for (const Token& t : arguments[p]) right += t.text;
              }
            }
            replaced.back().text += right;
            continue;
          }
          bool parameter = false;
          for (size_t p = 0; p < macro.parameters.size(); ++p) {
            if (part.kind == TokenKind::Identifier && macro.parameters[p] == part.text) {
              replaced.insert(replaced.end(), arguments[p].begin(), arguments[p].end());
              parameter = true;
            }
          }
          if (!parameter) replaced.push_back(part);
        }
        i = j;
      }
      for (Token& t : replaced) {
        t.where = token.where;  // errors in expanded code point at the use
        t.startsLine = false;
      }
      // A copy, so the macro is disabled only inside its own replacement and can be expanded again
      // later in this list.
      std::set<std::string> inner = disabled;
      inner.insert(found->first);
      std::vector<Token> expanded = Expand(replaced, inner);
      if (out.size() + expanded.size() > kMaxExpandedTokens) Fail(token.where, "the source expands to too many tokens");
      out.insert(out.end(), expanded.begin(), expanded.end());
    }
    return out;
  }

  // #if expressions: integers, defined(X), the C operators.
  bool Evaluate(const std::vector<Token>& line, size_t from) {
    // defined(X) is settled before Expand runs, which would otherwise replace X by its value and
    // lose the name.
    std::vector<Token> tokens;
    for (size_t i = from; i < line.size(); ++i) {
      if (line[i].text == "defined") {
        const bool parenthesis = i + 1 < line.size() && line[i + 1].text == "(";
        const size_t name = i + (parenthesis ? 2 : 1);
        if (name >= line.size() || line[name].kind != TokenKind::Identifier) Fail(line[i].where, "defined needs a name");
        Token value = line[i];
        value.kind = TokenKind::Number;
        value.text = macros_.count(line[name].text) ? "1" : "0";
        tokens.push_back(value);
        i = name + (parenthesis ? 1 : 0);
        if (parenthesis && (i >= line.size() || line[i].text != ")")) Fail(line[name].where, "expected ')'");
        continue;
      }
      tokens.push_back(line[i]);
    }
    tokens = Expand(tokens, {});
    if (tokens.empty()) Fail(line[1].where, "#" + line[1].text + " needs an expression");
    size_t at = 0;
    const long long value = Ternary(tokens, at);
    if (at != tokens.size()) Fail(tokens[at].where, "unexpected '" + tokens[at].text + "' in #if expression");
    return value != 0;
  }

  // The last operand is parsed by Ternary again, so the operator groups from the right: 0 ? 1 : 0
  // ? 2 : 3 is 0 ? 1 : (0 ? 2 : 3), which gives 3.
  long long Ternary(const std::vector<Token>& t, size_t& at) {
    const long long condition = Binary(t, at, 0);
    if (at < t.size() && t[at].text == "?") {
      ++at;
      const long long a = Ternary(t, at);
      if (at >= t.size() || t[at].text != ":") Fail(t[at - 1].where, "expected ':'");
      ++at;
      const long long b = Ternary(t, at);
      return condition ? a : b;
    }
    return condition;
  }

  static int Precedence(const std::string& op) {
    static const std::map<std::string, int> kLevels = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7}, {">", 7}, {"<=", 7},
        {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    auto found = kLevels.find(op);
    return found == kLevels.end() ? -1 : found->second;
  }

  long long Binary(const std::vector<Token>& t, size_t& at, int minimum) {
    long long left = Unary(t, at);
    while (at < t.size() && t[at].kind == TokenKind::Punctuator) {
      const std::string op = t[at].text;
      const int level = Precedence(op);
      if (level < 0 || level <= minimum - 1 || level < minimum) break;
      const Location where = t[at].where;
      ++at;
      // The right operand takes only tighter operators, so equal levels group from the left: in 10
      // - 4 - 3 the inner call stops at the second minus, and left goes 10, 6, 3.
      const long long right = Binary(t, at, level + 1);
      if ((op == "/" || op == "%") && right == 0) Fail(where, "division by zero in #if expression");
      // Sums, products and left shifts are done unsigned, so overflow wraps instead of being
      // undefined. Shift counts keep their low six bits, so 1 << 65 gives 2. INT64_MIN divided by
      // -1 does not fit and is answered without dividing.
      if (op == "||") left = left || right;
      else if (op == "&&") left = left && right;
      else if (op == "|") left |= right;
      else if (op == "^") left ^= right;
      else if (op == "&") left &= right;
      else if (op == "==") left = left == right;
      else if (op == "!=") left = left != right;
      else if (op == "<") left = left < right;
      else if (op == ">") left = left > right;
      else if (op == "<=") left = left <= right;
      else if (op == ">=") left = left >= right;
      else if (op == "<<") left = static_cast<long long>(static_cast<unsigned long long>(left) << (right & 63));
      else if (op == ">>") left >>= (right & 63);
      else if (op == "+") left = static_cast<long long>(static_cast<unsigned long long>(left) + static_cast<unsigned long long>(right));
      else if (op == "-") left = static_cast<long long>(static_cast<unsigned long long>(left) - static_cast<unsigned long long>(right));
      else if (op == "*") left = static_cast<long long>(static_cast<unsigned long long>(left) * static_cast<unsigned long long>(right));
      else if (op == "/") left = (left == INT64_MIN && right == -1) ? left : left / right;
      else if (op == "%") left = (left == INT64_MIN && right == -1) ? 0 : left % right;
    }
    return left;
  }

  long long Unary(const std::vector<Token>& t, size_t& at) {
    // t.back() needs a token to exist; Evaluate has refused an empty list.
    if (at >= t.size()) Fail(t.back().where, "#if expression ends early");
    // Counts the Unary calls in progress; the destructor counts down on each return and when Fail
    // throws. Parentheses come back here through Ternary and Binary, so ((1)) reaches 3.
    struct Depth {
      explicit Depth(int& depth) : depth(depth) { ++depth; }
      ~Depth() { --depth; }
      int& depth;
    } depth(expressionDepth_);
    if (expressionDepth_ > kMaxExpressionDepth) Fail(t[at].where, "#if expression nested too deep");
    const Token& token = t[at++];
    if (token.text == "!") return !Unary(t, at);
    if (token.text == "-") return static_cast<long long>(0ULL - static_cast<unsigned long long>(Unary(t, at)));
    if (token.text == "+") return Unary(t, at);
    if (token.text == "~") return ~Unary(t, at);
    if (token.text == "(") {
      const long long value = Ternary(t, at);
      if (at >= t.size() || t[at].text != ")") Fail(token.where, "expected ')'");
      ++at;
      return value;
    }
    if (token.kind == TokenKind::Number) {
      std::string digits = token.text;
      while (!digits.empty() && std::string("uUlL").find(digits.back()) != std::string::npos) digits.pop_back();
      try {
        size_t used = 0;
        // Base 0 reads the prefix: 0x10 is 16 and 010 is 8. The used count rejects leftovers, as
        // in 1.5, where only the 1 is read.
        const long long value = std::stoll(digits, &used, 0);
        if (used == digits.size()) return value;
      } catch (...) {
      }
      // Outside the try block, so that catch (...) cannot swallow the CompileError; stoll's own
      // exceptions, for no digits or a value out of range, end here as well.
      Fail(token.where, "#if needs an integer, not '" + token.text + "'");
    }
    if (token.kind == TokenKind::Identifier) return 0;  // an undefined name counts as 0
    Fail(token.where, "unexpected '" + token.text + "' in #if expression");
  }

  const PreprocessOptions& options_;
  Sources& sources_;
  std::map<std::string, Macro> macros_;
  std::vector<Condition> conditions_;
  std::vector<Token> output_;
  int expressionDepth_ = 0;
};

}  // namespace

std::vector<Token> Preprocess(const std::string& name, const std::string& text, const PreprocessOptions& options,
                              Sources& sources) {
  Preprocessor preprocessor(options, sources);
  // Defines go in before the first line is read; of two with the same name the later one counts.
  for (const auto& [macro, value] : options.defines) preprocessor.Define(macro, value);
  preprocessor.File(name, text, 0);
  return preprocessor.Finish();
}

}  // namespace platform::shader::hlsl
