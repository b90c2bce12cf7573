// Conversion through Assimp: triangulated, world-space, merged into one mesh, in a child process.
#include "Convert.h"

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolCli.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with its own macro, Clang through __has_feature. The result turns
// off the address space limit in ImportInChild.
#define MESH_CONVERT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits in an #if of its own, because a preprocessor without __has_feature could not parse
// it on the same line as the defined() check.
#define MESH_CONVERT_ASAN 1
#endif
#endif

namespace meshconvert {
namespace {

// The import library's own work, in whichever process calls it.
// The diffuse texture of the material that covers the most triangles among those with one.
void FindTexture(const aiScene& scene, ModelTexture& texture) {
  // Faces are summed per material over the meshes that share it: two meshes of 100 and 50 faces on
  // one material outweigh a single mesh of 120 on another.
  std::vector<std::size_t> triangles(scene.mNumMaterials);
  for (unsigned m = 0; m < scene.mNumMeshes; ++m)
    if (scene.mMeshes[m]->mMaterialIndex < scene.mNumMaterials)
      triangles[scene.mMeshes[m]->mMaterialIndex] += scene.mMeshes[m]->mNumFaces;
  int best = -1;
  aiString bestPath;
  for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
    aiString file;
    // A material that no face uses cannot win, even if it names a texture.
    if (triangles[i] == 0) continue;
    if (scene.mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS &&
        scene.mMaterials[i]->GetTexture(aiTextureType_BASE_COLOR, 0, &file) != AI_SUCCESS)
      continue;
    // The strict comparison lets the lower material index win a tie.
    if (best < 0 || triangles[i] > triangles[static_cast<std::size_t>(best)]) {
      best = static_cast<int>(i);
      bestPath = file;
    }
  }
  texture = ModelTexture{};
  if (best < 0 || bestPath.length == 0) return;
  // Assimp resolves both the "*0" style of reference and the names of embedded files here; a null
  // result means the path points outside the model.
  if (const aiTexture* embedded = scene.GetEmbeddedTexture(bestPath.C_Str())) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(embedded->pcData);
    // In Assimp a height of 0 marks a compressed image file held in memory, and mWidth is then its
    // length in bytes, not pixels.
    if (embedded->mHeight == 0) {
      texture.kind = ModelTexture::Kind::kEncoded;
      texture.bytes.assign(data, data + embedded->mWidth);
    } else {
      texture.kind = ModelTexture::Kind::kTexels;
      texture.width = embedded->mWidth;
      texture.height = embedded->mHeight;
      // Raw texels take 4 bytes each, so 256 x 128 gives 131072 bytes. The size_t factor comes
      // first to keep the product from wrapping in 32 bits.
      texture.bytes.assign(data, data + std::size_t{4} * embedded->mWidth * embedded->mHeight);
    }
    return;
  }
  // The name is kept just as the model spells it; TexturePixels turns it into a path relative to
  // the model.
  texture.kind = ModelTexture::Kind::kFile;
  texture.file = bestPath.C_Str();
}

