// D3DXGetShaderConstantTable and ID3DXConstantTable: lookups and the registers each Set call writes.
#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cstring>
#include <memory>

#include "JsonReader.h"
#include "RecordingDevice.h"
#include "ShaderVectors.h"
#include "d3dx9/constant_table.h"
#include "journal/journal.h"
#include "shader/assemble.h"
#include "shader/program.h"
#include "support/TestName.h"

namespace {

using Floats = std::array<float, 4>;

// Checks constant tables read from shader token streams against expected descriptions, against the
// registers that Set calls write, and against damaged input. Tokens come from stored vectors or
// from source assembled in the test. Open turns them into a table held by a smart pointer, and the
// Set calls then run against a RecordingDevice whose per-register maps are compared whole. Those
// maps gather writes until Forget is called, so a test with several steps clears the device
// between them. The journal is shared by the whole process, so the test that uses it resets it
// first and stops it at the end.
struct TableDeleter {
  void operator()(ID3DXConstantTable* table) const { table->Release(); }
};
using Table = std::unique_ptr<ID3DXConstantTable, TableDeleter>;

// The reference that D3DXGetShaderConstantTable hands out passes to the returned Table, which
// releases it once. The checks are EXPECT because ASSERT needs a void function. After a failure
// the caller can receive an empty Table, on which unique_ptr runs no deleter.
Table Open(const std::vector<uint32_t>& tokens) {
  ID3DXConstantTable* table = nullptr;
  EXPECT_EQ(D3DXGetShaderConstantTable(tokens.data(), &table), D3D_OK);
  EXPECT_NE(table, nullptr);
  return Table(table);
}
Table OpenVector(const std::string& name) { return Open(shader_vectors::Load(name)); }

// The assembler's message is attached to the failed expectation, so a typing error in a test's
// shader source shows up here and not only as a later table failure.
std::vector<uint32_t> Assembled(const std::string& source) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(platform::shader::Assemble(source, tokens, error)) << error;
  return tokens;
}

// The JSON is parsed once, on first use, and kept in a static, so references into it stay valid
// for the rest of the run.
const test_json::Value& Expected() {
  static const test_json::Value expected = test_json::ReadFile(shader_vectors::Path("expected_ctab.json"));
  return expected;
}

// The count goes in as the room available, one description, and must come back as the number
// filled in. Since a D3DXHANDLE is also a string pointer, callers pass either a real handle or a
// name.
D3DXCONSTANT_DESC Describe(ID3DXConstantTable* table, D3DXHANDLE handle) {
  D3DXCONSTANT_DESC description{};
  UINT count = 1;
  EXPECT_EQ(table->GetConstantDesc(handle, &description, &count), D3D_OK);
  EXPECT_EQ(count, 1u);
  return description;
}

// --- Every vector's table through the API --------------------------------------------------------

class VectorTable : public ::testing::TestWithParam<const char*> {};

// Walks the expected constants in table order and reaches each by name and by index. The JSON list
// must therefore keep the order of the table's records.
TEST_P(VectorTable, DescribesEveryConstantAsExpected) {
  const std::string name = GetParam();
  const auto tokens = shader_vectors::Load(name);
  const Table table = Open(tokens);
  const auto& expected = Expected()[name]["ctab"];

  D3DXCONSTANTTABLE_DESC header{};
  ASSERT_EQ(table->GetDesc(&header), D3D_OK);
  EXPECT_STREQ(header.Creator, expected["Creator"].text.c_str());
  // The table's version has to repeat the shader's own version token, which is the first token of
  // the stream.
  EXPECT_EQ(header.Version, tokens[0]);
  EXPECT_EQ(header.Constants, expected["constants"].size());
  EXPECT_EQ(table->GetBufferSize(), static_cast<DWORD>(expected["PayloadBytes"].Int()));
  // The buffer is the bare payload. It begins at token 3, after the version token, the comment
  // token and the four-character tag, and offsets stored in the table count from there.
  EXPECT_EQ(std::memcmp(table->GetBufferPointer(), tokens.data() + 3, table->GetBufferSize()), 0);

  // Both lists are indexed directly by the D3DXREGISTER_SET and D3DXPARAMETER_CLASS values, so
  // their order must match those enums. FLOAT4 is 2, for example, and MATRIX_COLUMNS is 3.
  static const char* const kSets[] = {"BOOL", "INT4", "FLOAT4", "SAMPLER"};
  static const char* const kClasses[] = {"SCALAR", "VECTOR", "MATRIX_ROWS", "MATRIX_COLUMNS", "OBJECT", "STRUCT"};
  for (size_t i = 0; i < expected["constants"].size(); ++i) {
    const auto& want = expected["constants"][i];
    const std::string& constantName = want["Name"].text;
    const D3DXHANDLE handle = table->GetConstantByName(nullptr, constantName.c_str());
    // Fatal, because the handle is used by the checks that follow.
    ASSERT_NE(handle, nullptr) << constantName;
    EXPECT_EQ(table->GetConstant(nullptr, static_cast<UINT>(i)), handle);
    const D3DXCONSTANT_DESC got = Describe(table.get(), handle);
    EXPECT_STREQ(got.Name, constantName.c_str());
    EXPECT_EQ(kSets[got.RegisterSet], want["RegisterSet"].text) << constantName;
    EXPECT_EQ(got.RegisterIndex, static_cast<UINT>(want["RegisterIndex"].Int())) << constantName;
    EXPECT_EQ(got.RegisterCount, static_cast<UINT>(want["RegisterCount"].Int())) << constantName;
    EXPECT_EQ(kClasses[got.Class], want["Type"]["Class"].text) << constantName;
    EXPECT_EQ(got.Rows, static_cast<UINT>(want["Type"]["Rows"].Int())) << constantName;
    EXPECT_EQ(got.Columns, static_cast<UINT>(want["Type"]["Columns"].Int())) << constantName;
    EXPECT_EQ(got.Elements, static_cast<UINT>(want["Type"]["Elements"].Int())) << constantName;
    EXPECT_EQ(got.StructMembers, static_cast<UINT>(want["Type"]["StructMembers"].Int())) << constantName;
    // Bytes follows from the declared type, not from the registers kept. A single float4x4 is 4 *
    // 1 * 4 * 4 = 64 bytes even if the shader has just three registers for it.
    EXPECT_EQ(got.Bytes, 4 * got.Elements * got.Rows * got.Columns) << constantName;
    EXPECT_EQ(got.DefaultValue != nullptr, want.Has("Default")) << constantName;
    // The default must point into the table's own buffer, so the pointer itself is compared, not
    // the values behind it.
    if (got.DefaultValue != nullptr) {
      EXPECT_EQ(static_cast<const uint8_t*>(got.DefaultValue),
                static_cast<const uint8_t*>(table->GetBufferPointer()) + want["DefaultValueOffset"].Int());
    }
    // A sampler's index is its register. Constants of the other register sets answer with -1 cast
    // to UINT, since 0 is a valid sampler.
    const UINT sampler = table->GetSamplerIndex(handle);
    EXPECT_EQ(sampler, got.RegisterSet == D3DXRS_SAMPLER ? got.RegisterIndex : static_cast<UINT>(-1));
    // The name itself works as a handle.
    EXPECT_EQ(Describe(table.get(), constantName.c_str()).RegisterIndex, got.RegisterIndex);
  }
  // Valid indices end at Constants - 1, and the next one gives a null handle.
  EXPECT_EQ(table->GetConstant(nullptr, header.Constants), nullptr);
  // The size is in bytes and includes the end token, so it equals the whole stream.
  EXPECT_EQ(D3DXGetShaderSize(tokens.data()), tokens.size() * 4);
  EXPECT_EQ(D3DXGetShaderVersion(tokens.data()), tokens[0]);
}

