// A recursive-descent parser of the shader language.
#include "shader/hlsl/parser.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

namespace platform::shader::hlsl {

Type ScalarType(Type::Base base) {
  Type type;
  type.base = base;
  return type;
}
Type VectorType(Type::Base base, int components) {
  Type type = ScalarType(base);
  type.columns = components;
  type.vector = true;
  return type;
}
Type MatrixType(Type::Base base, int rows, int columns) {
  Type type = ScalarType(base);
  type.rows = rows;
  type.columns = columns;
  type.matrix = true;
  return type;
}

std::string TypeName(const Type& type) {
  std::string name;
  switch (type.base) {
    case Type::Base::Void: name = "void"; break;
    case Type::Base::Bool: name = "bool"; break;
    case Type::Base::Int: name = "int"; break;
    case Type::Base::Float: name = "float"; break;
    case Type::Base::Sampler: {
      static const char* const kSamplers[] = {"sampler", "sampler1D", "sampler2D", "sampler3D", "samplerCUBE"};
      name = kSamplers[type.samplerKind >= 0 && type.samplerKind <= 4 ? type.samplerKind : 0];
      break;
    }
    case Type::Base::Struct: name = "struct " + (type.structure ? type.structure->name : std::string()); break;
    case Type::Base::Texture: name = "texture"; break;
  }
  if (type.matrix) name += std::to_string(type.rows) + "x" + std::to_string(type.columns);
  else if (type.vector) name += std::to_string(type.columns);
  if (type.elements > 0) name += "[" + std::to_string(type.elements) + "]";
  return name;
}

int ScalarCount(const Type& type) {
  int one = 0;
  if (type.base == Type::Base::Struct && type.structure) {
    for (const auto& member : type.structure->members) one += ScalarCount(member.type);
  } else if (type.IsNumeric()) {
    one = type.Components();
  }
  return one * (type.elements > 0 ? type.elements : 1);
}

namespace {

constexpr int kMaxNesting = 200;

class Parser {
 public:
  Parser(const std::vector<Token>& tokens, TranslationUnit& unit) : tokens_(tokens), unit_(unit) {}

  void Unit() {
    while (!AtEnd()) {
      if (Accept(";")) continue;
      if (Peek().text == "struct" && Peek(2).text == "{") {
        StructDefinition();
        Expect(";");
        continue;
      }
      if (Peek().text == "typedef") {
        Typedef();
        continue;
      }
      if ((Peek().text == "technique" || Peek().text == "technique9" || Peek().text == "technique10") &&
          Peek(1).kind == TokenKind::Identifier) {
        Technique();
        continue;
      }
      TopLevel();
    }
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    const size_t at = std::min(at_ + ahead, tokens_.size() - 1);
    return tokens_[at];
  }
  bool AtEnd() const { return Peek().kind == TokenKind::End; }
  const Token& Next() {
    const Token& token = Peek();
    if (!AtEnd()) ++at_;
    return token;
  }
  bool Accept(const char* text) {
    if (Peek().kind != TokenKind::Punctuator && Peek().kind != TokenKind::Identifier) return false;
    if (Peek().text != text) return false;
    Next();
    return true;
  }
  const Token& Expect(const char* text) {
    if (Peek().text != text || Peek().kind == TokenKind::String) {
      Fail(Peek().where, std::string("expected '") + text + "'" + Found());
    }
    return Next();
  }
  std::string Found() const {
    return AtEnd() ? " at the end of the input" : " before '" + Peek().text + "'";
  }
  const Token& Name(const char* what) {
    if (Peek().kind != TokenKind::Identifier) Fail(Peek().where, std::string("expected ") + what + Found());
    return Next();
  }

