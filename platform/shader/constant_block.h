// The constant-table comment block ('CTAB') of compiled shaders: a bounds-checked reader and a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::shader {

constexpr uint32_t kConstantTableTag = 0x42415443;  // 'CTAB'
constexpr uint32_t kConstantTableHeaderSize = 28;

// D3DXREGISTER_SET, D3DXPARAMETER_CLASS and D3DXPARAMETER_TYPE values.
enum class RegisterSet : uint16_t { Bool = 0, Int4 = 1, Float4 = 2, Sampler = 3 };
enum class ParameterClass : uint16_t { Scalar = 0, Vector = 1, MatrixRows = 2, MatrixColumns = 3, Object = 4, Struct = 5 };
enum class ParameterType : uint16_t {
  Void = 0,
  Bool = 1,
  Int = 2,
  Float = 3,
  String = 4,
  Texture = 5,
  Texture1D = 6,
  Texture2D = 7,
  Texture3D = 8,
  TextureCube = 9,
  Sampler = 10,
  Sampler1D = 11,
  Sampler2D = 12,
  Sampler3D = 13,
  SamplerCube = 14,
  PixelShader = 15,
  VertexShader = 16,
  PixelFragment = 17,
  VertexFragment = 18,
  Unsupported = 19,
};

struct StructMember;

struct TypeDescription {
  ParameterClass typeClass = ParameterClass::Scalar;
  ParameterType type = ParameterType::Float;
  uint16_t rows = 1;
  uint16_t columns = 1;  // structs: scalars in one element
  uint16_t elements = 1;
  std::vector<StructMember> members;

  bool operator==(const TypeDescription&) const;
};

struct StructMember {
  std::string name;
  TypeDescription type;
  bool operator==(const StructMember&) const = default;
};

struct ConstantRecord {
  std::string name;
  RegisterSet registerSet = RegisterSet::Float4;
  uint16_t registerIndex = 0;
  uint16_t registerCount = 0;
  uint16_t reserved = 0;
  TypeDescription type;
  bool hasDefault = false;
  std::vector<uint8_t> defaultValue;  // register layout over the whole footprint
  // Where the records sit in the payload (filled by the reader, ignored by the writer).
  uint32_t typeOffset = 0;
  uint32_t defaultOffset = 0;
};

struct ConstantBlock {
  std::string creator;
  uint32_t version = 0;
  uint32_t flags = 0;
  std::string target;
  std::vector<ConstantRecord> constants;
};

// Registers one element of a type takes in a register set (BOOL: one per scalar).
uint32_t ElementFootprint(const TypeDescription& type, RegisterSet set);
// Registers the whole type takes (all elements).
uint32_t Footprint(const TypeDescription& type, RegisterSet set);
// Bytes of a default block: 4 per BOOL register, 16 per other register; samplers have none.
uint32_t DefaultBytes(const TypeDescription& type, RegisterSet set);

// Finds the CTAB comment among the shader's comments. tokenCount bounds the walk; the shader's own
// end token stops it. payload points after the tag; size is in bytes.
bool FindConstantBlock(const uint32_t* tokens, size_t tokenCount, const uint8_t*& payload, size_t& size);

// Reads a payload; every offset and string is checked against size.
bool ParseConstantBlock(const uint8_t* payload, size_t size, ConstantBlock& out, std::string& error);

// Writes a payload laid out as the HLSL compiler lays it out: constants sorted by name, type records and default
// blocks shared, strings padded with 0xAB. The comment token and the tag are not included.
std::vector<uint8_t> BuildConstantBlock(const ConstantBlock& block);

// The comment token, the tag and the payload, padded to whole tokens.
std::vector<uint32_t> ConstantBlockComment(const std::vector<uint8_t>& payload);

// Names as the compiler's listings spell them ("float4", "float4x4", "sampler2D", "struct").
const char* RegisterSetName(RegisterSet set);
const char* ParameterClassName(ParameterClass typeClass);
const char* ParameterTypeName(ParameterType type);

// Walks a type in logical (row-major) scalar order and says for each scalar which register, relative to the
// start of the type, and which component it lives in; elementScalars is the number of scalars of one
// element of leaf type. Used for defaults and for SetFloatArray alike. The list is capped at 2^20 places;
// a malformed type can give components above 3, which consumers must skip.
struct ScalarPlace {
  uint32_t registerOffset;
  uint8_t component;
  ParameterType type;  // Float, Int or Bool: what the scalar holds
};
void ScalarPlaces(const TypeDescription& type, RegisterSet set, std::vector<ScalarPlace>& out);

}  // namespace platform::shader