// The vector names serve as test names unchanged, so they may hold just letters, digits and
// underscores, which is what GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Vectors, VectorTable, ::testing::ValuesIn(shader_vectors::kNames),
                         [](const auto& info) { return std::string(info.param); });

// --- Names of elements and members ----------------------------------------------------------------

struct NamedPart {
  const char* name;
  UINT registerIndex;
  // What is left after clipping to the registers of the enclosing constant, so it can be 0.
  UINT registerCount;
  UINT elements;
};

class ElementAndMemberNames : public ::testing::TestWithParam<NamedPart> {};

// An element or member starts where its full type would place it, but its count is cut at the end
// of the parent's registers. f23 owns 29 to 32: f23[0] takes three, and f23[1] starts at 32 with
// the one that remains.
TEST_P(ElementAndMemberNames, GetTheClippedRegisters) {
  const Table table = OpenVector("vs3_wine_structs_arrays_defaults_ctab");
  const NamedPart& part = GetParam();
  const D3DXHANDLE handle = table->GetConstantByName(nullptr, part.name);
  ASSERT_NE(handle, nullptr) << part.name;
  const D3DXCONSTANT_DESC description = Describe(table.get(), handle);
  EXPECT_EQ(description.RegisterIndex, part.registerIndex);
  EXPECT_EQ(description.RegisterCount, part.registerCount);
  EXPECT_EQ(description.Elements, part.elements);
}

// Offsets add up along the path: p[1] starts at 9, its member r at 12, and r[1] three registers
// later at 15. s.i shows the limit of clipping: s has only register 46, so i is placed at 47 with
// a count of 0, yet its name is still found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementAndMemberNames,
    ::testing::Values(NamedPart{"f23", 29, 4, 2}, NamedPart{"f23[0]", 29, 3, 1}, NamedPart{"f23[1]", 32, 1, 1},
                      NamedPart{"p[1]", 9, 9, 1}, NamedPart{"p[1].r", 12, 6, 2}, NamedPart{"p[1].r[0]", 12, 3, 1},
                      NamedPart{"p[1].r[1]", 15, 3, 1}, NamedPart{"p[0].f_2", 2, 1, 1}, NamedPart{"s.f", 46, 1, 1},
                      NamedPart{"s.i", 47, 0, 1}, NamedPart{"s_3[2].f", 28, 1, 1}, NamedPart{"s_3[2].i", 29, 0, 1},
                      NamedPart{"f[0]", 45, 1, 1}, NamedPart{"v[1]", 42, 1, 1}),
    [](const auto& info) { return TestName(info.param.name); });

