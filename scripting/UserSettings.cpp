// Loads settings.ini through the script host into the one settings record, retrying failed loads.
#include "scripting/UserSettings.h"

#include <windows.h>

#include <string>

#include "scripting/ScriptHost.h"

// Answers queries for the window size and the full-screen flag from one global record, filled at
// the first query. Loading runs the settings file as a Lua chunk whose globals land in a table
// made for it, and three fields of that table are then copied into the record. Only a load that
// succeeded sets settingsLoaded, so after a failure the next getter loads again and shows its
// message again.
UserSettings userSettings;

namespace {

const char* const settingsPath = "settings.ini";

void ShowSettingsMessage(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "No User Settings", MB_ICONERROR);
}

// Takes the error message on top of the stack as text and pops it.
std::string PopMessage(lua_State* state) {
  // The text is copied before the pop, after which Lua may collect the string.
  const char* message = lua_tostring(state, -1);
  std::string text = message != nullptr ? message : "";
  lua_pop(state, 1);
  return text;
}

// Loads and runs settings.ini with the environment table on top; the table is alone on top again
// when it returns. A missing file is no failure.
bool LoadSettingsFile(lua_State* state, bool& fileFound) {
  const int loadStatus = LoadScriptFile(state, settingsPath);
  if (loadStatus != LUA_OK) {
    fileFound = false;
    const std::string message = PopMessage(state);
    if (loadStatus == LUA_ERRFILE) {
      // LUA_ERRFILE stands for a missing file as well as an unreadable one; only the second, where
      // the file has attributes, gets a message.
      if (GetFileAttributesA(settingsPath) == INVALID_FILE_ATTRIBUTES) return true;
      ShowSettingsMessage(std::string("User settings file ") + settingsPath +
                          " exists but couldn't be opened or read: " + message);
    } else if (loadStatus == LUA_ERRSYNTAX) {
      ShowSettingsMessage(std::string("Syntax error in ") + settingsPath + ": " + message);
    } else {
      ShowSettingsMessage("Error loading user settings file: " + message);
    }
    return false;
  }
  fileFound = true;

  if (!SetChunkEnvironment(state)) {
    ShowSettingsMessage(std::string("Internal error setting the Lua environment for ") + settingsPath +
                        "... This should never happen");
    // The failed call left a copy of the table above the chunk, so two values go: the copy and the
    // chunk.
    lua_pop(state, 2);
    return false;
  }

  const int runStatus = RunScript(state, 0);
  if (runStatus == LUA_OK) return true;
  const std::string message = PopMessage(state);
  if (runStatus == LUA_ERRRUN) {
    ShowSettingsMessage(std::string("Error in ") + settingsPath + ": " + message);
  } else {
    ShowSettingsMessage("Error processing user settings file: " + message);
  }
  return false;
}

bool ReadSettingsValues(lua_State* state) {
  userSettings.height = ReadIntegerField(state, "height");
  userSettings.width = ReadIntegerField(state, "width");
  userSettings.fullScreen = ReadBooleanField(state, "fullscreen");
  return true;
}

}  // namespace

bool LoadUserSettings() {
  if (userSettings.settingsLoaded) return true;

  lua_State* state = CreateScriptState();
  if (state == nullptr) {
    ShowSettingsMessage("Failed to create a new Lua state");
    return false;
  }

  lua_newtable(state);  // the chunk's environment
  bool fileFound = false;
  // The fields are read only after a file has run. With no file the table is empty, and reading it
  // would put 0 over the default 640 and 480.
  bool succeeded = LoadSettingsFile(state, fileFound) && (!fileFound || ReadSettingsValues(state));
  lua_pop(state, 1);

  const int itemsLeft = lua_gettop(state);
  if (itemsLeft != 0) {
    ShowSettingsMessage("There are still " + std::to_string(itemsLeft) +
                        " items in the Lua stack when the Lua state is being closed");
    succeeded = false;
  }

  CloseScriptState(state);
  userSettings.settingsLoaded = succeeded;
  return succeeded;
}

int32_t GetWidth() {
  LoadUserSettings();
  return userSettings.width;
}

int32_t GetHeight() {
  LoadUserSettings();
  return userSettings.height;
}

bool IsFullScreen() {
  LoadUserSettings();
  return userSettings.fullScreen;
}
