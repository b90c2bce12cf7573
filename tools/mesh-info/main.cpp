// mesh-info: prints mesh files' counts and bounds and checks them by the viewer's rule.
#include <cstdio>
#include <string>
#include <vector>

#include "MeshFormat.h"
#include "ToolCli.h"

namespace {

// Reports on each mesh file named on the command line: its length, counts, position bounds and a
// verdict. main gathers the paths first and then calls Report on them in order, so a usage error
// ends the run before a file is opened. Report takes one file through ReadFile, CheckBytes, Decode
// and ComputeBounds, and its result feeds the exit code.
const char kUsage[] =
    "usage: mesh-info FILE.mesh...\n"
    "\n"
    "Prints, for each file, the vertex and triangle counts, the file length, the bounds of the positions,\n"
    "and whether the viewer can draw it: counts above 0, at least 8 + 48 x vertices + 12 x triangles bytes\n"
    "(at most 4294967295), and every index below the vertex count. A file that fails is named on stderr as\n"
    "FILE: error: MESSAGE.\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "Exit code 0 when every file is valid, 1 when one is not, 2 on a usage error.\n";

// One file's report; false when it cannot be read or is not valid.
bool Report(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!meshformat::ReadFile(path, bytes, error)) {
    toolcli::FileError(path, error);
    return false;
  }
  const meshformat::Check check = meshformat::CheckBytes(bytes);
  std::printf("file: %s\n", path.c_str());
  std::printf("length: %llu bytes\n", static_cast<unsigned long long>(check.length));
  // The counts sit in the first 8 bytes, so a 5-byte file gets its length and its problem but no
  // counts.
  if (check.length >= meshformat::kHeaderBytes) {
    std::printf("vertices: %lld\n", static_cast<long long>(check.vertexCount));
    std::printf("triangles: %lld\n", static_cast<long long>(check.triangleCount));
  }
  if (!check.valid) {
    std::printf("valid: no (%s)\n", check.problem.c_str());
    // Flushed before the message goes to stderr, so the two keep their order when both streams
    // share a terminal or log.
    std::fflush(stdout);
    toolcli::FileError(path, check.problem);
    return false;
  }
  meshformat::Mesh mesh;
  meshformat::Decode(bytes, mesh, error);
  const meshformat::Bounds bounds = meshformat::ComputeBounds(mesh);
  std::printf("bounds: min (%g, %g, %g) max (%g, %g, %g)\n", bounds.min[0], bounds.min[1], bounds.min[2],
              bounds.max[0], bounds.max[1], bounds.max[2]);
  // One triangle on three vertices needs 8 + 48 x 3 + 12 = 164 bytes, so a 170-byte file reports 6
  // extra. The test also keeps the unsigned subtraction from wrapping.
  if (check.length > check.requiredLength)
    std::printf("extra: %llu bytes past the indices (ignored)\n",
                static_cast<unsigned long long>(check.length - check.requiredLength));
  std::printf("valid: yes\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  toolcli::Arguments args("mesh-info", kUsage, argc, argv);
  std::vector<std::string> files;
  while (args.Next()) {
    if (args.IsOption()) {
      args.BadOption();
    } else {
      files.push_back(args.Current());
    }
  }
  if (args.Done()) return args.ExitCode();
  if (files.empty()) return args.Usage("no FILE.mesh given");
  bool allValid = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) std::printf("\n");
    // Report stands left of && so that it runs even after an earlier file has failed.
    allValid = Report(files[i]) && allValid;
    std::fflush(stdout);
  }
  return allValid ? 0 : toolcli::kBadFile;
}
