// The kernel compiler: a straight-line program becomes one function (through LLVM's ORC JIT) that runs eight
// lanes at a time (sixteen where the processor has AVX-512) with every temporary in a machine register,
// instead of a loop over steps that loads and stores each operand. The arithmetic is the steps' own, in their order (no contraction, no reassociation),
// so a kernel gives the same bits as RunSteps, but for the sign and payload of a NaN (LLVM may fold -a + b
// into b - a), which nothing that reaches a pixel tells apart.
//
// Built as a module of its own and loaded on demand (see execute_jit.cpp): LLVM is large, and a process
// whose first frames run on the steps should not wait for it to be mapped.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <llvm-c/Analysis.h>
#include <llvm-c/Core.h>
#include <llvm-c/Error.h>
#include <llvm-c/LLJIT.h>
#include <llvm-c/Orc.h>
#include <llvm-c/Target.h>
#include <llvm-c/Transforms/Scalar.h>
#include <llvm-c/Transforms/Utils.h>

#include "shader/kernel_module.h"

namespace platform::shader {
namespace {
#include "shader/semantics.h"

constexpr int N = kWideLanes;
constexpr int kHalfLanes = 8;
constexpr int kMaxGroupLanes = 16;  // a lane group of a straight kernel: 8, or 16 with AVX-512
// 1/255 as a float and the float nearest the rest: fma(i, high, i low) is i / 255 correctly rounded for every
// byte i (every one was tried).
constexpr float kInverse255High = static_cast<float>(1.0 / 255.0);
constexpr float kInverse255Low = static_cast<float>(1.0 / 255.0 - static_cast<double>(kInverse255High));
// And with one rounding: 3 i times the float nearest 1 / 765 is i / 255 correctly rounded for every byte i (every
// one was tried; 3 i is exact, as is 3 i 2^16 against the constant times 2^-16).
constexpr float kInverse765 = static_cast<float>(1.0 / 765.0);


// A step's instruction as the opcode table names it.
Opcode OpcodeOf(const CompiledStep& step) { return static_cast<Opcode>(step.opcode); }

bool IsTexture(Opcode opcode) { return InfoOf(opcode).run == Run::kSample; }

// Eight lanes of one texture step (or instruction, in a kernel made of a program's instructions):
// coordinates (and gradients) were stored into the scratch registers, results go to the result registers,
// both at `half`'s lanes.
template <int Lanes>
void SampleHalf(const KernelContext* context, float* half, uint32_t index) {
  const ExecutableShader& shader = *context->shader;
  SampleRequest request;
  if (shader.compiled.valid) {
    request.sampler = shader.compiled.steps[index].sampler;
    request.mode = shader.compiled.steps[index].textureMode;
  } else {
    request.sampler = shader.code[index].sampler;
    request.mode = shader.code[index].textureMode;
  }
  request.lanes = Lanes;
  request.quads = context->shader->pixel;
  for (int c = 0; c < 4; ++c) {
    request.coordinate[c] = half + kScratchBase + c * kComponent;
    request.gradientX[c] = half + kScratchBase + 2 * kRegister + c * kComponent;
    request.gradientY[c] = half + kScratchBase + 3 * kRegister + c * kComponent;
    request.result[c] = half + kResult + c * kComponent;
  }
  const Environment& environment = *context->environment;
  if (environment.sample) {
    environment.sample(environment.sampleContext, request);
  } else {
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < Lanes; ++l) request.result[c][l] = c == 3 ? 1.0f : 0.0f;
  }
}

// The C library's functions for a lane group: values[0..Lanes-1] the first operands (and the results),
// values[Lanes..2 Lanes-1] the second.
template <int Lanes>
void CallLanes(int function, float* values) {
  for (int l = 0; l < Lanes; ++l)
    values[l] = CallLaneFunction(static_cast<LaneFunction>(function), values[l], values[Lanes + l]);
}

// CallLanes's operands: made where the builder stands, which is the start of a function's entry block.
LLVMValueRef CallBuffer(LLVMBuilderRef builder, LLVMTypeRef f32, int lanes) {
  LLVMValueRef buffer = LLVMBuildAlloca(builder, LLVMArrayType(f32, 2 * lanes), "call");
  LLVMSetAlignment(buffer, 64);
  return LLVMBuildBitCast(builder, buffer, LLVMPointerType(f32, 0), "");
}

// The lane type that semantics.h's instructions are emitted with: a lane group (8 or 16 lanes) of LLVM IR,
// built where the kernel being made (one at a time, under the JIT's lock) has its builder.
struct IrTarget {
  LLVMContextRef context;
  LLVMModuleRef module;
  LLVMBuilderRef builder;
  LLVMTypeRef f32, i32, v8;  // v8: the lane group's vector of floats
  LLVMValueRef callBuffer;  // 2 lanes floats for CallLanes, in the function's entry block
  int lanes;
  // Where the call buffer is made when the first call wants it (null: it was made up front): a kernel that
  // calls nothing keeps no stack frame.
  LLVMBasicBlockRef entry = nullptr;
};
IrTarget* ir = nullptr;
struct Ir {
  LLVMValueRef value;
};
struct IrMask {
  LLVMValueRef value;
};
Ir operator+(Ir a, Ir b) { return {LLVMBuildFAdd(ir->builder, a.value, b.value, "")}; }
Ir operator-(Ir a, Ir b) { return {LLVMBuildFSub(ir->builder, a.value, b.value, "")}; }
Ir operator*(Ir a, Ir b) { return {LLVMBuildFMul(ir->builder, a.value, b.value, "")}; }
Ir operator/(Ir a, Ir b) { return {LLVMBuildFDiv(ir->builder, a.value, b.value, "")}; }
Ir operator-(Ir a) { return {LLVMBuildFNeg(ir->builder, a.value, "")}; }
// The name of an overloaded intrinsic for the lane group's floats: "llvm.fabs" -> "llvm.fabs.v8f32".
std::string VectorIntrinsic(const char* name, int lanes) { return std::string(name) + ".v" + std::to_string(lanes) + "f32"; }
LLVMValueRef Intrinsic(const char* name, LLVMValueRef x) {
  LLVMTypeRef type = LLVMFunctionType(ir->v8, &ir->v8, 1, 0);
  const std::string full = VectorIntrinsic(name, ir->lanes);
  LLVMValueRef function = LLVMGetNamedFunction(ir->module, full.c_str());
  if (!function) function = LLVMAddFunction(ir->module, full.c_str(), type);
  return LLVMBuildCall2(ir->builder, type, function, &x, 1, "");
}
template <>
struct LaneOps<Ir> {
  using Mask = IrMask;
  static Ir Splat(float x) {
    LLVMValueRef element = LLVMConstReal(ir->f32, x);
    LLVMValueRef elements[kMaxGroupLanes];
    for (auto& e : elements) e = element;
    return {LLVMConstVector(elements, ir->lanes)};
  }
  static Mask Compare(LLVMRealPredicate how, Ir a, Ir b) { return {LLVMBuildFCmp(ir->builder, how, a.value, b.value, "")}; }
  static Mask Less(Ir a, Ir b) { return Compare(LLVMRealOLT, a, b); }
  static Mask Greater(Ir a, Ir b) { return Compare(LLVMRealOGT, a, b); }
  static Mask GreaterEqual(Ir a, Ir b) { return Compare(LLVMRealOGE, a, b); }
  static Mask LessEqual(Ir a, Ir b) { return Compare(LLVMRealOLE, a, b); }
  static Mask Equal(Ir a, Ir b) { return Compare(LLVMRealOEQ, a, b); }
  static Mask NotEqual(Ir a, Ir b) { return Compare(LLVMRealUNE, a, b); }
  static Mask And(Mask a, Mask b) { return {LLVMBuildAnd(ir->builder, a.value, b.value, "")}; }
  static Ir Select(Mask m, Ir a, Ir b) { return {LLVMBuildSelect(ir->builder, m.value, a.value, b.value, "")}; }
  static Ir Abs(Ir a) { return {Intrinsic("llvm.fabs", a.value)}; }
  static Ir Floor(Ir a) { return {Intrinsic("llvm.floor", a.value)}; }
  static Ir Sqrt(Ir a) { return {Intrinsic("llvm.sqrt", a.value)}; }
  static Ir Call(LaneFunction function, Ir a, Ir b) {
    if (!ir->callBuffer) {
      LLVMBasicBlockRef at = LLVMGetInsertBlock(ir->builder);
      LLVMValueRef before = at == ir->entry ? LLVMGetBasicBlockTerminator(at) : nullptr;
      LLVMPositionBuilder(ir->builder, ir->entry, LLVMGetFirstInstruction(ir->entry));
      ir->callBuffer = CallBuffer(ir->builder, ir->f32, ir->lanes);
      if (before) {
        LLVMPositionBuilderBefore(ir->builder, before);
      } else {
        LLVMPositionBuilderAtEnd(ir->builder, at);
      }
    }
    LLVMTypeRef vectorPointer = LLVMPointerType(ir->v8, 0);
    LLVMValueRef first = LLVMBuildBitCast(ir->builder, ir->callBuffer, vectorPointer, "");
    LLVMValueRef eight = LLVMConstInt(ir->i32, ir->lanes, 0);
    LLVMValueRef second = LLVMBuildBitCast(
        ir->builder, LLVMBuildGEP2(ir->builder, ir->f32, ir->callBuffer, &eight, 1, ""), vectorPointer, "");
    LLVMSetAlignment(LLVMBuildStore(ir->builder, a.value, first), 32);
    LLVMSetAlignment(LLVMBuildStore(ir->builder, b.value, second), 32);
    LLVMTypeRef floatPointer = LLVMPointerType(ir->f32, 0);
    LLVMTypeRef parameters[] = {ir->i32, floatPointer};
    LLVMTypeRef type = LLVMFunctionType(LLVMVoidTypeInContext(ir->context), parameters, 2, 0);
    void (*call)(int, float*) = ir->lanes == kMaxGroupLanes ? &CallLanes<kMaxGroupLanes> : &CallLanes<kHalfLanes>;
    LLVMValueRef address = LLVMConstInt(LLVMInt64TypeInContext(ir->context), reinterpret_cast<uintptr_t>(call), 0);
    LLVMValueRef arguments[] = {LLVMConstInt(ir->i32, static_cast<int>(function), 0), ir->callBuffer};
    LLVMBuildCall2(ir->builder, type, LLVMConstIntToPtr(address, LLVMPointerType(type, 0)), arguments, 2, "");
    LLVMValueRef result = LLVMBuildLoad2(ir->builder, ir->v8, first, "");
    LLVMSetAlignment(result, 32);
    return {result};
  }
  // Lane l of the result is lane quad + order[l & 3] of x, quad = l & ~3 (within each 2x2 quad).
  static Ir Shuffle(Ir x, const int (&order)[4]) {
    LLVMValueRef indices[kMaxGroupLanes];
    for (int l = 0; l < ir->lanes; ++l) indices[l] = LLVMConstInt(ir->i32, (l & ~3) + order[l & 3], 0);
    return {LLVMBuildShuffleVector(ir->builder, x.value, LLVMGetUndef(ir->v8), LLVMConstVector(indices, ir->lanes), "")};
  }
  static Ir DerivativeX(Ir x) {
    static const int right[] = {1, 1, 3, 3}, left[] = {0, 0, 2, 2};
    return Shuffle(x, right) - Shuffle(x, left);
  }
  static Ir DerivativeY(Ir x) {
    static const int below[] = {2, 3, 2, 3}, above[] = {0, 1, 0, 1};
    return Shuffle(x, below) - Shuffle(x, above);
  }
};

// Steps the kernels run: all the steps have (only the divisions by a component of ps_1_4's texld are not run
// here at all).
bool Supported(const CompiledStep& step) {
  for (int k = 0; k < 4; ++k) {
    if (step.modifier[k] == SourceModifier::DivideZ || step.modifier[k] == SourceModifier::DivideW) return false;
  }
  const OpcodeInfo* info = FindOpcode(step.opcode);
  return info && (info->run == Run::kValue || info->run == Run::kSample || info->run == Run::kKill);
}

// Builds the IR of one kernel.
// The end of a kernel's loop over its groups of lanes: `half` counts the groups and `killedIn` carries the
// killed bits from one to the next (both phis of `top`, entered from `entry`); the last group's block
// `bottom` goes back to `top` while groups remain, then `exit` returns the killed bits.
struct GroupLoop {
  LLVMValueRef half, killedIn, killedOut;
  uint32_t groups;
  LLVMBasicBlockRef entry, top, bottom, exit;
};
void CloseGroupLoop(LLVMBuilderRef builder, LLVMTypeRef i32, const GroupLoop& loop) {
  LLVMValueRef next = LLVMBuildAdd(builder, loop.half, LLVMConstInt(i32, 1, 0), "");
  LLVMValueRef more = LLVMBuildICmp(builder, LLVMIntULT, next, LLVMConstInt(i32, loop.groups, 0), "");
  LLVMBuildCondBr(builder, more, loop.top, loop.exit);
  LLVMValueRef halfIncoming[] = {LLVMConstInt(i32, 0, 0), next};
  LLVMValueRef killedIncoming[] = {LLVMConstInt(i32, 0, 0), loop.killedOut};
  LLVMBasicBlockRef from[] = {loop.entry, loop.bottom};
  LLVMAddIncoming(loop.half, halfIncoming, from, 2);
  LLVMAddIncoming(loop.killedIn, killedIncoming, from, 2);
  LLVMPositionBuilderAtEnd(builder, loop.exit);
  LLVMBuildRet(builder, loop.killedOut);
}

class KernelBuilder {
 public:
  KernelBuilder(LLVMContextRef context, LLVMModuleRef module, const KernelRequest& request)
      : context_(context), module_(module), shader_(*request.shader), inlineSamplers_(request.inlineSamplers),
        alphaSamplers_(request.alphaSamplers), packColors_(request.packColors && request.shader->pixel),
        componentsRead_(request.componentsRead) {
    const ExecutableShader& shader = shader_;
    const uint64_t uniformInputs = request.uniformInputs;
    // The same in every lane: constants, the results of the once-per-draw steps, and the uniform inputs.
    for (const CompiledStep& step : shader.compiled.steps) {
      if (!step.hoisted) continue;
      for (int c = 0; c < 4; ++c)
        if (step.mask & (1 << c)) sameInEveryLane_.insert(step.destination[c]);
    }
    for (uint64_t bits = uniformInputs; bits; bits &= bits - 1) {
      const int at = __builtin_ctzll(bits);
      sameInEveryLane_.insert((kSlotInput + at / 4) * kRegister + (at % 4) * kComponent);
    }
    builder_ = LLVMCreateBuilderInContext(context_);
    f32_ = LLVMFloatTypeInContext(context_);
    i32_ = LLVMInt32TypeInContext(context_);
    i64_ = LLVMInt64TypeInContext(context_);
    i8_ = LLVMInt8TypeInContext(context_);
    v8_ = LLVMVectorType(f32_, lanes_);
    floatPointer_ = LLVMPointerType(f32_, 0);
    vectorPointer_ = LLVMPointerType(v8_, 0);
    bytePointer_ = LLVMPointerType(i8_, 0);
  }
  ~KernelBuilder() {
    ir = nullptr;
    LLVMDisposeBuilder(builder_);
  }

