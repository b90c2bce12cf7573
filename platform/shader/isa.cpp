// The level the fast paths run at: chosen once, from the processor and PLATFORM_ISA.
#include "shader/isa.h"

#include <atomic>

#include "settings/settings.h"

namespace platform::isa {
namespace {

// __builtin_cpu_supports also asks the system whether it saves the wider registers.
Level Detect() {
#if defined(PLATFORM_ISA_WITH_AVX512)
  // Highest first: a processor with v4 passes the v3 test as well.
  if (__builtin_cpu_supports("x86-64-v4")) return Level::kAvx512;
#endif
#if defined(PLATFORM_ISA_WITH_AVX2)
  if (__builtin_cpu_supports("x86-64-v3")) return Level::kAvx2;
#endif
  return Level::kSse2;
}

// Relies on the enum's values rising with the level.
Level Lower(Level a, Level b) { return static_cast<int>(a) < static_cast<int>(b) ? a : b; }

Level Initial() {
  Level level = Available();
  switch (settings::Get().isa) {
    case settings::Isa::kUnset: return level;
    // The setting can only lower the level: avx512 on a machine with AVX2 at best stays at AVX2.
    case settings::Isa::kSse2: return Lower(level, Level::kSse2);
    case settings::Isa::kAvx2: return Lower(level, Level::kAvx2);
    case settings::Isa::kAvx512: return Lower(level, Level::kAvx512);
  }
  return level;
}

// -1 means not chosen yet; the levels are 0 to 2.
std::atomic<int> chosen{-1};

}  // namespace

Level Available() {
  static const Level available = Detect();
  return available;
}

Level Current() {
  // Relaxed order is enough, since the number is all that is shared between threads.
  int level = chosen.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int>(Initial());
    chosen.store(level, std::memory_order_relaxed);
  }
  return static_cast<Level>(level);
}

Level Use(Level level) {
  // Held to what is available, so a test cannot select instructions the processor lacks.
  level = Lower(level, Available());
  chosen.store(static_cast<int>(level), std::memory_order_relaxed);
  return level;
}

const char* Name(Level level) {
  switch (level) {
    case Level::kAvx512: return "avx512";
    case Level::kAvx2: return "avx2";
    default: return "sse2";
  }
}

}  // namespace platform::isa