bool Import(const std::string& path, const Options& options, meshformat::Mesh& mesh, std::vector<bool>& hasNormal,
            ModelTexture& texture, std::string& error) {
  // The importer owns the scene and frees it when this function returns, so whatever is needed
  // later, texture bytes included, has to be copied out before then.
  Assimp::Importer importer;
  // Lines and points are split off by the sort and dropped below; only triangles reach the mesh.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // PreTransformVertices bakes the node transforms into the vertices, which is why the loop below
  // can go through the meshes without walking the node tree.
  const aiScene* scene = importer.ReadFile(
      path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices | aiProcess_SortByPType | aiProcess_FindDegenerates |
                aiProcess_FindInvalidData | aiProcess_ValidateDataStructure);
  if (scene == nullptr) {
    error = std::string("cannot import: ") + importer.GetErrorString();
    return false;
  }
  mesh = meshformat::Mesh{};
  hasNormal.clear();
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* source = scene->mMeshes[m];
    if ((source->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0) continue;
    // White stays in place when the material has no diffuse colour, because a failed Get leaves
    // the variable alone.
    aiColor4D diffuse(1, 1, 1, 1);
    if (source->mMaterialIndex < scene->mNumMaterials)
      scene->mMaterials[source->mMaterialIndex]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
    // The cap also keeps `first` and the indices built from it within 32 bits.
    if (mesh.vertices.size() + source->mNumVertices > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      error = "too many vertices for a mesh file";
      return false;
    }
    // Each source mesh counts its vertices from 0, so its indices are shifted by what is already
    // stored. With 24 vertices stored, face (0, 1, 2) becomes 24, 26, 25 after the reversal below.
    const std::uint32_t first = static_cast<std::uint32_t>(mesh.vertices.size());
    for (unsigned i = 0; i < source->mNumVertices; ++i) {
      meshformat::Vertex vertex;
      const aiVector3D& p = source->mVertices[i];
      // Negating z mirrors Assimp's right-handed frame into the viewer's left-handed one. The
      // normals need the same mirror, and the face order below has to be reversed to match.
      vertex.position = {p.x, p.y, -p.z};
      // One flag is pushed per vertex, in step with mesh.vertices; MakeNormals looks flags up by
      // vertex index, so the two must not drift apart.
      hasNormal.push_back(source->HasNormals());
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
      // One NaN or infinity would spread through the bounds and from there into the scaling of the
      // whole model, so such a coordinate becomes 0.
      for (float& value : vertex.position)
        if (!std::isfinite(value)) value = 0.0f;
      mesh.vertices.push_back(vertex);
    }
    for (unsigned f = 0; f < source->mNumFaces; ++f) {
      const aiFace& face = source->mFaces[f];
      // The type bits checked above only say that the mesh holds some triangles, so each face is
      // checked as well.
      if (face.mNumIndices != 3) continue;
      // The mirror turns counter-clockwise fronts clockwise on screen only with the order reversed.
      mesh.indices.insert(mesh.indices.end(),
                          {first + face.mIndices[0], first + face.mIndices[2], first + face.mIndices[1]});
    }
  }
  // A model made only of points or lines imports without an error and ends up here.
  if (mesh.indices.empty()) {
    error = "the model holds no triangles";
    return false;
  }
  FindTexture(*scene, texture);
  return true;
}