TEST(ConstantNames, UnknownOrMalformedNamesFindNothing) {
  const Table table = OpenVector("vs3_wine_structs_arrays_defaults_ctab");
  // Covers wrong case, indices past the end, an unfinished bracket or dot, a member of a
  // non-struct, and a member of the array p asked for without choosing an element.
  for (const char* name : {"nope", "F", "f[1]", "f23[2]", "s.", "s[0", "s.nope", "p[1].r[2]", "f.x", "p.i1", ""}) {
    EXPECT_EQ(table->GetConstantByName(nullptr, name), nullptr) << name;
  }
  // A constant that is no array acts as an array of one: element 0 is the constant's own handle
  // and element 1 does not exist.
  const D3DXHANDLE f = table->GetConstantByName(nullptr, "f");
  EXPECT_EQ(table->GetConstantByName(nullptr, "f[0]"), f);
  EXPECT_EQ(table->GetConstantElement(f, 0), f);
  EXPECT_EQ(table->GetConstantElement(f, 1), nullptr);
  // With a parent handle the name is looked up among that parent's members. Handles are compared
  // as pointers, so each way of reaching the same part has to give the identical handle.
  const D3DXHANDLE s = table->GetConstantByName(nullptr, "s");
  EXPECT_EQ(table->GetConstantByName(s, "i"), table->GetConstantByName(nullptr, "s.i"));
  EXPECT_EQ(table->GetConstant(s, 1), table->GetConstantByName(nullptr, "s.i"));
  EXPECT_STREQ(Describe(table.get(), table->GetConstant(s, 0)).Name, "f");
  const D3DXHANDLE f23 = table->GetConstantByName(nullptr, "f23");
  EXPECT_EQ(table->GetConstantElement(f23, 1), table->GetConstantByName(nullptr, "f23[1]"));
  // An unknown name passed as a handle is refused with an error, whereas the lookups above report
  // it with null.
  D3DXCONSTANT_DESC description{};
  UINT count = 1;
  EXPECT_EQ(table->GetConstantDesc("nope", &description, &count), D3DERR_INVALIDCALL);
}

// Here names are passed straight in as handles. A name that belongs to no sampler and a null
// handle both give -1 as UINT.
TEST(ConstantNames, SamplerIndicesFollowTheRegisters) {
  const Table table = OpenVector("ps3_wine_sampler_types_ctab");
  const std::pair<const char*, UINT> cases[] = {{"s1D", 0}, {"s2D", 1}, {"scube", 2}, {"s3D", 3}, {"s", 4},
                                                {"init", static_cast<UINT>(-1)}, {"nope", static_cast<UINT>(-1)}};
  for (const auto& [name, index] : cases) EXPECT_EQ(table->GetSamplerIndex(name), index) << name;
  EXPECT_EQ(table->GetSamplerIndex(nullptr), static_cast<UINT>(-1));
}

// --- What each Set call writes ---------------------------------------------------------------------

std::vector<float> Counting(int count) {
  // Each value equals its own position, so a register's contents tell directly which input floats
  // landed in it.
  std::vector<float> values(count);
  for (int i = 0; i < count; ++i) values[i] = static_cast<float>(i);
  return values;
}

// One SetFloatArray call and its result. The label in what also becomes the test's name, so labels
// must stay distinct after their punctuation is replaced.
struct FloatArrayCase {
  const char* what;
  const char* vector;
  const char* constant;
  int count;                                // floats 0, 1, 2 ... given
  std::map<UINT, Floats> registers;         // exactly what reaches the device
  // Picks the shader stage whose registers are compared; the float registers of the other stage
  // must stay empty.
  bool pixel;
};

class SetFloatArrayWrites : public ::testing::TestWithParam<FloatArrayCase> {};

// The maps are compared whole, so one register too many fails just like a wrong value. The call
// has to return D3D_OK in every case, including those where too few floats were given and nothing
// is written.
TEST_P(SetFloatArrayWrites, ExactlyTheRegistersOfD3DX) {
  const FloatArrayCase& c = GetParam();
  const Table table = OpenVector(c.vector);
  RecordingDevice device;
  const std::vector<float> values = Counting(c.count);
  EXPECT_EQ(table->SetFloatArray(&device, c.constant, values.data(), c.count), D3D_OK);
  EXPECT_EQ(c.pixel ? device.pixelFloats : device.vertexFloats, c.registers);
  EXPECT_TRUE((c.pixel ? device.vertexFloats : device.pixelFloats).empty());
  EXPECT_TRUE(device.vertexInts.empty() && device.pixelInts.empty());
}

const char* const kFnaVertex = "vs2_fna_basiceffect_vertexlit_onelight_ctab";
const char* const kRowMajor = "vs3_wine_rowmajor_3x2_all_regsets_ctab";

