// Shader execution: a decoded program translated once into compact records, run over SIMD lanes.
//
// Registers are structure of arrays: every register component holds one float per lane, so an
// instruction is a loop over lanes that the compiler turns into vector code. Pixel shaders run
// whole 2x2 quads (lanes 4q..4q+3 = top-left, top-right, bottom-left, bottom-right), which gives
// dsx/dsy and the texture level of detail from neighbouring lanes. Control flow that differs
// between lanes is run with execution masks. Every lane computes with the same scalar operations
// in the same order, so a result never depends on the lane count or on which lanes share a batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shader/isa.h"
#include "shader/machine.h"
#include "shader/program.h"

namespace platform::shader {

// Where an operand lives. Lane registers are per lane; the constant files are the same for all lanes.
enum class OperandKind : uint8_t {
  kNone,
  kLane,           // index = a lane register slot (kSlot* in machine.h)
  kFloatConstant,  // c#
  kIntConstant,    // i#
  kBoolConstant,   // b#
  kLoopCounter,    // aL
};



struct ExecutableSource {
  OperandKind kind = OperandKind::kNone;
  SourceModifier modifier = SourceModifier::None;
  uint8_t swizzle[4] = {0, 1, 2, 3};
  uint16_t index = 0;
  uint8_t relative = 0;  // 0 none, 1 a0, 2 aL
  uint8_t relativeComponent = 0;
};

struct ExecutableDestination {
  OperandKind kind = OperandKind::kNone;  // kLane or kNone
  uint16_t index = 0;
  uint8_t mask = 0xF;
  bool saturate = false;
  bool relativeLoop = false;  // o[aL + index]
};

// Texture instruction forms.
enum class TextureMode : uint8_t { kImplicit, kProject, kBias, kLevel, kGradient };

struct ExecutableInstruction {
  uint16_t opcode = 0;  // Direct3D 9 opcode number
  Run run = Run::kNo;   // the opcode table's
  uint8_t reads[4] = {};  // components of each source the instruction reads (semantics.h)
  uint8_t compare = 0;  // ifc/breakc/setp: 1 gt, 2 eq, 3 ge, 4 lt, 5 ne, 6 le
  uint8_t sourceCount = 0;
  ExecutableDestination destination;
  ExecutableSource source[4];
  bool predicated = false;
  ExecutableSource predicate;  // p0 with swizzle; modifier Not inverts
  int target = -1;             // matching else/endif/endloop/endrep, loop start, or a call's label
  uint8_t sampler = 0;
  TextureMode textureMode = TextureMode::kImplicit;
};

// The straight-line form of a program without flow control, predication or relative addressing:
// every operand component resolved to a float offset in the Machine, constants broadcast into the
// machine's uniform area once per draw. Runs the same per-lane arithmetic as the interpreter.
struct CompiledStep {
  uint16_t opcode = 0;
  uint8_t mask = 0xF;
  bool saturate = false;
  bool direct = false;  // the destination aliases no source: results go straight into it
  bool uniform = false;  // reads only constants and uniform results: the same on every lane
  bool hoisted = false;  // uniform, and its register is written by no other step: run once per draw
  uint8_t sourceCount = 0;
  uint8_t resolved = 0;  // source slots whose offsets are used
  uint8_t reads[4] = {};  // components of each source the step reads (semantics.h)
  uint8_t sampler = 0;
  TextureMode textureMode = TextureMode::kImplicit;
  SourceModifier modifier[4] = {};
  uint32_t destination[4] = {};
  uint32_t source[4][4] = {};
};
struct KernelTexture;
struct CompiledShader {
  bool valid = false;
  // Lane register components read before any step writes them, and output components no step writes:
  // the only ones a run must clear (as slot * 4 + component).
  std::vector<uint16_t> clearFirst;
  std::vector<CompiledStep> steps;
  std::vector<ExecutableSource> uniforms;  // uniform slot -> constant register (kind and index)
  // Machine code for the steps that are not hoisted (see AttachKernel); null: RunSteps runs them.
  using Kernel = uint32_t (*)(float* registers, const void* context, const KernelTexture* textures);
  Kernel kernel = nullptr;
  bool kernelPacksColors = false;  // the kernel leaves oC0 in Machine::colors only
};

struct Semantic {
  uint8_t usage = 0xFF;  // D3DDECLUSAGE; 0xFF: nothing
  uint8_t index = 0;
};

struct ExecutableShader {
  bool pixel = false;
  int major = 2;
  int minor = 0;
  std::vector<ExecutableInstruction> code;