  void Build(const char* name) {
    LLVMTypeRef parameters[] = {floatPointer_, bytePointer_, bytePointer_};
    LLVMTypeRef type = LLVMFunctionType(i32_, parameters, 3, 0);
    LLVMValueRef function = LLVMAddFunction(module_, name, type);
    if (lanes_ > kHalfLanes) {
      // Vectors of 16 floats in one register each, not split in halves as a preference for 256 bits would.
      const char key[] = "min-legal-vector-width", value[] = "512";
      LLVMAddAttributeAtIndex(function, LLVMAttributeFunctionIndex,
                              LLVMCreateStringAttribute(context_, key, sizeof key - 1, value, sizeof value - 1));
    }
    LLVMValueRef base = LLVMGetParam(function, 0);
    base_ = base;
    context_argument_ = LLVMGetParam(function, 1);
    textures_ = LLVMGetParam(function, 2);
    LLVMBasicBlockRef entry = LLVMAppendBasicBlockInContext(context_, function, "entry");
    LLVMBasicBlockRef loop = LLVMAppendBasicBlockInContext(context_, function, "half");
    LLVMBasicBlockRef exit = LLVMAppendBasicBlockInContext(context_, function, "exit");
    LLVMPositionBuilderAtEnd(builder_, entry);
    target_ = {context_, module_, builder_, f32_, i32_, v8_, nullptr, lanes_, entry};
    ir = &target_;
    entryEnd_ = LLVMBuildBr(builder_, loop);

    loop_ = loop;
    LLVMPositionBuilderAtEnd(builder_, loop);
    LLVMValueRef half = LLVMBuildPhi(builder_, i32_, "h");
    LLVMValueRef killedIn = LLVMBuildPhi(builder_, i32_, "killed");
    LLVMValueRef laneOffset = LLVMBuildMul(builder_, half, LLVMConstInt(i32_, lanes_, 0), "");
    half_base_ = LLVMBuildGEP2(builder_, f32_, base, &laneOffset, 1, "lanes");
    killed_ = LLVMConstInt(i32_, 0, 0);
    for (size_t i = 0; i < shader_.compiled.steps.size(); ++i) {
      if (!shader_.compiled.steps[i].hoisted) Step(shader_.compiled.steps[i], static_cast<uint32_t>(i));
    }
    // Lane registers other than temporaries are what the caller reads: store them (oC0 packed, if so made).
    constexpr uint32_t kColorStart = kSlotOutput * kRegister, kColorEnd = kColorStart + kRegister;
    if (packColors_) PackColors(laneOffset);
    for (uint32_t offset : written_)
      if (!packColors_ || offset < kColorStart || offset >= kColorEnd) Store(offset, values_[offset]);
    LLVMValueRef shift = LLVMBuildMul(builder_, half, LLVMConstInt(i32_, lanes_, 0), "");
    LLVMValueRef killedOut = LLVMBuildOr(builder_, killedIn, LLVMBuildShl(builder_, killed_, shift, ""), "");
    CloseGroupLoop(builder_, i32_, {half, killedIn, killedOut, static_cast<uint32_t>(N / lanes_), entry, loop, loop, exit});
    TableConstants(function);
  }

 private:
  // The vector constants the steps use, read from one table of the kernel's through a base address made once
  // per call: the JIT's code model would otherwise address each constant with an instruction of its own
  // (an absolute address) at every use, or hold it in a register loaded so in the prologue. The loads are
  // invariant, so the code generator may keep them in registers or make them again at a use. Masks,
  // shift amounts, zeros and phi operands stay constants, which instruction selection reads as such.
  void TableConstants(LLVMValueRef function) {
    struct Use {
      LLVMValueRef instruction;
      unsigned operand;
      unsigned entry;
    };
    std::vector<Use> uses;
    std::vector<LLVMValueRef> entries;
    std::unordered_map<LLVMValueRef, unsigned> index;
    for (LLVMBasicBlockRef block = LLVMGetFirstBasicBlock(function); block; block = LLVMGetNextBasicBlock(block)) {
      for (LLVMValueRef in = LLVMGetFirstInstruction(block); in; in = LLVMGetNextInstruction(in)) {
        const LLVMOpcode opcode = LLVMGetInstructionOpcode(in);
        if (opcode == LLVMPHI || opcode == LLVMShuffleVector || opcode == LLVMShl || opcode == LLVMLShr ||
            opcode == LLVMAShr)
          continue;
        const int operands = LLVMGetNumOperands(in);
        for (int k = 0; k < operands; ++k) {
          LLVMValueRef value = LLVMGetOperand(in, static_cast<unsigned>(k));
          if (!LLVMIsAConstantDataVector(value) && !LLVMIsAConstantVector(value)) continue;
          if (LLVMIsNull(value)) continue;
          LLVMTypeRef element = LLVMGetElementType(LLVMTypeOf(value));
          const bool wanted = LLVMGetTypeKind(element) == LLVMFloatTypeKind ||
                              (LLVMGetTypeKind(element) == LLVMIntegerTypeKind && LLVMGetIntTypeWidth(element) >= 8);
          if (!wanted) continue;
          auto [at, added] = index.emplace(value, static_cast<unsigned>(entries.size()));
          if (added) entries.push_back(value);
          uses.push_back({in, static_cast<unsigned>(k), at->second});
        }
      }
    }
    if (uses.empty()) return;
    std::vector<LLVMTypeRef> types;
    for (LLVMValueRef value : entries) types.push_back(LLVMTypeOf(value));
    LLVMTypeRef tableType = LLVMStructTypeInContext(context_, types.data(), static_cast<unsigned>(types.size()), 0);
    LLVMValueRef table = LLVMAddGlobal(module_, tableType, "constants");
    LLVMSetInitializer(table, LLVMConstStructInContext(context_, entries.data(), static_cast<unsigned>(entries.size()), 0));
    LLVMSetGlobalConstant(table, 1);
    LLVMSetLinkage(table, LLVMPrivateLinkage);
    LLVMSetAlignment(table, 64);
    // The table's address through an empty asm: the code generator cannot fold it into each load's address.
    LLVMTypeRef pointer = LLVMPointerType(tableType, 0);
    LLVMTypeRef asmType = LLVMFunctionType(pointer, &pointer, 1, 0);
    char code[] = "", constraints[] = "=r,0";
    LLVMValueRef opaque = LLVMGetInlineAsm(asmType, code, 0, constraints, sizeof constraints - 1, 0, 0,
                                           LLVMInlineAsmDialectATT, 0);
    // Each constant loaded once, ahead of everything in the entry block.
    LLVMPositionBuilderBefore(builder_, LLVMGetFirstInstruction(LLVMGetEntryBasicBlock(function)));
    LLVMValueRef base = LLVMBuildCall2(builder_, asmType, opaque, &table, 1, "");
    const char kind[] = "invariant.load";
    const unsigned invariant = LLVMGetMDKindIDInContext(context_, kind, sizeof kind - 1);
    LLVMValueRef empty = LLVMMDNodeInContext(context_, nullptr, 0);
    std::vector<LLVMValueRef> loads;
    for (unsigned e = 0; e < entries.size(); ++e) {
      LLVMValueRef load = LLVMBuildLoad2(builder_, types[e], LLVMBuildStructGEP2(builder_, tableType, base, e, ""), "");
      LLVMSetAlignment(load, 16);
      LLVMSetMetadata(load, invariant, empty);
      loads.push_back(load);
    }
    for (const Use& use : uses) LLVMSetOperand(use.instruction, use.operand, loads[use.entry]);
  }