// Little-endian numbers of 4 (or `bytes`) bytes in the child's result.
void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes = 4) {
  // The low byte goes first: 0x1234 in 4 bytes is written as 34 12 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads what PutLittle wrote and moves `at` past it. When too few bytes are left it returns false
// and `at` stays put. `at` must not exceed in.size(), since the subtraction is unsigned and would
// wrap.
bool GetLittle(const std::vector<std::uint8_t>& in, std::size_t& at, std::uint64_t& value, int bytes = 4) {
  if (in.size() - at < static_cast<std::size_t>(bytes)) return false;
  value = 0;
  // Goes from the last byte to the first, so that the first one ends up lowest.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[at + static_cast<std::size_t>(i)];
  at += static_cast<std::size_t>(bytes);
  return true;
}

// A pipe may take only part of a large buffer in one write, so this loops until all of it is gone;
// a signal that interrupts the call is no failure.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child's side: 'M', the encoded mesh, a byte per vertex (1: its normal is the file's) and the
// texture (kind, width, height, the file's name and the bytes, each with its length), or 'E' and the
// message, on fd.
[[noreturn]] void ImportInChild(const std::string& path, const Options& options, int fd) {
  // A crash leaves no core file behind, and the memory a hostile file can make it take is bounded
  // (not under AddressSanitizer, which reserves far more address space than it uses).
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef MESH_CONVERT_ASAN
  // 8ull << 30 is 8 GiB, as both the soft and the hard limit. An allocation beyond it fails, which
  // normally surfaces as the bad_alloc caught below.
  const rlimit memory{8ull << 30, 8ull << 30};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
  std::string error;
  std::vector<std::uint8_t> bytes;
  bool ok = false;
  // This runs in a forked copy of the converter. An exception that escaped would unwind into the
  // caller's copied frames, and the child would carry on as a second converter.
  try {
    meshformat::Mesh mesh;
    std::vector<bool> hasNormal;
    ModelTexture texture;
    ok = Import(path, options, mesh, hasNormal, texture, error) && meshformat::Encode(mesh, bytes, error);
    if (ok) {
      // The order and widths from here on are a format shared with ImportIsolated, which reads the
      // fields back in the same sequence; change both together.
      for (bool flag : hasNormal) bytes.push_back(flag ? 1 : 0);
      bytes.push_back(static_cast<std::uint8_t>(texture.kind));
      PutLittle(bytes, texture.width);
      PutLittle(bytes, texture.height);
      PutLittle(bytes, texture.file.size());
      bytes.insert(bytes.end(), texture.file.begin(), texture.file.end());
      PutLittle(bytes, texture.bytes.size(), 8);
      bytes.insert(bytes.end(), texture.bytes.begin(), texture.bytes.end());
    }
  } catch (const std::bad_alloc&) {
    error = "the import ran out of memory";
  } catch (const std::exception& exception) {
    error = std::string("the import failed: ") + exception.what();
  }
  const char kind = ok ? 'M' : 'E';
  // Nothing is sent before the outcome is known, so the first byte settles how the rest is read.
  // _exit then skips exit handlers and stdio buffers copied from the parent, and code 3 tells the
  // parent that the result did not get through.
  const bool sent = WriteAll(fd, &kind, 1) &&
                    (ok ? WriteAll(fd, bytes.data(), bytes.size()) : WriteAll(fd, error.data(), error.size()));
  ::_exit(sent ? 0 : 3);
}

// The last line the child wrote on stderr (the import library's assertion, say), for the message.
std::string LastLine(const std::string& text) {
  // Trailing line breaks are skipped first, so "loading\nassert failed\n" gives "assert failed".
  // Text made only of line breaks gives an empty string.
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// Forks a child that imports, and collects its result from one pipe and its stderr from another.
// The outcome is then judged in a fixed order: timeout, signal, exit code, the child's own error,
// and last the payload, which is checked piece by piece before the mesh is decoded.
bool ImportIsolated(const std::string& path, const Options& options, meshformat::Mesh& mesh,
                    std::vector<bool>& hasNormal, ModelTexture& texture, std::string& error) {
  int result[2], messages[2];
  if (::pipe2(result, O_CLOEXEC) != 0) {
    error = std::string("cannot start the import: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(messages, O_CLOEXEC) != 0) {
    error = std::string("cannot start the import: ") + std::strerror(errno);
    ::close(result[0]);
    ::close(result[1]);
    return false;
  }
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("cannot start the import: ") + std::strerror(errno);
    for (int fd : {result[0], result[1], messages[0], messages[1]}) ::close(fd);
    return false;
  }
  if (child == 0) {
    ::close(result[0]);
    ::close(messages[0]);
    ::dup2(messages[1], STDERR_FILENO);
    // The library's prints must not mix with the tool's own stdout, so stdin and stdout go to
    // /dev/null while stderr feeds the message pipe.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    // Does not return, so the code below belongs to the parent alone.
    ImportInChild(path, options, result[1]);
  }
  ::close(result[1]);
  ::close(messages[1]);

  // Both pipes are drained until the child closes them or its time is up.
  std::vector<std::uint8_t> received;
  std::string childErrors;
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeLimit);
  bool timedOut = false;
  pollfd fds[2] = {{result[0], POLLIN, 0}, {messages[0], POLLIN, 0}};
  // Counts the pipes that have not reached their end. That end is seen only because the parent
  // closed its own copies of the write ends above; with those open, the loop would run until the
  // deadline.
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // Waits at most a second per round, which also keeps the value within an int: with 2500 ms
    // left and a silent child the waits are about 1000, 1000 and 500.
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (pollfd& entry : fds) {
      // A pipe whose writer has gone may report POLLHUP without POLLIN, and it still has to be
      // read to find its end.
      if (entry.fd < 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      std::uint8_t buffer[65536];
      const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(entry.fd);
        // poll ignores negative descriptors, so the finished pipe drops out while its slot stays.
        entry.fd = -1;
        --open;
      } else if (entry.fd == result[0]) {
        received.insert(received.end(), buffer, buffer + n);
      } else if (childErrors.size() < 65536) {
        // Once about 64 KiB is held, further messages are read but dropped. The reading has to go
        // on, or a talkative child would block on a full pipe and never finish.
        childErrors.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      }
    }
  }
  for (const pollfd& entry : fds)
    if (entry.fd >= 0) ::close(entry.fd);
  // Has to come before the wait, which would otherwise hang on a child that is stuck.
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  char limit[32];
  // %g writes 60 as "60" and 2.5 as "2.5", where std::to_string would add trailing zeros.
  std::snprintf(limit, sizeof limit, "%g", options.timeLimit);
  // Tested before the signal, because the SIGKILL sent above would otherwise be reported as a
  // crash of the library.
  if (timedOut) {
    error = std::string("the import library did not finish within ") + limit + " s (--time-limit) and was stopped";
    return false;
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    error = std::string("the import library crashed on this file (signal ") + std::to_string(signal) + ", " +
            strsignal(signal) + ")";
    const std::string said = LastLine(childErrors);
    if (!said.empty()) error += ": " + said;
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.empty()) {
    error = "the import library ended without a result";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) error += " (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
    const std::string said = LastLine(childErrors);
    if (!said.empty()) error += ": " + said;
    return false;
  }
  // The rest of an 'E' result is the message itself, without a length, since the end of the pipe
  // ends it.
  if (received[0] == 'E') {
    error.assign(received.begin() + 1, received.end());
    return false;
  }
  // With the kind byte gone the encoded mesh starts at 0, where CheckBytes and Decode are given
  // it.
  received.erase(received.begin());
  const meshformat::Check check = meshformat::CheckBytes(received);
  // Skips the mesh and its one flag per vertex. For a mesh of 1000 bytes with 24 vertices, the
  // texture's kind is at 1024 and its width starts at 1025.
  std::size_t at = check.requiredLength + static_cast<std::size_t>(check.vertexCount);
  std::uint64_t kind = 0, width = 0, height = 0, nameLength = 0, byteLength = 0;
  // This must hold before anything is read at `at`; it also keeps the unsigned subtractions that
  // follow from wrapping.
  bool whole = check.valid && received.size() > at;
  if (whole) kind = received[at++];
  // The kind is limited before it is cast to the enum below, and the && chain reads the fields in
  // the order they were written, stopping at the first one cut short.
  whole = whole && kind <= 3 && GetLittle(received, at, width) && GetLittle(received, at, height) &&
          GetLittle(received, at, nameLength) && received.size() - at >= nameLength;
  if (whole) {
    texture.file.assign(received.begin() + static_cast<std::ptrdiff_t>(at),
                        received.begin() + static_cast<std::ptrdiff_t>(at + nameLength));
    at += nameLength;
  }
  // Demands an exact match, so surplus bytes at the end count as damage just as missing ones do.
  whole = whole && GetLittle(received, at, byteLength, 8) && received.size() - at == byteLength;
  if (!whole) {
    error = "the import's result is damaged";
    return false;
  }
  texture.kind = static_cast<ModelTexture::Kind>(kind);
  texture.width = static_cast<std::uint32_t>(width);
  texture.height = static_cast<std::uint32_t>(height);
  texture.bytes.assign(received.begin() + static_cast<std::ptrdiff_t>(at), received.end());
  hasNormal.assign(received.begin() + static_cast<std::ptrdiff_t>(check.requiredLength),
                   received.begin() + static_cast<std::ptrdiff_t>(check.requiredLength + check.vertexCount));
  // Cuts the buffer down to the mesh for Decode, so it has to follow the copying of the flags and
  // the texture, which lie behind it.
  received.resize(check.requiredLength);
  return meshformat::Decode(received, mesh, error);
}

