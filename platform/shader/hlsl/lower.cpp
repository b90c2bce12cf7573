// The front end's semantic half: names, types and conversions, and the lowering of expressions to values.
//
// Every value of the language is held as a list of scalars, each either a number or one component of an IR
// value (with a sign). Assignments, swizzles, write masks, constructors and casts only move scalars, so copies
// cost nothing; an operation gathers its operands' scalars into an operand, which is free when they come from
// one value and a Construct when they do not.
#include "shader/hlsl/lower.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "shader/opcodes.h"
#include "shader/program.h"

namespace platform::shader::hlsl {
namespace {

// The instructions' one definition, for folding constants with the device's own maths.
#include "shader/semantics.h"

struct Scalar {
  int value = -1;  // -1: the number `literal`
  uint8_t component = 0;
  bool negate = false;
  float literal = 0;
  bool IsLiteral() const { return value < 0; }
};
using Scalars = std::vector<Scalar>;

Scalar Number(float v) {
  Scalar s;
  s.literal = v;
  return s;
}

struct RValue {
  Type type;
  Scalars s;
};

struct Variable {
  std::string name;
  Type type;
  Scalars s;
  bool isConst = false;
  int uniform = -1;  // a uniform global: reads come from its registers
  int samplerElement = -1;  // a sampler parameter given one element of a sampler array
};

constexpr int kMaxInlineDepth = 64;
constexpr int kMaxUnroll = 1024;
constexpr long kMaxStatements = 1L << 18;
constexpr size_t kMaxValues = 1u << 16;

Semantic ParseSemantic(const std::string& text) {
  Semantic semantic;
  std::string name = text;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  semantic.index = digits < name.size() ? std::atoi(name.c_str() + digits) : 0;
  semantic.name = name.substr(0, digits);
  if (semantic.name == "SV_POSITION") semantic.name = "POSITION";
  if (semantic.name == "SV_TARGET") semantic.name = "COLOR";
  if (semantic.name == "SV_DEPTH") semantic.name = "DEPTH";
  return semantic;
}

bool SwizzleLetters(const std::string& text, int components, std::vector<int>& out) {
  if (text.empty() || text.size() > 4) return false;
  const bool rgba = std::strchr("rgba", text[0]) != nullptr;
  const char* letters = rgba ? "rgba" : "xyzw";
  for (char c : text) {
    const char* at = std::strchr(letters, c);
    if (at == nullptr || c == '\0') return false;
    const int index = static_cast<int>(at - letters);
    if (index >= components) return false;
    out.push_back(index);
  }
  return true;
}

class Lowering {
 public:
  Lowering(const TranslationUnit& unit, const Target& target, LoweredShader& out)
      : unit_(unit), target_(target), out_(out), program_(out.program) {}

  void Run(const std::string& entryName) {
    const FunctionDecl* entry = nullptr;
    for (const auto& f : unit_.functions) {
      if (f->name == entryName && f->body) entry = f.get();
    }
    if (!entry) Fail({0, 1, 1}, "entry point '" + entryName + "' not found");
    out_.entryWhere = entry->where;
    scopes_.emplace_back();
    Globals(*entry);
    scopes_.emplace_back();
    Entry(*entry);
  }

 private:
  // ---- values -------------------------------------------------------------------------------------------

  int Emit(Value value) {
    // Equal operations on equal operands are made once.
    std::string key = std::to_string(static_cast<int>(value.op)) + ":" + std::to_string(value.width) + ":" +
                      std::to_string(value.saturate) + ":" + std::to_string(value.sampler) + ":" +
                      std::to_string(value.registerIndex) + ":" + std::to_string(value.textureMode) + ":" +
                      std::to_string(value.coordinates) + ":" +
                      std::to_string(value.wholeRegister);
    for (const Operand& o : value.sources) {
      key += "|" + std::to_string(o.value) + "." + std::to_string(o.swizzle[0]) + std::to_string(o.swizzle[1]) +
             std::to_string(o.swizzle[2]) + std::to_string(o.swizzle[3]) + (o.negate ? "-" : "") + (o.absolute ? "a" : "");
    }
    if (value.op == Op::Literal) {
      for (int i = 0; i < value.width; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &value.literal[i], 4);
        key += "," + std::to_string(bits);
      }
    }
    auto found = made_.find(key);
    if (found != made_.end()) return found->second;
    if (program_.values.size() >= kMaxValues) Fail(value.where, "the shader is too large");
    program_.values.push_back(std::move(value));
    const int index = static_cast<int>(program_.values.size()) - 1;
    made_[key] = index;
    madeLog_.push_back(key);
    return index;
  }

  Scalars Components(int value, int width) {
    Scalars s(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) {
      s[static_cast<size_t>(i)].value = value;
      s[static_cast<size_t>(i)].component = static_cast<uint8_t>(i);
    }
    return s;
  }

  static bool AllLiteral(const Scalars& s) {
    return std::all_of(s.begin(), s.end(), [](const Scalar& x) { return x.IsLiteral(); });
  }

  int LiteralValue(const std::vector<float>& numbers, const Location& where) {
    Value v;
    v.op = Op::Literal;
    v.width = static_cast<int>(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) v.literal[i] = numbers[i] == 0 ? 0.0f : numbers[i];
    v.where = where;
    return Emit(v);
  }

  // Gathers up to four scalars into one operand.
  Operand MakeOperand(const Scalars& s, const Location& where) {
    Operand operand;
    if (AllLiteral(s)) {
      std::vector<float> numbers;
      for (const Scalar& x : s) numbers.push_back(x.negate ? -x.literal : x.literal);
      operand.value = LiteralValue(numbers, where);
      return operand;
    }
    bool one = true;
    for (const Scalar& x : s) one = one && x.value == s[0].value && x.negate == s[0].negate;
    if (one) {
      operand.value = s[0].value;
      operand.negate = s[0].negate;
      for (size_t i = 0; i < 4; ++i) operand.swizzle[i] = s[std::min(i, s.size() - 1)].component;
      return operand;
    }
    Value construct;
    construct.op = Op::Construct;
    construct.width = static_cast<int>(s.size());
    construct.where = where;
    std::vector<float> numbers;
    for (const Scalar& x : s) {
      if (x.IsLiteral()) numbers.push_back(x.negate ? -x.literal : x.literal);
    }
    const int literal = numbers.empty() ? -1 : LiteralValue(numbers, where);
    int next = 0;
    for (const Scalar& x : s) {
      Operand part;
      if (x.IsLiteral()) {
        part.value = literal;
        part.swizzle[0] = static_cast<uint8_t>(next++);
      } else {
        part.value = x.value;
        part.swizzle[0] = x.component;
        part.negate = x.negate;
      }
      for (int i = 1; i < 4; ++i) part.swizzle[i] = part.swizzle[0];
      construct.sources.push_back(part);
    }
    operand.value = Emit(construct);
    return operand;
  }

  // An operand that is a plain register read in its own order, as ps_2_0's texld wants.
  Operand PlainOperand(const Scalars& s, const Location& where) {
    Operand operand = MakeOperand(s, where);
    const Value& v = program_.values[static_cast<size_t>(operand.value)];
    bool plain = !operand.negate && v.op != Op::Literal && v.op != Op::Uniform;
    for (size_t i = 0; i < s.size(); ++i) plain = plain && operand.swizzle[i] == i;
    if (plain) return operand;
    Value mov;
    mov.op = Op::Mov;
    mov.width = static_cast<int>(s.size());
    mov.sources.push_back(operand);
    mov.where = where;
    Operand copy;
    copy.value = Emit(mov);
    return copy;
  }

  // Folded constants are what the device computes: one lane of the instruction's own definition.
  static float Fold(Op op, float a, float b, float c) {
    Opcode opcode = Opcode::Nop;
    switch (op) {
      case Op::Mov: opcode = Opcode::Mov; break;
      case Op::Add: opcode = Opcode::Add; break;
      case Op::Mul: opcode = Opcode::Mul; break;
      case Op::Mad: opcode = Opcode::Mad; break;
      case Op::Min: opcode = Opcode::Min; break;
      case Op::Max: opcode = Opcode::Max; break;
      case Op::Rcp: opcode = Opcode::Rcp; break;
      case Op::Rsq: opcode = Opcode::Rsq; break;
      case Op::Exp: opcode = Opcode::Exp; break;
      case Op::Log: opcode = Opcode::Log; break;
      case Op::Pow: opcode = Opcode::Pow; break;
      case Op::Frc: opcode = Opcode::Frc; break;
      case Op::Abs: opcode = Opcode::Abs; break;
      case Op::Lrp: opcode = Opcode::Lrp; break;
      case Op::Cmp: opcode = Opcode::Cmp; break;
      case Op::Slt: opcode = Opcode::Slt; break;
      case Op::Sge: opcode = Opcode::Sge; break;
      default: return 0;
    }
    const float sources[4][4] = {{a, a, a, a}, {b, b, b, b}, {c, c, c, c}, {}};
    float result[4] = {};
    Evaluate<float>(opcode, 1, 0, false, sources, result);
    return result[0];
  }

  static bool IsScalarOp(Op op) {
    return op == Op::Rcp || op == Op::Rsq || op == Op::Exp || op == Op::Log || op == Op::Pow;
  }

  // A component-wise operation over equally long scalar lists (scalar operations go one component at a time).
  Scalars Apply(Op op, const std::vector<Scalars>& args, const Location& where, bool saturate = false) {
    const size_t n = args[0].size();
    if (n > 4) {
      // Matrices: a register's worth at a time.
      Scalars result;
      for (size_t at = 0; at < n; at += 4) {
        std::vector<Scalars> part;
        for (const Scalars& a : args) part.emplace_back(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(std::min(n, at + 4)));
        const Scalars done = Apply(op, part, where, saturate);
        result.insert(result.end(), done.begin(), done.end());
      }
      return result;
    }
    bool literal = true;
    for (const Scalars& a : args) literal = literal && AllLiteral(a);
    if (literal) {
      Scalars result(n);
      for (size_t i = 0; i < n; ++i) {
        float x[3] = {0, 0, 0};
        for (size_t k = 0; k < args.size(); ++k) x[k] = args[k][i].negate ? -args[k][i].literal : args[k][i].literal;
        float r = Fold(op, x[0], x[1], x[2]);
        if (saturate) r = Saturate<float>(r);
        result[i] = Number(r);
      }
      return result;
    }
    if (IsScalarOp(op) && n > 1) {
      Scalars result;
      for (size_t i = 0; i < n; ++i) {
        std::vector<Scalars> one;
        for (const Scalars& a : args) one.push_back({a[i]});
        result.push_back(Apply(op, one, where, saturate)[0]);
      }
      return result;
    }
    if (op == Op::Mov && !saturate) return args[0];
    // x * 1, x * -1 and x + 0 need no instruction.
    auto all = [](const Scalars& a, float value) {
      return std::all_of(a.begin(), a.end(), [&](const Scalar& x) { return x.IsLiteral() && (x.negate ? -x.literal : x.literal) == value; });
    };
    if (!saturate && (op == Op::Mul || op == Op::Add)) {
      for (int k = 0; k < 2; ++k) {
        const Scalars& other = args[static_cast<size_t>(1 - k)];
        if (op == Op::Mul && all(args[static_cast<size_t>(k)], 1)) return other;
        if (op == Op::Mul && all(args[static_cast<size_t>(k)], -1)) return Negate(other);
        if (op == Op::Add && all(args[static_cast<size_t>(k)], 0)) return other;
      }
    }
    Value v;
    v.op = op;
    v.width = static_cast<int>(n);
    v.saturate = saturate;
    v.where = where;
    for (const Scalars& a : args) v.sources.push_back(MakeOperand(a, where));
    return Components(Emit(v), v.width);
  }

  static Scalars Negate(Scalars s) {
    for (Scalar& x : s) {
      if (x.IsLiteral()) x.literal = -x.literal;
      else x.negate = !x.negate;
    }
    return s;
  }
  static Scalars Repeat(const Scalar& x, size_t n) { return Scalars(n, x); }

  Scalars Add(const Scalars& a, const Scalars& b, const Location& w) { return Apply(Op::Add, {a, b}, w); }
  Scalars Mul(const Scalars& a, const Scalars& b, const Location& w) { return Apply(Op::Mul, {a, b}, w); }

  Scalars Dot(const Scalars& a, const Scalars& b, const Location& where) {
    const size_t n = a.size();
    if (AllLiteral(a) && AllLiteral(b)) {
      float sum = 0;
      for (size_t i = 0; i < n; ++i) sum += (a[i].negate ? -a[i].literal : a[i].literal) * (b[i].negate ? -b[i].literal : b[i].literal);
      return {Number(sum)};
    }
    if (n == 1) return Mul(a, b, where);
    if (n == 2) {
      if (target_.pixel) {
        Value v;
        v.op = Op::Dp2Add;
        v.width = 1;
        v.where = where;
        v.sources = {MakeOperand(a, where), MakeOperand(b, where), MakeOperand({Number(0)}, where)};
        return Components(Emit(v), 1);
      }
      const Scalars high = Mul({a[1]}, {b[1]}, where);
      return Apply(Op::Mad, {{a[0]}, {b[0]}, high}, where);
    }
    Value v;
    v.op = n == 3 ? Op::Dp3 : Op::Dp4;
    v.width = 1;
    v.where = where;
    v.sources = {MakeOperand(a, where), MakeOperand(b, where)};
    return Components(Emit(v), 1);
  }

  // c ? a : b, for a condition of 0 or 1.
  Scalars Select(const Scalar& c, const Scalars& a, const Scalars& b, const Location& where) {
    if (c.IsLiteral()) return (c.negate ? -c.literal : c.literal) != 0 ? a : b;
    bool same = true;
    for (size_t i = 0; i < a.size(); ++i) {
      same = same && a[i].value == b[i].value && a[i].component == b[i].component && a[i].negate == b[i].negate &&
             (!a[i].IsLiteral() || a[i].literal == b[i].literal);
    }
    if (same) return a;
    const size_t n = a.size();
    if (target_.pixel) return Apply(Op::Cmp, {Negate(Repeat(c, n)), b, a}, where);
    // a * c + b * (1 - c): exact for c in {0, 1} and finite values.
    const Scalars notC = Add(Negate(Repeat(c, n)), Repeat(Number(1), n), where);
    const Scalars rest = Mul(b, notC, where);
    return Apply(Op::Mad, {a, Repeat(c, n), rest}, where);
  }

  // ---- comparisons and conversions ----------------------------------------------------------------------

  Scalars Compare(const std::string& op, const Scalars& a, const Scalars& b, const Location& where) {
    const size_t n = a.size();
    const Scalars one = Repeat(Number(1), n), zero = Repeat(Number(0), n);
    if (op == ">") return Compare("<", b, a, where);
    if (op == "<=") return Compare(">=", b, a, where);
    if (target_.pixel) {
      const Scalars difference = Add(a, Negate(b), where);
      if (op == "<") return Apply(Op::Cmp, {difference, zero, one}, where);
      if (op == ">=") return Apply(Op::Cmp, {difference, one, zero}, where);
      const Scalars negativeDistance = Negate(Apply(Op::Abs, {difference}, where));
      if (op == "==") return Apply(Op::Cmp, {negativeDistance, one, zero}, where);
      return Apply(Op::Cmp, {negativeDistance, zero, one}, where);
    }
    if (op == "<") return Apply(Op::Slt, {a, b}, where);
    if (op == ">=") return Apply(Op::Sge, {a, b}, where);
    if (op == "==") return Mul(Apply(Op::Sge, {a, b}, where), Apply(Op::Sge, {b, a}, where), where);
    return Add(Apply(Op::Slt, {a, b}, where), Apply(Op::Slt, {b, a}, where), where);
  }

  Scalars ToBool(const Scalars& s, const Location& where) {
    return Compare("!=", s, Repeat(Number(0), s.size()), where);
  }

  Scalars Truncate(const Scalars& s, const Location& where) {
    // Toward zero: floor of the magnitude, with the sign put back.
    const Scalars magnitude = Apply(Op::Abs, {s}, where);
    const Scalars whole = Add(magnitude, Negate(Apply(Op::Frc, {magnitude}, where)), where);
    const Scalars nonNegative = Compare(">=", s, Repeat(Number(0), s.size()), where);
    Scalars out;
    for (size_t i = 0; i < s.size(); ++i) out.push_back(Select(nonNegative[i], {whole[i]}, Negate({whole[i]}), where)[0]);
    return out;
  }

  static bool SameShape(const Type& a, const Type& b) {
    return a.rows == b.rows && a.columns == b.columns && a.matrix == b.matrix && a.vector == b.vector &&
           a.elements == b.elements && a.structure == b.structure;
  }

  RValue Convert(const RValue& value, const Type& to, const Location& where, bool explicitCast = false) {
    const Type& from = value.type;
    auto fail = [&]() -> RValue {
      Fail(where, "cannot convert from '" + TypeName(from) + "' to '" + TypeName(to) + "'");
    };
    if (from == to) return value;
    if (to.base == Type::Base::Struct || from.base == Type::Base::Struct || to.elements || from.elements ||
        !to.IsNumeric() || !from.IsNumeric()) {
      return fail();
    }
    RValue result;
    result.type = to;
    const int want = to.Components();
    if (from.IsScalar()) {
      result.s = Repeat(value.s[0], static_cast<size_t>(want));
    } else if (SameShape(from, to)) {
      result.s = value.s;
    } else if (from.matrix && to.matrix && to.rows <= from.rows && to.columns <= from.columns) {
      for (int r = 0; r < to.rows; ++r)
        for (int c = 0; c < to.columns; ++c) result.s.push_back(value.s[static_cast<size_t>(r * from.columns + c)]);
    } else if (!from.matrix && !to.matrix && want <= from.Components()) {
      result.s.assign(value.s.begin(), value.s.begin() + want);  // truncation, as the language allows
    } else if (explicitCast && from.Components() == want) {
      result.s = value.s;
    } else {
      return fail();
    }
    if (to.base == Type::Base::Bool && from.base != Type::Base::Bool) result.s = ToBool(result.s, where);
    else if (to.base == Type::Base::Int && from.base == Type::Base::Float) result.s = Truncate(result.s, where);
    return result;
  }

