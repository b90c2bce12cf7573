// The assembler: encodings, listing round trips, error messages and the constant table it writes.
#include <gtest/gtest.h>

#include <cstring>

#include "ShaderVectors.h"
#include "shader/assemble.h"
#include "shader/constant_block.h"
#include "shader/disassemble.h"
#include "shader/program.h"
#include "support/TestName.h"

namespace {

using namespace platform::shader;

// Returns just the instruction tokens, so that an expected list need not repeat what every shader
// carries. The trim at both ends relies on the version and end tokens being there, so the source
// has to be one that assembles.
std::vector<uint32_t> Code(const std::string& source) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(Assemble(source, tokens, error)) << error;
  // Comment tokens have to go before the trim and the comparison; otherwise their contents would
  // show up among the instruction tokens.
  const auto code = shader_vectors::WithoutComments(tokens);
  return std::vector<uint32_t>(code.begin() + 1, code.end() - 1);  // no version, no end
}

struct Encoding {
  const char* source;
  std::vector<uint32_t> tokens;
};

class AssembleEncodes : public ::testing::TestWithParam<Encoding> {};

TEST_P(AssembleEncodes, AsTheCompilerDoes) { EXPECT_EQ(Code(GetParam().source), GetParam().tokens); }

// In these encodings the second hex digit of an instruction token counts the tokens that follow:
// 0x04000005 for mul is followed by four, and endloop, 0x0000001D, by none. A relative operand
// adds a token for its address register, so the add with v[aL] and c[aL + 4] has 3 + 2 = 5. The
// offset sits in the low bits, as 26 = 0x1A does in 0xA0E4201A. A write mask is one digit with x
// as the lowest bit, so .xyz gives the 7 in 0xE0070003 and .xy gives 3. The values of defi and
// defb follow as plain integers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssembleEncodes,
    ::testing::Values(
        Encoding{"vs_2_0\n dcl_position0 v4\n mul r0, v4.x, c[a0.x + 26]",
                 {0x0200001F, 0x80000000, 0x900F0004, 0x04000005, 0x800F0000, 0x90000004, 0xA0E4201A, 0xB0000000}},
        Encoding{"vs_3_0\n dcl_texcoord1 o3.xyz\n dcl_position0 o0", {0x0200001F, 0x80010005, 0xE0070003,
                                                                       0x0200001F, 0x80000000, 0xE00F0000}},
        Encoding{"ps_3_0\n dcl_texcoord0 v3.xy\n dcl vPos.xy", {0x0200001F, 0x80000005, 0x90030003, 0x0200001F,
                                                                 0x80000000, 0x90031000}},
        Encoding{"ps_2_0\n dcl t0.xy\n dcl v0\n dcl_2d s0\n dcl_cube s1\n dcl_volume s2",
                 {0x0200001F, 0x80000000, 0xB0030000, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x90000000,
                  0xA00F0800, 0x0200001F, 0x98000000, 0xA00F0801, 0x0200001F, 0xA0000000, 0xA00F0802}},
        Encoding{"vs_2_0\n def c3, 0, 0, 0, 0", {0x05000051, 0xA00F0003, 0, 0, 0, 0}},
        Encoding{"vs_3_0\n dcl_position v0\n loop aL, i0\n add r0, v[aL], c[aL + 4]\n endloop",
                 {0x0200001F, 0x80000000, 0x900F0000, 0x0200001B, 0xF0E40800, 0xF0E40000, 0x05000002, 0x800F0000,
                  0x90E42000, 0xF0E40800, 0xA0E42004, 0xF0E40800, 0x0000001D}},
        Encoding{"vs_3_0\n defi i0, 8, 0, 1, 0\n defb b2, true",
                 {0x05000030, 0xF00F0000, 8, 0, 1, 0, 0x0200002F, 0xE00F0802, 1}}),
    [](const auto& info) { return TestName(info.param.source); });

// Lines that must list exactly as written after assembling.
struct Listing {
  const char* version;
  // Has to be in the disassembler's own spelling, because the comparison is made on exact text.
  // Another spelling that assembles to the same tokens would fail.
  const char* line;
};

class ListingRoundTrip : public ::testing::TestWithParam<Listing> {};

