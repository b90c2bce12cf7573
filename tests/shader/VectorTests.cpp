// Every compiler-made vector decodes, validates, lists as the compiler lists it, has the expected constant
// table and assembles back from its own listing to the same tokens.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "JsonReader.h"
#include "ShaderVectors.h"
#include "shader/assemble.h"
#include "shader/constant_block.h"
#include "shader/disassemble.h"
#include "shader/program.h"

namespace {

using namespace platform::shader;

// Puts each named shader vector through the decoder, validator, disassembler, constant-table
// parser and assembler, and compares the results with expected_ctab.json and a reference listing.
// The JSON is parsed on first use and then shared read-only by the tests, while each test loads
// its own tokens. ReadBlock turns tokens into a parsed constant table, and ExpectType walks its
// nested types. The last test closes the circle from tokens to listing and back, so a detail the
// listing loses shows up there.
const test_json::Value& Expected() {
  static const test_json::Value expected = test_json::ReadFile(shader_vectors::Path("expected_ctab.json"));
  return expected;
}

// Trailing spaces and carriage returns are cut so that a CRLF or padded listing compares equal,
// while leading spaces stay and count in the comparison. Blank lines are kept as empty strings, so
// line positions hold; a final newline adds no extra entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failure is therefore
// recorded but does not stop the caller, which goes on with the block as far as it was filled.
ConstantBlock ReadBlock(const std::vector<uint32_t>& tokens) {
  const uint8_t* payload = nullptr;
  size_t size = 0;
  ConstantBlock block;
  std::string error;
  EXPECT_TRUE(FindConstantBlock(tokens.data(), tokens.size(), payload, size));
  EXPECT_TRUE(ParseConstantBlock(payload, size, block, error)) << error;
  return block;
}

// The array is indexed by the enumerator's number, so its order must follow RegisterSet; index 2
// gives "FLOAT4". The spellings are the ones the expected JSON uses.
const char* SetName(RegisterSet set) {
  static const char* const kNames[] = {"BOOL", "INT4", "FLOAT4", "SAMPLER"};
  return kNames[static_cast<int>(set)];
}
// Indexed by number as in SetName, so a new or moved ParameterClass value needs the same change
// here.
const char* ClassName(ParameterClass typeClass) {
  static const char* const kNames[] = {"SCALAR", "VECTOR", "MATRIX_ROWS", "MATRIX_COLUMNS", "OBJECT", "STRUCT"};
  return kNames[static_cast<int>(typeClass)];
}
// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char can hold.
std::string TypeName(ParameterType type) {
  std::string name = ParameterTypeName(type);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Recurses through struct members, adding ".member" to the label at each level, so a failure deep
// in a nested type names its full path. The member list is optional in the JSON, but the member
// count is compared either way.
void ExpectType(const test_json::Value& expected, const TypeDescription& type, const std::string& where) {
  EXPECT_EQ(expected["Class"].text, ClassName(type.typeClass)) << where;
  EXPECT_EQ(expected["Type"].text, TypeName(type.type)) << where;
  EXPECT_EQ(expected["Rows"].Int(), type.rows) << where;
  EXPECT_EQ(expected["Columns"].Int(), type.columns) << where;
  EXPECT_EQ(expected["Elements"].Int(), type.elements) << where;
  EXPECT_EQ(expected["StructMembers"].Int(), static_cast<int>(type.members.size())) << where;
  if (expected.Has("Members")) {
    // Fatal, because the loop below indexes both lists by the same number. It returns from this
    // call only, so the callers carry on with their other checks.
    ASSERT_EQ(expected["Members"].size(), type.members.size()) << where;
    for (size_t i = 0; i < type.members.size(); ++i) {
      EXPECT_EQ(expected["Members"][i]["Name"].text, type.members[i].name) << where;
      ExpectType(expected["Members"][i]["Type"], type.members[i].type, where + "." + type.members[i].name);
    }
  }
}

// The parameter is the vector's name, from which its files and its entry in the JSON are found. A
// call to tokens() loads the vector again, so the tests keep the result in a local.
class VectorTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::string name() const { return GetParam(); }
  std::vector<uint32_t> tokens() const { return shader_vectors::Load(name()); }
};

TEST_P(VectorTest, DecodesAndValidatesToItsEndToken) {
  // The this-> is required: the new local already hides the member function inside its own
  // initialiser.
  const auto tokens = this->tokens();
  const auto& expected = Expected()[name()];
  // A token is 4 bytes, so a vector of 50 tokens must be listed as 200 bytes.
  ASSERT_EQ(tokens.size() * 4, static_cast<size_t>(expected["bytes"].Int()));
  Program program;
  std::string error;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  EXPECT_TRUE(Validate(program, error)) << error;
  EXPECT_EQ(program.tokens, tokens);
  EXPECT_EQ(program.instructions.size(), static_cast<size_t>(expected["instructions"].Int()));
  // A measured length equal to the full size means nothing trails the end token.
  EXPECT_EQ(MeasureTokens(tokens.data(), tokens.size()), tokens.size());
  std::shared_ptr<const Program> created;
  // No size is passed here, so the call has to find the end of the tokens by itself.
  EXPECT_EQ(CreateProgram(tokens.data(), program.IsPixel(), created), D3D_OK);
  EXPECT_NE(created, nullptr);
  // The same tokens with the opposite shader kind must be refused, so a pixel shader cannot be
  // created as a vertex shader or the reverse.
  EXPECT_EQ(CreateProgram(tokens.data(), !program.IsPixel(), created), D3DERR_INVALIDCALL);
}

TEST_P(VectorTest, ListsInstructionsAsTheCompilerListing) {
  const auto tokens = this->tokens();
  std::string listing, error;
  ASSERT_TRUE(DisassembleTokens(tokens.data(), tokens.size(), listing, error)) << error;
  std::vector<std::string> ours;
  for (const std::string& line : Lines(listing)) {
    // rfind with position 0 tests only the start of the line, so this drops lines beginning with
    // "//" or "." and keeps the rest to be matched one to one with the reference.
    if (line.rfind("//", 0) != 0 && line.rfind(".", 0) != 0) ours.push_back(line);
  }
  const std::vector<std::string> theirs = Lines(shader_vectors::ReadText(shader_vectors::Path(name() + ".asm.txt")));
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].find("def c") == std::string::npos) {
      EXPECT_EQ(ours[i], theirs[i]);
      continue;
    }
    // The reference listing rounds immediates to 6 digits; ours prints them exactly.
    float a[4], b[4];
    unsigned ra, rb;
    // Five conversions are the register number and its four components; fewer would leave some of
    // the variables unset, hence the fatal check.
    ASSERT_EQ(std::sscanf(ours[i].c_str(), " def c%u, %f, %f, %f, %f", &ra, &a[0], &a[1], &a[2], &a[3]), 5);
    ASSERT_EQ(std::sscanf(theirs[i].c_str(), " def c%u, %f, %f, %f, %f", &rb, &b[0], &b[1], &b[2], &b[3]), 5);
    EXPECT_EQ(ra, rb);
    // The relative part covers rounding to 6 digits and the absolute part covers values near zero.
    // For 1234.567 listed as 1234.57 the difference is 0.003 and the allowance about 0.012.
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[j], b[j], 1e-6 + std::fabs(b[j]) * 1e-5) << ours[i];
  }
}

