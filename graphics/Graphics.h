// The graphics module: the Direct3D interface, the device and the scene's objects.
#pragma once

#include <windows.h>

bool InitializeGraphics(HWND window);
void RenderFrame();
void ShutDownGraphics();