  LLVMValueRef Splat(float x) {
    LLVMValueRef element = LLVMConstReal(f32_, x);
    LLVMValueRef elements[kMaxGroupLanes];
    for (auto& e : elements) e = element;
    return LLVMConstVector(elements, lanes_);
  }
  LLVMValueRef Address(uint32_t offset, LLVMValueRef from = nullptr) {
    LLVMValueRef index = LLVMConstInt(i64_, offset, 0);
    LLVMValueRef element = LLVMBuildGEP2(builder_, f32_, from ? from : half_base_, &index, 1, "");
    return LLVMBuildBitCast(builder_, element, vectorPointer_, "");
  }
  LLVMValueRef Load(uint32_t offset, LLVMValueRef from = nullptr) {
    LLVMValueRef load = LLVMBuildLoad2(builder_, v8_, Address(offset, from), "");
    LLVMSetAlignment(load, 32);
    return load;
  }
  // oC0 as X8R8G8B8 into the machine's colours at this lane group: the raster side's steps.
  void PackColors(LLVMValueRef laneOffset) {
    LLVMTypeRef v8i = LLVMVectorType(i32_, lanes_);
    LLVMValueRef packed = hasBytePacks_ ? PackColorsSaturating() : PackColorsShifted();
    LLVMValueRef at = LLVMBuildAdd(builder_, laneOffset, LLVMConstInt(i32_, kColors, 0), "");
    LLVMValueRef element = LLVMBuildGEP2(builder_, f32_, base_, &at, 1, "");
    LLVMValueRef store = LLVMBuildStore(builder_, packed, LLVMBuildBitCast(builder_, element, LLVMPointerType(v8i, 0), ""));
    LLVMSetAlignment(store, 32);
  }
  LLVMValueRef PackColorsShifted() {
    LLVMTypeRef v8i = LLVMVectorType(i32_, lanes_);
    auto byte = [&](int c) {
      LLVMValueRef x = Read(kSlotOutput * kRegister + c * kComponent);
      LLVMValueRef saturated = Select(LLVMRealOGT, x, Splat(0.0f), x, Splat(0.0f));
      // MINPS is saturated < 1 ? saturated : 1, the select itself.
      saturated = lanes_ == kMaxGroupLanes ? Minimum(saturated, Splat(1.0f))
                                           : Select(LLVMRealOLT, saturated, Splat(1.0f), saturated, Splat(1.0f));
      return LLVMBuildFPToSI(builder_, Add(Mul(saturated, Splat(255.0f)), Splat(0.5f)), v8i, "");
    };
    auto shifted = [&](LLVMValueRef value, int by) {
      return LLVMBuildShl(builder_, value, SplatValue(LLVMConstInt(i32_, by, 0), v8i), "");
    };
    return LLVMBuildOr(builder_, SplatValue(LLVMConstInt(i32_, 0xFF000000u, 0), v8i),
                       LLVMBuildOr(builder_, shifted(byte(0), 16), LLVMBuildOr(builder_, shifted(byte(1), 8), byte(2), ""), ""), "");
  }
  // The same bytes with the clamp at 0 left to the packs' unsigned saturation: min(1, x) (NaN kept) * 255 + 0.5
  // truncated is at most 255, and what would have been clamped at 0 (NaN and below 0 included) truncates to a
  // negative integer or 0, which the packs make 0.
  LLVMValueRef PackColorsSaturating() {
    const bool wide = lanes_ == kMaxGroupLanes;
    LLVMTypeRef v8i = LLVMVectorType(i32_, lanes_), words = LLVMVectorType(LLVMInt16TypeInContext(context_), 2 * lanes_),
                bytes = LLVMVectorType(i8_, 4 * lanes_);
    auto byte = [&](int c) {
      LLVMValueRef x = Read(kSlotOutput * kRegister + c * kComponent);
      // MINPS is 1 < x ? 1 : x, the select itself.
      x = wide ? Minimum(Splat(1.0f), x) : Select(LLVMRealOLT, Splat(1.0f), x, Splat(1.0f), x);
      // x * 255 + 0.5 in one rounding or two truncates to the same integer for every float x up to 1 (every one
      // was tried). Eight lanes keep the two: with the one, the AVX2 suite fails under qemu 7.2 (see SampleInline).
      x = wide ? Fma(x, Splat(255.0f), Splat(0.5f)) : Add(Mul(x, Splat(255.0f)), Splat(0.5f));
      // The processor's truncation: NaN and what is out of range give INT_MIN, where LLVM's fptosi has no value.
      if (wide) {
        LLVMTypeRef i16 = LLVMInt16TypeInContext(context_);
        LLVMValueRef arguments[] = {x, LLVMGetUndef(v8i), LLVMConstAllOnes(i16), LLVMConstInt(i32_, 4, 0)};
        LLVMTypeRef parameters[] = {v8_, v8i, i16, i32_};
        return CallIntrinsic("llvm.x86.avx512.mask.cvttps2dq.512", LLVMFunctionType(v8i, parameters, 4, 0), arguments, 4);
      }
      return CallIntrinsic("llvm.x86.avx.cvtt.ps2dq.256", LLVMFunctionType(v8i, &v8_, 1, 0), &x, 1);
    };
    auto pack = [&](const char* name, LLVMTypeRef from, LLVMTypeRef to, LLVMValueRef a, LLVMValueRef b) {
      LLVMTypeRef parameters[] = {from, from};
      LLVMValueRef arguments[] = {a, b};
      return CallIntrinsic(name, LLVMFunctionType(to, parameters, 2, 0), arguments, 2);
    };
    const char* dwords = wide ? "llvm.x86.avx512.packusdw.512" : "llvm.x86.avx2.packusdw";
    const char* halves = wide ? "llvm.x86.avx512.packuswb.512" : "llvm.x86.avx2.packuswb";
    // Within each 128 bits: words b0-b3 g0-g3 and r0-r3 a0-a3, then bytes b0-b3 g0-g3 r0-r3 a0-a3 ...
    LLVMValueRef blueGreen = pack(dwords, v8i, words, byte(2), byte(1));
    LLVMValueRef redAlpha = pack(dwords, v8i, words, byte(0), SplatValue(LLVMConstInt(i32_, 255, 0), v8i));
    LLVMValueRef planes = pack(halves, words, bytes, blueGreen, redAlpha);
    // ... and the four of each pixel together, b g r a.
    LLVMValueRef order[4 * kMaxGroupLanes];
    for (int k = 0; k < 4 * lanes_; ++k) order[k] = LLVMConstInt(i32_, (k & ~15) + (k & 3) * 4 + ((k >> 2) & 3), 0);
    LLVMValueRef pixels = LLVMBuildShuffleVector(builder_, planes, LLVMGetUndef(bytes), LLVMConstVector(order, 4 * lanes_), "");
    return LLVMBuildBitCast(builder_, pixels, v8i, "");
  }
  LLVMValueRef CallIntrinsic(const char* name, LLVMTypeRef type, LLVMValueRef* arguments, unsigned count) {
    LLVMValueRef function = LLVMGetNamedFunction(module_, name);
    if (!function) function = LLVMAddFunction(module_, name, type);
    return LLVMBuildCall2(builder_, type, function, arguments, count, "");
  }

  // What `build` makes, made in the entry block: once, ahead of the loop over the lane groups.
  template <typename Build>
  LLVMValueRef BeforeTheLoop(Build&& build) {
    const bool inLoop = LLVMGetInsertBlock(builder_) == loop_;
    LLVMPositionBuilderBefore(builder_, entryEnd_);
    LLVMValueRef value = build();
    if (inLoop) LLVMPositionBuilderAtEnd(builder_, loop_);
    return value;
  }
  // Whether the value at `offset` is the same in every lane of the run, as it stands at this step.
  bool Invariant(uint32_t offset) const {
    if (values_.count(offset)) return invariant_.count(offset) != 0;
    return (offset >= kUniformBase && offset < kScratchBase) || sameInEveryLane_.count(offset);
  }
  void Store(uint32_t offset, LLVMValueRef value) {
    LLVMValueRef store = LLVMBuildStore(builder_, value, Address(offset));
    LLVMSetAlignment(store, 32);
  }
  // A lane register component: its value in this run, else what the machine holds (inputs, uniforms,
  // results of the once-per-draw steps, cleared registers).
  LLVMValueRef Read(uint32_t offset) {
    auto found = values_.find(offset);
    if (found != values_.end()) return found->second;
    if (Invariant(offset)) {
      // The first lane group's lanes stand for every group's.
      LLVMValueRef value = BeforeTheLoop([&] { return Load(offset, base_); });
      values_[offset] = value;
      invariant_.insert(offset);
      return value;
    }
    LLVMValueRef value = Load(offset);
    if (offset < kScratchBase) values_[offset] = value;  // nothing else writes these during a run
    return value;
  }
  LLVMValueRef Intrinsic(const char* name, LLVMValueRef x) {
    return CallIntrinsic(VectorIntrinsic(name, lanes_).c_str(), LLVMFunctionType(v8_, &v8_, 1, 0), &x, 1);
  }
  LLVMValueRef Add(LLVMValueRef a, LLVMValueRef b) { return LLVMBuildFAdd(builder_, a, b, ""); }
  LLVMValueRef Sub(LLVMValueRef a, LLVMValueRef b) { return LLVMBuildFSub(builder_, a, b, ""); }
  LLVMValueRef Mul(LLVMValueRef a, LLVMValueRef b) { return LLVMBuildFMul(builder_, a, b, ""); }
  LLVMValueRef Div(LLVMValueRef a, LLVMValueRef b) { return LLVMBuildFDiv(builder_, a, b, ""); }
  LLVMValueRef Select(LLVMRealPredicate how, LLVMValueRef a, LLVMValueRef b, LLVMValueRef yes, LLVMValueRef no) {
    return LLVMBuildSelect(builder_, LLVMBuildFCmp(builder_, how, a, b, ""), yes, no, "");
  }
  LLVMValueRef Fabs(LLVMValueRef x) { return Intrinsic("llvm.fabs", x); }
  LLVMValueRef Floor(LLVMValueRef x) { return Intrinsic("llvm.floor", x); }
  LLVMValueRef Sqrt(LLVMValueRef x) { return Intrinsic("llvm.sqrt", x); }
  LLVMValueRef Negate(LLVMValueRef x) { return LLVMBuildFNeg(builder_, x, ""); }
  LLVMValueRef Fma(LLVMValueRef a, LLVMValueRef b, LLVMValueRef c) {
    LLVMTypeRef parameters[] = {v8_, v8_, v8_};
    LLVMValueRef arguments[] = {a, b, c};
    return CallIntrinsic(VectorIntrinsic("llvm.fma", lanes_).c_str(), LLVMFunctionType(v8_, parameters, 3, 0),
                         arguments, 3);
  }

