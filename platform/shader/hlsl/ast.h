// The syntax tree and the language's types.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shader/hlsl/source.h"

namespace platform::shader::hlsl {

struct StructDecl;

// bool/int/half/float scalars, vectors and matrices, samplers, structs, arrays of them.
struct Type {
  enum class Base { Void, Bool, Int, Float, Sampler, Struct, Texture };  // textures: names only
  Base base = Base::Void;
  int rows = 1;      // matrices: rows; vectors and scalars: 1
  int columns = 1;   // vectors: components
  bool matrix = false;
  bool vector = false;
  int elements = 0;  // array length; 0: not an array
  int samplerKind = 0;  // Sampler: 0 untyped (`sampler`, its lookups decide), 1 1D, 2 2D, 3 3D, 4 CUBE
  const StructDecl* structure = nullptr;

  bool IsNumeric() const { return base == Base::Bool || base == Base::Int || base == Base::Float; }
  bool IsScalar() const { return IsNumeric() && !matrix && !vector && elements == 0; }
  int Components() const { return rows * columns; }  // of one element of a numeric type
  Type Element() const {
    Type t = *this;
    t.elements = 0;
    return t;
  }
  bool operator==(const Type& other) const {
    return base == other.base && rows == other.rows && columns == other.columns && matrix == other.matrix &&
           vector == other.vector && elements == other.elements && samplerKind == other.samplerKind &&
           structure == other.structure;
  }
  bool operator!=(const Type& other) const { return !(*this == other); }
};

Type ScalarType(Type::Base base);
Type VectorType(Type::Base base, int components);
Type MatrixType(Type::Base base, int rows, int columns);
std::string TypeName(const Type& type);  // "float3", "float4x4", "int[2]", "struct Light", "samplerCUBE"
// Scalars in the flattened value of a type (structs: members in order; arrays: elements in order).
int ScalarCount(const Type& type);

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind { Number, Bool, Name, Unary, Binary, Assign, Conditional, Call, Constructor, Cast, Member, Index,
                    Increment };
  Kind kind;
  Location where;
  std::string text;       // Name, operator, member, callee
  double number = 0;      // Number
  bool integer = false;   // Number: written without a point or exponent
  bool postfix = false;   // Increment
  Type type;              // Constructor, Cast: the written type
  std::vector<ExprPtr> operands;
};

struct Attribute {
  std::string name;  // unroll, loop, branch, flatten
  Location where;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

struct VarDecl {
  Location where;
  std::string name;
  Type type;
  bool isStatic = false;
  bool isConst = false;
  bool isUniform = false;
  bool rowMajor = false;      // row_major written (or the default for matrices in the tool's option)
  bool columnMajor = false;
  std::string semantic;
  std::string registerName;   // "c3", "s0"
  Location registerWhere;
  ExprPtr initializer;        // a single expression, or a Constructor of kind "{}" for braces
};

struct Stmt {
  enum class Kind { Block, Declaration, Expression, If, For, While, Do, Return, Break, Continue, Discard, Empty };
  Kind kind;
  Location where;
  std::vector<Attribute> attributes;
  std::vector<StmtPtr> body;        // Block statements; If: then [, else]; loops: the body
  std::vector<VarDecl> declarations;
  ExprPtr expression;               // Expression, Return value, If/While/Do condition, For condition
  StmtPtr init;                     // For
  ExprPtr step;                     // For
};

struct StructMemberDecl {
  Location where;
  std::string name;
  Type type;
  std::string semantic;
};

struct StructDecl {
  Location where;
  std::string name;
  std::vector<StructMemberDecl> members;
};

struct Parameter {
  Location where;
  std::string name;
  Type type;
  bool in = true;
  bool out = false;
  bool uniform = false;
  std::string semantic;
  ExprPtr defaultValue;  // null: the caller must pass it
};

struct FunctionDecl {
  Location where;
  std::string name;
  Type returnType;
  std::string semantic;  // of the return value
  std::vector<Parameter> parameters;
  std::unique_ptr<Stmt> body;  // null: a declaration only
};

struct TranslationUnit {
  std::vector<std::unique_ptr<StructDecl>> structs;
  std::vector<VarDecl> globals;
  std::vector<std::unique_ptr<FunctionDecl>> functions;
};

}  // namespace platform::shader::hlsl
