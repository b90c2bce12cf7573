// ScriptHost over the stock Lua 5.2 library: loads, runs, environments, error places and field reads.
#include "scripting/ScriptHost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/TempDirectory.h"

namespace {

// The value reads give for numbers that do not fit an int32_t. It is also a true result, since
// -2147483648.5 rounds to it, so the returned number alone cannot tell the two cases apart.
constexpr int32_t kOutOfRange = std::numeric_limits<int32_t>::min();

// Gives each test a new script state with an empty stack, so the stack depths checked below are
// absolute unless a test pushes values first. The state is a raw pointer owned by the fixture and
// closed in TearDown, before the members are destroyed.
class ScriptHostTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs with a null
  // state.
  void SetUp() override {
    state = CreateScriptState();
    ASSERT_NE(state, nullptr);
  }
  void TearDown() override { CloseScriptState(state); }

  std::string TopText() {
    const char* text = lua_tostring(state, -1);
    return text != nullptr ? text : "<not text>";
  }

  // Loads and runs a file, expecting the load to succeed; gives the run's status.
  int LoadAndRun(const std::string& path, int results = 0) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failed load the error message is what gets run, which gives
    // LUA_ERRRUN, so the caller's own status check fails too.
    EXPECT_EQ(LoadScriptFile(state, path.c_str()), LUA_OK) << TopText();
    return RunScript(state, results);
  }

  TempDirectory directory;
  lua_State* state = nullptr;
};

// A relative path of exactly length characters, in folders where a single name would be too long.
std::string PathOfLength(size_t length) {
  // Length must be at least 4, the size of ".lua"; below that the unsigned subtraction wraps. For
  // 280, two folders of 99 letters and a slash take 200 characters, then 80 are left and the loop
  // ends.
  std::string path;
  while (length - path.size() > 110) path += std::string(99, 'd') + "/";
  // The file name fills what is left: for 280 that is 76 letters and ".lua". The loop leaves at
  // most 110 characters, which is short enough for a single file name.
  return path + std::string(length - path.size() - 4, 'f') + ".lua";
}

// The name a message is expected to show for a path. Up to 259 characters it is the path itself; a
// longer one becomes "..." and its last 256 characters, again 259 in all. A path of 260 therefore
// loses its first 4 characters.
std::string ExpectedIdentifier(const std::string& path) {
  return path.size() <= 259 ? path : "..." + path.substr(path.size() - 256);
}

// A failed load leaves exactly one value, the message, where the chunk would have been.
TEST_F(ScriptHostTest, MissingFileGivesFileErrorWithOpenReason) {
  EXPECT_EQ(LoadScriptFile(state, "absent.lua"), LUA_ERRFILE);
  EXPECT_EQ(lua_gettop(state), 1);
  EXPECT_EQ(TopText(), "cannot open absent.lua: No such file or directory");
}

// On Linux a directory can be opened for reading and only the read fails, so checking the open
// alone would miss this case. The message must still be worded as a failed open.
TEST_F(ScriptHostTest, DirectoryIsAFileThatCannotBeOpened) {
  std::filesystem::create_directory("folder.lua");
  EXPECT_EQ(LoadScriptFile(state, "folder.lua"), LUA_ERRFILE);
  EXPECT_EQ(lua_gettop(state), 1);
  EXPECT_EQ(TopText(), "cannot open folder.lua: Is a directory");
}

