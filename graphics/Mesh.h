// Mesh files (counts, 48-byte vertices, 32-bit indices) and their vertex and index buffers.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

// One vertex as a mesh file stores it.
struct MeshFileVertex {
  float position[3];
  float normal[3];
  float texCoord[2];
  float color[3];    // nominally 0 to 1 per channel
  float reserved;    // never read
};

// One vertex as every vertex buffer holds it.
struct GpuVertex {
  float position[3];
  float normal[3];
  float texCoord[2];
  D3DCOLOR color;  // 0xAARRGGBB, alpha always 255
};

static_assert(sizeof(MeshFileVertex) == 48, "mesh files hold 48-byte vertices");
static_assert(sizeof(GpuVertex) == 36, "the vertex declaration describes a 36-byte vertex");

// A loaded mesh. The four views point into the file image, which lives as long as the mesh: the
// counts are read through it at every draw.
struct Mesh {
  const int32_t* vertexCount = nullptr;
  const int32_t* triangleCount = nullptr;
  const MeshFileVertex* vertices = nullptr;
  const uint32_t* indices = nullptr;
  IDirect3DIndexBuffer9* indexBuffer = nullptr;
  IDirect3DVertexBuffer9* vertexBuffer = nullptr;
  void* fileImage = nullptr;  // malloc'd, the whole file
};

// Reads the file whole and points the views into it. A file that cannot be read, or whose counts,
// length or indices do not fit together, is reported (owned by the graphics owner window) and
// leaves the mesh empty; the result is then false.
bool LoadMeshFile(Mesh* mesh, const char* path);

// Creates and fills both buffers; false after the message of the step that failed.
bool UploadMesh(Mesh* mesh);
bool UploadVertices(Mesh* mesh, DWORD usage);
bool UploadIndices(Mesh* mesh, DWORD usage);

// Frees the file image, releases the vertex and then the index buffer, and frees the record.
void DestroyMesh(Mesh* mesh);

// One colour channel: the float times 255, truncated toward zero (NaN and out-of-range products
// give 0x80000000), low 8 bits; no clamping.
uint8_t PackColorChannel(float value);
// Alpha 255 with the three packed channels.
D3DCOLOR PackColor(const float (&color)[3]);
// Writes `count` file vertices as GpuVertex records from `out` on (36 bytes each, any alignment): the
// first eight floats unchanged, then the packed colour. Nothing for a count of 0 or less.
void WriteGpuVertices(const MeshFileVertex* vertices, int32_t count, void* out);
