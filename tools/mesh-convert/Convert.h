// Model files (OBJ, glTF, PLY, STL and the rest Assimp reads) to the viewer's mesh, in its own frame.
#pragma once

#include <string>
#include <vector>

#include "MeshFormat.h"

namespace meshconvert {

enum class Normals {
  kKeep,    // the file's own; those it lacks are made as kSmooth makes them
  kSmooth,  // made from the faces, averaged where faces meet at less than the crease angle
  kFlat,    // each triangle's own (its corners become vertices of their own)
};

struct Options {
  float fit = 0.0f;       // > 0: scale so the longest side is this long, centred on x and z, standing on ground
  float ground = -1.5f;   // with fit: the y of the model's lowest point
  bool flipV = true;      // the source's v runs up (OpenGL); the viewer's textures run down
  bool zUp = false;       // the source's up axis is +z (else +y)
  bool flip = false;      // reverse every triangle: the source's fronts are its backs
  Normals normals = Normals::kKeep;
  float creaseDegrees = 60.0f;  // faces meeting at more than this keep a hard edge
  double timeLimit = 60;  // seconds the import may take before it is stopped
};

// The diffuse texture of the model's main material, as the import found it.
struct ModelTexture {
  enum class Kind { kNone, kFile, kEncoded, kTexels } kind = Kind::kNone;
  std::string file;                     // kFile: the path the model names, as it names it
  std::vector<std::uint8_t> bytes;      // kEncoded: an image file's bytes; kTexels: blue, green, red, alpha
  std::uint32_t width = 0, height = 0;  // kTexels
};

// Model files larger than this are refused before the import library sees them.
inline constexpr std::uint64_t kModelLimit = 2ull << 30;

// Imports path and converts it: right-handed (+z towards the viewer, counter-clockwise fronts) becomes
// left-handed (+z into the screen, clockwise fronts) by mirroring z and reversing each triangle.
// The import library runs in a child process under options.timeLimit, so that a file it crashes or hangs
// on becomes an error here. `warning` is set when most faces point inwards. The messages leave the path
// to the caller.
bool ConvertFile(const std::string& path, const Options& options, meshformat::Mesh& mesh, ModelTexture& texture,
                 std::string& warning, std::string& error);

// Writes a material file for the converted model: the shipped lit shaders (model 3.0, the cat's) and the
// model's texture as a PNG beside the material (NAME.mat.lua, NAME.png), or a white one when it has none
// or it cannot be read (then `warning` says why). `error` is "PATH: error: MESSAGE" for the file that failed.
bool WriteMaterial(const std::string& modelPath, const std::string& materialPath, const ModelTexture& texture,
                   std::string& warning, std::string& error);

// The share (0 to 1) of the faces that turn their fronts towards the middle of the mesh's bounds, of
// those that turn clearly one way or the other; 0 when none does.
double InwardShare(const meshformat::Mesh& mesh);

// Makes normals as options.normals says; hasNormal tells which vertices brought one from the file.
// Vertices whose corners get different normals are split.
void MakeNormals(meshformat::Mesh& mesh, const std::vector<bool>& hasNormal, Normals normals, float creaseDegrees);

}  // namespace meshconvert
