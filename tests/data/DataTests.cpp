// The committed scene data: equal to what the tools make, and fit for the fixed camera and the culling.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "MeshFormat.h"
#include "Run.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOURCE_DIR;

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(meshformat::ReadFile(path.string(), bytes, error)) << error;
  return bytes;
}

meshformat::Mesh LoadScene(const std::string& name) {
  meshformat::Mesh mesh;
  std::string error;
  EXPECT_TRUE(meshformat::ReadMesh((kSource / "data" / name).string(), mesh, error)) << error;
  return mesh;
}

using Vec = std::array<float, 3>;
Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The fixed camera: eye (0, 0, -10) looking at the origin, 60 degrees vertical, aspect 4/3, near 0.1, far 100.
// Its view is a plain shift by +10 along z.
constexpr float kYScale = 1.7320508f, kXScale = kYScale / (4.0f / 3.0f), kEyeZ = -10.0f;

bool InView(float x, float y, float z) {
  const float depth = z - kEyeZ;
  return depth > 0.1f && depth < 100.0f && std::fabs(x * kXScale / depth) <= 1.0f &&
         std::fabs(y * kYScale / depth) <= 1.0f;
}

TEST(SceneData, CommittedFilesEqualWhatTheToolsMake) {
  ScratchDirectory scratch;
  const RunResult made = RunCommand("cd " + Quote(kSource) + " && scripts/make-data.sh --build-dir " + Quote(BUILD_DIR) +
                             " --out " + Quote(scratch.Path()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(scratch.Path())) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), scratch.Path());
    const fs::path committed = kSource / "data" / relative;
    ASSERT_TRUE(fs::exists(committed)) << relative << " is made but not committed; run scripts/make-data.sh";
    EXPECT_TRUE(Bytes(entry.path()) == Bytes(committed))
        << "data/" << relative.string() << " differs from what the tools make; run scripts/make-data.sh";
    ++compared;
  }
  EXPECT_GT(compared, 0);
  // Every generated kind of file in data/ comes from assets/: none is left over from an old recipe.
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "data")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".mesh" && extension != ".vso" && extension != ".pso" && extension != ".png") continue;
    EXPECT_TRUE(fs::exists(scratch.Path() / fs::relative(entry.path(), kSource / "data")))
        << entry.path() << " is not made by scripts/make-data.sh";
  }
}

TEST(SceneData, MaterialsNameFilesThatExist) {
  for (const char* material : {"wood.mat.lua", "stone.mat.lua", "cat.mat.lua"}) {
    std::ifstream file(kSource / "data" / material);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << material;
    for (const char* key : {"vs_path", "ps_path", "texture"}) {
      const std::size_t at = text.find(key);
      ASSERT_NE(at, std::string::npos) << material << " lacks " << key;
      const std::size_t open = text.find('"', at), close = text.find('"', open + 1);
      const std::string path = text.substr(open + 1, close - open - 1);
      EXPECT_TRUE(fs::exists(kSource / path)) << material << ": " << key << " names missing " << path;
    }
  }
}

// Fronts face out: each triangle's (b - a) x (c - a), which in the left-handed frame is clockwise on screen
// when it faces the eye, agrees with the mean of its vertex normals. The box and the ground agree everywhere;
// on the cat a few slivers at the sharp ear tips may lean against their smooth normals.
TEST(SceneData, FrontFacesPointAlongTheNormals) {
  const struct {
    const char* name;
    double allowed;  // fraction of triangles
  } cases[] = {{"cube.mesh", 0.0}, {"plane.mesh", 0.0}, {"cat.mesh", 0.002}};
  for (const auto& c : cases) {
    const meshformat::Mesh mesh = LoadScene(c.name);
    ASSERT_GT(mesh.TriangleCount(), 0u) << c.name;
    std::size_t against = 0;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
      const auto& a = mesh.vertices[mesh.indices[t]];
      const auto& b = mesh.vertices[mesh.indices[t + 1]];
      const auto& p = mesh.vertices[mesh.indices[t + 2]];
      const Vec normal = {a.normal[0] + b.normal[0] + p.normal[0], a.normal[1] + b.normal[1] + p.normal[1],
                          a.normal[2] + b.normal[2] + p.normal[2]};
      if (Dot(Cross(Sub(b.position, a.position), Sub(p.position, a.position)), normal) <= 0.0f) ++against;
    }
    EXPECT_LE(static_cast<double>(against), c.allowed * static_cast<double>(mesh.TriangleCount())) << c.name;
  }
}

// Closed and consistently wound: every directed edge (by position) is matched by as many reverse edges,
// so there is no hole and no patch turned inside out (where two sheets touch an edge may carry four).
TEST(SceneData, CatAndCubeAreClosedSurfaces) {
  for (const char* name : {"cube.mesh", "cat.mesh"}) {
    const meshformat::Mesh mesh = LoadScene(name);
    using Key = std::tuple<float, float, float, float, float, float>;
    std::map<Key, int> edges;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3)
      for (int e = 0; e < 3; ++e) {
        const auto& p = mesh.vertices[mesh.indices[t + e]].position;
        const auto& q = mesh.vertices[mesh.indices[t + (e + 1) % 3]].position;
        ++edges[{p[0], p[1], p[2], q[0], q[1], q[2]}];
      }
    std::size_t unmatched = 0;
    for (const auto& [key, count] : edges) {
      const auto& [px, py, pz, qx, qy, qz] = key;
      const auto reverse = edges.find({qx, qy, qz, px, py, pz});
      if (reverse == edges.end() || reverse->second != count) ++unmatched;
    }
    EXPECT_EQ(unmatched, 0u) << name << ": edges without a matching opposite edge";
  }
}

