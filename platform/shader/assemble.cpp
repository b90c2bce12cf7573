// Assembly text to shader tokens, with a constant-table block laid out as the HLSL compiler lays it out.
#include "shader/assemble.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shader/constant_block.h"
#include "shader/program.h"

namespace platform::shader {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holds for bytes above 127 on platforms where char is signed.
std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Returns a view into the caller's text, not a copy, so the result must not outlive that text.
// Since isspace counts '\r', this also drops the carriage return left when a CRLF source is split
// at '\n'.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Removes "//" comments, and ";" comments outside braces and quotes.
std::string_view StripComment(std::string_view line) {
  // Quote state is tracked first so that a "//" or ";" inside a quoted name or creator text is
  // kept. Braces are counted because ';' separates struct members there and must not end the
  // statement.
  bool quoted = false;
  int braces = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Skips the escaped character, so \" does not close the quoted text. Cursor::Name reads
      // escapes the same way, and the two must agree on where a quoted text ends.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '{') ++braces;
    else if (c == '}') --braces;
    else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') return line.substr(0, i);
    else if (c == ';' && braces <= 0) return line.substr(0, i);
  }
  return line;
}

// Takes plain decimal digits, with no sign and no hex prefix. The nine-digit limit keeps the sum
// within 32 bits, since 999999999 is below 2^32. On failure value may hold a partial number: "12a"
// leaves 12 behind, so callers must test the result before using it.
bool ParseUnsigned(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint32_t(c - '0');
  }
  return true;
}

// A token has 11 bits for the register number, so float constants from 2048 up move to further
// register types, one for each bank of 2048. The type itself is split: its low three bits go to
// bits 28-30 and the next two to bits 11-12. For c2050 raw becomes 11 and index 2, which gives
// 0x30000000 | 0x800 | 2 = 0x30000802.
uint32_t RegisterBits(RegisterType type, uint32_t index) {
  auto raw = static_cast<uint32_t>(type);
  if (type == RegisterType::Const && index >= 2048) {
    raw = 11 + (index - 2048) / 2048;
    index %= 2048;
  }
  return ((raw & 7) << 28) | ((raw & 0x18) << 8) | (index & 0x7FF);
}

// A character cursor for the directive syntax.
struct Cursor {
  std::string_view text;
  size_t at = 0;

  void Skip() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }
  bool Done() {
    Skip();
    return at >= text.size();
  }
  // Consumes the character only on a match. White space before it is skipped either way, so a
  // failed Accept can be followed by another attempt at the same place.
  bool Accept(char c) {
    Skip();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Returns an empty string when the next character is not a word character, and reports no error
  // itself. Callers find the problem when the empty word matches no keyword, type or number.
  std::string Word() {  // letters, digits, underscore
    Skip();
    const size_t start = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
    return std::string(text.substr(start, at - start));
  }
  // Looks at the next word without consuming it, which lets ConstantDirective test for the
  // optional "count" and "reserved" keywords and leave other text in place for the later steps.
  std::string Peek() {
    const size_t saved = at;
    std::string word = Word();
    at = saved;
    return word;
  }
  // A name: quoted, or everything up to white space or one of the stop characters.
  bool Name(std::string& name, const char* stops) {
    Skip();
    name.clear();
    // A quoted name may contain spaces and stop characters, and may be empty. An unquoted one must
    // have at least one character.
    if (at < text.size() && text[at] == '"') {
      ++at;
      while (at < text.size() && text[at] != '"') {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        name += text[at++];
      }
      // The text ended before the closing quote.
      if (at >= text.size()) return false;
      ++at;
      return true;
    }
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && std::strchr(stops, text[at]) == nullptr) {
      name += text[at++];
    }
    return !name.empty();
  }
  std::string Rest() {
    Skip();
    return std::string(text.substr(at));
  }
};

// Turns source text into a token stream in one pass. Run feeds each statement to Version,
// Directive or Instruction; directives fill block_, instructions append to code_, and Run joins
// the two at the end. The methods return false through Fail, which stores the message that Run
// prefixes with the line number. Nothing resets the collected state, so an object serves one Run.
class Assembler {
 public:
  // The output is version token, constant-table comment, instructions, end token. If a statement
  // or the version is bad, tokens is left as it was; if validation fails, tokens already holds the
  // rejected program. The error text is not cleared on success.
  bool Run(std::string_view source, std::vector<uint32_t>& tokens, std::string& error, bool validate) {
    int number = 0;
    while (!source.empty()) {
      // Counted before blank and comment lines are skipped, so that messages give the line number
      // in the source as the user sees it.
      ++number;
      const size_t end = source.find('\n');
      std::string_view line = source.substr(0, end);
      // The last line may lack a '\n'. Then end is npos, and source must become empty here,
      // because end + 1 would wrap to 0 and the loop would read the same line again.
      source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
      line_ = number;
      const std::string_view statement = Trim(StripComment(line));
      if (statement.empty()) continue;
      if (!Statement(statement)) {
        error = "line " + std::to_string(number) + ": " + error_;
        return false;
      }
    }
    if (!haveVersion_) {
      error = "no version line (vs_2_0, vs_3_0, ps_2_0, ps_3_0 ...)";
      return false;
    }
    // The block can be built only now, because .constant, .creator and .flags may stand on any
    // line after the version, also behind instructions.
    block_.version = version_;
    block_.target = profile_;
    if (block_.creator.empty()) block_.creator = kAssemblerCreator;
    const std::vector<uint32_t> comment = ConstantBlockComment(BuildConstantBlock(block_));
    tokens.clear();
    tokens.push_back(version_);
    tokens.insert(tokens.end(), comment.begin(), comment.end());
    // Offsets in lines_ count from the start of code_, while Decode and Validate work on the whole
    // stream. With a comment of 20 tokens, codeStart is 21, and the instruction at code offset 0
    // is token 21.
    const size_t codeStart = tokens.size();
    tokens.insert(tokens.end(), code_.begin(), code_.end());
    tokens.push_back(kEndToken);
    if (!validate) return true;

    Program program;
    std::string why;
    if (!Decode(tokens.data(), tokens.size(), program, why) || !Validate(program, why)) {
      // Name the line of the instruction the message is about, when it names one.
      int where = 0;
      const size_t at = why.find(" at token ");
      if (at != std::string::npos) {
        // The 10 is the length of " at token ", so parsing starts at the digits. The number must
        // equal the first token of an instruction to find a line; otherwise where stays 0 and the
        // message goes out without a line prefix.
        const size_t token = std::strtoul(why.c_str() + at + 10, nullptr, 10);
        for (const auto& [offset, lineNumber] : lines_) {
          if (codeStart + offset == token) where = lineNumber;
        }
      }
      error = (where ? "line " + std::to_string(where) + ": " : std::string()) + why;
      return false;
    }
    return true;
  }