using Vec3 = std::array<float, 3>;
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Works in double, since the product of two large floats could overflow a float and small
// differences would be rounded away.
double Dot(const Vec3& a, const Vec3& b) {
  return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}
// Returns the zero vector when the length is zero, infinite or NaN; the negated comparison is what
// catches NaN. MakeNormals relies on that zero to recognise degenerate faces. (3, 0, 4) gives
// (0.6, 0, 0.8).
Vec3 Unit(const Vec3& v) {
  const double length = std::sqrt(Dot(v, v));
  if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
  return {static_cast<float>(v[0] / length), static_cast<float>(v[1] / length), static_cast<float>(v[2] / length)};
}

// The front's direction in the viewer's frame: clockwise fronts seen from -z have (b - a) x (c - a) towards -z.
Vec3 FaceNormal(const meshformat::Mesh& mesh, std::size_t triangle) {
  // The result is not normalised. For a = (0,0,0), b = (0,1,0), c = (1,0,0), clockwise when seen
  // from -z, it is (0, 0, -1).
  const Vec3& a = mesh.vertices[mesh.indices[3 * triangle]].position;
  const Vec3& b = mesh.vertices[mesh.indices[3 * triangle + 1]].position;
  const Vec3& c = mesh.vertices[mesh.indices[3 * triangle + 2]].position;
  return Cross(Sub(b, a), Sub(c, a));
}