  // The type both sides of an arithmetic operator take.
  Type Common(const Type& a, const Type& b, const Location& where, bool arithmetic) {
    if (!a.IsNumeric() || !b.IsNumeric() || a.elements || b.elements) {
      Fail(where, "type mismatch: '" + TypeName(a) + "' and '" + TypeName(b) + "'");
    }
    Type::Base base = std::max(a.base, b.base);
    if (arithmetic && base == Type::Base::Bool) base = Type::Base::Int;
    Type t;
    if (a.IsScalar()) t = b;
    else if (b.IsScalar()) t = a;
    else if (a.matrix && b.matrix) t = MatrixType(base, std::min(a.rows, b.rows), std::min(a.columns, b.columns));
    else if (!a.matrix && !b.matrix) t = VectorType(base, std::min(a.columns, b.columns));
    else Fail(where, "type mismatch: '" + TypeName(a) + "' and '" + TypeName(b) + "'");
    t.base = base;
    return t;
  }

  // ---- globals ------------------------------------------------------------------------------------------

  // Registers one element takes; a struct's members each start a register of their own.
  static int RegistersPerElement(const Type& t, bool rowMajor) {
    if (t.base == Type::Base::Struct) {
      int total = 0;
      for (const auto& member : t.structure->members) {
        total += RegistersPerElement(member.type, false) * (member.type.elements > 0 ? member.type.elements : 1);
      }
      return total;
    }
    if (!t.matrix) return 1;
    return rowMajor ? t.rows : t.columns;
  }

  // The register and component of every scalar of a uniform, in logical order.
  static void Layout(const Type& t, bool rowMajor, int base, std::vector<std::pair<int, int>>& out) {
    const int elements = t.elements > 0 ? t.elements : 1;
    const Type element = t.Element();
    const int perElement = RegistersPerElement(element, rowMajor);
    for (int e = 0; e < elements; ++e) {
      const int start = base + e * perElement;
      if (element.base == Type::Base::Struct) {
        int at = start;
        for (const auto& member : element.structure->members) {
          Layout(member.type, false, at, out);
          at += RegistersPerElement(member.type, false) * (member.type.elements > 0 ? member.type.elements : 1);
        }
        continue;
      }
      for (int r = 0; r < element.rows; ++r) {
        for (int c = 0; c < element.columns; ++c) {
          if (!element.matrix) out.push_back({start, c});
          else if (rowMajor) out.push_back({start + r, c});
          else out.push_back({start + c, r});
        }
      }
    }
  }