 private:
  // Returns false so that callers can store the message and leave with a single return statement.
  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  // The first statement that is not blank has to be the version, even ahead of directives, because
  // the parsing of registers and operand counts depends on pixel_ and major_.
  bool Statement(std::string_view statement) {
    if (!haveVersion_) return Version(statement);
    if (statement.front() == '.') return Directive(statement);
    return Instruction(statement);
  }

  bool Version(std::string_view statement) {
    const std::string text = Lower(statement);
    static const struct {
      const char* name;
      uint32_t token;
    } kVersions[] = {{"vs_2_0", 0xFFFE0200}, {"vs_2_x", 0xFFFE0201}, {"vs_3_0", 0xFFFE0300},
                     {"ps_2_0", 0xFFFF0200}, {"ps_2_x", 0xFFFF0201}, {"ps_3_0", 0xFFFF0300}};
    for (const auto& version : kVersions) {
      // The whole statement is compared, so extra text after the version name is an error.
      if (text == version.name) {
        version_ = version.token;
        profile_ = version.name;
        // The high half of the token tells pixel from vertex shaders, and the low half holds major
        // and minor: 0xFFFE0300 gives major 3 and minor 0.
        pixel_ = (version.token >> 16) == kPixelVersionHigh;
        major_ = (version.token >> 8) & 0xFF;
        minor_ = version.token & 0xFF;
        haveVersion_ = true;
        return true;
      }
    }
    return Fail("expected the version (vs_2_0, vs_2_x, vs_3_0, ps_2_0, ps_2_x, ps_3_0), found '" +
                std::string(statement) + "'");
  }

  // --- Directives ----------------------------------------------------------------------------

  bool Directive(std::string_view statement) {
    // The cursor starts behind the '.' and views the source text directly, so it is used only
    // while that text is alive.
    Cursor cursor{statement.substr(1)};
    const std::string name = Lower(cursor.Word());
    if (name == "constant") return ConstantDirective(cursor);
    if (name == "creator") {
      std::string text;
      if (!cursor.Name(text, "") || !cursor.Done()) return Fail(".creator needs one quoted text");
      block_.creator = text;
      return true;
    }
    if (name == "flags") {
      const std::string text = cursor.Rest();
      char* end = nullptr;
      // strtoul sets errno on overflow but does not clear it on success, so an old value would
      // look like a failure. Base 0 accepts hex such as 0x100 as well as decimal. The comparison
      // with 0xFFFFFFFF matters where unsigned long has 64 bits.
      errno = 0;
      const unsigned long value = std::strtoul(text.c_str(), &end, 0);
      if (text.empty() || *end != '\0' || errno != 0 || value > 0xFFFFFFFFul) return Fail(".flags needs a number");
      block_.flags = static_cast<uint32_t>(value);
      return true;
    }
    return Fail("unknown directive '." + name + "'");
  }

  // Reads optional layout keywords, then a struct body or a base type, then an optional array
  // size. Struct members call this again with depth + 1, and the limit bounds the recursion on
  // nested input. The whole type must stand on one line, since a statement does not continue on
  // the next one.
  bool ParseType(Cursor& cursor, TypeDescription& type, int depth) {
    if (depth > 8) return Fail("structs nested too deep");
    std::optional<bool> rowMajor;
    std::string word = Lower(cursor.Word());
    while (word == "row_major" || word == "column_major") {
      // When both keywords are given, the last one wins. The choice is passed to BaseType for this
      // type and is not handed down to the members of a struct.
      rowMajor = word == "row_major";
      word = Lower(cursor.Word());
    }
    type = TypeDescription{};
    if (word == "struct") {
      if (!cursor.Accept('{')) return Fail("expected '{' after struct");
      type.typeClass = ParameterClass::Struct;
      type.type = ParameterType::Void;
      uint32_t scalars = 0;
      while (!cursor.Accept('}')) {
        // Tested after the '}' so that text running out gives this message instead of a complaint
        // about an unknown empty type.
        if (cursor.Done()) return Fail("struct without its closing '}'");
        StructMember member;
        if (!ParseType(cursor, member.type, depth + 1)) return false;
        // The stop characters let a name touch the punctuation behind it, as in "float4 a;" or
        // "float b}".
        if (!cursor.Name(member.name, ";}[")) return Fail("struct member without a name");
        // The separator is optional, so the last member may go without it.
        cursor.Accept(';');
        const TypeDescription& t = member.type;
        // A struct stores its total scalar count in columns, so a nested struct adds that number
        // instead of rows times columns. A member float3[2] adds 1 * 3 * 2 = 6.
        scalars += (t.typeClass == ParameterClass::Struct ? t.columns : uint32_t(t.rows) * t.columns) * t.elements;
        type.members.push_back(std::move(member));
      }
      if (type.members.empty()) return Fail("struct without members");
      if (scalars > 0xFFFF) return Fail("struct too large");
      type.columns = static_cast<uint16_t>(scalars);
    } else if (!BaseType(word, rowMajor, type)) {
      return false;
    }
    // The array size follows the type and comes before a member's name: "float4[3] rows", not
    // "float4 rows[3]".
    if (cursor.Accept('[')) {
      uint32_t elements;
      const std::string count = cursor.Word();
      if (!ParseUnsigned(count, elements) || elements == 0 || elements > 0xFFFF || !cursor.Accept(']')) {
        return Fail("array size must be a number from 1 to 65535");
      }
      type.elements = static_cast<uint16_t>(elements);
    }
    return true;
  }

