// Model files (OBJ, glTF, PLY, STL and the rest Assimp reads) to the viewer's mesh, in its own frame.
#pragma once

#include <string>

#include "MeshFormat.h"

namespace meshconvert {

struct Options {
  float fit = 0.0f;       // > 0: scale so the longest side is this long, centred on x and z, standing on ground
  float ground = -1.5f;   // with fit: the y of the model's lowest point
  bool flipV = true;      // the source's v runs up (OpenGL); the viewer's textures run down
};

// Imports path and converts it: right-handed (+z towards the viewer, counter-clockwise fronts) becomes
// left-handed (+z into the screen, clockwise fronts) by mirroring z and reversing each triangle.
bool ConvertFile(const std::string& path, const Options& options, meshformat::Mesh& mesh, std::string& error);

}  // namespace meshconvert
