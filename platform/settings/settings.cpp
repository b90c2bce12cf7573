// Reading and checking the PLATFORM_* settings.
#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::settings {
namespace {

// Turns environment text into one Settings value, or into a single error line that names the
// variable, quotes its text and gives the reason. Read resets the settings, then checks the
// variables in a fixed order and stops at the first bad one, leaning on small parsers that report
// success as a bool. Current runs Read over getenv once, on first use, and keeps the result in a
// static that Get hands out and Replace overwrites. A failure there, or a call to Refuse, prints
// the line and ends the process with code 2.
std::string Quoted(std::string_view value) {
  std::string text = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') text += '\\';
    // The cast matters where char is signed: bytes from 0x80 up would be negative, pass this test
    // and be escaped, breaking up UTF-8 text. Control characters become \x and two hex digits (a
    // line break gives \x0a), which keeps the message on one line.
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      text += escaped;
      continue;
    }
    text += c;
  }
  return text + '"';
}

std::string Problem(std::string_view name, std::string_view value, std::string_view reason) {
  return std::string(name) + ": " + Quoted(value) + " " + std::string(reason);
}

// A whole decimal number from 0 to max, digits only.
bool ParseCount(std::string_view text, int64_t max, int64_t& value) {
  // Leading zeros count towards the 19 digits. An empty text is refused here, so callers that
  // allow a missing part test for it first.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the next multiplication in range: value never exceeds max
    // before it, and the largest max passed here, 2147483647, leads to 21474836479 at most. On
    // failure value holds a partial number.
    if (value > max) return false;
  }
  return true;
}

// SECONDS as digits with at most seven decimals, the counter's 100 ns, turned into ticks exactly.
bool ParseSeconds(std::string_view text, int64_t& ticks) {
  // With no point, find gives npos and substr takes the whole text as seconds.
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Refuses both an empty text and a lone point. The next test refuses "1.", while ".5" passes
  // with zero seconds.
  if (whole.empty() && fraction.empty()) return false;
  if (point != std::string_view::npos && fraction.empty()) return false;
  if (fraction.size() > 7) return false;
  int64_t seconds = 0;
  if (!whole.empty() && !ParseCount(whole, kMaxFrameSeconds, seconds)) return false;
  int64_t part = 0;
  if (!fraction.empty() && !ParseCount(fraction, 9'999'999, part)) return false;
  // Scales the fraction to seven digits: for "1.5", part goes from 5 to 5000000 in six steps, and
  // ticks becomes 15000000. Leading zeros of the fraction count in its size, so "0.05" is scaled
  // five times, to 500000.
  for (size_t i = fraction.size(); i < 7; ++i) part *= 10;
  ticks = seconds * kTicksPerSecond + part;
  // The whole part alone may be 3600, so the sum is checked again: "3600" passes and "3600.5" does
  // not.
  return ticks <= kMaxFrameSeconds * kTicksPerSecond;
}

// Whether a file could be made or overwritten at path, without making it: the folder exists and is
// writable, or the file exists, is no folder and is writable.
bool Writable(const std::string& path, std::string& why) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      why = "is a folder";
      return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
      why = std::string("cannot be written (") + std::strerror(errno) + ")";
      return false;
    }
    return true;
  }
  // Only a missing file leads on to the folder check; other errors, such as a path component that
  // is no folder, are reported as they are.
  if (errno != ENOENT) {
    why = std::string("cannot be written (") + std::strerror(errno) + ")";
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // A bare name lies in the current folder, and "/name" in the root, where substr(0, 0) would give
  // an empty path.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    why = "cannot be written (its folder " + Quoted(folder) + " does not exist)";
    return false;
  }
  // Making a file needs both write and search permission on its folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    why = std::string("cannot be written (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

bool ReadSwitch(std::string_view name, std::string_view value, bool& on, std::string& error) {
  if (value == "0" || value == "1") {
    on = value == "1";
    return true;
  }
  error = Problem(name, value, "is not 0 or 1");
  return false;
}

