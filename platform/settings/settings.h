// The platform's environment settings (PLATFORM_*): read and checked in one place, once, before the program
// runs. The other modules take their values from here and never read the environment themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::settings {

struct FaultEntry {
  std::string name;
  int occurrence = 1;  // counted from 1
};

enum class Jit : uint8_t { kUnset, kOff, kWait, kBackground };
enum class Isa : uint8_t { kUnset, kSse2, kAvx2, kAvx512 };

// An unset or empty setting leaves its default.
struct Settings {
  std::string journal;             // PLATFORM_JOURNAL=FILE: the journal's file; empty: no file
  std::vector<FaultEntry> faults;  // PLATFORM_FAIL=NAME[:N],...
  int frames = -1;                 // PLATFORM_FRAMES=N; -1: no limit
  bool headless = false;           // PLATFORM_HEADLESS=0|1
  std::string capture;             // PLATFORM_CAPTURE=FILE.png; empty: none
  int screenWidth = 1920;          // PLATFORM_SCREEN=WxH, the screen of a headless run
  int screenHeight = 1080;
  bool debug = false;              // PLATFORM_DEBUG=0|1
  std::string keys;                // PLATFORM_KEYS: letters (upper case) and digits held down
  int threads = 0;                 // PLATFORM_THREADS=N; 0: one per hardware thread
  bool referenceRenderer = false;  // PLATFORM_RENDERER=reference
  Jit jit = Jit::kUnset;           // PLATFORM_JIT=0|1|wait|background (1 is wait)
  Isa isa = Isa::kUnset;           // PLATFORM_ISA=sse2|avx2|avx512
  int64_t frameTicks = -1;         // PLATFORM_FRAME_TIME=SECONDS in 100 ns counter ticks; -1: the real clock
  std::string firstFrame;          // PLATFORM_FIRST_FRAME=FILE: when the first frame was presented; empty: none
};

inline constexpr int kMaxFrames = 0x7FFFFFFF;
inline constexpr int kMaxThreads = 64;           // the renderer's own limit
inline constexpr int kMaxScreenSide = 16384;
inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kMaxFrameSeconds = 3600;

// This process's settings, read from the environment on first use. A bad value ends the process there:
// one line on stderr, "platform: error: NAME: "VALUE" REASON", and exit code 2. The entry point asks first,
// so that this happens before the program runs; tests and benchmarks without it get the same on first use.
const Settings& Get();

// Reads every setting through lookup (getenv's contract: null when unset). False at the first bad value,
// with error set to the line Get() would print (without "platform: error: " and the line break).
bool Read(const std::function<const char*(const char*)>& lookup, Settings& settings, std::string& error);

// One entry of the fault plan, NAME or NAME:N with N from 1 ("::" inside a method name is part of the name).
bool ParseFaultEntry(std::string_view entry, FaultEntry& parsed);
// Every call the journal can name: each function and interface method of the platform's headers.
const std::vector<std::string_view>& CallNames();
bool IsCallName(std::string_view name);

// Ends the process as Get() does for a bad value: for a setting found bad only where it is used (a
// journal file that cannot be opened after all).
[[noreturn]] void Refuse(std::string_view name, std::string_view value, std::string_view reason);

// For tests: the settings every module sees from now on (those that keep a value from their first use,
// the renderer's options, kernel timing and instruction set, keep it).
void Replace(const Settings& settings);

}  // namespace platform::settings