TEST_F(ScriptHostTest, OnlyRegularFilesAreOpened) {
  // A FIFO would block the open until someone writes to it; a device may never end.
  ASSERT_EQ(mkfifo("fifo.lua", 0600), 0);
  // /dev/null would otherwise pass as an empty script, and /dev/zero would be read without end.
  for (const char* path : {"fifo.lua", "/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(LoadScriptFile(state, path), LUA_ERRFILE);
    EXPECT_EQ(lua_gettop(state), 1);
    EXPECT_EQ(TopText(), std::string("cannot open ") + path + ": Not a regular file");
    // Drops the message so that the depth check of 1 holds for the next path too.
    lua_pop(state, 1);
  }
}

// Callers rely on a load adding exactly one value, chunk or message, even when the stack is nearly
// at Lua's limit.
TEST_F(ScriptHostTest, AFullStackStillGetsItsOneValue) {
  // Fill the stack until the protected load has no room left, but one push still fits.
  while (lua_checkstack(state, 3)) lua_pushnil(state);
  // The loop ends when three more slots are refused; this makes sure that one is still there for
  // the message.
  ASSERT_TRUE(lua_checkstack(state, 1));
  const int depth = lua_gettop(state);
  TempDirectory::Write("small.lua", "return 1");
  // The shortage here is of stack slots, not of heap, yet it is reported with the same status and
  // text as exhausted memory.
  EXPECT_EQ(LoadScriptFile(state, "small.lua"), LUA_ERRMEM);
  EXPECT_EQ(lua_gettop(state), depth + 1);
  EXPECT_EQ(TopText(), "not enough memory");
}

// One script and the outcome expected of it. When loadStatus is not LUA_OK the chunk is never run,
// so runStatus is not looked at and the LUA_OK in those rows means nothing.
struct PlaceCase {
  const char* name;
  std::string source;
  int loadStatus;
  int runStatus;
  std::string message;
};
// The test framework finds this overload by argument type and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const PlaceCase& test, std::ostream* out) { *out << test.name; }


class ErrorPlaceTest : public ScriptHostTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(ErrorPlaceTest, MessageNamesFileAndLineInParentheses) {
  const PlaceCase& test = GetParam();
  TempDirectory::Write("settings.ini", test.source);
  const int loadStatus = LoadScriptFile(state, "settings.ini");
  ASSERT_EQ(loadStatus, test.loadStatus) << TopText();
  // Only a loaded chunk is run. Either way one message is left: a failed load pushes it in place
  // of the chunk, and a failed run replaces the chunk with it.
  if (loadStatus == LUA_OK) {
    EXPECT_EQ(RunScript(state, 0), test.runStatus);
  }
  EXPECT_EQ(lua_gettop(state), 1);
  EXPECT_EQ(TopText(), test.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorPlaceTest,
    ::testing::Values(
        PlaceCase{"SyntaxErrorNearToken", "a = 1\nb = 2\nc = = 3\n", LUA_ERRSYNTAX, LUA_OK,
                  "settings.ini(3): error: unexpected symbol near '='"},
        PlaceCase{"SyntaxErrorAtEnd", "width = (1\n", LUA_ERRSYNTAX, LUA_OK,
                  "settings.ini(2): error: ')' expected (to close '(' at line 1) near <eof>"},
        PlaceCase{"StandardLibraryCall", "width = 1\nprint(width)\n", LUA_OK, LUA_ERRRUN,
                  "settings.ini(2): error: attempt to call global 'print' (a nil value)"},
        PlaceCase{"StringMethod", "local s = 'abc'\nwidth = s:upper()\n", LUA_OK, LUA_ERRRUN,
                  "settings.ini(2): error: attempt to index local 's' (a string value)"},
        PlaceCase{"CommentLineStillCounts", "# first line\nwidth = = 1\n", LUA_ERRSYNTAX, LUA_OK,
                  "settings.ini(2): error: unexpected symbol near '='"},
        PlaceCase{"ByteOrderMarkAndComment", "\xEF\xBB\xBF# first line\nwidth = = 1\n", LUA_ERRSYNTAX, LUA_OK,
                  "settings.ini(2): error: unexpected symbol near '='"},
        PlaceCase{"TruncatedPrecompiledChunkIsRefused", "\x1bLua\x52", LUA_ERRSYNTAX, LUA_OK,
                  "settings.ini: precompiled chunks are not accepted"},
        PlaceCase{"EndlessLoopStopsAtTheInstructionLimit", "width = 1\n\nwhile true do end\n", LUA_OK, LUA_ERRRUN,
                  "settings.ini(3): error: instruction limit reached (10000000 instructions)"},
        PlaceCase{"EndlessTailCalls", "local function f() return f() end\nf()\n", LUA_OK, LUA_ERRRUN,
                  "settings.ini(1): error: instruction limit reached (10000000 instructions)"},
        PlaceCase{"GrowingStringStopsAtTheMemoryLimit", "local s = 'x'\nwhile true do s = s .. s end\n", LUA_OK,
                  LUA_ERRRUN, "settings.ini: error: memory limit reached (256 MB)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptHostTest, ByteOrderMarkIsSkipped) {
  // The hex escape ends before the "r" of return because r is no hex digit; a text starting with a
  // to f here would be swallowed into the escape.
  TempDirectory::Write("marked.lua", "\xEF\xBB\xBFreturn 7");
  ASSERT_EQ(LoadAndRun("marked.lua", 1), LUA_OK);
  EXPECT_EQ(lua_tonumber(state, -1), 7);
}

// The lengths sit on both sides of two limits. Lua's own identifiers show at most 59 characters of
// a path, hence 59 and 60; the host's messages show 259, hence 259 and 260.
TEST_F(ScriptHostTest, LongPathsAreShownWholeUpTo259Characters) {
  for (size_t length : {20u, 59u, 60u, 200u, 259u, 260u, 300u, 600u}) {
    SCOPED_TRACE(length);
    const std::string path = PathOfLength(length);
    ASSERT_EQ(path.size(), length);
    TempDirectory::Write(path, "x = 1\nx = = 2\n");
    ASSERT_EQ(LoadScriptFile(state, path.c_str()), LUA_ERRSYNTAX);
    EXPECT_EQ(TopText(), ExpectedIdentifier(path) + "(2): error: unexpected symbol near '='");
    lua_pop(state, 1);

    TempDirectory::Write(path, "x = 1\n\nx = missing()\n");
    ASSERT_EQ(LoadAndRun(path), LUA_ERRRUN);
    EXPECT_EQ(TopText(), ExpectedIdentifier(path) + "(3): error: attempt to call global 'missing' (a nil value)");
    lua_pop(state, 1);
  }
}

TEST_F(ScriptHostTest, RunTimeErrorNamesTheChunkOfTheFailingFunction) {
  // A function defined by one file and called from another fails at its own file's place.
  const std::string library = PathOfLength(280);
  TempDirectory::Write(library, "function fail()\n  return nothing.field\nend\n");
  TempDirectory::Write("caller.lua", "fail()\n");
  ASSERT_EQ(LoadAndRun(library), LUA_OK);
  ASSERT_EQ(LoadAndRun("caller.lua"), LUA_ERRRUN);
  EXPECT_EQ(TopText(), ExpectedIdentifier(library) + "(2): error: attempt to index global 'nothing' (a nil value)");
}

// A chunk as luac5.2 writes it, made from source in the working directory; empty without the compiler.
std::string CompiledByLuac(const std::string& source) {
  TempDirectory::Write("compiler-input.lua", source);
  // A non-zero status covers a missing compiler as well as source it rejects; both give an empty
  // string, which the calling test reports as a failure.
  if (std::system("luac5.2 -o compiler-output.luac compiler-input.lua 2>/dev/null") != 0) return {};
  std::ifstream in("compiler-output.luac", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same through string.dump, in a state of the test's own with the standard library.
std::string DumpedByStringDump(const std::string& source) {
  // The host's states offer neither load nor string.dump, so a separate state with the full
  // library is needed.
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  // The source arrives as the chunk's argument through "...", which avoids quoting it inside Lua
  // text. If load fails it returns nil, string.dump then raises an error, and the protected call
  // below reports it.
  const std::string program = "return string.dump(load(...))";
  EXPECT_EQ(luaL_loadstring(state, program.c_str()), LUA_OK);
  lua_pushlstring(state, source.data(), source.size());
  EXPECT_EQ(lua_pcall(state, 1, 1, 0), LUA_OK) << lua_tostring(state, -1);
  size_t length = 0;
  const char* bytes = lua_tolstring(state, -1, &length);
  // Copied by length because a dumped chunk contains zero bytes, and copied before lua_close
  // because the bytes belong to the state.
  std::string dumped(bytes, length);
  lua_close(state);
  return dumped;
}

TEST_F(ScriptHostTest, PrecompiledChunksAreRefused) {
  const std::string source = "width = 5\nreturn width\n";
  const std::string compiled = CompiledByLuac(source);
  ASSERT_FALSE(compiled.empty()) << "luac5.2 (Debian's lua5.2) is needed";
  // Shows that the input really starts with the byte that marks a precompiled chunk; otherwise the
  // refusals below would prove nothing.
  ASSERT_EQ(compiled[0], '\x1b');
  // One constant index past the end: the kind of chunk that crashes the library when it is run.
  std::string crafted = compiled;
  // Only the middle byte changes. The signature at the start stays intact, so this chunk must be
  // refused for being precompiled, not for a broken beginning.
  crafted[crafted.size() / 2] = '\x7f';
  const std::string dumped = DumpedByStringDump(source);
  const std::string longPath = PathOfLength(280);
  // The signature stands at the start of some files and behind a skipped prefix in others: a first
  // line starting with "#" or a byte order mark. A check of the file's very first byte alone would
  // let the last two kinds through.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"settings.ini", compiled},
      {"data/crafted.mat.lua", crafted},
      {"dumped.lua", dumped},
      {"commented.lua", "#!/usr/bin/lua\n" + dumped},
      {"marked.lua", "\xEF\xBB\xBF" + compiled},
      {longPath, dumped},
  };
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path.substr(0, 40));
    TempDirectory::Write(path, bytes);
    EXPECT_EQ(LoadScriptFile(state, path.c_str()), LUA_ERRSYNTAX);
    EXPECT_EQ(lua_gettop(state), 1);
    EXPECT_EQ(TopText(), ExpectedIdentifier(path) + ": precompiled chunks are not accepted");
    // Clears whatever is there rather than one value, so that a file that fails the depth check
    // does not disturb the next one.
    lua_settop(state, 0);
  }
  // The same source as text runs.
  TempDirectory::Write("source.lua", source);
  ASSERT_EQ(LoadAndRun("source.lua", 1), LUA_OK);
  EXPECT_EQ(lua_tonumber(state, -1), 5);
}

// The name alone is 64 characters, longer than the 56 Lua keeps, so the folder is cut from both
// identifiers. Lua's shortened text therefore cannot tell which file failed.
TEST_F(ScriptHostTest, RunTimeErrorNamesTheRightFileAmongPathsWithTheSameTail) {
  // Lua's own identifiers of these paths are the same "..." and last 56 characters.
  const std::string name = std::string(60, 'f') + ".lua";
  const std::string library = "first/" + name;
  const std::string caller = "second/" + name;
  TempDirectory::Write(library, "function fail()\n  return nothing.field\nend\n");
  TempDirectory::Write(caller, "fail()\n");
  ASSERT_EQ(LoadAndRun(library), LUA_OK);
  ASSERT_EQ(LoadAndRun(caller), LUA_ERRRUN);
  EXPECT_EQ(TopText(), library + "(2): error: attempt to index global 'nothing' (a nil value)");
  lua_pop(state, 1);

  // And the caller's own error is its own, though the library was loaded first.
  TempDirectory::Write(caller, "\nlocal x = nil + 1\n");
  ASSERT_EQ(LoadAndRun(caller), LUA_ERRRUN);
  EXPECT_EQ(TopText(), caller + "(2): error: attempt to perform arithmetic on a nil value");
}

TEST_F(ScriptHostTest, EveryRunHasAnInstructionBudgetOfItsOwn) {
  // About six million instructions: twice that in one run would be over the limit.
  TempDirectory::Write("busy.lua", "local n = 0\nfor i = 1, 3000000 do n = n + 1 end\nreturn n\n");
  // Each round of the loop costs about two instructions, an addition and a loop step, so 3000000
  // rounds cost about 6 million of the 10 million allowed. The second run succeeds only if the
  // count starts again at zero.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(LoadAndRun("busy.lua", 1), LUA_OK) << TopText();
    EXPECT_EQ(lua_tonumber(state, -1), 3000000);
    lua_pop(state, 1);
  }
  // A stopped run leaves the state usable, and the next endless run is stopped as well.
  TempDirectory::Write("endless.lua", "while true do end");
  // The endless run uses up its whole budget, and the busy one straight after it still needs its 6
  // million.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(LoadAndRun("endless.lua"), LUA_ERRRUN);
    EXPECT_EQ(TopText(), "endless.lua(1): error: instruction limit reached (10000000 instructions)");
    lua_pop(state, 1);
    ASSERT_EQ(LoadAndRun("busy.lua", 1), LUA_OK) << TopText();
    lua_pop(state, 1);
  }
}

TEST_F(ScriptHostTest, AfterTheMemoryLimitTheStateGoesOn) {
  // The table keeps every string alive, so the collector cannot free the shorter ones to make
  // room. Both are locals, so once the run has failed nothing in the script's globals holds on to
  // them.
  TempDirectory::Write("greedy.lua", "local parts = {}\nlocal s = 'x'\nwhile true do s = s .. s parts[#parts + 1] = s end");
  TempDirectory::Write("small.lua", "return {color = {1, 2, 3}}");
  // The second round shows that what the first one took is given back: were it still counted, the
  // small script would have no room.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(LoadAndRun("greedy.lua"), LUA_ERRRUN);
    EXPECT_EQ(TopText(), "greedy.lua: error: memory limit reached (256 MB)");
    lua_pop(state, 1);
    ASSERT_EQ(LoadAndRun("small.lua", 1), LUA_OK) << TopText();
    int32_t color[3] = {0, 0, 0};
    EXPECT_TRUE(ReadColorField(state, color));
    EXPECT_EQ(color[2], 3);
    lua_pop(state, 1);
  }
}

