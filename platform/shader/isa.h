// Instruction set levels: one build runs on any x86-64, and the fast paths run at the best level the
// processor in hand has.
//
// The build compiles the hot translation units once per level (PLATFORM_ISA names the level, which is also
// the namespace their functions go in) and everything else once, for the baseline. Their headers declare
// the per-level functions between PLATFORM_ISA_DECLARE_BEGIN and _END: inside a level's unit that is the
// level's namespace, so calls stay within the level; elsewhere it is the plain namespace, where a
// dispatcher of the same name calls the chosen level's function.
//
// A level's code sits between PLATFORM_ISA_BEGIN and _END, after every #include: the instruction set is
// switched on there, not on the command line, so that what the headers define (inline functions, the
// standard library's templates, which the linker keeps one copy of for the whole program) is made for the
// baseline whichever unit's copy is kept, while the level's own code may still inline it. (In C++ such a
// switch leaves __AVX2__ and the like as the command line set them: the level's code asks
// PLATFORM_ISA_HAS_AVX2 instead.)
#pragma once

namespace platform::isa {

enum class Level : int { kSse2 = 0, kAvx2 = 1, kAvx512 = 2 };

// The level the fast paths run at: the best that this processor and this build have, lowered by the
// environment setting PLATFORM_ISA=sse2|avx2|avx512 (a level above what is there gives what is there).
Level Current();
// The best level this processor and this build have.
Level Available();
// For tests: run at `level` from now on (at most Available()); returns the level now in use.
Level Use(Level level);
const char* Name(Level level);

}  // namespace platform::isa

#ifdef PLATFORM_ISA
// Inline: shader::Execute, named from the pipeline's level code, is the level's.
#define PLATFORM_ISA_DECLARE_BEGIN inline namespace PLATFORM_ISA {
#define PLATFORM_ISA_DECLARE_END }
#else
#define PLATFORM_ISA_DECLARE_BEGIN
#define PLATFORM_ISA_DECLARE_END
#endif

// The instruction sets of each level above the baseline: x86-64-v3 (Haswell, Zen 1 and later), and that
// with the AVX-512 foundation, VL, BW, DQ and CD (Skylake-X, Ice Lake, Zen 4; built on request, see
// cmake/PlatformIsa.cmake). isa.cpp asks the processor for the same two sets. The architecture and tuning stay the build's: a function of
// another architecture or tuning would not be inlined into the level's code.
#define PLATFORM_ISA_TARGET_AVX2 "sse3,ssse3,sse4.1,sse4.2,popcnt,avx,avx2,bmi,bmi2,f16c,fma,lzcnt,movbe"
#define PLATFORM_ISA_TARGET_AVX512 \
  "sse3,ssse3,sse4.1,sse4.2,popcnt,avx,avx2,bmi,bmi2,f16c,fma,lzcnt,movbe,avx512f,avx512vl,avx512bw,avx512dq,avx512cd"

#define PLATFORM_ISA_PRAGMA(text) PLATFORM_ISA_PRAGMA_TEXT(text)
#define PLATFORM_ISA_PRAGMA_TEXT(text) _Pragma(#text)
#if defined(PLATFORM_ISA_LEVEL) && PLATFORM_ISA_LEVEL == 2
#define PLATFORM_ISA_BEGIN \
  PLATFORM_ISA_PRAGMA(GCC push_options) PLATFORM_ISA_PRAGMA(GCC target(PLATFORM_ISA_TARGET_AVX512)) inline namespace PLATFORM_ISA {
#define PLATFORM_ISA_END } PLATFORM_ISA_PRAGMA(GCC pop_options)
#elif defined(PLATFORM_ISA_LEVEL) && PLATFORM_ISA_LEVEL == 1
#define PLATFORM_ISA_BEGIN \
  PLATFORM_ISA_PRAGMA(GCC push_options) PLATFORM_ISA_PRAGMA(GCC target(PLATFORM_ISA_TARGET_AVX2)) inline namespace PLATFORM_ISA {
#define PLATFORM_ISA_END } PLATFORM_ISA_PRAGMA(GCC pop_options)
#elif defined(PLATFORM_ISA)
#define PLATFORM_ISA_BEGIN inline namespace PLATFORM_ISA {
#define PLATFORM_ISA_END }
#endif

#if defined(PLATFORM_ISA_LEVEL) && PLATFORM_ISA_LEVEL >= 1
#define PLATFORM_ISA_HAS_AVX2 1
#else
#define PLATFORM_ISA_HAS_AVX2 0
#endif
