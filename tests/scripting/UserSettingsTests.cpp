// UserSettings: lazy and retried loads of settings.ini, the values read, and every message shown.
#include "scripting/UserSettings.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <sys/stat.h>

#include <functional>

#include <string>
#include <vector>

#include "support/TempDirectory.h"
#include "journal/journal.h"
#include "win32/window_system.h"

namespace {

namespace journal = platform::journal;

// The tested functions keep their state in the global userSettings and load the file on demand, so
// a test is a sequence of file changes and queries, checked against the values returned and the
// calls recorded in the journal. The file name is relative throughout, also in the std::filesystem
// calls, so TempDirectory::Write must place files in the current directory.
class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal::Reset();
    platform::win32::ResetForTests();
    // The object outlives a single test. Without this assignment, settingsLoaded left true by one
    // test would stop the next one from reading its own file.
    userSettings = UserSettings{};
  }
  void TearDown() override { journal::Stop(); }

  // The journal line of the settings message box showing text.
  static std::string MessageLine(const std::string& text) {
    // The text and the icon flag go through the journal's own formatter, so quoting and number
    // style follow the recorded line. Only the text varies; the owner and the title are part of
    // the expectation.
    return "MessageBoxA NULL, " + journal::FormatArgument(text) + ", \"No User Settings\", " +
           journal::FormatArgument(journal::Hex{MB_ICONERROR});
  }

  // GoogleTest builds a new fixture object for each test, so this is constructed before SetUp runs
  // and destroyed after TearDown.
  TempDirectory directory;
};

// The name becomes the last part of the GoogleTest test name, so it must be unique within the
// suite and contain only letters, digits and underscores.
struct ValuesCase {
  const char* name;
  std::string file;  // settings.ini's content
  int32_t width;
  int32_t height;
  bool fullScreen;
};
// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type. Without it, a parameter would be printed as raw bytes.
void PrintTo(const ValuesCase& test, std::ostream* out) { *out << test.name; }

class SettingsValuesTest : public UserSettingsTest, public ::testing::WithParamInterface<ValuesCase> {};

TEST_P(SettingsValuesTest, FileSetsAllThreeValues) {
  TempDirectory::Write("settings.ini", GetParam().file);
  EXPECT_TRUE(LoadUserSettings());
  EXPECT_EQ(GetWidth(), GetParam().width);
  EXPECT_EQ(GetHeight(), GetParam().height);
  EXPECT_EQ(IsFullScreen(), GetParam().fullScreen);
  // A load that succeeds must be silent and must not ask for the file's attributes. The test
  // without a file expects exactly one such query.
  EXPECT_TRUE(journal::LinesOf("MessageBoxA").empty());
  EXPECT_TRUE(journal::LinesOf("GetFileAttributesA").empty());
}

