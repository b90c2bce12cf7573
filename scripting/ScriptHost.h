// Script access: making Lua states, loading and running script files, reading fields of result tables.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <optional>
#include <string>

// A fresh state with the default panic handler and no library opened, whose memory is limited to
// 256 MB; null when memory is exhausted.
lua_State* CreateScriptState();

// Loads the file, as source text only, under the chunk name "@" + path. Pushes exactly one value
// (given the one free stack slot any push needs): the compiled chunk (LUA_OK) or the error message
// (LUA_ERRFILE, LUA_ERRSYNTAX, LUA_ERRMEM). Anything but a regular file cannot be opened; a
// precompiled chunk is a syntax error, "path: precompiled chunks are not accepted".
int LoadScriptFile(lua_State* state, const char* path);

// Calls the chunk on top with no arguments and pops it. On LUA_OK its results are pushed
// (resultCount of them, or all with LUA_MULTRET); otherwise one error message is pushed. A run
// that goes over 10 million instructions or over the state's memory limit fails with LUA_ERRRUN,
// "path(line): error: instruction limit reached (...)" or "path: error: memory limit reached (...)".
int RunScript(lua_State* state, int resultCount);

// The stack ends with a table and a loaded chunk above it. True when the table became the
// chunk's _ENV (stack unchanged); false when the chunk has no upvalue, and then a copy of the
// table stays on top.
bool SetChunkEnvironment(lua_State* state);

// The reads below work on the table on top of the stack and leave the stack depth unchanged.
// A script error while reading (no table on top, a "color" without a length or that cannot be
// indexed, memory exhausted) makes the read count as absent: no text, 0, false, no colour.
// When readError is given, it receives Lua's message for such an error and is cleared otherwise.

// Strings as they are (up to the first zero byte), numbers as "%.14g" text, anything else none.
std::optional<std::string> ReadStringField(lua_State* state, const char* key,
                                           std::string* readError = nullptr);

// Numbers and numeric strings, taken to the nearest integer (halves to even); NaN, infinities and
// values out of range give -2147483648; anything else gives 0.
int32_t ReadIntegerField(lua_State* state, const char* key, std::string* readError = nullptr);

// False only for nil and false.
bool ReadBooleanField(lua_State* state, const char* key, std::string* readError = nullptr);

// Reads "color": false (color untouched) when it is nil; otherwise its entries 1 to 3, as far as
// its length goes, overwrite the matching slots, and the result is true.
bool ReadColorField(lua_State* state, int32_t (&color)[3], std::string* readError = nullptr);

void CloseScriptState(lua_State* state);

// The nearest signed 32-bit integer, halves to the even neighbour; -2147483648 for NaN, infinities
// and values whose nearest integer does not fit.
int32_t NearestInteger(double value);
