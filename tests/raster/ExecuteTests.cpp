// Tests of the shader interpreter: instruction results, flow control that differs between lanes,
// derivatives over quads, and the compiled path against the interpreter.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "RasterFixture.h"
#include "raster/stages.h"
#include "shader/assemble.h"
#include "shader/execute.h"

namespace raster_test {
namespace {

using Vector = std::array<float, 4>;

struct Constants {
  float floats[256][4] = {};
  int ints[16][4] = {};
  int bools[16] = {};
};

std::shared_ptr<shader::ExecutableShader> Prepare(const std::string& text) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(shader::Assemble(text, tokens, error)) << error << "\n" << text;
  shader::Program program;
  EXPECT_TRUE(shader::Decode(tokens.data(), tokens.size(), program, error)) << error;
  auto executable = std::make_shared<shader::ExecutableShader>();
  EXPECT_TRUE(shader::Translate(program, *executable, &error)) << error;
  return executable;
}

// A sampler that returns a made-up function of the coordinates, so that a texture step's operands and
// swizzles show in its result.
void FakeSample(const void*, const shader::SampleRequest& request) {
  for (int l = 0; l < request.lanes; ++l) {
    const float u = request.coordinate[0][l], v = request.coordinate[1][l];
    request.result[0][l] = u * 2.0f + v;
    request.result[1][l] = u - v * 3.0f;
    request.result[2][l] = request.coordinate[3][l] + static_cast<float>(request.sampler);
    request.result[3][l] = request.mode == shader::TextureMode::kGradient ? request.gradientX[0][l] : 0.25f;
  }
}

// Runs a shader on `Lanes` lanes with input v0 per lane (lane l gets inputs[l % inputs.size()]), and v1 in
// every lane when given, and returns output slot 0 (oC0, or o0 of a vertex shader) per lane, and the lanes
// texkill removed. Textures are FakeSample's.
template <int Lanes>
std::vector<Vector> RunLanes(const shader::ExecutableShader& executable, const std::vector<Vector>& inputs,
                        Constants constants, uint32_t* killed = nullptr, const Vector* second = nullptr) {
  shader::ApplyDefinitions(executable, constants.floats, 256, constants.ints, constants.bools);
  shader::Environment environment;
  environment.floatConstants = constants.floats;
  environment.floatConstantCount = 256;
  environment.intConstants = constants.ints;
  environment.boolConstants = constants.bools;
  environment.sample = FakeSample;
  environment.identity = shader::NewEnvironmentIdentity();
  auto machine = std::make_unique<shader::Machine<Lanes>>();
  for (int l = 0; l < Lanes; ++l) {
    for (int c = 0; c < 4; ++c) {
      machine->registers[shader::kSlotInput][c][l] = inputs[l % inputs.size()][c];
      if (second) machine->registers[shader::kSlotInput + 1][c][l] = (*second)[c];
    }
  }
  uint32_t k = shader::Execute(executable, environment, *machine);
  if (killed) *killed = k;
  std::vector<Vector> out(Lanes);
  for (int l = 0; l < Lanes; ++l)
    for (int c = 0; c < 4; ++c) out[l][c] = machine->registers[shader::kSlotOutput][c][l];
  return out;
}

struct Case {
  const char* name;
  const char* body;  // after "ps_3_0 / dcl_texcoord0 v0"
  Vector input;
  Vector expected;
};

const float kInf = INFINITY;

const Case kArithmetic[] = {
    {"mad with swizzle and negate", "def c0, 1, 2, 3, 4\nmad oC0, v0.yxwz, c0, -v0", {1, 2, 3, 4}, {1, 0, 9, 8}},
    // Operands whose components all differ: a mixed-up component or a missing term changes every sum.
    {"dp3 and dp4", "def c0, 2, 3, 5, 7\ndp3 r0.x, v0, c0\ndp4 r0.y, v0, c0\nmov r0.zw, c0\nmov oC0, r0", {1, 2, 3, 4}, {23, 51, 5, 7}},
    {"rcp of 0 and 1, rsq of 4", "def c0, 0, 1, 4, 0\nrcp r0.x, c0.x\nrcp r0.y, c0.y\nrsq r0.z, c0.z\nrsq r0.w, c0.y\nmov oC0, r0", {0, 0, 0, 0}, {kInf, 1, 0.5f, 1}},
    {"exp and log, log of 0", "def c0, 3, 8, 0, -8\nexp r0.x, c0.x\nlog r0.y, c0.y\nlog r0.z, c0.z\nlog r0.w, c0.w\nmov oC0, r0", {0, 0, 0, 0}, {8, 3, -FLT_MAX, 3}},
    {"frc of negatives", "frc oC0, v0", {-0.25f, 1.5f, -2, 0}, {0.75f, 0.5f, 0, 0}},
    {"cmp selects where src0 >= 0", "def c0, 1, 1, 1, 1\ndef c1, 0, 0, 0, 0\ncmp oC0, v0, c0, c1", {-1, 0, 2, -0.0f}, {0, 1, 1, 1}},
    {"lrp", "def c0, 0.25, 0.5, 1, 0\ndef c1, 10, 10, 10, 10\nlrp oC0, c0, c1, v0", {2, 2, 2, 2}, {4, 6, 10, 2}},
    {"min max abs", "def c0, 1, 1, 1, 1\nmin r0, v0, c0\nmax r1, v0, c0\nadd r0, r0, r1\nadd oC0, r0, |v0|", {-2, 0.5f, 3, 1}, {1, 2, 7, 3}},
    {"saturate and write masks", "mov r0, v0\nmov_sat r0.xz, v0.yyww\nmov oC0, r0", {-1, 3, 0.5f, -4}, {1, 3, 0, -4}},
    {"nrm scales w too", "nrm r0, v0\nmov oC0, r0", {3, 0, 4, 10}, {0.6f, 0, 0.8f, 2}},
    {"pow of the absolute value", "def c0, 2, 0, 0, 0\npow r0.x, v0.x, c0.x\nmov r0.yzw, v0\nmov oC0, r0", {-3, 1, 1, 1}, {9, 1, 1, 1}},
    {"sincos: x cos, y sin", "def c0, 0, 0, 0, 0\nmov r0, c0\nsincos r0.xy, v0.x\nmov oC0, r0", {0, 0, 0, 0}, {1, 0, 0, 0}},
    {"dp2add", "def c0, 1, 1, 5, 0\ndp2add r0, v0, c0, c0.z\nmov oC0, r0", {1, 2, 0, 0}, {8, 8, 8, 8}},
    {"crs", "def c0, 0, 1, 0, 0\ndef c1, 0, 0, 0, 0\nmov r0, c1\ncrs r0.xyz, v0, c0\nmov oC0, r0", {1, 0, 0, 0}, {0, 0, 1, 0}},
    {"unwritten temporaries read 0", "add oC0, r5, v0", {1, 2, 3, 4}, {1, 2, 3, 4}},
    {"a temporary read before a step on constants writes it", "def c0, 4, 4, 4, 4\nmov r1, r0\nrcp r0.x, c0.x\nadd oC0, r1, r0",
     {0, 0, 0, 0}, {0.25f, 0, 0, 0}},
    {"a copy that swizzles its own register", "add r3, v0, v0\nmov r3, r3.wzzz\nmov oC0, r3", {1, 2, 3, 4}, {8, 6, 6, 6}},
};

TEST(Execute, InstructionResults) {
  for (const Case& c : kArithmetic) {
    std::string text = std::string("ps_3_0\ndcl_texcoord0 v0\n") + c.body + "\n";
    auto executable = Prepare(text);
    for (int path = 0; path < 2; ++path) {
      std::vector<Vector> out = path == 0 ? RunLanes<4>(*executable, {c.input}, Constants{})
                                          : RunLanes<shader::kWideLanes>(*executable, {c.input}, Constants{});
      for (int k = 0; k < 4; ++k) {
        if (std::isinf(c.expected[k])) {
          EXPECT_EQ(out[0][k], c.expected[k]) << c.name << " component " << k;
        } else {
          EXPECT_NEAR(out[0][k], c.expected[k], 1e-5f) << c.name << " component " << k << " path " << path;
        }
      }
    }
  }
}

TEST(Execute, VertexInstructions) {
  // slt/sge, mova with a0-relative constants, m4x4, lit and dst.
  auto executable = Prepare(R"(vs_3_0
dcl_position v0
dcl_position o0
def c0, 1, 2, 3, 4
def c1, 0, 1, 0, 0
def c2, 0, 0, 1, 0
def c3, 0, 0, 0, 1
def c10, 100, 0, 0, 0
def c11, 200, 0, 0, 0
def c12, 0.5, 0, 0, 0
mova a0.x, c12.x
m4x4 r0, v0, c0
slt r1.x, v0.x, c0.y
sge r1.y, v0.x, c0.y
mov r1.z, c[a0.x + 10].x
mov r1.w, c11.x
add o0.x, r0.x, r1.x
add o0.y, r1.y, r0.y
mov o0.z, r1.z
mov o0.w, r0.w
)");
  Constants constants;
  std::vector<Vector> out = RunLanes<4>(*executable, {{1, 1, 1, 1}}, constants);
  // m4x4 row 0 = c0: 1+2+3+4 = 10; slt 1 < 2 = 1; sge = 0; mova rounds 0.5 to 1: c11 = 200.
  EXPECT_EQ(out[0][0], 11.0f);
  EXPECT_EQ(out[0][1], 1.0f);
  EXPECT_EQ(out[0][2], 200.0f);
  EXPECT_EQ(out[0][3], 1.0f);
}

TEST(Execute, FlowControlDiffersBetweenLanes) {
  struct FlowCase {
    const char* name;
    const char* body;
    std::vector<Vector> inputs;  // per lane
    std::vector<float> expectedX;
  };
  const FlowCase cases[] = {
      {"ifc with else, per lane", R"(def c0, 0, 0, 0, 0
def c1, 1, 0, 0, 0
def c2, 2, 0, 0, 0
if_gt v0.x, c0.x
mov r0, c1
else
mov r0, c2
endif
mov oC0, r0)",
       {{1, 0, 0, 0}, {-1, 0, 0, 0}, {3, 0, 0, 0}, {0, 0, 0, 0}}, {1, 2, 1, 2}},
      {"rep with break_ge leaving lanes at different counts", R"(defi i0, 10, 0, 0, 0
def c0, 0, 0, 0, 0
def c1, 1, 0, 0, 0
mov r0, c0
rep i0
break_ge r0.x, v0.x
add r0.x, r0.x, c1.x
endrep
mov oC0, r0)",
       {{3, 0, 0, 0}, {0, 0, 0, 0}, {7, 0, 0, 0}, {20, 0, 0, 0}}, {3, 0, 7, 10}},
      {"loop aL indexing constants", R"(defi i0, 3, 4, 2, 0
def c0, 0, 0, 0, 0
def c4, 1, 0, 0, 0
def c6, 10, 0, 0, 0
def c8, 100, 0, 0, 0
mov r0, c0
loop aL, i0
add r0.x, r0.x, c[aL].x
endloop
add oC0, r0, v0)",
       {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {111, 112, 111, 111}},
      {"call and ret, callnz on a false bool", R"(defb b0, false
def c0, 0, 0, 0, 0
def c1, 1, 0, 0, 0
mov r0, c0
call l0
callnz l1, b0
mov oC0, r0
ret
label l0
add r0.x, r0.x, v0.x
add r0.x, r0.x, c1.x
ret
label l1
mov r0.x, c0.x
ret)",
       {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}}, {2, 3, 4, 5}},
      {"setp and predicated writes", R"(def c0, 0, 0, 0, 0
def c1, 5, 0, 0, 0
mov r0, v0
setp_lt p0.x, v0.x, c0.x
(p0.x) mov r0.x, c1.x
(!p0.x) add r0.x, r0.x, r0.x
mov oC0, r0)",
       {{-1, 0, 0, 0}, {1, 0, 0, 0}, {-3, 0, 0, 0}, {2, 0, 0, 0}}, {5, 2, 5, 4}},
      {"breakp on a per-lane predicate", R"(defi i0, 10, 0, 0, 0
def c0, 0, 0, 0, 0
def c1, 1, 0, 0, 0
mov r0, c0
rep i0
setp_ge p0.x, r0.x, v0.x
breakp p0.x
add r0.x, r0.x, c1.x
endrep
mov oC0, r0)",
       {{3, 0, 0, 0}, {0, 0, 0, 0}, {7, 0, 0, 0}, {20, 0, 0, 0}}, {3, 0, 7, 10}},
      {"callnz on a per-lane predicate", R"(def c0, 0, 0, 0, 0
def c1, 9, 0, 0, 0
mov r0, v0
setp_gt p0.x, v0.x, c0.x
callnz l0, p0.x
mov oC0, r0
ret
label l0
mov r0.x, c1.x
ret)",
       {{1, 0, 0, 0}, {-1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}}, {9, -1, 9, 0}},
      {"if on a bool constant", R"(defb b3, true
def c1, 7, 0, 0, 0
mov r0, v0
if b3
mov r0.x, c1.x
endif
mov oC0, r0)",
       {{1, 0, 0, 0}}, {7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    std::string text = std::string("ps_3_0\ndcl_texcoord0 v0\n") + c.body + "\n";
    auto executable = Prepare(text);
    std::vector<Vector> quad = RunLanes<4>(*executable, c.inputs, Constants{});
    std::vector<Vector> wide = RunLanes<shader::kWideLanes>(*executable, c.inputs, Constants{});
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(quad[l][0], c.expectedX[l]) << c.name << " lane " << l;
      for (int w = l; w < shader::kWideLanes; w += 4) EXPECT_EQ(wide[w][0], c.expectedX[l]) << c.name << " lane " << w;
    }
  }
}