  // A type name at the cursor, without consuming it: its length in tokens, 0 when none.
  bool TypeAt(size_t ahead, Type& type) const {
    const Token& token = Peek(ahead);
    if (token.kind != TokenKind::Identifier) return false;
    const std::string& text = token.text;
    if (!typedefs_.empty()) {
      auto alias = typedefs_.find(text);
      if (alias != typedefs_.end()) {
        type = alias->second;
        return true;
      }
    }
    for (const auto& s : unit_.structs) {
      if (s->name == text) {
        type = ScalarType(Type::Base::Struct);
        type.structure = s.get();
        return true;
      }
    }
    static const std::map<std::string, int> kSamplers = {
        {"sampler", 0}, {"sampler1D", 1}, {"sampler2D", 2}, {"sampler3D", 3}, {"samplerCUBE", 4}, {"samplerCube", 4}};
    auto sampler = text.compare(0, 7, "sampler") == 0 ? kSamplers.find(text) : kSamplers.end();
    if (sampler != kSamplers.end()) {
      type = ScalarType(Type::Base::Sampler);
      type.samplerKind = sampler->second;
      return true;
    }
    static const std::set<std::string> kTextures = {"texture", "Texture", "texture1D", "texture2D", "texture3D",
                                                    "textureCUBE", "Texture1D", "Texture2D", "Texture3D", "TextureCube"};
    if ((text[0] == 't' || text[0] == 'T') && kTextures.count(text)) {
      type = ScalarType(Type::Base::Texture);
      return true;
    }
    static const std::map<std::string, Type::Base> kBases = {
        {"void", Type::Base::Void}, {"bool", Type::Base::Bool},   {"int", Type::Base::Int},
        {"uint", Type::Base::Int},  {"dword", Type::Base::Int},   {"half", Type::Base::Float},
        {"float", Type::Base::Float}, {"double", Type::Base::Float}, {"min16float", Type::Base::Float}};
    for (const auto& [prefix, base] : kBases) {
      if (text.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = text.substr(prefix.size());
      if (rest.empty()) {
        type = ScalarType(base);
        return true;
      }
      if (base == Type::Base::Void) continue;
      if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
        type = VectorType(base, rest[0] - '0');
        return true;
      }
      if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4') {
        type = MatrixType(base, rest[0] - '0', rest[2] - '0');
        return true;
      }
    }
    return false;
  }

  Type ParseType() {
    Type type;
    if (!TypeAt(0, type)) Fail(Peek().where, "expected a type" + Found());
    Next();
    return type;
  }

  void StructDefinition() {
    auto decl = std::make_unique<StructDecl>();
    decl->where = Expect("struct").where;
    // Unnamed only in a typedef, which names it.
    if (Peek().text != "{") decl->name = Name("a struct name").text;
    Expect("{");
    while (!Accept("}")) {
      if (AtEnd()) Fail(decl->where, "struct is not closed");
      while (Peek().text == "linear" || Peek().text == "centroid" || Peek().text == "nointerpolation" ||
             Peek().text == "noperspective" || Peek().text == "row_major" || Peek().text == "column_major") {
        Next();
      }
      const Type type = ParseType();
      do {
        StructMemberDecl member;
        member.where = Peek().where;
        member.name = Name("a member name").text;
        member.type = type;
        ArrayOf(member.type);
        if (Accept(":")) member.semantic = Name("a semantic").text;
        decl->members.push_back(std::move(member));
      } while (Accept(","));
      Expect(";");
    }
    if (decl->members.empty()) Fail(decl->where, "struct '" + decl->name + "' has no members");
    unit_.structs.push_back(std::move(decl));
  }

  int ArraySuffix() {
    if (!Accept("[")) return 0;
    const Token& size = Peek();
    if (size.kind != TokenKind::Number) Fail(size.where, "array size must be a number");
    Next();
    const long value = std::strtol(size.text.c_str(), nullptr, 0);
    if (value <= 0 || value > 4096) Fail(size.where, "array size must be between 1 and 4096");
    Expect("]");
    return static_cast<int>(value);
  }

  // An array suffix on a type that may already be an array (through a typedef).
  void ArrayOf(Type& type) {
    const Location where = Peek().where;
    const int elements = ArraySuffix();
    if (elements == 0) return;
    if (type.elements > 0) Fail(where, "arrays of arrays are not supported");
    type.elements = elements;
  }