TEST_F(ScriptHostTest, RunKeepsAllResultsOrNone) {
  TempDirectory::Write("three.lua", "return 1, 2, 3");
  TempDirectory::Write("none.lua", "local x = 1");
  // Results are counted from the chunk's own slot, so this value must survive each run.
  lua_pushinteger(state, 99);  // below the chunk: stays
  ASSERT_EQ(LoadAndRun("three.lua", LUA_MULTRET), LUA_OK);
  // The 99 and three results: the chunk itself is replaced by what it returns. The later runs, one
  // asked for no results and one that has none, must leave the depth at 4.
  ASSERT_EQ(lua_gettop(state), 4);
  EXPECT_EQ(lua_tonumber(state, 2), 1);
  EXPECT_EQ(lua_tonumber(state, 4), 3);
  ASSERT_EQ(LoadAndRun("three.lua", 0), LUA_OK);
  EXPECT_EQ(lua_gettop(state), 4);
  ASSERT_EQ(LoadAndRun("none.lua", LUA_MULTRET), LUA_OK);
  EXPECT_EQ(lua_gettop(state), 4);
}

// RunScript does not check that a function is on top. Running the message of a failed load raises
// Lua's own call error, and since no chunk is running there is no file or line to name. The new
// message replaces the old one, so the depth stays 1.
TEST_F(ScriptHostTest, RunOfAMessageFailsWithoutAPlace) {
  EXPECT_EQ(LoadScriptFile(state, "absent.lua"), LUA_ERRFILE);
  EXPECT_EQ(RunScript(state, LUA_MULTRET), LUA_ERRRUN);
  EXPECT_EQ(lua_gettop(state), 1);
  EXPECT_EQ(TopText(), "attempt to call a string value");
}