TEST(Execute, DerivativesComeFromTheQuad) {
  // v0 = (3x + y, x * y, 0, 0) at the quad's pixels (0,0) (1,0) (0,1) (1,1).
  auto executable = Prepare("ps_3_0\ndcl_texcoord0 v0\ndsx r0.xy, v0\ndsy r0.zw, v0.xxxy\nmov oC0, r0\n");
  std::vector<Vector> inputs = {{0, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}, {4, 1, 0, 0}};
  for (auto out : {RunLanes<4>(*executable, inputs, Constants{}), RunLanes<shader::kWideLanes>(*executable, inputs, Constants{})}) {
    // dsx: top row differences for lanes 0 and 1, bottom row for 2 and 3; dsy: left and right columns.
    const Vector expected[4] = {{3, 0, 1, 0}, {3, 0, 1, 1}, {3, 1, 1, 0}, {3, 1, 1, 1}};
    for (int l = 0; l < 4; ++l)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(out[l][c], expected[l][c]) << "lane " << l << " component " << c;
  }
}

TEST(Execute, TexkillRemovesLanesWithANegativeComponent) {
  auto executable = Prepare("ps_3_0\ndcl_texcoord0 v0\ntexkill v0\nmov oC0, v0\n");
  std::vector<Vector> inputs = {{0, 0, 0, -1}, {-0.5f, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, -2, 0}};
  for (int path = 0; path < 2; ++path) {
    uint32_t killed = 0;
    if (path == 0) {
      RunLanes<4>(*executable, inputs, Constants{}, &killed);
    } else {
      RunLanes<shader::kWideLanes>(*executable, inputs, Constants{}, &killed);
    }
    // All four components are tested (the mask is .xyzw).
    EXPECT_EQ(killed & 0xF, 0xBu) << "path " << path;
  }
}