// Sends one line through Assemble, Decode and DisassembleInstruction. A mistake in any of the
// three changes the text, except where the assembler and the disassembler err in matching ways;
// the fixed token lists of AssembleEncodes cover that side.
TEST_P(ListingRoundTrip, ListsAsWritten) {
  const Listing& listing = GetParam();
  const std::string source = std::string(listing.version) + "\n" + listing.line + "\n";
  std::vector<uint32_t> tokens;
  std::string error;
  // Many of these lines are fragments that do not form a complete shader, such as an if_ge without
  // its endif or a lone label. This call passes false as the fourth argument, which the other
  // Assemble calls here leave at its default.
  ASSERT_TRUE(Assemble(source, tokens, error, false)) << error;
  Program program;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  // Guards the index below. It also shows that the version and the end are not counted as
  // instructions, while a dcl, def or defb line is.
  ASSERT_EQ(program.instructions.size(), 1u);
  EXPECT_EQ(DisassembleInstruction(program, program.instructions[0]), listing.line);
}

// The operand count can depend on the version: sincos takes two operands in vs_3_0 and four in
// vs_2_0. The float 0.45454547 must come back with the same digits, and 1e+20 with its exponent
// form. The register number field of a token has 11 bits and ends at 2047, so c2100 needs a
// different register type, holding 2100 - 2048 = 52, and the listing must still join the two into
// c2100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingRoundTrip,
    ::testing::Values(Listing{"vs_3_0", "mad_sat r0.xyw, -c4.xyzz, |r0.x|, -|r2.yzxw|"},
                      Listing{"vs_3_0", "loop aL, i3"}, Listing{"vs_3_0", "rep i0"},
                      Listing{"vs_3_0", "if_ge r0.x, c0.y"}, Listing{"vs_3_0", "break_ne r0.x, -c1.w"},
                      Listing{"vs_3_0", "setp_le p0.xy, r0, c0"}, Listing{"vs_3_0", "(!p0.x) mov r0, c0"},
                      Listing{"vs_3_0", "(p0) add r0.xy, r1, r2"}, Listing{"vs_3_0", "if !p0.z"},
                      Listing{"vs_3_0", "callnz l2, b1"}, Listing{"vs_3_0", "label l2"}, Listing{"vs_3_0", "ret"},
                      Listing{"vs_3_0", "mov r0, v[aL + 2]"}, Listing{"vs_3_0", "mov o[aL + 1], r0"},
                      Listing{"vs_3_0", "mova a0.xy, c0"}, Listing{"vs_3_0", "mov r0, c[a0.y]"},
                      Listing{"vs_3_0", "texldl r0, c0, s1"}, Listing{"vs_3_0", "sincos r0.xy, c0.x"},
                      Listing{"vs_2_0", "sincos r0.xy, c0.x, c1, c2"}, Listing{"vs_2_0", "mov oFog, c0.x"},
                      Listing{"vs_2_0", "mov oPts.x, c0"}, Listing{"vs_2_0", "mov oT7.xy, c0"},
                      Listing{"vs_2_0", "slt r0, c0, c1"}, Listing{"vs_2_0", "defb b0, false"},
                      Listing{"vs_2_0", "def c1, 0.5, -0.25, 1e+20, 0.45454547"},
                      Listing{"ps_2_0", "texldp r0, t0, s0"}, Listing{"ps_2_0", "texldb r0, t0, s0"},
                      Listing{"ps_2_0", "texkill t0.xyz"}, Listing{"ps_2_0", "dcl_centroid t1.xy"},
                      Listing{"ps_2_0", "cmp_pp r0, -r1, c0, c1"}, Listing{"ps_2_0", "dp2add r0.x, r1, -r1, c8.z"},
                      Listing{"ps_2_x", "dsx r0, r1"}, Listing{"ps_3_0", "texldd r0, v0, s0, r1, r2"},
                      Listing{"ps_3_0", "dcl vFace"}, Listing{"ps_2_0", "dcl_texcoord3 t1.xy"}, Listing{"ps_3_0", "mov oDepth, r0.x"},
                      Listing{"ps_3_0", "dcl_color1 v2.xyz"}, Listing{"ps_3_0", "dcl_texcoord9 v9"},
                      Listing{"ps_3_0", "mov r0, c[aL + 3]"}, Listing{"vs_3_0", "mov r0, c2100"}),
    [](const auto& info) { return TestName(std::string(info.param.version) + " " + info.param.line); });

struct BadSource {
  const char* source;
  const char* message;  // the whole "line N: ..." prefix or a fragment of it
};

class AssembleRefuses : public ::testing::TestWithParam<BadSource> {};

