// The constant table that compiled shaders carry, read by our D3DX: what it says of each uniform, the defaults it
// sets, and matrices set through it reaching the registers where the compiled code reads them.
#include <d3dx9.h>

#include <memory>

#include "HlslRun.h"
#include "RecordingDevice.h"
#include "shader/disassemble.h"

namespace hlsl_test {
namespace {

// Each uniform stands for one case: a matrix by rows at a fixed register, one by columns, an
// array, a vector shorter than a register, a scalar, and one that is never read. The code reads
// only elements 1 and 2 of g_list, yet the table is expected to keep all three.
const char kSource[] = R"(
row_major float4x4 g_rows : register(c0);
float4x4 g_columns;
float4 g_list[3] = { {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12} };
float3 g_tint = float3(0.5, 0.25, 2);
float g_scale = 3;
float4 g_unused;
struct Out { float4 position : POSITION; float4 value : TEXCOORD0; };
Out main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) {
  Out o;
  o.position = a;
  o.value = mul(a, g_rows) + mul(g_columns, b) + g_list[1] * g_scale + float4(g_tint, g_list[2].w);
  return o;
}
)";

// The table is a COM object, so the unique_ptr must give back its reference instead of deleting
// it. This also covers an ASSERT that leaves the test early.
struct TableDeleter {
  void operator()(ID3DXConstantTable* table) const { table->Release(); }
};

// What the table should say of one constant. Defaults are listed four floats to a register, with
// the unused components as zeros: the three of g_tint become 0.5, 0.25, 2, 0.
struct Expected {
  const char* name;
  UINT registerIndex, registerCount;
  D3DXPARAMETER_CLASS typeClass;
  UINT rows, columns, elements;
  std::vector<float> defaults;  // register layout; empty: none
};

