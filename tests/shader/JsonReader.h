// A small JSON reader for the expected-data files of the shader tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_json {

// Reads JSON text into a tree of Value nodes by recursive descent. ReadFile hands the whole text
// to a Parser, whose single cursor at_ is moved on by each helper, so a value is consumed before
// the next one starts; Parse then rejects anything but whitespace after the root. One Value type
// serves all kinds, and kind tells which fields count. Arrays and objects share items, and for
// objects keys runs parallel to it.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::string> keys;  // object members in file order, their values in items

  bool Has(const std::string& key) const {
    for (const std::string& name : keys) {
      if (name == key) return true;
    }
    return false;
  }
  // Searches linearly, so the first of two equal keys wins. A Value that is not an object has no
  // keys and therefore throws as well. The reference points into this Value and must not outlive
  // it.
  const Value& operator[](const std::string& key) const {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return items[i];
    }
    throw std::runtime_error("no member " + key);
  }
  const Value& operator[](size_t index) const { return items.at(index); }
  size_t size() const { return items.size(); }
  // Truncates toward zero, so 2.9 gives 2; a Value that is not a number gives 0.
  int Int() const { return static_cast<int>(number); }
};

class Parser {
 public:
  explicit Parser(std::string text) : text_(std::move(text)) {}

  Value Parse() {
    Value value = ParseValue();
    Skip();
    if (at_ != text_.size()) throw std::runtime_error("trailing characters");
    return value;
  }

 private:
  void Skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Does not skip whitespace, because ParseString uses it and must keep the spaces inside strings.
  char Next() {
    if (at_ >= text_.size()) throw std::runtime_error("unexpected end");
    return text_[at_++];
  }
  void Expect(char c) {
    Skip();
    if (Next() != c) throw std::runtime_error(std::string("expected ") + c);
  }
  std::string ParseString() {
    Expect('"');
    std::string out;
    for (;;) {
      char c = Next();
      if (c == '"') return out;
      if (c == '\\') {
        c = Next();
        switch (c) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'u': {
            const unsigned code = std::stoul(text_.substr(at_, 4), nullptr, 16);
            at_ += 4;
            out += static_cast<char>(code < 0x80 ? code : '?');
            break;
          }
          default: out += c; break;
        }
      } else {
        out += c;
      }
    }
  }
  Value ParseValue() {
    Skip();
    Value value;
    const char c = at_ < text_.size() ? text_[at_] : '\0';
    if (c == '{') {
      value.kind = Value::Kind::Object;
      ++at_;
      Skip();
      // The cursor may stand at the end of the text here; std::string then yields a null
      // character, and ParseString reports the unexpected end.
      if (text_[at_] == '}') return ++at_, value;
      for (;;) {
        std::string key = ParseString();
        Expect(':');
        value.keys.push_back(key);
        // Must stay paired with the push to keys, since lookup uses one index for both.
        value.items.push_back(ParseValue());
        Skip();
        if (Next() == '}') return value;
      }
    }
    if (c == '[') {
      value.kind = Value::Kind::Array;
      ++at_;
      Skip();
      if (text_[at_] == ']') return ++at_, value;
      for (;;) {
        value.items.push_back(ParseValue());
        Skip();
        if (Next() == ']') return value;
      }
    }
    if (c == '"') {
      value.kind = Value::Kind::String;
      value.text = ParseString();
      return value;
    }
    if (text_.compare(at_, 4, "true") == 0) return at_ += 4, value.kind = Value::Kind::Bool, value.boolean = true, value;
    if (text_.compare(at_, 5, "false") == 0) return at_ += 5, value.kind = Value::Kind::Bool, value;
    if (text_.compare(at_, 4, "null") == 0) return at_ += 4, value;
    char* end = nullptr;
    value.number = std::strtod(text_.c_str() + at_, &end);
    if (end == text_.c_str() + at_) throw std::runtime_error("bad value");
    at_ = static_cast<size_t>(end - text_.c_str());
    value.kind = Value::Kind::Number;
    return value;
  }

  std::string text_;
  size_t at_ = 0;
};

// A file that cannot be opened yields empty text, which surfaces as the "bad value" exception.
inline Value ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return Parser(text.str()).Parse();
}

}  // namespace test_json