  // AVX-512's conversion of 16 floats to integers rounding towards minus infinity, exceptions suppressed.
  LLVMValueRef ConvertRoundingDown(LLVMValueRef x) {
    LLVMTypeRef v16i = LLVMVectorType(i32_, kMaxGroupLanes), i16 = LLVMInt16TypeInContext(context_);
    LLVMTypeRef parameters[] = {v8_, v16i, i16, i32_};
    LLVMValueRef arguments[] = {x, LLVMGetUndef(v16i), LLVMConstAllOnes(i16), LLVMConstInt(i32_, 9, 0)};
    return CallIntrinsic("llvm.x86.avx512.mask.cvtps2dq.512", LLVMFunctionType(v16i, parameters, 4, 0), arguments, 4);
  }
  // AVX-512's MINPS of 16 floats: a < b ? a : b.
  LLVMValueRef Minimum(LLVMValueRef a, LLVMValueRef b) {
    LLVMTypeRef parameters[] = {v8_, v8_, i32_};
    LLVMValueRef arguments[] = {a, b, LLVMConstInt(i32_, 4, 0)};
    return CallIntrinsic("llvm.x86.avx512.min.ps.512", LLVMFunctionType(v8_, parameters, 3, 0), arguments, 3);
  }

  // Bit l of the result set where lane l of the condition is true.
  LLVMValueRef LaneBits(LLVMValueRef condition) {
    LLVMValueRef bits = LLVMBuildBitCast(builder_, condition, LLVMIntTypeInContext(context_, lanes_), "");
    return LLVMBuildZExt(builder_, bits, i32_, "");
  }



  // A step whose sources are all the same in every lane is made once, before the loop; its results are too.
  bool Hoistable(const CompiledStep& step, const uint8_t (&used)[4]) const {
    // Not the lookups and texkill, nor what reads the neighbouring lanes.
    const Opcode opcode = OpcodeOf(step);
    if (InfoOf(opcode).run != Run::kValue || opcode == Opcode::Dsx || opcode == Opcode::Dsy) return false;
    for (int k = 0; k < step.resolved; ++k)
      for (int c = 0; c < 4; ++c)
        if ((used[k] & (1 << c)) && !Invariant(step.source[k][c])) return false;
    return true;
  }

  void Step(const CompiledStep& step, uint32_t index) {
    uint8_t used[4];
    for (int k = 0; k < 4; ++k) used[k] = componentsRead_(step.opcode, step.mask, k);
    const bool hoist = Hoistable(step, used);
    if (hoist) LLVMPositionBuilderBefore(builder_, entryEnd_);
    EmitStep(step, index, used, hoist);
    if (hoist) LLVMPositionBuilderAtEnd(builder_, loop_);
  }

  void EmitStep(const CompiledStep& step, uint32_t index, const uint8_t (&used)[4], bool hoisted) {
    // Every source component is read before anything is written, as the instruction defines.
    const Opcode opcode = OpcodeOf(step);
    Ir s[4][4] = {};
    for (int k = 0; k < step.resolved; ++k) {
      if (k == 1 && IsTexture(opcode)) continue;  // the sampler's swizzle, not an operand
      for (int c = 0; c < 4; ++c)
        if (used[k] & (1 << c)) s[k][c] = ApplyModifier(step.modifier[k], Ir{Read(step.source[k][c])});
    }
    const uint8_t mask = step.mask;
    Ir r[4] = {};
    uint8_t written = 0;
    if (InfoOf(opcode).run == Run::kValue) {
      written = Evaluate(opcode, mask, 0, shader_.pixel, s, r);
    } else if (opcode == Opcode::TexKill) {
      LLVMValueRef any = nullptr;
      for (int c = 0; c < 4; ++c) {
        if (!(mask & (1 << c))) continue;
        LLVMValueRef negative = LLVMBuildFCmp(builder_, LLVMRealOLT, s[0][c].value, Splat(0.0f), "");
        any = any ? LLVMBuildOr(builder_, any, negative, "") : negative;
      }
      if (any) killed_ = LLVMBuildOr(builder_, killed_, LaneBits(any), "");
    } else {
      LLVMValueRef sampled[4] = {};
      LLVMValueRef coordinate[4] = {s[0][0].value, s[0][1].value, s[0][2].value, s[0][3].value};
      if ((inlineSamplers_ >> (step.sampler & 15)) & 1 && opcode != Opcode::TexLdl &&
          step.textureMode != TextureMode::kLevel) {
        SampleInline(step, coordinate, sampled);
      } else {
        for (int c = 0; c < 4; ++c) Store(kScratchBase + c * kComponent, s[0][c].value);
        if (opcode == Opcode::TexLdd) {
          for (int c = 0; c < 4; ++c) {
            Store(kScratchBase + 2 * kRegister + c * kComponent, s[2][c].value);
            Store(kScratchBase + 3 * kRegister + c * kComponent, s[3][c].value);
          }
        }
        CallSampler(index);
        for (int c = 0; c < 4; ++c) sampled[c] = Load(kResult + c * kComponent);
      }
      // The sampler's swizzle was folded into source[1] by the translator.
      for (int c = 0; c < 4; ++c)
        if (mask & (1 << c)) r[c] = Ir{sampled[(step.source[1][c] % kRegister) / kComponent]};
      written = mask;
    }
    for (int c = 0; c < 4; ++c) {
      if (!(written & (1 << c))) continue;
      LLVMValueRef x = (step.saturate ? Saturate(r[c]) : r[c]).value;
      values_[step.destination[c]] = x;
      if (hoisted) {
        invariant_.insert(step.destination[c]);
      } else {
        invariant_.erase(step.destination[c]);
      }
      const uint32_t at = step.destination[c];
      if (at >= kTempEnd && std::find(written_.begin(), written_.end(), at) == written_.end()) written_.push_back(at);
    }
  }

  // A scalar field of KernelTexture `sampler`, in every lane when `lanes` is a vector type. Read once, before
  // the loop: nothing changes a texture during a run.
  LLVMValueRef TextureField(int sampler, size_t offset, LLVMTypeRef type, LLVMTypeRef lanes = nullptr) {
    const size_t key = 2 * (sampler * sizeof(KernelTexture) + offset) + (lanes ? 1 : 0);
    auto found = textureFields_.find(key);
    if (found != textureFields_.end()) return found->second;
    LLVMValueRef value = BeforeTheLoop([&] {
      LLVMValueRef at = LLVMConstInt(i64_, sampler * sizeof(KernelTexture) + offset, 0);
      LLVMValueRef field = LLVMBuildGEP2(builder_, i8_, textures_, &at, 1, "");
      LLVMValueRef scalar =
          LLVMBuildLoad2(builder_, type, LLVMBuildBitCast(builder_, field, LLVMPointerType(type, 0), ""), "");
      return lanes ? SplatValue(scalar, lanes) : scalar;
    });
    textureFields_[key] = value;
    return value;
  }
  LLVMValueRef SplatValue(LLVMValueRef scalar, LLVMTypeRef vectorType) {
    LLVMValueRef vector =
        LLVMBuildInsertElement(builder_, LLVMGetUndef(vectorType), scalar, LLVMConstInt(i32_, 0, 0), "");
    LLVMValueRef zeros[kMaxGroupLanes];
    for (auto& z : zeros) z = LLVMConstInt(i32_, 0, 0);
    return LLVMBuildShuffleVector(builder_, vector, LLVMGetUndef(vectorType), LLVMConstVector(zeros, lanes_), "");
  }

  // texels[index] for eight 32-bit indices: the processor's gather where it has one (AVX2), else LLVM's.
  LLVMValueRef Gather(LLVMValueRef texels, LLVMValueRef index) {
    LLVMTypeRef v8i = LLVMVectorType(i32_, lanes_);
    if (hasAvx2_ && lanes_ == kHalfLanes) {
      LLVMTypeRef parameters[] = {v8i, bytePointer_, v8i, v8i, i8_};
      LLVMValueRef arguments[] = {LLVMConstNull(v8i), LLVMBuildBitCast(builder_, texels, bytePointer_, ""), index,
                                  LLVMConstAllOnes(v8i), LLVMConstInt(i8_, 4, 0)};
      return CallIntrinsic("llvm.x86.avx2.gather.d.d.256", LLVMFunctionType(v8i, parameters, 5, 0), arguments, 5);
    }
    LLVMValueRef wideIndex = LLVMBuildSExt(builder_, index, LLVMVectorType(i64_, lanes_), "");
    LLVMValueRef addresses = LLVMBuildGEP2(builder_, i32_, texels, &wideIndex, 1, "");
    LLVMTypeRef i1 = LLVMInt1TypeInContext(context_);
    LLVMTypeRef parameters[] = {LLVMVectorType(LLVMPointerType(i32_, 0), lanes_), i32_,
                                LLVMVectorType(i1, lanes_), v8i};
    const std::string name = "llvm.masked.gather.v" + std::to_string(lanes_) + "i32.v" + std::to_string(lanes_) + "p0i32";
    LLVMValueRef ones[kMaxGroupLanes];
    for (auto& one : ones) one = LLVMConstInt(i1, 1, 0);
    LLVMValueRef arguments[] = {addresses, LLVMConstInt(i32_, 4, 0), LLVMConstVector(ones, lanes_),
                                LLVMGetUndef(v8i)};
    return CallIntrinsic(name.c_str(), LLVMFunctionType(v8i, parameters, 4, 0), arguments, 4);
  }