// Works in two halves: first the descriptions are compared with the declarations, then values are
// set through the same table and the shader is run on the registers they reached. A register that
// is wrong in both the table's and the test's view would still show up in the result of the run.
TEST(ConstantTable, D3DXReadsWhatTheCompilerWrites) {
  const std::vector<uint32_t> tokens = CompileOrFail("vs_3_0", kSource);
  ASSERT_FALSE(tokens.empty());
  ID3DXConstantTable* raw = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), &raw), D3D_OK);
  const std::unique_ptr<ID3DXConstantTable, TableDeleter> table(raw);
  D3DXCONSTANTTABLE_DESC header{};
  ASSERT_EQ(table->GetDesc(&header), D3D_OK);
  EXPECT_STREQ(header.Creator, platform::shader::hlsl::kCompilerCreator);
  EXPECT_EQ(header.Constants, 5u) << "g_unused is left out, as the compiler leaves out what the code never reads";
  // Only g_rows asks for a register. The others follow in order of declaration, each after the
  // last register of the one before: four for g_columns from 4, three for g_list from 8, then 11
  // and 12.
  const Expected expected[] = {
      {"g_rows", 0, 4, D3DXPC_MATRIX_ROWS, 4, 4, 1, {}},
      {"g_columns", 4, 4, D3DXPC_MATRIX_COLUMNS, 4, 4, 1, {}},
      {"g_list", 8, 3, D3DXPC_VECTOR, 1, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"g_tint", 11, 1, D3DXPC_VECTOR, 1, 3, 1, {0.5f, 0.25f, 2, 0}},
      {"g_scale", 12, 1, D3DXPC_SCALAR, 1, 1, 1, {3, 0, 0, 0}},
  };
  for (const Expected& e : expected) {
    const D3DXHANDLE handle = table->GetConstantByName(nullptr, e.name);
    ASSERT_NE(handle, nullptr) << e.name;
    D3DXCONSTANT_DESC description{};
    // GetConstantDesc takes the room available in `count` and returns the number of descriptions
    // there, so it is set again for each constant.
    UINT count = 1;
    ASSERT_EQ(table->GetConstantDesc(handle, &description, &count), D3D_OK) << e.name;
    EXPECT_EQ(description.RegisterSet, D3DXRS_FLOAT4) << e.name;
    EXPECT_EQ(description.RegisterIndex, e.registerIndex) << e.name;
    EXPECT_EQ(description.RegisterCount, e.registerCount) << e.name;
    EXPECT_EQ(description.Class, e.typeClass) << e.name;
    EXPECT_EQ(description.Type, D3DXPT_FLOAT) << e.name;
    EXPECT_EQ(description.Rows, e.rows) << e.name;
    EXPECT_EQ(description.Columns, e.columns) << e.name;
    EXPECT_EQ(description.Elements, e.elements) << e.name;
    if (e.defaults.empty()) {
      EXPECT_EQ(description.DefaultValue, nullptr) << e.name;
    } else {
      // An ASSERT, because the pointer is read right below.
      ASSERT_NE(description.DefaultValue, nullptr) << e.name;
      const float* values = static_cast<const float*>(description.DefaultValue);
      EXPECT_EQ(std::vector<float>(values, values + e.defaults.size()), e.defaults) << e.name;
    }
  }
  EXPECT_EQ(table->GetConstantByName(nullptr, "g_unused"), nullptr);

  // Defaults and matrices set by name, then the shader run on those registers: the result is the C++ one.
  RecordingDevice device;
  // Fills g_list, g_tint and g_scale, the three that declare defaults. The matrices have none and
  // are set by hand.
  ASSERT_EQ(table->SetDefaults(&device), D3D_OK);
  D3DXMATRIX rows, columns;
  // Neither matrix is symmetric, so a transposed one changes the result. The first row of
  // `columns`, for instance, is -2, 0, 2, -1, while its first column starts with -2, 1.
  for (int i = 0; i < 16; ++i) {
    rows.m[i / 4][i % 4] = static_cast<float>(i + 1);
    columns.m[i / 4][i % 4] = static_cast<float>((i * 7) % 5) - 2.0f;
  }
  // The constant's name serves as its handle. SetMatrix takes both matrices in the same C++ layout
  // and arranges the registers by the constant's class, so the check below can index rows and
  // columns alike as m[row][column].
  ASSERT_EQ(table->SetMatrix(&device, "g_rows", &rows), D3D_OK);
  ASSERT_EQ(table->SetMatrix(&device, "g_columns", &columns), D3D_OK);
  // Registers that nobody wrote stay zero. The largest one in use is 12, so 16 leave some room,
  // and anything beyond is dropped.
  std::vector<Vector> constants(16, Vector{0, 0, 0, 0});
  for (const auto& [index, value] : device.vertexFloats) {
    if (index < constants.size()) constants[index] = value;
  }
  const Vector a{1, -2, 0.5f, 3}, b{2, 0.25f, -1, 4};
  const Vector actual = RunShader(tokens, a, b, constants);
  for (int c = 0; c < 4; ++c) {
    // mul(a, g_rows) treats a as a row vector, mul(g_columns, b) treats b as a column vector,
    // hence the swapped indices in the two sums.
    float rowProduct = 0, columnProduct = 0;
    for (int k = 0; k < 4; ++k) {
      rowProduct += a[k] * rows.m[k][c];
      columnProduct += columns.m[c][k] * b[k];
    }
    // The fourth value is g_list[2].w, and (5 + c) * 3 below is g_list[1] times g_scale. For
    // component 0 the sum is 34.5 - 10 + 15 + 0.5 = 40.
    const float tint[4] = {0.5f, 0.25f, 2, 12};
    const float expected = rowProduct + columnProduct + (5 + c) * 3.0f + tint[c];
    EXPECT_NEAR(actual[c], expected, 1e-4f) << "component " << c;
  }
}

