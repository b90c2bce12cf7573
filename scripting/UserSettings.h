// The user's settings from settings.ini: window size and full-screen flag, loaded at the first query.
#pragma once

#include <cstdint>

struct UserSettings {
  int32_t width = 640;
  int32_t height = 480;
  bool fullScreen = false;
  bool settingsLoaded = false;
};

// The one process-wide record.
extern UserSettings userSettings;

// Loads settings.ini unless a load has already succeeded; every failure is shown in a message box
// and the load is tried again at the next query.
bool LoadUserSettings();

// Each query first calls LoadUserSettings, then returns the current value whatever it gave.
int32_t GetWidth();
int32_t GetHeight();
bool IsFullScreen();