TEST(Execute, CompiledPathEqualsInterpreterBitForBit) {
  const char* text = R"(ps_3_0
dcl_texcoord0 v0
def c0, 0.3, -1.7, 2.5, 0.125
def c1, 1, 2, 3, 4
mul r0, v0, c0
mad r1, r0.yzwx, c1, -v0
dp3 r2.x, r1, r0
dp4 r2.y, r1, c1
rsq r2.z, r2.x
rcp r2.w, r2.y
nrm r3.xyz, r1
max r4, r3, -r2
min r4, r4, c1.x
lrp r5, r4, r0, r1
cmp r6, r5, r2, r3
exp r7.x, r6.x
log r7.y, r6.y
frc r7.zw, r6
mov_sat r8, r7
add oC0, r8, r6
)";
  auto executable = Prepare(text);
  ASSERT_TRUE(executable->compiled.valid);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-10, 10);
  std::vector<Vector> inputs(shader::kWideLanes);
  for (auto& input : inputs)
    for (float& v : input) v = value(random);
  std::vector<Vector> wide = RunLanes<shader::kWideLanes>(*executable, inputs, Constants{});
  for (int start = 0; start < shader::kWideLanes; start += 4) {
    std::vector<Vector> part(inputs.begin() + start, inputs.begin() + start + 4);
    std::vector<Vector> quad = RunLanes<4>(*executable, part, Constants{});
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(std::memcmp(quad[l].data(), wide[start + l].data(), 16), 0) << "lane " << start + l;
    }
  }
}

struct WideRun {
  std::vector<Vector> outputs;
  uint32_t colors[shader::kWideLanes] = {};  // Machine::colors after the run
  uint32_t killed = 0;
};