  // typedef TYPE NAME [N], ...; where TYPE may be a struct defined here.
  void Typedef() {
    Expect("typedef");
    bool rowMajor = false;
    while (Peek().text == "const" || Peek().text == "row_major" || Peek().text == "column_major") {
      rowMajor = rowMajor || Peek().text == "row_major";
      Next();
    }
    Type type;
    const StructDecl* unnamed = nullptr;
    if (Peek().text == "struct" && (Peek(1).text == "{" || Peek(2).text == "{")) {
      StructDefinition();
      type = ScalarType(Type::Base::Struct);
      type.structure = unit_.structs.back().get();
      if (type.structure->name.empty()) unnamed = type.structure;
    } else {
      if (Peek().text == "struct") Next();
      type = ParseType();
    }
    if (type.base == Type::Base::Void) Fail(Peek().where, "a typedef cannot name void");
    do {
      Type existing;
      if (TypeAt(0, existing)) Fail(Peek().where, "'" + Peek().text + "' is already a type");
      const Token& name = Name("a type name");
      Type named = type;
      ArrayOf(named);
      if (unnamed) {
        unit_.structs.back()->name = name.text;
        unnamed = nullptr;
      }
      typedefs_[name.text] = named;
      if (rowMajor && named.matrix) rowMajorTypedefs_.insert(name.text);
    } while (Accept(","));
    Expect(";");
  }

  // Effect techniques: effect-framework data, not code; skipped with their passes.
  void Technique() {
    Next();
    Next();
    SkipAnnotation();
    const Location where = Expect("{").where;
    SkipBraces(where, "'{' is not closed");
  }

  // Annotations <...> after a global's name or semantics: tool data, parsed and ignored.
  void SkipAnnotation() {
    if (Peek().text != "<" || Peek().kind != TokenKind::Punctuator) return;
    const Location where = Next().where;
    while (!(Peek().kind == TokenKind::Punctuator && Peek().text == ">")) {
      if (AtEnd()) Fail(where, "annotation is not closed");
      Next();
    }
    Next();
  }

  // sampler_state { ... } (or a brace list of them, for an array): effect-framework states, skipped.
  void SkipSamplerStates() {
    if (Peek().text == "{") {
      Next();
      do {
        if (Peek().text == "}") break;
        SkipSamplerStates();
      } while (Accept(","));
      Expect("}");
      return;
    }
    if (!Accept("sampler_state")) Fail(Peek().where, "a sampler takes no value but a sampler_state block");
    const Location where = Expect("{").where;
    SkipBraces(where, "sampler_state is not closed");
  }

  // Past the '}' that closes an opened '{', whatever the tokens between.
  void SkipBraces(const Location& where, const char* unclosed) {
    for (int depth = 1; depth > 0; Next()) {
      if (AtEnd()) Fail(where, unclosed);
      if (Peek().kind != TokenKind::Punctuator) continue;
      if (Peek().text == "{") ++depth;
      if (Peek().text == "}") --depth;
    }
  }

  void Modifiers(VarDecl& decl) {
    for (;;) {
      const std::string& word = Peek().text;
      if (Peek().kind != TokenKind::Identifier) return;
      if (word == "static") decl.isStatic = true;
      else if (word == "const") decl.isConst = true;
      else if (word == "uniform") decl.isUniform = true;
      else if (word == "row_major") decl.rowMajor = true;
      else if (word == "column_major") decl.columnMajor = true;
      else if (word == "extern" || word == "shared" || word == "volatile" || word == "precise") {}
      else return;
      Next();
    }
  }

  // Semantics and register bindings after a declarator.
  void Annotations(VarDecl& decl) {
    while (Accept(":")) {
      if (Peek().text == "register") {
        Next();
        Expect("(");
        decl.registerWhere = Peek().where;
        decl.registerName = Name("a register").text;
        Expect(")");
      } else if (Peek().text == "packoffset") {
        Fail(Peek().where, "packoffset is not supported in shader models 2 and 3");
      } else {
        decl.semantic = Name("a semantic").text;
      }
    }
  }

  ExprPtr Initializer() {
    if (Peek().text == "{") {
      auto list = std::make_unique<Expr>();
      list->kind = Expr::Kind::Constructor;
      list->where = Next().where;
      list->text = "{}";
      if (!Accept("}")) {
        do {
          if (Peek().text == "}") break;
          list->operands.push_back(Initializer());
        } while (Accept(","));
        Expect("}");
      }
      return list;
    }
    return Assignment();
  }