// A source with +z up: its +z becomes +y and its -y (the front of a z-up model) faces the viewer. A turn,
// so fronts stay fronts.
void TurnZUpToYUp(meshformat::Mesh& mesh) {
  for (meshformat::Vertex& vertex : mesh.vertices) {
    for (Vec3* v : {&vertex.position, &vertex.normal}) {
      // The copy is needed because y is overwritten before it is used for z. Import has already
      // negated z, so a source point (1, 2, 3) arrives as (1, 2, -3) and leaves as (1, 3, 2).
      const Vec3 old = *v;
      *v = {old[0], -old[2], old[1]};
    }
  }
}

}  // namespace

// Gives the share, from 0 to 1, of faces whose front points towards the middle of the bounding
// box. It is an estimate: a concave but correct model has some such faces too, so ConvertFile only
// warns above one half.
double InwardShare(const meshformat::Mesh& mesh) {
  const meshformat::Bounds bounds = meshformat::ComputeBounds(mesh);
  const Vec3 middle = {0.5f * (bounds.min[0] + bounds.max[0]), 0.5f * (bounds.min[1] + bounds.max[1]),
                       0.5f * (bounds.min[2] + bounds.max[2])};
  std::size_t inwards = 0, outwards = 0;
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t) {
    // A degenerate triangle yields a zero vector here, hence a facing of 0, and counts on neither
    // side.
    const Vec3 normal = Unit(FaceNormal(mesh, t));
    Vec3 centre{};
    for (int k = 0; k < 3; ++k)
      for (int axis = 0; axis < 3; ++axis) centre[axis] += mesh.vertices[mesh.indices[3 * t + k]].position[axis] / 3;
    const Vec3 away = Unit(Sub(centre, middle));
    // Faces seen edge-on from the middle (a flat model's, say) say nothing.
    const double facing = Dot(normal, away);
    if (facing < -1e-3) ++inwards;
    if (facing > 1e-3) ++outwards;
  }
  // With 30 faces inwards and 10 outwards this is 0.75. When no face counts it is 0, which avoids
  // a division by zero and raises no warning.
  return inwards + outwards == 0 ? 0.0 : static_cast<double>(inwards) / static_cast<double>(inwards + outwards);
}