// Lane l gets inputs[l] in v0 and, in v1, second[l] or else inputs[l] rotated by one component.
// prepared: each run is the kernel call PrepareKernelCall made ready, as the tile rasterizer's batches run.
WideRun RunWide(const shader::ExecutableShader& executable, const std::vector<Vector>& inputs,
                const std::vector<Vector>* second = nullptr, bool prepared = false) {
  Constants constants;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c) constants.floats[r][c] = 0.75f * static_cast<float>(r) - static_cast<float>(c);
  shader::ApplyDefinitions(executable, constants.floats, 256, constants.ints, constants.bools);
  shader::Environment environment;
  environment.floatConstants = constants.floats;
  environment.floatConstantCount = 256;
  environment.intConstants = constants.ints;
  environment.boolConstants = constants.bools;
  environment.sample = FakeSample;
  environment.identity = shader::NewEnvironmentIdentity();
  auto machine = std::make_unique<shader::Machine<shader::kWideLanes>>();
  for (int l = 0; l < shader::kWideLanes; ++l) {
    for (int c = 0; c < 4; ++c) {
      machine->registers[shader::kSlotInput][c][l] = inputs[l][c];
      machine->registers[shader::kSlotInput + 1][c][l] = second ? (*second)[l][c] : inputs[l][(c + 1) % 4];
    }
  }
  WideRun run;
  shader::KernelCall call;
  if (prepared) {
    EXPECT_TRUE(shader::PrepareKernelCall(executable, environment, *machine, call));
  }
  // Twice: the second run reuses the constants broadcast (and the steps hoisted) by the first.
  for (int pass = 0; pass < 2; ++pass)
    run.killed = call.kernel ? call.Run(*machine) : shader::Execute(executable, environment, *machine);
  std::memcpy(run.colors, machine->colors, sizeof run.colors);
  run.outputs.resize(shader::kWideLanes);
  for (int l = 0; l < shader::kWideLanes; ++l)
    for (int c = 0; c < 4; ++c) run.outputs[l][c] = machine->registers[shader::kSlotOutput][c][l];
  return run;
}

// Programs for the machine-code kernels: every step they make code for, the modifiers, masks, swizzles,
// destinations that alias their sources, steps run once per draw, and texture steps. Pixel shaders unless
// they say otherwise.
const char* const kKernelPrograms[] = {
    R"(def c9, 0.3, -1.7, 2.5, 0.125
mul r0, v0, c9
mad r1, r0.yzwx, c1, -v0
dp3 r2.x, r1, r0
dp4 r2.y, r1, c1
rsq r2.z, r2.x
rcp r2.w, r2.y
nrm r3.xyz, r1
max r4, r3, -r2
min r4, r4, c1.x
lrp r5, r4, r0, r1
cmp r6, r5, r2, r3
frc r7.zw, r6
mov r7.xy, r5.wz
mov_sat r8, r7
add oC0, r8, r6)",
    R"(vs_3_0
dcl_texcoord0 v0
dcl_texcoord1 v1
dcl_position o0
sub r0, v0, -v1
add r1, -|v0|, v1.wzyx
mul r2, |v0|, -|v1|
sgn r3, v0
slt r4, v0, v1
sge r5, v0, v1
dp4 r6.x, r0, r1
abs r6.yzw, r2.zyx
add r0, r0, r1
mad r0, r0, r3, r4
mul r0.xy, r0.yxzw, r0
add r0, r0, r5
add r0, r0, r6
nrm r1, v0
mad o0, r1, c3, r0)",
    R"(mov r0.xyz, c2
nrm r2.xyz, r0
dp3_sat r1.w, v0, -r2
crs r3.xyz, v0, v1
mov r3.w, r1.w
rcp r4.x, v0.x
rsq r4.y, v0.y
rcp r4.z, c1.w
dp2add r4.w, v0, r1, c2.y
add r3, r3, r4
mul oC0, r3, c1)",
    R"(dsx r0, v0
dsy r1, v0.yzwx
texkill v1
add r2, r0, r1
texkill r2.xz
mul oC0, r2, v0)",
    R"(dcl_2d s0
dcl_2d s3
texld r0, v0, s0
texld r1, v1, s3.yzwx
texldp r2, v0, s0
texldd r3, v1, s3, v0, v1
add r0, r0, r1
add r0, r0, r2
mad oC0, r3, c1, r0)",
    // A register read before it is written (0), then written by a step on constants; a copy that swizzles
    // its own register.
    R"(def c0, 4, 4, 4, 4
mov r1, r0
rcp r0.x, c0.x
add r2, r1, r0
add r3, v0, v1
mov r3, r3.wzzx
mul oC0, r3, r2)",
    // A register made from v0 and constants, then from v1 too.
    R"(mul r0, v0, c1
add r0, r0, v1
mul r1, r0, v0
nrm r2.xyz, v0
mad oC0, r2, r1, r0)",
};

// Whether this build makes kernels at all: then every program of the table must get one.
bool KernelsBuilt() {
  auto probe = Prepare("ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n");
  return shader::AttachKernel(*probe, 0, nullptr);
}

TEST(Execute, KernelsEqualTheCompiledStepsBitForBit) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-4, 4);
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-30f, 3e30f, -kInf};
  for (const char* body : kKernelPrograms) {
    const std::string header = std::strncmp(body, "vs_", 3) == 0 ? "" : "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\n";
    auto steps = Prepare(header + body + "\n");
    ASSERT_TRUE(steps->compiled.valid) << body;
    shader::ExecutableShader kernel = *steps;
    if (!KernelsBuilt()) GTEST_SKIP() << "built without machine-code kernels";
    ASSERT_TRUE(shader::AttachKernel(kernel, 0, nullptr)) << body;
    std::vector<Vector> inputs(shader::kWideLanes);
    for (int l = 0; l < shader::kWideLanes; ++l)
      for (int c = 0; c < 4; ++c) inputs[l][c] = l < 8 ? special[(l + c) % 8] : value(random);
    inputs[8] = {0, 0, 0, 5};  // a zero vector to normalise
    inputs[9] = {0, 0, 0, 0};
    const WideRun expected = RunWide(*steps, inputs), actual = RunWide(kernel, inputs);
    EXPECT_EQ(actual.killed, expected.killed) << body;
    for (int l = 0; l < shader::kWideLanes; ++l) {
      EXPECT_EQ(std::memcmp(actual.outputs[l].data(), expected.outputs[l].data(), 16), 0)
          << body << "\nlane " << l << ": " << actual.outputs[l][0] << " " << actual.outputs[l][1] << " "
          << actual.outputs[l][2] << " " << actual.outputs[l][3] << " expected " << expected.outputs[l][0] << " "
          << expected.outputs[l][1] << " " << expected.outputs[l][2] << " " << expected.outputs[l][3];
    }
  }
}