TEST_P(VectorTest, ConstantTableHasTheExpectedRecords) {
  const auto& expected = Expected()[name()]["ctab"];
  const ConstantBlock block = ReadBlock(tokens());
  EXPECT_EQ(block.creator, expected["Creator"].text);
  EXPECT_EQ(block.target, expected["Target"].text);
  // Version and flags are stored in the JSON as hexadecimal text, hence base 16.
  EXPECT_EQ(block.version, std::stoul(expected["Version"].text, nullptr, 16));
  EXPECT_EQ(block.flags, std::stoul(expected["Flags"].text, nullptr, 16));
  const auto& constants = expected["constants"];
  ASSERT_EQ(block.constants.size(), constants.size());
  // Records are matched by position, so their order in the table is checked along with their
  // contents.
  for (size_t i = 0; i < constants.size(); ++i) {
    const auto& want = constants[i];
    const ConstantRecord& got = block.constants[i];
    const std::string where = name() + ":" + want["Name"].text;
    EXPECT_EQ(got.name, want["Name"].text) << where;
    EXPECT_EQ(SetName(got.registerSet), want["RegisterSet"].text) << where;
    EXPECT_EQ(got.registerIndex, want["RegisterIndex"].Int()) << where;
    EXPECT_EQ(got.registerCount, want["RegisterCount"].Int()) << where;
    EXPECT_EQ(got.reserved, want["Reserved"].Int()) << where;
    EXPECT_EQ(got.typeOffset, static_cast<uint32_t>(want["TypeInfoOffset"].Int())) << where;
    EXPECT_EQ(got.defaultOffset, static_cast<uint32_t>(want["DefaultValueOffset"].Int())) << where;
    // The footprint is computed from the type and set, apart from the count stored in the record,
    // so it has an expected field of its own.
    EXPECT_EQ(Footprint(got.type, got.registerSet), static_cast<uint32_t>(want["RegisterFootprint"].Int())) << where;
    ExpectType(want["Type"], got.type, where);
    ASSERT_EQ(got.hasDefault, want.Has("Default")) << where;
    if (!got.hasDefault) continue;
    const auto& values = want["Default"];
    // Each default value takes 4 bytes, so four values need a 16-byte default. The check is fatal
    // because the loop reads at 4 * j.
    ASSERT_EQ(got.defaultValue.size(), values.size() * 4) << where;
    for (size_t j = 0; j < values.size(); ++j) {
      uint32_t bits;
      // Copied with memcpy because the default is addressed as bytes, with no alignment for a
      // 32-bit read to rely on.
      std::memcpy(&bits, got.defaultValue.data() + 4 * j, 4);
      // Only the float set holds float bits. The other sets are compared as signed integers, so
      // the bits 0xFFFFFFFF match an expected -1.
      if (got.registerSet == RegisterSet::Float4) {
        float value;
        std::memcpy(&value, &bits, 4);
        EXPECT_NEAR(value, values[j].number, 1e-5) << where << " value " << j;
      } else {
        EXPECT_EQ(static_cast<int32_t>(bits), values[j].Int()) << where << " value " << j;
      }
    }
  }
}