  void Globals(const FunctionDecl& entry) {
    std::set<int> taken, takenSamplers, takenIntegers, takenBools;
    // Explicit registers first, then the rest in order of declaration.
    std::vector<int> order;
    for (size_t i = 0; i < unit_.globals.size(); ++i) {
      const VarDecl& g = unit_.globals[i];
      if (g.isStatic) continue;
      if (g.type.base == Type::Base::Struct) {
        for (const auto& member : g.type.structure->members) {
          if (!member.type.IsNumeric()) Fail(member.where, "a uniform struct may hold numbers only");
        }
      }
      if (g.type.base == Type::Base::Void) Fail(g.where, "'" + g.name + "' cannot be void");
      for (const UniformInfo& u : out_.uniforms) {
        if (u.name == g.name) Fail(g.where, "'" + g.name + "' is declared twice");
      }
      UniformInfo u;
      u.name = g.name;
      u.type = g.type;
      u.where = g.where;
      u.sampler = g.type.base == Type::Base::Sampler;
      u.registerSet = u.sampler ? 's' : 'c';
      u.rowMajor = g.rowMajor && g.type.matrix;
      const int elements = g.type.elements > 0 ? g.type.elements : 1;
      u.registerCount = u.sampler ? elements : RegistersPerElement(g.type, u.rowMajor) * elements;
      u.registerIndex = -1;
      if (!g.registerName.empty()) {
        const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(g.registerName[0])));
        char* end = nullptr;
        const long index = std::strtol(g.registerName.c_str() + 1, &end, 10);
        if ((kind != 'c' && kind != 's' && kind != 'i' && kind != 'b') || *end != '\0' || g.registerName.size() < 2 ||
            index < 0 || index > 4095) {
          Fail(g.registerWhere, "register '" + g.registerName + "' is not a c#, s#, i# or b# register");
        }
        if ((kind == 's') != u.sampler) {
          Fail(g.registerWhere, std::string(u.sampler ? "a sampler needs an s# register" : "a number needs a c# register"));
        }
        // An int in i# only counts loops, a bool in b# only picks branches: neither can be read as a number.
        if ((kind == 'i' && g.type != ScalarType(Type::Base::Int)) || (kind == 'b' && g.type != ScalarType(Type::Base::Bool))) {
          Fail(g.registerWhere, std::string(kind == 'i' ? "an i# register holds an int" : "a b# register holds a bool") +
                                    ", not '" + TypeName(g.type) + "'");
        }
        if ((kind == 'i' || kind == 'b') && (index > 15 || (target_.pixel && target_.major < 3))) {
          Fail(g.registerWhere, index > 15 ? "there are 16 " + std::string(1, kind) + "# registers (0-15)"
                                           : "ps_2_0 has no flow control, so no " + std::string(1, kind) + "# registers");
        }
        if (kind == 'i' || kind == 'b') u.registerSet = kind;
        u.registerIndex = static_cast<int>(index);
        std::set<int>& used = u.registerSet == 'i' ? takenIntegers : u.registerSet == 'b' ? takenBools : u.sampler ? takenSamplers : taken;
        for (int r = 0; r < u.registerCount; ++r) {
          if (!used.insert(u.registerIndex + r).second) {
            Fail(g.registerWhere, "register " + g.registerName + " of '" + g.name + "' overlaps another constant");
          }
        }
      }
      if (g.initializer) {
        if (u.sampler) Fail(g.where, "a sampler takes no value");
        RValue init = Initial(*g.initializer, g.type);
        for (const Scalar& s : init.s) {
          if (!s.IsLiteral()) Fail(g.initializer->where, "the initial value of '" + g.name + "' must be constant");
          u.defaults.push_back(s.negate ? -s.literal : s.literal);
        }
      }
      DeclareUniform(u, g.name, g.type, g.where);
    }
    // The entry point's uniform parameters are constants too, named with a '$' as the compiler names them.
    for (const Parameter& p : entry.parameters) {
      if (!p.uniform) continue;
      if (p.out) Fail(p.where, "a uniform parameter cannot be out");
      if (!p.semantic.empty()) Fail(p.where, "a uniform parameter takes no semantic");
      UniformInfo u;
      u.name = "$" + p.name;
      u.type = p.type;
      u.where = p.where;
      u.sampler = p.type.base == Type::Base::Sampler;
      u.registerSet = u.sampler ? 's' : 'c';
      const int elements = p.type.elements > 0 ? p.type.elements : 1;
      u.registerCount = u.sampler ? elements : RegistersPerElement(p.type, false) * elements;
      u.registerIndex = -1;
      if (p.defaultValue) {
        if (u.sampler) Fail(p.defaultValue->where, "a sampler takes no value");
        for (const Scalar& s : Initial(*p.defaultValue, p.type).s) {
          if (!s.IsLiteral()) Fail(p.defaultValue->where, "the default value of '" + p.name + "' must be constant");
          u.defaults.push_back(s.negate ? -s.literal : s.literal);
        }
      }
      DeclareUniform(u, p.name, p.type, p.where);
    }
    for (UniformInfo& u : out_.uniforms) {
      if (u.registerIndex >= 0) continue;
      std::set<int>& used = u.sampler ? takenSamplers : taken;
      int start = 0;
      for (;; ++start) {
        bool free = true;
        for (int r = 0; r < u.registerCount && free; ++r) free = used.count(start + r) == 0;
        if (free) break;
      }
      u.registerIndex = start;
      for (int r = 0; r < u.registerCount; ++r) used.insert(start + r);
    }
    // Statics: values computed where the entry point starts.
    for (const VarDecl& g : unit_.globals) {
      if (!g.isStatic) continue;
      DeclareLocal(g);
    }
  }

  // An initial value: braces fill the scalars in order, anything else converts.
  RValue Initial(const Expr& init, const Type& type) {
    if (init.kind == Expr::Kind::Constructor && init.text == "{}") {
      RValue flat;
      flat.type = type;
      Flatten(init, flat.s);
      const size_t want = static_cast<size_t>(ScalarCount(type));
      if (flat.s.size() != want) {
        Fail(init.where, "initial value has " + std::to_string(flat.s.size()) + " numbers; '" + TypeName(type) +
                             "' needs " + std::to_string(want));
      }
      return flat;
    }
    return Convert(Lower(init), type, init.where);
  }

  // The numbers of a brace list in order, however its braces nest.
  void Flatten(const Expr& list, Scalars& out) {
    for (const auto& operand : list.operands) {
      if (operand->kind == Expr::Kind::Constructor && operand->text == "{}") {
        Flatten(*operand, out);
        continue;
      }
      const RValue part = Lower(*operand);
      if (part.type.base == Type::Base::Sampler || part.type.base == Type::Base::Void) {
        Fail(operand->where, "cannot use '" + TypeName(part.type) + "' in an initial value");
      }
      out.insert(out.end(), part.s.begin(), part.s.end());
    }
  }

  // A uniform of the constant table, and the name that reads it.
  void DeclareUniform(const UniformInfo& uniform, const std::string& name, const Type& type, const Location& where) {
    out_.uniforms.push_back(uniform);
    Variable variable;
    variable.name = name;
    variable.type = type;
    variable.uniform = static_cast<int>(out_.uniforms.size()) - 1;
    variable.isConst = true;
    Declare(variable, where);
  }

  int Declare(Variable variable, const Location& where) {
    auto& scope = scopes_.back();
    if (scope.count(variable.name)) Fail(where, "'" + variable.name + "' is declared twice");
    variables_.push_back(std::move(variable));
    const int id = static_cast<int>(variables_.size()) - 1;
    scope[variables_.back().name] = id;
    return id;
  }

  void DeclareLocal(const VarDecl& decl) {
    if (decl.type.base == Type::Base::Void) Fail(decl.where, "'" + decl.name + "' cannot be void");
    if (decl.type.base == Type::Base::Sampler) Fail(decl.where, "samplers must be global");
    if (decl.type.base == Type::Base::Texture) Fail(decl.where, "textures must be global");
    Variable variable;
    variable.name = decl.name;
    variable.type = decl.type;
    variable.isConst = decl.isConst;
    if (decl.initializer) {
      variable.s = Initial(*decl.initializer, decl.type).s;
    } else {
      variable.s.assign(static_cast<size_t>(ScalarCount(decl.type)), Number(0));
    }
    Declare(std::move(variable), decl.where);
  }

  int Find(const std::string& name) const {
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
      auto found = scope->find(name);
      if (found != scope->end()) return found->second;
    }
    return -1;
  }

  Scalars UniformScalars(int index, const Location& where) {
    UniformInfo& u = out_.uniforms[static_cast<size_t>(index)];
    if (u.registerSet == 'i') {
      Fail(where, "'" + u.name + "' lives in i" + std::to_string(u.registerIndex) + ", which only counts the passes of a "
                  "loop (for (int k = 0; k < " + u.name + "; k++))");
    }
    if (u.registerSet == 'b') {
      Fail(where, "'" + u.name + "' lives in b" + std::to_string(u.registerIndex) + ", which only a branch reads (if (" + u.name + "))");
    }
    u.used = true;
    std::vector<std::pair<int, int>> places;
    Layout(u.type, u.rowMajor, u.registerIndex, places);
    Scalars s;
    for (const auto& [reg, component] : places) {
      Value v;
      v.op = Op::Uniform;
      v.width = 4;
      v.registerIndex = reg;
      v.where = where;
      Scalar x;
      x.value = Emit(v);
      x.component = static_cast<uint8_t>(component);
      s.push_back(x);
    }
    return s;
  }

  // ---- the entry point ----------------------------------------------------------------------------------

  int NextInputRegister(const Semantic& semantic, const Location& where) {
    if (target_.pixel && target_.major < 3) {
      if (semantic.name == "TEXCOORD" && semantic.index < 8) return semantic.index;
      if (semantic.name == "COLOR" && semantic.index < 2) return 100 + semantic.index;  // v#, see codegen
      Fail(where, "ps_2_0 takes TEXCOORD0-7 and COLOR0-1 only, not " + semantic.name + std::to_string(semantic.index));
    }
    if (target_.pixel && (semantic.name == "VPOS" || semantic.name == "VFACE")) {
      if (target_.major < 3) Fail(where, semantic.name + " needs ps_3_0");
      return semantic.name == "VPOS" ? kPositionRegister : kFaceRegister;
    }
    const int limit = target_.pixel ? 10 : 16;
    if (inputs_ >= limit) Fail(where, "too many inputs; " + target_.Name() + " has " + std::to_string(limit));
    return inputs_++;
  }

  Scalars InputScalars(const Type& type, const std::string& semanticText, const Location& where,
                       const std::string& name) {
    if (type.base == Type::Base::Struct) {
      Scalars all;
      for (const auto& member : type.structure->members) {
        const Scalars part = InputScalars(member.type, member.semantic, member.where, name + "." + member.name);
        all.insert(all.end(), part.begin(), part.end());
      }
      return all;
    }
    if (semanticText.empty()) Fail(where, "input '" + name + "' has no semantic");
    if (!type.IsNumeric() || type.matrix || type.elements) {
      Fail(where, "input '" + name + "' of type '" + TypeName(type) + "' is not supported yet");
    }
    const Semantic semantic = ParseSemantic(semanticText);
    static const char* const kUsages[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD",
                                          "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "COLOR", "FOG", "DEPTH",
                                          "SAMPLE", "VPOS", "VFACE"};
    const bool known = std::any_of(std::begin(kUsages), std::end(kUsages), [&](const char* u) { return semantic.name == u; });
    if (!known || semantic.index > 15) Fail(where, "unknown semantic " + semanticText);
    for (const auto& seen : inputSemantics_) {
      if (seen.name == semantic.name && seen.index == semantic.index) {
        Fail(where, "semantic " + semanticText + " is used twice");
      }
    }
    inputSemantics_.push_back(semantic);
    if ((semantic.name == "VPOS" && type.Components() > 2) || (semantic.name == "VFACE" && type.Components() > 1)) {
      Fail(where, semantic.name + " has " + (semantic.name == "VPOS" ? "two components" : "one component") + ", not " +
                      std::to_string(type.Components()));
    }
    Value v;
    v.op = Op::Input;
    v.width = type.Components();
    v.semantic = semantic;
    v.registerIndex = NextInputRegister(semantic, where);
    v.where = where;
    Scalars s = Components(Emit(v), v.width);
    return s;
  }

  void OutputScalars(const Type& type, const std::string& semanticText, const Location& where,
                     const std::string& name, const Scalars& s, size_t& at) {
    if (type.base == Type::Base::Struct) {
      for (const auto& member : type.structure->members) {
        OutputScalars(member.type, member.semantic, member.where, name + "." + member.name, s, at);
      }
      return;
    }
    if (semanticText.empty()) Fail(where, "output '" + name + "' has no semantic");
    if (!type.IsNumeric() || type.matrix || type.elements) {
      Fail(where, "output '" + name + "' of type '" + TypeName(type) + "' is not supported yet");
    }
    OutputStore store;
    store.semantic = ParseSemantic(semanticText);
    if (store.semantic.index > 15) Fail(where, "unknown semantic " + semanticText);
    store.width = type.Components();
    store.where = where;
    const Semantic& sem = store.semantic;
    bool known;
    if (target_.pixel) known = (sem.name == "COLOR" && sem.index < 4) || (sem.name == "DEPTH" && sem.index == 0);
    else known = sem.name == "POSITION" || sem.name == "COLOR" || sem.name == "TEXCOORD" || sem.name == "FOG" ||
                 sem.name == "PSIZE" || sem.name == "NORMAL" || sem.name == "TANGENT" || sem.name == "BINORMAL";
    if (!known) Fail(where, "output semantic " + semanticText + " is not one a " + target_.Name() + " shader writes");
    if (!target_.pixel && target_.major < 3 &&
        !(sem.name == "POSITION" || sem.name == "COLOR" || sem.name == "TEXCOORD" || sem.name == "FOG" || sem.name == "PSIZE")) {
      Fail(where, "vs_2_0 cannot write " + semanticText + "; it has POSITION, COLOR0-1, TEXCOORD0-7, FOG and PSIZE");
    }
    if (!target_.pixel && target_.major < 3 && sem.name == "COLOR" && sem.index > 1) Fail(where, "vs_2_0 has COLOR0 and COLOR1 only");
    if (!target_.pixel && target_.major < 3 && sem.name == "TEXCOORD" && sem.index > 7) Fail(where, "vs_2_0 has TEXCOORD0-7 only");
    for (const OutputStore& other : program_.outputs) {
      if (other.semantic.name == sem.name && other.semantic.index == sem.index) {
        Fail(where, "semantic " + semanticText + " is written twice");
      }
    }
    Scalars part(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at) + store.width);
    at += static_cast<size_t>(store.width);
    store.operand = MakeOperand(part, where);
    program_.outputs.push_back(store);
  }

  void Entry(const FunctionDecl& entry) {
    std::vector<std::pair<const Parameter*, int>> outs;
    for (const Parameter& p : entry.parameters) {
      if (p.uniform) continue;  // declared with the globals
      Variable variable;
      variable.name = p.name;
      variable.type = p.type;
      if (p.in) variable.s = InputScalars(p.type, p.semantic, p.where, p.name);
      else variable.s.assign(static_cast<size_t>(ScalarCount(p.type)), Number(0));
      const int id = Declare(std::move(variable), p.where);
      if (p.out) outs.push_back({&p, id});
    }
    const Scalars result = Body(entry);
    size_t at = 0;
    if (entry.returnType.base != Type::Base::Void) {
      OutputScalars(entry.returnType, entry.semantic, entry.where, "the return value", result, at);
    }
    for (const auto& [p, id] : outs) {
      size_t from = 0;
      OutputScalars(p->type, p->semantic, p->where, p->name, variables_[static_cast<size_t>(id)].s, from);
    }
    if (!target_.pixel && target_.major >= 3 && program_.outputs.size() > 12) {
      Fail(entry.where, "writes " + std::to_string(program_.outputs.size()) + " outputs; vs_3_0 has 12");
    }
    bool position = false;
    for (const OutputStore& o : program_.outputs) position = position || o.semantic.name == "POSITION";
    if (!target_.pixel && !position) Fail(entry.where, "a vertex shader must write POSITION");
    if (target_.pixel && program_.outputs.empty()) Fail(entry.where, "a pixel shader must write COLOR0");
  }

  // Runs a function body in the current scope; returns the return value's scalars.
  Scalars Body(const FunctionDecl& function) {
    Frame frame;
    frame.function = &function;
    frame.result.assign(static_cast<size_t>(ScalarCount(function.returnType)), Number(0));
    frames_.push_back(std::move(frame));
    Statement(*function.body);
    Scalars result = std::move(frames_.back().result);
    const bool returned = frames_.back().done.IsLiteral() && frames_.back().done.literal != 0;
    frames_.pop_back();
    if (function.returnType.base != Type::Base::Void && !returned && !ReturnsOnEveryPath(*function.body)) {
      Fail(function.where, "'" + function.name + "' does not return a value on every path");
    }
    return result;
  }

  static bool ReturnsOnEveryPath(const Stmt& s) {
    if (s.kind == Stmt::Kind::Return || s.kind == Stmt::Kind::Discard) return true;
    if (s.kind == Stmt::Kind::Block) {
      for (const auto& inner : s.body) {
        if (ReturnsOnEveryPath(*inner)) return true;
      }
      return false;
    }
    if (s.kind == Stmt::Kind::If) return s.body.size() == 2 && ReturnsOnEveryPath(*s.body[0]) && ReturnsOnEveryPath(*s.body[1]);
    return false;
  }

  // ---- statements ---------------------------------------------------------------------------------------

  struct Frame {
    const FunctionDecl* function = nullptr;
    Scalars result;
    Scalar done = Number(0);  // 1 where the function has returned (a selector once branches returned)
  };

  struct LoopState {
    int broken = -1;     // flag variables (0 or 1, or a selector once a condition set them)
    int continued = -1;
  };

  bool Returned() const {
    const Scalar& done = frames_.back().done;
    return done.IsLiteral() && done.literal != 0;
  }

  void Statement(const Stmt& s) {
    if (++statements_ > kMaxStatements) Fail(s.where, "the shader is too large once its loops are unrolled");
    if (Returned()) return;  // nothing after a return runs
    if (!loops_.empty() && (IsOne(Flag(loops_.back().broken)) || IsOne(Flag(loops_.back().continued)))) return;
    switch (s.kind) {
      case Stmt::Kind::Block: {
        scopes_.emplace_back();
        for (const auto& inner : s.body) Statement(*inner);
        scopes_.pop_back();
        return;
      }
      case Stmt::Kind::Empty: return;
      case Stmt::Kind::Declaration:
        for (const VarDecl& decl : s.declarations) DeclareLocal(decl);
        return;
      case Stmt::Kind::Expression: Lower(*s.expression); return;
      case Stmt::Kind::Return: {
        Frame& frame = frames_.back();
        const Type& type = frame.function->returnType;
        Scalars value;
        if (type.base == Type::Base::Void) {
          if (s.expression) Fail(s.where, "'" + frame.function->name + "' returns void");
        } else {
          if (!s.expression) Fail(s.where, "'" + frame.function->name + "' must return a value");
          value = Convert(Lower(*s.expression), type, s.expression->where).s;
        }
        // Not where an earlier break, continue or return under a condition left the code.
        const Scalar inactive = Inactive(s.where);
        Frame& f = frames_.back();
        if (!value.empty()) f.result = Select(inactive, f.result, value, s.where);
        f.done = Select(inactive, {f.done}, {Number(1)}, s.where)[0];
        return;
      }
      case Stmt::Kind::If: {
        if (DirectBreak(s)) return;
        if (UniformInfo* flag = SpecialUniform(*s.expression, 'b')) {
          if (HasAttribute(s, "flatten")) {
            Fail(s.where, "'" + flag->name + "' lives in b" + std::to_string(flag->registerIndex) +
                              ", which only a branch reads; [flatten] cannot be honoured");
          }
          flag->used = true;
          RealIf(s, Number(0), flag->registerIndex);
          return;
        }
        const RValue condition = Lower(*s.expression);
        if (!condition.type.IsScalar()) Fail(s.expression->where, "an if condition must be a scalar, not '" + TypeName(condition.type) + "'");
        const Scalar c = condition.type.base == Type::Base::Bool ? condition.s[0] : ToBool(condition.s, s.where)[0];
        if (c.IsLiteral()) {
          if (c.literal != 0) Branch(*s.body[0]);
          else if (s.body.size() > 1) Branch(*s.body[1]);
          return;
        }
        if (WillBranch(s)) {
          RealIf(s, c);
          return;
        }
        const std::vector<Variable> before = variables_;
        const Scalars result = frames_.back().result;
        const Scalar done = frames_.back().done;
        const Scalar outer = path_;
        path_ = Mul({outer}, {c}, s.where)[0];
        Branch(*s.body[0], true);
        path_ = Mul({outer}, Add(Negate({c}), {Number(1)}, s.where), s.where)[0];
        std::vector<Variable> thenVariables = variables_;
        const Scalars thenResult = frames_.back().result;
        const Scalar thenDone = frames_.back().done;
        variables_.resize(before.size());
        for (size_t i = 0; i < before.size(); ++i) variables_[i].s = before[i].s;
        frames_.back().result = result;
        frames_.back().done = done;
        if (s.body.size() > 1) Branch(*s.body[1], true);
        path_ = outer;
        for (size_t i = 0; i < before.size(); ++i) {
          variables_[i].s = Select(c, thenVariables[i].s, variables_[i].s, s.where);
        }
        Frame& f = frames_.back();
        f.result = Select(c, thenResult, f.result, s.where);
        f.done = Select(c, {thenDone}, {f.done}, s.where)[0];
        return;
      }
      case Stmt::Kind::For:
      case Stmt::Kind::While:
      case Stmt::Kind::Do:
        Loop(s);
        return;
      case Stmt::Kind::Break:
      case Stmt::Kind::Continue:
        if (loops_.empty()) Fail(s.where, std::string(s.kind == Stmt::Kind::Break ? "break" : "continue") + " outside a loop");
        {
          Scalars& flag = variables_[static_cast<size_t>(s.kind == Stmt::Kind::Break ? loops_.back().broken : loops_.back().continued)].s;
          flag = Select(Inactive(s.where), flag, {Number(1)}, s.where);
        }
        return;
      case Stmt::Kind::Discard:
        Kill({Number(-1)}, s.where);
        return;
    }
  }

  // Discards the pixel where a scalar is below 0, on the paths that reach here.
  void Kill(const Scalars& values, const Location& where) {
    if (!target_.pixel) Fail(where, "only pixel shaders can discard");
    // Not on paths that returned, left a loop or that a branch leaves out.
    const Scalar done = Inactive(where);
    const Scalar active = Mul({path_}, Add(Negate({done}), {Number(1)}, where), where)[0];
    for (size_t at = 0; at < values.size(); at += 4) {
      Scalars part(values.begin() + static_cast<long>(at), values.begin() + static_cast<long>(std::min(values.size(), at + 4)));
      part = Select(active, part, Repeat(Number(0), part.size()), where);
      if (AllLiteral(part) && std::none_of(part.begin(), part.end(), [](const Scalar& x) { return (x.negate ? -x.literal : x.literal) < 0; })) {
        continue;
      }
      // All four components set: texkill tests the components its register token masks, .xyzw here.
      while (part.size() < 4) part.push_back(part.back());
      Value copy;
      copy.op = Op::Mov;
      copy.width = 4;
      copy.sources = {MakeOperand(part, where)};
      copy.where = where;
      Value kill;
      kill.op = Op::TexKill;
      kill.width = 3;
      Operand operand;
      operand.value = Emit(copy);
      kill.sources = {operand};
      kill.where = where;
      Emit(kill);
    }
  }

  void Branch(const Stmt& s, bool = false) {
    scopes_.emplace_back();
    Statement(s);
    scopes_.pop_back();
  }

  const Scalar& Flag(int variable) const { return variables_[static_cast<size_t>(variable)].s[0]; }
  static bool IsOne(const Scalar& x) { return x.IsLiteral() && (x.negate ? -x.literal : x.literal) != 0; }

  // 1 where the code being lowered does not run: the function returned, or a loop was left or its pass ended.
  Scalar Inactive(const Location& where) {
    Scalar inactive = frames_.empty() ? Number(0) : frames_.back().done;
    for (const LoopState& loop : loops_) {
      inactive = Apply(Op::Max, {{inactive}, {Flag(loop.broken)}}, where)[0];
      inactive = Apply(Op::Max, {{inactive}, {Flag(loop.continued)}}, where)[0];
    }
    return inactive;
  }

  int NewFlag() {
    Variable flag;
    flag.name = "$flag";
    flag.type = ScalarType(Type::Base::Bool);
    flag.s = {Number(0)};
    variables_.push_back(flag);
    return static_cast<int>(variables_.size()) - 1;
  }

  // ---- flow control that stays in the program ----------------------------------------------------------

  struct RunTimeBound {};  // an unrolled loop's condition was not constant at some pass

  // A place in the state that flow control carries: a variable's scalar, or the current function's result (-1)
  // and its returned flag (-2).
  struct StateRef {
    int variable;
    int position;
    bool operator<(const StateRef& o) const { return variable != o.variable ? variable < o.variable : position < o.position; }
    bool operator==(const StateRef& o) const { return variable == o.variable && position == o.position; }
  };
  // A real loop's carried places and the Vars that hold them at the start of a pass.
  struct Head {
    int broken;
    std::vector<StateRef> carried;
    Scalars vars;
  };

  // Every variable's scalars end to end: what flow control saves and compares, in two allocations. Variables
  // only ever change their scalars once declared, and are only ever added to.
  struct Flat {
    Scalars all;
    std::vector<uint32_t> start;  // variable v: all[start[v]] to all[start[v + 1]]
  };
  Flat Flatten() const {
    Flat flat;
    flat.start.reserve(variables_.size() + 1);
    for (const Variable& v : variables_) {
      flat.start.push_back(static_cast<uint32_t>(flat.all.size()));
      flat.all.insert(flat.all.end(), v.s.begin(), v.s.end());
    }
    flat.start.push_back(static_cast<uint32_t>(flat.all.size()));
    return flat;
  }
  void Unflatten(const Flat& flat) {
    variables_.resize(flat.start.size() - 1);
    for (size_t v = 0; v + 1 < flat.start.size(); ++v) {
      variables_[v].s.assign(flat.all.begin() + flat.start[v], flat.all.begin() + flat.start[v + 1]);
    }
  }

  struct Saved {
    size_t values = 0;
    size_t made = 0;  // a mark in madeLog_
    Flat variables;
    std::vector<std::map<std::string, int>> scopes;
    std::vector<Frame> frames;
    std::vector<LoopState> loops;
    bool guarded = true;
    Scalar path;
    std::vector<UniformInfo> uniforms;
    std::vector<IntegerDef> integerDefs;
    std::vector<const FunctionDecl*> calls;
    std::vector<Scalar> counters;
    std::vector<Head> heads;
    int counterReads = 0;
    int depth = 0;
  };

  Saved Save() {
    // Copying the state is work too: it counts against the limit that unrolling has (a loop of loops that are
    // tried many times over would otherwise take long to be refused).
    Flat flat = Flatten();
    statements_ += static_cast<long>(flat.all.size() / 4 + 1);
    return {program_.values.size(), madeLog_.size(), std::move(flat), scopes_, frames_, loops_, guarded_, path_, out_.uniforms,
            program_.integerDefs, calls_, counters_, heads_, counterReads_, depth_};
  }
  void Restore(const Saved& saved) {
    program_.values.resize(saved.values);
    ForgetMade(saved.made);
    Unflatten(saved.variables);
    scopes_ = saved.scopes;
    frames_ = saved.frames;
    loops_ = saved.loops;
    guarded_ = saved.guarded;
    path_ = saved.path;
    out_.uniforms = saved.uniforms;
    program_.integerDefs = saved.integerDefs;
    calls_ = saved.calls;
    counters_ = saved.counters;
    counterReads_ = saved.counterReads;
    heads_ = saved.heads;
    depth_ = saved.depth;
  }

  static bool HasAttribute(const Stmt& s, const char* name) {
    return std::any_of(s.attributes.begin(), s.attributes.end(), [&](const Attribute& a) { return a.name == name; });
  }
  static const Attribute* FindAttribute(const Stmt& s, const char* name) {
    for (const Attribute& a : s.attributes) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }

  // A uniform that lives in an i# or b# register, named by the expression.
  UniformInfo* SpecialUniform(const Expr& e, char set) {
    if (e.kind != Expr::Kind::Name) return nullptr;
    const int id = Find(e.text);
    if (id < 0 || variables_[static_cast<size_t>(id)].uniform < 0) return nullptr;
    UniformInfo& u = out_.uniforms[static_cast<size_t>(variables_[static_cast<size_t>(id)].uniform)];
    return u.registerSet == set ? &u : nullptr;
  }

  // for (k = 0; k < n; k++) with n an int in i#: rep i# itself counts the passes. The i# register, or -1.
  int CountingRegister(const Stmt& s) {
    if (s.kind != Stmt::Kind::For || !s.expression || !s.step || s.expression->kind != Expr::Kind::Binary ||
        s.expression->text != "<" || s.expression->operands[0]->kind != Expr::Kind::Name) {
      return -1;
    }
    UniformInfo* u = SpecialUniform(*s.expression->operands[1], 'i');
    if (!u) return -1;
    const std::string& counter = s.expression->operands[0]->text;
    const Expr& step = *s.step;
    const bool increments =
        (step.kind == Expr::Kind::Increment && step.text == "++" && step.operands[0]->kind == Expr::Kind::Name &&
         step.operands[0]->text == counter) ||
        (step.kind == Expr::Kind::Assign && step.text == "+=" && step.operands[0]->kind == Expr::Kind::Name &&
         step.operands[0]->text == counter && step.operands[1]->kind == Expr::Kind::Number && step.operands[1]->number == 1);
    if (!increments) {
      Fail(s.where, "a loop over '" + u->name + "' in i" + std::to_string(u->registerIndex) +
                        " counts with its counter from 0 up by 1 (for (int k = 0; k < " + u->name + "; k++))");
    }
    u->used = true;
    return u->registerIndex;
  }

  Scalar& At(const StateRef& r) {
    if (r.variable == -1) return frames_.back().result[static_cast<size_t>(r.position)];
    if (r.variable == -2) return frames_.back().done;
    return variables_[static_cast<size_t>(r.variable)].s[static_cast<size_t>(r.position)];
  }
  static bool SameScalar(const Scalar& a, const Scalar& b) {
    if (a.IsLiteral() || b.IsLiteral()) {
      return a.IsLiteral() && b.IsLiteral() && (a.negate ? -a.literal : a.literal) == (b.negate ? -b.literal : b.literal);
    }
    return a.value == b.value && a.component == b.component && a.negate == b.negate;
  }
  struct State {
    Flat variables;
    Scalars result;
    Scalar done;
  };
  State Snapshot() const { return {Flatten(), frames_.back().result, frames_.back().done}; }
  // The places whose scalars differ from the snapshot (variables declared since are out of scope by now).
  std::vector<StateRef> ChangedSince(const State& before) const {
    std::vector<StateRef> changed;
    for (size_t v = 0; v + 1 < before.variables.start.size(); ++v) {
      const size_t first = before.variables.start[v];
      for (size_t p = 0; p < before.variables.start[v + 1] - first; ++p) {
        if (!SameScalar(before.variables.all[first + p], variables_[v].s[p])) changed.push_back({static_cast<int>(v), static_cast<int>(p)});
      }
    }
    for (size_t p = 0; p < before.result.size(); ++p) {
      if (!SameScalar(before.result[p], frames_.back().result[p])) changed.push_back({-1, static_cast<int>(p)});
    }
    if (!SameScalar(before.done, frames_.back().done)) changed.push_back({-2, 0});
    std::sort(changed.begin(), changed.end());
    return changed;
  }
  void SetState(const State& state) {
    for (size_t v = 0; v + 1 < state.variables.start.size(); ++v) {
      variables_[v].s.assign(state.variables.all.begin() + state.variables.start[v], state.variables.all.begin() + state.variables.start[v + 1]);
    }
    frames_.back().result = state.result;
    frames_.back().done = state.done;
  }

  // Values made since the mark are shared no more (they run in a block that has closed, or were lowered only
  // to see what they change).
  void ForgetMade(size_t mark) {
    while (madeLog_.size() > mark) {
      made_.erase(madeLog_.back());
      madeLog_.pop_back();
    }
  }

  // A value that no equal-operation sharing may merge: flow control, Vars and their writes.
  int EmitEffect(Value value) {
    if (program_.values.size() >= kMaxValues) Fail(value.where, "the shader is too large");
    program_.values.push_back(std::move(value));
    return static_cast<int>(program_.values.size()) - 1;
  }
  void Flow(Op op, const Location& where, Comparison compare = Comparison::None, const Scalars& operands = {}, int reg = -1) {
    Value v;
    v.op = op;
    v.width = 0;
    v.compare = compare;
    v.registerIndex = reg;
    v.where = where;
    for (const Scalar& x : operands) v.sources.push_back(MakeOperand({x}, where));
    EmitEffect(v);
  }

  // Registers for the places, four scalars to a Var; returns the scalar that reads each.
  Scalars NewVars(size_t count, const Location& where) {
    Scalars out;
    for (size_t at = 0; at < count; at += 4) {
      Value v;
      v.op = Op::Var;
      v.width = static_cast<int>(std::min<size_t>(4, count - at));
      v.where = where;
      const Scalars parts = Components(EmitEffect(v), v.width);
      out.insert(out.end(), parts.begin(), parts.end());
    }
    return out;
  }

  // Writes the places' current scalars into their Vars, all read before any is written (a swap stays a swap).
  // Only the places in `only` (sorted) when given. Returns the writes.
  std::vector<int> AssignVars(const std::vector<StateRef>& places, const Scalars& vars, const Location& where,
                              const std::vector<StateRef>* only = nullptr) {
    std::vector<Value> writes;
    std::set<int> targets;
    for (const Scalar& x : vars) targets.insert(x.value);
    for (size_t at = 0; at < places.size(); at += 4) {
      // One write per value the new scalars come from (numbers together), masked to the components it sets.
      std::map<std::pair<int, bool>, std::vector<int>> sources;
      std::vector<int> numbered;
      std::vector<float> numbers;
      for (size_t k = at; k < std::min(places.size(), at + 4); ++k) {
        const Scalar& x = At(places[k]);
        if (SameScalar(x, vars[k]) || (only && !std::binary_search(only->begin(), only->end(), places[k]))) continue;
        const int j = static_cast<int>(k - at);
        if (x.IsLiteral()) {
          numbered.push_back(j);
          numbers.push_back(x.negate ? -x.literal : x.literal);
        } else {
          sources[{x.value, x.negate}].push_back(j);
        }
      }
      auto write = [&](Operand operand, const std::vector<int>& components) {
        if (targets.count(operand.value)) {  // read it before any Var is written
          Value copy;
          copy.op = Op::Mov;
          copy.width = program_.values[static_cast<size_t>(operand.value)].width;
          Operand whole;
          whole.value = operand.value;
          copy.sources = {whole};
          copy.where = where;
          operand.value = EmitEffect(copy);
        }
        for (int j = 0; j < 4; ++j) {
          if (std::find(components.begin(), components.end(), j) == components.end()) operand.swizzle[j] = operand.swizzle[components[0]];
        }
        Value w;
        w.op = Op::Assign;
        w.width = program_.values[static_cast<size_t>(vars[at].value)].width;
        w.target = vars[at].value;
        for (int j : components) w.writeMask = static_cast<uint8_t>(w.writeMask | (1 << j));
        w.sources = {operand};
        w.where = where;
        writes.push_back(w);
      };
      if (!numbered.empty()) {
        Operand operand;
        operand.value = LiteralValue(numbers, where);
        for (size_t n = 0; n < numbered.size(); ++n) operand.swizzle[numbered[n]] = static_cast<uint8_t>(n);
        write(operand, numbered);
      }
      for (const auto& [key, components] : sources) {
        Operand operand;
        operand.value = key.first;
        operand.negate = key.second;
        for (int j : components) {
          const size_t k = at + static_cast<size_t>(j);
          operand.swizzle[j] = At(places[k]).component;
        }
        write(operand, components);
      }
    }
    std::vector<int> emitted;
    for (Value& w : writes) emitted.push_back(EmitEffect(std::move(w)));
    return emitted;
  }
  void ReadVars(const std::vector<StateRef>& places, const Scalars& vars) {
    for (size_t k = 0; k < places.size(); ++k) At(places[k]) = vars[k];
  }

  static void Merge(std::vector<StateRef>& into, const std::vector<StateRef>& more) {
    into.insert(into.end(), more.begin(), more.end());
    std::sort(into.begin(), into.end());
    into.erase(std::unique(into.begin(), into.end()), into.end());
  }

  // The places a statement may change, over-estimated from its text: every variable it assigns by name (all of
  // it), the function's result and returned flag where it returns, the innermost loop's flags where it breaks or
  // continues, and where it calls a function of the shader, the statics and the variables passed (out
  // parameters). Sorted.
  std::vector<StateRef> MayChange(const Stmt& s) {
    std::set<int> variables;
    bool returns = false;
    parts_.clear();
    MayChange(s, variables, returns);
    std::vector<StateRef> places = parts_;
    for (int v : variables) {
      for (size_t p = 0; p < variables_[static_cast<size_t>(v)].s.size(); ++p) places.push_back({v, static_cast<int>(p)});
    }
    if (returns) {
      for (size_t p = 0; p < frames_.back().result.size(); ++p) places.push_back({-1, static_cast<int>(p)});
      places.push_back({-2, 0});
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
  }
  void MayChange(const Stmt& s, std::set<int>& variables, bool& returns) {
    if (s.kind == Stmt::Kind::Return) returns = true;
    if ((s.kind == Stmt::Kind::Break || s.kind == Stmt::Kind::Continue) && !loops_.empty()) {
      variables.insert(loops_.back().broken);
      variables.insert(loops_.back().continued);
    }
    if (s.expression) MayChange(*s.expression, variables);
    if (s.step) MayChange(*s.step, variables);
    if (s.init) MayChange(*s.init, variables, returns);
    for (const VarDecl& d : s.declarations) {
      if (d.initializer) MayChange(*d.initializer, variables);
    }
    for (const auto& inner : s.body) MayChange(*inner, variables, returns);
  }
  void MayChange(const Expr& e, std::set<int>& variables) {
    auto root = [&](const Expr* x) {
      while ((x->kind == Expr::Kind::Member || x->kind == Expr::Kind::Index) && !x->operands.empty()) x = x->operands[0].get();
      if (x->kind != Expr::Kind::Name) return;
      const int id = Find(x->text);
      if (id >= 0 && variables_[static_cast<size_t>(id)].uniform < 0) variables.insert(id);
    };
    if ((e.kind == Expr::Kind::Assign || e.kind == Expr::Kind::Increment) && !e.operands.empty() && !Members(*e.operands[0])) {
      root(e.operands[0].get());
    }
    if (e.kind == Expr::Kind::Call &&
        std::any_of(unit_.functions.begin(), unit_.functions.end(), [&](const auto& f) { return f->name == e.text; })) {
      for (const auto& [name, id] : scopes_.front()) {
        if (variables_[static_cast<size_t>(id)].uniform < 0) variables.insert(id);
      }
      for (const auto& o : e.operands) root(o.get());
    }
    for (const auto& o : e.operands) MayChange(*o, variables);
  }

  // A variable's members and swizzles (no index) as the places they name, added to parts_.
  bool Members(const Expr& e) {
    std::vector<const Expr*> chain;
    const Expr* x = &e;
    for (; x->kind == Expr::Kind::Member; x = x->operands[0].get()) chain.push_back(x);
    if (x->kind != Expr::Kind::Name) return false;
    const int id = Find(x->text);
    if (id < 0 || variables_[static_cast<size_t>(id)].uniform >= 0) return false;
    Type type = variables_[static_cast<size_t>(id)].type;
    std::vector<int> positions;
    for (int i = 0; i < ScalarCount(type); ++i) positions.push_back(i);
    for (auto m = chain.rbegin(); m != chain.rend(); ++m) {
      std::vector<int> picks;
      type = MemberType(type, (*m)->text, (*m)->where, picks);
      std::vector<int> picked;
      for (int p : picks) picked.push_back(positions[static_cast<size_t>(p)]);
      positions = picked;
    }
    for (int p : positions) parts_.push_back({id, p});
    return true;
  }

  // Whether a loop's body holds a way out: a break of this loop, a return or a discard.
  static bool Leaves(const Stmt& s, bool nested = false) {
    if (s.kind == Stmt::Kind::Return || s.kind == Stmt::Kind::Discard || (s.kind == Stmt::Kind::Break && !nested)) return true;
    const bool loop = s.kind == Stmt::Kind::For || s.kind == Stmt::Kind::While || s.kind == Stmt::Kind::Do;
    return std::any_of(s.body.begin(), s.body.end(), [&](const StmtPtr& inner) { return Leaves(*inner, nested || loop); });
  }

  // Expression nodes of a statement, and whether it holds a loop, a sample at an explicit level, or an
  // operation that needs the neighbouring pixels' values.
  struct Shape {
    int size = 0;
    bool loop = false;
    bool explicitLevel = false;
    bool gradients = false;
  };
  static void Measure(const Expr& e, Shape& shape) {
    ++shape.size;
    if (e.kind == Expr::Kind::Call) {
      if (e.text == "tex2Dlod" || e.text == "tex2Dgrad" || (e.text == "tex2D" && e.operands.size() == 4)) shape.explicitLevel = true;
      if (e.text == "tex2D" || e.text == "tex2Dbias" || e.text == "tex2Dproj" || e.text == "ddx" || e.text == "ddy") {
        shape.gradients = shape.gradients || !(e.text == "tex2D" && e.operands.size() == 4);
      }
    }
    for (const auto& o : e.operands) Measure(*o, shape);
  }
  static void Measure(const Stmt& s, Shape& shape) {
    ++shape.size;
    if (s.kind == Stmt::Kind::For || s.kind == Stmt::Kind::While || s.kind == Stmt::Kind::Do) shape.loop = true;
    if (s.expression) Measure(*s.expression, shape);
    if (s.step) Measure(*s.step, shape);
    if (s.init) Measure(*s.init, shape);
    for (const VarDecl& d : s.declarations) {
      if (d.initializer) Measure(*d.initializer, shape);
    }
    for (const auto& inner : s.body) Measure(*inner, shape);
  }

  // Whether an if on a value known only when the shader runs becomes a branch. [branch] and [flatten] decide;
  // otherwise a branch is taken where the model has one and a side samples at an explicit level or holds a
  // loop, or the sides are large (more than 48 expression nodes), since then skipping the side untaken saves
  // more than the branch costs; small sides are flattened into selects. A side that samples with implicit
  // gradients (tex2D, ddx) stays flattened, as gradients inside a branch are undefined where neighbours part.
  bool WillBranch(const Stmt& s) {
    const bool canBranch = target_.major >= 3;
    if (const Attribute* branch = FindAttribute(s, "branch")) {
      if (!canBranch) {
        Fail(branch->where, target_.Name() + " cannot branch on a value known only when the shader runs; [branch] "
                            "cannot be honoured" + (target_.pixel ? "" : " (vs_2_0 branches on bool constants in b# only)"));
      }
      return true;
    }
    if (HasAttribute(s, "flatten") || !canBranch) return false;
    Shape shape;
    for (const auto& side : s.body) Measure(*side, shape);
    if (shape.gradients && target_.pixel) return false;
    return shape.explicitLevel || shape.loop || shape.size > 48;
  }

  // An if on a condition known only when the shader runs, or on a bool in b# (`boolRegister`), as a branch.
  void RealIf(const Stmt& s, const Scalar& c, int boolRegister = -1) {
    const Location& where = s.where;
    const Nesting nesting(*this, where, false);
    const bool hasElse = s.body.size() > 1;
    const State before = Snapshot();
    // What a side may change is read from its text (lowering it twice would double the work at every level of
    // if-else chains): the else side's, whose values the then side must write too; without an else, the then
    // side's, whose Vars take their values before the if. Writes that turn out not to be needed are dropped.
    std::vector<StateRef> foreseen = MayChange(*s.body[hasElse ? 1 : 0]);
    Comparison compare = Comparison::Ne;
    Scalars operands = {c, Number(0)};
    if (boolRegister < 0) ComparisonOperands(*s.expression, compare, operands);
    Scalars vars;
    std::vector<int> early;  // writes made before the other side was lowered
    if (!hasElse) {
      vars = NewVars(foreseen.size(), where);
      early = AssignVars(foreseen, vars, where);
    }
    if (boolRegister >= 0) Flow(Op::If, where, Comparison::None, {}, boolRegister);
    else Flow(Op::If, where, compare, operands);
    const size_t made = madeLog_.size();
    Branch(*s.body[0]);
    const std::vector<StateRef> thenChanged = ChangedSince(before);
    std::vector<StateRef> changed = thenChanged;
    if (!hasElse) {
      Unforeseen(thenChanged, foreseen, where);
      AssignVars(foreseen, vars, where, &thenChanged);
    } else {
      Merge(foreseen, thenChanged);
      vars = NewVars(foreseen.size(), where);
      early = AssignVars(foreseen, vars, where);
      ForgetMade(made);
      SetState(before);
      Flow(Op::Else, where);
      Branch(*s.body[1]);
      const std::vector<StateRef> elseChanged = ChangedSince(before);
      Unforeseen(elseChanged, foreseen, where);
      Merge(changed, elseChanged);
      AssignVars(foreseen, vars, where, &changed);
    }
    ForgetMade(made);
    Flow(Op::EndIf, where);
    SetState(before);
    Unassign(early, foreseen, vars, changed);
    std::vector<StateRef> read;
    Scalars readVars;
    for (size_t k = 0; k < foreseen.size(); ++k) {
      if (std::binary_search(changed.begin(), changed.end(), foreseen[k])) read.push_back(foreseen[k]), readVars.push_back(vars[k]);
    }
    ReadVars(read, readVars);
  }

  void Unforeseen(const std::vector<StateRef>& changed, const std::vector<StateRef>& foreseen, const Location& where) {
    for (const StateRef& r : changed) {
      if (!std::binary_search(foreseen.begin(), foreseen.end(), r)) Fail(where, "internal: a change a branch makes was not foreseen");
    }
  }

  // Drops from the writes the components of places that no side changed.
  void Unassign(const std::vector<int>& writes, const std::vector<StateRef>& places, const Scalars& vars,
                const std::vector<StateRef>& needed) {
    for (int w : writes) {
      Value& v = program_.values[static_cast<size_t>(w)];
      for (size_t k = 0; k < places.size(); ++k) {
        if (vars[k].value != v.target || std::binary_search(needed.begin(), needed.end(), places[k])) continue;
        v.writeMask = static_cast<uint8_t>(v.writeMask & ~(1 << vars[k].component));
      }
    }
  }

  // a < b (and the other comparisons) of two scalars, with no effects of its own: the operands and comparison
  // that if_<compare> and break_<compare> take. Leaves the arguments as they are otherwise.
  void ComparisonOperands(const Expr& e, Comparison& compare, Scalars& operands) {
    static const std::pair<const char*, Comparison> kOps[] = {{"<", Comparison::Lt}, {">", Comparison::Gt}, {"<=", Comparison::Le},
                                                           {">=", Comparison::Ge}, {"==", Comparison::Eq}, {"!=", Comparison::Ne}};
    if (e.kind != Expr::Kind::Binary || !Pure(e)) return;
    for (const auto& [text, value] : kOps) {
      if (e.text != text) continue;
      const RValue a = Lower(*e.operands[0]), b = Lower(*e.operands[1]);
      if (!a.type.IsScalar() || !b.type.IsScalar()) return;
      compare = value;
      operands = {a.s[0], b.s[0]};
      return;
    }
  }
  // No assignment and no call of the shader's own functions (which may write statics): lowering it twice is
  // lowering it once.
  bool Pure(const Expr& e) const {
    if (e.kind == Expr::Kind::Assign || e.kind == Expr::Kind::Increment) return false;
    if (e.kind == Expr::Kind::Call &&
        std::any_of(unit_.functions.begin(), unit_.functions.end(), [&](const auto& f) { return f->name == e.text; })) {
      return false;
    }
    return std::all_of(e.operands.begin(), e.operands.end(), [&](const ExprPtr& o) { return Pure(*o); });
  }
  static Comparison Inverse(Comparison c) {
    switch (c) {
      case Comparison::Gt: return Comparison::Le;
      case Comparison::Le: return Comparison::Gt;
      case Comparison::Lt: return Comparison::Ge;
      case Comparison::Ge: return Comparison::Lt;
      case Comparison::Eq: return Comparison::Ne;
      case Comparison::Ne: return Comparison::Eq;
      default: return c;
    }
  }

  bool CanLoop() const { return !(target_.pixel && target_.major < 3); }

  // for, while and do: unrolled when the bounds are known at compile time (always with [unroll]), a rep loop
  // otherwise (always with [loop]).
  void Loop(const Stmt& s) {
    const bool unroll = HasAttribute(s, "unroll"), loop = HasAttribute(s, "loop");
    if (loop && !CanLoop()) Fail(FindAttribute(s, "loop")->where, "ps_2_0 has no loops; [loop] cannot be honoured");
    const int counting = CountingRegister(s);
    if (counting >= 0) {
      if (unroll) Fail(FindAttribute(s, "unroll")->where, "a loop counted by an i# register cannot be unrolled");
      RealLoop(s, -1, counting);
      return;
    }
    int passes = -1;
    {
      const Saved saved = Save();
      try {
        passes = UnrolledLoop(s);
        // Unrolled, a long loop would not fit model 3.0's 512 instruction slots: it stays a loop then.
        const bool large = program_.values.size() - saved.values > kMaxUnrolledValues && target_.major >= 3 && passes <= kMaxPasses;
        if (!loop && (unroll || !large)) return;
      } catch (const RunTimeBound&) {
        Restore(saved);
        if (unroll || !CanLoop()) {
          Fail(s.where, "the loop condition must be constant at every pass" +
                            std::string(unroll ? " to unroll the loop" : "; " + target_.Name() + " has no loops"));
        }
        passes = -1;
      }
      if (passes >= 0) Restore(saved);
    }
    RealLoop(s, passes);
  }

  // A pass of a real loop: the condition (unless the count is known), the body and the step.
  void Pass(const Stmt& s, const LoopState& loop, bool test) {
    variables_[static_cast<size_t>(loop.broken)].s = {Number(0)};  // a pass that broke was the last
    variables_[static_cast<size_t>(loop.continued)].s = {Number(0)};
    if (test && s.kind != Stmt::Kind::Do && s.expression) BreakUnless(*s.expression, s.where);
    loops_.push_back(loop);
    Branch(*s.body[0]);
    loops_.pop_back();
    variables_[static_cast<size_t>(loop.continued)].s = {Number(0)};
    loops_.push_back(loop);
    if (s.step) Lower(*s.step);  // after a break under a condition, its writes are kept out like the body's
    loops_.pop_back();
  }

  // Leaves the loop where the condition is false.
  void BreakUnless(const Expr& condition, const Location& where) {
    const bool guarded = guarded_;
    guarded_ = false;
    const RValue value = Lower(condition);
    if (!value.type.IsScalar()) Fail(condition.where, "a loop condition must be a scalar");
    const Scalar c = value.type.base == Type::Base::Bool ? value.s[0] : ToBool(value.s, where)[0];
    if (c.IsLiteral()) {
      if ((c.negate ? -c.literal : c.literal) == 0) Flow(Op::Break, where);
    } else {
      Comparison compare = Comparison::Ne;
      Scalars operands = {c, Number(0)};
      ComparisonOperands(condition, compare, operands);
      BreakIf(Inverse(compare), operands, where);
    }
    guarded_ = guarded;
  }
  void BreakIf(Comparison compare, const Scalars& operands, const Location& where) {
    if (target_.major < 3) {
      Fail(where, "vs_2_0 cannot leave a loop on a value known only when the shader runs (it has no break); use vs_3_0");
    }
    Flow(Op::Break, where, compare, operands);
  }

  // An integer constant register holding {count, start, step, 0}, made by defi.
  int IntegerRegister(int count, const Location& where, int start = 0, int step = 1) {
    for (const IntegerDef& d : program_.integerDefs) {
      if (d.numbers[0] == count && d.numbers[1] == start && d.numbers[2] == step) return d.index;
    }
    std::set<int> taken;
    for (const UniformInfo& u : out_.uniforms) {
      if (u.registerSet == 'i') taken.insert(u.registerIndex);
    }
    for (const IntegerDef& d : program_.integerDefs) taken.insert(d.index);
    int index = 0;
    while (taken.count(index)) ++index;
    if (index >= 16) Fail(where, "needs more than 16 integer constants (i0-i15)");
    IntegerDef def;
    def.index = index;
    def.numbers[0] = count;
    def.numbers[1] = start;
    def.numbers[2] = step;
    program_.integerDefs.push_back(def);
    return index;
  }

  static constexpr int kMaxPasses = 255;  // rep's largest count
  static constexpr size_t kMaxUnrolledValues = 384;

  // if (c) break; straight in a real loop's pass, where nothing the loop carries has changed yet and nothing
  // has left the code: the Vars hold what the loop leaves with, so break_<compare> leaves at once.
  bool DirectBreak(const Stmt& s) {
    if (s.body.size() != 1 || heads_.empty() || loops_.empty() || loops_.back().broken != heads_.back().broken) return false;
    const Stmt* inner = s.body[0].get();
    if (inner->kind == Stmt::Kind::Block && inner->body.size() == 1) inner = inner->body[0].get();
    if (inner->kind != Stmt::Kind::Break || !path_.IsLiteral() || !Inactive(s.where).IsLiteral() || !Pure(*s.expression)) return false;
    const Head& head = heads_.back();
    for (size_t k = 0; k < head.carried.size(); ++k) {
      if (!SameScalar(At(head.carried[k]), head.vars[k])) return false;
    }
    const RValue condition = Lower(*s.expression);
    if (!condition.type.IsScalar()) return false;
    const Scalar c = condition.type.base == Type::Base::Bool ? condition.s[0] : ToBool(condition.s, s.where)[0];
    if (c.IsLiteral()) return false;
    Comparison compare = Comparison::Ne;
    Scalars operands = {c, Number(0)};
    ComparisonOperands(*s.expression, compare, operands);
    BreakIf(compare, operands, s.where);
    return true;
  }

  // The models' limits on blocks of flow control inside one another: 24 in all, loops 4 deep.
  struct Nesting {
    Lowering& lowering;
    bool loop;
    Nesting(Lowering& l, const Location& where, bool isLoop) : lowering(l), loop(isLoop) {
      if (++lowering.flowDepth_ > 24) Fail(where, "flow control nested more than 24 deep");
      if (loop && ++lowering.loopDepth_ > 4) Fail(where, "loops that are not unrolled nested more than 4 deep");
    }
    ~Nesting() {
      --lowering.flowDepth_;
      if (loop) --lowering.loopDepth_;
    }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
  };

  // Whether a place that is `pre` before the loop and `head` at a pass's start is head + step at its end, with
  // a start and step that loop aL, i# can hold.
  bool CountsBy(const Scalar& pre, const Scalar& head, const Scalar& after, int& start, int& step) const {
    if (!pre.IsLiteral() || after.IsLiteral() || after.negate) return false;
    const float first = pre.negate ? -pre.literal : pre.literal;
    int offset;
    if (!OffsetOf(after, head, offset)) return false;
    if (first != std::floor(first) || first < 0 || first > 255 || offset == 0 || offset < -128 || offset > 127) return false;
    start = static_cast<int>(first);
    step = offset;
    return true;
  }

  // Whether x is base + n for a whole number n (base itself: n = 0).
  bool OffsetOf(const Scalar& x, const Scalar& base, int& n) const {
    if (SameScalar(x, base)) {
      n = 0;
      return true;
    }
    if (x.IsLiteral() || x.negate) return false;
    const Value& v = program_.values[static_cast<size_t>(x.value)];
    if (v.op != Op::Add || v.saturate || v.sources.size() != 2) return false;
    for (int k = 0; k < 2; ++k) {
      const Operand& a = v.sources[static_cast<size_t>(k)];
      const Operand& b = v.sources[static_cast<size_t>(1 - k)];
      const Value& literal = program_.values[static_cast<size_t>(b.value)];
      if (literal.op != Op::Literal || a.negate || a.absolute || b.absolute) continue;
      Scalar candidate;
      candidate.value = a.value;
      candidate.component = a.swizzle[x.component];
      if (!SameScalar(candidate, base)) continue;
      float number = literal.literal[b.swizzle[x.component]];
      if (b.negate) number = -number;
      if (number != std::floor(number)) return false;
      n = static_cast<int>(number);
      return true;
    }
    return false;
  }

  // A loop that stays a loop: rep with the count known (`passes`) or the most passes the model runs, leaving
  // with break_<compare> where the condition fails or a break under a condition was taken. Values that one pass
  // changes are carried in Vars from pass to pass.
  void RealLoop(const Stmt& s, int passes, int countRegister = -1) {
    const Location& where = s.where;
    if (passes > kMaxPasses) {
      Fail(where, "the loop runs " + std::to_string(passes) + " passes; a loop that is not unrolled runs at most " +
                      std::to_string(kMaxPasses));
    }
    if (target_.major < 3 && passes < 0 && countRegister < 0) {
      Fail(where, "vs_2_0 loops only a number of times known at compile time (rep i#); this loop's condition is "
                  "known only when the shader runs; use vs_3_0");
    }
    const Nesting nesting(*this, where, true);
    scopes_.emplace_back();
    if (s.init) Statement(*s.init);
    if (countRegister >= 0) {
      const Expr& counter = *s.expression->operands[0];
      const RValue start = Lower(counter);
      if (!start.type.IsScalar() || !start.s[0].IsLiteral() || start.s[0].literal != 0) {
        Fail(counter.where, "the counter of a loop counted by an i# register starts at 0");
      }
    }
    LoopState loop;
    loop.broken = NewFlag();
    loop.continued = NewFlag();
    const bool test = passes < 0 && countRegister < 0;
    // The places a pass changes, found by lowering a pass on Vars until no more appear.
    std::vector<StateRef> carried;
    int counter = -1, start = 0, step = 0;  // a place that starts at `start` and grows by `step` a pass: aL
    for (int round = 0;; ++round) {
      const Saved saved = Save();
      Scalars pre;
      for (const StateRef& r : carried) pre.push_back(At(r));
      const Scalars heads = NewVars(carried.size(), where);
      ReadVars(carried, heads);
      const State head = Snapshot();
      counters_.push_back(Number(0));  // the counter is not known yet: any index passes as one
      ++guessing_;
      heads_.push_back({loop.broken, carried, heads});
      Pass(s, loop, test);
      heads_.pop_back();
      --guessing_;
      counters_.pop_back();
      counter = -1;
      for (size_t k = 0; k < carried.size() && counter < 0 && countRegister < 0; ++k) {
        if (CountsBy(pre[k], heads[k], At(carried[k]), start, step)) counter = static_cast<int>(k);
      }
      const size_t before = carried.size();
      std::vector<StateRef> changed = ChangedSince(head);
      changed.erase(std::remove_if(changed.begin(), changed.end(), [&](const StateRef& r) {
        return r.variable == loop.broken || r.variable == loop.continued;
      }), changed.end());
      Merge(carried, changed);
      Restore(saved);
      if (carried.size() == before) break;
      if (round > 64) Fail(where, "the loop is too complex");
    }
    const Scalars vars = NewVars(carried.size(), where);
    AssignVars(carried, vars, where);
    ReadVars(carried, vars);
    const size_t repAt = program_.values.size();
    Flow(Op::Rep, where);
    const size_t made = madeLog_.size();
    counters_.push_back(counter >= 0 ? vars[static_cast<size_t>(counter)] : Number(0));
    const int readsBefore = counterReads_;
    heads_.push_back({loop.broken, carried, vars});
    Pass(s, loop, test);
    heads_.pop_back();
    counters_.pop_back();
    // A loop whose counter indexes a uniform array is a loop aL, so that those reads are c[aL + n]; rep otherwise.
    const bool relative = counterReads_ > readsBefore;
    counterReads_ = readsBefore;
    const int count = passes < 0 ? kMaxPasses : passes;
    program_.values[repAt].loopRelative = relative;
    program_.values[repAt].registerIndex = countRegister >= 0 ? countRegister
                                           : relative         ? IntegerRegister(count, where, start, step)
                                                              : IntegerRegister(count, where);
    const Scalar broken = Flag(loop.broken);  // made in the pass, so the writes below leave it as it is
    AssignVars(carried, vars, where);
    ReadVars(carried, vars);
    // Leave after a pass that took a break, or returned.
    if (IsOne(broken)) Flow(Op::Break, where);
    else if (!broken.IsLiteral()) BreakIf(Comparison::Ne, {broken, Number(0)}, where);
    const Scalar done = frames_.back().done;
    if (!done.IsLiteral()) BreakIf(Comparison::Ne, {done, Number(0)}, where);
    if (s.kind == Stmt::Kind::Do && s.expression && test) BreakUnless(*s.expression, where);
    Flow(Op::EndRep, where);
    program_.values.back().loopRelative = relative;
    ForgetMade(made);
    scopes_.pop_back();
  }

  // Loops run at compile time: every pass is lowered in turn, so the condition must be constant at each pass.
  // Returns the number of passes.
  int UnrolledLoop(const Stmt& s) {
    int passes = 0;
    if (!s.expression && !Leaves(*s.body[0])) Fail(s.where, "the loop never ends: it has no condition, break or return");
    scopes_.emplace_back();
    if (s.init) Statement(*s.init);
    const bool testFirst = s.kind != Stmt::Kind::Do;
    // A break or continue under a condition known only when the shader runs sets its flag there; the writes of
    // later passes then count only where the flags are clear.
    LoopState loop;
    loop.broken = NewFlag();
    loop.continued = NewFlag();
    for (int pass = 0;; ++pass) {
      if (pass >= kMaxUnroll) {
        // One left by a break (or return) under a condition known only when the shader runs: a real loop.
        if (!HasAttribute(s, "unroll") && (!Flag(loop.broken).IsLiteral() || !frames_.back().done.IsLiteral())) throw RunTimeBound();
        Fail(s.where, "the loop runs more than " + std::to_string(kMaxUnroll) + " times");
      }
      if (testFirst && !LoopCondition(s)) break;
      variables_[static_cast<size_t>(loop.continued)].s = {Number(0)};
      loops_.push_back(loop);
      Branch(*s.body[0]);
      ++passes;
      loops_.pop_back();
      if (IsOne(Flag(loop.broken)) || Returned()) break;
      variables_[static_cast<size_t>(loop.continued)].s = {Number(0)};
      // The counting itself is not guarded: the bounds stay constant.
      loops_.push_back(loop);
      const bool guarded = guarded_;
      guarded_ = false;
      if (s.step) Lower(*s.step);
      const bool more = testFirst || LoopCondition(s);
      guarded_ = guarded;
      loops_.pop_back();
      if (!more) break;
    }
    scopes_.pop_back();
    return passes;
  }

  bool LoopCondition(const Stmt& s) {
    if (!s.expression) return true;
    const bool guarded = guarded_;
    guarded_ = false;
    struct Restore {
      bool& flag;
      bool value;
      ~Restore() { flag = value; }
    } restore{guarded_, guarded};
    const RValue condition = Lower(*s.expression);
    if (!condition.type.IsScalar()) Fail(s.expression->where, "a loop condition must be a scalar");
    const Scalar c = condition.type.base == Type::Base::Bool ? condition.s[0] : ToBool(condition.s, s.where)[0];
    if (!c.IsLiteral()) throw RunTimeBound();
    return (c.negate ? -c.literal : c.literal) != 0;
  }


  // ---- expressions --------------------------------------------------------------------------------------

  // One of the places an index known only when the shader runs may name.
  struct Choice {
    std::vector<int> positions;
    Scalar from = Number(1);  // 1 where the index is at least this choice's (the later choice wins a read)
    Scalar only = Number(1);  // 1 where the index names exactly this choice (a write goes there)
  };

  struct Place {
    int variable = -1;
    std::vector<int> positions;  // scalar indices in the variable
    Type type;
    std::vector<Choice> choices;  // empty: positions is the place; else one per element a run-time index names
  };

  Place LValue(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Name: {
        const int id = Find(e.text);
        if (id < 0) Fail(e.where, "undeclared name '" + e.text + "'");
        const Variable& v = variables_[static_cast<size_t>(id)];
        if (v.uniform >= 0) Fail(e.where, "cannot assign to uniform '" + e.text + "'");
        if (v.isConst) Fail(e.where, "cannot assign to constant '" + e.text + "'");
        Place place;
        place.variable = id;
        place.type = v.type;
        for (int i = 0; i < ScalarCount(v.type); ++i) place.positions.push_back(i);
        return place;
      }
      case Expr::Kind::Member: {
        Place base = LValue(*e.operands[0]);
        std::vector<int> picks;
        base.type = MemberType(base.type, e.text, e.where, picks);
        std::set<int> seen;
        for (int p : picks) {
          if (!seen.insert(p).second) Fail(e.where, "a write mask names a component twice");
        }
        Pick(base, picks);
        return base;
      }
      case Expr::Kind::Index: {
        Place base = LValue(*e.operands[0]);
        const RValue index = Lower(*e.operands[1]);
        const int count = Elements(base.type, e.operands[1]->where);
        if (!RunTime(index)) {
          std::vector<int> picks;
          base.type = ElementAt(base.type, ConstantIndex(index, e.operands[1]->where, count), picks);
          Pick(base, picks);
          return base;
        }
        // Every element is a choice, once for each choice the place already had.
        if (base.choices.empty()) base.choices.push_back({base.positions, Number(1), Number(1)});
        const Scalars from = AtLeast(index, count, e.where);
        // Exactly k: at least k and not at least k + 1 (the last element: at least it).
        Scalars exactly = Add(Scalars(from.begin(), from.end() - 1), Negate(Scalars(from.begin() + 1, from.end())), e.where);
        exactly.push_back(from.back());
        std::vector<Choice> choices;
        Type element;
        for (const Choice& outer : base.choices) {
          const Scalars outerFrom = Mul(Repeat(outer.from, from.size()), from, e.where);
          const Scalars outerOnly = Mul(Repeat(outer.only, exactly.size()), exactly, e.where);
          for (int k = 0; k < count; ++k) {
            std::vector<int> picks;
            element = ElementAt(base.type, k, picks);
            Choice choice;
            for (int p : picks) choice.positions.push_back(outer.positions[static_cast<size_t>(p)]);
            choice.from = outerFrom[static_cast<size_t>(k)];
            choice.only = outerOnly[static_cast<size_t>(k)];
            choices.push_back(std::move(choice));
          }
        }
        base.type = element;
        base.choices = std::move(choices);
        base.positions = base.choices[0].positions;
        return base;
      }
      default:
        Fail(e.where, "the left side of an assignment must be a variable");
    }
  }

  // A member or swizzle of a type: the scalars it picks from the flattened value.
  Type MemberType(const Type& type, const std::string& name, const Location& where, std::vector<int>& picks) {
    if (type.base == Type::Base::Struct && type.elements == 0) {
      int offset = 0;
      for (const auto& member : type.structure->members) {
        const int count = ScalarCount(member.type);
        if (member.name == name) {
          for (int i = 0; i < count; ++i) picks.push_back(offset + i);
          return member.type;
        }
        offset += count;
      }
      Fail(where, "'" + TypeName(type) + "' has no member '" + name + "'");
    }
    if (type.IsNumeric() && type.elements == 0 && !type.matrix) {
      std::vector<int> letters;
      if (!SwizzleLetters(name, type.columns, letters)) Fail(where, "'" + name + "' is not a swizzle of '" + TypeName(type) + "'");
      picks = letters;
      return letters.size() == 1 ? ScalarType(type.base) : VectorType(type.base, static_cast<int>(letters.size()));
    }
    if (type.matrix && type.elements == 0 && !name.empty() && name[0] == '_') {
      // _m00 (from 0) or _11 (from 1), repeated.
      size_t at = 0;
      while (at < name.size()) {
        int r, c;
        if (name.compare(at, 2, "_m") == 0 && at + 3 < name.size()) {
          r = name[at + 2] - '0';
          c = name[at + 3] - '0';
          at += 4;
        } else if (at + 2 < name.size()) {
          r = name[at + 1] - '1';
          c = name[at + 2] - '1';
          at += 3;
        } else {
          r = c = -1;
          at = name.size();
        }
        if (r < 0 || r >= type.rows || c < 0 || c >= type.columns || picks.size() >= 4) {
          Fail(where, "'" + name + "' is not a component of '" + TypeName(type) + "'");
        }
        picks.push_back(r * type.columns + c);
      }
      return picks.size() == 1 ? ScalarType(type.base) : VectorType(type.base, static_cast<int>(picks.size()));
    }
    Fail(where, "'" + TypeName(type) + "' has no member '" + name + "'");
  }

  // uniform[i] with an i known only when a vertex shader runs: read through a0. Null when the index is constant
  // or the base is not a uniform array.
  const RValue* RelativeIndex(const Expr& e) {
    const Expr& base = *e.operands[0];
    if (base.kind != Expr::Kind::Name) return nullptr;
    if (const RValue* byCounter = CounterIndex(e)) return byCounter;
    if (target_.pixel) return nullptr;
    const int id = Find(base.text);
    if (id < 0 || variables_[static_cast<size_t>(id)].uniform < 0 || variables_[static_cast<size_t>(id)].type.elements == 0 ||
        variables_[static_cast<size_t>(id)].type.base == Type::Base::Sampler) {
      return nullptr;
    }
    const RValue index = Lower(*e.operands[1]);
    if (!index.type.IsScalar() || index.s[0].IsLiteral()) return nullptr;
    const int uniform = variables_[static_cast<size_t>(id)].uniform;
    UniformInfo& u = out_.uniforms[static_cast<size_t>(uniform)];
    u.used = true;
    const Type element = u.type.Element();
    const int perElement = RegistersPerElement(element, u.rowMajor);
    const Scalars scaled = perElement == 1 ? Scalars{index.s[0]} : Mul({index.s[0]}, {Number(static_cast<float>(perElement))}, e.where);
    relative_.type = element;
    relative_.s.clear();
    std::vector<int> registers;
    for (int k = 0; k < perElement; ++k) {
      Value v;
      v.op = Op::UniformAt;
      v.width = 4;
      v.registerIndex = u.registerIndex + k;
      v.sources = {MakeOperand(scaled, e.where)};
      v.where = e.where;
      registers.push_back(Emit(v));
    }
    // The element's scalars where the layout puts them, relative to its first register.
    std::vector<std::pair<int, int>> places;
    Layout(element, u.rowMajor, 0, places);
    for (const auto& [reg, component] : places) {
      Scalar x;
      x.value = registers[static_cast<size_t>(reg)];
      x.component = static_cast<uint8_t>(component);
      relative_.s.push_back(x);
    }
    return &relative_;
  }

  // uniform[k + n] with k the counter of the innermost loop that aL follows: c[aL + register + n], in any model
  // with loops. Null otherwise.
  const RValue* CounterIndex(const Expr& e) {
    if (counters_.empty() || (counters_.back().IsLiteral() && guessing_ == 0)) return nullptr;
    const int id = Find(e.operands[0]->text);
    if (id < 0) return nullptr;
    const Variable& variable = variables_[static_cast<size_t>(id)];
    if (variable.uniform < 0 || variable.type.elements == 0 || variable.type.base == Type::Base::Sampler) return nullptr;
    UniformInfo& u = out_.uniforms[static_cast<size_t>(variable.uniform)];
    const Type element = u.type.Element();
    if (element.base == Type::Base::Struct || RegistersPerElement(element, u.rowMajor) != 1) return nullptr;
    const RValue index = Lower(*e.operands[1]);
    int offset = 0;
    if (!index.type.IsScalar() || index.s[0].IsLiteral()) return nullptr;
    if (!counters_.back().IsLiteral() && !OffsetOf(index.s[0], counters_.back(), offset)) return nullptr;
    if (u.registerIndex + offset < 0) return nullptr;
    u.used = true;
    ++counterReads_;
    Value v;
    v.op = Op::UniformAt;
    v.width = 4;
    v.loopRelative = true;
    v.registerIndex = u.registerIndex + offset;
    v.where = e.where;
    const int read = EmitEffect(v);  // aL differs from loop to loop: never shared
    relative_.type = element;
    relative_.s.clear();
    for (int c = 0; c < element.columns; ++c) {
      Scalar x;
      x.value = read;
      x.component = static_cast<uint8_t>(c);
      relative_.s.push_back(x);
    }
    return &relative_;
  }

  int ConstantIndex(const Expr& index, int limit) { return ConstantIndex(Lower(index), index.where, limit); }

  int ConstantIndex(const RValue& value, const Location& where, int limit) {
    if (!value.type.IsScalar() || !value.s[0].IsLiteral()) {
      Fail(where, "an index must be a constant expression here (relative addressing is not supported yet)");
    }
    const float number = value.s[0].literal;
    const int i = static_cast<int>(number);
    if (number != static_cast<float>(i) || i < 0 || i >= limit) {
      Fail(where, "index " + std::to_string(number) + " is out of range 0.." + std::to_string(limit - 1));
    }
    return i;
  }

  // Elements an index chooses among: of an array, the rows of a matrix, the components of a vector.
  static int Elements(const Type& type, const Location& where) {
    if (type.elements > 0) return type.elements;
    if (type.matrix) return type.rows;
    if (type.vector) return type.columns;
    Fail(where, "'" + TypeName(type) + "' cannot be indexed");
  }

  // Element k: its type, and the scalars it takes of the flattened value.
  static Type ElementAt(const Type& type, int k, std::vector<int>& picks) {
    if (type.elements > 0) {
      const Type element = type.Element();
      const int count = ScalarCount(element);
      for (int j = 0; j < count; ++j) picks.push_back(k * count + j);
      return element;
    }
    if (type.matrix) {
      for (int j = 0; j < type.columns; ++j) picks.push_back(k * type.columns + j);
      return VectorType(type.base, type.columns);
    }
    picks.push_back(k);
    return ScalarType(type.base);
  }

  static bool RunTime(const RValue& index) { return index.type.IsScalar() && !index.s[0].IsLiteral(); }

  static void Pick(Place& place, const std::vector<int>& picks) {
    auto pick = [&](std::vector<int>& positions) {
      std::vector<int> picked;
      for (int p : picks) picked.push_back(positions[static_cast<size_t>(p)]);
      positions = std::move(picked);
    };
    pick(place.positions);
    for (Choice& choice : place.choices) pick(choice.positions);
  }

  // For each element k, 1 where the index rounds to k or more (as mova rounds): element 0 always, the last
  // one for any index past the end. Registers cannot be indexed in these models, so an index known only when
  // the shader runs chooses among the elements with these.
  Scalars AtLeast(const RValue& index, int count, const Location& where) {
    Scalars bounds;
    for (int k = 1; k < count; ++k) bounds.push_back(Number(static_cast<float>(k) - 0.5f));
    Scalars from = {Number(1)};
    if (count > 1) {
      const Scalars above = Compare(">=", Repeat(index.s[0], bounds.size()), bounds, where);
      from.insert(from.end(), above.begin(), above.end());
    }
    return from;
  }

  // Component-wise c ? a : b, for conditions of 0 or 1.
  Scalars SelectEach(const Scalars& c, const Scalars& a, const Scalars& b, const Location& where) {
    if (std::all_of(c.begin(), c.end(), [&](const Scalar& x) { return x.value == c[0].value && x.component == c[0].component && x.negate == c[0].negate && x.literal == c[0].literal; })) {
      return Select(c[0], a, b, where);
    }
    if (target_.pixel) return Apply(Op::Cmp, {Negate(c), b, a}, where);
    const Scalars notC = Add(Negate(c), Repeat(Number(1), c.size()), where);
    return Apply(Op::Mad, {a, c, Mul(b, notC, where)}, where);
  }

  // The element of `base` a run-time index names.
  RValue ChooseElement(const RValue& base, const RValue& index, const Location& where) {
    const int count = Elements(base.type, where);
    // index - (k - 0.5) for every k from 1, a register's worth at a time.
    Scalars offsets;
    for (int k = 1; k < count; ++k) offsets.push_back(Number(0.5f - static_cast<float>(k)));
    const Scalars past = target_.pixel ? Add(Repeat(index.s[0], offsets.size()), offsets, where) : Scalars();
    RValue r;
    for (int k = 0; k < count; ++k) {
      std::vector<int> picks;
      r.type = ElementAt(base.type, k, picks);
      Scalars element;
      for (int p : picks) element.push_back(base.s[static_cast<size_t>(p)]);
      if (k == 0) {
        r.s = element;
      } else if (target_.pixel) {
        // One cmp per register: index - (k - 0.5) >= 0 takes element k.
        r.s = Apply(Op::Cmp, {Repeat(past[static_cast<size_t>(k) - 1], element.size()), element, r.s}, where);
      } else {
        r.s = Select(Compare(">=", {index.s[0]}, {Number(static_cast<float>(k) - 0.5f)}, where)[0], element, r.s, where);
      }
    }
    return r;
  }

  // Whether an expression reads a uniform's registers (a name of one, or its members and elements).
  bool ReadsUniform(const Expr& e) const {
    if (e.kind == Expr::Kind::Member || e.kind == Expr::Kind::Index) return ReadsUniform(*e.operands[0]);
    if (e.kind != Expr::Kind::Name) return false;
    const int id = Find(e.text);
    return id >= 0 && variables_[static_cast<size_t>(id)].uniform >= 0;
  }

  void Store(const Place& place, const RValue& value, const Location& where) {
    const RValue converted = Convert(value, place.type, where);
    Variable& v = variables_[static_cast<size_t>(place.variable)];
    // After a return, break or continue under a condition, a write counts only where the code still runs.
    const Scalar done = guarded_ ? Inactive(where) : Number(0);
    // A run-time index writes the element it names only: every choice's scalars in one component-wise select.
    std::vector<int> positions = place.positions;
    Scalars before, stored = converted.s, only;
    if (!place.choices.empty()) {
      positions.clear();
      stored.clear();
      for (const Choice& choice : place.choices) {
        positions.insert(positions.end(), choice.positions.begin(), choice.positions.end());
        stored.insert(stored.end(), converted.s.begin(), converted.s.end());
        only.insert(only.end(), choice.positions.size(), choice.only);
      }
    }
    for (int p : positions) before.push_back(v.s[static_cast<size_t>(p)]);
    if (!only.empty()) stored = SelectEach(only, stored, before, where);
    if (!done.IsLiteral()) stored = Select(done, before, stored, where);
    for (size_t i = 0; i < positions.size(); ++i) v.s[static_cast<size_t>(positions[i])] = stored[i];
  }

  RValue Load(const Place& place) {
    RValue value;
    value.type = place.type;
    const Variable& v = variables_[static_cast<size_t>(place.variable)];
    for (int p : place.positions) value.s.push_back(v.s[static_cast<size_t>(p)]);
    for (size_t k = 1; k < place.choices.size(); ++k) {
      Scalars element;
      for (int p : place.choices[k].positions) element.push_back(v.s[static_cast<size_t>(p)]);
      value.s = Select(place.choices[k].from, element, value.s, Location());
    }
    return value;
  }

  RValue Lower(const Expr& e) {
    if (++depth_ > 400) Fail(e.where, "expression nested too deep");
    RValue r = LowerInner(e);
    --depth_;
    return r;
  }

  RValue Arithmetic(const std::string& op, const RValue& a, const RValue& b, const Location& where) {
    const bool compare = op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=";
    const bool logical = op == "&&" || op == "||";
    if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>") {
      Fail(where, "operator '" + op + "' needs integer instructions, which models 2 and 3 do not have");
    }
    Type common = Common(a.type, b.type, where, !compare && !logical);
    if (logical) common.base = Type::Base::Bool;
    const RValue x = Convert(a, common, where), y = Convert(b, common, where);
    RValue result;
    result.type = common;
    if (compare) {
      result.type.base = Type::Base::Bool;
      result.s = Compare(op, x.s, y.s, where);
    } else if (op == "&&") {
      result.s = Mul(x.s, y.s, where);
    } else if (op == "||") {
      result.s = Apply(Op::Max, {x.s, y.s}, where);
    } else if (op == "+") {
      result.s = Add(x.s, y.s, where);
    } else if (op == "-") {
      result.s = Add(x.s, Negate(y.s), where);
    } else if (op == "*") {
      result.s = Mul(x.s, y.s, where);
    } else if (op == "%") {
      // The remainder of the quotient truncated toward zero, as fmod.
      const Scalars quotient = Truncate(Mul(x.s, Apply(Op::Rcp, {y.s}, where), where), where);
      result.s = Add(x.s, Negate(Mul(y.s, quotient, where)), where);
    } else if (op == "/") {
      result.s = Mul(x.s, Apply(Op::Rcp, {y.s}, where), where);
      if (common.base == Type::Base::Int) result.s = Truncate(result.s, where);
    }
    return result;
  }

  RValue LowerInner(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Number: {
        RValue r;
        r.type = ScalarType(e.integer ? Type::Base::Int : Type::Base::Float);
        r.s = {Number(static_cast<float>(e.number))};
        return r;
      }
      case Expr::Kind::Bool: {
        RValue r;
        r.type = ScalarType(Type::Base::Bool);
        r.s = {Number(static_cast<float>(e.number))};
        return r;
      }
      case Expr::Kind::Name: {
        const int id = Find(e.text);
        if (id < 0) Fail(e.where, "undeclared name '" + e.text + "'");
        Variable& v = variables_[static_cast<size_t>(id)];
        RValue r;
        r.type = v.type;
        if (v.uniform >= 0) {
          if (v.type.base == Type::Base::Sampler) Fail(e.where, "sampler '" + e.text + "' can only be passed to a texture lookup or a function");
          r.s = UniformScalars(v.uniform, e.where);
        } else {
          r.s = v.s;
        }
        return r;
      }
      case Expr::Kind::Unary: {
        RValue value = Lower(*e.operands[0]);
        if (!value.type.IsNumeric() || value.type.elements) Fail(e.where, "operator '" + e.text + "' needs a number, not '" + TypeName(value.type) + "'");
        if (e.text == "+") return value;
        if (e.text == "-") {
          if (value.type.base == Type::Base::Bool) value.type.base = Type::Base::Int;
          value.s = Negate(value.s);
          return value;
        }
        if (e.text == "!") {
          RValue b = Convert(value, [&] { Type t = value.type; t.base = Type::Base::Bool; return t; }(), e.where);
          b.s = Add(Negate(b.s), Repeat(Number(1), b.s.size()), e.where);
          return b;
        }
        if (e.text == "~") Fail(e.where, "operator '~' needs integer instructions, which models 2 and 3 do not have");
        Fail(e.where, "operator '" + e.text + "' is not supported yet");
      }
      case Expr::Kind::Binary: {
        if (e.text == ",") {
          Lower(*e.operands[0]);
          return Lower(*e.operands[1]);
        }
        const RValue a = Lower(*e.operands[0]);
        const RValue b = Lower(*e.operands[1]);
        return Arithmetic(e.text, a, b, e.where);
      }
      case Expr::Kind::Assign: {
        const RValue value = Lower(*e.operands[1]);
        const Place place = LValue(*e.operands[0]);
        RValue stored = value;
        if (e.text != "=") {
          const std::string op = e.text.substr(0, e.text.size() - 1);
          stored = Arithmetic(op, Load(place), value, e.where);
        }
        Store(place, stored, e.where);
        return Load(place);
      }
      case Expr::Kind::Increment: {
        const Place place = LValue(*e.operands[0]);
        const RValue before = Load(place);
        RValue one;
        one.type = ScalarType(Type::Base::Int);
        one.s = {Number(1)};
        Store(place, Arithmetic(e.text == "++" ? "+" : "-", before, one, e.where), e.where);
        return e.postfix ? before : Load(place);
      }
      case Expr::Kind::Conditional: {
        const RValue condition = Lower(*e.operands[0]);
        RValue a = Lower(*e.operands[1]);
        RValue b = Lower(*e.operands[2]);
        const Type common = Common(a.type, b.type, e.where, false);
        a = Convert(a, common, e.where);
        b = Convert(b, common, e.where);
        const size_t n = a.s.size();
        Type conditionType = common;
        conditionType.base = Type::Base::Bool;
        const RValue c = Convert(condition, condition.type.IsScalar() ? ScalarType(Type::Base::Bool) : conditionType, e.where);
        RValue r;
        r.type = common;
        for (size_t i = 0; i < n; ++i) r.s.push_back(Select(c.s[c.s.size() == 1 ? 0 : i], {a.s[i]}, {b.s[i]}, e.where)[0]);
        return r;
      }
      case Expr::Kind::Member: {
        const RValue base = Lower(*e.operands[0]);
        std::vector<int> picks;
        RValue r;
        r.type = MemberType(base.type, e.text, e.where, picks);
        for (int p : picks) r.s.push_back(base.s[static_cast<size_t>(p)]);
        return r;
      }
      case Expr::Kind::Index: {
        if (const RValue* relative = RelativeIndex(e)) return *relative;
        const RValue base = Lower(*e.operands[0]);
        const RValue index = Lower(*e.operands[1]);
        const int count = Elements(base.type, e.operands[1]->where);
        // A pixel shader has no address register for its constants.
        if (RunTime(index) && !(target_.pixel && ReadsUniform(*e.operands[0]))) return ChooseElement(base, index, e.where);
        std::vector<int> picks;
        RValue r;
        r.type = ElementAt(base.type, ConstantIndex(index, e.operands[1]->where, count), picks);
        for (int p : picks) r.s.push_back(base.s[static_cast<size_t>(p)]);
        return r;
      }
      case Expr::Kind::Cast: {
        const RValue value = Lower(*e.operands[0]);
        if (e.type.base == Type::Base::Struct || e.type.base == Type::Base::Sampler) Fail(e.where, "cannot cast to '" + TypeName(e.type) + "'");
        if (value.type.IsNumeric() && e.type.IsNumeric() && !value.type.IsScalar() && e.type.IsScalar()) {
          RValue first;
          first.type = ScalarType(value.type.base);
          first.s = {value.s[0]};
          return Convert(first, e.type, e.where, true);
        }
        return Convert(value, e.type, e.where, true);
      }
      case Expr::Kind::Constructor: {
        if (e.text == "{}") Fail(e.where, "braces only give initial values");
        RValue r;
        r.type = e.type;
        if (!e.type.IsNumeric()) Fail(e.where, "cannot construct '" + TypeName(e.type) + "'");
        const int want = e.type.Components();
        for (const auto& operand : e.operands) {
          const RValue part = Lower(*operand);
          if (!part.type.IsNumeric() || part.type.elements) Fail(operand->where, "cannot build '" + TypeName(e.type) + "' from '" + TypeName(part.type) + "'");
          RValue converted = part;
          Type as = part.type;
          as.base = e.type.base;
          converted = Convert(part, as, operand->where);
          r.s.insert(r.s.end(), converted.s.begin(), converted.s.end());
        }
        if (r.s.size() == 1 && want > 1) r.s = Repeat(r.s[0], static_cast<size_t>(want));
        if (static_cast<int>(r.s.size()) != want) {
          Fail(e.where, "'" + TypeName(e.type) + "' needs " + std::to_string(want) + " numbers, not " + std::to_string(r.s.size()));
        }
        return r;
      }
      case Expr::Kind::Call: return Call(e);
    }
    Fail(e.where, "unexpected expression");
  }

  // ---- calls --------------------------------------------------------------------------------------------

  RValue Call(const Expr& e) {
    for (const auto& f : unit_.functions) {
      if (f->name == e.text) return UserCall(e);
    }
    return Intrinsic(e);
  }

  RValue UserCall(const Expr& e) {
    const FunctionDecl* function = nullptr;
    for (const auto& f : unit_.functions) {
      // Parameters with default values may be left out (only trailing ones have them).
      size_t required = 0;
      while (required < f->parameters.size() && !f->parameters[required].defaultValue) ++required;
      if (f->name == e.text && e.operands.size() >= required && e.operands.size() <= f->parameters.size()) {
        if (!function || f->body) function = f.get();
      }
    }
    if (!function) Fail(e.where, "no '" + e.text + "' takes " + std::to_string(e.operands.size()) + " arguments");
    if (!function->body) Fail(e.where, "'" + e.text + "' is declared but not defined");
    for (const FunctionDecl* active : calls_) {
      if (active == function) Fail(e.where, "recursive call to '" + e.text + "'");
    }
    if (calls_.size() >= kMaxInlineDepth) Fail(e.where, "calls nested too deep");
    std::vector<Variable> arguments;
    std::vector<Place> writeBack;
    for (size_t i = 0; i < function->parameters.size(); ++i) {
      const Parameter& p = function->parameters[i];
      Variable v;
      v.name = p.name;
      v.type = p.type;
      if (i >= e.operands.size()) {
        // A default value sees the globals only.
        std::vector<std::map<std::string, int>> callerScopes(scopes_.begin() + 1, scopes_.end());
        scopes_.resize(1);
        v.s = Convert(Lower(*p.defaultValue), p.type, p.defaultValue->where).s;
        scopes_.insert(scopes_.end(), callerScopes.begin(), callerScopes.end());
      } else if (p.type.base == Type::Base::Sampler) {
        SamplerArgument(p, *e.operands[i], v);
      } else {
        if (p.out) writeBack.push_back(LValue(*e.operands[i]));
        if (p.in) v.s = Convert(Lower(*e.operands[i]), p.type, e.operands[i]->where).s;
        else v.s.assign(static_cast<size_t>(ScalarCount(p.type)), Number(0));
      }
      arguments.push_back(std::move(v));
    }
    // The callee sees the globals and its parameters only.
    std::vector<std::map<std::string, int>> saved(scopes_.begin() + 1, scopes_.end());
    scopes_.resize(1);
    scopes_.emplace_back();
    std::vector<int> ids;
    for (size_t i = 0; i < arguments.size(); ++i) ids.push_back(Declare(arguments[i], function->parameters[i].where));
    calls_.push_back(function);
    std::vector<LoopState> callerLoops;
    callerLoops.swap(loops_);  // a break in the callee cannot leave the caller's loop
    RValue result;
    result.type = function->returnType;
    result.s = Body(*function);
    loops_.swap(callerLoops);
    calls_.pop_back();
    std::vector<Scalars> outValues;
    for (size_t i = 0, k = 0; i < function->parameters.size(); ++i) {
      if (function->parameters[i].out) outValues.push_back(variables_[static_cast<size_t>(ids[i])].s), ++k;
    }
    scopes_.resize(1);
    scopes_.insert(scopes_.end(), saved.begin(), saved.end());
    size_t k = 0;
    for (size_t i = 0; i < function->parameters.size(); ++i) {
      if (!function->parameters[i].out) continue;
      RValue v;
      v.type = function->parameters[i].type;
      v.s = outValues[k];
      Store(writeBack[k], v, e.operands[i]->where);
      ++k;
    }
    return result;
  }

  // A sampler parameter stands for the sampler (or sampler array) it is given.
  void SamplerArgument(const Parameter& p, const Expr& argument, Variable& v) {
    if (p.out) Fail(p.where, "a sampler cannot be an out parameter");
    const auto [uniform, element] = SamplerOf(argument, "'" + p.name + "'");
    const UniformInfo& u = out_.uniforms[static_cast<size_t>(uniform)];
    Type given = element >= 0 ? u.type.Element() : u.type;
    Type wanted = p.type;
    if (wanted.samplerKind == 0 || given.samplerKind == 0) wanted.samplerKind = given.samplerKind = std::max(wanted.samplerKind, given.samplerKind);
    if (wanted != given) Fail(argument.where, "cannot convert from '" + TypeName(given) + "' to '" + TypeName(p.type) + "'");
    v.uniform = uniform;
    v.samplerElement = element;
    v.isConst = true;
  }

  void Arity(const Expr& e, size_t count) {
    if (e.operands.size() != count) {
      Fail(e.where, "'" + e.text + "' takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") + ", not " +
                        std::to_string(e.operands.size()));
    }
  }

  RValue Numeric(const Expr& e, size_t i) {
    RValue v = Lower(*e.operands[i]);
    if (!v.type.IsNumeric() || v.type.elements) Fail(e.operands[i]->where, "'" + e.text + "' needs numbers, not '" + TypeName(v.type) + "'");
    if (v.type.base != Type::Base::Float) {
      Type t = v.type;
      t.base = Type::Base::Float;
      v = Convert(v, t, e.operands[i]->where);
    }
    return v;
  }

  // Arguments converted to their common float type.
  std::vector<RValue> Same(const Expr& e, size_t count) {
    Arity(e, count);
    std::vector<RValue> args;
    for (size_t i = 0; i < count; ++i) args.push_back(Numeric(e, i));
    Type common = args[0].type;
    for (size_t i = 1; i < count; ++i) common = Common(common, args[i].type, e.where, true);
    common.base = Type::Base::Float;
    for (RValue& a : args) a = Convert(a, common, e.where);
    return args;
  }

  RValue Elementwise(const Expr& e, Op op, size_t count, bool saturate = false) {
    std::vector<RValue> args = Same(e, count);
    std::vector<Scalars> lists;
    for (const RValue& a : args) lists.push_back(a.s);
    RValue r;
    r.type = args[0].type;
    r.s = Apply(op, lists, e.where, saturate);
    return r;
  }

  RValue Vector(const Expr& e, size_t i) {
    RValue v = Numeric(e, i);
    if (v.type.matrix) Fail(e.operands[i]->where, "'" + e.text + "' needs a vector, not '" + TypeName(v.type) + "'");
    return v;
  }

  // Vector arguments `first` and first + 1 converted to their common type.
  std::pair<RValue, RValue> Vectors(const Expr& e, size_t first) {
    RValue a = Vector(e, first), b = Vector(e, first + 1);
    const Type common = Common(a.type, b.type, e.where, true);
    return {Convert(a, common, e.where), Convert(b, common, e.where)};
  }

  Scalars Sqrt(const Scalars& s, const Location& w) { return Apply(Op::Rcp, {Apply(Op::Rsq, {s}, w)}, w); }

  RValue Intrinsic(const Expr& e) {
    const std::string& name = e.text;
    const Location& w = e.where;
    auto scalarResult = [](const Scalars& s) {
      RValue r;
      r.type = ScalarType(Type::Base::Float);
      r.s = s;
      return r;
    };
    if (name == "saturate") return Elementwise(e, Op::Mov, 1, true);
    if (name == "abs") return Elementwise(e, Op::Abs, 1);
    if (name == "frac") return Elementwise(e, Op::Frc, 1);
    if (name == "exp2") return Elementwise(e, Op::Exp, 1);
    if (name == "log2") return Elementwise(e, Op::Log, 1);
    if (name == "rsqrt") return Elementwise(e, Op::Rsq, 1);
    if (name == "rcp") return Elementwise(e, Op::Rcp, 1);
    if (name == "max") return Elementwise(e, Op::Max, 2);
    if (name == "min") return Elementwise(e, Op::Min, 2);
    if (name == "pow") return Elementwise(e, Op::Pow, 2);
    if (name == "sqrt") {
      RValue r = Same(e, 1)[0];
      r.s = Sqrt(r.s, w);
      return r;
    }
    if (name == "clamp") {
      std::vector<RValue> a = Same(e, 3);
      a[0].s = Apply(Op::Min, {Apply(Op::Max, {a[0].s, a[1].s}, w), a[2].s}, w);
      return a[0];
    }
    if (name == "lerp") {
      std::vector<RValue> a = Same(e, 3);
      a[0].s = Apply(Op::Lrp, {a[2].s, a[1].s, a[0].s}, w);
      return a[0];
    }
    if (name == "dot") {
      Arity(e, 2);
      const auto [a, b] = Vectors(e, 0);
      return scalarResult(Dot(a.s, b.s, w));
    }
    if (name == "length") {
      Arity(e, 1);
      const RValue a = Vector(e, 0);
      return scalarResult(Sqrt(Dot(a.s, a.s, w), w));
    }
    if (name == "distance") {
      Arity(e, 2);
      std::vector<RValue> a = Same(e, 2);
      const Scalars d = Add(a[0].s, Negate(a[1].s), w);
      return scalarResult(Sqrt(Dot(d, d, w), w));
    }
    if (name == "normalize") {
      Arity(e, 1);
      RValue a = Vector(e, 0);
      if (a.s.size() == 3 && !AllLiteral(a.s)) {
        Value v;
        v.op = Op::Nrm;
        v.width = 3;
        v.where = w;
        // nrm reads a temporary (or a model 3 input), as the hand-written shaders keep it.
        Operand source = MakeOperand(a.s, w);
        const Op from = program_.values[static_cast<size_t>(source.value)].op;
        if (from == Op::Uniform || from == Op::Literal || (from == Op::Input && target_.major < 3)) {
          Value copy;
          copy.op = Op::Mov;
          copy.width = 3;
          copy.sources = {source};
          copy.where = w;
          source = Operand();
          source.value = Emit(copy);
        }
        v.sources = {source};
        a.s = Components(Emit(v), 3);
        return a;
      }
      const Scalars inverse = Apply(Op::Rsq, {Dot(a.s, a.s, w)}, w);
      a.s = Mul(a.s, Repeat(inverse[0], a.s.size()), w);
      return a;
    }
    if (name == "mul") return Multiply(e);
    if (name == "floor") {
      RValue r = Same(e, 1)[0];
      r.s = Floor(r.s, w);
      return r;
    }
    if (name == "ceil") {
      RValue r = Same(e, 1)[0];
      r.s = Negate(Floor(Negate(r.s), w));
      return r;
    }
    if (name == "round") {
      RValue r = Same(e, 1)[0];
      r.s = Floor(Add(r.s, Repeat(Number(0.5f), r.s.size()), w), w);
      return r;
    }
    if (name == "trunc") {
      RValue r = Same(e, 1)[0];
      r.s = Truncate(r.s, w);
      return r;
    }
    if (name == "sign") {
      RValue r = Same(e, 1)[0];
      const Scalars zero = Repeat(Number(0), r.s.size());
      r.s = Add(Compare(">", r.s, zero, w), Negate(Compare("<", r.s, zero, w)), w);
      return r;
    }
    if (name == "step") {
      std::vector<RValue> a = Same(e, 2);
      a[0].s = Compare(">=", a[1].s, a[0].s, w);
      return a[0];
    }
    if (name == "smoothstep") {
      std::vector<RValue> a = Same(e, 3);
      const Scalars range = Add(a[1].s, Negate(a[0].s), w);
      const Scalars t = Apply(Op::Mov, {Mul(Add(a[2].s, Negate(a[0].s), w), Apply(Op::Rcp, {range}, w), w)}, w, true);
      const Scalars shape = Add(Repeat(Number(3), t.size()), Mul(t, Repeat(Number(-2), t.size()), w), w);
      a[0].s = Mul(Mul(t, t, w), shape, w);
      return a[0];
    }
    if (name == "radians" || name == "degrees") {
      RValue r = Same(e, 1)[0];
      r.s = Mul(r.s, Repeat(Number(name == "radians" ? 0.0174532925f : 57.2957795f), r.s.size()), w);
      return r;
    }
    if (name == "exp" || name == "log" || name == "log10") {
      RValue r = Same(e, 1)[0];
      if (name == "exp") r.s = Apply(Op::Exp, {Mul(r.s, Repeat(Number(1.44269504f), r.s.size()), w)}, w);
      else r.s = Mul(Apply(Op::Log, {r.s}, w), Repeat(Number(name == "log" ? 0.693147181f : 0.301029996f), r.s.size()), w);
      return r;
    }
    if (name == "sin" || name == "cos") {
      RValue r = Same(e, 1)[0];
      Scalars out;
      for (const Scalar& x : r.s) out.push_back(SinCos(x, w)[name == "sin" ? 1 : 0]);
      r.s = out;
      return r;
    }
    if (name == "sincos") {
      Arity(e, 3);
      RValue x = Numeric(e, 0);
      Scalars sines, cosines;
      for (const Scalar& s : x.s) {
        const Scalars both = SinCos(s, w);
        cosines.push_back(both[0]);
        sines.push_back(both[1]);
      }
      RValue sine{x.type, sines}, cosine{x.type, cosines};
      Store(LValue(*e.operands[1]), sine, e.operands[1]->where);
      Store(LValue(*e.operands[2]), cosine, e.operands[2]->where);
      RValue none;
      none.type = ScalarType(Type::Base::Void);
      return none;
    }
    if (name == "cross") {
      std::vector<RValue> a = Same(e, 2);
      if (a[0].s.size() != 3 || a[0].type.matrix) Fail(w, "cross needs two float3");
      const Scalars& x = a[0].s;
      const Scalars& y = a[1].s;
      const Scalars left = Mul({x[1], x[2], x[0]}, {y[2], y[0], y[1]}, w);
      a[0].s = Apply(Op::Mad, {Negate({x[2], x[0], x[1]}), {y[1], y[2], y[0]}, left}, w);
      return a[0];
    }
    if (name == "reflect") {
      std::vector<RValue> a = Same(e, 2);
      const Scalar twice = Mul(Dot(a[1].s, a[0].s, w), {Number(2)}, w)[0];
      a[0].s = Apply(Op::Mad, {Negate(Repeat(twice, a[0].s.size())), a[1].s, a[0].s}, w);
      return a[0];
    }
    if (name == "faceforward") {
      std::vector<RValue> a = Same(e, 3);
      const Scalar facing = Compare("<", Dot(a[2].s, a[1].s, w), {Number(0)}, w)[0];
      a[0].s = Select(facing, a[0].s, Negate(a[0].s), w);
      return a[0];
    }
    if (name == "fmod") {
      std::vector<RValue> a = Same(e, 2);
      const Scalars quotient = Truncate(Mul(a[0].s, Apply(Op::Rcp, {a[1].s}, w), w), w);
      a[0].s = Add(a[0].s, Negate(Mul(a[1].s, quotient, w)), w);
      return a[0];
    }
    if (name == "any" || name == "all") {
      Arity(e, 1);
      const RValue a = Numeric(e, 0);
      const Scalars set = ToBool(a.s, w);
      Scalars result = {set[0]};
      for (size_t i = 1; i < set.size(); ++i) result = name == "any" ? Apply(Op::Max, {result, {set[i]}}, w) : Mul(result, {set[i]}, w);
      RValue r;
      r.type = ScalarType(Type::Base::Bool);
      r.s = result;
      return r;
    }
    if (name == "transpose") {
      Arity(e, 1);
      RValue a = Numeric(e, 0);
      if (!a.type.matrix) Fail(w, "transpose needs a matrix");
      RValue r;
      r.type = MatrixType(a.type.base, a.type.columns, a.type.rows);
      for (int i = 0; i < a.type.columns; ++i)
        for (int j = 0; j < a.type.rows; ++j) r.s.push_back(a.s[static_cast<size_t>(j * a.type.columns + i)]);
      return r;
    }
    if (name == "clip") {
      Arity(e, 1);
      Kill(Numeric(e, 0).s, w);
      RValue none;
      none.type = ScalarType(Type::Base::Void);
      return none;
    }
    if (name == "ddx" || name == "ddy") {
      if (!target_.pixel || target_.major < 3) Fail(w, name + " needs ps_3_0");
      return Elementwise(e, name == "ddx" ? Op::Dsx : Op::Dsy, 1);
    }
    RValue sampled;
    if (TextureLookup(e, sampled)) return sampled;
    if (name == "ldexp") {
      std::vector<RValue> a = Same(e, 2);
      a[0].s = Mul(a[0].s, Apply(Op::Exp, {a[1].s}, w), w);
      return a[0];
    }
    if (name == "modf") {
      Arity(e, 2);
      RValue x = Numeric(e, 0);
      const Scalars whole = Truncate(x.s, w);
      RValue integral{x.type, whole};
      Store(LValue(*e.operands[1]), integral, e.operands[1]->where);
      x.s = Add(x.s, Negate(whole), w);
      return x;
    }
    if (name == "isnan" || name == "isinf" || name == "isfinite") {
      RValue x = Same(e, 1)[0];
      const Scalars ordered = NotNan(x.s, w);
      // Finite: |x| <= FLT_MAX, false for infinities and NaN alike.
      const Scalars finite = Compare(">=", Repeat(Number(FLT_MAX), x.s.size()), Apply(Op::Abs, {x.s}, w), w);
      if (name == "isnan") x.s = Add(Negate(ordered), Repeat(Number(1), x.s.size()), w);
      else if (name == "isinf") x.s = Add(ordered, Negate(finite), w);
      else x.s = finite;
      x.type.base = Type::Base::Bool;
      return x;
    }
    if (name == "frexp") {
      Arity(e, 2);
      RValue x = Numeric(e, 0);
      const size_t n = x.s.size();
      const Scalars one = Repeat(Number(1), n);
      const Scalars magnitude = Apply(Op::Abs, {x.s}, w);
      // floor(log2 |x|) + 1, then one step either way where log2's rounding put it off by one. The logarithm is
      // held above -126 so that a zero gives finite numbers (put right at the end).
      const Scalars logarithm = Apply(Op::Max, {Apply(Op::Log, {magnitude}, w), Repeat(Number(-126), n)}, w);
      const Scalars first = Add(Floor(logarithm, w), one, w);
      const Scalars scaled = Mul(x.s, Apply(Op::Exp, {Negate(first)}, w), w);
      const Scalars size = Apply(Op::Abs, {scaled}, w);
      const Scalars step = Add(Compare(">=", size, one, w), Negate(Compare("<", size, Repeat(Number(0.5f), n), w)), w);
      const Scalars exponent = Add(first, step, w);
      const Scalars mantissa = Mul(scaled, Apply(Op::Exp, {Negate(step)}, w), w);
      const Scalars nonzero = Compare("<", Repeat(Number(0), n), magnitude, w);
      RValue e2{x.type, {}};
      for (size_t i = 0; i < n; ++i) {
        e2.s.push_back(Select(nonzero[i], {exponent[i]}, {Number(0)}, w)[0]);
        x.s[i] = Select(nonzero[i], {mantissa[i]}, {Number(0)}, w)[0];
      }
      Store(LValue(*e.operands[1]), e2, e.operands[1]->where);
      return x;
    }
    if (name == "tan") {
      RValue r = Same(e, 1)[0];
      for (Scalar& x : r.s) {
        const Scalars both = SinCos(x, w);
        x = Mul({both[1]}, Apply(Op::Rcp, {{both[0]}}, w), w)[0];
      }
      return r;
    }
    if (name == "refract") {
      Arity(e, 3);
      auto [i, n] = Vectors(e, 0);
      const RValue eta = Convert(Numeric(e, 2), ScalarType(Type::Base::Float), e.operands[2]->where);
      // k = 1 - eta^2 (1 - dot(n, i)^2); eta i - (eta dot(n, i) + sqrt(k)) n where k >= 0, else 0.
      const Scalars d = Dot(n.s, i.s, w);
      const Scalars k = Add({Number(1)}, Negate(Mul(Mul(eta.s, eta.s, w), Add({Number(1)}, Negate(Mul(d, d, w)), w), w)), w);
      const Scalars along = Add(Mul(eta.s, d, w), Sqrt(k, w), w);
      const size_t count = i.s.size();
      const Scalars bent = Add(Mul(Repeat(eta.s[0], count), i.s, w), Negate(Mul(Repeat(along[0], count), n.s, w)), w);
      const Scalar real = Compare(">=", k, {Number(0)}, w)[0];
      i.s = Select(real, bent, Repeat(Number(0), count), w);
      return i;
    }
    if (name == "determinant") {
      Arity(e, 1);
      const RValue m = Numeric(e, 0);
      if (!m.type.matrix || m.type.rows != m.type.columns) Fail(w, "determinant needs a square matrix");
      return scalarResult(Determinant(m.s, m.type.rows, w));
    }
    if (name == "lit") {
      std::vector<RValue> a = Same(e, 3);
      if (!a[0].type.IsScalar()) Fail(w, "lit takes three scalars");
      const Scalars zero = {Number(0)};
      const Scalars diffuse = Apply(Op::Max, {a[0].s, zero}, w);
      const Scalar lit = Mul(Compare(">=", a[0].s, zero, w), Compare(">=", a[1].s, zero, w), w)[0];
      const Scalars specular = Select(lit, Apply(Op::Pow, {a[1].s, a[2].s}, w), zero, w);
      RValue r;
      r.type = VectorType(Type::Base::Float, 4);
      r.s = {Number(1), diffuse[0], specular[0], Number(1)};
      return r;
    }
    Fail(w, "undeclared function '" + name + "'");
  }

  // Expansion along the first row.
  Scalars Determinant(const Scalars& m, int n, const Location& w) {
    if (n == 1) return {m[0]};
    Scalars row, cofactors;
    for (int c = 0; c < n; ++c) {
      Scalars minor;
      for (int r = 1; r < n; ++r)
        for (int k = 0; k < n; ++k) if (k != c) minor.push_back(m[static_cast<size_t>(r * n + k)]);
      const Scalar d = Determinant(minor, n - 1, w)[0];
      row.push_back(m[static_cast<size_t>(c)]);
      cofactors.push_back(c % 2 ? Negate({d})[0] : d);
    }
    return Dot(row, cofactors, w);
  }

  // tex1D, tex2D, tex3D and texCUBE, plain (with gradients as two more arguments) or with the bias, lod, grad
  // or proj suffix. False when the name is no texture lookup.
  bool TextureLookup(const Expr& e, RValue& r) {
    const std::string& name = e.text;
    const Location& w = e.where;
    static const std::pair<const char*, int> kKinds[] = {{"tex1D", 1}, {"tex2D", 2}, {"tex3D", 3}, {"texCUBE", 4}};
    int kind = 0;
    std::string suffix;
    for (const auto& [prefix, k] : kKinds) {
      if (name.compare(0, std::strlen(prefix), prefix) == 0) kind = k, suffix = name.substr(std::strlen(prefix));
    }
    if (kind == 0 || (suffix != "" && suffix != "bias" && suffix != "lod" && suffix != "grad" && suffix != "proj")) return false;
    uint8_t mode = suffix == "proj" ? 1 : suffix == "bias" ? 2 : suffix == "lod" ? 3 : suffix == "grad" ? 4 : 0;
    if (mode == 0 && e.operands.size() == 4) mode = 4;
    // Which instruction each model has: texldd in ps_3_0 only (of these), texldl in model 3, and a vertex
    // shader samples with texldl only.
    if (mode == 4 && (!target_.pixel || target_.major < 3)) Fail(w, name + " with gradients needs ps_3_0");
    if (mode == 3 && target_.major < 3) Fail(w, name + " needs a model 3 profile");
    if ((mode == 1 || mode == 2) && !target_.pixel) Fail(w, name + " needs a pixel shader");
    if (mode == 0 && !target_.pixel) {
      Fail(w, name + " needs a pixel shader; " + target_.Name() + " cannot sample with an implicit level of detail");
    }
    Arity(e, mode == 4 ? 4 : 2);
    const int coordinates = mode == 1 || mode == 2 || mode == 3 ? 4 : kind == 1 ? 1 : kind == 2 ? 2 : 3;
    const int unit = SamplerRegister(*e.operands[0], kind, name);
    RValue coordinate = Numeric(e, 1);
    coordinate = Convert(coordinate, coordinates == 1 ? ScalarType(Type::Base::Float) : VectorType(Type::Base::Float, coordinates),
                         e.operands[1]->where);
    Value v;
    v.op = Op::Tex;
    v.width = 4;
    v.sampler = unit;
    v.textureMode = mode;
    v.coordinates = static_cast<uint8_t>(coordinates);
    v.where = w;
    v.sources = {target_.major < 3 ? PlainOperand(coordinate.s, w) : MakeOperand(coordinate.s, w)};
    for (size_t k = 2; k < e.operands.size(); ++k) {
      const int width = kind == 1 ? 1 : kind == 2 ? 2 : 3;
      const RValue gradient = Convert(Numeric(e, k), width == 1 ? ScalarType(Type::Base::Float) : VectorType(Type::Base::Float, width),
                                      e.operands[k]->where);
      v.sources.push_back(MakeOperand(gradient.s, w));
    }
    r.type = VectorType(Type::Base::Float, 4);
    r.s = Components(Emit(v), 4);
    return true;
  }

  // The uniform and element a sampler expression names: a sampler, an element of a sampler array (constant
  // index), or a sampler parameter standing for either. element -1: the whole array.
  std::pair<int, int> SamplerOf(const Expr& e, const std::string& user) {
    if (e.kind == Expr::Kind::Index) {
      const auto [uniform, element] = SamplerOf(*e.operands[0], user);
      const UniformInfo& u = out_.uniforms[static_cast<size_t>(uniform)];
      if (element >= 0 || u.type.elements == 0) Fail(e.where, "'" + u.name + "' is not a sampler array");
      const RValue index = Lower(*e.operands[1]);
      if (RunTime(index)) Fail(e.operands[1]->where, "a sampler array takes constant indices only");
      return {uniform, ConstantIndex(index, e.operands[1]->where, u.type.elements)};
    }
    const int id = e.kind == Expr::Kind::Name ? Find(e.text) : -1;
    if (id < 0 || variables_[static_cast<size_t>(id)].type.base != Type::Base::Sampler) {
      Fail(e.where, "the sampler argument of " + user + " must be a sampler");
    }
    const Variable& v = variables_[static_cast<size_t>(id)];
    return {v.uniform, v.samplerElement};
  }

  // The s# register a lookup of `kind` reads; an untyped sampler takes the kind of its first lookup.
  int SamplerRegister(const Expr& e, int kind, const std::string& user) {
    const auto [uniform, element] = SamplerOf(e, user);
    UniformInfo& u = out_.uniforms[static_cast<size_t>(uniform)];
    if (element < 0 && u.type.elements > 0) Fail(e.where, "'" + u.name + "' is a sampler array; " + user + " takes one of its elements");
    if (u.type.samplerKind == 0) {
      u.type.samplerKind = kind;
      untypedSamplers_.insert(uniform);
    }
    if (u.type.samplerKind != kind) {
      Type wanted = ScalarType(Type::Base::Sampler);
      wanted.samplerKind = kind;
      Fail(e.where, "'" + u.name + "' is " + (untypedSamplers_.count(uniform) ? "used as " : "") + "a " +
                        TypeName(u.type.Element()) + "; " + user + " needs a " + TypeName(wanted));
    }
    const int index = u.registerIndex + std::max(element, 0);
    if (!target_.pixel && index > 3) Fail(e.where, "'" + u.name + "' is in s" + std::to_string(index) + "; vs_3_0 has samplers s0-s3");
    if (target_.pixel && index > 15) Fail(e.where, "'" + u.name + "' is in s" + std::to_string(index) + "; " + target_.Name() + " has samplers s0-s15");
    u.used = true;
    if (std::find(u.samplerRegisters.begin(), u.samplerRegisters.end(), index) == u.samplerRegisters.end()) {
      u.samplerRegisters.push_back(index);
    }
    return index;
  }

  // 1 where a scalar is a number, 0 where it is NaN (x - x is NaN for infinities too, so no difference serves).
  Scalars NotNan(const Scalars& s, const Location& w) {
    const size_t n = s.size();
    if (!target_.pixel) return Apply(Op::Sge, {s, s}, w);
    const Scalars one = Repeat(Number(1), n), zero = Repeat(Number(0), n);
    return Apply(Op::Cmp, {s, one, Apply(Op::Cmp, {Negate(s), one, zero}, w)}, w);
  }

  Scalars Floor(const Scalars& s, const Location& w) { return Add(s, Negate(Apply(Op::Frc, {s}, w)), w); }

  // cos and sin of x: brought into [-pi, pi] first, as sincos wants.
  Scalars SinCos(const Scalar& x, const Location& w) {
    if (x.IsLiteral()) {
      const float value = x.negate ? -x.literal : x.literal;
      return {Number(std::cos(value)), Number(std::sin(value))};
    }
    const Scalars turns = Apply(Op::Frc, {Apply(Op::Mad, {{x}, {Number(0.159154943f)}, {Number(0.5f)}}, w)}, w);
    const Scalars angle = Apply(Op::Mad, {turns, {Number(6.28318531f)}, {Number(-3.14159265f)}}, w);
    Value v;
    v.op = Op::SinCos;
    v.width = 2;
    v.where = w;
    v.sources = {MakeOperand(angle, w)};
    if (target_.major < 3) {
      // The series constants that model 2 sincos takes (D3DSINCOSCONST1 and 2).
      const float first[4] = {-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f};
      const float second[4] = {-0.020833334f, -0.12500000f, 1.0f, 0.50000000f};
      for (const float* numbers : {first, second}) {
        Value literal;
        literal.op = Op::Literal;
        literal.width = 4;
        literal.wholeRegister = true;
        std::memcpy(literal.literal, numbers, 16);
        literal.where = w;
        Operand operand;
        operand.value = Emit(literal);
        v.sources.push_back(operand);
      }
    }
    return Components(Emit(v), 2);
  }

  RValue Multiply(const Expr& e) {
    Arity(e, 2);
    RValue a = Numeric(e, 0), b = Numeric(e, 1);
    const Location& w = e.where;
    if (a.type.IsScalar() || b.type.IsScalar()) return Arithmetic("*", a, b, w);
    // Vectors act as rows on the left and columns on the right.
    const int aRows = a.type.matrix ? a.type.rows : 1, aColumns = a.type.columns;
    const int bRows = b.type.matrix ? b.type.rows : b.type.columns, bColumns = b.type.matrix ? b.type.columns : 1;
    if (aColumns != bRows) {
      Fail(w, "mul cannot multiply '" + TypeName(a.type) + "' by '" + TypeName(b.type) + "'");
    }
    RValue r;
    if (!a.type.matrix && !b.type.matrix) {
      r.type = ScalarType(Type::Base::Float);
    } else if (!a.type.matrix) {
      r.type = bColumns == 1 ? ScalarType(Type::Base::Float) : VectorType(Type::Base::Float, bColumns);
    } else if (!b.type.matrix) {
      r.type = aRows == 1 ? ScalarType(Type::Base::Float) : VectorType(Type::Base::Float, aRows);
    } else {
      r.type = MatrixType(Type::Base::Float, aRows, bColumns);
    }
    for (int i = 0; i < aRows; ++i) {
      for (int j = 0; j < bColumns; ++j) {
        Scalars row, column;
        for (int k = 0; k < aColumns; ++k) {
          row.push_back(a.s[static_cast<size_t>(i * aColumns + k)]);
          column.push_back(b.s[static_cast<size_t>(k * bColumns + j)]);
        }
        r.s.push_back(Dot(row, column, w)[0]);
      }
    }
    return r;
  }

  const TranslationUnit& unit_;
  Target target_;
  LoweredShader& out_;
  Program& program_;
  std::map<std::string, int> made_;
  std::vector<std::string> madeLog_;  // made_'s keys in the order they came
  std::vector<Variable> variables_;
  std::vector<std::map<std::string, int>> scopes_;
  std::vector<Frame> frames_;
  std::vector<LoopState> loops_;
  bool guarded_ = true;  // Store keeps what inactive code would overwrite
  Scalar path_ = Number(1);
  RValue relative_;  // RelativeIndex's result  // 1 where the statements being lowered run (branches flattened)
  std::vector<const FunctionDecl*> calls_;
  std::vector<Scalar> counters_;  // per real loop: the counter aL follows (a number: none)
  int guessing_ = 0;  // lowering a loop's pass to find what it changes
  int counterReads_ = 0;  // reads through aL made in the innermost real loop's pass
  int flowDepth_ = 0, loopDepth_ = 0;  // blocks of flow control open where lowering is
  std::vector<StateRef> parts_;  // MayChange's places named by members
  std::vector<Head> heads_;  // per real loop being lowered
  std::vector<Semantic> inputSemantics_;
  std::set<int> untypedSamplers_;  // declared `sampler`: their first lookup gave the kind
  int inputs_ = 0;
  int depth_ = 0;
  long statements_ = 0;
};

}  // namespace

void Lower(const TranslationUnit& unit, const std::string& entry, const Target& target, LoweredShader& out) {
  Lowering lowering(unit, target, out);
  lowering.Run(entry);
}

}  // namespace platform::shader::hlsl
