// The PLATFORM_* settings as read from an environment: accepted values and what they mean, and the list
// of call names a fault plan is checked against. (Bad values, with their messages and exit code, are run
// whole in tests/win32.)
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace settings = platform::settings;

namespace {

// Stands a map in for the process environment, so no test has to change real variables. A name
// that is not in the map reads as null, as an unset variable does with getenv, and an empty value
// stays an empty string. The pointers handed out belong to the map and hold as long as the
// caller's environment does.
bool ReadFrom(const std::map<std::string, std::string>& environment, settings::Settings& read, std::string& error) {
  return settings::Read(
      [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      read, error);
}

TEST(SettingsTest, UnsetAndEmptySettingsLeaveTheDefaults) {
  // Two rounds: the word "unset" is only a label and leaves the map empty, while the empty string
  // sets each listed variable to "". Both must end in the same defaults.
  for (const std::string& value : {std::string("unset"), std::string("")}) {
    std::map<std::string, std::string> environment;
    if (value.empty()) {
      for (const char* name : {"PLATFORM_JOURNAL", "PLATFORM_FAIL", "PLATFORM_FRAMES", "PLATFORM_HEADLESS",
                               "PLATFORM_CAPTURE", "PLATFORM_SCREEN", "PLATFORM_DEBUG", "PLATFORM_KEYS",
                               "PLATFORM_THREADS", "PLATFORM_RENDERER", "PLATFORM_JIT", "PLATFORM_ISA",
                               "PLATFORM_FRAME_TIME", "PLATFORM_FIRST_FRAME"})
        environment[name] = "";
    }
    settings::Settings read;
    std::string error;
    // The message is printed on failure because it names the setting that was refused.
    ASSERT_TRUE(ReadFrom(environment, read, error)) << error;
    EXPECT_TRUE(read.journal.empty());
    EXPECT_TRUE(read.faults.empty());
    // -1 stands for no value given, since 0 is itself an accepted number of frames; the same holds
    // for frameTicks below.
    EXPECT_EQ(read.frames, -1);
    EXPECT_FALSE(read.headless);
    EXPECT_EQ(read.screenWidth, 1920);
    EXPECT_EQ(read.screenHeight, 1080);
    // Here the default equals an accepted value: PLATFORM_THREADS=0 reads the same as leaving it
    // out.
    EXPECT_EQ(read.threads, 0);
    EXPECT_EQ(read.jit, settings::Jit::kUnset);
    EXPECT_EQ(read.isa, settings::Isa::kUnset);
    EXPECT_EQ(read.frameTicks, -1);
    EXPECT_TRUE(read.firstFrame.empty());
  }
}

TEST(SettingsTest, AcceptedValuesAndTheirMeaning) {
  struct Case {
    const char* name;
    const char* value;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    bool (*holds)(const settings::Settings&);
  };
  // Some rows sit on a limit, such as 16384 for a screen side or 3600 for the frame time, and the
  // test after this one tries the value just past it. Frame times are in ticks of 100 ns, ten
  // million to the second: 0.016 gives 160000, and 3600 gives 36000000000, which needs more than
  // 32 bits. Keys are turned to upper case, and "1" and "wait" mean the same for PLATFORM_JIT.
  const Case cases[] = {
      {"PLATFORM_FRAMES", "0", [](const settings::Settings& s) { return s.frames == 0; }},
      {"PLATFORM_FRAMES", "2147483647", [](const settings::Settings& s) { return s.frames == 2147483647; }},
      {"PLATFORM_HEADLESS", "1", [](const settings::Settings& s) { return s.headless; }},
      {"PLATFORM_HEADLESS", "0", [](const settings::Settings& s) { return !s.headless; }},
      {"PLATFORM_DEBUG", "1", [](const settings::Settings& s) { return s.debug; }},
      {"PLATFORM_DEBUG", "0", [](const settings::Settings& s) { return !s.debug; }},
      {"PLATFORM_SCREEN", "800x600", [](const settings::Settings& s) { return s.screenWidth == 800 && s.screenHeight == 600; }},
      {"PLATFORM_SCREEN", "16384x1", [](const settings::Settings& s) { return s.screenWidth == 16384 && s.screenHeight == 1; }},
      {"PLATFORM_KEYS", "wD7", [](const settings::Settings& s) { return s.keys == "WD7"; }},
      {"PLATFORM_THREADS", "64", [](const settings::Settings& s) { return s.threads == 64; }},
      {"PLATFORM_THREADS", "0", [](const settings::Settings& s) { return s.threads == 0; }},
      {"PLATFORM_RENDERER", "reference", [](const settings::Settings& s) { return s.referenceRenderer; }},
      {"PLATFORM_JIT", "0", [](const settings::Settings& s) { return s.jit == settings::Jit::kOff; }},
      {"PLATFORM_JIT", "1", [](const settings::Settings& s) { return s.jit == settings::Jit::kWait; }},
      {"PLATFORM_JIT", "wait", [](const settings::Settings& s) { return s.jit == settings::Jit::kWait; }},
      {"PLATFORM_JIT", "background", [](const settings::Settings& s) { return s.jit == settings::Jit::kBackground; }},
      {"PLATFORM_ISA", "sse2", [](const settings::Settings& s) { return s.isa == settings::Isa::kSse2; }},
      {"PLATFORM_ISA", "avx2", [](const settings::Settings& s) { return s.isa == settings::Isa::kAvx2; }},
      {"PLATFORM_ISA", "avx512", [](const settings::Settings& s) { return s.isa == settings::Isa::kAvx512; }},
      // Seconds to 100 ns counter ticks, exactly: no binary fraction in between.
      {"PLATFORM_FRAME_TIME", "0.016", [](const settings::Settings& s) { return s.frameTicks == 160000; }},
      {"PLATFORM_FRAME_TIME", "0", [](const settings::Settings& s) { return s.frameTicks == 0; }},
      {"PLATFORM_FRAME_TIME", ".5", [](const settings::Settings& s) { return s.frameTicks == 5000000; }},
      {"PLATFORM_FRAME_TIME", "0.0000001", [](const settings::Settings& s) { return s.frameTicks == 1; }},
      {"PLATFORM_FRAME_TIME", "3600", [](const settings::Settings& s) { return s.frameTicks == 36000000000; }},
      {"PLATFORM_FAIL", " CreateFileA:3 ,IDirect3DDevice9::Present,,",
       [](const settings::Settings& s) {
         // Blanks around an entry and the empty entries after the last commas are dropped, which
         // leaves two faults. The second has no number, so its occurrence is 1.
         return s.faults.size() == 2 && s.faults[0].name == "CreateFileA" && s.faults[0].occurrence == 3 &&
                s.faults[1].name == "IDirect3DDevice9::Present" && s.faults[1].occurrence == 1;
       }},
      {"PLATFORM_FAIL", "IDirect3DTexture9::GetDevice",  // a method the interface inherits
       [](const settings::Settings& s) { return s.faults.size() == 1; }},
      {"PLATFORM_CAPTURE", "frame.png", [](const settings::Settings& s) { return s.capture == "frame.png"; }},
      {"PLATFORM_JOURNAL", "/dev/null", [](const settings::Settings& s) { return s.journal == "/dev/null"; }},
      {"PLATFORM_FIRST_FRAME", "/dev/null", [](const settings::Settings& s) { return s.firstFrame == "/dev/null"; }},
  };
  // Each value is read alone into fresh settings, so no row can lean on what an earlier one set.
  for (const Case& test : cases) {
    settings::Settings read;
    std::string error;
    // A refused value ends the test here, before its check would look at settings that were not
    // fully read.
    ASSERT_TRUE(ReadFrom({{test.name, test.value}}, read, error)) << test.name << "=" << test.value << ": " << error;
    EXPECT_TRUE(test.holds(read)) << test.name << "=" << test.value;
  }
}

TEST(SettingsTest, ValuesJustPastTheLimitsAreRefused) {
  // Numbers take no sign, blank or exponent, and words must match in case. 3600.0000001 is one
  // tick above the limit, and 0.00000001 is a tenth of a tick, which cannot be held exactly. In a
  // fault plan the number may be left out only together with its colon, and the name must be a
  // known call.
  const std::pair<const char*, const char*> cases[] = {
      {"PLATFORM_FRAMES", "+1"},           {"PLATFORM_FRAMES", " 1"},        {"PLATFORM_FRAMES", "1e3"},
      {"PLATFORM_SCREEN", "16385x600"},    {"PLATFORM_SCREEN", "800X600"},   {"PLATFORM_SCREEN", "800x600x1"},
      {"PLATFORM_SCREEN", "800x"},         {"PLATFORM_THREADS", "-1"},       {"PLATFORM_HEADLESS", "true"},
      {"PLATFORM_FRAME_TIME", "3600.0000001"}, {"PLATFORM_FRAME_TIME", "0.00000001"}, {"PLATFORM_FRAME_TIME", "1."},
      {"PLATFORM_FRAME_TIME", "."},        {"PLATFORM_FRAME_TIME", "1e-2"},  {"PLATFORM_FRAME_TIME", "inf"},
      {"PLATFORM_RENDERER", "Reference"},  {"PLATFORM_ISA", "AVX2"},         {"PLATFORM_KEYS", "W S"},
      {"PLATFORM_FAIL", "CreateFileA:"},   {"PLATFORM_FAIL", ":2"},          {"PLATFORM_FAIL", "WinMain"},
      {"PLATFORM_FAIL", "IUnknown::AddRef"},
  };
  for (const auto& [name, value] : cases) {
    settings::Settings read;
    std::string error;
    EXPECT_FALSE(ReadFrom({{name, value}}, read, error)) << name << "=" << value;
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // message begins with the setting's name, a colon and an opening quote. The rest of the
    // wording is left free.
    EXPECT_EQ(error.rfind(std::string(name) + ": \"", 0), 0u) << error;
  }
}

TEST(SettingsTest, CallNamesComeFromThePlatformsDeclarations) {
  const auto& names = settings::CallNames();
  // The order is part of what is promised here: a name added out of place fails this line.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Release is listed under the interface that inherits it, as in IDirect3DVertexBuffer9::Release,
  // so a plan can name the calls of one interface.
  for (const char* name : {"CreateFileA", "fopen_s", "Direct3DCreate9", "D3DXCreateTextureFromFileA",
                           "IDirect3DDevice9::Present", "IDirect3DVertexBuffer9::Release", "ID3DXConstantTable::SetMatrix",
                           "ID3DXConstantTable::GetBufferPointer"})
    EXPECT_TRUE(settings::IsCallName(name)) << name;
  // Near misses: IUnknown itself is not listed, a method needs its interface in front, and
  // CreateFile without its final A is a different name. The empty string must be refused too.
  for (const char* name : {"WinMain", "IUnknown::Release", "Present", "CreateFile", ""})
    EXPECT_FALSE(settings::IsCallName(name)) << name;
}

}  // namespace