  void TopLevel() {
    VarDecl first;
    first.where = Peek().where;
    Modifiers(first);
    if (rowMajorTypedefs_.count(Peek().text) && !first.columnMajor) first.rowMajor = true;
    Type type = ParseType();
    const Token& name = Name("a name");
    if (Peek().text == "(") {
      Function(type, name);
      return;
    }
    if (type.base == Type::Base::Texture) {
      // Textures are the effect framework's: the names are kept out of the constant table.
      for (const Token* texture = &name;;) {
        VarDecl ignored;
        Declarator(ignored, type, *texture);
        if (!Accept(",")) break;
        texture = &Name("a name");
      }
      Expect(";");
      return;
    }
    VarDecl decl = std::move(first);
    for (;;) {
      decl.where = name.where;
      Declarator(decl, type, name);
      unit_.globals.push_back(std::move(decl));
      if (!Accept(",")) break;
      VarDecl next;
      next.isStatic = unit_.globals.back().isStatic;
      next.isConst = unit_.globals.back().isConst;
      next.isUniform = unit_.globals.back().isUniform;
      next.rowMajor = unit_.globals.back().rowMajor;
      next.columnMajor = unit_.globals.back().columnMajor;
      decl = std::move(next);
      const Token& another = Name("a name");
      decl.where = another.where;
      Declarator(decl, type, another);
      unit_.globals.push_back(std::move(decl));
      if (!Accept(",")) break;
      decl = VarDecl();
    }
    // Effect-style sampler state blocks: only the name matters here.
    Expect(";");
  }

  void Declarator(VarDecl& decl, const Type& type, const Token& name) {
    decl.name = name.text;
    decl.type = type;
    ArrayOf(decl.type);
    SkipAnnotation();
    Annotations(decl);
    SkipAnnotation();
    if ((decl.type.base == Type::Base::Sampler || decl.type.base == Type::Base::Texture) && Peek().text == "=") {
      // sampler s = sampler_state { Texture = <t>; }; keeps only the name and the register.
      Next();
      if (decl.type.base == Type::Base::Texture) Fail(Peek().where, "a texture takes no value");
      SkipSamplerStates();
      return;
    }
    if (Accept("=")) decl.initializer = Initializer();
  }

  void Function(const Type& returnType, const Token& name) {
    auto function = std::make_unique<FunctionDecl>();
    function->where = name.where;
    function->name = name.text;
    function->returnType = returnType;
    Expect("(");
    if (Peek().text == "void" && Peek(1).text == ")") Next();
    if (!Accept(")")) {
      do {
        Parameter parameter;
        parameter.where = Peek().where;
        bool writtenIn = false;
        for (;;) {
          const std::string& word = Peek().text;
          if (word == "in") writtenIn = true;
          else if (word == "out") { parameter.out = true; parameter.in = writtenIn; }
          else if (word == "inout") { parameter.in = true; parameter.out = true; }
          else if (word == "uniform") parameter.uniform = true;
          else if (word == "const" || word == "linear" || word == "centroid" || word == "nointerpolation" ||
                   word == "noperspective" || word == "row_major" || word == "column_major") {}
          else break;
          Next();
        }
        parameter.type = ParseType();
        const Token& parameterName = Name("a parameter name");
        parameter.where = parameterName.where;
        parameter.name = parameterName.text;
        ArrayOf(parameter.type);
        while (Accept(":")) parameter.semantic = Name("a semantic").text;
        if (Peek().text == "=") {
          const Location where = Next().where;
          if (parameter.out) Fail(where, "out parameter '" + parameter.name + "' cannot have a default value");
          parameter.defaultValue = Assignment();
        } else if (!function->parameters.empty() && function->parameters.back().defaultValue) {
          Fail(parameter.where, "parameter '" + parameter.name + "' needs a default value, as the ones before it have");
        }
        function->parameters.push_back(std::move(parameter));
      } while (Accept(","));
      Expect(")");
    }
    if (Accept(":")) function->semantic = Name("a semantic").text;
    if (Accept(";")) {
      unit_.functions.push_back(std::move(function));
      return;
    }
    function->body = Block();
    unit_.functions.push_back(std::move(function));
  }

