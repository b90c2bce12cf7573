// Script access over the stock Lua 5.2 library: states, loads, runs, protected field reads and the
// "file(line): error: " form of error places.
#include "scripting/ScriptHost.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace {

// The library names a chunk in its messages with at most LUA_IDSIZE - 1 characters; ours show a
// path of up to 259 characters whole.
constexpr size_t stockIdentifierSize = LUA_IDSIZE;
constexpr size_t fullIdentifierSize = 260;

// Lua's rule for turning a file chunk's source ("@" + path) into the identifier in messages, for
// an identifier buffer of size bytes: the whole path when it fits, else "..." and its tail.
std::string ChunkIdentifier(const std::string& source, size_t size) {
  if (source.size() <= size) return source.substr(1);
  return "..." + source.substr(source.size() - (size - 4));
}

// The file chunks each state has loaded, newest last. The library's messages carry only the
// shortened identifier; this is where the full one is found again. Made at first use, since the
// first settings load runs during static initialisation.
std::map<const lua_State*, std::vector<std::string>>& LoadedSources() {
  static std::map<const lua_State*, std::vector<std::string>> sources;
  return sources;
}

void RememberSource(const lua_State* state, const std::string& source) {
  try {
    std::vector<std::string>& sources = LoadedSources()[state];
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
    sources.push_back(source);
  } catch (...) {
    // Without the record the message keeps the library's own place; nothing else depends on it.
  }
}

// The source of the function on top of the stack, when it is a file chunk.
std::string FunctionSource(lua_State* state) {
  if (!lua_isfunction(state, -1)) return {};
  lua_Debug info;
  lua_pushvalue(state, -1);
  if (lua_getinfo(state, ">S", &info) == 0 || info.source == nullptr || info.source[0] != '@') return {};
  return info.source;
}

int PushTextInside(lua_State* state) {
  const auto* text = static_cast<const std::string*>(lua_touserdata(state, 1));
  lua_pushlstring(state, text->data(), text->size());
  return 1;
}

// Pushes one value: text, or the message of the memory error that pushing it met.
int PushText(lua_State* state, const std::string& text) {
  lua_pushcfunction(state, PushTextInside);
  lua_pushlightuserdata(state, const_cast<std::string*>(&text));
  return lua_pcall(state, 1, 1, 0);
}

// Matches "identifier:line: " at the start of message; gives the position after it and the line.
bool MatchPlace(const std::string& message, const std::string& identifier, size_t& restStart, std::string& line) {
  if (message.compare(0, identifier.size(), identifier) != 0) return false;
  size_t position = identifier.size();
  if (position >= message.size() || message[position] != ':') return false;
  const size_t lineStart = ++position;
  if (position < message.size() && message[position] == '-') ++position;
  const size_t digitsStart = position;
  while (position < message.size() && message[position] >= '0' && message[position] <= '9') ++position;
  if (position == digitsStart || message.compare(position, 2, ": ") != 0) return false;
  line = message.substr(lineStart, position - lineStart);
  restStart = position + 2;
  return true;
}

// Rewrites the place at the start of the message on top from the library's "id:line: " into
// "identifier(line): error: ", trying the given source first, then what the state loaded.
void RewritePlace(lua_State* state, const std::string& preferredSource) {
  if (lua_type(state, -1) != LUA_TSTRING) return;
  try {
    size_t length = 0;
    const char* text = lua_tolstring(state, -1, &length);
    const std::string message(text, length);
    std::vector<std::string> candidates;
    if (!preferredSource.empty()) candidates.push_back(preferredSource);
    if (auto found = LoadedSources().find(state); found != LoadedSources().end()) {
      candidates.insert(candidates.end(), found->second.rbegin(), found->second.rend());
    }
    for (const std::string& source : candidates) {
      size_t restStart = 0;
      std::string line;
      if (!MatchPlace(message, ChunkIdentifier(source, stockIdentifierSize), restStart, line)) continue;
      const std::string rewritten =
          ChunkIdentifier(source, fullIdentifierSize) + "(" + line + "): error: " + message.substr(restStart);
      if (!lua_checkstack(state, 3)) return;
      if (PushText(state, rewritten) == LUA_OK) {
        lua_replace(state, -2);
      } else {
        lua_pop(state, 1);  // out of memory: the message keeps its stock place
      }
      return;
    }
  } catch (...) {
    // Out of memory while building the text: the message keeps its stock place.
  }
}

