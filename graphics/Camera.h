// The scene's camera, moved by the W, A, S and D keys.
#pragma once

void UpdateCamera(float elapsedSeconds);