// The message is searched for as a fragment, so a case can name just the part that matters. The
// whole error is printed when the fragment is absent.
TEST_P(AssembleRefuses, WithTheLine) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_FALSE(Assemble(GetParam().source, tokens, error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssembleRefuses,
    ::testing::Values(BadSource{"", "no version line"}, BadSource{"mov r0, r1\n", "line 1: expected the version"},
                      BadSource{"vs_2_0\n\n frob r0\n", "line 3: unknown instruction 'frob'"},
                      BadSource{"vs_2_0\n mov r0\n", "line 2: mov takes 2 operands, 1 given"},
                      BadSource{"vs_2_0\n mov r0, q7\n", "line 2: unknown register 'q7'"},
                      BadSource{"vs_2_0\n mov r0.xq, r1\n", "line 2: bad write mask"},
                      BadSource{"vs_2_0\n mov r0.yx, r1\n", "xyzw order"},
                      BadSource{"vs_2_0\n mov r0, r1.xyzwx\n", "line 2: bad swizzle"},
                      BadSource{"vs_2_0\n mov_foo r0, r1\n", "unknown modifier '_foo'"},
                      BadSource{"vs_2_0\n def c0, 1, 2, x, 4\n", "line 2: 'x' is not a number"},
                      BadSource{"vs_2_0\n mov r0, c[r0.x]\n", "relative address must be a0.c or aL"},
                      BadSource{"vs_2_0\n // fine\n mov oPos, v0\n", "line 3: mov at token"},
                      BadSource{"vs_2_0\n.constant\n", "line 2: .constant needs a name"},
                      BadSource{"vs_2_0\n.constant a float5 c0\n", "line 2: unknown type 'float5'"},
                      BadSource{"vs_2_0\n.constant a float4 q0\n", "not a constant register"},
                      BadSource{"vs_2_0\n.constant a float4 c0 = 1, 2\n", "has 4 values, 2 given"},
                      BadSource{"vs_2_0\n.constant a float4 c0\n.constant a float c1\n", "declared twice"},
                      BadSource{"vs_2_0\n.constant t sampler2d c0\n", "s registers"},
                      BadSource{"vs_2_0\n.constant s struct { float f; \n", "closing '}'"},
                      BadSource{"vs_2_0\n.bogus\n", "unknown directive"}),
    [](const auto& info) { return TestName(info.param.message); });

// Takes the constant table the long way round: it is assembled into the token stream, found there
// again and parsed. The checks thus cover what a reader of the finished shader gets, not the
// assembler's internal state. The payload is parsed while tokens is still alive.
ConstantBlock BlockOf(const std::string& source) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(Assemble(source, tokens, error)) << error;
  const uint8_t* payload = nullptr;
  size_t size = 0;
  ConstantBlock block;
  EXPECT_TRUE(FindConstantBlock(tokens.data(), tokens.size(), payload, size));
  EXPECT_TRUE(ParseConstantBlock(payload, size, block, error)) << error;
  return block;
}

// The constants are declared out of name order on purpose, with worldToView ahead of modelToWorld
// and Zed third, so the sorted result cannot come from keeping the source order.
TEST(AssembleConstants, TableIsSortedSharesRecordsAndNamesItsMaker) {
  const ConstantBlock block = BlockOf(
      "vs_2_0\n"
      ".constant g_transform_worldToView float4x4 c4\n"
      ".constant g_transform_modelToWorld float4x4 c0\n"
      ".constant Zed float4 c8 = 0, 0, 0, 0\n"
      ".constant g_light_ambient float4 c9 = 0, 0, 0, 0\n");
  EXPECT_EQ(block.creator, kAssemblerCreator);
  EXPECT_EQ(block.target, "vs_2_0");
  // The version token of vs_2_0: the upper half 0xFFFE marks a vertex shader, and 0x0200 holds
  // major version 2 and minor version 0.
  EXPECT_EQ(block.version, 0xFFFE0200u);
  ASSERT_EQ(block.constants.size(), 4u);
  EXPECT_EQ(block.constants[0].name, "Zed");  // byte order: upper case first
  EXPECT_EQ(block.constants[1].name, "g_light_ambient");
  EXPECT_EQ(block.constants[2].name, "g_transform_modelToWorld");
  EXPECT_EQ(block.constants[3].name, "g_transform_worldToView");
  // Both matrices are float4x4, so one type record serves the two and their offsets are equal.
  EXPECT_EQ(block.constants[2].typeOffset, block.constants[3].typeOffset);
  // Zed and g_light_ambient both default to four zeros, so the default data is stored once as
  // well.
  EXPECT_EQ(block.constants[0].defaultOffset, block.constants[1].defaultOffset);
  // A matrix declared without row_major is column-major. It has four columns and so takes four
  // registers, c0 to c3, which is why the other matrix can start at c4.
  EXPECT_EQ(block.constants[2].type.typeClass, ParameterClass::MatrixColumns);
  EXPECT_EQ(block.constants[2].registerCount, 4);
}