struct LoadRequest {
  const char* path;
  int status;
};

int LoadInside(lua_State* state) {
  auto* request = static_cast<LoadRequest*>(lua_touserdata(state, 1));
  request->status = luaL_loadfile(state, request->path);
  return 1;
}

// Runs reader protected, with a copy of the table on top and request as its two arguments, and
// keeps results of its values. On an error the stack is as it was and readError gets the message.
int CallReader(lua_State* state, lua_CFunction reader, void* request, int results, std::string* readError) {
  if (readError != nullptr) readError->clear();
  int status = LUA_OK;
  if (lua_gettop(state) < 1) {
    status = LUA_ERRRUN;
    if (readError != nullptr) *readError = "no table on the script stack to read from";
  } else if (!lua_checkstack(state, 3)) {
    status = LUA_ERRMEM;
    if (readError != nullptr) *readError = "not enough memory";
  } else {
    lua_pushcfunction(state, reader);
    lua_pushvalue(state, -2);
    lua_pushlightuserdata(state, request);
    status = lua_pcall(state, 2, results, 0);
    if (status != LUA_OK) {
      if (readError != nullptr) {
        const char* message = lua_tostring(state, -1);
        try {
          *readError = message != nullptr ? message : "error without a message";
        } catch (...) {
        }
      }
      lua_pop(state, 1);
    }
  }
  return status;
}

struct FieldRequest {
  const char* key;
  int32_t integer;
  bool boolean;
};

int ReadStringInside(lua_State* state) {
  auto* request = static_cast<FieldRequest*>(lua_touserdata(state, 2));
  lua_getfield(state, 1, request->key);
  // A number becomes text in this stack slot only; the table keeps the number.
  if (lua_type(state, -1) == LUA_TNUMBER) lua_tolstring(state, -1, nullptr);
  return 1;
}

// A number, or a string that Lua reads as one, to the nearest integer; anything else 0.
int32_t IntegerOfValue(lua_State* state, int index) {
  int isNumber = 0;
  const lua_Number number = lua_tonumberx(state, index, &isNumber);
  return isNumber != 0 ? NearestInteger(static_cast<double>(number)) : 0;
}

int ReadIntegerInside(lua_State* state) {
  auto* request = static_cast<FieldRequest*>(lua_touserdata(state, 2));
  lua_getfield(state, 1, request->key);
  request->integer = IntegerOfValue(state, -1);
  return 0;
}

int ReadBooleanInside(lua_State* state) {
  auto* request = static_cast<FieldRequest*>(lua_touserdata(state, 2));
  lua_getfield(state, 1, request->key);
  request->boolean = lua_toboolean(state, -1) != 0;
  return 0;
}

struct ColorRequest {
  bool present;
  int count;
  int32_t color[3];
};

int ReadColorInside(lua_State* state) {
  auto* request = static_cast<ColorRequest*>(lua_touserdata(state, 2));
  lua_getfield(state, 1, "color");
  if (lua_isnil(state, -1)) {
    request->present = false;
    return 0;
  }
  const int length = luaL_len(state, -1);
  const int count = std::min(length, 3);
  for (int i = 1; i <= count; ++i) {
    lua_pushinteger(state, i);
    lua_gettable(state, -2);
    request->color[i - 1] = IntegerOfValue(state, -1);
    lua_pop(state, 1);
  }
  request->present = true;
  request->count = std::max(count, 0);
  return 0;
}

}  // namespace

lua_State* CreateScriptState() { return luaL_newstate(); }