  // The point-and-wrap fast path of the raster side's sampler, step for step: texel = floor(tame(u * width))
  // masked, channels exactly i / 255 in float (with fused multiply-adds where the processor has them, else
  // as the product with 1/255 in double, rounded to float: the same bits either way).
  void SampleInline(const CompiledStep& step, LLVMValueRef* coordinate, LLVMValueRef* out) {
    const int sampler = step.sampler & 15;
    LLVMTypeRef v8i = LLVMVectorType(i32_, lanes_);
    LLVMValueRef u = coordinate[0], v = coordinate[1];
    if (step.textureMode == TextureMode::kProject) {
      u = Div(u, coordinate[3]);
      v = Div(v, coordinate[3]);
    }
    auto texel = [&](LLVMValueRef t, size_t sizeField, size_t maskField) {
      LLVMValueRef scaled = Mul(t, TextureField(sampler, sizeField, f32_, v8_));
      // -1e8 < scaled < 1e8, false for NaN.
      LLVMValueRef inRange = LLVMBuildFCmp(builder_, LLVMRealOLT, Fabs(scaled), Splat(1.0e8f), "");
      LLVMValueRef whole;
      if (lanes_ == kMaxGroupLanes) {
        // With AVX-512 one conversion rounding down (the same integer as floor, then the conversion). The
        // conversion of 0 is 0, so the choice may follow it, where it is the conversion's mask.
        whole = LLVMBuildSelect(builder_, inRange, ConvertRoundingDown(scaled), LLVMConstNull(v8i), "");
      } else {
        whole = LLVMBuildFPToSI(builder_, Floor(LLVMBuildSelect(builder_, inRange, scaled, Splat(0.0f), "")), v8i, "");
      }
      return LLVMBuildAnd(builder_, whole, TextureField(sampler, maskField, i32_, v8i), "");
    };
    LLVMValueRef x = texel(u, offsetof(KernelTexture, width), offsetof(KernelTexture, maskX));
    LLVMValueRef y = texel(v, offsetof(KernelTexture, height), offsetof(KernelTexture, maskY));
    LLVMValueRef pitch = TextureField(sampler, offsetof(KernelTexture, pitch), i32_, v8i);
    LLVMValueRef index = LLVMBuildAdd(builder_, LLVMBuildMul(builder_, y, pitch, ""), x, "");
    LLVMValueRef texels = TextureField(sampler, offsetof(KernelTexture, texels), LLVMPointerType(i32_, 0));
    LLVMValueRef t = Gather(texels, index);
    LLVMTypeRef v8d = LLVMVectorType(LLVMDoubleTypeInContext(context_), lanes_);
    LLVMValueRef inverse = SplatValue(LLVMConstReal(LLVMDoubleTypeInContext(context_), 1.0 / 255.0), v8d);
    auto channel = [&](int shift) {
      if (hasBytePacks_ && lanes_ == kMaxGroupLanes) {
        // The byte times 3 where it stands in its 16 bits (the others times 0): 3 i, or 3 i 2^16 for the upper
        // two bytes, then one product. (Eight lanes keep the longer forms below: with this one the AVX2 suite fails
        // under qemu 7.2, where the instruction set levels are tested, as the shorter forms' gather index did.)
        LLVMTypeRef bytes = LLVMVectorType(i8_, 4 * lanes_), words = LLVMVectorType(LLVMInt16TypeInContext(context_), 2 * lanes_);
        LLVMValueRef weights[4 * kMaxGroupLanes];
        for (int k = 0; k < 4 * lanes_; ++k) weights[k] = LLVMConstInt(i8_, (k & 3) == shift / 8 ? 3 : 0, 0);
        LLVMTypeRef parameters[] = {bytes, bytes};
        LLVMValueRef arguments[] = {LLVMBuildBitCast(builder_, t, bytes, ""), LLVMConstVector(weights, 4 * lanes_)};
        LLVMValueRef tripled = CallIntrinsic("llvm.x86.avx512.pmaddubs.w.512", LLVMFunctionType(words, parameters, 2, 0), arguments, 2);
        LLVMValueRef x = LLVMBuildSIToFP(builder_, LLVMBuildBitCast(builder_, tripled, v8i, ""), v8_, "");
        return Mul(x, Splat(shift >= 16 ? kInverse765 * 0x1p-16f : kInverse765));
      }
      LLVMValueRef shifted = LLVMBuildLShr(builder_, t, SplatValue(LLVMConstInt(i32_, shift, 0), v8i), "");
      LLVMValueRef bytes = LLVMBuildAnd(builder_, shifted, SplatValue(LLVMConstInt(i32_, 0xFF, 0), v8i), "");
      if (hasFma_ && lanes_ == kMaxGroupLanes) {
        // i / 255 correctly rounded for every byte i: i times 1/255 split into a float and the float of what it
        // leaves, the two products added in one rounding. One step shorter after the gather than the product
        // corrected by its remainder (eight lanes keep that form, as above).
        LLVMValueRef x = LLVMBuildSIToFP(builder_, bytes, v8_, "");
        return Fma(x, Splat(kInverse255High), Mul(x, Splat(kInverse255Low)));
      }
      if (hasFma_) {
        // i / 255 correctly rounded: the product with 1/255, corrected by its exact remainder.
        LLVMValueRef x = LLVMBuildSIToFP(builder_, bytes, v8_, "");
        LLVMValueRef q = Mul(x, Splat(1.0f / 255.0f));
        LLVMValueRef r = Fma(Negate(q), Splat(255.0f), x);
        return Fma(r, Splat(1.0f / 255.0f), q);
      }
      LLVMValueRef wide = LLVMBuildSIToFP(builder_, bytes, v8d, "");
      return LLVMBuildFPTrunc(builder_, LLVMBuildFMul(builder_, wide, inverse, ""), v8_, "");
    };
    out[0] = channel(16);
    out[1] = channel(8);
    out[2] = channel(0);
    out[3] = (alphaSamplers_ >> sampler) & 1 ? channel(24) : Splat(1.0f);
  }

  void CallSampler(uint32_t index) {
    LLVMTypeRef parameters[] = {bytePointer_, floatPointer_, i32_};
    LLVMTypeRef type = LLVMFunctionType(LLVMVoidTypeInContext(context_), parameters, 3, 0);
    void (*sample)(const KernelContext*, float*, uint32_t) =
        lanes_ == kMaxGroupLanes ? &SampleHalf<kMaxGroupLanes> : &SampleHalf<kHalfLanes>;
    LLVMValueRef address = LLVMConstInt(i64_, reinterpret_cast<uintptr_t>(sample), 0);
    LLVMValueRef function = LLVMConstIntToPtr(address, LLVMPointerType(type, 0));
    LLVMValueRef arguments[] = {context_argument_, half_base_, LLVMConstInt(i32_, index, 0)};
    LLVMBuildCall2(builder_, type, function, arguments, 3, "");
  }

  LLVMContextRef context_;
  LLVMModuleRef module_;
  const ExecutableShader& shader_;
  const uint32_t inlineSamplers_;
  const uint32_t alphaSamplers_;  // inline samplers whose textures have alpha (else it reads 1)
  const bool packColors_;
  uint8_t (*const componentsRead_)(uint16_t opcode, uint8_t mask, int source);
  const bool hasFma_ = __builtin_cpu_supports("fma");
  const bool hasAvx2_ = __builtin_cpu_supports("avx2");
  // Lanes per group: 16 where the processor has AVX-512's registers of 16 floats.
  const int lanes_ = __builtin_cpu_supports("avx512f") ? kMaxGroupLanes : kHalfLanes;
  // The byte instructions (multiply-adds, saturating packs) at the group's width: AVX-512BW for 16 lanes.
  const bool hasBytePacks_ = (lanes_ == kMaxGroupLanes ? __builtin_cpu_supports("avx512bw") != 0 : hasAvx2_);
  LLVMBuilderRef builder_;
  IrTarget target_ = {};
  LLVMTypeRef f32_, i32_, i64_, i8_, v8_, floatPointer_, vectorPointer_, bytePointer_;
  LLVMValueRef textures_ = nullptr, context_argument_ = nullptr, half_base_ = nullptr, killed_ = nullptr;
  std::unordered_map<uint32_t, LLVMValueRef> values_;
  std::unordered_map<size_t, LLVMValueRef> textureFields_;
  std::unordered_set<uint32_t> invariant_;         // offsets in values_ whose value is made before the loop
  std::unordered_set<uint32_t> sameInEveryLane_;   // lane registers the run never writes that hold one value
  LLVMValueRef base_ = nullptr, entryEnd_ = nullptr;
  LLVMBasicBlockRef loop_ = nullptr;
  std::vector<uint32_t> written_;  // components of outputs (and other non-temporaries) this run writes
};

// Builds the IR of a kernel made of a program's instructions, flow control and all: eight lanes at a time
// with a mask of the lanes that run, as the interpreter's batch has (execute.cpp, Runner::Run), block for
// block. if/else branch around a side no lane takes; loops and reps run while some lane of the eight is in
// them; subroutines are made in place at each call. Registers are the function's own values (promoted out of
// memory once it is built), unless some operand addresses lane registers through aL: then every register is
// read and written in the machine, where such an operand may reach any of them.
class FlowBuilder {
 public:
  FlowBuilder(LLVMContextRef context, LLVMModuleRef module, const ExecutableShader& shader)
      : context_(context), module_(module), shader_(shader), code_(shader.code) {
    builder_ = LLVMCreateBuilderInContext(context_);
    allocas_ = LLVMCreateBuilderInContext(context_);
    f32_ = LLVMFloatTypeInContext(context_);
    i32_ = LLVMInt32TypeInContext(context_);
    i64_ = LLVMInt64TypeInContext(context_);
    i8_ = LLVMInt8TypeInContext(context_);
    i1_ = LLVMInt1TypeInContext(context_);
    v8_ = LLVMVectorType(f32_, kHalfLanes);
    mask_ = LLVMVectorType(i1_, kHalfLanes);
    floatPointer_ = LLVMPointerType(f32_, 0);
    bytePointer_ = LLVMPointerType(i8_, 0);
    for (const ExecutableInstruction& in : code_) {
      if (in.destination.kind == OperandKind::kLane && in.destination.relativeLoop) inMachine_ = true;
      for (int k = 0; k < in.sourceCount && k < 4; ++k)
        if (in.source[k].kind == OperandKind::kLane && in.source[k].relative) inMachine_ = true;
    }
  }
  ~FlowBuilder() {
    ir = nullptr;
    LLVMDisposeBuilder(allocas_);
    LLVMDisposeBuilder(builder_);
  }