// Without a call to SetChunkEnvironment a chunk's globals go to the state's global table, which
// every later chunk of that state shares.
TEST_F(ScriptHostTest, GlobalsStayInTheStateForLaterChunks) {
  TempDirectory::Write("first.lua", "shared = 41");
  TempDirectory::Write("second.lua", "return shared + 1");
  ASSERT_EQ(LoadAndRun("first.lua"), LUA_OK);
  ASSERT_EQ(LoadAndRun("second.lua", 1), LUA_OK);
  EXPECT_EQ(lua_tonumber(state, -1), 42);
}

TEST_F(ScriptHostTest, EnvironmentTableReceivesTheChunksGlobals) {
  TempDirectory::Write("settings.ini", "width = 4 * 256\nlocal unused = 3");
  // The table must be pushed before the chunk is loaded: SetChunkEnvironment expects the function
  // on top and the table just below it.
  lua_newtable(state);
  ASSERT_EQ(LoadScriptFile(state, "settings.ini"), LUA_OK);
  ASSERT_TRUE(SetChunkEnvironment(state));
  // The table is still there under the chunk, so after the run, which consumes the chunk, it is on
  // top and ready for the field reads.
  EXPECT_EQ(lua_gettop(state), 2);
  ASSERT_EQ(RunScript(state, 0), LUA_OK);
  ASSERT_EQ(lua_gettop(state), 1);
  EXPECT_EQ(ReadIntegerField(state, "width"), 1024);
  lua_getglobal(state, "width");
  EXPECT_TRUE(lua_isnil(state, -1));  // the global table was not touched
}

