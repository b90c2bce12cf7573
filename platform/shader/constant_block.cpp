// Reading and writing the constant-table comment block, with every offset checked.
#include "shader/constant_block.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace platform::shader {
namespace {

// Converts the constant table of a shader between payload bytes and ConstantBlock records. Reading
// goes from FindConstantBlock, which locates the payload in the token stream, to
// ParseConstantBlock, which resolves offsets through one PayloadReader. Writing goes from
// BuildConstantBlock, which fills a PayloadWriter, to ConstantBlockComment, which wraps the bytes
// in a comment token and tag. Offsets in the payload count from its first header byte, not from
// the comment token. Both directions take the size of a default value from the same footprint
// functions, so a change there alters what is read and what is written.
constexpr int kMaxTypeDepth = 8;
constexpr int kMaxTypeRecords = 65536;  // per table: bounds the work on shared (even cyclic) type records
// Limits the list that Places builds, since element, row and column counts are 16-bit values that
// multiply through nested structs.
constexpr size_t kMaxPlaces = 1u << 20;

// Holds the payload bounds and the caller's error string for one parse. The U32 and U16 readers
// check nothing themselves, so a caller must first prove the range with Fits or the header size
// test.
struct PayloadReader {
  const uint8_t* data;
  size_t size;
  std::string& error;
  // Counts over the whole table, not per constant, because ParseConstantBlock uses one reader for
  // all its records.
  int typeRecords = 0;

  // Compares by subtraction so that a large offset cannot wrap. With size 100, offset 96 and 8
  // bytes, the second test is 8 <= 4 and fails; offset 200 already fails the first test, which
  // also keeps size - offset from underflowing.
  bool Fits(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }

  uint32_t U32(size_t offset) const {
    // Copied with memcpy because nothing requires a record offset to be a multiple of 4. The value
    // is taken in host byte order, so it matches the writer's low-byte-first output on
    // little-endian hosts.
    uint32_t value;
    std::memcpy(&value, data + offset, 4);
    return value;
  }
  uint16_t U16(size_t offset) const {
    uint16_t value;
    std::memcpy(&value, data + offset, 2);
    return value;
  }

  bool String(uint32_t offset, std::string& out, const char* what) {
    // An offset equal to size is refused too: even an empty string needs room for its terminator.
    if (offset >= size) {
      error = std::string(what) + " offset " + std::to_string(offset) + " lies outside the table";
      return false;
    }
    // The search stops at the payload's end, so a string without a terminator becomes an error,
    // not a read into the tokens that follow.
    const void* end = std::memchr(data + offset, 0, size - offset);
    if (end == nullptr) {
      error = std::string(what) + " at offset " + std::to_string(offset) + " has no terminator";
      return false;
    }
    out.assign(reinterpret_cast<const char*>(data + offset), static_cast<const uint8_t*>(end) - (data + offset));
    return true;
  }

  // Reads a 16-byte type record and, for a struct, recurses through its member list. A record that
  // contains itself ends at the depth limit, and wide sharing ends at the record count. After a
  // failure, out may be partly filled.
  bool Type(uint32_t offset, TypeDescription& out, int depth) {
    if (depth > kMaxTypeDepth) {
      error = "type records nested too deep";
      return false;
    }
    if (++typeRecords > kMaxTypeRecords) {
      error = "too many type records";
      return false;
    }
    if (!Fits(offset, 16)) {
      error = "type record offset " + std::to_string(offset) + " lies outside the table";
      return false;
    }
    const uint16_t typeClass = U16(offset);
    const uint16_t type = U16(offset + 2);
    // Both enumerations are contiguous from 0, so testing against the last enumerator is enough to
    // make the casts below give a named value.
    if (typeClass > static_cast<uint16_t>(ParameterClass::Struct) || type > static_cast<uint16_t>(ParameterType::Unsupported)) {
      error = "type record with an unknown class or type";
      return false;
    }
    out.typeClass = static_cast<ParameterClass>(typeClass);
    out.type = static_cast<ParameterType>(type);
    out.rows = U16(offset + 4);
    out.columns = U16(offset + 6);
    out.elements = U16(offset + 8);
    const uint16_t members = U16(offset + 10);
    const uint32_t memberInfo = U32(offset + 12);
    out.members.clear();
    // The member count and offset have been read but not checked here; for other classes they are
    // ignored, whatever they hold.
    if (out.typeClass != ParameterClass::Struct) return true;
    // A member takes 8 bytes: name offset, then type offset. Checking the list before the resize
    // ties the allocation to bytes that are really present.
    if (!Fits(memberInfo, uint64_t(members) * 8)) {
      error = "struct member records lie outside the table";
      return false;
    }
    out.members.resize(members);
    for (uint16_t i = 0; i < members; ++i) {
      if (!String(U32(memberInfo + i * 8), out.members[i].name, "member name")) return false;
      if (!Type(U32(memberInfo + i * 8 + 4), out.members[i].type, depth + 1)) return false;
    }
    return true;
  }
};

// Output buffer with the compiler's 0xAB padding.
struct PayloadWriter {
  std::vector<uint8_t> bytes;

