// The benchmark's scene: the viewer's meshes, shaders, textures, camera, lights and materials.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "graphics/Mesh.h"
#include "shader/program.h"

namespace frame_bench {

// A mesh as the viewer's vertex and index buffers hold it (GpuVertex: the viewer's 36-byte vertex), both in
// the memory the file was read into: a big mesh costs its buffers and no second copy.
struct Mesh {
  std::vector<uint8_t> storage;
  std::span<const GpuVertex> vertices;
  std::span<const uint32_t> indices;
};

struct Texture {
  int width = 0, height = 0;
  std::vector<uint32_t> texels;  // 0xAARRGGBB
};

struct Material {
  std::shared_ptr<const platform::shader::Program> vertexShader, pixelShader;
  int colorRegister = 3;  // g_color_perMaterial
  float color[3] = {1, 1, 1};
  Texture texture;
};

struct Object {
  const Mesh* mesh;
  const Material* material;
  float x;
};

struct Scene {
  Mesh plane, cat;
  Material stone, fur;
  float view[16];
  float projection[16];
  float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  float lightColor[4] = {0.8f, 0.8f, 0.8f, 1.0f};
  float lightDirection[3] = {1.0f, -1.0f, 1.0f};
  // What a frame draws: the whole scene, or only the ground or only the cats (to measure them apart).
  enum class Part { kAll, kGround, kCats } part = Part::kAll;
  std::vector<Object> Objects() const {
    std::vector<Object> objects;
    if (part != Part::kCats) objects.push_back({&plane, &stone, 0.0f});
    if (part != Part::kGround) {
      objects.push_back({&cat, &fur, 3.0f});
      objects.push_back({&cat, &fur, -3.0f});
    }
    return objects;
  }
};

// Loads the scene from the data folder, the cat from catPath when it is not empty; false with a message.
bool LoadScene(Scene& scene, const std::string& catPath, std::string& error);

// Row-by-row 4x4 translation by (x, 0, 0).
void Translation(float x, float out[16]);

}  // namespace frame_bench
