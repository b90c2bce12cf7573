// Materials: shaders, constant tables, texture and sampler, described by Lua material files.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <lua.hpp>

#include <cstdint>

struct Material {
  ID3DXConstantTable* vertexConstantTable = nullptr;
  ID3DXConstantTable* fragmentConstantTable = nullptr;
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* fragmentShader = nullptr;
  IDirect3DTexture9* texture = nullptr;
  uint32_t samplerIndex = 0;
};

// The one script state every material file runs in, created at the first load and never closed,
// so globals set by one material file are seen by the next.
extern lua_State* materialScriptState;

// Runs the material file and loads what it names into the new, empty material. Every problem is
// shown in its own message box and the load goes on with what can still be loaded.
void LoadMaterial(Material* material, const char* path);

// Releases the material's objects and frees the record.
void ReleaseMaterial(Material* material);