TEST_P(VectorTest, ListingNamesEachConstantWithSetRegisterAndCount) {
  const auto tokens = this->tokens();
  std::string listing, error;
  ASSERT_TRUE(DisassembleTokens(tokens.data(), tokens.size(), listing, error)) << error;
  for (const ConstantRecord& constant : ReadBlock(tokens).constants) {
    // The string is indexed by the set's number, in the same order as SetName: a Float4 constant
    // at register 4 must be listed as c4.
    const char letter = "bics"[static_cast<int>(constant.registerSet)];
    bool found = false;
    for (const std::string& line : Lines(listing)) {
      char name[128], set[16], reg[16];
      unsigned count;
      // The widths 127 and 15 leave room for the terminating zero in the buffers. Comment lines
      // that are not table rows either yield fewer than four fields or carry another name, and are
      // passed over.
      if (std::sscanf(line.c_str(), "// %127s %15s %15s %u", name, set, reg, &count) == 4 && constant.name == name) {
        found = true;
        EXPECT_STREQ(set, RegisterSetName(constant.registerSet));
        EXPECT_EQ(std::string(reg), letter + std::to_string(constant.registerIndex));
        EXPECT_EQ(count, constant.registerCount);
      }
    }
    // Without this, a constant absent from the listing would pass, since none of the checks above
    // would run for it.
    EXPECT_TRUE(found) << constant.name;
  }
}

TEST_P(VectorTest, AssemblingTheListingGivesTheSameTokensAndTable) {
  const auto tokens = this->tokens();
  std::string listing, error;
  ASSERT_TRUE(DisassembleTokens(tokens.data(), tokens.size(), listing, error)) << error;
  std::vector<uint32_t> assembled;
  ASSERT_TRUE(Assemble(listing, assembled, error)) << error;
  // Comparing without comments first separates a wrong instruction from a wrong table: if only the
  // next check fails, the fault lies in the comments.
  EXPECT_EQ(shader_vectors::WithoutComments(assembled), shader_vectors::WithoutComments(tokens));
  // The table is laid out as the compiler lays it out, so even the comment comes back byte for byte.
  EXPECT_EQ(assembled, tokens);

  // When the tokens differ, the field-by-field comparison below names the constant and the field
  // that changed.
  const ConstantBlock original = ReadBlock(tokens), rebuilt = ReadBlock(assembled);
  EXPECT_EQ(rebuilt.creator, original.creator);
  EXPECT_EQ(rebuilt.version, original.version);
  EXPECT_EQ(rebuilt.target, original.target);
  ASSERT_EQ(rebuilt.constants.size(), original.constants.size());
  for (size_t i = 0; i < original.constants.size(); ++i) {
    const ConstantRecord& a = original.constants[i];
    const ConstantRecord& b = rebuilt.constants[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.registerSet, a.registerSet) << a.name;
    EXPECT_EQ(b.registerIndex, a.registerIndex) << a.name;
    EXPECT_EQ(b.registerCount, a.registerCount) << a.name;
    EXPECT_TRUE(b.type == a.type) << a.name;
    EXPECT_EQ(b.defaultValue, a.defaultValue) << a.name;
  }
}

// gtest allows only letters, digits and underscores in these case names and requires them to be
// unique, so the entries of kNames must keep to that.
INSTANTIATE_TEST_SUITE_P(Vectors, VectorTest, ::testing::ValuesIn(shader_vectors::kNames),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