// Column-major matrices take every fourth float: WorldViewProj's register 15 gets 0, 4, 8, 12.
// World has three registers, so its fourth column is dropped. Narrow types are filled up with
// zero, as in 0, 3, 6, 0 for a float3x3. An incomplete element is left out: 11 floats for an array
// of float4 write two registers and ignore the last three. Bool constants in float registers turn
// any nonzero value into 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetFloatArrayWrites,
    ::testing::Values(
        FloatArrayCase{"column-major float4x4 gets columns", kFnaVertex, "WorldViewProj", 16,
                       {{15, {0, 4, 8, 12}}, {16, {1, 5, 9, 13}}, {17, {2, 6, 10, 14}}, {18, {3, 7, 11, 15}}}, false},
        FloatArrayCase{"only the registers the shader has", kFnaVertex, "World", 16,
                       {{19, {0, 4, 8, 12}}, {20, {1, 5, 9, 13}}, {21, {2, 6, 10, 14}}}, false},
        FloatArrayCase{"column-major float3x3", kFnaVertex, "WorldInverseTranspose", 9,
                       {{23, {0, 3, 6, 0}}, {24, {1, 4, 7, 0}}, {25, {2, 5, 8, 0}}}, false},
        FloatArrayCase{"float3 fills the register with zero", kFnaVertex, "EmissiveColor", 3, {{1, {0, 1, 2, 0}}}, false},
        FloatArrayCase{"surplus floats are ignored", kFnaVertex, "EmissiveColor", 7, {{1, {0, 1, 2, 0}}}, false},
        FloatArrayCase{"float4", kFnaVertex, "DiffuseColor", 4, {{0, {0, 1, 2, 3}}}, false},
        FloatArrayCase{"scalar", kFnaVertex, "SpecularPower", 1, {{3, {0, 0, 0, 0}}}, false},
        FloatArrayCase{"too few for a float4", kFnaVertex, "DiffuseColor", 3, {}, false},
        FloatArrayCase{"too few for a float4x4", kFnaVertex, "WorldViewProj", 15, {}, false},
        FloatArrayCase{"none", kFnaVertex, "WorldViewProj", 0, {}, false},
        FloatArrayCase{"row-major float3x2 gets rows", kRowMajor, "rf", 6,
                       {{0, {0, 1, 0, 0}}, {1, {2, 3, 0, 0}}, {2, {4, 5, 0, 0}}}, false},
        FloatArrayCase{"too few for a float3x2", kRowMajor, "rf", 5, {}, false},
        FloatArrayCase{"bool matrix in float registers", kRowMajor, "rbf", 6,
                       {{3, {0, 1, 0, 0}}, {4, {1, 1, 0, 0}}, {5, {1, 1, 0, 0}}}, false},
        FloatArrayCase{"complete elements of an array", "ps3_bgfx_bump_textured_lit_ctab", "u_lightPosRadius", 11,
                       {{0, {0, 1, 2, 3}}, {1, {4, 5, 6, 7}}}, true},
        FloatArrayCase{"array element by name", "ps3_bgfx_bump_textured_lit_ctab", "u_lightRgbInnerR[3]", 4,
                       {{7, {0, 1, 2, 3}}}, true},
        FloatArrayCase{"array beyond the allocated registers", "vs3_bgfx_bump_matrix_array_ctab", "u_model", 32,
                       {{4, {0, 4, 8, 12}}, {5, {1, 5, 9, 13}}, {6, {2, 6, 10, 14}}, {7, {3, 7, 11, 15}}}, false},
        FloatArrayCase{"struct members in order", "vs3_wine_structs_arrays_defaults_ctab", "s_2", 4,
                       {{39, {0, 0, 0, 0}}, {40, {1, 0, 0, 0}}}, false},
        FloatArrayCase{"array of float3x1 rows", "vs3_wine_structs_arrays_defaults_ctab", "r31", 6,
                       {{18, {0, 0, 0, 0}}, {19, {1, 0, 0, 0}}, {20, {2, 0, 0, 0}}, {21, {3, 0, 0, 0}},
                        {22, {4, 0, 0, 0}}, {23, {5, 0, 0, 0}}}, false}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest rejects spaces and hyphens in test names. The cast matters because std::isalnum
      // is undefined for a negative char.
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A handle that cannot be resolved, or a null device, is an error. That differs from too few
// floats for a known constant, which return D3D_OK and write nothing.
TEST(SetFloatArray, UnknownNameIsRefusedAndWritesNothing) {
  const Table table = OpenVector(kFnaVertex);
  RecordingDevice device;
  const float values[4] = {1, 2, 3, 4};
  EXPECT_EQ(table->SetFloatArray(&device, "g_color_perMaterial", values, 3), D3DERR_INVALIDCALL);
  EXPECT_EQ(table->SetFloatArray(&device, nullptr, values, 3), D3DERR_INVALIDCALL);
  EXPECT_EQ(table->SetFloatArray(nullptr, "DiffuseColor", values, 4), D3DERR_INVALIDCALL);
  EXPECT_TRUE(device.writes.empty());
}

TEST(SetCalls, ScalarVectorMatrixIntAndBoolForms) {
  const Table table = OpenVector(kFnaVertex);
  RecordingDevice device;
  EXPECT_EQ(table->SetFloat(&device, "SpecularPower", 2.5f), D3D_OK);
  EXPECT_EQ(device.vertexFloats[3], (Floats{2.5f, 0, 0, 0}));
  device.Forget();
  EXPECT_EQ(table->SetFloat(&device, "DiffuseColor", 2.5f), D3D_OK);  // a vector: nothing
  const D3DXVECTOR4 vector(1, 2, 3, 4);
  EXPECT_EQ(table->SetVector(&device, "WorldViewProj", &vector), D3D_OK);  // a matrix: nothing
  EXPECT_TRUE(device.writes.empty());
  // EmissiveColor is a float3, so the vector's fourth component does not reach the device and the
  // register ends in 0.
  EXPECT_EQ(table->SetVector(&device, "EmissiveColor", &vector), D3D_OK);
  EXPECT_EQ(device.vertexFloats[1], (Floats{1, 2, 3, 0}));

  D3DXMATRIX matrix;
  // Element values follow row order, so row r and column c hold 4 * r + c.
  for (int i = 0; i < 16; ++i) matrix.m[i / 4][i % 4] = static_cast<float>(i);
  device.Forget();
  EXPECT_EQ(table->SetMatrix(&device, "WorldViewProj", &matrix), D3D_OK);
  EXPECT_EQ(device.vertexFloats[15], (Floats{0, 4, 8, 12}));
  EXPECT_EQ(device.vertexFloats[18], (Floats{3, 7, 11, 15}));
  device.Forget();
  // The constant is column-major, so SetMatrix wrote columns. Transposing the input makes the same
  // registers receive rows: 15 gets 0, 1, 2, 3.
  EXPECT_EQ(table->SetMatrixTranspose(&device, "WorldViewProj", &matrix), D3D_OK);
  EXPECT_EQ(device.vertexFloats[15], (Floats{0, 1, 2, 3}));
  EXPECT_EQ(device.vertexFloats[18], (Floats{12, 13, 14, 15}));

  const Table rowMajor = OpenVector(kRowMajor);
  device.Forget();
  EXPECT_EQ(rowMajor->SetMatrix(&device, "rf", &matrix), D3D_OK);
  // The 3x2 constant takes the upper left corner of the 4x4 input, so its second row is 4, 5.
  // SetFloatArray reads packed floats instead and would put 2, 3 there.
  EXPECT_EQ(device.vertexFloats, (std::map<UINT, Floats>{{0, {0, 1, 0, 0}}, {1, {4, 5, 0, 0}}, {2, {8, 9, 0, 0}}}));

  const Table regsets = OpenVector("vs3_wine_bool_int_float_regsets_ctab");
  device.Forget();
  EXPECT_EQ(regsets->SetInt(&device, "n", 7), D3D_OK);
  // An integer register is filled up with 0, 1, 0 after the value. A loop instruction reads its
  // count, start and step from such a register, so a step of 0 here would change how the shader
  // loops.
  EXPECT_EQ(device.vertexInts, (std::map<UINT, std::array<int, 4>>{{0, {7, 0, 1, 0}}}));
  EXPECT_EQ(regsets->SetBool(&device, "b", TRUE), D3D_OK);
  EXPECT_EQ(device.vertexBools, (std::map<UINT, BOOL>{{0, TRUE}}));
  // This int is held in a float register, so it is converted and written as 11.0 to the float
  // registers, not to the integer ones.
  EXPECT_EQ(regsets->SetInt(&device, "nf", 11), D3D_OK);
  EXPECT_EQ(device.vertexFloats[1], (Floats{11, 0, 0, 0}));
  // A bool in a float register is tested against zero, not truncated: 0.5 becomes 1.
  EXPECT_EQ(regsets->SetFloat(&device, "bf", 0.5f), D3D_OK);
  EXPECT_EQ(device.vertexFloats[2], (Floats{1, 0, 0, 0}));
}

TEST(SetCalls, MatricesOnVectorsWriteTheFirstRowOrColumnThatFits) {
  const Table table = Open(Assembled("vs_2_0\n.constant v3 float3 c0\n.constant v4 float4 c1\n"
                                     ".constant pair float4[2] c2\n.constant s float c4\n"
                                     "dcl_position0 v0\n mov oPos, v0\n"));
  D3DXMATRIX matrices[2];
  // The first matrix holds 0 to 15 in row order and the second 16 to 31, so a value also tells
  // which matrix it came from.
  for (int i = 0; i < 32; ++i) matrices[i / 16].m[i / 4 % 4][i % 4] = static_cast<float>(i);
  RecordingDevice device;
  EXPECT_EQ(table->SetMatrix(&device, "v3", &matrices[0]), D3D_OK);
  EXPECT_EQ(table->SetMatrix(&device, "v4", &matrices[0]), D3D_OK);
  EXPECT_EQ(device.vertexFloats, (std::map<UINT, Floats>{{0, {0, 1, 2, 0}}, {1, {0, 1, 2, 3}}}));
  device.Forget();
  // The transposed call gives a vector the first column instead of the first row: 0, 4, 8, cut to
  // three components for v3.
  EXPECT_EQ(table->SetMatrixTranspose(&device, "v3", &matrices[0]), D3D_OK);
  EXPECT_EQ(table->SetMatrixTranspose(&device, "v4", &matrices[0]), D3D_OK);
  EXPECT_EQ(device.vertexFloats, (std::map<UINT, Floats>{{0, {0, 4, 8, 0}}, {1, {0, 4, 8, 12}}}));
  device.Forget();
  // Values in row order, as SetFloatArray takes them: an array of vectors gets one row each, a scalar _11.
  EXPECT_EQ(table->SetMatrixArray(&device, "pair", matrices, 2), D3D_OK);
  EXPECT_EQ(table->SetMatrixTranspose(&device, "s", &matrices[1]), D3D_OK);
  // pair has two float4 elements, filled by the first two rows of the first matrix; the second
  // matrix is surplus. The scalar gets 16, which is _11 of matrices[1] and stays in place when
  // transposed.
  EXPECT_EQ(device.vertexFloats, (std::map<UINT, Floats>{{2, {0, 1, 2, 3}}, {3, {4, 5, 6, 7}}, {4, {16, 0, 0, 0}}}));
}

TEST(SetCalls, ClassMismatchesTakeTheValuesAsSetFloatArrayWould) {
  const Table table = Open(Assembled("vs_2_0\n.constant s struct { float a; float3 b; } c0\n"
                                     ".constant rows row_major float3x4 c2\n.constant columns float4x4 c5\n"
                                     ".constant n int4 c9\ndcl_position0 v0\n mov oPos, v0\n"));
  RecordingDevice device;
  const D3DXVECTOR4 vectors[3] = {D3DXVECTOR4(1, 2, 3, 4), D3DXVECTOR4(5, 6, 7, 8), D3DXVECTOR4(9, 10, 11, 12)};
  // A struct takes its values whole: one float is not enough, one vector is.
  EXPECT_EQ(table->SetFloat(&device, "s", 2.5f), D3D_OK);
  EXPECT_TRUE(device.writes.empty());
  // The struct needs 1 + 3 = 4 floats, exactly one vector. Its members start on registers of their
  // own, so a gets 1 in c0 and b gets 2, 3, 4 in c1.
  EXPECT_EQ(table->SetVector(&device, "s", &vectors[0]), D3D_OK);
  EXPECT_EQ(device.vertexFloats, (std::map<UINT, Floats>{{0, {1, 0, 0, 0}}, {1, {2, 3, 4, 0}}}));
  device.Forget();
  // Vectors as matrix rows; too few for a whole matrix write nothing.
  EXPECT_EQ(table->SetVectorArray(&device, "rows", vectors, 3), D3D_OK);
  // Three vectors are 12 floats, enough for the float3x4 but short of the 16 a float4x4 needs. The
  // call still returns D3D_OK.
  EXPECT_EQ(table->SetVectorArray(&device, "columns", vectors, 3), D3D_OK);
  EXPECT_EQ(device.vertexFloats, (std::map<UINT, Floats>{{2, {1, 2, 3, 4}}, {3, {5, 6, 7, 8}}, {4, {9, 10, 11, 12}}}));
  device.Forget();
  // Floats to ints toward zero.
  const float values[4] = {2.5f, -1.5f, 0.7f, -0.7f};
  EXPECT_EQ(table->SetFloatArray(&device, "n", values, 4), D3D_OK);
  // The int4 is held in a float register, so the truncated values are stored as floats. -1.5 gives
  // -1, where rounding down would give -2.
  EXPECT_EQ(device.vertexFloats, (std::map<UINT, Floats>{{9, {2, -1, 0, 0}}}));
}

TEST(SetDefaults, WritesDeclaredDefaultsOnly) {
  RecordingDevice device;
  const Table regsets = OpenVector("vs3_wine_bool_int_float_regsets_ctab");
  EXPECT_EQ(regsets->SetDefaults(&device), D3D_OK);
  // The default arrives as -1 and is not normalised to TRUE, which is 1, so a comparison with TRUE
  // would fail here.
  EXPECT_EQ(device.vertexBools, (std::map<UINT, BOOL>{{0, -1}}));
  EXPECT_EQ(device.vertexInts, (std::map<UINT, std::array<int, 4>>{{0, {8, 0, 1, 0}}}));
  EXPECT_EQ(device.vertexFloats,
            (std::map<UINT, Floats>{{0, {5.1f, 0, 0, 0}}, {1, {11, 0, 0, 0}}, {2, {1, 0, 0, 0}}}));

  device.Forget();
  // rn counts six INT4 registers but its default block holds three: nothing past the block is read.
  EXPECT_EQ(OpenVector(kRowMajor)->SetDefaults(&device), D3D_OK);
  EXPECT_EQ(device.vertexInts.size(), 3u);
  // The filler of an integer register goes by position: after two given values just the last two
  // places, 1 and 0, are filled in.
  EXPECT_EQ(device.vertexInts[2], (std::array<int, 4>{84, 85, 1, 0}));
  EXPECT_EQ(device.vertexBools.size(), 6u);

  device.Forget();
  // A table without defaults is no error: the call succeeds and leaves the device alone.
  EXPECT_EQ(OpenVector("vs3_bgfx_bump_matrix_array_ctab")->SetDefaults(&device), D3D_OK);
  EXPECT_TRUE(device.writes.empty());

  device.Forget();
  EXPECT_EQ(OpenVector("ps2_fna_basiceffect_pixellit_3lights_ctab")->SetDefaults(&device), D3D_OK);
  // The table's own shader version decides the stage, so a pixel shader's defaults go to pixel
  // registers only.
  EXPECT_EQ(device.pixelFloats.size(), 15u);
  EXPECT_TRUE(device.vertexFloats.empty());
  EXPECT_EQ(OpenVector(kFnaVertex)->SetDefaults(nullptr), D3DERR_INVALIDCALL);
}

TEST(AssembledTable, ReadByD3DXAsTheViewerUsesIt) {
  const Table table = Open(Assembled(
      "ps_2_0\n"
      ".constant g_color_perMaterial float3 c0\n"
      ".constant g_light_ambient float4 c1 = 0.2, 0.25, 0.5, 1\n"
      ".constant g_light_direction_dir float3 c2\n"
      ".constant g_sampler sampler2d s0\n"
      "dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mul r0, r0, c0\n add r0, r0, c1\n mov oC0, r0\n"));
  RecordingDevice device;
  const float color[3] = {1.0f, 0.501960814f, 0.0f};
  EXPECT_EQ(table->SetFloatArray(&device, "g_color_perMaterial", color, 3), D3D_OK);
  EXPECT_EQ(device.pixelFloats, (std::map<UINT, Floats>{{0, {1.0f, 0.501960814f, 0, 0}}}));
  device.Forget();
  EXPECT_EQ(table->SetDefaults(&device), D3D_OK);
  // Only g_light_ambient declares a default, so c0 and c2 are left out and a colour set earlier
  // would survive SetDefaults.
  EXPECT_EQ(device.pixelFloats, (std::map<UINT, Floats>{{1, {0.2f, 0.25f, 0.5f, 1}}}));
  EXPECT_EQ(table->GetSamplerIndex(table->GetConstantByName(nullptr, "g_sampler")), 0u);
  D3DXCONSTANTTABLE_DESC header{};
  ASSERT_EQ(table->GetDesc(&header), D3D_OK);
  EXPECT_STREQ(header.Creator, platform::shader::kAssemblerCreator);

  const Table matrices = Open(Assembled(
      "vs_2_0\n.constant g_transform_modelToWorld float4x4 c0\n.constant g_rows row_major float4x4 c4\n"
      "dcl_position0 v0\n dp4 oPos.x, v0, c0\n dp4 oPos.y, v0, c1\n dp4 oPos.z, v0, c2\n dp4 oPos.w, v0, c7\n"));
  device.Forget();
  const std::vector<float> values = Counting(16);
  EXPECT_EQ(matrices->SetFloatArray(&device, "g_transform_modelToWorld", values.data(), 16), D3D_OK);
  EXPECT_EQ(matrices->SetFloatArray(&device, "g_rows", values.data(), 16), D3D_OK);
  // The same 16 floats go to both matrices. The second register of the column-major one holds the
  // second column, 1, 5, 9, 13, and that of the row-major one the second row, 4 to 7.
  EXPECT_EQ(device.vertexFloats[1], (Floats{1, 5, 9, 13}));
  EXPECT_EQ(device.vertexFloats[5], (Floats{4, 5, 6, 7}));
}

// --- Reference counting, journal and faults ----------------------------------------------------------

TEST(ConstantTableObject, CountsReferences) {
  // A raw pointer is used because the test drops every reference itself; a Table would release
  // once more after the count had reached 0. The object starts with one reference, owned by the
  // caller.
  ID3DXConstantTable* table = nullptr;
  const auto tokens = shader_vectors::Load(kFnaVertex);
  ASSERT_EQ(D3DXGetShaderConstantTable(tokens.data(), &table), D3D_OK);
  EXPECT_EQ(table->AddRef(), 2u);
  EXPECT_EQ(table->Release(), 1u);
  EXPECT_EQ(table->Release(), 0u);
}

TEST(ConstantTableObject, CallsAreJournalledWithNamesAsText) {
  // Must come before the table is opened, because the line counts and the numbers given to
  // FailCall below include every call made from here on.
  platform::journal::Reset();
  const Table table = OpenVector(kFnaVertex);
  RecordingDevice device;
  const float values[3] = {1, 2, 3};
  table->SetFloatArray(&device, "EmissiveColor", values, 3);
  const auto lines = platform::journal::LinesOf("ID3DXConstantTable::SetFloatArray");
  ASSERT_EQ(lines.size(), 1u);
  // The constant's name is journalled as quoted text, not as a pointer value, followed by the
  // float count.
  EXPECT_NE(lines[0].find(", \"EmissiveColor\", 3"), std::string::npos) << lines[0];
  EXPECT_EQ(platform::journal::LinesOf("D3DXGetShaderConstantTable").size(), 1u);

  // The second call is made to fail; the first is the one already journalled above. The same holds
  // for D3DXGetShaderConstantTable, whose first call was made by OpenVector.
  platform::journal::FailCall("ID3DXConstantTable::SetFloatArray", 2);
  EXPECT_LT(table->SetFloatArray(&device, "EmissiveColor", values, 3), 0);
  platform::journal::FailCall("D3DXGetShaderConstantTable", 2);
  // A recognisable non-null value, never dereferenced, which proves that the failing call sets the
  // output to null.
  ID3DXConstantTable* failed = reinterpret_cast<ID3DXConstantTable*>(1);
  const auto tokens = shader_vectors::Load(kFnaVertex);
  EXPECT_LT(D3DXGetShaderConstantTable(tokens.data(), &failed), 0);
  EXPECT_EQ(failed, nullptr);
  platform::journal::Stop();
  // Only the first SetFloatArray wrote; the failed one must not have touched the device.
  EXPECT_EQ(device.writes.size(), 1u);
}

// --- Bad input ------------------------------------------------------------------------------------

TEST(GetShaderConstantTable, ArgumentsAndShadersWithoutATable) {
  ID3DXConstantTable* table = nullptr;
  const auto tokens = shader_vectors::Load(kFnaVertex);
  EXPECT_EQ(D3DXGetShaderConstantTable(nullptr, &table), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXGetShaderConstantTable(tokens.data(), nullptr), D3DERR_INVALIDCALL);
  // Tokens that do not begin with a shader version give D3D_OK and a null table, whereas a real
  // shader without a table gives D3DXERR_INVALIDDATA. Callers therefore have to check the pointer
  // as well as the result.
  const uint32_t notShader[] = {0x12345678, 0x0000FFFF};
  table = reinterpret_cast<ID3DXConstantTable*>(1);
  EXPECT_EQ(D3DXGetShaderConstantTable(notShader, &table), D3D_OK);
  EXPECT_EQ(table, nullptr);
  const uint32_t noTable[] = {0xFFFE0200, 0x0001FFFE, 0x54584554, 0x0000FFFF};
  EXPECT_EQ(D3DXGetShaderConstantTable(noTable, &table), D3DXERR_INVALIDDATA);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(D3DXGetShaderSize(nullptr), 0u);
  // The size does not depend on a table being present: four tokens of 4 bytes make 16.
  EXPECT_EQ(D3DXGetShaderSize(noTable), 16u);
  // No end token anywhere: the walk stops at its bound instead of running on.
  std::vector<uint32_t> endless(platform::shader::kMaxProgramTokens, 0);
  // The buffer is exactly as long as the bound, so a walk that went even one token further would
  // read past its end.
  endless[0] = 0xFFFE0200;
  EXPECT_EQ(D3DXGetShaderConstantTable(endless.data(), &table), D3DXERR_INVALIDDATA);
  EXPECT_EQ(D3DXGetShaderSize(endless.data()), 0u);
}

// A valid table, then one field of it broken.
struct BrokenTable {
  const char* what;
  size_t offset;  // byte offset in the payload
  uint32_t value;
  int width;      // 2 or 4 bytes
};

class BrokenTables : public ::testing::TestWithParam<BrokenTable> {};

TEST_P(BrokenTables, AreInvalidData) {
  std::vector<uint32_t> tokens = Assembled(
      "vs_3_0\n.constant a float4 c0 = 1, 2, 3, 4\n.constant s struct { float f; int i; } c2\n"
      "dcl_position0 o0\n mov o0, c0\n");
  // The comment sits after the version: payload from token 3, constant records at payload byte 28.
  ASSERT_EQ(tokens[3], 28u);
  const BrokenTable& broken = GetParam();
  auto* payload = reinterpret_cast<uint8_t*>(tokens.data() + 3);
  // Copies only the low bytes of value, which relies on a little-endian machine. Width 2 changes
  // the register set without overwriting the register index stored right after it.
  std::memcpy(payload + broken.offset, &broken.value, broken.width);
  ID3DXConstantTable* table = nullptr;
  EXPECT_EQ(D3DXGetShaderConstantTable(tokens.data(), &table), D3DXERR_INVALIDDATA);
  EXPECT_EQ(table, nullptr);
}

const size_t kFirst = 28;  // the constant record of "a"

// Offsets below 28 hit header fields, the others fields of the first constant record. The values
// near the top of the 32-bit range matter for the bounds check: 0xFFFFFFFC plus the 16 bytes of a
// type record wraps to 12 in 32 bits and would look as if it were inside.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTables,
    ::testing::Values(BrokenTable{"header size", 0, 27, 4}, BrokenTable{"creator outside", 4, 100000, 4},
                      BrokenTable{"target outside", 24, 0xFFFFFFF0, 4}, BrokenTable{"huge count", 12, 0xFFFFFFFF, 4},
                      BrokenTable{"records outside", 16, 0x7FFFFFF0, 4}, BrokenTable{"name outside", kFirst, 5000, 4},
                      BrokenTable{"register set 7", kFirst + 4, 7, 2}, BrokenTable{"type outside", kFirst + 12, 4096, 4},
                      BrokenTable{"type at the very end", kFirst + 12, 0xFFFFFFFC, 4},
                      BrokenTable{"default outside", kFirst + 16, 60000, 4}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(BrokenTablesByHand, StructMembersOutsideTheTable) {
  std::vector<uint32_t> tokens = Assembled("vs_3_0\n.constant s struct { float f; int i; } c2\n");
  auto* payload = reinterpret_cast<uint8_t*>(tokens.data() + 3);
  uint32_t type;
  // The place of the type record is chosen by the assembler, so it is read from the constant
  // record first. Its field at byte 12 is the offset of the member list, which is then sent
  // outside the payload.
  std::memcpy(&type, payload + 28 + 12, 4);
  const uint32_t outside = 0x7FFFFFF0;
  std::memcpy(payload + type + 12, &outside, 4);
  ID3DXConstantTable* table = nullptr;
  EXPECT_EQ(D3DXGetShaderConstantTable(tokens.data(), &table), D3DXERR_INVALIDDATA);
}

TEST(BrokenTablesByHand, UnterminatedNamesAndCyclicTypes) {
  // header | one record | type record | "ab" without terminator at the very end
  std::vector<uint8_t> payload(28 + 20 + 16 + 4, 0);
  // Both helpers ask for payload.data() on each call, so they remain usable after the resize below
  // has moved the storage.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(payload.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(payload.data() + at, &v, 2); };
  put32(0, 28);
  put32(4, 64);  // creator: the last four bytes
  put32(8, 0xFFFE0300);
  put32(12, 1);
  put32(16, 28);
  put32(24, 64);
  put32(28, 64);
  put16(32, 2);
  put32(40, 48);
  std::memcpy(payload.data() + 64, "abcd", 4);  // no terminator before the end
  put16(48, 1), put16(50, 3), put16(52, 1), put16(54, 4), put16(56, 1);  // float4
  ID3DXConstantTable* table = nullptr;
  // CreateConstantTable takes the bare payload and its size, so no shader has to be built around
  // it. The name runs up to the last byte, and the search for its terminator has to stop there.
  EXPECT_EQ(platform::d3dx9::CreateConstantTable(payload.data(), payload.size(), &table), D3DXERR_INVALIDDATA);

  payload[67] = 0;  // "abc": terminated now
  ASSERT_EQ(platform::d3dx9::CreateConstantTable(payload.data(), payload.size(), &table), D3D_OK);
  table->Release();

  // A struct whose only member has the struct's own type.
  payload.resize(28 + 20 + 16 + 8 + 4, 0);
  put16(48, 5), put16(50, 0), put16(58, 1), put32(60, 64);  // struct, one member, member info at 64
  // The member's type offset leads back to 48, the struct that contains it. Following members
  // without a limit would never finish, so such a table has to be refused.
  put32(64, 72), put32(68, 48);                             // member named at 72, type: itself
  std::memcpy(payload.data() + 72, "abc", 4);
  // Creator, target and constant name all pointed at 64, which now holds the member record. They
  // move to 72 so that the cycle is the only thing wrong.
  put32(4, 72), put32(24, 72), put32(28, 72);
  EXPECT_EQ(platform::d3dx9::CreateConstantTable(payload.data(), payload.size(), &table), D3DXERR_INVALIDDATA);
}

}  // namespace
