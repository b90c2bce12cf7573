// Conversion through Assimp: triangulated, world-space, merged into one mesh.
#include "Convert.h"

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <limits>

namespace meshconvert {

bool ConvertFile(const std::string& path, const Options& options, meshformat::Mesh& mesh, std::string& error) {
  Assimp::Importer importer;
  // Lines and points are split off by the sort and dropped below; only triangles reach the mesh.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  const aiScene* scene = importer.ReadFile(
      path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
                aiProcess_PreTransformVertices | aiProcess_SortByPType | aiProcess_FindDegenerates |
                aiProcess_FindInvalidData | aiProcess_ValidateDataStructure);
  if (scene == nullptr) {
    error = "cannot import " + path + ": " + importer.GetErrorString();
    return false;
  }
  mesh = meshformat::Mesh{};
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* source = scene->mMeshes[m];
    if ((source->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0) continue;
    aiColor4D diffuse(1, 1, 1, 1);
    if (source->mMaterialIndex < scene->mNumMaterials)
      scene->mMaterials[source->mMaterialIndex]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
    if (mesh.vertices.size() + source->mNumVertices > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      error = path + ": too many vertices for a mesh file";
      return false;
    }
    const std::uint32_t first = static_cast<std::uint32_t>(mesh.vertices.size());
    for (unsigned i = 0; i < source->mNumVertices; ++i) {
      meshformat::Vertex vertex;
      const aiVector3D& p = source->mVertices[i];
      vertex.position = {p.x, p.y, -p.z};
      if (source->HasNormals()) {
        const aiVector3D& n = source->mNormals[i];
        vertex.normal = {n.x, n.y, -n.z};
      }
      if (source->HasTextureCoords(0)) {
        const aiVector3D& t = source->mTextureCoords[0][i];
        vertex.texCoord = {t.x, options.flipV ? 1.0f - t.y : t.y};
      }
      if (source->HasVertexColors(0)) {
        const aiColor4D& c = source->mColors[0][i];
        vertex.color = {c.r, c.g, c.b};
      } else {
        vertex.color = {diffuse.r, diffuse.g, diffuse.b};
      }
      for (float& value : vertex.position)
        if (!std::isfinite(value)) value = 0.0f;
      mesh.vertices.push_back(vertex);
    }
    for (unsigned f = 0; f < source->mNumFaces; ++f) {
      const aiFace& face = source->mFaces[f];
      if (face.mNumIndices != 3) continue;
      // The mirror turns counter-clockwise fronts clockwise on screen only with the order reversed.
      mesh.indices.insert(mesh.indices.end(),
                          {first + face.mIndices[0], first + face.mIndices[2], first + face.mIndices[1]});
    }
  }
  if (mesh.indices.empty()) {
    error = path + ": the model holds no triangles";
    return false;
  }
  if (options.fit > 0.0f) {
    const meshformat::Bounds bounds = meshformat::ComputeBounds(mesh);
    float longest = 0.0f;
    for (int axis = 0; axis < 3; ++axis) longest = std::max(longest, bounds.max[axis] - bounds.min[axis]);
    const float scale = longest > 0.0f ? options.fit / longest : 1.0f;
    const float centreX = 0.5f * (bounds.min[0] + bounds.max[0]);
    const float centreZ = 0.5f * (bounds.min[2] + bounds.max[2]);
    for (meshformat::Vertex& vertex : mesh.vertices) {
      vertex.position[0] = (vertex.position[0] - centreX) * scale;
      vertex.position[1] = (vertex.position[1] - bounds.min[1]) * scale + options.ground;
      vertex.position[2] = (vertex.position[2] - centreZ) * scale;
    }
  }
  return true;
}

}  // namespace meshconvert