// Rebuilds the mesh with its final normals: flat ones per face, the file's own where kKeep finds
// them, or otherwise an average over the faces that meet at a position within the crease angle.
// hasNormal is indexed by the vertices as they are on entry.
void MakeNormals(meshformat::Mesh& mesh, const std::vector<bool>& hasNormal, Normals normals, float creaseDegrees) {
  const std::size_t triangles = mesh.TriangleCount();
  std::vector<Vec3> faceUnit(triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    faceUnit[t] = Unit(FaceNormal(mesh, t));
  }
  // Flat shading needs three vertices of its own for each triangle, since a shared vertex could
  // hold only one face's normal. The copies keep their colour and texture coordinates.
  if (normals == Normals::kFlat) {
    meshformat::Mesh flat;
    flat.vertices.reserve(3 * triangles);
    for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
      meshformat::Vertex vertex = mesh.vertices[mesh.indices[i]];
      vertex.normal = faceUnit[i / 3];
      flat.vertices.push_back(vertex);
      flat.indices.push_back(static_cast<std::uint32_t>(i));
    }
    mesh = std::move(flat);
    return;
  }
  // Corners grouped by position, so that vertices split by a texture seam still share their normal.
  const auto key = [](const Vec3& p) {
    // Comparing the bits gives an exact match and a strict order for the sort, which float
    // comparison would not give if a NaN turned up.
    std::array<std::uint32_t, 3> bits{};
    for (int axis = 0; axis < 3; ++axis) {
      const float value = p[axis] == 0.0f ? 0.0f : p[axis];  // -0 and +0 alike
      std::memcpy(&bits[axis], &value, 4);
    }
    return bits;
  };
  // Sorted by position, the corners that share one lie in one run: group[i] is corner i's run.
  std::vector<std::pair<std::array<std::uint32_t, 3>, std::uint32_t>> byPosition(mesh.indices.size());
  for (std::size_t i = 0; i < mesh.indices.size(); ++i)
    byPosition[i] = {key(mesh.vertices[mesh.indices[i]].position), static_cast<std::uint32_t>(i)};
  // Ties are ordered by corner number, so the sums below add up in the same order on each run.
  std::sort(byPosition.begin(), byPosition.end());
  // For corners at positions A, B, A, C that sort in that order, byPosition holds corners 0, 2, 1,
  // 3, runStart becomes 0, 2, 3 and group is 0, 1, 0, 2.
  std::vector<std::uint32_t> runStart = {0}, group(mesh.indices.size());
  for (std::size_t k = 0; k < byPosition.size(); ++k) {
    if (k > 0 && byPosition[k].first != byPosition[k - 1].first) runStart.push_back(static_cast<std::uint32_t>(k));
    group[byPosition[k].second] = static_cast<std::uint32_t>(runStart.size() - 1);
  }
  // The closing entry lets the last run find its end at runStart[group + 1] like the others.
  runStart.push_back(static_cast<std::uint32_t>(byPosition.size()));
  // Comparing cosines saves an acos per pair of faces: a crease of 60 degrees becomes 0.5, and a
  // larger dot product means a smaller angle.
  const double cosCrease = std::cos(static_cast<double>(creaseDegrees) * 3.14159265358979323846 / 180.0);
  // Each face counts by its angle at the corner, so that how a quad was split into triangles does not
  // tilt the normal.
  std::vector<float> cornerAngle(mesh.indices.size());
  for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
    // Finds the triangle's first corner, so that the other two can be reached by wrapping around:
    // for corner 4 it is 3, and the neighbours are 5 and 3.
    const std::size_t first = i - i % 3;
    const Vec3& p = mesh.vertices[mesh.indices[i]].position;
    const Vec3 u = Unit(Sub(mesh.vertices[mesh.indices[first + (i + 1) % 3]].position, p));
    const Vec3 v = Unit(Sub(mesh.vertices[mesh.indices[first + (i + 2) % 3]].position, p));
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN.
    cornerAngle[i] = static_cast<float>(std::acos(std::clamp(Dot(u, v), -1.0, 1.0)));
  }

  meshformat::Mesh out;
  out.vertices.reserve(mesh.vertices.size());
  out.indices.resize(mesh.indices.size());
  // The output vertices made for each source vertex, one per distinct normal its corners took, as
  // chains through `made` (almost always one link).
  struct Made {
    // The bits from key(), so normals are matched exactly and -0 equals +0.
    std::array<std::uint32_t, 3> normal;
    std::uint32_t index, next;
  };
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> firstMade(mesh.vertices.size(), kNone);
  std::vector<Made> made;
  made.reserve(mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
    const std::uint32_t source = mesh.indices[i];
    meshformat::Vertex vertex = mesh.vertices[source];
    // The size check makes a vertex without a flag count as one without a normal from the file.
    const bool keep = normals == Normals::kKeep && source < hasNormal.size() && hasNormal[source];
    if (!keep) {
      const std::size_t own = i / 3;
      Vec3 sum{};
      // Goes through all corners at this position, this one included, whichever source vertices
      // they use.
      for (std::uint32_t k = runStart[group[i]]; k < runStart[group[i] + 1]; ++k) {
        const std::uint32_t corner = byPosition[k].second;
        const std::size_t face = corner / 3;
        // A degenerate face takes its neighbours' normals; the others only those within the crease.
        if (faceUnit[own] != Vec3{0, 0, 0} && Dot(faceUnit[own], faceUnit[face]) < cosCrease - 1e-6) continue;
        // At a cube's corner, a side split there into two triangles adds 45 + 45 degrees and an
        // unsplit one adds 90, so the three sides weigh the same if the crease admits them.
        for (int axis = 0; axis < 3; ++axis) sum[axis] += faceUnit[face][axis] * cornerAngle[corner];
      }
      vertex.normal = Unit(sum);
    }
    const std::array<std::uint32_t, 3> normalKey = key(vertex.normal);
    // Looks for an output vertex already made from this source with the same normal. Only then can
    // the corner share it; otherwise the source vertex is split.
    std::uint32_t link = firstMade[source];
    while (link != kNone && made[link].normal != normalKey) link = made[link].next;
    if (link != kNone) {
      out.indices[i] = made[link].index;
      continue;
    }
    const auto index = static_cast<std::uint32_t>(out.vertices.size());
    // The new link goes to the head of the chain and points at the old head, so firstMade must be
    // updated after this line.
    made.push_back({normalKey, index, firstMade[source]});
    firstMade[source] = static_cast<std::uint32_t>(made.size() - 1);
    out.vertices.push_back(vertex);
    out.indices[i] = index;
  }
  // Source vertices that no triangle uses are gone now, and others may have been split, so
  // hasNormal no longer matches the mesh's vertex numbers.
  mesh = std::move(out);
}