  // Matches word, which ParseType has already put in lower case, as a base name followed by
  // dimensions. The first object or number prefix that fits decides the result, so a bad remainder
  // is an error at once and no later entry is tried.
  bool BaseType(const std::string& word, std::optional<bool> rowMajor, TypeDescription& type) {
    static const struct {
      const char* name;
      ParameterType type;
    } kObjects[] = {{"samplercube", ParameterType::SamplerCube}, {"sampler1d", ParameterType::Sampler1D},
                    {"sampler2d", ParameterType::Sampler2D},     {"sampler3d", ParameterType::Sampler3D},
                    {"sampler", ParameterType::Sampler},         {"texturecube", ParameterType::TextureCube},
                    {"texture1d", ParameterType::Texture1D},     {"texture2d", ParameterType::Texture2D},
                    {"texture3d", ParameterType::Texture3D},     {"texture", ParameterType::Texture}};
    static const struct {
      const char* name;
      ParameterType type;
    } kNumbers[] = {{"float", ParameterType::Float}, {"int", ParameterType::Int}, {"bool", ParameterType::Bool}};
    // Dimensions after the base name: "" | "N" | "RxC", each 1..4 (objects: any size).
    auto dimensions = [](std::string_view rest, uint32_t& rows, uint32_t& columns, int& kind) {
      // No dimensions: rows and columns keep the 1 x 1 the caller set.
      if (rest.empty()) return kind = 0, true;
      const size_t x = rest.find('x');
      if (x == std::string_view::npos) {
        rows = 1;
        kind = 1;
        return ParseUnsigned(rest, columns);
      }
      kind = 2;
      return ParseUnsigned(rest.substr(0, x), rows) && ParseUnsigned(rest.substr(x + 1), columns);
    };
    // The order of kObjects matters. If "sampler" stood before "sampler2d", the word "sampler2d"
    // would match it, leave "2d" as dimensions and be refused.
    for (const auto& object : kObjects) {
      const size_t length = std::strlen(object.name);
      if (word.compare(0, length, object.name) != 0) continue;
      uint32_t rows = 1, columns = 1;
      int kind;
      // A single number behind an object name is refused, while the RxC form is accepted:
      // "sampler2d1x4" is valid and "sampler2d4" is not.
      if (!dimensions(std::string_view(word).substr(length), rows, columns, kind) || kind == 1 || rows > 0xFFFF ||
          columns > 0xFFFF) {
        return Fail("unknown type '" + word + "'");
      }
      type.typeClass = ParameterClass::Object;
      type.type = object.type;
      type.rows = static_cast<uint16_t>(rows);
      type.columns = static_cast<uint16_t>(columns);
      return true;
    }
    for (const auto& number : kNumbers) {
      const size_t length = std::strlen(number.name);
      if (word.compare(0, length, number.name) != 0) continue;
      uint32_t rows = 1, columns = 1;
      int kind;
      if (!dimensions(std::string_view(word).substr(length), rows, columns, kind) || rows < 1 || rows > 4 ||
          columns < 1 || columns > 4) {
        return Fail("unknown type '" + word + "'");
      }
      type.type = number.type;
      type.rows = static_cast<uint16_t>(rows);
      type.columns = static_cast<uint16_t>(columns);
      // The class follows from how the dimensions were written, not from their values: "float" is
      // a scalar, "float4" a vector of 1 x 4 and "float1x4" a matrix of the same size. Matrices
      // without a layout keyword are column-major, and for scalars and vectors the keyword has no
      // effect.
      type.typeClass = kind == 0   ? ParameterClass::Scalar
                       : kind == 1 ? ParameterClass::Vector
                       : rowMajor.value_or(false) ? ParameterClass::MatrixRows
                                                  : ParameterClass::MatrixColumns;
      return true;
    }
    return Fail("unknown type '" + word + "'");
  }