// Arrays of structs: the members laid out a register apart as D3DX expects, the defaults through SetDefaults.
TEST(ConstantTable, StructArraysWithDefaults) {
  // The shader mixes members of both elements, so a wrong distance between elements or between
  // members alters the result.
  const char* source = R"(
struct Light { float4 color; float3x3 frame; float power; };
Light g_lights[2] = { { {1, 2, 3, 4}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 5 }, { {6, 7, 8, 9}, {2, 0, 0, 0, 2, 0, 0, 0, 2}, 10 } };
float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {
  return g_lights[1].color * g_lights[0].power + float4(mul(a.xyz, g_lights[1].frame), g_lights[1].power);
})";
  const std::vector<uint32_t> tokens = CompileOrFail("ps_3_0", source);
  ASSERT_FALSE(tokens.empty());
  ID3DXConstantTable* raw = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), &raw), D3D_OK);
  const std::unique_ptr<ID3DXConstantTable, TableDeleter> table(raw);
  D3DXCONSTANT_DESC description{};
  UINT count = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "g_lights"), &description, &count), D3D_OK);
  EXPECT_EQ(description.Class, D3DXPC_STRUCT);
  EXPECT_EQ(description.Elements, 2u);
  EXPECT_EQ(description.StructMembers, 3u);
  // Each Light takes five registers: one for color, three for the columns of frame and one for
  // power, which has a register to itself although it is a single float. Two elements make ten.
  EXPECT_EQ(description.RegisterCount, 10u);
  const D3DXHANDLE power = table->GetConstantByName(nullptr, "g_lights[1].power");
  ASSERT_NE(power, nullptr);
  ASSERT_EQ(table->GetConstantDesc(power, &description, &count), D3D_OK);
  // Element 1 starts at register 5 and power is the fifth register of its element: 5 + 4 = 9.
  EXPECT_EQ(description.RegisterIndex, 9u);
  RecordingDevice device;
  ASSERT_EQ(table->SetDefaults(&device), D3D_OK);
  std::vector<Vector> constants(10, Vector{0, 0, 0, 0});
  // A ps_3_0 table writes to the pixel registers, so the values are taken from there and not from
  // vertexFloats.
  for (const auto& [index, value] : device.pixelFloats) {
    if (index < constants.size()) constants[index] = value;
  }
  const Vector a{1, -2, 0.5f, 3};
  // The color of light 1 times the power of light 0, plus a.xyz doubled by the frame, with the
  // power of light 1 in w: 32, 31, 41, 55. The values are exact in a float, so they are compared
  // without a tolerance.
  EXPECT_EQ(RunShader(tokens, a, {0, 0, 0, 0}, constants), (Vector{6 * 5 + 2 * a[0], 7 * 5 + 2 * a[1], 8 * 5 + 2 * a[2], 9 * 5 + 10}));
}

// The entry point's uniform parameters are constants named with a '$'; vPos and vFace are ps_3_0 inputs.
TEST(ConstantTable, UniformParametersAndScreenInputs) {
  const char* source = R"(
float4 g_first;
float4 main(float2 position : VPOS, float face : VFACE, uniform float4 tint, uniform float scale) : COLOR0 {
  return float4(position, face, 1) * tint * scale + g_first;
})";
  const std::vector<uint32_t> tokens = CompileOrFail("ps_3_0", source);
  ASSERT_FALSE(tokens.empty());
  ID3DXConstantTable* raw = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), &raw), D3D_OK);
  const std::unique_ptr<ID3DXConstantTable, TableDeleter> table(raw);
  // The global comes first and the parameters follow in their own order. They are found only under
  // the name with the '$'.
  const std::pair<const char*, UINT> kRegisters[] = {{"g_first", 0}, {"$tint", 1}, {"$scale", 2}};
  for (const auto& [name, index] : kRegisters) {
    D3DXCONSTANT_DESC description{};
    UINT count = 1;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, name), &description, &count), D3D_OK) << name;
    EXPECT_EQ(description.RegisterIndex, index) << name;
  }
  // The first input carries the position and the second the face, here -1. The scale is read from
  // x of its register. The result is 61, 121, -39, 51.
  const Vector result = RunShader(tokens, {3, 4, 0, 0}, {-1, 0, 0, 0}, {{1, 1, 1, 1}, {2, 3, 4, 5}, {10, 0, 0, 0}});
  EXPECT_EQ(result, (Vector{3 * 2 * 10 + 1, 4 * 3 * 10 + 1, -1 * 4 * 10 + 1, 5 * 10 + 1}));
}