  StmtPtr MakeStmt(Stmt::Kind kind, const Location& where) {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = kind;
    stmt->where = where;
    return stmt;
  }

  StmtPtr Block() {
    auto block = MakeStmt(Stmt::Kind::Block, Expect("{").where);
    Nest nest(*this, block->where);
    while (!Accept("}")) {
      if (AtEnd()) Fail(block->where, "'{' is not closed");
      block->body.push_back(Statement());
    }
    return block;
  }

  struct Nest {
    Nest(Parser& parser, const Location& where) : parser(parser) {
      if (++parser.depth_ > kMaxNesting) Fail(where, "nested too deep");
    }
    ~Nest() { --parser.depth_; }
    Parser& parser;
  };

  bool DeclarationAhead() {
    size_t ahead = 0;
    while (Peek(ahead).text == "static" || Peek(ahead).text == "const" || Peek(ahead).text == "row_major" ||
           Peek(ahead).text == "column_major" || Peek(ahead).text == "uniform") {
      ++ahead;
    }
    Type type;
    return TypeAt(ahead, type) && Peek(ahead + 1).kind == TokenKind::Identifier;
  }

  StmtPtr Statement() {
    std::vector<Attribute> attributes;
    while (Peek().text == "[" && Peek(1).kind == TokenKind::Identifier &&
           (Peek(2).text == "]" || Peek(2).text == "(")) {
      Next();
      Attribute attribute;
      attribute.where = Peek().where;
      attribute.name = Next().text;
      if (Accept("(")) {
        while (!Accept(")")) {
          if (AtEnd()) Fail(attribute.where, "attribute is not closed");
          Next();
        }
      }
      Expect("]");
      attributes.push_back(attribute);
    }
    StmtPtr stmt = PlainStatement();
    stmt->attributes = std::move(attributes);
    return stmt;
  }

  StmtPtr PlainStatement() {
    const Token& token = Peek();
    const Location where = token.where;
    if (token.text == "{") return Block();
    if (Accept(";")) return MakeStmt(Stmt::Kind::Empty, where);
    if (token.kind == TokenKind::Identifier) {
      if (token.text == "if") {
        Next();
        auto stmt = MakeStmt(Stmt::Kind::If, where);
        Nest nest(*this, where);
        Expect("(");
        stmt->expression = Expression();
        Expect(")");
        stmt->body.push_back(Statement());
        if (Accept("else")) stmt->body.push_back(Statement());
        return stmt;
      }
      if (token.text == "for") {
        Next();
        auto stmt = MakeStmt(Stmt::Kind::For, where);
        Nest nest(*this, where);
        Expect("(");
        if (DeclarationAhead()) stmt->init = Declaration();
        else if (!Accept(";")) {
          auto init = MakeStmt(Stmt::Kind::Expression, Peek().where);
          init->expression = Expression();
          Expect(";");
          stmt->init = std::move(init);
        }
        if (Peek().text != ";") stmt->expression = Expression();
        Expect(";");
        if (Peek().text != ")") stmt->step = Expression();
        Expect(")");
        stmt->body.push_back(Statement());
        return stmt;
      }
      if (token.text == "while") {
        Next();
        auto stmt = MakeStmt(Stmt::Kind::While, where);
        Nest nest(*this, where);
        Expect("(");
        stmt->expression = Expression();
        Expect(")");
        stmt->body.push_back(Statement());
        return stmt;
      }
      if (token.text == "do") {
        Next();
        auto stmt = MakeStmt(Stmt::Kind::Do, where);
        Nest nest(*this, where);
        stmt->body.push_back(Statement());
        Expect("while");
        Expect("(");
        stmt->expression = Expression();
        Expect(")");
        Expect(";");
        return stmt;
      }
      if (token.text == "return") {
        Next();
        auto stmt = MakeStmt(Stmt::Kind::Return, where);
        if (!Accept(";")) {
          stmt->expression = Expression();
          Expect(";");
        }
        return stmt;
      }
      if (token.text == "break" || token.text == "continue" || token.text == "discard") {
        Next();
        auto stmt = MakeStmt(token.text == "break" ? Stmt::Kind::Break
                             : token.text == "continue" ? Stmt::Kind::Continue : Stmt::Kind::Discard, where);
        Expect(";");
        return stmt;
      }
      if (token.text == "typedef") {
        Typedef();
        return MakeStmt(Stmt::Kind::Empty, where);
      }
      if (DeclarationAhead()) return Declaration();
    }
    auto stmt = MakeStmt(Stmt::Kind::Expression, where);
    stmt->expression = Expression();
    Expect(";");
    return stmt;
  }

