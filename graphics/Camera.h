// The scene's camera, moved by the W, A, S and D keys.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

struct Camera {
  D3DXVECTOR3 eye;
  D3DXVECTOR3 lookAt;
  D3DXVECTOR3 up;
  D3DXMATRIX view;
};

// The one camera: eye (0, 0, -10) looking at the origin, y up, view all zeros until the first update.
extern Camera camera;

// Units per second on each moved axis.
constexpr float cameraSpeed = 3.0f;

// A/D move the eye along x, S/W along y (the later key of a pair wins), then the view is rebuilt.
void UpdateCamera(float elapsedSeconds);
