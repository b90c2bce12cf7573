// Script access over the stock Lua 5.2 library: states with a memory limit, text-only loads, runs with
// an instruction limit, protected field reads and the "file(line): error: " form of error places.
#include "scripting/ScriptHost.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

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

// A script file comes from a data folder anyone may hand over, so each run is bounded: a script that
// never ends or that grows without bound fails like a run-time error. Real settings and material
// files stay far below both limits.
constexpr int instructionLimit = 10'000'000;
constexpr size_t memoryLimitMegabytes = 256;
constexpr size_t memoryLimit = memoryLimitMegabytes << 20;
// Above the limit, room for the message that tells a script hit it.
constexpr size_t messageHeadroom = size_t{1} << 20;

// What the host keeps for each of its states; the allocator's user data, so that it is found
// without allocating, even while an error is being raised.
struct StateRecord {
  size_t bytesInUse = 0;
  bool limitHit = false;        // an allocation was refused for the limit since the last load or run
  bool headroom = false;        // the limit's message is being made
  // The source ("@" + path) of the function that raised the last run-time error, or empty. A longer
  // source keeps "@" and its tail, which gives the same identifiers.
  char errorSource[512] = {};
};

void* LimitedAllocation(void* userData, void* block, size_t oldSize, size_t newSize) {
  auto* record = static_cast<StateRecord*>(userData);
  // Without a block, oldSize tells the kind of object, not a size.
  const size_t held = block != nullptr ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    record->bytesInUse -= held;
    return nullptr;
  }
  if (newSize > held) {
    const size_t limit = memoryLimit + (record->headroom ? messageHeadroom : 0);
    if (record->bytesInUse > limit || newSize - held > limit - record->bytesInUse) {
      record->limitHit = true;
      return nullptr;
    }
  }
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return newSize < held ? block : nullptr;  // Lua needs shrinking to succeed
  record->bytesInUse = record->bytesInUse - held + newSize;
  return moved;
}

StateRecord* RecordOf(lua_State* state) {
  void* userData = nullptr;
  return lua_getallocf(state, &userData) == LimitedAllocation ? static_cast<StateRecord*>(userData) : nullptr;
}

// The auxiliary library's default panic handler, which luaL_newstate would install.
int Panic(lua_State* state) {
  const char* message = lua_tostring(state, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message != nullptr ? message : "?");
  std::fflush(stderr);
  return 0;
}

// The count hook of a run: reached only when the run has used up its instructions. Raises the error
// at the running line, in the library's own "id:line: " form that RewritePlace turns into ours.
void StopAtInstructionLimit(lua_State* state, lua_Debug* info) {
  if (lua_getinfo(state, "Sl", info) != 0 && info->currentline > 0) {
    lua_pushfstring(state, "%s:%d: instruction limit reached (%d instructions)", info->short_src, info->currentline,
                    instructionLimit);
  } else {
    lua_pushfstring(state, "instruction limit reached (%d instructions)", instructionLimit);
  }
  lua_error(state);
}

// The message handler of a run: notes the source of the function that raised the error (level 1),
// while it is still on the stack, and leaves the message as it is. Allocates nothing.
int NoteErrorSource(lua_State* state) {
  StateRecord* record = RecordOf(state);
  if (record == nullptr) return 1;
  record->errorSource[0] = '\0';
  lua_Debug info;
  if (lua_getstack(state, 1, &info) == 0 || lua_getinfo(state, "S", &info) == 0 || info.source == nullptr ||
      info.source[0] != '@')
    return 1;
  const size_t length = std::strlen(info.source);
  constexpr size_t room = sizeof record->errorSource - 1;
  if (length <= room) {
    std::memcpy(record->errorSource, info.source, length + 1);
  } else {
    record->errorSource[0] = '@';
    std::memcpy(record->errorSource + 1, info.source + length - (room - 1), room);  // the tail and its zero
  }
  return 1;
}

