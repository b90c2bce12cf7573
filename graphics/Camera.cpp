// The camera's eye, moved by the W, A, S and D keys, and its view of the origin.
#include "graphics/Camera.h"

Camera camera = {
    D3DXVECTOR3(0.0f, 0.0f, -10.0f),
    D3DXVECTOR3(0.0f, 0.0f, 0.0f),
    D3DXVECTOR3(0.0f, 1.0f, 0.0f),
    D3DXMATRIX(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
};

namespace {

// The lowest bit only tells of a press since the last query; the key is down when any other is set.
bool IsKeyDown(int virtualKey) { return (GetAsyncKeyState(virtualKey) & 0xFFFE) != 0; }

}  // namespace

void UpdateCamera(float elapsedSeconds) {
  float xRate = 0.0f;
  float yRate = 0.0f;
  // Each key once, in this order; the later key of a pair wins.
  if (IsKeyDown('A')) xRate = -cameraSpeed;
  if (IsKeyDown('D')) xRate = cameraSpeed;
  if (IsKeyDown('S')) yRate = cameraSpeed;
  if (IsKeyDown('W')) yRate = -cameraSpeed;

  const float xStep = xRate * elapsedSeconds;
  const float yStep = yRate * elapsedSeconds;
  camera.eye.x = camera.eye.x + xStep;
  camera.eye.y = camera.eye.y + yStep;
  D3DXMatrixLookAtLH(&camera.view, &camera.eye, &camera.lookAt, &camera.up);
}
