// Mesh files read whole into one image, converted into the 36-byte vertex layout and copied to buffers.
#include "graphics/Mesh.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "graphics/Graphics.h"
#include "graphics/MeshFileCheck.h"

namespace {

// Turns a mesh file into Direct3D buffers in two stages. LoadMeshFile reads and checks the bytes
// and hands them to the mesh, whose pointers then look straight into them. UploadMesh has to come
// after it: it picks the buffer usage, converts the vertices through WriteGpuVertices and copies
// the indices unchanged. The device, the message box owner and the vertex declaration are shared
// through graphics, so the device must exist before an upload. A failing step shows its message
// and returns false, and whatever the mesh holds by then is left for DestroyMesh.
constexpr long countsSize = 8;
constexpr int64_t fileVertexSize = sizeof(MeshFileVertex);

// The one layout of every vertex buffer.
const D3DVERTEXELEMENT9 vertexElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

// The constant false lets a failing step report and return in one statement.
bool ReportUploadFailure(const char* text, const char* caption) {
  MessageBoxA(graphics.ownerWindow, text, caption, MB_ICONERROR);
  return false;
}

bool ReportBadMeshFile(const char* path, const char* problem) {
  const std::string text = std::string("The mesh file ") + path + " " + problem;
  MessageBoxA(graphics.ownerWindow, text.c_str(), "No Mesh", MB_ICONERROR);
  return false;
}

}  // namespace

// Values outside 0 to 1 wrap instead of saturating: 0.5 gives 127.5 and so 127, 1.0 gives 255, but
// 2.0 gives 510 (0x1FE) and so 254, and -1.0 gives -255 (0xFFFFFF01) and so 1.
uint8_t PackColorChannel(float value) {
  const float product = value * 255.0f;
  // The conversion of x86 processors: NaN and products outside the 32-bit range give 0x80000000.
  int32_t integer = INT32_MIN;
  // The range is tested before the cast because converting a float that int32_t cannot hold is
  // undefined in C++. NaN fails the comparison too, keeps INT32_MIN and ends as channel 0.
  if (product >= -2147483648.0f && product < 2147483648.0f) integer = static_cast<int32_t>(product);
  return static_cast<uint8_t>(static_cast<uint32_t>(integer) & 0xFFu);
}

// Each channel is at most 255, so the sums never carry into a neighbouring byte: (1.0, 0.5, 0.0)
// becomes 0xFFFF7F00.
D3DCOLOR PackColor(const float (&color)[3]) {
  return 0xFF000000u + PackColorChannel(color[0]) * 0x10000u + PackColorChannel(color[1]) * 0x100u +
         PackColorChannel(color[2]);
}

void WriteGpuVertices(const MeshFileVertex* vertices, int32_t count, void* out) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (int32_t i = 0; i < count; ++i) {
    const MeshFileVertex& in = vertices[i];
    GpuVertex vertex;
    // Position, normal and texture coordinate bit for bit, whatever they hold.
    static_assert(offsetof(GpuVertex, color) == offsetof(MeshFileVertex, color));
    // Both layouts agree in their first 32 bytes. After them the file has 16 bytes of colour and
    // reserved float where the buffer has one 4-byte colour.
    std::memcpy(&vertex, &in, offsetof(GpuVertex, color));
    vertex.color = PackColor(in.color);
    // The vertex is built in a local and copied as bytes, so the target needs no alignment; vertex
    // 2 starts at byte 72.
    std::memcpy(bytes + static_cast<size_t>(i) * sizeof(GpuVertex), &vertex, sizeof vertex);
  }
}