// A texture step on every path that runs it: the interpreter on a quad (the reference renderer's), the
// interpreter on a whole batch (a program with flow control), the compiled steps and their kernel, and the
// kernel of the program with flow control. The sampler
// operand's swizzle rearranges the sampled value (Direct3D 9: the result is the sample swizzled by it).
TEST(Execute, SamplerSwizzleReachesTheResultOnEveryPath) {
  struct Form {
    const char* step;  // samples s2 into r0 with the swizzle put for %s
    shader::TextureMode mode;
  };
  const Form forms[] = {
      {"texld r0, v0, s2.%s", shader::TextureMode::kImplicit},
      {"texldp r0, v0, s2.%s", shader::TextureMode::kProject},
      {"texldb r0, v0, s2.%s", shader::TextureMode::kBias},
      {"texldl r0, v0, s2.%s", shader::TextureMode::kLevel},
      {"texldd r0, v0, s2.%s, v1, v1", shader::TextureMode::kGradient},
  };
  struct Order {
    const char* name;
    int component[4];
  };
  const Order orders[] = {{"xyzw", {0, 1, 2, 3}}, {"yzwx", {1, 2, 3, 0}}, {"wzyx", {3, 2, 1, 0}},
                          {"zxwy", {2, 0, 3, 1}}};
  const Vector input = {0.75f, -1.5f, 2.0f, 0.5f}, gradient = {0.125f, 3.0f, -2.0f, 1.0f};
  for (const Form& form : forms) {
    for (const Order& order : orders) {
      char step[64];
      std::snprintf(step, sizeof step, form.step, order.name);
      // What the sampler gives for these coordinates, unswizzled.
      float coordinate[4][1], gradients[4][1], sampled[4][1];
      shader::SampleRequest request;
      request.sampler = 2;
      request.mode = form.mode;
      request.lanes = 1;
      for (int c = 0; c < 4; ++c) {
        coordinate[c][0] = input[c];
        gradients[c][0] = gradient[c];
        request.coordinate[c] = coordinate[c];
        request.gradientX[c] = request.gradientY[c] = gradients[c];
        request.result[c] = sampled[c];
      }
      FakeSample(nullptr, request);
      Vector expected;
      for (int c = 0; c < 4; ++c) expected[c] = sampled[order.component[c]][0];

      const std::string header = "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_2d s2\n";
      auto straight = Prepare(header + step + "\nmov oC0, r0\n");
      auto branching = Prepare(header + "defb b0, true\nif b0\n" + step + "\nendif\nmov oC0, r0\n");
      ASSERT_TRUE(straight->compiled.valid) << step;
      ASSERT_FALSE(branching->compiled.valid) << step;
      std::vector<Vector> inputs(shader::kWideLanes, input), seconds(shader::kWideLanes, gradient);
      struct Path {
        const char* name;
        std::vector<Vector> outputs;
      };
      std::vector<Path> paths = {
          {"interpreter, one quad", RunLanes<4>(*straight, {input}, Constants{}, nullptr, &gradient)},
          {"interpreter, a batch", RunWide(*branching, inputs, &seconds).outputs},
          {"compiled steps", RunWide(*straight, inputs, &seconds).outputs},
      };
      shader::ExecutableShader kernel = *straight, flowKernel = *branching;
      if (KernelsBuilt()) {
        ASSERT_TRUE(shader::AttachKernel(kernel, 0, nullptr)) << step;
        paths.push_back({"kernel", RunWide(kernel, inputs, &seconds).outputs});
        ASSERT_TRUE(shader::AttachKernel(flowKernel, 0, nullptr)) << step;
        paths.push_back({"kernel with flow control", RunWide(flowKernel, inputs, &seconds).outputs});
      }
      for (const Path& path : paths) {
        for (size_t l = 0; l < path.outputs.size(); ++l) {
          const Vector& out = path.outputs[l];
          if (out == expected) continue;
          ADD_FAILURE() << step << ", " << path.name << ", lane " << l << ": " << out[0] << " " << out[1] << " "
                        << out[2] << " " << out[3] << ", expected " << expected[0] << " " << expected[1] << " "
                        << expected[2] << " " << expected[3];
          break;
        }
      }
    }
  }
}

TEST(Execute, KernelsPackTheColoursAsTheTargetStoresThem) {
  // oC0 packed by the kernel is the raster side's byte of each channel of the steps' oC0, the special
  // values (NaN, -0, infinities, out of [0, 1]) included.
  if (!KernelsBuilt()) GTEST_SKIP() << "built without machine-code kernels";
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-30f, 3e30f, -kInf};
  std::vector<Vector> inputs(shader::kWideLanes);
  for (int l = 0; l < shader::kWideLanes; ++l)
    for (int c = 0; c < 4; ++c) inputs[l][c] = l < 8 ? special[(l + c) % 8] : (l * 7 + c * 3) % 17 / 16.0f - 0.03f;
  inputs[9] = {std::nanf(""), 0.5f / 255.0f, 254.5f / 255.0f, 2.0f};
  for (const char* body : kKernelPrograms) {
    if (std::strncmp(body, "vs_", 3) == 0) continue;
    auto steps = Prepare(std::string("ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\n") + body + "\n");
    shader::ExecutableShader kernel = *steps;
    ASSERT_TRUE(shader::AttachKernel(kernel, 0, nullptr, 0, true)) << body;
    ASSERT_TRUE(kernel.compiled.kernelPacksColors) << body;
    const WideRun expected = RunWide(*steps, inputs), actual = RunWide(kernel, inputs);
    EXPECT_EQ(actual.killed, expected.killed) << body;
    for (int l = 0; l < shader::kWideLanes; ++l) {
      const Vector& c = expected.outputs[l];
      const uint32_t color = 0xFF000000u | raster::ToByte(c[0]) << 16 | raster::ToByte(c[1]) << 8 | raster::ToByte(c[2]);
      EXPECT_EQ(actual.colors[l], color) << body << "\nlane " << l << ": " << c[0] << " " << c[1] << " " << c[2];
    }
  }
}