  // False when the program has something this kernel has no form for.
  bool Build(const char* name) {
    LLVMTypeRef parameters[] = {floatPointer_, bytePointer_, bytePointer_};
    LLVMTypeRef type = LLVMFunctionType(i32_, parameters, 3, 0);
    function_ = LLVMAddFunction(module_, name, type);
    base_ = LLVMGetParam(function_, 0);
    contextArgument_ = LLVMGetParam(function_, 1);
    LLVMBasicBlockRef entry = Block("entry");
    LLVMBasicBlockRef group = Block("group");
    LLVMBasicBlockRef start = Block("start");
    LLVMBasicBlockRef body = Block("body");
    groupEnd_ = Block("groupEnd");
    LLVMBasicBlockRef exit = Block("exit");
    LLVMPositionBuilderAtEnd(builder_, entry);
    target_ = {context_, module_, builder_, f32_, i32_, v8_, CallBuffer(builder_, f32_, kHalfLanes), kHalfLanes};
    ir = &target_;
    active_ = LLVMBuildAlloca(builder_, mask_, "active");
    loopCounter_ = LLVMBuildAlloca(builder_, i32_, "aL");
    killed_ = LLVMBuildAlloca(builder_, mask_, "killed");
    // The draw's constant files.
    LLVMValueRef environment = LoadPointer(contextArgument_, offsetof(KernelContext, environment));
    floats_ = LoadPointer(environment, offsetof(Environment, floatConstants));
    floatCount_ = LoadField(environment, offsetof(Environment, floatConstantCount), i32_);
    ints_ = LoadPointer(environment, offsetof(Environment, intConstants));
    bools_ = LoadPointer(environment, offsetof(Environment, boolConstants));
    LLVMValueRef entryEnd = LLVMBuildBr(builder_, group);
    LLVMPositionBuilderBefore(allocas_, entryEnd);

    LLVMPositionBuilderAtEnd(builder_, group);
    LLVMValueRef half = LLVMBuildPhi(builder_, i32_, "h");
    LLVMValueRef killedIn = LLVMBuildPhi(builder_, i32_, "killedIn");
    LLVMValueRef laneOffset = LLVMBuildMul(builder_, half, LLVMConstInt(i32_, kHalfLanes, 0), "");
    halfBase_ = LLVMBuildGEP2(builder_, f32_, base_, &laneOffset, 1, "lanes");
    LLVMBuildStore(builder_, LLVMConstAllOnes(mask_), active_);
    LLVMBuildStore(builder_, LLVMConstInt(i32_, 0, 0), loopCounter_);
    LLVMBuildStore(builder_, LLVMConstNull(mask_), killed_);
    LLVMBuildBr(builder_, start);  // the registers' first values go in there once they are all known

    LLVMPositionBuilderAtEnd(builder_, body);
    int pc = 0;
    const End end = Run(pc);
    if (end != End::kProgram) failed_ = true;
    LLVMBuildBr(builder_, groupEnd_);

    LLVMPositionBuilderAtEnd(builder_, start);
    for (int slot = 0; slot < kLaneSlots; ++slot)
      for (int c = 0; c < 4; ++c)
        if (slots_[slot][c]) LLVMBuildStore(builder_, Zero(), slots_[slot][c]);
    LLVMBuildBr(builder_, body);

    // What the caller reads: outputs, a0 and p0, as the interpreter leaves them.
    LLVMPositionBuilderAtEnd(builder_, groupEnd_);
    for (int slot = kSlotOutput; slot < kLaneSlots; ++slot)
      for (int c = 0; c < 4; ++c)
        if (slots_[slot][c]) StoreVector(MachineAddress(slot * kRegister + c * kComponent), Load(slots_[slot][c]));
    LLVMValueRef bits = LLVMBuildZExt(builder_, LLVMBuildBitCast(builder_, Load(killed_, mask_), i8_, ""), i32_, "");
    LLVMValueRef killedOut = LLVMBuildOr(builder_, killedIn, LLVMBuildShl(builder_, bits, laneOffset, ""), "");
    CloseGroupLoop(builder_, i32_, {half, killedIn, killedOut, static_cast<uint32_t>(N / kHalfLanes), entry, group, groupEnd_, exit});
    return !failed_;
  }

  LLVMValueRef function() const { return function_; }

 private:
  enum class End { kElse, kEndIf, kEndLoop, kReturn, kProgram };
  enum class FrameKind { kIf, kLoop, kCall };
  struct Frame {
    FrameKind kind;
    LLVMValueRef saved;  // the mask the frame gives back when it ends (breaks and rets take lanes out)
  };
  static constexpr size_t kStackDepth = 64;  // the interpreter's; a program that would need more gets none
  static constexpr int kCallDepth = 8;
  static constexpr long kMaxInstructions = 20000;  // made, counting each call's subroutine anew

  LLVMBasicBlockRef Block(const char* name) { return LLVMAppendBasicBlockInContext(context_, function_, name); }
  LLVMValueRef Zero() { return LaneOps<Ir>::Splat(0.0f).value; }
  LLVMValueRef Alloca(LLVMTypeRef type, const char* name) {
    LLVMValueRef slot = LLVMBuildAlloca(allocas_, type, name);
    LLVMSetAlignment(slot, 32);
    return slot;
  }
  LLVMValueRef Load(LLVMValueRef address, LLVMTypeRef type = nullptr) {
    return LLVMBuildLoad2(builder_, type ? type : v8_, address, "");
  }
  LLVMValueRef LoadPointer(LLVMValueRef from, size_t offset) {
    return LoadField(from, offset, bytePointer_);
  }
  LLVMValueRef LoadField(LLVMValueRef from, size_t offset, LLVMTypeRef type) {
    LLVMValueRef at = LLVMConstInt(i64_, offset, 0);
    LLVMValueRef field = LLVMBuildGEP2(builder_, i8_, from, &at, 1, "");
    return LLVMBuildLoad2(builder_, type, LLVMBuildBitCast(builder_, field, LLVMPointerType(type, 0), ""), "");
  }
  // The vector at `offset` floats from this lane group's first register.
  LLVMValueRef MachineAddress(LLVMValueRef offset) {
    LLVMValueRef element = LLVMBuildGEP2(builder_, f32_, halfBase_, &offset, 1, "");
    return LLVMBuildBitCast(builder_, element, LLVMPointerType(v8_, 0), "");
  }
  LLVMValueRef MachineAddress(uint32_t offset) { return MachineAddress(LLVMConstInt(i32_, offset, 0)); }
  LLVMValueRef LoadVector(LLVMValueRef address) {
    LLVMValueRef load = LLVMBuildLoad2(builder_, v8_, address, "");
    LLVMSetAlignment(load, 32);
    return load;
  }
  void StoreVector(LLVMValueRef address, LLVMValueRef value) { LLVMSetAlignment(LLVMBuildStore(builder_, value, address), 32); }

  LLVMValueRef Active() { return Load(active_, mask_); }
  void SetActive(LLVMValueRef mask) { LLVMBuildStore(builder_, mask, active_); }
  LLVMValueRef Any(LLVMValueRef mask) {
    return LLVMBuildICmp(builder_, LLVMIntNE, LLVMBuildBitCast(builder_, mask, i8_, ""), LLVMConstInt(i8_, 0, 0), "");
  }
  LLVMValueRef Not(LLVMValueRef mask) { return LLVMBuildXor(builder_, mask, LLVMConstAllOnes(mask_), ""); }
  LLVMValueRef And(LLVMValueRef a, LLVMValueRef b) { return LLVMBuildAnd(builder_, a, b, ""); }
  LLVMValueRef Every(LLVMValueRef condition) {
    return LLVMBuildSelect(builder_, condition, LLVMConstAllOnes(mask_), LLVMConstNull(mask_), "");
  }

  // A register component, where it lives.
  LLVMValueRef Slot(int slot, int c) {
    if (!slots_[slot][c]) slots_[slot][c] = Alloca(v8_, "r");
    return slots_[slot][c];
  }
  bool InMemory(int slot) const { return inMachine_ || (slot >= kSlotInput && slot < kSlotOutput); }
  LLVMValueRef ReadRegister(int slot, int c) {
    if (InMemory(slot)) return LoadVector(MachineAddress(slot * kRegister + c * kComponent));
    return Load(Slot(slot, c));
  }
  // Lane register `index` + aL: the machine's register when that is a slot, else nothing (zeros for a read).
  LLVMValueRef RelativeSlot(int index, LLVMValueRef* inRange) {
    LLVMValueRef slot = LLVMBuildAdd(builder_, LLVMConstInt(i32_, index, 0), Load(loopCounter_, i32_), "");
    *inRange = And(LLVMBuildICmp(builder_, LLVMIntSGE, slot, LLVMConstInt(i32_, 0, 0), ""),
                   LLVMBuildICmp(builder_, LLVMIntSLT, slot, LLVMConstInt(i32_, kLaneSlots, 0), ""));
    return LLVMBuildSelect(builder_, *inRange, slot, LLVMConstInt(i32_, 0, 0), "");
  }
  LLVMValueRef RelativeAddress(LLVMValueRef slot, int c) {
    LLVMValueRef offset = LLVMBuildAdd(builder_, LLVMBuildMul(builder_, slot, LLVMConstInt(i32_, kRegister, 0), ""),
                                       LLVMConstInt(i32_, c * kComponent, 0), "");
    return MachineAddress(offset);
  }

  // Float constant register `row` (any i32) of the draw's, or a row of zeros outside the file.
  LLVMValueRef ConstantRowAddress(LLVMValueRef row) {
    LLVMValueRef inRange = And(LLVMBuildICmp(builder_, LLVMIntSGE, row, LLVMConstInt(i32_, 0, 0), ""),
                               LLVMBuildICmp(builder_, LLVMIntSLT, row, floatCount_, ""));
    LLVMValueRef index = LLVMBuildMul(builder_, row, LLVMConstInt(i32_, 4, 0), "");
    LLVMValueRef floats = LLVMBuildBitCast(builder_, floats_, floatPointer_, "");
    LLVMValueRef zero = LLVMConstIntToPtr(LLVMConstInt(i64_, reinterpret_cast<uintptr_t>(kZeroRow), 0), floatPointer_);
    return LLVMBuildSelect(builder_, inRange, LLVMBuildGEP2(builder_, f32_, floats, &index, 1, ""), zero, "");
  }
  LLVMValueRef ConstantComponent(LLVMValueRef rowAddress, int component) {
    LLVMValueRef at = LLVMConstInt(i32_, component, 0);
    return SplatValue(Load(LLVMBuildGEP2(builder_, f32_, rowAddress, &at, 1, ""), f32_));
  }
  LLVMValueRef SplatValue(LLVMValueRef scalar) {
    LLVMValueRef vector = LLVMBuildInsertElement(builder_, LLVMGetUndef(v8_), scalar, LLVMConstInt(i32_, 0, 0), "");
    LLVMValueRef zeros[kHalfLanes];
    for (auto& z : zeros) z = LLVMConstInt(i32_, 0, 0);
    return LLVMBuildShuffleVector(builder_, vector, LLVMGetUndef(v8_), LLVMConstVector(zeros, kHalfLanes), "");
  }
  // Whether b# is set (false past b15), as an i1.
  LLVMValueRef BoolConstant(int index) {
    if (index >= 16) return LLVMConstInt(i1_, 0, 0);
    LLVMValueRef value = LoadField(bools_, index * sizeof(int), i32_);
    return LLVMBuildICmp(builder_, LLVMIntNE, value, LLVMConstInt(i32_, 0, 0), "");
  }
  LLVMValueRef IntConstant(int index, int component) {
    return LoadField(ints_, (index * 4 + component) * sizeof(int), i32_);
  }