bool LoadMeshFile(Mesh* mesh, const char* path) {
  // Only a regular file is read: a FIFO or a device would block the open or never end.
  std::error_code error;
  // A missing file or a failed status query goes on to fopen_s, whose failure is reported with the
  // same words.
  const std::filesystem::file_type kind = std::filesystem::status(path, error).type();
  if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found &&
      kind != std::filesystem::file_type::none)
    return ReportBadMeshFile(path, "could not be opened");
  FILE* file = nullptr;
  if (fopen_s(&file, path, "rb") != 0 || file == nullptr) return ReportBadMeshFile(path, "could not be opened");

  // Stays -1 when the seek fails, as ftell also returns on failure, so one test below covers both.
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return ReportBadMeshFile(path, "could not be read whole");
  }
  if (length < countsSize) {
    std::fclose(file);
    return ReportBadMeshFile(path, "is too short to hold its vertex and triangle counts");
  }
  auto* image = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
  if (image == nullptr) {
    std::fclose(file);
    return ReportBadMeshFile(path, "could not be read whole");
  }
  const size_t read = std::fread(image, 1, static_cast<size_t>(length), file);
  std::fclose(file);
  if (read != static_cast<size_t>(length)) {
    std::free(image);
    return ReportBadMeshFile(path, "could not be read whole");
  }

  // The mesh tools judge files by the same rule; a mesh without vertices or triangles loads, and its
  // upload then fails where the device refuses the zero-length buffer.
  const MeshFileCheck check = CheckMeshFile(image, static_cast<uint64_t>(length));
  // Stays null for a file that is accepted.
  const char* problem = nullptr;
  switch (check.problem) {
    case MeshFileProblem::kTooShort:
      problem = "is too short to hold its vertex and triangle counts";
      break;
    case MeshFileProblem::kNegativeVertexCount:
      problem = "holds a negative vertex count";
      break;
    case MeshFileProblem::kNegativeTriangleCount:
      problem = "holds a negative triangle count";
      break;
    case MeshFileProblem::kTooLarge:
      problem = "holds counts too large for its buffers";
      break;
    case MeshFileProblem::kShorterThanCounts:
      problem = "is shorter than its vertex and triangle counts require";
      break;
    case MeshFileProblem::kIndexOutOfRange:
      problem = "holds an index not below its vertex count";
      break;
    case MeshFileProblem::kNone:
    case MeshFileProblem::kNoVertices:
    case MeshFileProblem::kNoTriangles:
      break;
  }
  if (problem != nullptr) {
    std::free(image);
    return ReportBadMeshFile(path, problem);
  }

  // From here the mesh owns the image and DestroyMesh frees it; the failure paths above free it
  // themselves. The fields are set only after every check, so a refused file leaves fileImage
  // null, which UploadMesh tests.
  mesh->fileImage = image;
  mesh->vertexCount = reinterpret_cast<const int32_t*>(image);
  mesh->triangleCount = reinterpret_cast<const int32_t*>(image + 4);
  mesh->vertices = reinterpret_cast<const MeshFileVertex*>(image + countsSize);
  // The indices follow the last vertex: with 3 vertices and 1 triangle they start at byte 8 + 144
  // = 152, and the file needs 164 bytes. A longer file is accepted and its tail ignored.
  mesh->indices = reinterpret_cast<const uint32_t*>(image + countsSize + fileVertexSize * check.vertexCount);
  return true;
}

