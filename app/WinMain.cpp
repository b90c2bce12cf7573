// The program's entry point: the main window from the user settings, run until it quits.
#include <windows.h>

#include <memory>

#include "app/MainWindow.h"
#include "scripting/UserSettings.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/, int showCommand) {
  auto window = std::make_unique<MainWindow>();
  window->instance = instance;
  window->showCommand = showCommand;
  window->x = 0;
  window->y = 0;
  window->width = GetWidth();
  window->height = GetHeight();
  window->fullScreen = IsFullScreen();
  window->className = "Window Class";
  window->title = "My Game Window";
  const int exitCode = window->Run();
  window.reset();
  return exitCode;
}