TEST(Execute, PreparedKernelCallsGiveExecutesBits) {
  // A call made ready once for the batches of a draw runs what Execute runs, with the steps hoisted out of
  // the kernel done by the preparation; what it cannot run alone (no kernel, no identity) it refuses.
  if (!KernelsBuilt()) GTEST_SKIP() << "built without machine-code kernels";
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-4, 4);
  std::vector<const char*> programs(std::begin(kKernelPrograms), std::end(kKernelPrograms));
  // With v0 the same in every lane, r0 and r1 are made once per draw: by the preparation alone.
  programs.push_back("mul r0, v0, c1\nrsq r1, r0.x\nmad r2, r0, v1, r1\ntexkill v1\nmov oC0, r2");
  for (const char* body : programs) {
    if (std::strncmp(body, "vs_", 3) == 0) continue;
    auto steps = Prepare(std::string("ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\n") + body + "\n");
    for (const uint64_t uniformInputs : {uint64_t{0}, uint64_t{0xF}}) {
      shader::ExecutableShader kernel = *steps;
      ASSERT_TRUE(shader::CompileStraightLine(kernel, uniformInputs)) << body;
      ASSERT_TRUE(shader::AttachKernel(kernel, 0, nullptr, uniformInputs, true)) << body;
      std::vector<Vector> first(shader::kWideLanes, Vector{0.5f, -1.0f, 3e30f, 2.0f}), second(shader::kWideLanes);
      for (int l = 0; l < shader::kWideLanes; ++l)
        for (int c = 0; c < 4; ++c) {
          if (!uniformInputs) first[l][c] = value(random);
          second[l][c] = value(random);
        }
      if (!kernel.compiled.clearFirst.empty()) continue;  // each run clears registers: Execute's
      const WideRun expected = RunWide(kernel, first, &second), actual = RunWide(kernel, first, &second, true);
      EXPECT_EQ(actual.killed, expected.killed) << body;
      EXPECT_EQ(std::memcmp(actual.colors, expected.colors, sizeof actual.colors), 0) << body;
      for (int l = 0; l < shader::kWideLanes; ++l)
        EXPECT_EQ(std::memcmp(actual.outputs[l].data(), expected.outputs[l].data(), 16), 0) << body << "\nlane " << l;
    }
  }
  auto steps = Prepare("ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n");
  shader::ExecutableShader kernel = *steps;
  ASSERT_TRUE(shader::AttachKernel(kernel, 0, nullptr));
  auto machine = std::make_unique<shader::Machine<shader::kWideLanes>>();
  shader::Environment environment;
  shader::KernelCall call;
  EXPECT_FALSE(shader::PrepareKernelCall(kernel, environment, *machine, call)) << "an environment without identity";
  environment.identity = shader::NewEnvironmentIdentity();
  EXPECT_FALSE(shader::PrepareKernelCall(*steps, environment, *machine, call)) << "steps without a kernel";
  EXPECT_EQ(call.kernel, nullptr);
  EXPECT_TRUE(shader::PrepareKernelCall(kernel, environment, *machine, call));
}

TEST(Execute, InputsTheSameInEveryLaneGiveTheStepsBits) {
  // v0 holds one value in every lane, and the compiled steps and the kernel are told so: what they make of
  // v0 and constants alone runs once per draw (and once per run in the kernel), and must give the bits of
  // the steps that were not told.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-4, 4);
  const Vector uniforms[] = {{0.5f, -1.0f, 3e30f, 2.0f}, {0.0f, -0.0f, 1.0f, -kInf}, {0, 0, 0, 0}, {1e-30f, 4, -2, 0.25f}};
  for (const char* body : kKernelPrograms) {
    if (std::strncmp(body, "vs_", 3) == 0) continue;
    auto steps = Prepare(std::string("ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\n") + body + "\n");
    ASSERT_TRUE(steps->compiled.valid) << body;
    shader::ExecutableShader ahead = *steps;
    ASSERT_TRUE(shader::CompileStraightLine(ahead, 0xF)) << body;
    shader::ExecutableShader kernel = ahead;
    const bool kernels = KernelsBuilt();
    if (kernels) {
      ASSERT_TRUE(shader::AttachKernel(kernel, 0, nullptr, 0xF)) << body;
    }
    for (const Vector& uniform : uniforms) {
      std::vector<Vector> first(shader::kWideLanes, uniform), second(shader::kWideLanes);
      for (auto& lane : second)
        for (float& c : lane) c = value(random);
      const WideRun expected = RunWide(*steps, first, &second);
      const WideRun actual = RunWide(kernels ? kernel : ahead, first, &second);
      const WideRun aheadRun = RunWide(ahead, first, &second);
      EXPECT_EQ(actual.killed, expected.killed) << body;
      EXPECT_EQ(aheadRun.killed, expected.killed) << body;
      for (int l = 0; l < shader::kWideLanes; ++l) {
        EXPECT_EQ(std::memcmp(aheadRun.outputs[l].data(), expected.outputs[l].data(), 16), 0) << body << "\nlane " << l;
        EXPECT_EQ(std::memcmp(actual.outputs[l].data(), expected.outputs[l].data(), 16), 0)
            << body << "\nv0 " << uniform[0] << " " << uniform[1] << " " << uniform[2] << " " << uniform[3]
            << " lane " << l << ": " << actual.outputs[l][0] << " " << actual.outputs[l][1] << " "
            << actual.outputs[l][2] << " " << actual.outputs[l][3] << " expected " << expected.outputs[l][0]
            << " " << expected.outputs[l][1] << " " << expected.outputs[l][2] << " " << expected.outputs[l][3];
      }
    }
  }
}

