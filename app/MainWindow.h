// The main window: its record, the message pump with the frame loop, and its window procedure.
#pragma once

#include <windows.h>

#include <cstdint>

struct MainWindow {
  HWND windowHandle = nullptr;
  HINSTANCE instance = nullptr;
  int32_t showCommand = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool fullScreen = false;
  const char* className = nullptr;
  const char* title = nullptr;

  // Registers the class, creates and shows the window, starts the graphics and pumps messages,
  // running a frame whenever the queue is empty. Returns the quit message's code, or 1 when the
  // start-up failed.
  int Run();
};

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