  // Offsets handed out by the writer are positions in bytes, so the header has to be the first
  // thing written.
  uint32_t Offset() const { return static_cast<uint32_t>(bytes.size()); }
  void Pad() {
    while (bytes.size() % 4 != 0) bytes.push_back(0xAB);
  }
  void Put32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void Put16(uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  // Overwrites four bytes that already exist; BuildConstantBlock uses it to fill in header and
  // record fields once the offsets they need are known.
  void Set32(uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // Appends without alignment and without sharing. Target and creator are written this way and so
  // never merge with a constant's name.
  uint32_t String(const std::string& text) {
    const uint32_t at = Offset();
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return at;
  }
  // Names are written once: a member named like an earlier constant or member points at that string.
  uint32_t Name(const std::string& text) {
    if (auto found = sharedNames.find(text); found != sharedNames.end()) return found->second;
    return sharedNames[text] = String(text);
  }

  std::map<std::string, uint32_t> sharedNames;
  std::map<std::vector<uint8_t>, uint32_t> sharedTypes;        // of constants
  std::map<std::vector<uint8_t>, uint32_t> sharedMemberTypes;  // of struct members: a pool of their own
  std::map<std::vector<uint8_t>, uint32_t> sharedMemberLists;
  std::map<std::vector<uint8_t>, uint32_t> sharedDefaults;

  // Writes a type bottom-up: member names and member types first, then the member list, then the
  // record itself. Each part can then hold final offsets and needs no patching. The returned
  // offset is that of the record.
  uint32_t Type(const TypeDescription& type, bool member) {
    uint32_t memberInfo = 0;
    if (type.typeClass == ParameterClass::Struct && !type.members.empty()) {
      std::vector<uint8_t> list;
      auto put = [&list](uint32_t v) {
        for (int i = 0; i < 4; ++i) list.push_back(static_cast<uint8_t>(v >> (8 * i)));
      };
      // The list is collected aside because Name and Type append to bytes while it grows; writing
      // it directly would interleave it with the records it points at.
      for (const StructMember& m : type.members) {
        const uint32_t name = Name(m.name);
        put(name);
        put(Type(m.type, true));
      }
      // Lists are compared by their bytes, that is by offsets. Two structs with the same plain
      // numeric members share a list, since their names and types resolve to the same offsets;
      // members with types that get their own records make the lists differ.
      if (auto found = sharedMemberLists.find(list); found != sharedMemberLists.end()) {
        memberInfo = found->second;
      } else {
        Pad();
        memberInfo = Offset();
        bytes.insert(bytes.end(), list.begin(), list.end());
        sharedMemberLists[list] = memberInfo;
      }
    }
    std::vector<uint8_t> record(16);
    auto put16 = [&](size_t at, uint16_t v) { record[at] = uint8_t(v), record[at + 1] = uint8_t(v >> 8); };
    put16(0, static_cast<uint16_t>(type.typeClass));
    put16(2, static_cast<uint16_t>(type.type));
    put16(4, type.rows);
    put16(6, type.columns);
    put16(8, type.elements);
    put16(10, static_cast<uint16_t>(type.members.size()));
    for (int i = 0; i < 4; ++i) record[12 + i] = static_cast<uint8_t>(memberInfo >> (8 * i));
    // The compiler shares the records of plain numeric types; arrays, structs and objects get their own.
    const bool shared = type.elements == 1 && type.typeClass != ParameterClass::Object &&
                        type.typeClass != ParameterClass::Struct;
    auto& pool = member ? sharedMemberTypes : sharedTypes;
    if (auto found = pool.find(record); shared && found != pool.end()) return found->second;
    // Records are aligned; strings before them are padded only when a record follows.
    Pad();
    const uint32_t at = Offset();
    bytes.insert(bytes.end(), record.begin(), record.end());
    if (shared) pool[record] = at;
    return at;
  }

  // Shares by content alone, whatever the type: a float4 and an int4 that are both 16 zero bytes
  // point at one block.
  uint32_t Default(const std::vector<uint8_t>& value) {
    if (auto found = sharedDefaults.find(value); found != sharedDefaults.end()) return found->second;
    Pad();
    const uint32_t at = Offset();
    bytes.insert(bytes.end(), value.begin(), value.end());
    Pad();
    sharedDefaults[value] = at;
    return at;
  }
};

// Appends the scalars of a type placed at register base, recursing through structs. Array elements
// start on a fresh register: float[3] in the float set gives registers 0, 1 and 2, component 0 in
// each.
void Places(const TypeDescription& type, RegisterSet set, uint32_t base, std::vector<ScalarPlace>& out) {
  const uint32_t elementRegisters = ElementFootprint(type, set);
  for (uint32_t element = 0; element < type.elements && out.size() < kMaxPlaces; ++element) {
    const uint32_t start = base + element * elementRegisters;
    if (type.typeClass == ParameterClass::Struct) {
      uint32_t offset = start;
      for (const StructMember& member : type.members) {
        Places(member.type, set, offset, out);
        offset += Footprint(member.type, set);
      }
      continue;
    }
    // Textures and samplers hold no scalars, yet a surrounding struct still advances by their
    // footprint.
    if (type.typeClass == ParameterClass::Object) continue;
    const ParameterType scalarType =
        type.type == ParameterType::Bool ? ParameterType::Bool
        : type.type == ParameterType::Int ? ParameterType::Int
                                          : ParameterType::Float;
    for (uint32_t row = 0; row < type.rows && out.size() < kMaxPlaces; ++row) {
      for (uint32_t column = 0; column < type.columns; ++column) {
        ScalarPlace place{};
        place.type = scalarType;
        if (set == RegisterSet::Bool) {
          // Bool registers hold one scalar each, so row and column become a running register
          // number and the matrix orientation plays no part.
          place.registerOffset = start + row * type.columns + column;
          place.component = 0;
        } else if (type.typeClass == ParameterClass::MatrixColumns) {
          // Scalars are visited row by row, but a column-major matrix keeps a column in each
          // register. In a float3x2 the third scalar is row 1, column 0: here register 0,
          // component 1, while the row-major branch gives register 1, component 0.
          place.registerOffset = start + column;
          place.component = static_cast<uint8_t>(row);
        } else {
          place.registerOffset = start + row;
          place.component = static_cast<uint8_t>(column);
        }
        out.push_back(place);
      }
    }
  }
}

}  // namespace

// Comparing members calls back here through StructMember, so nested types are compared in depth.
// It is defined outside the class because StructMember is still incomplete at the declaration.
bool TypeDescription::operator==(const TypeDescription& other) const {
  return typeClass == other.typeClass && type == other.type && rows == other.rows && columns == other.columns &&
         elements == other.elements && members == other.members;
}

// Recurses with Footprint: a struct is the sum of its members' whole footprints, arrays included.
// A float4x3 takes 4 registers when row-major and 3 when column-major; scalars and vectors take 1
// outside the bool set.
uint32_t ElementFootprint(const TypeDescription& type, RegisterSet set) {
  if (set == RegisterSet::Sampler || type.typeClass == ParameterClass::Object) return 1;
  if (type.typeClass == ParameterClass::Struct) {
    uint32_t total = 0;
    for (const StructMember& member : type.members) total += Footprint(member.type, set);
    return total;
  }
  // The cast matters: two 16-bit operands would be multiplied as signed int, and 65535 * 65535
  // overflows that.
  if (set == RegisterSet::Bool) return uint32_t(type.rows) * type.columns;
  switch (type.typeClass) {
    case ParameterClass::MatrixRows: return type.rows;
    case ParameterClass::MatrixColumns: return type.columns;
    default: return 1;
  }
}

uint32_t Footprint(const TypeDescription& type, RegisterSet set) {
  // Elements and member counts are 16-bit and nesting is bounded, but saturate rather than wrap anyway.
  const uint64_t total = uint64_t(ElementFootprint(type, set)) * type.elements;
  // At this ceiling the multiplication by 16 in DefaultBytes still fits 32 bits: 0xFFFFFF * 16 is
  // 0xFFFFFF0.
  return total > 0xFFFFFFu ? 0xFFFFFFu : static_cast<uint32_t>(total);
}

// Works from the type, not from the register count in the record. A column-major float3x3[2] has a
// footprint of 6 registers and so 96 bytes.
uint32_t DefaultBytes(const TypeDescription& type, RegisterSet set) {
  if (set == RegisterSet::Sampler) return 0;
  return Footprint(type, set) * (set == RegisterSet::Bool ? 4 : 16);
}

void ScalarPlaces(const TypeDescription& type, RegisterSet set, std::vector<ScalarPlace>& out) {
  // Places only appends, so the list is emptied once here and not in the recursion.
  out.clear();
  Places(type, set, 0, out);
}

// Returns the first comment that starts with the tag. The payload pointer aliases tokens and lives
// only as long as they do; on false, payload and size are left untouched.
bool FindConstantBlock(const uint32_t* tokens, size_t tokenCount, const uint8_t*& payload, size_t& size) {
  if (tokens == nullptr || tokenCount == 0) return false;
  // From major version 2 on, instruction tokens carry their length in bits 24 to 27. Older streams
  // are walked by looking at bit 31 of the following tokens.
  const bool lengthField = ((tokens[0] >> 8) & 0xFF) >= 2;
  size_t position = 1;
  while (position < tokenCount) {
    const uint32_t token = tokens[position];
    if (token == 0x0000FFFF) return false;
    // Comments are tested before the length field is used, because theirs is 15 bits wide and
    // starts at bit 16.
    if ((token & 0xFFFF) == 0xFFFE) {
      const size_t length = (token >> 16) & 0x7FFF;
      if (length > tokenCount - position - 1) return false;
      if (length >= 1 && tokens[position + 1] == kConstantTableTag) {
        payload = reinterpret_cast<const uint8_t*>(tokens + position + 2);
        // The comment length includes the tag. A length of 12 leaves 11 payload tokens, or 44
        // bytes.
        size = (length - 1) * 4;
        return true;
      }
      position += 1 + length;
    } else if (lengthField) {
      position += 1 + ((token >> 24) & 0xF);
    } else {
      ++position;
      while (position < tokenCount && (tokens[position] & 0x80000000u)) ++position;
    }
  }
  return false;
}

// Reads the 28-byte header, then the 20-byte constant records, following their offsets to names,
// types and defaults. It stops at the first error, and out may then hold the records read so far.
bool ParseConstantBlock(const uint8_t* payload, size_t size, ConstantBlock& out, std::string& error) {
  out = ConstantBlock{};
  PayloadReader reader{payload, size, error};
  if (payload == nullptr || size < kConstantTableHeaderSize) {
    error = "constant table shorter than its header";
    return false;
  }
  if (reader.U32(0) != kConstantTableHeaderSize) {
    error = "constant table header size is " + std::to_string(reader.U32(0)) + ", not 28";
    return false;
  }
  if (!reader.String(reader.U32(4), out.creator, "creator")) return false;
  out.version = reader.U32(8);
  const uint32_t count = reader.U32(12);
  const uint32_t infoOffset = reader.U32(16);
  out.flags = reader.U32(20);
  if (!reader.String(reader.U32(24), out.target, "target")) return false;
  // The product is taken in 64 bits, so a huge count cannot wrap and pass. This test must precede
  // the resize below, which would otherwise allocate whatever the count asks for.
  if (!reader.Fits(infoOffset, uint64_t(count) * 20)) {
    error = std::to_string(count) + " constant records do not fit in the table";
    return false;
  }
  out.constants.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = infoOffset + size_t(i) * 20;
    ConstantRecord& constant = out.constants[i];
    if (!reader.String(reader.U32(at), constant.name, "constant name")) return false;
    const uint16_t set = reader.U16(at + 4);
    if (set > static_cast<uint16_t>(RegisterSet::Sampler)) {
      error = "constant " + constant.name + " has unknown register set " + std::to_string(set);
      return false;
    }
    constant.registerSet = static_cast<RegisterSet>(set);
    constant.registerIndex = reader.U16(at + 6);
    constant.registerCount = reader.U16(at + 8);
    constant.reserved = reader.U16(at + 10);
    constant.typeOffset = reader.U32(at + 12);
    constant.defaultOffset = reader.U32(at + 16);
    if (!reader.Type(constant.typeOffset, constant.type, 0)) {
      error = "constant " + constant.name + ": " + error;
      return false;
    }
    // Offset 0 is the header itself, so it can stand for "no default".
    if (constant.defaultOffset != 0) {
      // The size comes from the whole footprint even if registerCount is smaller, so defaultValue
      // always covers the full type.
      const uint32_t bytes = DefaultBytes(constant.type, constant.registerSet);
      if (!reader.Fits(constant.defaultOffset, bytes)) {
        error = "default value of " + constant.name + " lies outside the table";
        return false;
      }
      constant.hasDefault = true;
      constant.defaultValue.assign(payload + constant.defaultOffset, payload + constant.defaultOffset + bytes);
    }
  }
  return true;
}

// Writes the header and empty constant records, then names, types and defaults constant by
// constant, and last the target and creator strings. Record space is reserved up front because the
// records must be contiguous: with two constants the variable data begins at 28 + 40 = 68.
std::vector<uint8_t> BuildConstantBlock(const ConstantBlock& block) {
  std::vector<const ConstantRecord*> sorted;
  for (const ConstantRecord& constant : block.constants) sorted.push_back(&constant);
  // Stable, so constants with equal names keep their order in the block. The comparison is by
  // character value, which puts upper case before lower case.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ConstantRecord* a, const ConstantRecord* b) { return a->name < b->name; });

  PayloadWriter writer;
  writer.Put32(kConstantTableHeaderSize);
  writer.Put32(0);  // creator, patched below
  writer.Put32(block.version);
  writer.Put32(static_cast<uint32_t>(sorted.size()));
  writer.Put32(sorted.empty() ? 0 : kConstantTableHeaderSize);
  writer.Put32(block.flags);
  writer.Put32(0);  // target, patched below
  const uint32_t infoOffset = writer.Offset();
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (int j = 0; j < 5; ++j) writer.Put32(0);
  }
  for (size_t i = 0; i < sorted.size(); ++i) {
    const ConstantRecord& constant = *sorted[i];
    const uint32_t at = infoOffset + static_cast<uint32_t>(i) * 20;
    const uint32_t name = writer.Name(constant.name);
    const uint32_t type = writer.Type(constant.type, false);
    uint32_t defaultOffset = 0;
    if (constant.hasDefault) {
      std::vector<uint8_t> value = constant.defaultValue;
      // A short value is filled with zeros and a long one cut, so the block has exactly the size
      // ParseConstantBlock will read back.
      value.resize(DefaultBytes(constant.type, constant.registerSet), 0);
      defaultOffset = writer.Default(value);
    }
    writer.Set32(at, name);
    // Two 16-bit fields go out as one word with the first in the low half: Float4 at register 5 is
    // 0x00050002.
    writer.Set32(at + 4, uint32_t(static_cast<uint16_t>(constant.registerSet)) | (uint32_t(constant.registerIndex) << 16));
    writer.Set32(at + 8, uint32_t(constant.registerCount) | (uint32_t(constant.reserved) << 16));
    writer.Set32(at + 12, type);
    writer.Set32(at + 16, defaultOffset);
  }
  writer.Set32(24, writer.String(block.target));
  writer.Set32(4, writer.String(block.creator));
  writer.Pad();
  return writer.bytes;
}