TEST(Execute, KernelsReadDefaultSampledTexturesInline) {
  // A 256 x 2 texture whose texel x holds the byte x in every channel (and 255 - x on the second row):
  // every byte value must come out as exactly byte / 255, with wrapping in both directions.
  std::vector<uint32_t> texels(512);
  for (uint32_t x = 0; x < 256; ++x) {
    texels[x] = x * 0x01010101u;
    texels[256 + x] = (255 - x) * 0x01010101u;
  }
  // With alpha, and as an X8R8G8B8 texture whose alpha reads 1.
  for (int32_t alpha : {1, 0}) {
    shader::KernelTexture textures[16];
    textures[2] = {texels.data(), 256.0f, 2.0f, 255, 1, 256, alpha};
    auto executable = Prepare("ps_3_0\ndcl_texcoord0 v0\ndcl_2d s2\ntexld r0, v0, s2\nmov oC0, r0.zyxw\n");
    if (!shader::AttachKernel(*executable, 1u << 2, textures)) GTEST_SKIP() << "built without machine-code kernels";
    Constants constants;
    shader::Environment environment;
    environment.floatConstants = constants.floats;
    environment.floatConstantCount = 256;
    environment.intConstants = constants.ints;
    environment.boolConstants = constants.bools;
    environment.kernelTextures = textures;
    environment.identity = shader::NewEnvironmentIdentity();
    auto machine = std::make_unique<shader::Machine<shader::kWideLanes>>();
    for (int first = 0; first < 512; first += shader::kWideLanes) {
      for (int l = 0; l < shader::kWideLanes; ++l) {
        const int x = (first + l) % 256, row = (first + l) / 256;
        // Whole periods away from the texel, and the other row's v, land on the same texel.
        machine->registers[shader::kSlotInput][0][l] = (static_cast<float>(x) + 0.5f) / 256.0f + (l % 3 - 1) * 4.0f;
        machine->registers[shader::kSlotInput][1][l] = row == 0 ? 0.25f - 2.0f : 0.75f + 1.0f;
      }
      shader::Execute(*executable, environment, *machine);
      for (int l = 0; l < shader::kWideLanes; ++l) {
        const int x = (first + l) % 256, row = (first + l) / 256;
        const float expected = static_cast<float>(row == 0 ? x : 255 - x) / 255.0f;
        for (int c = 0; c < 4; ++c) {
          EXPECT_EQ(machine->registers[shader::kSlotOutput][c][l], c == 3 && !alpha ? 1.0f : expected)
              << "texel " << x << " row " << row << " component " << c << " alpha " << alpha;
        }
      }
    }
    // Coordinates times the size outside (-1e8, 1e8), or NaN, read texel 0 as the sampler does; just inside,
    // floor's texel (wrapped).
    struct Far {
      float scaled;  // u times the width
      int texel;
    };
    const Far far[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                       {std::numeric_limits<float>::infinity(), 0},
                       {-std::numeric_limits<float>::infinity(), 0},
                       {1.0e8f, 0},
                       {-1.0e8f, 0},
                       {1.5e8f, 0},
                       {2.0e9f, 0},
                       {-2.0e9f, 0},
                       {3.0e9f, 0},
                       {-3.0e9f, 0},
                       {99999992.0f, 99999992 & 255},
                       {-99999992.0f, -99999992 & 255},
                       {-0.5f, 255},
                       {255.75f, 255}};
    for (int l = 0; l < shader::kWideLanes; ++l) {
      machine->registers[shader::kSlotInput][0][l] = far[l % std::size(far)].scaled / 256.0f;
      machine->registers[shader::kSlotInput][1][l] = 0.25f;
    }
    shader::Execute(*executable, environment, *machine);
    for (int l = 0; l < shader::kWideLanes; ++l) {
      const Far& at = far[l % std::size(far)];
      EXPECT_EQ(machine->registers[shader::kSlotOutput][0][l], static_cast<float>(at.texel) / 255.0f)
          << "u times the width " << at.scaled << " alpha " << alpha;
    }
  }
}

// Programs with flow control for the kernels made of a program's instructions: every form of flow control,
// with conditions that differ between the lanes of a group of eight, relative addressing through aL, and
// texkill, texture lookups and derivatives inside branches. Pixel shaders (v0, v1) unless they say otherwise.
const char* const kFlowPrograms[] = {
    R"(def c0, 0, 0, 0, 0
def c1, 1, 2, 3, 4
if_gt v0.x, c0.x
mul r0, v0, c1
if_lt v0.y, c0.y
add r0, r0, v1
else
mad r0, r0, v1, c1
endif
else
rcp r0, v0.x
endif
mov oC0, r0)",
    R"(def c0, 0, 0, 0, 0
def c1, 0.5, 0.25, 2, 1
mov r1, v1
setp_gt p0, v0, c0
if p0.y
mul r1.xy, r1, c1
endif
if !p0.x
add r1, r1, c1
else
(p0.z) mov r1.z, v0.w
(!p0.w) frc r1.w, v0.z
endif
mov oC0, r1)",
    R"(defi i0, 12, 0, 0, 0
def c0, 0.5, 1, 0, 0
mov r0, c0.z
rep i0
add r0.x, r0.x, c0.x
break_ge r0.x, v0.x
mul r0.y, r0.y, v1.x
endrep
mov oC0, r0)",
    R"(defi i0, 5, 2, 3, 0
defi i1, 3, 0, 1, 0
mov r0, c0
loop aL, i0
add r0, r0, c[aL]
loop aL, i1
mad r0.xy, r0, c[aL + 1].yx, v0
setp_lt p0.x, r0.x, v1.x
breakp p0.x
endloop
add r0.z, r0.z, c[aL].w
endloop
mov oC0, r0)",
    R"(defi i0, 4, 0, 1, 0
dcl_texcoord2 v2
dcl_texcoord3 v3
mov r0, c0
loop aL, i0
add r0, r0, v[aL]
endloop
mov oC0, r0)",
    R"(defb b0, true
defb b1, false
def c0, 0, 0, 0, 0
mov r0, v0
call l0
callnz l1, b0
callnz l1, b1
setp_gt p0.x, v0.y, c0.x
callnz l2, p0.x
mov oC0, r0
ret
label l0
add r0, r0, v1
ret
label l1
mul r0, r0, v1
if_lt v0.x, c0.x
ret
endif
add r0.w, r0.w, c1.w
ret
label l2
call l0
mov r0.z, c2.x
ret)",
    R"(def c0, 0, 0, 0, 0