TEST(AssembleConstants, DefaultsAreWrittenInRegisterLayout) {
  const ConstantBlock block = BlockOf(
      "vs_3_0\n"
      ".constant m float2x3 c0 = 1, 2, 3, 4, 5, 6\n"            // column-major: registers hold columns
      ".constant r row_major float2x3 c3 = 1, 2, 3, 4, 5, 6\n"  // row-major: registers hold rows
      ".constant n int i0 = 8\n"
      ".constant b bool b0 = true\n"
      ".constant v float3 c5 count 1 = 7, 8, 9\n");
  // The default values arrive as bytes, four to a number. Copying them with memcpy avoids reading
  // them through a float pointer, which alignment and aliasing rules would not allow in general.
  auto floats = [](const ConstantRecord& c) {
    std::vector<float> values(c.defaultValue.size() / 4);
    std::memcpy(values.data(), c.defaultValue.data(), c.defaultValue.size());
    return values;
  };
  auto ints = [](const ConstantRecord& c) {
    std::vector<int32_t> values(c.defaultValue.size() / 4);
    std::memcpy(values.data(), c.defaultValue.data(), c.defaultValue.size());
    return values;
  };
  // The table is sorted by name, so the declaration order m, r, n, b, v becomes b, m, n, r, v. A
  // constant added to the source shifts these indices.
  const auto& b = block.constants[0];
  const auto& m = block.constants[1];
  const auto& n = block.constants[2];
  const auto& r = block.constants[3];
  const auto& v = block.constants[4];
  // The six values are given row by row as (1, 2, 3) and (4, 5, 6). In column-major layout each
  // register holds one column, (1, 4), (2, 5) and (3, 6), filled up with zeros to four floats,
  // which makes three registers.
  EXPECT_EQ(floats(m), (std::vector<float>{1, 4, 0, 0, 2, 5, 0, 0, 3, 6, 0, 0}));
  EXPECT_EQ(m.registerCount, 3);
  // With row_major the same six values need only two registers, one for each row, with a single
  // zero as filler.
  EXPECT_EQ(floats(r), (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0}));
  EXPECT_EQ(r.registerCount, 2);
  // A single int is widened to a whole integer register. The 8 goes first and the rest becomes 0,
  // 1, 0, the form that a loop reads as count, start and step.
  EXPECT_EQ(ints(n), (std::vector<int32_t>{8, 0, 1, 0}));
  EXPECT_EQ(n.registerSet, RegisterSet::Int4);
  // A bool takes one four-byte value, and true is stored with all bits set, which reads as -1 and
  // not 1.
  EXPECT_EQ(ints(b), (std::vector<int32_t>{-1}));
  EXPECT_EQ(floats(v), (std::vector<float>{7, 8, 9, 0}));
}

TEST(AssembleConstants, StructsArraysAndObjects) {
  const ConstantBlock block = BlockOf(
      "ps_3_0\n"
      ".constant lights struct { float3 dir; float4 color; }[2] c0 count 3\n"
      ".constant \"s with space\" samplercube s2\n"
      ".constant t texture2d1x4 s3\n");
  ASSERT_EQ(block.constants.size(), 3u);
  const ConstantRecord& lights = block.constants[0];
  EXPECT_EQ(lights.type.typeClass, ParameterClass::Struct);
  EXPECT_EQ(lights.type.elements, 2);
  // The columns of a struct add up those of its members for one element: 3 for dir and 4 for
  // color. The two array elements do not double the figure.
  EXPECT_EQ(lights.type.columns, 7);
  ASSERT_EQ(lights.type.members.size(), 2u);
  EXPECT_EQ(lights.type.members[1].name, "color");
  EXPECT_EQ(lights.registerCount, 3);
  // Each member starts a register of its own, so two elements with two members need 4. The
  // declaration limits the constant with count 3, and registerCount keeps that smaller number, so
  // the color of the second element lies beyond the range.
  EXPECT_EQ(Footprint(lights.type, lights.registerSet), 4u);
  // Quotes let a name contain spaces. It sorts between lights and t like any other name.
  EXPECT_EQ(block.constants[1].name, "s with space");
  EXPECT_EQ(block.constants[1].type.type, ParameterType::SamplerCube);
  EXPECT_EQ(block.constants[2].type.type, ParameterType::Texture2D);
  EXPECT_EQ(block.constants[2].type.columns, 4);
}

}  // namespace
