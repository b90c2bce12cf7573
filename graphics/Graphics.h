// The graphics module: the Direct3D interface, the device and the scene's objects.
#pragma once

#include <windows.h>
#include <d3d9.h>

struct Mesh;
struct Material;

// Every slot holds one reference (or one owned record) or nothing; it is emptied as its object
// goes, so shutting down twice releases nothing the second time.
struct Graphics {
  IDirect3D9* direct3D = nullptr;
  IDirect3DDevice9* device = nullptr;
  HWND ownerWindow = nullptr;  // owner of the message boxes of the mesh and shader loads
  IDirect3DVertexDeclaration9* vertexDeclaration = nullptr;
  Mesh* cubeMesh = nullptr;
  Mesh* planeMesh = nullptr;
  Mesh* catMesh = nullptr;
  Material* woodMaterial = nullptr;
  Material* stoneMaterial = nullptr;
  Material* catMaterial = nullptr;
};

// The one module-level instance.
extern Graphics graphics;

// Creates the interface and the device for the shown main window, then loads the scene. False
// (after its message) when any of them fails; everything made so far is released again.
bool InitializeGraphics(HWND window);
// Step two of InitializeGraphics: the device, with the back buffer the settings ask for.
bool CreateGraphicsDevice(HWND window);
// One frame: clear, begin, the scene's draws, end, present. Results are not examined.
void RenderFrame();
// Releases meshes, materials, declaration, device and interface in that order. Safe in any state.
void ShutDownGraphics();