dcl_2d s1
if_ge v0.x, c0.x
texld r0, v1, s1
texkill v0.zw
dsx r1, v1
dsy r2, v1.yxzw
add r0, r0, r1
add r0, r0, r2
else
texldl r0, v0, s1.zyxw
texkill v1.xy
endif
mov oC0, r0)",
    R"(def c0, 0, 0, 0, 0
dcl_2d s2
defi i0, 3, 0, 0, 0
mov r0, v0
rep i0
if_lt r0.x, c0.x
texld r1, r0, s2
add r0, r0, r1
texkill r1
else
exp r0.x, -r0.x
log r0.y, r0.y
endif
endrep
mov oC0, r0)",
    R"(vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1
dcl_texcoord1 o2
dcl_texcoord2 o3
defi i0, 16, 0, 1, 0
defi i1, 3, 1, 1, 0
mov r0, c0
loop aL, i0
dp4 r1.x, v0, c[aL + 8]
max r1.x, r1.x, c0.x
mad r0, r1.x, c[aL + 40], r0
endloop
loop aL, i1
mov o[aL], r0.wzyx
add r0, r0, v1
endloop
mov o0, r0)",
    R"(vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
def c0, 0, 0, 0, 0
mova a0, v1
mov r0, v0
if_gt v0.x, c0.x
sge r1, v0, v1
lit r2, v1
dst r3, r1, r2
add r0, r0, r3
sincos r0.xy, v1.w
endif
mov o0, r0)",
};

// A run of `executable` on the wide lanes with the lane values of the flow tests: v0 to v3 differ in every
// lane (and so do the branches taken), constants c0 to c63 have values of their own.
WideRun RunFlow(const shader::ExecutableShader& executable) {
  std::vector<Vector> first(shader::kWideLanes), second(shader::kWideLanes);
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-30f, 3e30f, -kInf};
  for (int l = 0; l < shader::kWideLanes; ++l) {
    for (int c = 0; c < 4; ++c) {
      first[l][c] = l % 11 == 3 ? special[(l + c) % 8] : static_cast<float>((l * 7 + c * 5) % 13) * 0.75f - 4.0f;
      second[l][c] = static_cast<float>((l * 5 + c * 3) % 9) * 0.5f - 2.0f;
    }
  }
  return RunWide(executable, first, &second);
}

TEST(Execute, KernelsRunFlowControlWithTheInterpretersBits) {
  if (!KernelsBuilt()) GTEST_SKIP() << "built without machine-code kernels";
  for (const char* body : kFlowPrograms) {
    const std::string header = std::strncmp(body, "vs_", 3) == 0 ? "" : "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\n";
    auto interpreted = Prepare(header + body + "\n");
    ASSERT_FALSE(interpreted->compiled.valid) << body;
    shader::ExecutableShader kernel = *interpreted;
    ASSERT_TRUE(shader::AttachKernel(kernel, 0, nullptr)) << body;
    const WideRun expected = RunFlow(*interpreted), actual = RunFlow(kernel);
    EXPECT_EQ(actual.killed, expected.killed) << body;
    for (int l = 0; l < shader::kWideLanes; ++l) {
      EXPECT_EQ(std::memcmp(actual.outputs[l].data(), expected.outputs[l].data(), 16), 0)
          << body << "\nlane " << l << ": " << actual.outputs[l][0] << " " << actual.outputs[l][1] << " "
          << actual.outputs[l][2] << " " << actual.outputs[l][3] << " expected " << expected.outputs[l][0] << " "
          << expected.outputs[l][1] << " " << expected.outputs[l][2] << " " << expected.outputs[l][3];
    }
  }
}

TEST(Execute, ProgramsWithoutMachineFormsKeepTheInterpreter) {
  // A subroutine that calls itself (the interpreter stops at its stack's depth), and a0-relative constants
  // in a program with flow control, which kernels leave to the interpreter.
  const char* const bodies[] = {
      "def c0, 1, 1, 1, 1\nmov r0, v0\ncall l0\nmov oC0, r0\nret\nlabel l0\nadd r0, r0, c0\ncall l0\nret",
      "vs_3_0\ndcl_position v0\ndcl_position o0\ndefi i0, 2, 0, 0, 0\nmova a0.x, v0.x\nrep i0\nadd r0, r0, c[a0.x + 2]\n"
      "endrep\nmov o0, r0",
  };
  for (const char* body : bodies) {
    const std::string header = std::strncmp(body, "vs_", 3) == 0 ? "" : "ps_3_0\ndcl_texcoord0 v0\n";
    auto executable = Prepare(header + body + "\n");
    EXPECT_FALSE(shader::AttachKernel(*executable, 0, nullptr)) << body;
    EXPECT_EQ(executable->compiled.kernel, nullptr);
  }
}

TEST(Execute, RunawayLoopsStopAtTheBudget) {
  // Nested loops at their largest counts (4 billion iterations) stop at the instruction budget instead of
  // hanging; the run ends there, leaving the output as cleared.
  auto executable = Prepare(R"(ps_3_0
dcl_texcoord0 v0
defi i0, 255, 0, 0, 0
def c1, 1, 0, 0, 0
mov r0, v0
rep i0
rep i0
rep i0
rep i0
add r0.x, r0.x, c1.x
endrep
endrep
endrep
endrep
mov oC0, r0
)");
  std::vector<Vector> out = RunLanes<4>(*executable, {{0, 0, 0, 0}}, Constants{});
  EXPECT_EQ(out[0][0], 0.0f);
  // A kernel never runs what the interpreter would stop: the wide lanes stop there too, kernel or not.
  shader::ExecutableShader kernel = *executable;
  shader::AttachKernel(kernel, 0, nullptr);
  std::vector<Vector> wide = RunLanes<shader::kWideLanes>(kernel, {{0, 0, 0, 0}}, Constants{});
  EXPECT_EQ(wide[0][0], 0.0f);
}

}  // namespace
}  // namespace raster_test