  // The parts come in a fixed order: name, type, register, then optional count, reserved and '='
  // with default values. The record joins block_ only after the whole line has parsed.
  bool ConstantDirective(Cursor& cursor) {
    ConstantRecord constant;
    // With no stop characters, an unquoted name runs to the next white space and may contain
    // punctuation.
    if (!cursor.Name(constant.name, "")) return Fail(".constant needs a name, a type and a register");
    for (const ConstantRecord& other : block_.constants) {
      if (other.name == constant.name) return Fail("constant '" + constant.name + "' is declared twice");
    }
    if (!ParseType(cursor, constant.type, 0)) return false;
    const std::string reg = Lower(cursor.Word());
    uint32_t index;
    // The letter is checked after the number, so "c" alone fails here, and so does "c70000",
    // because the index must fit the 16-bit field.
    if (reg.size() < 2 || !ParseUnsigned(reg.substr(1), index) || index > 0xFFFF) {
      return Fail("constant '" + constant.name + "' needs a register such as c0, i0, b0 or s0");
    }
    switch (reg[0]) {
      case 'c': constant.registerSet = RegisterSet::Float4; break;
      case 'i': constant.registerSet = RegisterSet::Int4; break;
      case 'b': constant.registerSet = RegisterSet::Bool; break;
      case 's': constant.registerSet = RegisterSet::Sampler; break;
      default: return Fail("register '" + reg + "' is not a constant register (c, i, b or s)");
    }
    const bool object = constant.type.typeClass == ParameterClass::Object;
    // One comparison covers both mistakes: an object type outside the s registers, and a numeric
    // or struct type inside them. The value of object then picks the message.
    if (object != (constant.registerSet == RegisterSet::Sampler)) {
      return Fail(object ? "samplers and textures live in s registers" : "only samplers live in s registers");
    }
    constant.registerIndex = static_cast<uint16_t>(index);
    const uint32_t footprint = Footprint(constant.type, constant.registerSet);
    // The footprint of the type is the default, and an explicit count replaces it, for constants
    // that occupy fewer or more registers than their type suggests.
    uint32_t count = footprint;
    if (Lower(cursor.Peek()) == "count") {
      cursor.Word();
      if (!ParseUnsigned(cursor.Word(), count) || count > 0xFFFF) return Fail("count needs a number");
    }
    // The end may reach 0x10000 but not pass it: index 65535 with count 1 is accepted, with count
    // 2 it is refused.
    if (count > 0xFFFF || index + count > 0x10000) return Fail("constant '" + constant.name + "' is too large");
    constant.registerCount = static_cast<uint16_t>(count);
    if (Lower(cursor.Peek()) == "reserved") {  // the record's opaque 16-bit field, kept by listings
      cursor.Word();
      uint32_t reserved;
      if (!ParseUnsigned(cursor.Word(), reserved) || reserved > 0xFFFF) return Fail("reserved needs a number");
      constant.reserved = static_cast<uint16_t>(reserved);
    }
    if (cursor.Accept('=')) {
      if (constant.registerSet == RegisterSet::Sampler) return Fail("samplers have no default value");
      if (!Defaults(cursor.Rest(), constant)) return false;
    } else if (!cursor.Done()) {
      return Fail("unexpected '" + cursor.Rest() + "' after the register");
    }
    block_.constants.push_back(std::move(constant));
    return true;
  }