// The source of the function on top of the stack, when it is a file chunk.
std::string FunctionSource(lua_State* state) {
  if (!lua_isfunction(state, -1) || !lua_checkstack(state, 1)) return {};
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
// "identifier(line): error: ", when id is the shortened identifier of source.
void RewritePlace(lua_State* state, const std::string& source) {
  if (source.empty() || lua_type(state, -1) != LUA_TSTRING) return;
  try {
    size_t length = 0;
    const char* text = lua_tolstring(state, -1, &length);
    const std::string message(text, length);
    size_t restStart = 0;
    std::string line;
    if (!MatchPlace(message, ChunkIdentifier(source, stockIdentifierSize), restStart, line)) return;
    const std::string rewritten =
        ChunkIdentifier(source, fullIdentifierSize) + "(" + line + "): error: " + message.substr(restStart);
    if (!lua_checkstack(state, 3)) return;
    if (PushText(state, rewritten) == LUA_OK) {
      lua_replace(state, -2);
    } else {
      lua_pop(state, 1);  // out of memory: the message keeps its stock place
    }
  } catch (...) {
    // Out of memory while building the text: the message keeps its stock place.
  }
}

// Replaces the message on top with "identifier: " + text (text alone without a source), for what
// has no line to name.
void ReplaceWithFileMessage(lua_State* state, const std::string& source, const char* text) {
  StateRecord* record = RecordOf(state);
  try {
    const std::string message = source.empty() ? text : ChunkIdentifier(source, fullIdentifierSize) + ": " + text;
    if (!lua_checkstack(state, 3)) return;
    if (record != nullptr) record->headroom = true;
    if (PushText(state, message) == LUA_OK) {
      lua_replace(state, -2);
    } else {
      lua_pop(state, 1);  // the library's own message stays
    }
  } catch (...) {
  }
  if (record != nullptr) record->headroom = false;
}

std::string MemoryLimitText() {
  return "error: memory limit reached (" + std::to_string(memoryLimitMegabytes) + " MB)";
}

struct LoadRequest {
  const char* path;
  int status;
};

int LoadInside(lua_State* state) {
  auto* request = static_cast<LoadRequest*>(lua_touserdata(state, 1));
  // Text only: the library does not check precompiled chunks, and a crafted one corrupts the process.
  request->status = luaL_loadfilex(state, request->path, "t");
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

lua_State* CreateScriptState() {
  auto* record = new (std::nothrow) StateRecord{};
  if (record == nullptr) return nullptr;
  lua_State* state = lua_newstate(LimitedAllocation, record);
  if (state == nullptr) {
    delete record;
    return nullptr;
  }
  lua_atpanic(state, Panic);
  return state;
}

int LoadScriptFile(lua_State* state, const char* path) {
  // One value is pushed in every outcome, so there must be room for it and the protected call.
  if (!lua_checkstack(state, 3)) {
    if (!lua_checkstack(state, 1)) return LUA_ERRMEM;  // not even the caller's one slot
    // The library keeps this text for its own memory errors, so pushing it makes no new string.
    lua_pushstring(state, "not enough memory");
    return LUA_ERRMEM;
  }
  const std::string source = std::string("@") + path;
  StateRecord* record = RecordOf(state);
  if (record != nullptr) record->limitHit = false;

  // Only a regular file is read. A directory may open and fail at the first read; a FIFO or a
  // device would block the open or never end; both are files that cannot be opened.
  std::error_code error;
  const std::filesystem::file_type kind = std::filesystem::status(path, error).type();
  if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found &&
      kind != std::filesystem::file_type::none) {
    const char* reason = kind == std::filesystem::file_type::directory ? std::strerror(EISDIR) : "Not a regular file";
    const std::string message = std::string("cannot open ") + path + ": " + reason;
    return PushText(state, message) == LUA_OK ? LUA_ERRFILE : LUA_ERRMEM;
  }

  LoadRequest request{path, LUA_OK};
  lua_pushcfunction(state, LoadInside);
  lua_pushlightuserdata(state, &request);
  if (lua_pcall(state, 1, 1, 0) != LUA_OK) return LUA_ERRMEM;  // only memory can fail outside the load

  if (request.status == LUA_ERRSYNTAX) {
    const char* message = lua_tostring(state, -1);
    if (message != nullptr && std::strcmp(message, "attempt to load a binary chunk (mode is 't')") == 0) {
      ReplaceWithFileMessage(state, source, "precompiled chunks are not accepted");
    } else {
      RewritePlace(state, source);
    }
  } else if (request.status == LUA_ERRMEM && record != nullptr && record->limitHit) {
    ReplaceWithFileMessage(state, source, MemoryLimitText().c_str());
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
  StateRecord* record = RecordOf(state);
  if (record != nullptr) {
    record->limitHit = false;
    record->errorSource[0] = '\0';
  }
  // The handler goes below the chunk; without room for it the run goes on without it.
  const int chunk = lua_gettop(state);
  const bool handled = record != nullptr && lua_checkstack(state, 1);
  if (handled) {
    lua_pushcfunction(state, NoteErrorSource);
    lua_insert(state, chunk);
  }
  lua_sethook(state, StopAtInstructionLimit, LUA_MASKCOUNT, instructionLimit);
  int status = lua_pcall(state, 0, resultCount, handled ? chunk : 0);
  lua_sethook(state, nullptr, 0, 0);
  if (handled) lua_remove(state, chunk);

  if (status == LUA_ERRMEM && record != nullptr && record->limitHit) {
    status = LUA_ERRRUN;
    ReplaceWithFileMessage(state, source, MemoryLimitText().c_str());
  } else if (status != LUA_OK) {
    // The failing function may come from another file than the chunk; the handler saw which.
    std::string failingSource = source;
    if (record != nullptr && record->errorSource[0] != '\0') {
      try {
        failingSource = record->errorSource;
      } catch (...) {
      }
    }
    RewritePlace(state, failingSource);
  }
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
  StateRecord* record = RecordOf(state);
  lua_close(state);
  delete record;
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