// The length field counts the tag but not the comment token: 44 payload bytes give 11 tokens and a
// first token of 0x000CFFFE. Readers take 15 bits of length, so the payload must not exceed 32766
// tokens. Bytes missing from the last token stay zero.
std::vector<uint32_t> ConstantBlockComment(const std::vector<uint8_t>& payload) {
  const size_t payloadTokens = (payload.size() + 3) / 4;
  std::vector<uint32_t> tokens(2 + payloadTokens, 0);
  tokens[0] = 0xFFFE | (static_cast<uint32_t>(payloadTokens + 1) << 16);
  tokens[1] = kConstantTableTag;
  std::memcpy(tokens.data() + 2, payload.data(), payload.size());
  return tokens;
}

const char* RegisterSetName(RegisterSet set) {
  switch (set) {
    case RegisterSet::Bool: return "bool";
    case RegisterSet::Int4: return "int4";
    case RegisterSet::Float4: return "float4";
    case RegisterSet::Sampler: return "sampler";
  }
  return "?";
}

const char* ParameterClassName(ParameterClass typeClass) {
  // Indexed by the enumerator's value, so the order must follow ParameterClass; the same holds for
  // ParameterTypeName and ParameterType.
  static const char* const kNames[] = {"scalar", "vector", "matrix_rows", "matrix_columns", "object", "struct"};
  const auto i = static_cast<size_t>(typeClass);
  return i < std::size(kNames) ? kNames[i] : "?";
}

const char* ParameterTypeName(ParameterType type) {
  static const char* const kNames[] = {"void",      "bool",        "int",         "float",         "string",
                                       "texture",   "texture1d",   "texture2d",   "texture3d",     "texturecube",
                                       "sampler",   "sampler1d",   "sampler2d",   "sampler3d",     "samplercube",
                                       "pixelshader", "vertexshader", "pixelfragment", "vertexfragment", "unsupported"};
  const auto i = static_cast<size_t>(type);
  return i < std::size(kNames) ? kNames[i] : "?";
}

}  // namespace platform::shader
