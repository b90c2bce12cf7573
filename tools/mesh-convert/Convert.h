// Model files (OBJ, glTF, PLY, STL and the rest Assimp reads) to the viewer's mesh, in its own frame.
#pragma once

#include <string>

#include "MeshFormat.h"

namespace meshconvert {

struct Options {
  float fit = 0.0f;       // > 0: scale so the longest side is this long, centred on x and z, standing on ground
  float ground = -1.5f;   // with fit: the y of the model's lowest point
  bool flipV = true;      // the source's v runs up (OpenGL); the viewer's textures run down
  double timeLimit = 60;  // seconds the import may take before it is stopped
};

// Model files larger than this are refused before the import library sees them.
inline constexpr std::uint64_t kModelLimit = 2ull << 30;

// Imports path and converts it: right-handed (+z towards the viewer, counter-clockwise fronts) becomes
// left-handed (+z into the screen, clockwise fronts) by mirroring z and reversing each triangle.
// The import library runs in a child process under options.timeLimit, so that a file it crashes or hangs
// on becomes an error here. The message leaves the path to the caller.
bool ConvertFile(const std::string& path, const Options& options, meshformat::Mesh& mesh, std::string& error);

}  // namespace meshconvert
