// The fixed scene: three meshes, three materials, the lights and projection, and a frame's three draws.
#include "graphics/Scene.h"

#include <cstdio>
#include <new>

#include "graphics/Camera.h"
#include "graphics/Graphics.h"
#include "graphics/Material.h"
#include "graphics/Mesh.h"

SceneLights sceneLights = {};
D3DXMATRIX projection(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
D3DXMATRIX modelToWorld(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                        0.0f);

namespace {

constexpr float fieldOfView = D3DX_PI / 3.0f;
// Fixed, whatever the window's size.
constexpr float aspectRatio = 4.0f / 3.0f;
constexpr float nearPlane = 0.1f;
constexpr float farPlane = 100.0f;

// A record that cannot be made is a load that failed, told in the form of that file's other load
// failures. The text is made without the heap, which has just run out.
void ReportNoRecord(const char* kind, const char* path, const char* caption) {
  char text[512];
  std::snprintf(text, sizeof text, "The %s file %s could not be loaded: not enough memory", kind, path);
  MessageBoxA(graphics.ownerWindow, text, caption, MB_ICONERROR);
}

bool LoadSceneMesh(Mesh*& slot, const char* path) {
  slot = new (std::nothrow) Mesh{};
  if (slot == nullptr) {
    ReportNoRecord("mesh", path, "No Mesh");
    return false;
  }
  if (!LoadMeshFile(slot, path)) return false;
  return UploadMesh(slot);
}

void LoadSceneMaterial(Material*& slot, const char* path) {
  slot = new (std::nothrow) Material{};
  if (slot == nullptr) {
    ReportNoRecord("material", path, "No Material");
    return;
  }
  LoadMaterial(slot, path);
}

}  // namespace

bool LoadScene() {
  if (!LoadSceneMesh(graphics.cubeMesh, "data/cube.mesh")) return false;
  if (!LoadSceneMesh(graphics.planeMesh, "data/plane.mesh")) return false;
  if (!LoadSceneMesh(graphics.catMesh, "data/cat.mesh")) return false;

  LoadSceneMaterial(graphics.woodMaterial, "data/wood.mat.lua");
  LoadSceneMaterial(graphics.stoneMaterial, "data/stone.mat.lua");
  LoadSceneMaterial(graphics.catMaterial, "data/cat.mat.lua");

  D3DXMatrixPerspectiveFovLH(&projection, fieldOfView, aspectRatio, nearPlane, farPlane);
  sceneLights = SceneLights{{0.2f, 0.2f, 0.2f, 1.0f}, {0.8f, 0.8f, 0.8f, 1.0f}, {1.0f, -1.0f, 1.0f}};
  return true;
}

void DrawScene() {
  DrawSceneObject(graphics.planeMesh, graphics.stoneMaterial, 0.0f);
  DrawSceneObject(graphics.catMesh, graphics.catMaterial, 3.0f);
  DrawSceneObject(graphics.catMesh, graphics.catMaterial, -3.0f);
}

void DrawSceneObject(const Mesh* mesh, const Material* material, float x) {
  if (mesh == nullptr || material == nullptr) return;
  IDirect3DDevice9* device = graphics.device;
  D3DXMatrixTranslation(&modelToWorld, x, 0.0f, 0.0f);

  // A table the material's load did not obtain is skipped; the others are still written.
  if (ID3DXConstantTable* table = material->vertexConstantTable; table != nullptr) {
    table->SetFloatArray(device, "g_transform_modelToWorld", modelToWorld, 16);
    table->SetFloatArray(device, "g_transform_worldToView", camera.view, 16);
    table->SetFloatArray(device, "g_transform_viewToScreen", projection, 16);
  }
  if (ID3DXConstantTable* table = material->fragmentConstantTable; table != nullptr) {
    table->SetFloatArray(device, "g_light_ambient", sceneLights.ambient, 4);
    table->SetFloatArray(device, "g_light_direction_color", sceneLights.directionColor, 4);
    table->SetFloatArray(device, "g_light_direction_dir", sceneLights.direction, 3);
  }
  // Without both shaders there is nothing to draw with.
  if (material->vertexShader == nullptr || material->fragmentShader == nullptr) return;

  device->SetVertexShader(material->vertexShader);
  device->SetPixelShader(material->fragmentShader);
  device->SetTexture(material->samplerIndex, material->texture);
  device->SetStreamSource(0, mesh->vertexBuffer, 0, sizeof(GpuVertex));
  device->SetIndices(mesh->indexBuffer);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(*mesh->vertexCount), 0,
                               static_cast<UINT>(*mesh->triangleCount));
}
