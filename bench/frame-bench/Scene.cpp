// The benchmark's scene: the viewer's meshes, shaders, textures, camera, lights and materials.
#include "Scene.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "MeshFormat.h"
#include "ToolCli.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace frame_bench {
namespace {

// The mesh tools' reader and checks (the messages mesh-info gives), then the viewer's own conversion into
// the vertex buffer's layout; the indices as they are. Both are made in place, front to back (a 36-byte vertex
// never overtakes the 48-byte one it is read from, nor the indices their old place), and the pages past them are
// given back.
bool LoadMesh(const std::string& path, Mesh& mesh, std::string& error) {
  std::vector<uint8_t>& bytes = mesh.storage;
  if (!meshformat::ReadFile(path, bytes, error)) {
    error = toolcli::FileErrorText(path, error);
    return false;
  }
  const meshformat::Check check = meshformat::CheckBytes(bytes);
  if (!check.valid) {
    error = toolcli::FileErrorText(path, check.problem);
    return false;
  }
  const size_t vertexCount = static_cast<size_t>(check.vertexCount);
  const size_t indexCount = 3 * static_cast<size_t>(check.triangleCount);
  uint8_t* base = bytes.data();
  for (size_t i = 0; i < vertexCount; ++i) {
    MeshFileVertex in;
    std::memcpy(&in, base + meshformat::kHeaderBytes + meshformat::kVertexBytes * i, sizeof in);
    WriteGpuVertices(&in, 1, base + sizeof(GpuVertex) * i);
  }
  const size_t indexOffset = sizeof(GpuVertex) * vertexCount;
  std::memmove(base + indexOffset, base + meshformat::kHeaderBytes + meshformat::kVertexBytes * vertexCount,
               indexCount * 4);
  const size_t used = indexOffset + indexCount * 4;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(base) + used + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(base) + bytes.size()) & ~(page - 1);  // whole pages of its own
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);  // never read again
  mesh.vertices = {reinterpret_cast<const GpuVertex*>(base), vertexCount};
  mesh.indices = {reinterpret_cast<const uint32_t*>(base + indexOffset), indexCount};
  return true;
}

bool LoadTexture(const std::string& path, Texture& texture, std::string& error) {
  int channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &texture.width, &texture.height, &channels, 4);
  if (!pixels) {
    error = toolcli::FileErrorText(path, "cannot read the image");
    return false;
  }
  texture.texels.resize(size_t(texture.width) * texture.height);
  for (size_t i = 0; i < texture.texels.size(); ++i) {
    const stbi_uc* p = pixels + 4 * i;
    texture.texels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
  stbi_image_free(pixels);
  return true;
}

bool LoadShader(const std::string& path, bool pixel, std::shared_ptr<const platform::shader::Program>& program,
                std::string& error) {
  std::vector<uint8_t> bytes;
  if (!toolcli::ReadFile(path, toolcli::kTextLimit, bytes, error)) {
    error = toolcli::FileErrorText(path, error);
    return false;
  }
  if (bytes.size() < 8 || bytes.size() % 4) {
    error = toolcli::FileErrorText(path, "not a shader");
    return false;
  }
  std::vector<uint32_t> tokens(bytes.size() / 4);
  std::memcpy(tokens.data(), bytes.data(), bytes.size());
  auto decoded = std::make_shared<platform::shader::Program>();
  if (!platform::shader::Decode(tokens.data(), tokens.size(), *decoded, error) ||
      !platform::shader::Validate(*decoded, error) || decoded->IsPixel() != pixel) {
    error = toolcli::FileErrorText(path, error);
    return false;
  }
  program = decoded;
  return true;
}

void Normalize(float v[3]) {
  float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) v[i] /= length;
}

}  // namespace

void Translation(float x, float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  out[12] = x;
}

namespace {

// The installed scene, seen from the program's own folder, else the source tree's.
std::string DataFolder() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string installed(self, static_cast<size_t>(length));
    installed.erase(installed.find_last_of('/') + 1);
    installed += FRAME_BENCH_INSTALLED_DATA;
    if (access((installed + "/plane.mesh").c_str(), R_OK) == 0) return installed;
  }
  return FRAME_BENCH_DATA;
}

}  // namespace

bool LoadScene(Scene& scene, const std::string& catPath, std::string& error) {
  const std::string data = DataFolder();
  if (!LoadMesh(catPath.empty() ? data + "/cat.mesh" : catPath, scene.cat, error) ||
      !LoadMesh(data + "/plane.mesh", scene.plane, error)) {
    return false;
  }
  if (!LoadShader(data + "/shaders/lit_vs2.vso", false, scene.stone.vertexShader, error) ||
      !LoadShader(data + "/shaders/lit_ps2.pso", true, scene.stone.pixelShader, error) ||
      !LoadShader(data + "/shaders/lit_vs3.vso", false, scene.fur.vertexShader, error) ||
      !LoadShader(data + "/shaders/lit_ps3.pso", true, scene.fur.pixelShader, error)) {
    return false;
  }
  if (!LoadTexture(data + "/textures/stone.png", scene.stone.texture, error) ||
      !LoadTexture(data + "/textures/fur.png", scene.fur.texture, error)) {
    return false;
  }
  scene.stone.colorRegister = 3;
  scene.fur.colorRegister = 4;
  const float fur[3] = {255, 244, 230};
  for (int i = 0; i < 3; ++i) scene.fur.color[i] = fur[i] / 255.0f;

  // The viewer's first frame: eye (0, 0, -10) looking at the origin, 60 degrees, 4:3, 0.1 to 100.
  float eye[3] = {0, 0, -10}, up[3] = {0, 1, 0};
  float z[3] = {-eye[0], -eye[1], -eye[2]};
  Normalize(z);
  float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
  Normalize(x);
  float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const float view[16] = {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
                          -dot(x, eye), -dot(y, eye), -dot(z, eye), 1};
  std::memcpy(scene.view, view, sizeof view);
  const float yScale = 1.0f / std::tan(3.14159265f / 6.0f), xScale = yScale / (4.0f / 3.0f);
  const float nearPlane = 0.1f, farPlane = 100.0f;
  const float projection[16] = {xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, farPlane / (farPlane - nearPlane), 1,
                                0, 0, -nearPlane * farPlane / (farPlane - nearPlane), 0};
  std::memcpy(scene.projection, projection, sizeof projection);
  return true;
}

}  // namespace frame_bench