bool ReadFaultPlan(std::string_view plan, std::vector<FaultEntry>& faults, std::string& error) {
  while (!plan.empty()) {
    const size_t comma = plan.find(',');
    std::string_view entry = plan.substr(0, comma);
    // The plan moves past the comma before the entry is looked at, so the continue for an empty
    // entry still makes progress. Stray commas, as in "A,,B,", are therefore ignored.
    plan = comma == std::string_view::npos ? std::string_view() : plan.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    FaultEntry parsed;
    if (!ParseFaultEntry(entry, parsed)) {
      error = Problem("PLATFORM_FAIL", entry, "is not NAME or NAME:N with N from 1");
      return false;
    }
    if (!IsCallName(parsed.name)) {
      error = Problem("PLATFORM_FAIL", parsed.name, "names no platform call");
      return false;
    }
    faults.push_back(std::move(parsed));
  }
  return true;
}

[[noreturn]] void RefuseLine(const std::string& line) {
  std::fprintf(stderr, "platform: error: %s\n", line.c_str());
  // _Exit need not flush open streams, so the line is pushed out first.
  std::fflush(stderr);
  // Nothing of the program has run: no handler at exit is owed anything.
  std::_Exit(2);
}

Settings& Current() {
  // Initialised once, even if several threads ask at the same time. RefuseLine does not return, so
  // only settings that passed every check are stored.
  static Settings settings = [] {
    Settings read;
    std::string error;
    if (!Read([](const char* name) { return std::getenv(name); }, read, error))
      RefuseLine(error);
    return read;
  }();
  return settings;
}

}  // namespace

bool ParseFaultEntry(std::string_view entry, FaultEntry& parsed) {
  parsed.occurrence = 1;
  const size_t colon = entry.rfind(':');
  // A last colon that follows another colon belongs to the name: "A::B" has no count and keeps
  // occurrence 1, while "A::B:3" splits into "A::B" and 3. A colon at the very start is let in
  // here only to be refused below.
  if (colon != std::string_view::npos && (colon == 0 || entry[colon - 1] != ':')) {
    int64_t occurrence = 0;
    // The limit fits an int, and an empty count, as in "A:", fails in ParseCount.
    if (colon == 0 || !ParseCount(entry.substr(colon + 1), 999'999'999, occurrence) || occurrence == 0) return false;
    parsed.occurrence = static_cast<int>(occurrence);
    entry = entry.substr(0, colon);
  }
  if (entry.empty()) return false;
  parsed.name = std::string(entry);
  return true;
}

const std::vector<std::string_view>& CallNames() {
  static const std::vector<std::string_view> names = {
#include "call_names.inc"
  };
  return names;
}

bool IsCallName(std::string_view name) {
  const std::vector<std::string_view>& names = CallNames();
  // Binary search needs the list in call_names.inc sorted by string_view's own order; a name out
  // of place could be reported as unknown.
  return std::binary_search(names.begin(), names.end(), name);
}

