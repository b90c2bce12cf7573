// Fuzzes the viewer's mesh loader: LoadMeshFile on the bytes as a file, then the upload of what it
// accepts into a device's buffers (the vertex conversion, the index copy) and the mesh's release.
#include "graphics/Mesh.h"
#include "viewer_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viewer_fuzz::StartDevice();
  const std::string& path = viewer_fuzz::WriteInput("input.mesh", data, size);
  auto* mesh = new Mesh{};
  // The upload reads every vertex and index the counts name.
  if (LoadMeshFile(mesh, path.c_str())) UploadMesh(mesh);
  DestroyMesh(mesh);
  return 0;
}