  struct FloatDefinition { int index; float value[4]; };
  struct IntDefinition { int index; int value[4]; };
  struct BoolDefinition { int index; int value; };
  std::vector<FloatDefinition> floatDefinitions;
  std::vector<IntDefinition> intDefinitions;
  std::vector<BoolDefinition> boolDefinitions;

  // Per register component. Vertex shaders: what each input register takes from the vertex declaration
  // (the same for its four components); pixel shaders: which vertex shader output each input component
  // takes, linked by usage and index. Model 3.0 packs several semantics into one register with disjoint
  // masks, and a pixel input component c takes component c of the output register with its semantic.
  Semantic inputSemantic[kInputs][4];
  uint32_t inputsRead = 0;  // input registers the program reads (bit per register/slot)
  uint8_t inputMask[kInputs] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
  // Vertex shaders: what each output slot component carries.
  Semantic outputSemantic[kOutputs][4];
  uint32_t outputsWritten = 0;
  uint32_t saturatedOutputs = 0;  // vs_2_0 oD#: clamped to [0, 1] as colour interpolators are

  uint32_t samplersUsed = 0;
  int temporariesUsed = 0;  // temps r0..r(n-1) appear; they start each run at 0
  bool usesDerivatives = false;  // dsx/dsy, or texld with an implicit level of detail
  bool usesTexkill = false;
  bool writesDepth = false;
  bool relativeLanes = false;  // some operand addresses lane registers through aL
  int mainEnd = 0;             // the main program's instructions: code[0, mainEnd) (the first label on)
  CompiledShader compiled;  // valid when the program can run straight through
};

// Builds the executable form of a decoded, validated program. False with a reason when the program
// uses something this interpreter does not run; the draw is then skipped.
bool Translate(const Program& program, ExecutableShader& shader, std::string* error);

// One texture lookup over the lanes of a batch; coordinates per lane. For kImplicit/kBias/kProject
// the level of detail comes from each quad's neighbouring lanes (quad layout above).
struct SampleRequest {
  int sampler = 0;
  TextureMode mode = TextureMode::kImplicit;
  int lanes = 0;
  bool quads = false;        // lanes form 2x2 quads (pixel shaders)
  const float* coordinate[4] = {};
  const float* gradientX[4] = {};  // kGradient only
  const float* gradientY[4] = {};
  float* result[4] = {};
};
using SampleFunction = void (*)(const void* context, const SampleRequest& request);

// Constant files as the draw sees them (the program's def/defi/defb are applied by the runner).
// A texture that kernels sample inline, without a call: Direct3D 9's default point sampling with wrap on a
// power-of-two level, where no level of detail matters (the raster side decides which samplers qualify).
struct KernelTexture {
  const uint32_t* texels = nullptr;
  float width = 0.0f;
  float height = 0.0f;
  int32_t maskX = 0;  // width - 1
  int32_t maskY = 0;
  int32_t pitch = 0;  // in texels; height * pitch < 2^31
  int32_t hasAlpha = 0;  // fixed for a kernel (AttachKernel)
};

struct Environment {
  const float (*floatConstants)[4] = nullptr;
  int floatConstantCount = 0;
  const int (*intConstants)[4] = nullptr;   // 16
  const int* boolConstants = nullptr;       // 16
  SampleFunction sample = nullptr;
  const void* sampleContext = nullptr;
  uint64_t identity = 0;  // unique per draw: the machine's broadcast constants belong to one identity
  const KernelTexture* kernelTextures = nullptr;  // per sampler; those of AttachKernel's inlineSamplers
};

// Executed-instruction budget of one run: a hostile program cannot hang the renderer. A run that would
// exceed it ends there (the interpreter's count), so machine code runs a program only when it cannot.
constexpr long kInstructionBudget = 1L << 20;

// A fresh identity for an Environment.
uint64_t NewEnvironmentIdentity();


// The registers of one batch of `Lanes` lanes (machine.h gives the wide batch's layout in floats).
template <int Lanes>
struct alignas(64) Machine {
  float registers[kLaneSlots][4][Lanes];
  float uniforms[kUniformSlots][4][Lanes];
  float scratch[kScratchRegisters][4][Lanes];
  uint32_t colors[Lanes];  // oC0 as X8R8G8B8, from a kernel that packs colours (AttachKernel)
  uint64_t uniformsIdentity = 0;
  const void* uniformsShader = nullptr;
  SampleRequest request;  // the compiled path's texture request, reused from run to run
  float* Register(int slot, int component) { return registers[slot][component]; }
};
static_assert(offsetof(Machine<kWideLanes>, uniforms) == sizeof(float) * kUniformBase);
static_assert(offsetof(Machine<kWideLanes>, scratch) == sizeof(float) * kScratchBase);
static_assert(offsetof(Machine<kWideLanes>, colors) == sizeof(float) * kColors);

// What a kernel's texture steps hand to the sampler: one call per eight lanes.
struct KernelContext {
  const ExecutableShader* shader;
  const Environment* environment;
};

// A kernel call made ready for the batches of one draw (PrepareKernelCall): the same as Execute<kWideLanes>
// for them, without its per-run checks.
struct KernelCall {
  CompiledShader::Kernel kernel = nullptr;
  KernelContext context = {};
  const KernelTexture* textures = nullptr;
  uint32_t Run(Machine<kWideLanes>& machine) const { return kernel(&machine.registers[0][0][0], &context, textures); }
};

// Made once per instruction set level (see shader/isa.h): Execute, RunCompiled, PrepareKernelCall,
// CompileStraightLine, ComponentsRead and ApplyDefinitions.
PLATFORM_ISA_DECLARE_BEGIN

// Runs the program on every lane (lanes outside `liveLanes` run too, as helpers, but their texkill
// does not matter). Inputs must be in place; temporaries and outputs are cleared first.
// Returns the lanes that texkill discarded.
template <int Lanes>
uint32_t Execute(const ExecutableShader& shader, const Environment& environment, Machine<Lanes>& machine);
// The compiled path (used by Execute<kWideLanes> when the shader has a valid compiled form). Input components
// in `uniformInputs` (bit 4 slot + component) must then hold one value in every lane of every run: the
// steps made of them and constants alone run once per draw, with the constants' broadcast.
bool CompileStraightLine(ExecutableShader& shader, uint64_t uniformInputs = 0);
// The components of source `source` that an instruction with this opcode and write mask reads (bit per
// component, before the swizzle).
uint8_t ComponentsRead(uint16_t opcode, uint8_t mask, int source);
uint32_t RunCompiled(const ExecutableShader& shader, const Environment& environment, Machine<kWideLanes>& machine);
// Readies `call` for the batches of one draw on `machine` (as RunCompiled's first run of a draw readies the
// machine) when their Execute is nothing but the kernel: a compiled shader with a kernel, no register to clear
// per run and an environment with an identity. False otherwise: each batch then goes through Execute.
bool PrepareKernelCall(const ExecutableShader& shader, const Environment& environment, Machine<kWideLanes>& machine,
                       KernelCall& call);

extern template uint32_t Execute<4>(const ExecutableShader&, const Environment&, Machine<4>&);
extern template uint32_t Execute<kWideLanes>(const ExecutableShader&, const Environment&, Machine<kWideLanes>&);

// The constant files a draw's shader sees: the API-set values with the program's definitions on top.
void ApplyDefinitions(const ExecutableShader& shader, float (*floatConstants)[4], int floatCount,
                      int (*intConstants)[4], int* boolConstants);

PLATFORM_ISA_DECLARE_END

// One level's functions of the above; the plain ones call those of isa::Current().
struct ExecuteFunctions {
  uint32_t (*execute4)(const ExecutableShader&, const Environment&, Machine<4>&);
  uint32_t (*executeWide)(const ExecutableShader&, const Environment&, Machine<kWideLanes>&);
  uint32_t (*runCompiled)(const ExecutableShader&, const Environment&, Machine<kWideLanes>&);
  bool (*compileStraightLine)(ExecutableShader&, uint64_t);
  uint8_t (*componentsRead)(uint16_t, uint8_t, int);
  void (*applyDefinitions)(const ExecutableShader&, float (*)[4], int, int (*)[4], int*);
  bool (*prepareKernelCall)(const ExecutableShader&, const Environment&, Machine<kWideLanes>&, KernelCall&);
};

// Gives a compiled shader machine code for its steps, made once per distinct program and kept for the
// process. False (and no kernel) when the build has no JIT, kernels are switched off, a step has no machine
// form, or (KernelTiming::kBackground) the kernel is not made yet.
// Samplers in `inlineSamplers` (bit per sampler) are read inline from Environment::kernelTextures by
// texld/texldd steps of the implicit, bias and projected forms; `textures` (16, read only for those
// samplers; may be null when there are none) says whether each has alpha, which the kernel is made for.
// Input components in `uniformInputs` (bit 4 slot + component) hold one value in every lane of every run;
// what the kernel computes from them and constants alone, it computes once a run instead of per lane group.
// With `packColors` (pixel shaders), the kernel writes oC0 to Machine::colors as X8R8G8B8 (each channel
// x > 0 ? (x < 1 ? x : 1) : 0, times 255, plus 0.5, truncated) instead of to its register.
bool AttachKernel(ExecutableShader& shader, uint32_t inlineSamplers, const KernelTexture* textures,
                  uint64_t uniformInputs = 0, bool packColors = false);
uint32_t RunKernel(const ExecutableShader& shader, const Environment& environment, Machine<kWideLanes>& machine);

// When AttachKernel has a kernel that is not made yet: kOff never gives one, kWait makes it there and then,
// kBackground hands it to a thread and leaves the shader to its steps until a later call finds it ready.
// The environment's PLATFORM_JIT (0, wait, background) chooses; without it, SetDefaultKernelTiming's choice
// (kWait unless a program says otherwise).
enum class KernelTiming : uint8_t { kOff, kWait, kBackground };
void SetKernelTiming(KernelTiming timing);
void SetDefaultKernelTiming(KernelTiming timing);
KernelTiming GetKernelTiming();
// Returns once the thread has made every kernel handed to it (or is paused).
void WaitForKernels();
// Holds the thread's work back until released: for tests of what a draw does before its kernel arrives.
void PauseKernelCompiler(bool paused);
// The thread loads the compiler and makes kernels only once FirstFrameShown has been called: loading LLVM
// beside the first frame's draws delays that frame. For programs whose first frames may run the steps.
void HoldKernelsUntilFirstFrame();
// A frame has been presented: releases HoldKernelsUntilFirstFrame's hold (nothing else).
void FirstFrameShown();
// AttachKernel calls that gave a kernel, and those that left the steps to run because it was not made yet.
struct KernelCounts {
  uint64_t attached = 0;
  uint64_t deferred = 0;
};
KernelCounts GetKernelCounts();

}  // namespace platform::shader