  StmtPtr Declaration() {
    auto stmt = MakeStmt(Stmt::Kind::Declaration, Peek().where);
    VarDecl first;
    Modifiers(first);
    const Type type = ParseType();
    do {
      VarDecl decl;
      decl.isStatic = first.isStatic;
      decl.isConst = first.isConst;
      const Token& name = Name("a name");
      decl.where = name.where;
      decl.name = name.text;
      decl.type = type;
      ArrayOf(decl.type);
      Annotations(decl);
      if (Accept("=")) decl.initializer = Initializer();
      stmt->declarations.push_back(std::move(decl));
    } while (Accept(","));
    Expect(";");
    return stmt;
  }

  ExprPtr MakeExpr(Expr::Kind kind, const Location& where, std::string text = {}) {
    auto expr = std::make_unique<Expr>();
    expr->kind = kind;
    expr->where = where;
    expr->text = std::move(text);
    return expr;
  }

  ExprPtr Expression() {
    ExprPtr expr = Assignment();
    while (Peek().text == ",") {
      // The comma operator: the value is the right side's.
      const Location where = Next().where;
      auto comma = MakeExpr(Expr::Kind::Binary, where, ",");
      comma->operands.push_back(std::move(expr));
      comma->operands.push_back(Assignment());
      expr = std::move(comma);
    }
    return expr;
  }

  ExprPtr Assignment() {
    Nest nest(*this, Peek().where);
    ExprPtr left = Conditional();
    static const std::set<std::string> kAssign = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    if (Peek().kind == TokenKind::Punctuator && kAssign.count(Peek().text)) {
      const Token& op = Next();
      auto assign = MakeExpr(Expr::Kind::Assign, op.where, op.text);
      assign->operands.push_back(std::move(left));
      assign->operands.push_back(Assignment());
      return assign;
    }
    return left;
  }

  ExprPtr Conditional() {
    ExprPtr condition = Binary(1);
    if (Peek().text == "?") {
      const Location where = Next().where;
      auto expr = MakeExpr(Expr::Kind::Conditional, where, "?");
      expr->operands.push_back(std::move(condition));
      expr->operands.push_back(Assignment());
      Expect(":");
      expr->operands.push_back(Assignment());
      return expr;
    }
    return condition;
  }

  static int Precedence(const Token& token) {
    if (token.kind != TokenKind::Punctuator) return -1;
    static const std::map<std::string, int> kLevels = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7}, {">", 7}, {"<=", 7},
        {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    auto found = kLevels.find(token.text);
    return found == kLevels.end() ? -1 : found->second;
  }

  ExprPtr Binary(int minimum) {
    ExprPtr left = Unary();
    for (;;) {
      const int level = Precedence(Peek());
      if (level < minimum) return left;
      const Token& op = Next();
      auto expr = MakeExpr(Expr::Kind::Binary, op.where, op.text);
      expr->operands.push_back(std::move(left));
      expr->operands.push_back(Binary(level + 1));
      left = std::move(expr);
    }
  }

  ExprPtr Unary() {
    Nest nest(*this, Peek().where);
    const Token& token = Peek();
    if (token.kind == TokenKind::Punctuator) {
      if (token.text == "-" || token.text == "+" || token.text == "!" || token.text == "~") {
        Next();
        auto expr = MakeExpr(Expr::Kind::Unary, token.where, token.text);
        expr->operands.push_back(Unary());
        return expr;
      }
      if (token.text == "++" || token.text == "--") {
        Next();
        auto expr = MakeExpr(Expr::Kind::Increment, token.where, token.text);
        expr->operands.push_back(Unary());
        return expr;
      }
      Type type;
      if (token.text == "(" && TypeAt(1, type)) {
        // A cast: (type) or (type[N]) followed by a unary expression.
        size_t ahead = 2;
        if (Peek(ahead).text == ")") {
          Next();
          Next();
          Next();
          auto expr = MakeExpr(Expr::Kind::Cast, token.where);
          expr->type = type;
          expr->operands.push_back(Unary());
          return expr;
        }
      }
    }
    return Postfix(Primary());
  }