// Samplers of every kind, an untyped one taking its lookup's kind, and a sampler array: the table's types, registers
// and counts, and the declarations the code makes (one per register sampled, of the texture's kind). Effect-style
// texture declarations, states, annotations and techniques leave no trace.
TEST(ConstantTable, SamplerKindsAndArrays) {
  const char* source = R"(
texture g_texture < string file = "stone.png"; >;
sampler1D g_ramp;
sampler3D g_volume = sampler_state { Texture = <g_texture>; MinFilter = Linear; };
samplerCUBE g_sky : register(s7) < string UIName = "sky"; >;
sampler g_any;
sampler2D g_layers[4] : register(s2) = { sampler_state { Texture = <g_texture>; }, sampler_state { AddressU = Wrap; },
                                          sampler_state { }, sampler_state { } };
float4 main(float4 a : TEXCOORD0, uniform float4 tint = float4(0.5, 1, 2, 4)) : COLOR0 {
  return tex1D(g_ramp, a.x) + tex3D(g_volume, a.xyz) + texCUBE(g_sky, a.zyx) + tex3D(g_any, a.yzx) +
         tex2D(g_layers[1], a.xy) * tex2D(g_layers[3], a.zw) * tint;
}
technique Main < string name = "main"; > { pass P0 { PixelShader = compile ps_3_0 main(); } }
)";
  const std::vector<uint32_t> tokens = CompileOrFail("ps_3_0", source);
  ASSERT_FALSE(tokens.empty());
  ID3DXConstantTable* raw = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), &raw), D3D_OK);
  const std::unique_ptr<ID3DXConstantTable, TableDeleter> table(raw);
  D3DXCONSTANTTABLE_DESC header{};
  ASSERT_EQ(table->GetDesc(&header), D3D_OK);
  // Five samplers and $tint. The texture has no entry of its own.
  EXPECT_EQ(header.Constants, 6u);
  struct Sampler {
    const char* name;
    D3DXPARAMETER_TYPE type;
    UINT registerIndex, registerCount, elements;
  };
  // g_sky and g_layers have fixed registers, 7 and 2 to 5. The others take the lowest ones left
  // free, in order of declaration: 0, 1, and then 6 for g_any, which has to step over the array.
  // The type of g_any comes from the tex3D call that uses it.
  const Sampler kSamplers[] = {{"g_ramp", D3DXPT_SAMPLER1D, 0, 1, 1},   {"g_volume", D3DXPT_SAMPLER3D, 1, 1, 1},
                               {"g_sky", D3DXPT_SAMPLERCUBE, 7, 1, 1},  {"g_any", D3DXPT_SAMPLER3D, 6, 1, 1},
                               {"g_layers", D3DXPT_SAMPLER2D, 2, 4, 4}};
  for (const Sampler& e : kSamplers) {
    D3DXCONSTANT_DESC description{};
    UINT count = 1;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, e.name), &description, &count), D3D_OK) << e.name;
    EXPECT_EQ(description.RegisterSet, D3DXRS_SAMPLER) << e.name;
    EXPECT_EQ(description.Class, D3DXPC_OBJECT) << e.name;
    EXPECT_EQ(description.Type, e.type) << e.name;
    EXPECT_EQ(description.RegisterIndex, e.registerIndex) << e.name;
    EXPECT_EQ(description.RegisterCount, e.registerCount) << e.name;
    EXPECT_EQ(description.Elements, e.elements) << e.name;
    // GetSamplerIndex must agree with the description, as it is the stage number a caller would
    // pass to the device.
    EXPECT_EQ(table->GetSamplerIndex(table->GetConstantByName(nullptr, e.name)), e.registerIndex) << e.name;
  }
  // A default on a uniform parameter is kept in the table like that of a global.
  D3DXCONSTANT_DESC tint{};
  UINT count = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "$tint"), &tint, &count), D3D_OK);
  ASSERT_NE(tint.DefaultValue, nullptr);
  const float* defaults = static_cast<const float*>(tint.DefaultValue);
  EXPECT_EQ(std::vector<float>(defaults, defaults + 4), (std::vector<float>{0.5f, 1, 2, 4}));

  std::string listing, error;
  platform::shader::Program program;
  // Decoding has to succeed before the program can be validated. Validation is only an EXPECT, so
  // the listing is still produced when it fails.
  ASSERT_TRUE(platform::shader::Decode(tokens.data(), tokens.size(), program, error)) << error;
  EXPECT_TRUE(platform::shader::Validate(program, error)) << error;
  ASSERT_TRUE(platform::shader::DisassembleTokens(tokens.data(), tokens.size(), listing, error)) << error;
  // The 1D sampler is declared as 2D at s0. Elements 1 and 3 of g_layers lie at s3 and s5, the
  // array's first register plus the index. The line break in each text keeps a register number
  // from matching the start of a longer one.
  for (const char* declaration : {"dcl_2d s0\n", "dcl_volume s1\n", "dcl_2d s3\n", "dcl_2d s5\n", "dcl_volume s6\n", "dcl_cube s7\n"}) {
    EXPECT_NE(listing.find(declaration), std::string::npos) << declaration << " in\n" << listing;
  }
  // Register s2 belongs to g_layers[0]. The table still counts it among the array's four
  // registers; only the declaration in the code is absent.
  EXPECT_EQ(listing.find("dcl_2d s2\n"), std::string::npos) << "an element never sampled is not declared";
}

