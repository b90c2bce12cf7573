// Conversion through Assimp: triangulated, world-space, merged into one mesh, in a child process.
#include "Convert.h"

#include <algorithm>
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
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolCli.h"

#if defined(__SANITIZE_ADDRESS__)
#define MESH_CONVERT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MESH_CONVERT_ASAN 1
#endif
#endif

namespace meshconvert {
namespace {

// The import library's own work, in whichever process calls it.
bool Import(const std::string& path, const Options& options, meshformat::Mesh& mesh, std::string& error) {
  Assimp::Importer importer;
  // Lines and points are split off by the sort and dropped below; only triangles reach the mesh.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  const aiScene* scene = importer.ReadFile(
      path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
                aiProcess_PreTransformVertices | aiProcess_SortByPType | aiProcess_FindDegenerates |
                aiProcess_FindInvalidData | aiProcess_ValidateDataStructure);
  if (scene == nullptr) {
    error = std::string("cannot import: ") + importer.GetErrorString();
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
      error = "too many vertices for a mesh file";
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
    error = "the model holds no triangles";
    return false;
  }
  return true;
}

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

// The child's side: 'M' and the encoded mesh, or 'E' and the message, on fd.
[[noreturn]] void ImportInChild(const std::string& path, const Options& options, int fd) {
  // A crash leaves no core file behind, and the memory a hostile file can make it take is bounded
  // (not under AddressSanitizer, which reserves far more address space than it uses).
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef MESH_CONVERT_ASAN
  const rlimit memory{8ull << 30, 8ull << 30};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
  std::string error;
  std::vector<std::uint8_t> bytes;
  bool ok = false;
  try {
    meshformat::Mesh mesh;
    ok = Import(path, options, mesh, error) && meshformat::Encode(mesh, bytes, error);
  } catch (const std::bad_alloc&) {
    error = "the import ran out of memory";
  } catch (const std::exception& exception) {
    error = std::string("the import failed: ") + exception.what();
  }
  const char kind = ok ? 'M' : 'E';
  const bool sent = WriteAll(fd, &kind, 1) &&
                    (ok ? WriteAll(fd, bytes.data(), bytes.size()) : WriteAll(fd, error.data(), error.size()));
  ::_exit(sent ? 0 : 3);
}

// The last line the child wrote on stderr (the import library's assertion, say), for the message.
std::string LastLine(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

bool ImportIsolated(const std::string& path, const Options& options, meshformat::Mesh& mesh, std::string& error) {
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
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    ImportInChild(path, options, result[1]);
  }
  ::close(result[1]);
  ::close(messages[1]);

  // Both pipes are drained until the child closes them or its time is up.
  std::vector<std::uint8_t> received;
  std::string childErrors;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeLimit);
  bool timedOut = false;
  pollfd fds[2] = {{result[0], POLLIN, 0}, {messages[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (pollfd& entry : fds) {
      if (entry.fd < 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      std::uint8_t buffer[65536];
      const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(entry.fd);
        entry.fd = -1;
        --open;
      } else if (entry.fd == result[0]) {
        received.insert(received.end(), buffer, buffer + n);
      } else if (childErrors.size() < 65536) {
        childErrors.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      }
    }
  }
  for (const pollfd& entry : fds)
    if (entry.fd >= 0) ::close(entry.fd);
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", options.timeLimit);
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
    error = "the import ended without a result";
    const std::string said = LastLine(childErrors);
    if (!said.empty()) error += ": " + said;
    return false;
  }
  if (received[0] == 'E') {
    error.assign(received.begin() + 1, received.end());
    return false;
  }
  received.erase(received.begin());
  return meshformat::Decode(received, mesh, error);
}

}  // namespace

bool ConvertFile(const std::string& path, const Options& options, meshformat::Mesh& mesh, std::string& error) {
  if (!toolcli::CheckFile(path, kModelLimit, error)) return false;
  if (!ImportIsolated(path, options, mesh, error)) return false;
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