  // Source k's components after swizzle and modifier, as the interpreter's Fetch gives them.
  void Fetch(const ExecutableSource& s, Ir (&out)[4]) {
    LLVMValueRef rowAddress = nullptr;
    if (s.kind == OperandKind::kFloatConstant && s.relative != 1) {
      LLVMValueRef row = LLVMConstInt(i32_, s.index, 0);
      if (s.relative == 2) row = LLVMBuildAdd(builder_, row, Load(loopCounter_, i32_), "");
      rowAddress = ConstantRowAddress(row);
    }
    for (int c = 0; c < 4; ++c) {
      LLVMValueRef v = nullptr;
      switch (s.kind) {
        case OperandKind::kLane:
          if (s.relative == 2) {
            LLVMValueRef inRange;
            LLVMValueRef slot = RelativeSlot(s.index, &inRange);
            v = LLVMBuildSelect(builder_, inRange, LoadVector(RelativeAddress(slot, s.swizzle[c])), Zero(), "");
          } else {
            v = ReadRegister(s.index, s.swizzle[c]);
          }
          break;
        case OperandKind::kFloatConstant: {
          if (s.relative == 1) {
            failed_ = true;  // a0-relative: a row per lane, left to the interpreter
            v = Zero();
            break;
          }
          v = ConstantComponent(rowAddress, s.swizzle[c]);
          break;
        }
        case OperandKind::kIntConstant:
          v = s.index < 16 ? SplatValue(LLVMBuildSIToFP(builder_, IntConstant(s.index, s.swizzle[c]), f32_, "")) : Zero();
          break;
        case OperandKind::kBoolConstant:
          v = SplatValue(LLVMBuildSelect(builder_, BoolConstant(s.index), LLVMConstReal(f32_, 1.0), LLVMConstReal(f32_, 0.0), ""));
          break;
        case OperandKind::kLoopCounter:
          v = SplatValue(LLVMBuildSIToFP(builder_, Load(loopCounter_, i32_), f32_, ""));
          break;
        default:
          v = Zero();
          break;
      }
      out[c] = Ir{v};
    }
    if (s.modifier == SourceModifier::DivideZ || s.modifier == SourceModifier::DivideW) {
      failed_ = true;
    } else if (s.modifier != SourceModifier::None) {
      for (auto& x : out) x = ApplyModifier(s.modifier, x);
    }
  }

  LLVMValueRef NonZero(Ir x) { return LLVMBuildFCmp(builder_, LLVMRealUNE, x.value, Zero(), ""); }

  // Lanes whose predicate lets component c be written.
  LLVMValueRef PredicateLanes(const ExecutableInstruction& in, int c) {
    if (!in.predicated) return LLVMConstAllOnes(mask_);
    LLVMValueRef set = NonZero(Ir{ReadRegister(kSlotPredicate, in.predicate.swizzle[c])});
    return in.predicate.modifier == SourceModifier::Not ? Not(set) : set;
  }

  void Write(const ExecutableInstruction& in, Ir (&r)[4], uint8_t written) {
    const ExecutableDestination& d = in.destination;
    if (d.kind != OperandKind::kLane) return;
    const uint8_t mask = d.mask & written;
    for (int c = 0; c < 4; ++c) {
      if (!(mask & (1 << c))) continue;
      LLVMValueRef value = (d.saturate ? Saturate(r[c]) : r[c]).value;
      LLVMValueRef lanes = And(Active(), PredicateLanes(in, c));
      if (d.relativeLoop) {
        LLVMValueRef inRange;
        LLVMValueRef slot = RelativeSlot(d.index, &inRange);
        LLVMValueRef address = RelativeAddress(slot, c);
        lanes = And(lanes, Every(inRange));
        StoreVector(address, LLVMBuildSelect(builder_, lanes, value, LoadVector(address), ""));
      } else if (InMemory(d.index)) {
        LLVMValueRef address = MachineAddress(d.index * kRegister + c * kComponent);
        StoreVector(address, LLVMBuildSelect(builder_, lanes, value, LoadVector(address), ""));
      } else {
        LLVMValueRef slot = Slot(d.index, c);
        LLVMBuildStore(builder_, LLVMBuildSelect(builder_, lanes, value, Load(slot), ""), slot);
      }
    }
  }

  void Value(const ExecutableInstruction& in) {
    const Opcode opcode = static_cast<Opcode>(in.opcode);
    Ir s[4][4] = {};
    for (int k = 0; k < in.sourceCount && k < 4; ++k)
      if (SourceComponentsRead(opcode, in.destination.mask, k)) Fetch(in.source[k], s[k]);
    Ir r[4] = {};
    const uint8_t written = Evaluate(opcode, in.destination.mask, in.compare, shader_.pixel, s, r);
    Write(in, r, written);
  }

  void Sample(const ExecutableInstruction& in, int pc) {
    Ir s[4][4] = {};
    Fetch(in.source[0], s[0]);
    for (int c = 0; c < 4; ++c) StoreVector(MachineAddress(kScratchBase + c * kComponent), s[0][c].value);
    if (in.textureMode == TextureMode::kGradient) {
      Fetch(in.source[2], s[2]);
      Fetch(in.source[3], s[3]);
      for (int c = 0; c < 4; ++c) {
        StoreVector(MachineAddress(kScratchBase + 2 * kRegister + c * kComponent), s[2][c].value);
        StoreVector(MachineAddress(kScratchBase + 3 * kRegister + c * kComponent), s[3][c].value);
      }
    }
    LLVMTypeRef parameters[] = {bytePointer_, floatPointer_, i32_};
    LLVMTypeRef type = LLVMFunctionType(LLVMVoidTypeInContext(context_), parameters, 3, 0);
    LLVMValueRef address = LLVMConstInt(i64_, reinterpret_cast<uintptr_t>(&SampleHalf<kHalfLanes>), 0);
    LLVMValueRef arguments[] = {contextArgument_, halfBase_, LLVMConstInt(i32_, pc, 0)};
    LLVMBuildCall2(builder_, type, LLVMConstIntToPtr(address, LLVMPointerType(type, 0)), arguments, 3, "");
    Ir r[4];
    // The sampler operand's swizzle rearranges the result.
    for (int c = 0; c < 4; ++c) r[c] = Ir{LoadVector(MachineAddress(kResult + in.source[1].swizzle[c] * kComponent))};
    Write(in, r, 0xF);
  }

  void Kill(const ExecutableInstruction& in) {
    Ir s[4];
    Fetch(in.source[0], s);
    LLVMValueRef any = LLVMConstNull(mask_);
    for (int c = 0; c < 4; ++c)
      if (in.destination.mask & (1 << c))
        any = LLVMBuildOr(builder_, any, LLVMBuildFCmp(builder_, LLVMRealOLT, s[c].value, Zero(), ""), "");
    LLVMBuildStore(builder_, LLVMBuildOr(builder_, Load(killed_, mask_), And(any, Active()), ""), killed_);
  }

  // Lanes where compare(src0.x, src1.x) holds.
  LLVMValueRef CompareLanes(const ExecutableInstruction& in) {
    Ir a[4], b[4];
    Fetch(in.source[0], a);
    Fetch(in.source[1], b);
    return Compare(in.compare, a[0], b[0]).value;
  }
  LLVMValueRef ScalarLanes(const ExecutableSource& s) {
    Ir v[4];
    Fetch(s, v);
    return NonZero(v[0]);
  }

  // Takes `lanes` of the active ones out of every frame up to the innermost of `kind` (all, without one).
  void Leave(LLVMValueRef lanes, FrameKind kind) {
    lanes = And(lanes, Active());
    LLVMValueRef keep = Not(lanes);
    SetActive(And(Active(), keep));
    for (size_t f = frames_.size(); f-- > 0 && frames_[f].kind != kind;)
      LLVMBuildStore(builder_, And(Load(frames_[f].saved, mask_), keep), frames_[f].saved);
  }

  bool Push(FrameKind kind) {
    if (frames_.size() >= kStackDepth) {
      failed_ = true;
      return false;
    }
    LLVMValueRef saved = Alloca(mask_, "saved");
    LLVMBuildStore(builder_, Active(), saved);
    frames_.push_back({kind, saved});
    return true;
  }
  LLVMValueRef Pop() {
    LLVMValueRef saved = Load(frames_.back().saved, mask_);
    frames_.pop_back();
    return saved;
  }
  // Code after an unconditional branch: never reached, but still made (and dropped by the code generator).
  void Unreachable() { LLVMPositionBuilderAtEnd(builder_, Block("unreachable")); }

  // Makes the instructions from pc on up to the one that ends the block they are in, and returns which
  // ended it, with pc at it.
  End Run(int& pc) {
    const int count = static_cast<int>(code_.size());
    while (!failed_) {
      const bool inCall = !frames_.empty() && frames_.back().kind == FrameKind::kCall;
      if (pc >= count) return inCall ? End::kReturn : End::kProgram;
      if (++made_ > kMaxInstructions) {
        failed_ = true;
        break;
      }
      const ExecutableInstruction& in = code_[pc];
      const Opcode opcode = static_cast<Opcode>(in.opcode);
      switch (InfoOf(opcode).run) {
        case Run::kValue: Value(in); ++pc; continue;
        case Run::kSample: Sample(in, pc); ++pc; continue;
        case Run::kKill: Kill(in); ++pc; continue;
        case Run::kFlow: break;
        default: failed_ = true; continue;
      }
      switch (opcode) {
        case Opcode::If: case Opcode::IfC: If(pc); break;
        case Opcode::Else: return End::kElse;
        case Opcode::EndIf: return End::kEndIf;
        case Opcode::Loop: case Opcode::Rep: Loop(pc); break;
        case Opcode::EndLoop: case Opcode::EndRep: return End::kEndLoop;
        case Opcode::Break: Leave(Active(), FrameKind::kLoop); ++pc; break;
        case Opcode::BreakC: Leave(CompareLanes(in), FrameKind::kLoop); ++pc; break;
        case Opcode::BreakP: Leave(ScalarLanes(in.source[0]), FrameKind::kLoop); ++pc; break;
        case Opcode::Call: case Opcode::CallNz: Call(pc); break;
        case Opcode::Ret:
          if (inCall) return End::kReturn;
          if (frames_.empty()) return End::kProgram;
          Leave(Active(), FrameKind::kCall);
          ++pc;
          break;
        case Opcode::Label: return inCall ? End::kReturn : End::kProgram;
        default: failed_ = true; break;
      }
    }
    return End::kProgram;
  }

  void If(int& pc) {
    const ExecutableInstruction& in = code_[pc];
    LLVMValueRef condition;
    if (static_cast<Opcode>(in.opcode) == Opcode::IfC) {
      condition = CompareLanes(in);
    } else if (in.source[0].kind == OperandKind::kBoolConstant) {
      condition = Every(BoolConstant(in.source[0].index));
    } else {
      condition = ScalarLanes(in.source[0]);
    }
    if (!Push(FrameKind::kIf)) return;
    LLVMValueRef saved = frames_.back().saved;
    SetActive(And(Active(), condition));
    LLVMBasicBlockRef taken = Block("then"), otherwise = Block("otherwise"), merge = Block("endif");
    LLVMBuildCondBr(builder_, Any(Active()), taken, otherwise);
    LLVMPositionBuilderAtEnd(builder_, taken);
    ++pc;
    End end = Run(pc);
    LLVMBuildBr(builder_, otherwise);
    LLVMPositionBuilderAtEnd(builder_, otherwise);
    if (end == End::kElse) {
      SetActive(And(Load(saved, mask_), Not(condition)));
      LLVMBasicBlockRef side = Block("else");
      LLVMBuildCondBr(builder_, Any(Active()), side, merge);
      LLVMPositionBuilderAtEnd(builder_, side);
      ++pc;
      end = Run(pc);
    }
    LLVMBuildBr(builder_, merge);
    LLVMPositionBuilderAtEnd(builder_, merge);
    if (end != End::kEndIf) failed_ = true;
    SetActive(Pop());
    ++pc;
  }