int LoadScriptFile(lua_State* state, const char* path) {
  // One value is pushed in every outcome, so there must be room for it and the protected call.
  if (!lua_checkstack(state, 3)) return LUA_ERRMEM;
  const std::string source = std::string("@") + path;
  RememberSource(state, source);

  // Some systems open a directory for reading and fail only at the first read; it is a file
  // that cannot be opened, as it is where the scripts are meant to run.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    const std::string message = std::string("cannot open ") + path + ": " + std::strerror(EISDIR);
    return PushText(state, message) == LUA_OK ? LUA_ERRFILE : LUA_ERRMEM;
  }

  LoadRequest request{path, LUA_OK};
  lua_pushcfunction(state, LoadInside);
  lua_pushlightuserdata(state, &request);
  if (lua_pcall(state, 1, 1, 0) != LUA_OK) return LUA_ERRMEM;  // only memory can fail outside the load

  if (request.status == LUA_OK) {
    // A precompiled chunk names the source it was compiled from; its messages use that name.
    const std::string chunkSource = FunctionSource(state);
    if (!chunkSource.empty() && chunkSource != source) RememberSource(state, chunkSource);
  } else if (request.status == LUA_ERRSYNTAX) {
    RewritePlace(state, source);
  }
  return request.status;
}

int RunScript(lua_State* state, int resultCount) {
  if (lua_gettop(state) < 1) {
    if (!lua_checkstack(state, 3)) return LUA_ERRMEM;
    return PushText(state, "attempt to call a no value value") == LUA_OK ? LUA_ERRRUN : LUA_ERRMEM;
  }
  std::string source;
  try {
    source = FunctionSource(state);
  } catch (...) {
  }
  const int status = lua_pcall(state, 0, resultCount, 0);
  if (status != LUA_OK) RewritePlace(state, source);
  return status;
}

bool SetChunkEnvironment(lua_State* state) {
  if (lua_gettop(state) < 2) {
    // No table and chunk to work on: leave the one extra value the caller pops.
    if (lua_checkstack(state, 1)) lua_pushnil(state);
    return false;
  }
  lua_pushvalue(state, -2);
  // lua_setupvalue pops the copy only when the chunk has a first upvalue.
  return lua_setupvalue(state, -2, 1) != nullptr;
}

std::optional<std::string> ReadStringField(lua_State* state, const char* key, std::string* readError) {
  FieldRequest request{key, 0, false};
  if (CallReader(state, ReadStringInside, &request, 1, readError) != LUA_OK) return std::nullopt;
  std::optional<std::string> result;
  if (lua_type(state, -1) == LUA_TSTRING) {
    try {
      result = std::string(lua_tostring(state, -1));
    } catch (...) {
      if (readError != nullptr) *readError = "not enough memory";
    }
  }
  lua_pop(state, 1);
  return result;
}

int32_t ReadIntegerField(lua_State* state, const char* key, std::string* readError) {
  FieldRequest request{key, 0, false};
  if (CallReader(state, ReadIntegerInside, &request, 0, readError) != LUA_OK) return 0;
  return request.integer;
}

bool ReadBooleanField(lua_State* state, const char* key, std::string* readError) {
  FieldRequest request{key, 0, false};
  if (CallReader(state, ReadBooleanInside, &request, 0, readError) != LUA_OK) return false;
  return request.boolean;
}

bool ReadColorField(lua_State* state, int32_t (&color)[3], std::string* readError) {
  // The caller's triple changes only when the whole read succeeds.
  ColorRequest request{false, 0, {color[0], color[1], color[2]}};
  if (CallReader(state, ReadColorInside, &request, 0, readError) != LUA_OK || !request.present) return false;
  for (int i = 0; i < request.count; ++i) color[i] = request.color[i];
  return true;
}

void CloseScriptState(lua_State* state) {
  if (state == nullptr) return;
  LoadedSources().erase(state);
  lua_close(state);
}

int32_t NearestInteger(double value) {
  constexpr int32_t outOfRange = -2147483647 - 1;
  // Also false for NaN. The bounds keep the floor within a 64-bit integer.
  if (!(value >= -2147483649.0 && value <= 2147483648.0)) return outOfRange;
  // Comparisons only, so that the result does not depend on the precision the floating-point unit
  // is set to (a Direct3D device may switch it to single precision).
  const double below = std::floor(value);
  const double halfway = below + 0.5;
  int64_t nearest = static_cast<int64_t>(below);
  if (value > halfway || (value == halfway && (nearest & 1) != 0)) ++nearest;
  if (nearest < -2147483648LL || nearest > 2147483647LL) return outOfRange;
  return static_cast<int32_t>(nearest);
}