// A file that loads replaces all three values, so an absent key gives 0 or false, not the 640 by
// 480 default. Halves round to even: 800.5 gives 800 and 801.5 gives 802. Text counts if it is
// wholly numeric: ' 0x320 ' is 3 * 256 + 2 * 16 = 800, but '800px' gives 0. Values out of range,
// infinity included, give the lowest int32_t, written as a subtraction because 2147483648 does not
// fit an int. Full screen follows Lua truth, where only nil and false are false, so 0, '' and 'no'
// turn it on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsValuesTest,
    ::testing::Values(
        ValuesCase{"Example", "width = 1024\nheight = 768\nfullscreen = false\n", 1024, 768, false},
        ValuesCase{"AnyOrderAndExpressions", "fullscreen = false\nheight = 3 * 256\nwidth = 4 * 256\n", 1024, 768,
                   false},
        ValuesCase{"Empty", "", 0, 0, false},
        ValuesCase{"OnlyFullScreen", "fullscreen = true", 0, 0, true},
        ValuesCase{"HalvesToEven", "width = 800.5 height = 801.5", 800, 802, false},
        ValuesCase{"NumericText", "width = ' 0x320 ' height = '600'", 800, 600, false},
        ValuesCase{"TextWithUnit", "width = '800px' height = 600", 0, 600, false},
        ValuesCase{"TooLarge", "width = 1e10 height = -1/0", -2147483647 - 1, -2147483647 - 1, false},
        ValuesCase{"FullScreenZero", "fullscreen = 0", 0, 0, true},
        ValuesCase{"FullScreenEmptyText", "fullscreen = ''", 0, 0, true},
        ValuesCase{"FullScreenNo", "fullscreen = 'no'", 0, 0, true},
        ValuesCase{"FullScreenNil", "fullscreen = nil", 0, 0, false},
        ValuesCase{"KeysOfOtherKinds", "width = {} height = true fullscreen = function() end", 0, 0, true},
        ValuesCase{"ByteOrderMarkAndComment", "\xEF\xBB\xBF#!viewer\nwidth = 320 height = 200", 320, 200, false},
        ValuesCase{"OtherGlobalsAndResultsIgnored",
                   "local function twice(x) return 2 * x end\nwidth = twice(400)\nheight = 600\ncolour = 'red'\n"
                   "return 1, 2",
                   800, 600, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file counts as a finished load: the defaults stay, settingsLoaded becomes true and no
// message appears. This differs from a file that exists but fails, which is tried again.
TEST_F(UserSettingsTest, NoFileKeepsDefaultsAndIsNotLookedForAgain) {
  EXPECT_EQ(GetWidth(), 640);
  EXPECT_EQ(GetHeight(), 480);
  EXPECT_FALSE(IsFullScreen());
  EXPECT_TRUE(userSettings.settingsLoaded);
  EXPECT_EQ(journal::LinesOf("GetFileAttributesA"), std::vector<std::string>{"GetFileAttributesA \"settings.ini\""});
  EXPECT_TRUE(journal::LinesOf("MessageBoxA").empty());

  // The file appears only after the first query. The width staying 640 and the attribute query
  // count staying 1 show that no second search took place.
  TempDirectory::Write("settings.ini", "width = 1024");
  EXPECT_EQ(GetWidth(), 640);
  EXPECT_EQ(journal::LinesOf("GetFileAttributesA").size(), 1u);
}

TEST_F(UserSettingsTest, FileIsNotReadAgainAfterASuccess) {
  TempDirectory::Write("settings.ini", "width = 1024 height = 768");
  EXPECT_EQ(GetWidth(), 1024);
  // This text is a syntax error, so reading it again would show a message box. The empty
  // MessageBoxA list at the end therefore proves that the first result was reused.
  TempDirectory::Write("settings.ini", "width = = 1");
  EXPECT_EQ(GetWidth(), 1024);
  std::filesystem::remove("settings.ini");
  EXPECT_EQ(GetHeight(), 768);
  EXPECT_TRUE(journal::LinesOf("MessageBoxA").empty());
}

// makeFile is a function because the parameters are built before a fixture exists; the file can
// only be created once the test body runs.
struct FailureCase {
  const char* name;
  std::function<void()> makeFile;
  std::string message;
};
void PrintTo(const FailureCase& test, std::ostream* out) { *out << test.name; }

// A precompiled chunk, the dump of a function that would run without an environment.
std::string PrecompiledChunk() {
  lua_State* state = luaL_newstate();
  // The outer chunk returns the inner function. Calling it with no arguments and one result leaves
  // that function on top of the stack, which is where lua_dump takes it from.
  luaL_loadstring(state, "return function() return 1 end");
  lua_call(state, 0, 1);
  std::string bytes;
  lua_dump(
      state,
      [](lua_State*, const void* data, size_t size, void* out) {
        // Lua may deliver the dump in several pieces, so each is appended. Returning 0 tells
        // lua_dump to go on.
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return 0;
      },
      &bytes);
  lua_close(state);
  return bytes;
}

class SettingsFailureTest : public UserSettingsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SettingsFailureTest, EveryQueryShowsTheMessageAndKeepsTheValues) {
  GetParam().makeFile();
  EXPECT_FALSE(LoadUserSettings());
  EXPECT_EQ(GetWidth(), 640);
  EXPECT_EQ(GetHeight(), 480);
  EXPECT_FALSE(IsFullScreen());
  EXPECT_FALSE(userSettings.settingsLoaded);
  // Four calls precede this: LoadUserSettings, GetWidth, GetHeight and IsFullScreen. Each one
  // tries the load again because settingsLoaded stays false, so the same message is due four
  // times.
  const std::vector<std::string> expected(4, MessageLine(GetParam().message));
  EXPECT_EQ(journal::LinesOf("MessageBoxA"), expected);
}

// The prefix tells the stages apart: text that does not parse, a script that fails while running,
// and a file that cannot be opened. EndlessLoop assigns width = 800 before it fails, yet the test
// still expects 640, so values may be taken over only after the whole script has finished. In
// EndlessGrowth the string doubles from one byte and would reach 256 MB after 28 rounds, long
// before the instruction limit. The four-byte chunk and the complete one give the same message, so
// the refusal does not depend on the rest of the chunk being valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFailureTest,
    ::testing::Values(
        FailureCase{"SyntaxErrorOnLine2", [] { TempDirectory::Write("settings.ini", "width = 800\nheight = = 600\n"); },
                    "Syntax error in settings.ini: settings.ini(2): error: unexpected symbol near '='"},
        FailureCase{"StandardLibraryCall",
                    [] { TempDirectory::Write("settings.ini", "width = math.floor(800.5)\nheight = 600\n"); },
                    "Error in settings.ini: settings.ini(1): error: attempt to index global 'math' (a nil value)"},
        FailureCase{"ArithmeticOnAbsentGlobal", [] { TempDirectory::Write("settings.ini", "\n\nwidth = base + 1"); },
                    "Error in settings.ini: settings.ini(3): error: attempt to perform arithmetic on global 'base' "
                    "(a nil value)"},
        FailureCase{"Directory", [] { std::filesystem::create_directory("settings.ini"); },
                    "User settings file settings.ini exists but couldn't be opened or read: cannot open "
                    "settings.ini: Is a directory"},
        FailureCase{"TruncatedPrecompiledChunk", [] { TempDirectory::Write("settings.ini", "\x1bLua"); },
                    "Syntax error in settings.ini: settings.ini: precompiled chunks are not accepted"},
        FailureCase{"PrecompiledChunk", [] { TempDirectory::Write("settings.ini", PrecompiledChunk()); },
                    "Syntax error in settings.ini: settings.ini: precompiled chunks are not accepted"},
        FailureCase{"Fifo", [] { ASSERT_EQ(mkfifo("settings.ini", 0600), 0); },
                    "User settings file settings.ini exists but couldn't be opened or read: cannot open "
                    "settings.ini: Not a regular file"},
        FailureCase{"EndlessLoop", [] { TempDirectory::Write("settings.ini", "width = 800\nwhile true do end\n"); },
                    "Error in settings.ini: settings.ini(2): error: instruction limit reached (10000000 "
                    "instructions)"},
        FailureCase{"EndlessGrowth",
                    [] { TempDirectory::Write("settings.ini", "local s = 'x'\nwhile true do s = s .. s end\n"); },
                    "Error in settings.ini: settings.ini: error: memory limit reached (256 MB)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The failed query costs one message and leaves 640. The next query reads the corrected file and
// sets all three values, so the message count stays at 1.
TEST_F(UserSettingsTest, FailedLoadIsRetriedUntilItSucceeds) {
  TempDirectory::Write("settings.ini", "width = = 1");
  EXPECT_EQ(GetWidth(), 640);
  TempDirectory::Write("settings.ini", "width = 1280 height = 720 fullscreen = true");
  EXPECT_EQ(GetHeight(), 720);
  EXPECT_EQ(GetWidth(), 1280);
  EXPECT_TRUE(IsFullScreen());
  EXPECT_EQ(journal::LinesOf("MessageBoxA").size(), 1u);
}

TEST_F(UserSettingsTest, ExistingFileThatCannotBeOpenedIsAFailure) {
  // The open fails while the name exists, as for a file the user may not read.
  TempDirectory::Write("settings.ini", "width = 1");
  std::filesystem::permissions("settings.ini", std::filesystem::perms::none);
  // Removing the permissions does not stop a privileged user such as root from reading the file.
  // The probe detects that and skips the test, since the load would then succeed.
  if (FILE* file = std::fopen("settings.ini", "r")) {
    std::fclose(file);
    GTEST_SKIP() << "running with rights that read any file";
  }
  EXPECT_FALSE(LoadUserSettings());
  EXPECT_EQ(journal::LinesOf("MessageBoxA"),
            std::vector<std::string>{MessageLine("User settings file settings.ini exists but couldn't be opened or "
                                                 "read: cannot open settings.ini: Permission denied")});
}

}  // namespace