// In Lua 5.2 a main chunk reaches its globals through its first upvalue, and setting the
// environment replaces that upvalue. When there is none to replace, the copy of the table pushed
// for it is not consumed, so the stack holds table, function and table again, and the caller has
// to allow for the extra value.
TEST_F(ScriptHostTest, ChunkWithoutUpvalueLeavesTheTableCopyOnTop) {
  // A function that uses no global has no upvalue; no file chunk is one, since files are text.
  TempDirectory::Write("maker.lua", "return function() return 1 end");
  lua_newtable(state);
  ASSERT_EQ(LoadAndRun("maker.lua", 1), LUA_OK);
  EXPECT_FALSE(SetChunkEnvironment(state));
  ASSERT_EQ(lua_gettop(state), 3);
  EXPECT_TRUE(lua_rawequal(state, 1, 3));
}

// A table on top with the given fields, set through the C interface.
using TableSetup = std::function<void(lua_State*)>;

// An expected value of nullopt means absent or not convertible, which differs from an empty string
// that is present.
struct StringCase {
  const char* name;
  TableSetup setValue;  // pushes the value of "field", or nothing for an absent field
  std::optional<std::string> expected;
};
void PrintTo(const StringCase& test, std::ostream* out) { *out << test.name; }


class ReadStringTest : public ScriptHostTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(ReadStringTest, ConvertsAsText) {
  lua_newtable(state);
  if (GetParam().setValue) {
    GetParam().setValue(state);
    // Pops the value and stores it, leaving only the table, which is the depth checked after the
    // read.
    lua_setfield(state, -2, "field");
  }
  EXPECT_EQ(ReadStringField(state, "field"), GetParam().expected);
  EXPECT_EQ(lua_gettop(state), 1);
  // Lua's conversion to text changes a number in place. Had the read converted the table's own
  // entry, its type would now be string; comparing it with a freshly pushed value shows that it is
  // not.
  lua_getfield(state, -1, "field");
  if (GetParam().setValue) GetParam().setValue(state);
  else lua_pushnil(state);
  EXPECT_EQ(lua_type(state, -2), lua_type(state, -1)) << "the table entry keeps its kind";
}

