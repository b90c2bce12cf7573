// The call journal and fault plan: how tests and headless runs see and steer the platform.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::journal {

// One formatted argument. Strings are quoted, null pointers are NULL, other pointers hex, floats %.9g.
// Integers are decimal; wrap flag sets, styles and message numbers in Hex to write them as 0x%08X.
struct Hex {
  uint32_t value;
};
std::string FormatArgument(Hex value);
std::string FormatArgument(const char* text);
std::string FormatArgument(std::nullptr_t);
std::string FormatArgument(const void* pointer);
std::string FormatArgument(double value);
std::string FormatArgument(long long value);
std::string FormatArgument(unsigned long long value);
inline std::string FormatArgument(char* text) { return FormatArgument(static_cast<const char*>(text)); }
inline std::string FormatArgument(float value) { return FormatArgument(static_cast<double>(value)); }
inline std::string FormatArgument(bool value) { return value ? "TRUE" : "FALSE"; }
inline std::string FormatArgument(const std::string& text) { return FormatArgument(text.c_str()); }
template <typename Integer>
  requires(std::is_integral_v<Integer> || std::is_enum_v<Integer>)
std::string FormatArgument(Integer value) {
  if constexpr (std::is_enum_v<Integer>) {
    return FormatArgument(static_cast<long long>(value));
  } else if constexpr (std::is_signed_v<Integer>) {
    return FormatArgument(static_cast<long long>(value));
  } else {
    return FormatArgument(static_cast<unsigned long long>(value));
  }
}

// True when calls are being recorded (a test called Reset, or PLATFORM_JOURNAL names a file).
bool Enabled();

// Appends one line: the call's name, then its arguments separated by ", ".
void RecordLine(std::string_view name, const std::vector<std::string>& arguments);

template <typename... Arguments>
void Record(std::string_view name, const Arguments&... arguments) {
  if (!Enabled()) return;
  RecordLine(name, {FormatArgument(arguments)...});
}

// Counts one call of name and tells whether the fault plan makes this occurrence fail.
// Every journalled platform call asks this once, whether or not recording is on. In test mode a name that
// is missing from settings::CallNames() (what PLATFORM_FAIL is checked against) aborts the test.
bool ShouldFail(std::string_view name);

// --- For tests -------------------------------------------------------------------------------
// Clears the recorded lines, the call counts, the fault plan and the test overrides, turns
// recording on and puts the platform in test mode (message boxes never block or show).
void Reset();
// Turns recording off again and leaves test mode.
void Stop();
std::vector<std::string> Lines();
// Lines whose call name is name (the text before the first space).
std::vector<std::string> LinesOf(std::string_view name);
// Makes the occurrence-th call (counted from 1) of name fail.
void FailCall(std::string_view name, int occurrence = 1);
// The PLATFORM_FAIL syntax: NAME[:N][,NAME[:N]...]
void SetFaultPlan(std::string_view plan);
bool TestMode();

// Test overrides that the Win32 layer consults.
void SetKeyDown(int virtualKey, bool down);
std::optional<bool> KeyOverride(int virtualKey);  // empty when tests do not steer this key
void SetClock(int64_t ticks);                      // QueryPerformanceCounter then returns ticks
void AdvanceClock(int64_t ticks);
std::optional<int64_t> ClockOverride();

}  // namespace platform::journal

namespace platform {

// The one place a failing HRESULT is produced: it says why on stderr when PLATFORM_DEBUG is set,
// and returns the code.
HRESULT Fail(HRESULT code, std::string_view why);

}  // namespace platform
