// Microseconds per compile of each shipped lit shader written in HLSL (the median of rounds of repeated compiles),
// and its instruction count beside the hand-written assembly's.
// Usage: compile-bench [--seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shader/hlsl/compile.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Instructions of a hand-written source: the lines that are not comments, directives, declarations or defs.
int AssemblyInstructions(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  bool version = false;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == ';' || line[start] == '.' || line.compare(start, 2, "//") == 0) continue;
    if (!version) {
      version = true;
      continue;
    }
    if (line.compare(start, 3, "dcl") == 0 || line.compare(start, 3, "def") == 0) continue;
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: compile-bench [--seconds S]\n");
      return 2;
    }
  }
  const struct {
    const char* name;
    const char* profile;
    const char* assembly;  // the hand-written version
  } kShaders[] = {{"lit_vs", "vs_2_0", "lit_vs2"}, {"lit_vs", "vs_3_0", "lit_vs3"}, {"lit_ps2", "ps_2_0", "lit_ps2"},
                  {"lit_ps3", "ps_3_0", "lit_ps3"}};
  std::printf("%-8s %-7s %12s %12s %10s\n", "shader", "profile", "us/compile", "instructions", "assembly");
  for (const auto& shader : kShaders) {
    const std::string path = std::string(SHADERS_DIR) + "/" + shader.name + ".hlsl";
    const std::string source = Read(path);
    platform::shader::hlsl::CompileOptions options;
    options.profile = shader.profile;
    platform::shader::hlsl::CompileResult result;
    if (!platform::shader::hlsl::Compile(path, source, options, result)) {
      std::fprintf(stderr, "%s\n", result.error.c_str());
      return 1;
    }
    // Rounds of 50 compiles for a fifth of the time each shader gets; the median round is quoted.
    std::vector<double> rounds;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds / 4);
    while (std::chrono::steady_clock::now() < end || rounds.size() < 5) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < 50; ++i) platform::shader::hlsl::Compile(path, source, options, result);
      rounds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / 50);
    }
    std::nth_element(rounds.begin(), rounds.begin() + static_cast<long>(rounds.size() / 2), rounds.end());
    const int assembly = AssemblyInstructions(Read(std::string(SHADERS_DIR) + "/" + shader.assembly + ".asm"));
    std::printf("%-8s %-7s %12.1f %12d %10d\n", shader.name, shader.profile, rounds[rounds.size() / 2], result.instructions,
                assembly);
  }
  return 0;
}