// Numbers are written with Lua's 14 significant digits, hence the length of the text for one
// third. The text with a zero byte is pushed with its full length of 5, but the read ends at that
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStringTest,
    ::testing::Values(StringCase{"Text", [](lua_State* s) { lua_pushstring(s, "data/wood.vs"); }, "data/wood.vs"},
                      StringCase{"Integer", [](lua_State* s) { lua_pushnumber(s, 3); }, "3"},
                      StringCase{"Half", [](lua_State* s) { lua_pushnumber(s, 0.5); }, "0.5"},
                      StringCase{"FourteenDigits", [](lua_State* s) { lua_pushnumber(s, 1.0 / 3); },
                                 "0.33333333333333"},
                      StringCase{"StopsAtZeroByte", [](lua_State* s) { lua_pushlstring(s, "ab\0cd", 5); }, "ab"},
                      StringCase{"Empty", [](lua_State* s) { lua_pushstring(s, ""); }, ""},
                      StringCase{"True", [](lua_State* s) { lua_pushboolean(s, 1); }, std::nullopt},
                      StringCase{"Table", [](lua_State* s) { lua_newtable(s); }, std::nullopt},
                      StringCase{"Absent", nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected is 0 for a field that is absent or no number, and kOutOfRange for a number that does
// not fit.
struct IntegerCase {
  const char* name;
  TableSetup setValue;
  int32_t expected;
};
void PrintTo(const IntegerCase& test, std::ostream* out) { *out << test.name; }


class ReadIntegerTest : public ScriptHostTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(ReadIntegerTest, TakesTheNearestInteger) {
  lua_newtable(state);
  if (GetParam().setValue) {
    GetParam().setValue(state);
    lua_setfield(state, -2, "field");
  }
  EXPECT_EQ(ReadIntegerField(state, "field"), GetParam().expected);
  EXPECT_EQ(lua_gettop(state), 1);
}

// The value is captured by copy because the returned function is called long after this one has
// ended.
TableSetup Number(double value) {
  return [value](lua_State* s) { lua_pushnumber(s, value); };
}
// Only the pointer is captured, so the text must live as long as the test cases do; string
// literals do.
TableSetup Text(const char* value) {
  return [value](lua_State* s) { lua_pushstring(s, value); };
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. At the upper end 2147483647.5 goes
// to 2147483648 and no longer fits, while -2147483648.5 goes to -2147483648 and does. The smallest
// value is written as a subtraction because 2147483648 is no int literal. Infinity and NaN as
// numbers are out of range, but as text Lua does not accept them as numbers, so they give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIntegerTest,
    ::testing::Values(IntegerCase{"TwoAndAHalf", Number(2.5), 2}, IntegerCase{"ThreeAndAHalf", Number(3.5), 4},
                      IntegerCase{"MinusTwoAndAHalf", Number(-2.5), -2},
                      IntegerCase{"MinusHalf", Number(-0.5), 0}, IntegerCase{"OneAndAHalf", Number(1.5), 2},
                      IntegerCase{"AboveHalf", Number(1023.6), 1024}, IntegerCase{"BelowHalf", Number(-7.4), -7},
                      IntegerCase{"Largest", Number(2147483647.0), 2147483647},
                      IntegerCase{"LargestPlusHalf", Number(2147483647.5), kOutOfRange},
                      IntegerCase{"AboveLargest", Number(2147483647.6), kOutOfRange},
                      IntegerCase{"SmallestMinusHalf", Number(-2147483648.5), -2147483647 - 1},
                      IntegerCase{"BelowSmallest", Number(-2147483648.6), kOutOfRange},
                      IntegerCase{"TenBillion", Number(1e10), kOutOfRange},
                      IntegerCase{"Huge", Number(-1e300), kOutOfRange},
                      IntegerCase{"NotANumber", Number(std::nan("")), kOutOfRange},
                      IntegerCase{"Infinity", Number(INFINITY), kOutOfRange},
                      IntegerCase{"MinusInfinity", Number(-INFINITY), kOutOfRange},
                      IntegerCase{"HexText", Text("0x10"), 16}, IntegerCase{"SpacedText", Text("  12  "), 12},
                      IntegerCase{"ExponentText", Text("2.55e2"), 255}, IntegerCase{"HalfText", Text("600.5"), 600},
                      IntegerCase{"TextWithUnit", Text("12px"), 0}, IntegerCase{"InfinityText", Text("inf"), 0},
                      IntegerCase{"NanText", Text("NaN"), 0}, IntegerCase{"EmptyText", Text(""), 0},
                      IntegerCase{"True", [](lua_State* s) { lua_pushboolean(s, 1); }, 0},
                      IntegerCase{"Table", [](lua_State* s) { lua_newtable(s); }, 0},
                      IntegerCase{"Absent", nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// -2147483646.5 lies between -2147483647 and -2147483646 and goes to the even one. The last value
// is 2^52 + 1, whose low 32 bits are 1, so a conversion that merely cut off the upper bits would
// give 1.
TEST(NearestIntegerTest, HalfwayCasesAtTheEndsOfTheRange) {
  EXPECT_EQ(NearestInteger(-2147483647.5), kOutOfRange);  // the even neighbour is the smallest value
  EXPECT_EQ(NearestInteger(-2147483646.5), -2147483646);
  EXPECT_EQ(NearestInteger(2147483646.5), 2147483646);
  EXPECT_EQ(NearestInteger(4503599627370497.0), kOutOfRange);
}

// Lua's rule, not C's: 0, an empty string and the text 'false' all count as true.
TEST_F(ScriptHostTest, BooleanIsFalseOnlyForNilAndFalse) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"return {}", false},           {"return {field = false}", false}, {"return {field = 0}", true},
      {"return {field = ''}", true},  {"return {field = 'false'}", true}, {"return {field = true}", true},
      {"return {field = {}}", true},
  };
  for (const auto& [source, expected] : cases) {
    SCOPED_TRACE(source);
    TempDirectory::Write("table.lua", source);
    ASSERT_EQ(LoadAndRun("table.lua", 1), LUA_OK);
    EXPECT_EQ(ReadBooleanField(state, "field"), expected);
    EXPECT_EQ(lua_gettop(state), 1);
    lua_pop(state, 1);
  }
}

// The color is always checked as three slots, whatever the script's table holds; readError tells
// only whether an error text is expected, not which.
struct ColorCase {
  const char* name;
  const char* source;  // a chunk returning the table
  bool present;
  std::vector<int32_t> color;  // after the read, from (-1, -2, -3)
  bool readError;
};
void PrintTo(const ColorCase& test, std::ostream* out) { *out << test.name; }


class ReadColorTest : public ScriptHostTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ReadColorTest, FillsSlotsUpToTheLength) {
  const ColorCase& test = GetParam();
  TempDirectory::Write("material.lua", test.source);
  // All results are kept, so a bare "return" leaves the stack empty. Asking for one result would
  // put a nil there instead and lose that case.
  ASSERT_EQ(LoadAndRun("material.lua", LUA_MULTRET), LUA_OK) << TopText();
  const int depth = lua_gettop(state);
  // Three different negative values show which slots the read left alone: a color of two entries
  // must end as 10, 20, -3.
  int32_t color[3] = {-1, -2, -3};
  std::string readError;
  EXPECT_EQ(ReadColorField(state, color, &readError), test.present);
  EXPECT_EQ(std::vector<int32_t>(color, color + 3), test.color);
  EXPECT_EQ(!readError.empty(), test.readError) << readError;
  EXPECT_EQ(lua_gettop(state), depth);
}

// Entries past the third are ignored, and one that is no number becomes 0. A text has a length in
// Lua but no entries in this state, as strings have no metatable here: '' has length 0, so nothing
// is looked up and it counts as present, while 'red' fails. Numbers, booleans and functions have
// no length and fail as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadColorTest,
    ::testing::Values(
        ColorCase{"Absent", "return {}", false, {-1, -2, -3}, false},
        ColorCase{"Three", "return {color = {255, 128, 0}}", true, {255, 128, 0}, false},
        ColorCase{"Two", "return {color = {10, 20}}", true, {10, 20, -3}, false},
        ColorCase{"Five", "return {color = {10, 20, 30, 40, 50}}", true, {10, 20, 30}, false},
        ColorCase{"Empty", "return {color = {}}", true, {-1, -2, -3}, false},
        ColorCase{"TextEntry", "return {color = {1, 'x', 3}}", true, {1, 0, 3}, false},
        ColorCase{"ConvertedEntries", "return {color = {'7', 2.5, 3.5}}", true, {7, 2, 4}, false},
        ColorCase{"HoleAfterFirst", "return {color = {64}}", true, {64, -2, -3}, false},
        ColorCase{"EmptyText", "return {color = ''}", true, {-1, -2, -3}, false},
        ColorCase{"Number", "return {color = 5}", false, {-1, -2, -3}, true},
        ColorCase{"Boolean", "return {color = true}", false, {-1, -2, -3}, true},
        ColorCase{"Function", "return {color = function() end}", false, {-1, -2, -3}, true},
        ColorCase{"Text", "return {color = 'red'}", false, {-1, -2, -3}, true},
        ColorCase{"NumberOnTop", "return 3", false, {-1, -2, -3}, true},
        ColorCase{"NothingOnTop", "return", false, {-1, -2, -3}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptHostTest, ReadsOfANonTableCountAsAbsent) {
  // Indexing a number is an error in Lua. The reads must catch it, give their value for an absent
  // field, hand the text out through the last argument and leave the stack as it was.
  lua_pushnumber(state, 3);
  std::string readError;
  EXPECT_EQ(ReadStringField(state, "vs_path", &readError), std::nullopt);
  EXPECT_EQ(readError, "attempt to index a number value");
  EXPECT_EQ(ReadIntegerField(state, "width", &readError), 0);
  EXPECT_FALSE(readError.empty());
  EXPECT_FALSE(ReadBooleanField(state, "fullscreen", &readError));
  EXPECT_FALSE(readError.empty());
  EXPECT_EQ(lua_gettop(state), 1);
  // From here the stack is empty, and a read must cope with having no value on top at all.
  lua_pop(state, 1);
  EXPECT_EQ(ReadStringField(state, "vs_path", &readError), std::nullopt);
  EXPECT_FALSE(readError.empty());
  EXPECT_EQ(lua_gettop(state), 0);
}

// An allocator that refuses to grow anything while failing is set.
bool failAllocations = false;
// Keeps Lua's contract for allocators: size 0 frees, and shrinking must not fail. A null block is
// tested first because Lua 5.2 then passes the kind of object in oldSize, not a size. Blocks pass
// between this function and the state's own allocator, so both must use the C heap.
void* FailingAllocator(void*, void* block, size_t oldSize, size_t newSize) {
  if (newSize == 0) {
    free(block);
    return nullptr;
  }
  if (failAllocations && (block == nullptr || newSize > oldSize)) return nullptr;
  return realloc(block, newSize);
}

// An error raised outside a protected call makes Lua abort the process, so every step that may
// allocate has to run inside one.
TEST_F(ScriptHostTest, ExhaustedMemoryNeverEndsTheProcess) {
  TempDirectory::Write("table.lua", "return {color = {1, 2, 3}, width = 7}");
  ASSERT_EQ(LoadAndRun("table.lua", 1), LUA_OK);
  void* userData = nullptr;
  const lua_Alloc original = lua_getallocf(state, &userData);
  lua_setallocf(state, FailingAllocator, nullptr);
  failAllocations = true;

  std::string readError;
  // A key this state has not seen must first be made into a Lua string, which needs memory; a key
  // already known might be found without any.
  EXPECT_EQ(ReadStringField(state, "a_key_never_seen_before", &readError), std::nullopt);
  EXPECT_EQ(readError, "not enough memory");
  EXPECT_EQ(ReadIntegerField(state, "another_new_key", &readError), 0);
  EXPECT_EQ(readError, "not enough memory");
  EXPECT_EQ(lua_gettop(state), 1);
  EXPECT_EQ(LoadScriptFile(state, "table.lua"), LUA_ERRMEM);
  // Lua prepares this message when the state is created, so it can be pushed when nothing more can
  // be allocated.
  EXPECT_EQ(TopText(), "not enough memory");
  EXPECT_EQ(lua_gettop(state), 2);

  failAllocations = false;
  // The state's own allocator is put back before the last read and before TearDown closes the
  // state. The read of width then shows that the table came through the failures unharmed.
  lua_setallocf(state, original, userData);
  lua_pop(state, 1);
  EXPECT_EQ(ReadIntegerField(state, "width"), 7);
}

}  // namespace