// A typedef carries a matrix's row_major into the globals declared with it.
TEST(ConstantTable, RowMajorThroughATypedef) {
  const char* source = "typedef row_major float4x3 rows;\nrows g_rows;\n"
                       "float4 main(float4 a : TEXCOORD0) : COLOR0 { return float4(mul(a, g_rows), 1); }\n";
  const std::vector<uint32_t> tokens = CompileOrFail("ps_3_0", source);
  ASSERT_FALSE(tokens.empty());
  ID3DXConstantTable* raw = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), &raw), D3D_OK);
  const std::unique_ptr<ID3DXConstantTable, TableDeleter> table(raw);
  D3DXCONSTANT_DESC description{};
  UINT count = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "g_rows"), &description, &count), D3D_OK);
  EXPECT_EQ(description.Class, D3DXPC_MATRIX_ROWS);
  // This tells the two layouts apart: a float4x3 takes four registers by rows but three by
  // columns.
  EXPECT_EQ(description.RegisterCount, 4u);
  std::vector<Vector> constants(4);
  // Register r holds row r of the matrix in its first three components.
  for (int r = 0; r < 4; ++r) constants[r] = {static_cast<float>(r + 1), static_cast<float>(2 * r), -1, 0};
  const Vector a{1, -2, 0.5f, 3};
  // w starts at the 1 that the shader appends, and the loop adds to x, y and z only. The result is
  // 10.5, 16, -2.5, 1.
  Vector expected{0, 0, 0, 1};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 4; ++k) expected[c] += a[k] * constants[k][c];
  EXPECT_EQ(RunShader(tokens, a, {0, 0, 0, 0}, constants), expected);
}

// `count` registers of distinct values: component c of register r is (4 r + c) scale + offset.
std::vector<Vector> Ramp(int count, float scale, float offset) {
  std::vector<Vector> constants(static_cast<size_t>(count));
  // With a scale other than zero no two components are equal, so a read from the wrong register or
  // component gives a different number.
  for (int r = 0; r < count; ++r)
    for (int c = 0; c < 4; ++c) constants[r][c] = static_cast<float>(r * 4 + c) * scale + offset;
  return constants;
}

// The vertex shader of `source` for both profiles, run for every index pair a.x < xs, a.y < ys with one b;
// check(profile, x, y, b, result) says what the result must be.
template <typename Check>
void ForEachIndexPair(const char* source, const std::vector<Vector>& constants, int xs, int ys, Check check) {
  for (const char* profile : {"vs_2_0", "vs_3_0"}) {
    // Compiled once for each profile. The same tokens then serve every index pair, so the index
    // cannot have been folded into the code.
    const std::vector<uint32_t> tokens = CompileOrFail(profile, source);
    for (int x = 0; x < xs; ++x) {
      for (int y = 0; y < ys; ++y) {
        const Vector b{1, -2, 0.5f, 3};
        check(profile, x, y, b, RunShader(tokens, {static_cast<float>(x), static_cast<float>(y), 0, 0}, b, constants));
      }
    }
  }
}

// An index known only when the vertex shader runs reads its element through a0.
TEST(RelativeIndex, ReadsTheElementTheInputNames) {
  // The two arrays are indexed by different inputs, so one result depends on two separate indices.
  const char* source = R"(
float4x4 g_bones[2];
float4 g_colors[3];
struct Out { float4 position : POSITION; float4 value : TEXCOORD0; };
Out main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) {
  Out o;
  o.position = a;
  o.value = mul(b, g_bones[a.x]) + g_colors[a.y];
  return o;
})";
  // Two matrices of four registers and three colours make 11. The colours therefore begin at
  // register 8.
  const std::vector<Vector> constants = Ramp(11, 0.5f, -3);
  ForEachIndexPair(source, constants, 2, 3, [&](const char* profile, int bone, int color, const Vector& b, const Vector& result) {
    for (int c = 0; c < 4; ++c) {
      // Column-major: register 4 * bone + c holds column c.
      float expected = 0;
      // With the matrix stored by columns, component c of mul(b, m) is the dot product of b with
      // one register. For bone 1, colour 2 and component 0 that is register 4, giving 16.5, and
      // the colour from register 10 adds 17, in all 33.5.
      for (int k = 0; k < 4; ++k) expected += b[k] * constants[4 * bone + c][k];
      expected += constants[8 + color][c];
      EXPECT_NEAR(result[c], expected, 1e-4f) << profile << " bone " << bone << " colour " << color << " component " << c;
    }
  });
}