bool UploadMesh(Mesh* mesh) {
  // A mesh whose file was refused has reported that already and has nothing to upload.
  if (mesh->fileImage == nullptr) return false;
  D3DDEVICE_CREATION_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  if (FAILED(graphics.device->GetCreationParameters(&parameters)))
    return ReportUploadFailure("DirectX failed to get device creation parameters", "No Vertex Buffer");
  DWORD usage = D3DUSAGE_WRITEONLY;
  constexpr DWORD vertexProcessingBits = 0xE0;
  // The mask isolates the vertex processing mode from the other creation flags: 0x24 (software,
  // multithreaded) gives 0x20 and adds the usage flag, while hardware (0x40) and mixed (0x80) do
  // not.
  if ((parameters.BehaviorFlags & vertexProcessingBits) == D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    usage |= D3DUSAGE_SOFTWAREPROCESSING;
  if (!UploadVertices(mesh, usage)) return false;
  return UploadIndices(mesh, usage);
}

bool UploadVertices(Mesh* mesh, DWORD usage) {
  IDirect3DDevice9* device = graphics.device;
  // The first mesh uploaded creates the declaration and later ones reuse it. It belongs to
  // graphics, not to the mesh, so DestroyMesh leaves it alone.
  if (graphics.vertexDeclaration == nullptr &&
      FAILED(device->CreateVertexDeclaration(vertexElements, &graphics.vertexDeclaration))) {
    graphics.vertexDeclaration = nullptr;
    return ReportUploadFailure("DirectX failed to create a Direct3D9 vertex declaration", "No Vertex Declaration");
  }
  // DrawSceneObject sets no declaration itself; its draws rely on this one staying current on the
  // device.
  if (FAILED(device->SetVertexDeclaration(graphics.vertexDeclaration)))
    return ReportUploadFailure("DirectX failed to set the vertex declaration", "No Vertex Declaration");

  const int32_t vertexCount = *mesh->vertexCount;
  // Cannot overflow: CheckMeshFile has limited 8 + 48 V + 12 T to 32 bits, and 36 V is smaller
  // still.
  const UINT length = static_cast<UINT>(vertexCount) * sizeof(GpuVertex);
  if (FAILED(device->CreateVertexBuffer(length, usage, 0, D3DPOOL_DEFAULT, &mesh->vertexBuffer, nullptr))) {
    mesh->vertexBuffer = nullptr;
    return ReportUploadFailure("DirectX failed to create a vertex buffer", "No Vertex Buffer");
  }
  void* locked = nullptr;
  // Offset and size 0 lock the whole buffer. On failure the buffer stays in the mesh for
  // DestroyMesh to release.
  if (FAILED(mesh->vertexBuffer->Lock(0, 0, &locked, 0)) || (locked == nullptr && vertexCount > 0))
    return ReportUploadFailure("DirectX failed to lock the vertex buffer", "No Vertex Buffer");
  WriteGpuVertices(mesh->vertices, vertexCount, locked);
  if (FAILED(mesh->vertexBuffer->Unlock()))
    return ReportUploadFailure("DirectX failed to unlock the vertex buffer", "No Vertex Buffer");
  return true;
}

bool UploadIndices(Mesh* mesh, DWORD usage) {
  const int32_t triangleCount = *mesh->triangleCount;
  // Three 4-byte indices make 12 bytes per triangle, so the limit CheckMeshFile puts on the file
  // keeps this product within 32 bits as well.
  const UINT length = static_cast<UINT>(triangleCount) * 3 * sizeof(uint32_t);
  if (FAILED(graphics.device->CreateIndexBuffer(length, usage, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &mesh->indexBuffer,
                                                nullptr))) {
    mesh->indexBuffer = nullptr;
    return ReportUploadFailure("DirectX failed to create an index buffer", "No Index Buffer");
  }
  void* locked = nullptr;
  if (FAILED(mesh->indexBuffer->Lock(0, 0, &locked, 0)) || (locked == nullptr && triangleCount > 0))
    return ReportUploadFailure("DirectX failed to lock the index buffer", "No Index Buffer");
  // The lock test lets a null pointer through when there are no triangles, and memcpy must not be
  // given one even for zero bytes.
  if (triangleCount > 0) std::memcpy(locked, mesh->indices, length);
  if (FAILED(mesh->indexBuffer->Unlock()))
    return ReportUploadFailure("DirectX failed to unlock the index buffer", "No Index Buffer");
  return true;
}

// The record must come from new, as LoadSceneMesh makes it. The caller's pointer is not cleared,
// and the mesh must not be drawn afterwards, since its counts go with the image.
void DestroyMesh(Mesh* mesh) {
  if (mesh == nullptr) return;
  std::free(mesh->fileImage);
  mesh->fileImage = nullptr;
  if (mesh->vertexBuffer != nullptr) {
    mesh->vertexBuffer->Release();
    mesh->vertexBuffer = nullptr;
  }
  if (mesh->indexBuffer != nullptr) {
    mesh->indexBuffer->Release();
    mesh->indexBuffer = nullptr;
  }
  delete mesh;
}