bool Read(const std::function<const char*(const char*)>& lookup, Settings& settings, std::string& error) {
  // Starts from the defaults, so nothing from an earlier call survives. After a failure, the
  // settings read before the bad one stay filled in.
  settings = Settings{};
  // Unset and empty both come back as an empty view, so either leaves the default. The view points
  // into the text lookup returned, so that text must last until the setting is stored.
  const auto value = [&](const char* name) -> std::string_view {
    const char* text = lookup(name);
    return text != nullptr ? std::string_view(text) : std::string_view();
  };
  std::string why;
  int64_t number = 0;

  if (const std::string_view journal = value("PLATFORM_JOURNAL"); !journal.empty()) {
    if (!Writable(std::string(journal), why)) {
      error = Problem("PLATFORM_JOURNAL", journal, why);
      return false;
    }
    settings.journal = journal;
  }
  // Needs no test for empty, since the loop over an empty plan does nothing.
  if (!ReadFaultPlan(value("PLATFORM_FAIL"), settings.faults, error)) return false;
  if (const std::string_view frames = value("PLATFORM_FRAMES"); !frames.empty()) {
    if (!ParseCount(frames, kMaxFrames, number)) {
      error = Problem("PLATFORM_FRAMES", frames, "is not a number of frames (0 to 2147483647)");
      return false;
    }
    settings.frames = static_cast<int>(number);
  }
  if (const std::string_view headless = value("PLATFORM_HEADLESS"); !headless.empty()) {
    if (!ReadSwitch("PLATFORM_HEADLESS", headless, settings.headless, error)) return false;
  }
  if (const std::string_view capture = value("PLATFORM_CAPTURE"); !capture.empty()) {
    if (!Writable(std::string(capture), why)) {
      error = Problem("PLATFORM_CAPTURE", capture, why);
      return false;
    }
    settings.capture = capture;
  }
  if (const std::string_view screen = value("PLATFORM_SCREEN"); !screen.empty()) {
    const size_t x = screen.find('x');
    int64_t width = 0;
    int64_t height = 0;
    // The missing x is tested first, because npos + 1 wraps to 0 and would parse the whole text as
    // the height. A second x, as in "1x2x3", fails as a non-digit in the height.
    if (x == std::string_view::npos || !ParseCount(screen.substr(0, x), kMaxScreenSide, width) ||
        !ParseCount(screen.substr(x + 1), kMaxScreenSide, height) || width == 0 || height == 0) {
      error = Problem("PLATFORM_SCREEN", screen, "is not a screen size (WIDTHxHEIGHT, each 1 to 16384)");
      return false;
    }
    settings.screenWidth = static_cast<int>(width);
    settings.screenHeight = static_cast<int>(height);
  }
  if (const std::string_view debug = value("PLATFORM_DEBUG"); !debug.empty()) {
    if (!ReadSwitch("PLATFORM_DEBUG", debug, settings.debug, error)) return false;
  }
  if (const std::string_view keys = value("PLATFORM_KEYS"); !keys.empty()) {
    for (const char key : keys) {
      const bool letter = (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
      if (!letter && !(key >= '0' && key <= '9')) {
        error = Problem("PLATFORM_KEYS", keys, "holds " + Quoted(std::string_view(&key, 1)) + ", which is no letter or digit key");
        return false;
      }
      // Letters are stored in upper case, in the order given and with repeats kept: "wA1" becomes
      // "WA1".
      settings.keys += static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
    }
  }
  if (const std::string_view threads = value("PLATFORM_THREADS"); !threads.empty()) {
    if (!ParseCount(threads, kMaxThreads, number)) {
      error = Problem("PLATFORM_THREADS", threads, "is not a number of threads (0 to 64; 0: one per hardware thread)");
      return false;
    }
    settings.threads = static_cast<int>(number);
  }
  if (const std::string_view renderer = value("PLATFORM_RENDERER"); !renderer.empty()) {
    if (renderer != "reference") {
      error = Problem("PLATFORM_RENDERER", renderer, "is not a renderer (reference)");
      return false;
    }
    settings.referenceRenderer = true;
  }
  if (const std::string_view jit = value("PLATFORM_JIT"); !jit.empty()) {
    if (jit == "0") {
      settings.jit = Jit::kOff;
    } else if (jit == "1" || jit == "wait") {
      settings.jit = Jit::kWait;
    } else if (jit == "background") {
      settings.jit = Jit::kBackground;
    } else {
      error = Problem("PLATFORM_JIT", jit, "is not a kernel timing (0, 1, wait or background)");
      return false;
    }
  }
  if (const std::string_view isa = value("PLATFORM_ISA"); !isa.empty()) {
    if (isa == "sse2") {
      settings.isa = Isa::kSse2;
    } else if (isa == "avx2") {
      settings.isa = Isa::kAvx2;
    } else if (isa == "avx512") {
      settings.isa = Isa::kAvx512;
    } else {
      error = Problem("PLATFORM_ISA", isa, "is not an instruction set level (sse2, avx2 or avx512)");
      return false;
    }
  }
  if (const std::string_view firstFrame = value("PLATFORM_FIRST_FRAME"); !firstFrame.empty()) {
    if (!Writable(std::string(firstFrame), why)) {
      error = Problem("PLATFORM_FIRST_FRAME", firstFrame, why);
      return false;
    }
    settings.firstFrame = firstFrame;
  }
  if (const std::string_view frameTime = value("PLATFORM_FRAME_TIME"); !frameTime.empty()) {
    // "0" is stored as 0 ticks, which stays distinct from the default of -1.
    if (!ParseSeconds(frameTime, settings.frameTicks)) {
      error = Problem("PLATFORM_FRAME_TIME", frameTime,
                      "is not a number of seconds (0 to 3600, at most 7 decimals)");
      return false;
    }
  }
  return true;
}

const Settings& Get() { return Current(); }

void Refuse(std::string_view name, std::string_view value, std::string_view reason) {
  RefuseLine(Problem(name, value, reason));
}

// Current still reads the environment if nothing has asked before, so a bad value ends the process
// even here. The assignment takes no lock, and references from Get see the new values, so no other
// thread may be reading them meanwhile.
void Replace(const Settings& settings) { Current() = settings; }

}  // namespace platform::settings