// Arrays of structs indexed when the vertex shader runs: each member read through a0 from the element's registers.
TEST(RelativeIndex, ReadsMembersOfStructElements) {
  // a.x and a.y choose two elements within one expression, so the code has to keep both offsets
  // apart, each a multiple of the five registers of a Light.
  const char* source = R"(
struct Light { float4 color; float3x3 frame; float power; };
Light g_lights[3];
struct Out { float4 position : POSITION; float4 value : TEXCOORD0; };
Out main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) {
  Out o;
  o.position = a;
  o.value = g_lights[a.x].color * g_lights[a.y].power + float4(mul(b.xyz, g_lights[a.x].frame), 0);
  return o;
})";
  // Five registers a light: color, the frame's three columns, power.
  const std::vector<Vector> constants = Ramp(15, 0.25f, -5);
  ForEachIndexPair(source, constants, 3, 3, [&](const char* profile, int x, int y, const Vector& b, const Vector& result) {
    for (int c = 0; c < 4; ++c) {
      // The color is the first register of light x, the power is x of the fifth register of light
      // y.
      float expected = constants[5 * x][c] * constants[5 * y + 4][0];
      // Registers 1 to 3 of the element are the columns of frame, and column c gives component c.
      // The fourth component adds 0 in the shader and is skipped here. For lights 1 and 2,
      // component 0 is 0 * 9 - 0.75 = -0.75.
      if (c < 3) expected += b[0] * constants[5 * x + 1 + c][0] + b[1] * constants[5 * x + 1 + c][1] + b[2] * constants[5 * x + 1 + c][2];
      EXPECT_NEAR(result[c], expected, 1e-4f) << profile << " lights " << x << ", " << y << " component " << c;
    }
  });
}

}  // namespace
}  // namespace hlsl_test

