// The fixed scene: its meshes, materials, lights and projection, and the three draws of a frame.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

struct Mesh;
struct Material;

struct SceneLights {
  float ambient[4];
  float directionColor[4];
  float direction[3];  // not normalised
};

extern SceneLights sceneLights;
extern D3DXMATRIX projection;
extern D3DXMATRIX modelToWorld;

// The three meshes (false at the first that fails to load or upload), then the three materials,
// the projection and the lights.
bool LoadScene();
// The plane with stone at the origin, the cat with its material at x = +3 and at x = -3.
void DrawScene();
// One draw of mesh with material, moved by x along the world's x axis.
void DrawSceneObject(const Mesh* mesh, const Material* material, float x);