TEST(SceneData, CatIsACatSizedBodyWithUsableAttributes) {
  const meshformat::Mesh cat = LoadScene("cat.mesh");
  EXPECT_GE(cat.TriangleCount(), 3000u);
  EXPECT_LE(cat.TriangleCount(), 6000u);
  const meshformat::Bounds bounds = meshformat::ComputeBounds(cat);
  const float length = std::max(bounds.max[0] - bounds.min[0], bounds.max[2] - bounds.min[2]);
  EXPECT_GT(length, 2.0f);
  EXPECT_LT(length, 3.0f);
  for (const auto& vertex : cat.vertices) {
    EXPECT_NEAR(std::sqrt(Dot(vertex.normal, vertex.normal)), 1.0f, 1e-3f);
    for (float channel : vertex.color) {
      EXPECT_GE(channel, 0.0f);
      EXPECT_LE(channel, 1.0f);
    }
  }
}

TEST(SceneData, BothCatsStandOnTheGroundFullyInView) {
  const meshformat::Mesh cat = LoadScene("cat.mesh");
  const meshformat::Mesh plane = LoadScene("plane.mesh");
  const meshformat::Bounds catBounds = meshformat::ComputeBounds(cat);
  const meshformat::Bounds ground = meshformat::ComputeBounds(plane);
  EXPECT_EQ(ground.min[1], ground.max[1]) << "the ground is flat";
  EXPECT_LT(ground.max[1], 0.0f) << "the ground is below eye level";
  EXPECT_NEAR(catBounds.min[1], ground.max[1], 0.02f) << "the cat's feet are on the ground";
  for (float x : {-3.0f, 3.0f})
    for (int corner = 0; corner < 8; ++corner) {
      const float px = x + (corner & 1 ? catBounds.max[0] : catBounds.min[0]);
      const float py = corner & 2 ? catBounds.max[1] : catBounds.min[1];
      const float pz = corner & 4 ? catBounds.max[2] : catBounds.min[2];
      EXPECT_TRUE(InView(px, py, pz)) << "cat at " << x << ", corner " << corner;
    }
}

TEST(SceneData, GroundFillsTheLowerPartOfTheView) {
  const meshformat::Bounds ground = meshformat::ComputeBounds(LoadScene("plane.mesh"));
  const float y = ground.max[1];
  // Rays through the lower 45% of the screen, full width, meet the ground within its bounds and the far plane.
  for (float ndcY = -1.0f; ndcY <= -0.1f; ndcY += 0.05f)
    for (float ndcX = -1.0f; ndcX <= 1.0f; ndcX += 0.1f) {
      const float depth = y * kYScale / ndcY;  // where the ray through this pixel reaches the ground's height
      const float x = ndcX * depth / kXScale, z = kEyeZ + depth;
      EXPECT_TRUE(depth < 100.0f && x >= ground.min[0] && x <= ground.max[0] && z >= ground.min[2] &&
                  z <= ground.max[2])
          << "no ground at screen (" << ndcX << ", " << ndcY << ")";
    }
}

// The textures repeat across the ground and round the cat (wrap addressing), so the seams must not show:
// the step from the last column (row) back to the first is no larger than the largest step inside the image
// (plank joints and stone edges are steps inside too).
TEST(SceneData, TexturesTileWithoutSeams) {
  for (const char* name : {"stone.png", "wood.png", "fur.png"}) {
    const fs::path path = kSource / "data" / "textures" / name;
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr) << path;
    EXPECT_EQ(width & (width - 1), 0) << name << ": width a power of two";
    EXPECT_EQ(height & (height - 1), 0) << name << ": height a power of two";
    const auto at = [&](int x, int y, int c) { return static_cast<int>(pixels[(y * width + x) * 3 + c]); };
    // Mean absolute step between column a and column b (or rows, when across is false).
    const auto step = [&](int a, int b, bool across) {
      double sum = 0;
      const int length = across ? height : width;
      for (int i = 0; i < length; ++i)
        for (int c = 0; c < 3; ++c)
          sum += std::abs(across ? at(a, i, c) - at(b, i, c) : at(i, a, c) - at(i, b, c));
      return sum / (length * 3);
    };
    double inside = 0, insideRows = 0;
    for (int i = 0; i + 1 < width; ++i) inside = std::max(inside, step(i, i + 1, true));
    for (int i = 0; i + 1 < height; ++i) insideRows = std::max(insideRows, step(i, i + 1, false));
    EXPECT_LE(step(width - 1, 0, true), inside) << name << ": seam between the right and left edges";
    EXPECT_LE(step(height - 1, 0, false), insideRows) << name << ": seam between the bottom and top edges";
    stbi_image_free(pixels);
  }
}

}  // namespace