// The order of steps matters: the turn and the flip change the triangles that MakeNormals computes
// from, and the inward check has to see the mesh after the flip to judge what will be written.
// Fitting comes last, since moving and scaling evenly leaves the normals valid.
bool ConvertFile(const std::string& path, const Options& options, meshformat::Mesh& mesh, ModelTexture& texture,
                 std::string& warning, std::string& error) {
  if (!toolcli::CheckFile(path, kModelLimit, error)) return false;
  std::vector<bool> hasNormal;
  if (!ImportIsolated(path, options, mesh, hasNormal, texture, error)) return false;
  if (options.zUp) TurnZUpToYUp(mesh);
  // Swapping two corners of each triangle reverses its winding and so its front.
  if (options.flip)
    for (std::size_t i = 0; i < mesh.indices.size(); i += 3) std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
  MakeNormals(mesh, hasNormal, options.normals, options.creaseDegrees);
  warning.clear();
  const double inwards = InwardShare(mesh);
  if (inwards > 0.5) {
    warning = std::to_string(static_cast<int>(std::lround(100 * inwards))) +
              "% of the faces point inwards: the model looks inside out" +
              (options.flip ? " (--flip turned it so)" : "; --flip turns it");
  }
  if (options.fit > 0.0f) {
    const meshformat::Bounds bounds = meshformat::ComputeBounds(mesh);
    float longest = 0.0f;
    for (int axis = 0; axis < 3; ++axis) longest = std::max(longest, bounds.max[axis] - bounds.min[axis]);
    // One factor serves all axes, so proportions stay: a 2 x 4 x 1 box with fit 2 is scaled by 0.5
    // to 1 x 2 x 0.5. A model with no extent keeps its size instead of dividing by zero.
    const float scale = longest > 0.0f ? options.fit / longest : 1.0f;
    const float centreX = 0.5f * (bounds.min[0] + bounds.max[0]);
    const float centreZ = 0.5f * (bounds.min[2] + bounds.max[2]);
    for (meshformat::Vertex& vertex : mesh.vertices) {
      // Centres the model on x and z, while its lowest point lands on options.ground.
      vertex.position[0] = (vertex.position[0] - centreX) * scale;
      vertex.position[1] = (vertex.position[1] - bounds.min[1]) * scale + options.ground;
      vertex.position[2] = (vertex.position[2] - centreZ) * scale;
    }
  }
  return true;
}

namespace {

// 256ull << 20 is 256 MiB, the cap on a texture file before it is decoded.
constexpr std::uint64_t kTextureFileLimit = 256ull << 20;
// Bounds the decoded size as well: 8192 x 8192 at 3 bytes a pixel is 192 MiB.
constexpr int kMaxTextureSide = 8192;

// An image file's pixels as RGB rows, top row first.
bool DecodeImage(const std::vector<std::uint8_t>& bytes, int& width, int& height, std::vector<std::uint8_t>& rgb,
                 std::string& error) {
  // stb_image takes the length as an int, so a larger buffer has to be refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    error = "too large";
    return false;
  }
  const int length = static_cast<int>(bytes.size());
  int channels = 0;
  // The size first, so that a header naming a huge image is refused before its pixels are decoded.
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
    error = std::string("not an image the converter reads: ") + stbi_failure_reason();
    return false;
  }
  if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide) {
    error = std::to_string(width) + "x" + std::to_string(height) + " is beyond " + std::to_string(kMaxTextureSide) +
            " pixels a side";
    return false;
  }
  // The final 3 makes stb_image convert to RGB whatever the file holds; `channels` receives the
  // file's own count.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 3);
  if (pixels == nullptr) {
    error = std::string("cannot decode: ") + stbi_failure_reason();
    return false;
  }
  // The pixels are copied because stb_image allocated them and they must go back through
  // stbi_image_free.
  rgb.assign(pixels, pixels + std::size_t{3} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  stbi_image_free(pixels);
  return true;
}

