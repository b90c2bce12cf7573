// Call journal, fault plan and test overrides, shared by every platform module.
#include "journal/journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "settings/settings.h"

namespace platform::journal {
namespace {

// Keeps one process-wide record of platform calls and decides which of them must fail. Each call
// is counted by name, and the pair of name and occurrence is looked up in the fault plan, while
// formatted call lines go to memory and, if configured, to a file. Tests start with Reset, add
// faults, key states or a clock, run code and then read the lines back. The public functions reach
// the shared state through GetState and hold its mutex while they touch it.
struct FaultKey {
  std::string name;
  int occurrence;
  bool operator<(const FaultKey& other) const {
    return name != other.name ? name < other.name : occurrence < other.occurrence;
  }
};

struct State {
  // Guards the fields below. It is not recursive, so a function holding it must not call another
  // that locks it.
  std::mutex mutex;
  bool recording = false;
  bool testMode = false;
  std::vector<std::string> lines;
  std::ofstream file;
  std::map<std::string, int, std::less<>> callCounts;
  // Only the presence of a key counts, so naming the same occurrence twice has no further effect.
  std::map<FaultKey, bool> faults;
  std::map<int, bool> keys;
  std::optional<int64_t> clock;

  State() {
    const settings::Settings& chosen = settings::Get();
    if (!chosen.journal.empty()) {
      // Truncates, so a journal left by an earlier run is lost.
      file.open(chosen.journal, std::ios::out | std::ios::trunc);
      if (!file.is_open()) settings::Refuse("PLATFORM_JOURNAL", chosen.journal, "cannot be written");
      recording = true;
    }
    for (const settings::FaultEntry& fault : chosen.faults) faults[{fault.name, fault.occurrence}] = true;
  }

  // Takes no lock itself, because SetFaultPlan already holds the mutex. Entries are added to the
  // plan without clearing it.
  void AddPlan(std::string_view plan) {
    while (!plan.empty()) {
      const size_t comma = plan.find(',');
      std::string_view entry = plan.substr(0, comma);
      // For "A:2, B" the first entry is "A:2" and " B" remains, to be trimmed next time round.
      // Without a comma the entry is the whole remainder, and emptying the plan ends the loop.
      plan = comma == std::string_view::npos ? std::string_view() : plan.substr(comma + 1);
      while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
      while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
      // Tolerates doubled or trailing commas.
      if (entry.empty()) continue;
      settings::FaultEntry parsed;
      if (!settings::ParseFaultEntry(entry, parsed)) {
        std::fprintf(stderr, "platform: fault plan entry \"%.*s\" is not NAME or NAME:N with N from 1; ignored\n",
                     static_cast<int>(entry.size()), entry.data());
        continue;
      }
      faults[{parsed.name, parsed.occurrence}] = true;
    }
  }
};

State& GetState() {
  // Built on first use, so the settings are read then, and initialisation is thread-safe.
  static State state;
  return state;
}

}  // namespace

std::string FormatArgument(const char* text) {
  if (text == nullptr) return "NULL";
  std::string result = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    // Adds only the backslash; the character itself follows at the end of the loop, so C:\a is
    // written as "C:\\a".
    if (*c == '"' || *c == '\\') result += '\\';
    // One call is one line: line breaks and tabs are written as their escapes.
    if (*c == '\n' || *c == '\r' || *c == '\t') {
      result += *c == '\n' ? "\\n" : *c == '\r' ? "\\r" : "\\t";
      continue;
    }
    result += *c;
  }
  result += '"';
  return result;
}

// A literal nullptr would otherwise be ambiguous between the pointer overloads.
std::string FormatArgument(std::nullptr_t) { return "NULL"; }

std::string FormatArgument(const void* pointer) {
  if (pointer == nullptr) return "NULL";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(pointer));
  return buffer;
}

std::string FormatArgument(double value) {
  char buffer[40];
  // Nine significant digits are enough to tell any two float values apart, though not any two
  // doubles.
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::string FormatArgument(Hex value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value.value));
  return buffer;
}