  void Loop(int& pc) {
    const ExecutableInstruction& in = code_[pc];
    const bool loop = static_cast<Opcode>(in.opcode) == Opcode::Loop;
    const ExecutableSource& counter = loop ? in.source[1] : in.source[0];
    if (in.target <= pc) {
      failed_ = true;
      return;
    }
    if (counter.index >= 16) {
      // No such i#: no iterations, and aL as it was.
      pc = in.target + 1;
      return;
    }
    LLVMValueRef count = IntConstant(counter.index, 0);
    count = LLVMBuildSelect(builder_, LLVMBuildICmp(builder_, LLVMIntSLT, count, LLVMConstInt(i32_, 0, 0), ""),
                            LLVMConstInt(i32_, 0, 0), count, "");
    count = LLVMBuildSelect(builder_, LLVMBuildICmp(builder_, LLVMIntSGT, count, LLVMConstInt(i32_, 255, 0), ""),
                            LLVMConstInt(i32_, 255, 0), count, "");
    LLVMValueRef savedCounter = Load(loopCounter_, i32_);
    LLVMValueRef step = LLVMConstInt(i32_, 0, 0);
    if (loop) {
      LLVMBuildStore(builder_, IntConstant(counter.index, 1), loopCounter_);
      step = IntConstant(counter.index, 2);
    }
    LLVMValueRef remaining = Alloca(i32_, "remaining");
    LLVMBuildStore(builder_, count, remaining);
    if (!Push(FrameKind::kLoop)) return;
    LLVMBasicBlockRef body = Block("loop"), exit = Block("endloop");
    LLVMValueRef enter = And(LLVMBuildICmp(builder_, LLVMIntNE, count, LLVMConstInt(i32_, 0, 0), ""), Any(Active()));
    LLVMBuildCondBr(builder_, enter, body, exit);
    LLVMPositionBuilderAtEnd(builder_, body);
    ++pc;
    if (Run(pc) != End::kEndLoop) failed_ = true;
    LLVMValueRef left = LLVMBuildSub(builder_, Load(remaining, i32_), LLVMConstInt(i32_, 1, 0), "");
    LLVMBuildStore(builder_, left, remaining);
    LLVMBuildStore(builder_, LLVMBuildAdd(builder_, Load(loopCounter_, i32_), step, ""), loopCounter_);
    LLVMValueRef again = And(LLVMBuildICmp(builder_, LLVMIntSGT, left, LLVMConstInt(i32_, 0, 0), ""), Any(Active()));
    LLVMBuildCondBr(builder_, again, body, exit);
    LLVMPositionBuilderAtEnd(builder_, exit);
    SetActive(Pop());
    LLVMBuildStore(builder_, savedCounter, loopCounter_);
    ++pc;
  }

  void Call(int& pc) {
    const ExecutableInstruction& in = code_[pc];
    ++pc;
    if (in.target < 0) return;
    LLVMValueRef lanes = Active();
    if (static_cast<Opcode>(in.opcode) == Opcode::CallNz) {
      if (in.source[1].kind == OperandKind::kBoolConstant) {
        lanes = And(lanes, Every(BoolConstant(in.source[1].index)));
      } else {
        lanes = And(lanes, ScalarLanes(in.source[1]));
      }
    }
    if (++calls_ > kCallDepth) {
      failed_ = true;
      return;
    }
    LLVMBasicBlockRef taken = Block("call"), after = Block("return");
    LLVMBuildCondBr(builder_, Any(lanes), taken, after);
    LLVMPositionBuilderAtEnd(builder_, taken);
    if (Push(FrameKind::kCall)) {
      SetActive(lanes);
      int at = in.target + 1;
      const End end = Run(at);
      if (end == End::kReturn) {
        SetActive(Pop());
      } else {
        failed_ = true;
      }
    }
    LLVMBuildBr(builder_, after);
    LLVMPositionBuilderAtEnd(builder_, after);
    --calls_;
  }

  static constexpr float kZeroRow[4] = {0, 0, 0, 0};

  LLVMContextRef context_;
  LLVMModuleRef module_;
  const ExecutableShader& shader_;
  const std::vector<ExecutableInstruction>& code_;
  LLVMBuilderRef builder_, allocas_;
  IrTarget target_ = {};
  LLVMTypeRef f32_, i32_, i64_, i8_, i1_, v8_, mask_, floatPointer_, bytePointer_;
  LLVMValueRef function_ = nullptr, base_ = nullptr, contextArgument_ = nullptr, halfBase_ = nullptr;
  LLVMValueRef active_ = nullptr, loopCounter_ = nullptr, killed_ = nullptr;
  LLVMValueRef floats_ = nullptr, floatCount_ = nullptr, ints_ = nullptr, bools_ = nullptr;
  LLVMBasicBlockRef groupEnd_ = nullptr;
  LLVMValueRef slots_[kLaneSlots][4] = {};
  std::vector<Frame> frames_;
  bool inMachine_ = false;
  bool failed_ = false;
  int calls_ = 0;
  long made_ = 0;
};

// One JIT for the process. Kernels are never freed: they may run until the last thread ends.
class Jit {
 public:
  CompiledShader::Kernel Make(const KernelRequest& request) {
    const bool straight = request.shader->compiled.valid;
    if (straight) {
      for (const CompiledStep& step : request.shader->compiled.steps)
        if (!Supported(step)) return nullptr;
    } else if (request.shader->code.empty()) {
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Start()) return nullptr;
    const std::string name = "kernel" + std::to_string(next_++);
    LLVMOrcThreadSafeContextRef safeContext = LLVMOrcCreateNewThreadSafeContext();
    LLVMContextRef context = LLVMOrcThreadSafeContextGetContext(safeContext);
    LLVMModuleRef module = LLVMModuleCreateWithNameInContext(name.c_str(), context);
    LLVMSetTarget(module, LLVMOrcLLJITGetTripleString(jit_));
    LLVMSetDataLayout(module, LLVMOrcLLJITGetDataLayoutStr(jit_));
    bool made = true;
    LLVMValueRef flow = nullptr;
    if (straight) {
      KernelBuilder builder(context, module, request);
      builder.Build(name.c_str());
    } else {
      FlowBuilder builder(context, module, *request.shader);
      made = builder.Build(name.c_str());
      flow = builder.function();
    }
    if (!made) {
      LLVMDisposeModule(module);
      LLVMOrcDisposeThreadSafeContext(safeContext);
      return nullptr;
    }
    // A module that LLVM would reject is never handed to its code generator: the steps are interpreted.
    char* message = nullptr;
    const bool broken = LLVMVerifyModule(module, LLVMReturnStatusAction, &message);
    LLVMDisposeMessage(message);
    if (broken) {
      LLVMDisposeModule(module);
      LLVMOrcDisposeThreadSafeContext(safeContext);
      return nullptr;
    }
    if (flow) {
      // The registers out of memory into values, what is made twice made once, and what a loop does not change
      // made ahead of it: nothing that reorders or rewrites the arithmetic, whose bits stay as written.
      LLVMPassManagerRef passes = LLVMCreateFunctionPassManagerForModule(module);
      LLVMAddPromoteMemoryToRegisterPass(passes);
      LLVMAddCFGSimplificationPass(passes);
      LLVMAddEarlyCSEPass(passes);
      LLVMAddLICMPass(passes);
      LLVMInitializeFunctionPassManager(passes);
      LLVMRunFunctionPassManager(passes, flow);
      LLVMFinalizeFunctionPassManager(passes);
      LLVMDisposePassManager(passes);
    }
    LLVMOrcThreadSafeModuleRef safeModule = LLVMOrcCreateNewThreadSafeModule(module, safeContext);
    LLVMOrcDisposeThreadSafeContext(safeContext);
    if (LLVMErrorRef error = LLVMOrcLLJITAddLLVMIRModule(jit_, LLVMOrcLLJITGetMainJITDylib(jit_), safeModule)) {
      LLVMConsumeError(error);
      LLVMOrcDisposeThreadSafeModule(safeModule);
      return nullptr;
    }
    LLVMOrcJITTargetAddress address = 0;
    if (LLVMErrorRef error = LLVMOrcLLJITLookup(jit_, &address, name.c_str())) {
      LLVMConsumeError(error);
      return nullptr;
    }
    return reinterpret_cast<CompiledShader::Kernel>(address);
  }

 private:
  bool Start() {
    if (started_) return jit_ != nullptr;
    started_ = true;
    if (LLVMInitializeNativeTarget() || LLVMInitializeNativeAsmPrinter()) return false;
    LLVMOrcJITTargetMachineBuilderRef machine = nullptr;
    if (LLVMErrorRef error = LLVMOrcJITTargetMachineBuilderDetectHost(&machine)) {
      LLVMConsumeError(error);
      return false;
    }
    LLVMOrcLLJITBuilderRef builder = LLVMOrcCreateLLJITBuilder();
    LLVMOrcLLJITBuilderSetJITTargetMachineBuilder(builder, machine);
    if (LLVMErrorRef error = LLVMOrcCreateLLJIT(&jit_, builder)) {
      LLVMConsumeError(error);
      jit_ = nullptr;
      return false;
    }
    // What the processor has no instruction for becomes a call into the C library (floorf before SSE4.1).
    LLVMOrcDefinitionGeneratorRef process = nullptr;
    if (LLVMErrorRef error = LLVMOrcCreateDynamicLibrarySearchGeneratorForProcess(
            &process, LLVMOrcLLJITGetGlobalPrefix(jit_), nullptr, nullptr)) {
      LLVMConsumeError(error);
    } else {
      LLVMOrcJITDylibAddGenerator(LLVMOrcLLJITGetMainJITDylib(jit_), process);
    }
    return true;
  }

  std::mutex mutex_;
  bool started_ = false;
  LLVMOrcLLJITRef jit_ = nullptr;
  int next_ = 0;
};

}  // namespace
}  // namespace platform::shader

extern "C" __attribute__((visibility("default"))) platform::shader::CompiledShader::Kernel PlatformShaderMakeKernel(
    const platform::shader::KernelRequest* request) {
  static auto* jit = new platform::shader::Jit();  // kept to the end, as its kernels are
  return request && request->shader && request->componentsRead ? jit->Make(*request) : nullptr;
}