  // Takes a comma-separated list with one value for each scalar that ScalarPlaces reports, in that
  // order, and writes the values into an image of the constant's registers. Record fields are set
  // only after the last value has passed.
  bool Defaults(const std::string& text, ConstantRecord& constant) {
    std::vector<std::string> values;
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      // Without a further comma the length comma - start is larger than the remaining text, and
      // substr cuts it at the end. Empty text still yields one empty value, which is refused
      // later.
      values.emplace_back(Trim(std::string_view(text).substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::vector<ScalarPlace> places;
    ScalarPlaces(constant.type, constant.registerSet, places);
    if (values.size() != places.size()) {
      return Fail("constant '" + constant.name + "' has " + std::to_string(places.size()) + " values, " +
                  std::to_string(values.size()) + " given");
    }
    const RegisterSet set = constant.registerSet;
    // A bool register takes one 32-bit word, the registers of the other sets four.
    const size_t registerBytes = set == RegisterSet::Bool ? 4 : 16;
    std::vector<uint32_t> data(DefaultBytes(constant.type, set) / 4, 0);
    if (set == RegisterSet::Int4) {
      for (size_t r = 0; r * 4 + 2 < data.size(); ++r) data[r * 4 + 2] = 1;  // the compiler's (v, 0, 1, 0)
    }
    for (size_t i = 0; i < places.size(); ++i) {
      const std::string word = Lower(values[i]);
      double number;
      if (word == "true" || word == "false") {
        number = word == "true" ? 1 : 0;
      } else {
        char* end = nullptr;
        // For float registers this double serves to check the text; strtof reads the text again
        // below, so the value is rounded to float once and not by way of double.
        number = std::strtod(values[i].c_str(), &end);
        if (values[i].empty() || *end != '\0') return Fail("'" + values[i] + "' is not a number");
      }
      uint32_t bits;
      if (set == RegisterSet::Float4) {
        // A bool kept in a float register becomes exactly 1.0 or 0.0, so a given 5 is stored as
        // 1.0.
        const float f = places[i].type == ParameterType::Bool ? (number != 0 ? 1.0f : 0.0f)
                                                              : std::strtof(word == "true" || word == "false" ? (number != 0 ? "1" : "0") : values[i].c_str(), nullptr);
        std::memcpy(&bits, &f, 4);
      } else if (set == RegisterSet::Bool) {
        // True is stored with every bit set, unlike defb in Number, which writes 1.
        bits = number != 0 ? 0xFFFFFFFFu : 0u;
      } else {
        // The conversion drops the fraction, so 2.7 is stored as 2.
        bits = static_cast<uint32_t>(static_cast<int32_t>(number));
      }
      // Turns a register and component into a word index. In a float register, offset 2 with
      // component 1 gives 2 * 16 / 4 + 1 = 9; for bool registers the word index is simply offset
      // plus component.
      const size_t at = (size_t(places[i].registerOffset) * registerBytes) / 4 + places[i].component;
      if (places[i].component > 3 || at >= data.size()) return Fail("default value outside the constant");
      data[at] = bits;
    }
    constant.hasDefault = true;
    constant.defaultValue.resize(data.size() * 4);
    std::memcpy(constant.defaultValue.data(), data.data(), constant.defaultValue.size());
    return true;
  }

  // --- Instructions --------------------------------------------------------------------------

  struct Mnemonic {
    // Stays null until ParseMnemonic finds the instruction. Its success guarantees a value, and
    // Instruction relies on that when it dereferences the pointer.
    const OpcodeInfo* info = nullptr;
    // Ends up at bit 16 of the instruction token. It holds the comparison for if, break and setp,
    // and tells texldp and texldb from the plain texture load.
    uint8_t control = 0;
    uint32_t usage = 0;  // dcl usage token
    bool saturate = false, partialPrecision = false, centroid = false;
  };

  // Splits the lower-case word at underscores: the first part is the instruction, and next moves
  // over the others as they are understood. What remains must be a modifier, so "add_sat_pp" sets
  // two flags and "add_" fails on its empty last part.
  bool ParseMnemonic(const std::string& word, Mnemonic& m) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t underscore = word.find('_', start);
      parts.push_back(word.substr(start, underscore - start));
      if (underscore == std::string::npos) break;
      start = underscore + 1;
    }
    std::string base = parts[0];
    size_t next = 1;
    // Reads the part at next as a comparison and steps over it only on a match. The code is the
    // list position plus one, so "lt" gives 4 and 0 remains free for no comparison.
    auto comparison = [&](uint8_t& control) {
      static const char* const kNames[] = {"gt", "eq", "ge", "lt", "ne", "le"};
      if (next >= parts.size()) return false;
      for (int i = 0; i < 6; ++i) {
        if (parts[next] == kNames[i]) {
          control = static_cast<uint8_t>(i + 1);
          ++next;
          return true;
        }
      }
      return false;
    };
    if (base == "texldp" || base == "texldb") {
      m.info = &InfoOf(Opcode::Tex);
      m.control = base == "texldp" ? 1 : 2;
    } else if (base == "if" || base == "break") {
      // A missing comparison is no error here and selects the plain form. In "if_foo" the unknown
      // part is not consumed, so the modifier loop at the end reports it.
      const bool compared = comparison(m.control);
      m.info = &InfoOf(base == "if" ? (compared ? Opcode::IfC : Opcode::If) : (compared ? Opcode::BreakC : Opcode::Break));
    } else if (base == "setp") {
      m.info = &InfoOf(Opcode::SetP);
      if (!comparison(m.control)) return Fail("setp needs a comparison (setp_gt, _eq, _ge, _lt, _ne, _le)");
    } else {
      for (const OpcodeInfo& info : kOpcodes) {
        if (base == info.name && info.layout != OperandLayout::Comment && info.layout != OperandLayout::End) {
          m.info = &info;
          break;
        }
      }
      if (m.info == nullptr) return Fail("unknown instruction '" + base + "'");
      if (m.info->opcode == Opcode::Dcl && next < parts.size()) {
        const std::string& kind = parts[next];
        static const char* const kTextures[] = {"", "1d", "2d", "cube", "volume"};
        bool found = false;
        for (uint32_t t = 1; t < 5 && !found; ++t) {
          // A sampler's texture kind goes into the bits from 27 up, so "2d" gives 2 << 27 =
          // 0x10000000. Finding it here also skips the search through the usage names.
          if (kind == kTextures[t]) m.usage = t << 27, found = true;
        }
        static const char* const kUsages[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                              "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                              "color", "fog", "depth", "sample"};
        // Longest usage name first, so positiont is not read as position + "t".
        size_t bestLength = 0;
        for (uint32_t u = 0; u < 14 && !found; ++u) {
          const size_t length = std::strlen(kUsages[u]);
          if (kind.compare(0, length, kUsages[u]) != 0 || length <= bestLength) continue;
          uint32_t index = 0;
          const std::string digits = kind.substr(length);
          if (!digits.empty() && (!ParseUnsigned(digits, index) || index > 15)) continue;
          bestLength = length;
          // The usage is in the low bits and its index from bit 16 up: "color1" is entry 10 with
          // index 1, which gives 0x1000A. A name without digits has index 0.
          m.usage = u | (index << 16);
        }
        if (bestLength > 0) found = true;
        // An unrecognised part is left for the modifier loop, which lets "dcl_pp" declare a
        // register without a usage.
        if (found) ++next;
      }
    }
    for (; next < parts.size(); ++next) {
      if (parts[next] == "sat") m.saturate = true;
      else if (parts[next] == "pp") m.partialPrecision = true;
      else if (parts[next] == "centroid") m.centroid = true;
      else return Fail("unknown modifier '_" + parts[next] + "' on " + base);
    }
    return true;
  }

  // Register name and number: r0, c12, oPos, vFace, aL ...
  bool ParseRegister(std::string_view text, RegisterType& type, uint32_t& index, bool& numbered) {
    // Longer prefixes stand before the shorter ones they begin with, such as "opos" and "od"
    // before "o", or "al" before "a". An entry that fits the prefix but not the rest is passed
    // over, so type and index mean something only when the method returns true.
    const std::string name = Lower(text);
    static const struct {
      const char* prefix;
      RegisterType type;
      int fixed;  // index of a register without a number, or -1
    } kRegisters[] = {
        {"opos", RegisterType::RastOut, 0},   {"ofog", RegisterType::RastOut, 1},    {"opts", RegisterType::RastOut, 2},
        {"odepth", RegisterType::DepthOut, 0}, {"od", RegisterType::AttrOut, -1},     {"ot", RegisterType::TexCrdOut, -1},
        {"oc", RegisterType::ColorOut, -1},    {"o", RegisterType::Output, -1},       {"vpos", RegisterType::MiscType, 0},
        {"vface", RegisterType::MiscType, 1},  {"v", RegisterType::Input, -1},        {"r", RegisterType::Temp, -1},
        {"c", RegisterType::Const, -1},        {"al", RegisterType::Loop, 0},         {"a", RegisterType::Address, -1},
        {"t", RegisterType::Texture, -1},      {"i", RegisterType::ConstInt, -1},     {"b", RegisterType::ConstBool, -1},
        {"s", RegisterType::Sampler, -1},      {"p", RegisterType::Predicate, -1},    {"l", RegisterType::Label, -1},
    };
    for (const auto& r : kRegisters) {
      const size_t length = std::strlen(r.prefix);
      if (name.compare(0, length, r.prefix) != 0) continue;
      const std::string digits = name.substr(length);
      if (r.fixed >= 0) {
        if (!digits.empty()) continue;
        type = r.type;
        index = static_cast<uint32_t>(r.fixed);
        numbered = true;
        return true;
      }
      type = r.type;
      // t# and a0 share a register type: t# exists in pixel shaders, a0 in vertex shaders.
      if (r.prefix[0] == 't' && !pixel_) continue;
      if (r.prefix[0] == 'a' && pixel_) continue;
      // A bare register letter is accepted with index 0 and numbered false, because in "c[a0.x +
      // 5]" the number comes from the brackets. ParseOperandRegister refuses such a name when
      // there are no brackets.
      if (digits.empty()) {
        numbered = false;
        index = 0;
        return true;
      }
      // Float constants may go up to c8191, since RegisterBits spreads them over four banks; the
      // other registers must fit the 11-bit field.
      if (!ParseUnsigned(digits, index) || index >= (r.type == RegisterType::Const ? 8192u : 2048u)) continue;
      numbered = true;
      return true;
    }
    return Fail("unknown register '" + std::string(text) + "'");
  }

  // [a0.x + 26], [aL], [26 + a0.x]
  bool ParseRelative(std::string_view inside, uint32_t& offset, uint32_t& address) {
    offset = 0;
    bool haveRegister = false;
    size_t start = 0;
    for (;;) {
      const size_t plus = inside.find('+', start);
      const std::string_view part = Trim(inside.substr(start, plus == std::string_view::npos ? plus : plus - start));
      uint32_t number;
      if (ParseUnsigned(part, number)) {
        // Numbers add up, so "[a0.x + 2 + 3]" gives offset 5. The register may stand before or
        // after them, but a second register is an error.
        offset += number;
      } else {
        const size_t dot = part.find('.');
        RegisterType type;
        uint32_t index;
        bool numbered;
        if (haveRegister || !ParseRegister(part.substr(0, dot), type, index, numbered) ||
            (type != RegisterType::Address && type != RegisterType::Loop)) {
          return Fail("relative address must be a0.c or aL, with an optional + offset");
        }
        // A register without a component, as in "[a0]", uses x.
        uint32_t component = 0;
        if (dot != std::string_view::npos) {
          const std::string_view letter = part.substr(dot + 1);
          const char* at = letter.size() == 1 ? std::strchr("xyzw", letter[0]) : nullptr;
          if (at == nullptr || *at == '\0') return Fail("relative address needs one component (.x, .y, .z or .w)");
          component = static_cast<uint32_t>(at - "xyzw");
        }
        // aL is written with the identity swizzle, as the compiler's assembler writes it.
        const uint32_t swizzle = type == RegisterType::Loop ? 0xE4u : component * 0x55u;
        address = 0x80000000u | RegisterBits(type, index) | (swizzle << 16);
        haveRegister = true;
      }
      if (plus == std::string_view::npos) break;
      start = plus + 1;
    }
    if (!haveRegister) return Fail("relative address without a0 or aL");
    return true;
  }

  // Register with an optional relative index; fills the register bits and the address token.
  bool ParseOperandRegister(std::string_view text, RegisterType& type, uint32_t& index, std::optional<uint32_t>& address) {
    const size_t bracket = text.find('[');
    bool numbered;
    if (bracket == std::string_view::npos) {
      if (!ParseRegister(text, type, index, numbered)) return false;
      if (!numbered) return Fail("register '" + std::string(text) + "' needs a number");
      return true;
    }
    const size_t close = text.find(']', bracket);
    // The closing bracket must be the last character; both callers have already cut off the
    // swizzle or write mask.
    if (close == std::string_view::npos || close + 1 != text.size()) return Fail("unbalanced '[' in '" + std::string(text) + "'");
    if (!ParseRegister(text.substr(0, bracket), type, index, numbered)) return false;
    uint32_t offset, token;
    if (!ParseRelative(text.substr(bracket + 1, close - bracket - 1), offset, token)) return false;
    // The fixed part of the address goes into the register number itself, so "c4[a0.x + 2]" is
    // encoded as c6 with an address token. The address stays empty when there are no brackets, and
    // callers use that to decide whether a second token follows.
    index += offset;
    address = token;
    return true;
  }

  // Appends one token, or two with a relative address. Without a mask all four components are
  // written.
  bool ParseDestination(std::string_view text, const Mnemonic& m, std::vector<uint32_t>& out) {
    text = Trim(text);
    uint8_t mask = kMaskAll;
    const size_t close = text.rfind(']');
    // The search starts at the last ']' so that the dot inside "[a0.x]" is not taken for the start
    // of the write mask.
    const size_t dot = text.find('.', close == std::string_view::npos ? 0 : close);
    if (dot != std::string_view::npos) {
      mask = 0;
      int last = -1;
      for (char c : text.substr(dot + 1)) {
        const char* at = std::strchr("xyzwrgba", std::tolower(static_cast<unsigned char>(c)));
        if (at == nullptr || c == '\0') return Fail("bad write mask in '" + std::string(text) + "'");
        const int component = static_cast<int>(at - "xyzwrgba") % 4;
        // Components must strictly increase, which refuses repeated letters as well as a wrong
        // order.
        if (component <= last) return Fail("write mask components must be in xyzw order in '" + std::string(text) + "'");
        last = component;
        mask |= static_cast<uint8_t>(1 << component);
      }
      if (mask == 0) return Fail("empty write mask in '" + std::string(text) + "'");
      text = text.substr(0, dot);
    }
    RegisterType type;
    uint32_t index;
    std::optional<uint32_t> address;
    if (!ParseOperandRegister(text, type, index, address)) return false;
    // Vertex shaders below 3.0 encode o# with the same register type as oT#.
    if (!pixel_ && major_ < 3 && type == RegisterType::Output) type = RegisterType::TexCrdOut;
    // The flags go to bit 20 and up, so _sat together with _pp gives 3 << 20 = 0x300000.
    const uint32_t modifiers = (m.saturate ? 1 : 0) | (m.partialPrecision ? 2 : 0) | (m.centroid ? 4 : 0);
    out.push_back(0x80000000u | RegisterBits(type, index) | (uint32_t(mask) << 16) | (modifiers << 20) |
                  (address ? 0x2000u : 0));
    // The 0x2000 flag in the token before says that an address token follows, so the two must stay
    // next to each other.
    if (address) out.push_back(*address);
    return true;
  }

  // Peels the operand from the outside in: sign or '!', then the absolute bars or the "_abs"
  // suffix, then the swizzle, and last the register.
  bool ParseSource(std::string_view text, std::vector<uint32_t>& out) {
    text = Trim(text);
    bool negate = false, absolute = false, inverted = false;
    if (!text.empty() && text.front() == '-') negate = true, text = Trim(text.substr(1));
    if (!text.empty() && text.front() == '!') inverted = true, text = Trim(text.substr(1));
    // The bars must enclose the swizzle too: "|r0.x|" is accepted, "|r0|.x" is refused because the
    // text does not end with a bar.
    if (!text.empty() && text.front() == '|') {
      if (text.size() < 2 || text.back() != '|') return Fail("unbalanced '|' in '" + std::string(text) + "'");
      absolute = true;
      text = Trim(text.substr(1, text.size() - 2));
    }
    // The suffix is looked for at the very end, behind the swizzle, so the accepted form is
    // "r0.x_abs" and not "r0_abs.x".
    if (text.size() > 4 && Lower(text.substr(text.size() - 4)) == "_abs") absolute = true, text = text.substr(0, text.size() - 4);
    // The identity swizzle: components 0, 1, 2 and 3 at two bits each give 0 + 4 + 32 + 192 =
    // 0xE4.
    uint32_t swizzle = 0xE4;
    const size_t close = text.rfind(']');
    const size_t dot = text.find('.', close == std::string_view::npos ? 0 : close);
    if (dot != std::string_view::npos) {
      const std::string_view letters = text.substr(dot + 1);
      if (letters.empty() || letters.size() > 4) return Fail("bad swizzle in '" + std::string(text) + "'");
      uint32_t components[4];
      for (size_t i = 0; i < 4; ++i) {
        // A short swizzle repeats its last letter, so ".xy" reads as x, y, y, y and packs to 4 +
        // 16 + 64 = 0x54.
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(letters[std::min(i, letters.size() - 1)])));
        const char* at = std::strchr("xyzwrgba", c);
        if (at == nullptr || c == '\0') return Fail("bad swizzle in '" + std::string(text) + "'");
        components[i] = static_cast<uint32_t>(at - "xyzwrgba") % 4;
      }
      swizzle = components[0] | (components[1] << 2) | (components[2] << 4) | (components[3] << 6);
      text = text.substr(0, dot);
    }
    RegisterType type;
    uint32_t index;
    std::optional<uint32_t> address;
    if (!ParseOperandRegister(text, type, index, address)) return false;
    SourceModifier modifier = SourceModifier::None;
    if (inverted) {
      if (negate || absolute) return Fail("'!' cannot be combined with other modifiers");
      modifier = SourceModifier::Not;
    } else if (absolute) {
      modifier = negate ? SourceModifier::AbsNegate : SourceModifier::Abs;
    } else if (negate) {
      modifier = SourceModifier::Negate;
    }
    out.push_back(0x80000000u | RegisterBits(type, index) | (swizzle << 16) | (uint32_t(modifier) << 24) |
                  (address ? 0x2000u : 0));
    if (address) out.push_back(*address);
    return true;
  }

  static std::vector<std::string_view> SplitOperands(std::string_view text) {
    std::vector<std::string_view> operands;
    text = Trim(text);
    if (text.empty()) return operands;
    int depth = 0;
    size_t start = 0;
    // Runs one step past the end so that the last operand is stored by the same code as the
    // others. Commas inside brackets do not split. An empty operand, as in "r0,,r1", is kept and
    // fails later when it is parsed.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && (text[i] == '[' || text[i] == '(')) ++depth;
      if (i < text.size() && (text[i] == ']' || text[i] == ')')) --depth;
      if (i == text.size() || (text[i] == ',' && depth == 0)) {
        operands.push_back(Trim(text.substr(start, i - start)));
        start = i + 1;
      }
    }
    return operands;
  }

  // Produces the raw 32 bits of one def, defi or defb value. Integers are stored in two's
  // complement, so -1 becomes 0xFFFFFFFF, and floats keep their bit pattern, so 1.0 becomes
  // 0x3F800000.
  bool Number(std::string_view text, uint32_t& bits, OperandLayout layout) {
    const std::string word(Trim(text));
    char* end = nullptr;
    if (layout == OperandLayout::DefineBool) {
      const std::string lower = Lower(word);
      if (lower == "true" || lower == "1") return bits = 1, true;
      if (lower == "false" || lower == "0") return bits = 0, true;
      return Fail("defb needs true or false, found '" + word + "'");
    }
    if (layout == OperandLayout::DefineInt) {
      errno = 0;
      const long long value = std::strtoll(word.c_str(), &end, 0);
      if (word.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        return Fail("'" + word + "' is not a 32-bit integer");
      }
      bits = static_cast<uint32_t>(static_cast<int32_t>(value));
      return true;
    }
    const float value = std::strtof(word.c_str(), &end);
    if (word.empty() || *end != '\0') return Fail("'" + word + "' is not a number");
    std::memcpy(&bits, &value, 4);
    return true;
  }

  // Collects the operand tokens in body first, because the instruction token in front of them
  // carries their count. Nothing is added to code_ until the whole statement has parsed.
  bool Instruction(std::string_view statement) {
    std::vector<uint32_t> parameters;
    bool predicated = false;
    if (statement.front() == '(') {
      const size_t close = statement.find(')');
      if (close == std::string_view::npos) return Fail("predicate without ')'");
      // The predicate is parsed as an ordinary source, so "(!p0.x)" may have '!' and a swizzle.
      // Its token waits in parameters until the place after the destination is known.
      if (!ParseSource(statement.substr(1, close - 1), parameters)) return false;
      predicated = true;
      statement = Trim(statement.substr(close + 1));
    }
    size_t split = 0;
    while (split < statement.size() && !std::isspace(static_cast<unsigned char>(statement[split]))) ++split;
    Mnemonic m;
    if (!ParseMnemonic(Lower(statement.substr(0, split)), m)) return false;
    const std::vector<std::string_view> operands = SplitOperands(statement.substr(split));
    const OpcodeInfo& info = *m.info;
    std::vector<uint32_t> body;
    switch (info.layout) {
      case OperandLayout::Declaration:
        if (operands.size() != 1) return Fail("dcl takes one register");
        // The usage token comes before the register token, so a dcl has a body of two tokens.
        body.push_back(0x80000000u | m.usage);
        if (!ParseDestination(operands[0], m, body)) return false;
        break;
      case OperandLayout::DefineFloat:
      case OperandLayout::DefineInt:
      case OperandLayout::DefineBool: {
        const size_t values = info.layout == OperandLayout::DefineBool ? 1 : 4;
        if (operands.size() != 1 + values) {
          return Fail(std::string(info.name) + " takes a register and " + std::to_string(values) + " values");
        }
        if (!ParseDestination(operands[0], m, body)) return false;
        for (size_t i = 0; i < values; ++i) {
          uint32_t bits;
          if (!Number(operands[1 + i], bits, info.layout)) return false;
          body.push_back(bits);
        }
        break;
      }
      default: {
        // The number of sources can depend on the shader version, which is why major_ is passed
        // along.
        const size_t wanted = info.destinations + SourceCount(info, major_);
        if (operands.size() != wanted) {
          return Fail(std::string(info.name) + " takes " + std::to_string(wanted) + " operands, " +
                      std::to_string(operands.size()) + " given");
        }
        size_t next = 0;
        if (info.destinations > 0 && !ParseDestination(operands[next++], m, body)) return false;
        // The predicate token sits between the destination and the sources.
        body.insert(body.end(), parameters.begin(), parameters.end());
        for (; next < operands.size(); ++next) {
          if (!ParseSource(operands[next], body)) return false;
        }
        // Emptying the list marks the predicate as used. The declaration and definition cases
        // above leave it filled, and the check after the switch then refuses the statement.
        parameters.clear();
        break;
      }
    }
    if (predicated && !parameters.empty()) return Fail(std::string(info.name) + " cannot be predicated");
    // The length field has four bits, 24 to 27. A body of 16 tokens would give 0x10000000, which
    // is the predicate flag.
    if (body.size() > 15) return Fail("instruction too long");
    // Must come before the pushes below, so that the offset is that of the instruction token, the
    // one Run compares with the position in a message.
    lines_.push_back({code_.size(), line_});
    // A predicated instruction with four body tokens has 0x14000000 in its upper bits, since the
    // predicate counts towards the length.
    code_.push_back(static_cast<uint32_t>(info.opcode) | (uint32_t(m.control) << 16) |
                    (static_cast<uint32_t>(body.size()) << 24) | (predicated ? 0x10000000u : 0));
    code_.insert(code_.end(), body.begin(), body.end());
    return true;
  }

  // Holds the message without its line number; Run adds that when a statement fails.
  std::string error_;
  int line_ = 0;
  bool haveVersion_ = false;
  // Decides whether t# or a0 is a valid register name, because both share one register type.
  bool pixel_ = false;
  uint32_t major_ = 0, minor_ = 0;
  uint32_t version_ = 0;
  std::string profile_;
  // Filled by the directives and completed with version, target and creator at the end of Run.
  ConstantBlock block_;
  std::vector<uint32_t> code_;
  std::vector<std::pair<size_t, int>> lines_;  // code offset of each instruction, its line
};

}  // namespace

// Makes a new Assembler for each call, so no constants or instructions carry over from one source
// to the next.
bool Assemble(std::string_view text, std::vector<uint32_t>& tokens, std::string& error, bool validate) {
  Assembler assembler;
  return assembler.Run(text, tokens, error, validate);
}

}  // namespace platform::shader