// The integer template casts to this exact type; as a non-template it is preferred, which stops
// the template from calling itself.
std::string FormatArgument(long long value) { return std::to_string(value); }
std::string FormatArgument(unsigned long long value) { return std::to_string(value); }

bool Enabled() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return state.recording;
}

void RecordLine(std::string_view name, const std::vector<std::string>& arguments) {
  std::string line(name);
  for (size_t i = 0; i < arguments.size(); ++i) {
    line += i == 0 ? " " : ", ";
    line += arguments[i];
  }
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  // Checked again because Record releases the lock after Enabled, and Stop may run in between.
  if (!state.recording) return;
  if (state.file.is_open()) {
    state.file << line << '\n';
    // Flushing each line keeps it in the file even if the process later aborts.
    state.file.flush();
  }
  // Comes last because the move leaves the line without its text.
  state.lines.push_back(std::move(line));
}

bool ShouldFail(std::string_view name) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  // Every call a plan can name is in the list PLATFORM_FAIL is checked against; the tests keep it so.
  if (state.testMode && !settings::IsCallName(name)) {
    std::fprintf(stderr, "platform: the call %.*s is missing from the platform's call names\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  // The transparent comparator finds a string_view directly; a string is built only for a name's
  // first call.
  auto count = state.callCounts.find(name);
  if (count == state.callCounts.end()) count = state.callCounts.emplace(std::string(name), 0).first;
  // Incremented before use, so the first call is occurrence 1. A plan for occurrence 2 lets the
  // first call pass, fails the second and passes the third.
  const int occurrence = ++count->second;
  return state.faults.count({std::string(name), occurrence}) != 0;
}

void Reset() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.recording = true;
  state.testMode = true;
  state.lines.clear();
  state.callCounts.clear();
  // Also drops faults that came from the settings, not just those added by tests.
  state.faults.clear();
  state.keys.clear();
  state.clock.reset();
}

void Stop() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  // With a journal file open, recording carries on. The lines, counts, faults and overrides stay
  // until the next Reset.
  state.recording = state.file.is_open();
  state.testMode = false;
}

std::vector<std::string> Lines() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return state.lines;
}

std::vector<std::string> LinesOf(std::string_view name) {
  std::vector<std::string> result;
  // Lines returns a copy and has released the mutex by now, so moving strings out leaves the
  // journal intact.
  for (std::string& line : Lines()) {
    const std::string_view head = std::string_view(line).substr(0, line.find(' '));
    if (head == name) result.push_back(std::move(line));
  }
  return result;
}

void FailCall(std::string_view name, int occurrence) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.faults[{std::string(name), occurrence}] = true;
}

void SetFaultPlan(std::string_view plan) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.AddPlan(plan);
}

bool TestMode() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return state.testMode;
}

void SetKeyDown(int virtualKey, bool down) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  // Storing false is still an override: the key is reported as up, not left unsteered.
  state.keys[virtualKey] = down;
}

std::optional<bool> KeyOverride(int virtualKey) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  const auto key = state.keys.find(virtualKey);
  if (key == state.keys.end()) return std::nullopt;
  return key->second;
}

void SetClock(int64_t ticks) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.clock = ticks;
}

void AdvanceClock(int64_t ticks) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  // Without an earlier SetClock the count starts at 0, so advancing by 50 sets the override to 50.
  state.clock = state.clock.value_or(0) + ticks;
}

std::optional<int64_t> ClockOverride() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return state.clock;
}

}  // namespace platform::journal

namespace platform {

// The code is returned unchanged whether or not the message is printed, so callers can return the
// result directly.
HRESULT Fail(HRESULT code, std::string_view why) {
  if (settings::Get().debug)
    std::fprintf(stderr, "platform: failing with 0x%08x: %.*s\n", static_cast<unsigned>(code),
                 static_cast<int>(why.size()), why.data());
  return code;
}

}  // namespace platform
