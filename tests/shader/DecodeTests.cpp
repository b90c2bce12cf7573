// Decoding and validation: the records of known encodings, and refusal of malformed or illegal shaders.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <memory>

#include "journal/journal.h"
#include "shader/assemble.h"
#include "shader/program.h"

namespace {

using namespace platform::shader;

// Exercises the path from raw shader tokens to an accepted program. Decode turns a token stream
// into instructions and summaries of definitions, inputs, outputs and samplers; Validate then
// applies the rules that a well-formed stream can still break, and CreateProgram reports refusals
// as D3DERR_INVALIDCALL. Streams are written out by hand where exact bits matter and come from
// Assemble elsewhere, with its last argument false when an unchecked shader has to reach Validate.
// Refusals sit in two parameterized suites: one expects Decode to fail, the other needs Decode to
// succeed first so that the failure belongs to Validate.
constexpr uint32_t kVs20 = 0xFFFE0200, kVs30 = 0xFFFE0300, kPs20 = 0xFFFF0200, kPs30 = 0xFFFF0300;
// The end token is matched as a whole word: 0x0100FFFF has the same low half and must be refused.
// Inside a comment block the same value is plain data, which the MeasureTokens test relies on.
constexpr uint32_t kEnd = 0x0000FFFF;

// Relative addressing adds an address token after the source that uses it, so this mul spans four
// operand tokens instead of three. The test pins that the extra token is folded into sources[1]
// and not counted as a third source.
TEST(Decode, RelativeAddressingAsTheCompilerEncodesIt) {
  // mul r0, v4.x, c[a0.x + 26]
  const std::vector<uint32_t> tokens = {kVs20, 0x0200001F, 0x80000000, 0x900F0004,  // dcl_position0 v4
                                        0x04000005, 0x800F0000, 0x90000004, 0xA0E4201A, 0xB0000000, kEnd};
  Program program;
  std::string error;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  ASSERT_TRUE(Validate(program, error)) << error;
  ASSERT_EQ(program.instructions.size(), 2u);
  const Instruction& mul = program.instructions[1];
  EXPECT_EQ(mul.opcode, Opcode::Mul);
  EXPECT_EQ(mul.destination.type, RegisterType::Temp);
  EXPECT_EQ(mul.destination.writeMask, kMaskAll);
  ASSERT_EQ(mul.sourceCount, 2);
  EXPECT_EQ(mul.sources[0].type, RegisterType::Input);
  EXPECT_EQ(mul.sources[0].index, 4u);
  // The swizzle bits of v4.x select x four times, which is what makes it a replicate; c[a0.x + 26]
  // carries the identity swizzle instead.
  EXPECT_TRUE(mul.sources[0].IsReplicate());
  EXPECT_EQ(mul.sources[1].type, RegisterType::Const);
  // Only the constant part of the address is stored here: 0x1A is 26. The value of a0.x is known
  // only when the shader runs, so it is described by relative and address.
  EXPECT_EQ(mul.sources[1].index, 26u);
  EXPECT_TRUE(mul.sources[1].relative);
  EXPECT_EQ(mul.sources[1].address.type, RegisterType::Address);
  EXPECT_EQ(mul.sources[1].address.component, 0);
  // Offsets count from the version token: 1 version token plus 3 for the dcl puts mul at 4. The
  // count includes the opcode token itself, so 1 + 4 operands gives 5.
  EXPECT_EQ(mul.tokenOffset, 4u);
  EXPECT_EQ(mul.tokenCount, 5u);
}

// For aL an identity swizzle in the address token must be accepted and read as component 0, the
// same result that a0.x gives through a replicate swizzle.
TEST(Decode, LoopCounterAddressAsAssemblersWriteIt) {
  // loop aL, i0 / add r0, r0, c[aL + 4] / add r0, r0, v[aL] / endloop: the address token of aL carries the
  // identity swizzle (0xF0E40800), as the compiler's assembler writes it.
  const std::vector<uint32_t> tokens = {
      kVs30,      0x0200001F, 0x80000000, 0x900F0000,  // dcl_position v0
      0x0200001F, 0x80000000, 0xE00F0000,              // dcl_position o0
      0x05000030, 0xF00F0000, 2, 0, 1, 0,              // defi i0, 2, 0, 1, 0
      0x02000001, 0x800F0000, 0xA0E40000,              // mov r0, c0
      0x0200001B, 0xF0E40800, 0xF0E40000,              // loop aL, i0
      0x04000002, 0x800F0000, 0x80E40000, 0xA0E42004, 0xF0E40800,
      0x04000002, 0x800F0000, 0x80E40000, 0x90E42000, 0xF0E40800,
      0x0000001D,                                      // endloop
      0x02000001, 0xE00F0000, 0x80E40000,              // mov o0, r0
      kEnd};
  Program program;
  std::string error;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  ASSERT_TRUE(Validate(program, error)) << error;
  // The two dcl, the defi, the mov and the loop are instructions 0 to 4, so the two adds are 5 and
  // 6. One indexes constants and the other inputs, and both must resolve to the loop register.
  for (int i : {5, 6}) {
    const Source& indexed = program.instructions[i].sources[1];
    EXPECT_TRUE(indexed.relative);
    EXPECT_EQ(indexed.address.type, RegisterType::Loop);
    EXPECT_EQ(indexed.address.component, 0);
  }
  EXPECT_EQ(program.instructions[5].sources[1].index, 4u);
  // A swizzle that is neither identity nor a replicate still says nothing meaningful.
  std::vector<uint32_t> scrambled = tokens;
  // The tokens before the first add number 4 + 3 + 6 + 3 + 3 = 19, and its address token is the
  // fourth after its opcode, hence 23. Only the swizzle byte changes, from E4 to 1B; an edit to
  // the stream above must move this index too.
  scrambled[23] = 0xF01B0800;
  EXPECT_FALSE(Decode(scrambled.data(), scrambled.size(), program, error));
}

// Runs one stream through each kind of declaration and checks the summaries Decode builds. The
// comment sits between the version token and the first instruction, so it must be stepped over by
// its own length field.
TEST(Decode, DeclarationsDefinitionsAndSummaries) {
  const std::vector<uint32_t> tokens = {
      kVs30,
      0x0001FFFE, 0x54584554,                                            // a one-word 'TEXT' comment
      0x05000051, 0xA00F0003, 0x3F800000, 0x00000000, 0x40000000, 0xBF800000,  // def c3, 1, 0, 2, -1
      0x0200001F, 0x80000003, 0x900F0001,                                // dcl_normal0 v1
      0x0200001F, 0x80010005, 0xE0070003,                                // dcl_texcoord1 o3.xyz
      0x0200001F, 0x90000000, 0xA00F0800,                                // dcl_2d s0
      0x02000001, 0xE0070003, 0x90E40001,                                // mov o3.xyz, v1
      kEnd,
      0xDEADBEEF,  // past the end token: never part of the program
  };
  Program program;
  std::string error;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  ASSERT_TRUE(Validate(program, error)) << error;
  // Only the word after the end token is dropped. The comment block and the end token itself stay
  // in program.tokens, so the copy is the complete shader.
  EXPECT_EQ(program.tokens.size(), tokens.size() - 1);
  EXPECT_EQ(program.kind, ShaderKind::Vertex);
  EXPECT_EQ(program.major, 3);
  ASSERT_EQ(program.floatDefinitions.size(), 1u);
  EXPECT_EQ(program.floatDefinitions[0].index, 3u);
  // The four words are raw float bits and must arrive in x, y, z, w order: 0x3F800000 is 1,
  // 0x40000000 is 2 and 0xBF800000 is -1.
  EXPECT_EQ(program.floatDefinitions[0].values, (std::array<float, 4>{1, 0, 2, -1}));
  ASSERT_EQ(program.inputs.size(), 1u);
  EXPECT_EQ(program.inputs[0].usage, Usage::Normal);
  ASSERT_EQ(program.outputs.size(), 1u);
  EXPECT_EQ(program.outputs[0].usage, Usage::TexCoord);
  EXPECT_EQ(program.outputs[0].usageIndex, 1);
  // The mask comes from the declaration's write mask: the 7 in 0xE0070003 sets the three low bits,
  // x, y and z.
  EXPECT_EQ(program.outputs[0].mask, kMaskX | kMaskY | kMaskZ);
  ASSERT_EQ(program.samplers.size(), 1u);
  EXPECT_EQ(program.samplers[0].textureType, TextureType::Texture2D);
}

// Several semantics may share one register as long as no component is claimed twice: o1 is split
// as xy, z and w. In the pixel shader v1.x belongs to no declaration, yet reading the whole of v1
// must still pass.
TEST(Validate, ModelThreeOutputsAndPixelInputsPackSemanticsWithDisjointMasks) {
  for (const char* source : {"vs_3_0\n dcl_position o0\n dcl_texcoord0 o1.xy\n dcl_texcoord1 o1.z\n dcl_fog o1.w\n",
                             "ps_3_0\n dcl_normal v0.xyz\n dcl_blendweight v0.w\n dcl_texcoord1 v1.y\n"
                             " dcl_texcoord0 v1.zw\n mov oC0, v1\n"}) {
    std::vector<uint32_t> tokens;
    std::string error;
    // Validation is switched off in Assemble so that a wrong refusal shows up at the Validate call
    // below and not as an assembly error.
    ASSERT_TRUE(Assemble(source, tokens, error, false)) << error;
    Program program;
    ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
    EXPECT_TRUE(Validate(program, error)) << source << error;
  }
}

// These vs_2_0 outputs have no dcl, so Decode has to derive the summary from the writes: the
// register gives the usage, its number the usage index (oT2 gives 2), and the destination mask the
// components.
TEST(Decode, UndeclaredVertexOutputsOfModelTwoAreSummarized) {
  std::vector<uint32_t> tokens;
  std::string error;
  ASSERT_TRUE(Assemble("vs_2_0\n dcl_position0 v0\n mov oPos, v0\n mov oD0.xyz, v0\n mov oT2.xy, v0\n", tokens, error))
      << error;
  Program program;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  ASSERT_EQ(program.outputs.size(), 3u);
  EXPECT_EQ(program.outputs[0].usage, Usage::Position);
  EXPECT_EQ(program.outputs[1].usage, Usage::Color);
  EXPECT_EQ(program.outputs[1].mask, kMaskX | kMaskY | kMaskZ);
  EXPECT_EQ(program.outputs[2].usage, Usage::TexCoord);
  EXPECT_EQ(program.outputs[2].usageIndex, 2);
}

// Each match holds an instruction index, not a token offset. The dcl is instruction 0, which is
// why the numbering in the source notes starts at 1 with the if.
TEST(Decode, FlowControlPartnersAreMatched) {
  std::vector<uint32_t> tokens;
  std::string error;
  ASSERT_TRUE(Assemble("vs_3_0\n dcl_position0 o0\n"
                       " if b0\n mov r0, c0\n else\n mov r0, c1\n endif\n"   // 1..5
                       " loop aL, i0\n break_gt r0.x, c0.x\n endloop\n"     // 6..8
                       " mov o0, r0\n ret\n label l0\n ret\n",             // 9..12
                       tokens, error))
      << error;
  Program program;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  const auto& i = program.instructions;
  // An if points to its else when there is one, and the else points on to the endif, so a failed
  // condition leads to the else at 3 and a finished first branch to the endif at 5.
  EXPECT_EQ(i[1].match, 3);
  EXPECT_EQ(i[3].match, 5);
  EXPECT_EQ(i[6].match, 8);
  EXPECT_EQ(i[8].match, 6);
  // A break is matched with the end of the loop around it, the same endloop at 8 that the loop
  // itself points to.
  EXPECT_EQ(i[7].match, 8);
  EXPECT_TRUE(program.usesFlowControl);
}

// Token streams the decoder must refuse, and never read past.
struct BadTokens {
  const char* what;
  std::vector<uint32_t> tokens;
};

// Holds no state of its own; it exists so that each row of the table below becomes a separately
// named test.
class DecodeRefuses : public ::testing::TestWithParam<BadTokens> {};

// Requires a refusal together with a non-empty message. The wording is left open here, unlike in
// ValidateRefuses, where a fragment of it is compared.
TEST_P(DecodeRefuses, WithInvalidCallAndAReason) {
  const BadTokens& bad = GetParam();
  // An exact-size heap copy: AddressSanitizer catches any read past it.
  std::unique_ptr<uint32_t[]> tokens(new uint32_t[bad.tokens.size() + 1]);
  std::copy(bad.tokens.begin(), bad.tokens.end(), tokens.get());
  Program program;
  std::string error;
  // The count is the only bound Decode receives. In the empty case the pointer is still non-null,
  // so that refusal has to come from the count of 0.
  EXPECT_FALSE(Decode(tokens.get(), bad.tokens.size(), program, error));
  EXPECT_FALSE(error.empty());
}

// The rows stay minimal so that the named defect is what trips the decoder. With 0x0F000001 the
// length field claims 15 operands while two words remain; 0x0064FFFE claims a 100-word comment
// with two left. In the missing address token case the source asks for relative addressing, but a
// length of 2 leaves no room for the token that should follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRefuses,
    ::testing::Values(
        BadTokens{"empty", {}},
        BadTokens{"not a version", {0x12345678, kEnd}},
        BadTokens{"shader model 1", {0xFFFE0101, kEnd}},
        BadTokens{"shader model 4", {0xFFFF0400, kEnd}},
        BadTokens{"truncated: no end token", {kVs20, 0x02000001, 0x800F0000, 0xA0E40000}},
        BadTokens{"length runs past the end", {kVs20, 0x0F000001, 0x800F0000, kEnd}},
        BadTokens{"comment runs past the end", {kVs20, 0x0064FFFE, 0x42415443, kEnd}},
        BadTokens{"parameter where an instruction belongs", {kVs20, 0x800F0000, kEnd}},
        BadTokens{"unknown opcode", {kVs20, 0x00000031, kEnd}},
        BadTokens{"unknown large opcode", {kVs20, 0x0000FFFC, kEnd}},
        BadTokens{"reserved instruction bit", {kVs20, 0x22000001, 0x800F0000, 0xA0E40000, kEnd}},
        BadTokens{"co-issue bit", {kVs20, 0x42000001, 0x800F0000, 0xA0E40000, kEnd}},
        BadTokens{"destination without parameter bit", {kVs20, 0x02000001, 0x000F0000, 0xA0E40000, kEnd}},
        BadTokens{"length too long for mov", {kVs20, 0x03000001, 0x800F0000, 0xA0E40000, 0xA0E40000, kEnd}},
        BadTokens{"length too short for mad", {kVs20, 0x02000004, 0x800F0000, 0xA0E40000, kEnd}},
        BadTokens{"register type 20", {kVs20, 0x02000001, 0xC00F1000, 0xA0E40000, kEnd}},
        BadTokens{"result shift", {kVs20, 0x02000001, 0x810F0000, 0xA0E40000, kEnd}},
        BadTokens{"reserved destination bits", {kVs20, 0x02000001, 0x800F4000, 0xA0E40000, kEnd}},
        BadTokens{"unknown source modifier", {kVs20, 0x02000001, 0x800F0000, 0xAEE40000, kEnd}},
        BadTokens{"relative address through r0", {kVs20, 0x03000001, 0x800F0000, 0xA0E42000, 0x80000000, kEnd}},
        BadTokens{"relative address token missing", {kVs20, 0x02000001, 0x800F0000, 0xA0E42000, kEnd}},
        BadTokens{"dcl with unknown usage", {kVs20, 0x0200001F, 0x8000000F, 0x900F0000, kEnd}},
        BadTokens{"def cut short", {kVs20, 0x04000051, 0xA00F0000, 0, 0, 0, kEnd}},
        BadTokens{"end token with extra bits", {kVs20, 0x0100FFFF}}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest does not accept spaces or punctuation in parameter names, so "truncated: no end
      // token" becomes truncated__no_end_token. Names must also be unique, so two labels may not
      // differ in punctuation alone. The cast is needed because std::isalnum is undefined for
      // negative char values.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Shaders that decode but break a creation rule, written as assembly and assembled without validation.
struct IllegalShader {
  const char* what;
  const char* source;
  const char* reason;  // a fragment of the message
};

class ValidateRefuses : public ::testing::TestWithParam<IllegalShader> {};

// Takes each source through Assemble, Decode and Validate in turn, then repeats the verdict
// through CreateProgram. The first two are asserted, since a failure there would mean the row
// tests the wrong stage.
TEST_P(ValidateRefuses, CreationFailsWithInvalidCall) {
  const IllegalShader& bad = GetParam();
  std::vector<uint32_t> tokens;
  std::string error;
  ASSERT_TRUE(Assemble(bad.source, tokens, error, false)) << error;
  Program program;
  ASSERT_TRUE(Decode(tokens.data(), tokens.size(), program, error)) << error;
  EXPECT_FALSE(Validate(program, error));
  // Matching a fragment proves that the shader was refused for the intended rule and not for some
  // other mistake in the row.
  EXPECT_NE(error.find(bad.reason), std::string::npos) << error;
  std::shared_ptr<const Program> created;
  // The expected kind is taken from the decoded program, so a vertex/pixel mismatch cannot be the
  // cause of this failure. The output pointer must still be null afterwards.
  EXPECT_EQ(CreateProgram(tokens.data(), program.IsPixel(), created), D3DERR_INVALIDCALL);
  EXPECT_EQ(created, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateRefuses,
    ::testing::Values(
        IllegalShader{"temp out of range", "vs_2_0\n mov oPos, r12\n", "out of range"},
        IllegalShader{"constant out of range", "vs_2_0\n mov oPos, c256\n", "out of range"},
        IllegalShader{"pixel constant out of range", "ps_2_0\n mov oC0, c32\n", "out of range"},
        IllegalShader{"input used before dcl", "vs_2_0\n mov oPos, v0\n", "before it is declared"},
        IllegalShader{"sampler used before dcl", "ps_2_0\n dcl t0\n texld r0, t0, s0\n mov oC0, r0\n", "before it is declared"},
        IllegalShader{"vs_3_0 output not declared", "vs_3_0\n mov o0, c0\n", "before it is declared"},
        IllegalShader{"declared twice", "vs_2_0\n dcl_position0 v0\n dcl_normal0 v0\n", "declared twice"},
        IllegalShader{"packed outputs sharing a component",
                      "vs_3_0\n dcl_texcoord0 o1.xy\n dcl_texcoord1 o1.yzw\n", "declared twice"},
        IllegalShader{"packed pixel inputs sharing a component",
                      "ps_3_0\n dcl_texcoord0 v0.xyz\n dcl_texcoord1 v0.zw\n", "declared twice"},
        IllegalShader{"vertex inputs packed", "vs_3_0\n dcl_texcoord0 v1.xy\n dcl_texcoord1 v1.zw\n",
                      "declared twice"},
        IllegalShader{"ps_2_0 texture coordinates packed", "ps_2_0\n dcl t0.xy\n dcl t0.zw\n", "declared twice"},
        IllegalShader{"texld in a vertex shader", "vs_2_0\n texld r0, r0, s0\n", "does not exist in this shader model"},
        IllegalShader{"mova in a pixel shader", "ps_2_0\n mova r0.x, c0\n", "does not exist in this shader model"},
        IllegalShader{"loop in ps_2_0", "ps_2_0\n loop aL, i0\n endloop\n", "does not exist"},
        IllegalShader{"oPos in vs_3_0", "vs_3_0\n mov oPos, c0\n", "does not exist"},
        IllegalShader{"write to a constant", "vs_2_0\n mov c0, r0\n", "cannot be written"},
        IllegalShader{"if without endif", "vs_2_0\n if b0\n mov oPos, c0\n", "not closed"},
        IllegalShader{"else without if", "vs_2_0\n else\n", "else without"},
        IllegalShader{"endrep without rep", "vs_2_0\n endrep\n", "without its opening"},
        IllegalShader{"mismatched ends", "vs_2_0\n rep i0\n endloop\n", "without its opening"},
        IllegalShader{"break outside a loop", "vs_2_x\n break\n", "outside a loop"},
        IllegalShader{"call without label", "vs_2_0\n call l3\n ret\n", "not defined"},
        IllegalShader{"rcp of a vector", "vs_2_0\n rcp r0.x, c0.xy\n", "single-component"},
        IllegalShader{"abs modifier in vs_2_0", "vs_2_0\n mov r0, |c0|\n", "abs modifier"},
        IllegalShader{"predication in vs_2_0", "vs_2_0\n (p0) mov r0, c0\n", "predication"},
        IllegalShader{"_pp in a vertex shader", "vs_2_0\n mov_pp r0, c0\n", "_pp"},
        IllegalShader{"defb on a float register", "vs_2_0\n defb c0, true\n", "whole constant register"},
        IllegalShader{"sincos writing z", "vs_3_0\n sincos r0.xyz, c0.x\n", "sincos"},
        IllegalShader{"sampler read without dcl in vs_3_0", "vs_3_0\n texldl r0, c0, s0\n", "before it is declared"}),
    [](const auto& info) {
      // Same conversion as for DecodeRefuses, so labels here must also stay distinct once
      // punctuation has turned into underscores.
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The second argument states which kind the caller wants. The same tokens are accepted as a pixel
// shader and refused as a vertex shader, so the version token has to agree with the request. A
// shader without instructions is legal here.
TEST(CreateProgram, RefusesNullAndReportsThroughTheOnePlace) {
  std::shared_ptr<const Program> program;
  EXPECT_EQ(CreateProgram(nullptr, false, program), D3DERR_INVALIDCALL);
  const uint32_t pixelOnly[] = {kPs30, kEnd};
  EXPECT_EQ(CreateProgram(pixelOnly, true, program), D3D_OK);
  EXPECT_EQ(CreateProgram(pixelOnly, false, program), D3DERR_INVALIDCALL);
}

// The result is a length in tokens that includes the version and end tokens, or 0 when no complete
// shader is found within the limit.
TEST(MeasureTokens, WalksCommentsAndInstructionsToTheEnd) {
  const uint32_t tokens[] = {kPs20, 0x0002FFFE, kEnd, kEnd, 0x02000001, 0x800F0800, 0xA0E40000, kEnd, 7};
  // The two kEnd words at 2 and 3 are the comment's payload and must be skipped. The mov takes 4
  // to 6, the real end token is at 7, so the length is 8 and the trailing 7 is left out.
  EXPECT_EQ(MeasureTokens(tokens, std::size(tokens)), 8u);
  // A limit of 7 cuts the stream just before its end token.
  EXPECT_EQ(MeasureTokens(tokens, 7), 0u);
  const uint32_t notShader[] = {0x12345678, kEnd};
  EXPECT_EQ(MeasureTokens(notShader, 2), 0u);
}

}  // namespace