namespace hlsl_test {
namespace {

// An int in i# counts a loop's passes and a bool in b# picks a branch: the table puts them in the INT4 and BOOL
// register sets, D3DX's SetInt and SetBool reach those registers, and the code reads them there.
TEST(ConstantTable, IntegerAndBoolRegisters) {
  // One function serves both kinds of shader, and PIXEL selects the entry point around it. The
  // pass number k also enters the sum, so a wrong counter shows up as well as a wrong number of
  // passes.
  const char* source = R"(
int g_count : register(i1) = 4;
bool g_flip : register(b2);
float4 g_step;
float4 value(float4 a) {
  float4 r = a;
  for (int k = 0; k < g_count; k++) r += g_step * k;
  if (g_flip) r = -r;
  return r;
}
#ifdef PIXEL
float4 main(float4 a : TEXCOORD0) : COLOR0 { return value(a); }
#else
struct Out { float4 position : POSITION; float4 value : TEXCOORD0; };
Out main(float4 a : TEXCOORD0) { Out o; o.position = a; o.value = value(a); return o; }
#endif
)";
  for (const char* profile : {"vs_2_0", "vs_3_0", "ps_3_0"}) {
    const bool pixel = profile[0] == 'p';
    platform::shader::hlsl::CompileOptions options;
    // The name tested by the #ifdef in the source. Without it the vertex entry point would be
    // compiled for the pixel profile.
    if (pixel) options.preprocess.defines.push_back({"PIXEL", "1"});
    const std::vector<uint32_t> tokens = CompileOrFail(profile, source, &options);
    ASSERT_FALSE(tokens.empty()) << profile;
    ID3DXConstantTable* raw = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), &raw), D3D_OK);
    const std::unique_ptr<ID3DXConstantTable, TableDeleter> table(raw);
    const struct {
      const char* name;
      D3DXREGISTER_SET set;
      UINT index;
      D3DXPARAMETER_TYPE type;
    } kExpected[] = {{"g_count", D3DXRS_INT4, 1, D3DXPT_INT}, {"g_flip", D3DXRS_BOOL, 2, D3DXPT_BOOL}, {"g_step", D3DXRS_FLOAT4, 0, D3DXPT_FLOAT}};
    for (const auto& e : kExpected) {
      D3DXCONSTANT_DESC description{};
      UINT count = 1;
      ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, e.name), &description, &count), D3D_OK) << profile << " " << e.name;
      EXPECT_EQ(description.RegisterSet, e.set) << profile << " " << e.name;
      EXPECT_EQ(description.RegisterIndex, e.index) << profile << " " << e.name;
      EXPECT_EQ(description.RegisterCount, 1u) << profile << " " << e.name;
      // g_step is the only float constant here and also the only vector: D3DXPC_VECTOR follows
      // D3DXPC_SCALAR by one.
      EXPECT_EQ(description.Class, D3DXPC_SCALAR + (e.set == D3DXRS_FLOAT4 ? 1 : 0)) << profile << " " << e.name;
      EXPECT_EQ(description.Type, e.type) << profile << " " << e.name;
    }
    // -1 stands for leaving the count at its default of 4, and 0 checks a loop that makes no pass
    // at all.
    for (const int count : {-1, 0, 3}) {
      for (const BOOL flip : {FALSE, TRUE}) {
        // A new device for each combination, so no register keeps a value from the one before.
        RecordingDevice device;
        // The defaults must come first: called after SetInt, this would put the count back to 4.
        ASSERT_EQ(table->SetDefaults(&device), D3D_OK);
        if (count >= 0) {
          ASSERT_EQ(table->SetInt(&device, "g_count", count), D3D_OK);
        }
        ASSERT_EQ(table->SetBool(&device, "g_flip", flip), D3D_OK);
        const D3DXVECTOR4 step(1, 2, -1, 0.5f);
        ASSERT_EQ(table->SetVector(&device, "g_step", &step), D3D_OK);
        // The table writes to the registers of the shader's own kind, so the checks read the
        // matching set.
        auto& floats = pixel ? device.pixelFloats : device.vertexFloats;
        auto& ints = pixel ? device.pixelInts : device.vertexInts;
        auto& bools = pixel ? device.pixelBools : device.vertexBools;
        // Just large enough for i1 and b2, the highest registers in use. The lower ones stay zero,
        // so code that read i0 or b0 instead would give a different result whenever the count or
        // the flag is set.
        std::vector<std::array<int, 4>> intRegisters(2, {0, 0, 0, 0});
        std::vector<int> boolRegisters(3, 0);
        for (const auto& [index, value] : ints) {
          if (index < 2) intRegisters[index] = value;
        }
        for (const auto& [index, value] : bools) {
          if (index < 3) boolRegisters[index] = value;
        }
        const int passes = count < 0 ? 4 : count;  // the default
        // The number of passes is the first of the register's four integers.
        EXPECT_EQ(intRegisters[1][0], passes) << profile;
        // Four different inputs run side by side, one to a lane, so a mix-up between lanes would
        // be noticed.
        const std::array<Vector, 4> a = {Vector{1, 2, 3, 4}, Vector{-1, 0, 1, 0}, Vector{0, 0, 0, 0}, Vector{5, 5, 5, 5}};
        const std::array<Vector, 4> result = RunLanes(tokens, a, a, {Vector{floats[0][0], floats[0][1], floats[0][2], floats[0][3]}}, intRegisters, boolRegisters);
        for (size_t l = 0; l < 4; ++l) {
          for (size_t c = 0; c < 4; ++c) {
            float expected = a[l][c];
            // The passes add 0, 1, 2 and so on times the step: 3 passes add 3 steps in all, the
            // default 4 add 6. Lane 0 with a count of 3 gives 4, 8, 0, 5.5, negated when flip is
            // set.
            for (int k = 0; k < passes; ++k) expected += (&step.x)[c] * static_cast<float>(k);
            if (flip) expected = -expected;
            // Halves and small whole numbers are exact in a float, so no tolerance is needed. A
            // negated zero still compares equal to zero.
            EXPECT_EQ(result[l][c], expected) << profile << " count " << count << " flip " << flip << " lane " << l << " component " << c;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace hlsl_test