  ExprPtr Postfix(ExprPtr expr) {
    for (;;) {
      const Token& token = Peek();
      if (token.text == "." && token.kind == TokenKind::Punctuator) {
        Next();
        const Token& member = Peek();
        // A number after the dot, as in "x.1", is not a member; names and swizzles are.
        if (member.kind != TokenKind::Identifier) Fail(member.where, "expected a member name" + Found());
        Next();
        auto access = MakeExpr(Expr::Kind::Member, member.where, member.text);
        access->operands.push_back(std::move(expr));
        expr = std::move(access);
      } else if (token.text == "[" && token.kind == TokenKind::Punctuator) {
        Next();
        auto index = MakeExpr(Expr::Kind::Index, token.where);
        index->operands.push_back(std::move(expr));
        index->operands.push_back(Expression());
        Expect("]");
        expr = std::move(index);
      } else if ((token.text == "++" || token.text == "--") && token.kind == TokenKind::Punctuator) {
        Next();
        auto increment = MakeExpr(Expr::Kind::Increment, token.where, token.text);
        increment->postfix = true;
        increment->operands.push_back(std::move(expr));
        expr = std::move(increment);
      } else {
        return expr;
      }
    }
  }

  void Arguments(Expr& call) {
    Expect("(");
    if (Accept(")")) return;
    do call.operands.push_back(Assignment());
    while (Accept(","));
    Expect(")");
  }

  ExprPtr Primary() {
    const Token& token = Peek();
    if (token.kind == TokenKind::Number) {
      Next();
      auto expr = MakeExpr(Expr::Kind::Number, token.where, token.text);
      std::string digits = token.text;
      while (!digits.empty() && std::string("fFhHuUlL").find(digits.back()) != std::string::npos &&
             !(digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
               std::isxdigit(static_cast<unsigned char>(digits.back())))) {
        digits.pop_back();
      }
      const bool hex = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
      expr->integer = hex || digits.find_first_of(".eE") == std::string::npos;
      expr->number = hex ? static_cast<double>(std::strtoull(digits.c_str(), nullptr, 16)) : std::strtod(digits.c_str(), nullptr);
      return expr;
    }
    if (token.kind == TokenKind::Identifier) {
      if (token.text == "true" || token.text == "false") {
        Next();
        auto expr = MakeExpr(Expr::Kind::Bool, token.where, token.text);
        expr->number = token.text == "true" ? 1 : 0;
        return expr;
      }
      Type type;
      if (TypeAt(0, type)) {
        Next();
        if (Peek().text != "(") Fail(Peek().where, "expected '(' after type name '" + token.text + "'");
        auto expr = MakeExpr(Expr::Kind::Constructor, token.where, token.text);
        expr->type = type;
        Arguments(*expr);
        return expr;
      }
      Next();
      if (Peek().text == "(" && Peek().kind == TokenKind::Punctuator) {
        auto call = MakeExpr(Expr::Kind::Call, token.where, token.text);
        Arguments(*call);
        return call;
      }
      return MakeExpr(Expr::Kind::Name, token.where, token.text);
    }
    if (token.text == "(") {
      Next();
      ExprPtr inner = Expression();
      Expect(")");
      return inner;
    }
    Fail(token.where, AtEnd() ? "unexpected end of input" : "unexpected '" + token.text + "'");
  }

  const std::vector<Token>& tokens_;
  TranslationUnit& unit_;
  std::map<std::string, Type> typedefs_;
  std::set<std::string> rowMajorTypedefs_;  // typedefs of matrices written row_major
  size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

void Parse(const std::vector<Token>& tokens, TranslationUnit& unit) {
  Parser parser(tokens, unit);
  parser.Unit();
}

}  // namespace platform::shader::hlsl
