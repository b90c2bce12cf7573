// Fuzzes script files through ScriptHost as the viewer runs them: text only, within the instruction
// and memory limits. The first byte picks the use: settings (a fresh state, an environment table,
// the three values read) or material (the file run twice in one state, as the shared material
// state sees a second file, and its table's fields read).
#include <lua.hpp>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scripting/ScriptHost.h"

namespace {

// One file per process, rewritten for every input: LoadScriptFile reads files by path.
const std::string& ScriptPath() {
  static const std::string path = [] {
    static char folder[] = "/tmp/fuzz-script-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] {
      std::remove((std::string(folder) + "/input.lua").c_str());
      rmdir(folder);
    });
    return std::string(folder) + "/input.lua";
  }();
  return path;
}

void WriteInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(ScriptPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

void RunAsSettings(lua_State* state, const char* path) {
  lua_newtable(state);
  if (LoadScriptFile(state, path) != LUA_OK) {
    lua_pop(state, 2);
    return;
  }
  if (!SetChunkEnvironment(state)) {
    lua_pop(state, 3);
    return;
  }
  if (RunScript(state, 0) != LUA_OK) {
    lua_pop(state, 2);
    return;
  }
  std::string error;
  ReadIntegerField(state, "width", &error);
  ReadIntegerField(state, "height", &error);
  ReadBooleanField(state, "fullscreen", &error);
  lua_pop(state, 1);
}

void RunAsMaterial(lua_State* state, const char* path) {
  const int bottom = lua_gettop(state);
  if (LoadScriptFile(state, path) == LUA_OK && RunScript(state, LUA_MULTRET) == LUA_OK && lua_gettop(state) > bottom &&
      lua_istable(state, -1)) {
    std::string error;
    for (const char* key : {"vs_path", "ps_path", "texture", "sampler"}) ReadStringField(state, key, &error);
    int32_t color[3] = {255, 255, 255};
    ReadColorField(state, color, &error);
  }
  lua_settop(state, bottom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool settings = (data[0] & 1) != 0;
  WriteInput(data + 1, size - 1);
  lua_State* state = CreateScriptState();
  if (state == nullptr) return 0;
  if (settings) {
    RunAsSettings(state, ScriptPath().c_str());
  } else {
    RunAsMaterial(state, ScriptPath().c_str());
    RunAsMaterial(state, ScriptPath().c_str());
  }
  if (lua_gettop(state) != 0) std::abort();  // every path leaves the stack as it found it
  CloseScriptState(state);
  return 0;
}