// The texture's pixels, or false with the reason (which names the texture's file when it has one).
bool TexturePixels(const std::string& modelPath, const ModelTexture& texture, int& width, int& height,
                   std::vector<std::uint8_t>& rgb, std::string& problem) {
  switch (texture.kind) {
    case ModelTexture::Kind::kNone:
      problem = "the model names no texture";
      return false;
    case ModelTexture::Kind::kFile: {
      // Model files name their textures relative to themselves, often with Windows separators.
      std::string name = texture.file;
      // On POSIX a backslash is an ordinary character in a file name, so "tex\skin.png" would not
      // be split. With the model at models/cat.fbx it becomes models/tex/skin.png.
      std::replace(name.begin(), name.end(), '\\', '/');
      const std::filesystem::path named(name);
      const std::string file =
          named.is_absolute() ? name : (std::filesystem::path(modelPath).parent_path() / named).string();
      std::vector<std::uint8_t> bytes;
      std::string reason;
      if (!toolcli::ReadFile(file, kTextureFileLimit, bytes, reason) ||
          !DecodeImage(bytes, width, height, rgb, reason)) {
        problem = "its texture " + file + " cannot be read (" + reason + ")";
        return false;
      }
      return true;
    }
    case ModelTexture::Kind::kEncoded: {
      std::string reason;
      if (!DecodeImage(texture.bytes, width, height, rgb, reason)) {
        problem = "its embedded texture cannot be read (" + reason + ")";
        return false;
      }
      return true;
    }
    case ModelTexture::Kind::kTexels:
      // Raw texels do not pass through DecodeImage, so its size limits are repeated here, and the
      // byte count must match for the loop below to stay in range.
      if (texture.width < 1 || texture.height < 1 || texture.width > kMaxTextureSide ||
          texture.height > kMaxTextureSide || texture.bytes.size() != std::size_t{4} * texture.width * texture.height) {
        problem = "its embedded texture has a size beyond " + std::to_string(kMaxTextureSide) + " pixels a side";
        return false;
      }
      width = static_cast<int>(texture.width);
      height = static_cast<int>(texture.height);
      rgb.clear();
      // Assimp stores texels as blue, green, red, alpha: 10, 20, 30, 255 becomes 30, 20, 10, and
      // the alpha is dropped.
      for (std::size_t i = 0; i < texture.bytes.size(); i += 4)
        rgb.insert(rgb.end(), {texture.bytes[i + 2], texture.bytes[i + 1], texture.bytes[i]});
      return true;
  }
  // Reached only by a kind outside the enumerators, since each case above returns.
  return false;
}

// Quotes text as a Lua string. Quotes and backslashes get a backslash, and a line break becomes
// \n, because a quoted Lua string cannot contain a bare one.
std::string LuaString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Writes the PNG first and then the material that names it, so a failed image leaves no new
// material behind. A texture that cannot be read is no error: a white pixel stands in and the
// warning says why.
bool WriteMaterial(const std::string& modelPath, const std::string& materialPath, const ModelTexture& texture,
                   std::string& warning, std::string& error) {
  std::string base = materialPath;
  // The longer suffix has to be tried first: cat.mat.lua should give cat.png, while matching .lua
  // first would give cat.mat.png.
  for (const char* suffix : {".mat.lua", ".lua"}) {
    const std::size_t length = std::strlen(suffix);
    // The size must exceed the suffix, so that a path that is nothing but ".lua" is not cut down
    // to an empty base.
    if (base.size() > length && base.compare(base.size() - length, length, suffix) == 0) {
      base.resize(base.size() - length);
      break;
    }
  }
  const std::string pngPath = base + ".png";
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::string problem;
  warning.clear();
  if (!TexturePixels(modelPath, texture, width, height, rgb, problem)) {
    // White leaves the colours to the vertices, which hold the material's diffuse colour.
    width = height = 1;
    rgb = {255, 255, 255};
    // A model that names no texture is an ordinary case and gets no warning.
    if (texture.kind != ModelTexture::Kind::kNone) warning = problem + "; the material's texture is white";
  }
  if (!stbi_write_png(pngPath.c_str(), width, height, 3, rgb.data(), width * 3)) {
    error = toolcli::FileErrorText(pngPath, "cannot write");
    return false;
  }
  std::ofstream file(materialPath, std::ios::trunc);
  // Only the model's file name goes into the comment, without its directory.
  file << "-- Made by mesh-convert from " << std::filesystem::path(modelPath).filename().string()
       << ": the lit shaders of model 3.0 and the model's own texture.\n"
       << "return {\n"
       << "  vs_path = \"data/shaders/lit_vs3.vso\",\n"
       << "  ps_path = \"data/shaders/lit_ps3.pso\",\n"
       << "  texture = " << LuaString(pngPath) << ",\n"
       << "  sampler = \"g_texture\",\n"
       << "}\n";
  // Closing flushes the buffered text, so a failure such as a full disk shows up in the check that
  // follows.
  file.close();
  if (!file) {
    error = toolcli::FileErrorText(materialPath, "cannot write");
    return false;
  }
  return true;
}

}  // namespace meshconvert
