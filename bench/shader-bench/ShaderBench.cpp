// Nanoseconds per batch of 32 vertices for a vertex shader with flow control (a loop of 16 lights through
// aL-relative constants, and a branch per vertex), interpreted and as a kernel, taking turns; both must
// give the same bits. Usage: shader-bench [--seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shader/assemble.h"
#include "shader/execute.h"

namespace {

namespace shader = platform::shader;
constexpr int N = shader::kWideLanes;

const char* const kLoopShader = R"(vs_3_0
dcl_position v0
dcl_normal v1
dcl_position o0
dcl_color o1
defi i0, 16, 0, 1, 0
def c0, 0, 0, 0, 0
def c1, 1, 1, 1, 1
m4x4 o0, v0, c2
mov r0, c0
loop aL, i0
dp3 r1.x, v1, c[aL + 8]
max r1.x, r1.x, c0.x
mad r0, r1.x, c[aL + 24], r0
endloop
if_lt r0.w, c1.w
mul r0, r0, c1
endif
min o1, r0, c1
)";

std::string LoadAverage() {
  char text[64] = {};
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, file)) text[0] = 0;
    std::fclose(file);
  }
  std::string load(text);
  while (!load.empty() && load.back() == '\n') load.pop_back();
  return load;
}

struct Bench {
  float constants[256][4] = {};
  int ints[16][4] = {};
  int bools[16] = {};
  shader::Environment environment;
  std::unique_ptr<shader::Machine<N>> machine = std::make_unique<shader::Machine<N>>();

  explicit Bench(const shader::ExecutableShader& program) {
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 4; ++c) constants[r][c] = static_cast<float>((r * 13 + c * 7) % 17) / 8.0f - 1.0f;
    shader::ApplyDefinitions(program, constants, 256, ints, bools);
    environment.floatConstants = constants;
    environment.floatConstantCount = 256;
    environment.intConstants = ints;
    environment.boolConstants = bools;
    environment.identity = shader::NewEnvironmentIdentity();
    for (int l = 0; l < N; ++l)
      for (int c = 0; c < 4; ++c) {
        machine->registers[shader::kSlotInput][c][l] = static_cast<float>((l * 3 + c) % 11) - 5.0f;
        machine->registers[shader::kSlotInput + 1][c][l] = static_cast<float>((l * 5 + c * 3) % 7) / 3.0f - 1.0f;
      }
  }
  // Nanoseconds per run over `runs` runs.
  double Time(const shader::ExecutableShader& program, int runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) shader::Execute(program, environment, *machine);
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / runs;
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atof(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: shader-bench [--seconds S]\n");
      return 2;
    }
  }
  std::vector<uint32_t> tokens;
  std::string error;
  shader::Program program;
  auto interpreted = std::make_unique<shader::ExecutableShader>();
  if (!shader::Assemble(kLoopShader, tokens, error) || !shader::Decode(tokens.data(), tokens.size(), program, error) ||
      !shader::Translate(program, *interpreted, &error)) {
    std::fprintf(stderr, "shader-bench: %s\n", error.c_str());
    return 1;
  }
  auto kernel = std::make_unique<shader::ExecutableShader>(*interpreted);
  const bool made = shader::AttachKernel(*kernel, 0, nullptr);
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  std::printf("kernel: %s\n", made ? "made" : "none (the interpreter runs both)");

  Bench a(*interpreted), b(*kernel);
  a.Time(*interpreted, 100);
  b.Time(*kernel, 100);
  for (int o = 0; o < 2; ++o)
    for (int c = 0; c < 4; ++c)
      if (std::memcmp(a.machine->registers[shader::kSlotOutput + o][c], b.machine->registers[shader::kSlotOutput + o][c],
                      sizeof(float) * N) != 0) {
        std::fprintf(stderr, "shader-bench: the kernel's output %d.%c differs from the interpreter's\n", o, "xyzw"[c]);
        return 1;
      }
  // Rounds of about 50 ms each way; the median of each.
  std::vector<double> interpretedTimes, kernelTimes;
  const int runs = std::max(1, static_cast<int>(0.05e9 / std::max(1.0, a.Time(*interpreted, 200))));
  const int kernelRuns = std::max(1, static_cast<int>(0.05e9 / std::max(1.0, b.Time(*kernel, 200))));
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end || interpretedTimes.size() < 3) {
    interpretedTimes.push_back(a.Time(*interpreted, runs));
    kernelTimes.push_back(b.Time(*kernel, kernelRuns));
  }
  std::sort(interpretedTimes.begin(), interpretedTimes.end());
  std::sort(kernelTimes.begin(), kernelTimes.end());
  const double i = interpretedTimes[interpretedTimes.size() / 2], k = kernelTimes[kernelTimes.size() / 2];
  std::printf("16-iteration loop, 32 vertices a run, median of %zu rounds each:\n", interpretedTimes.size());
  std::printf("  interpreter %9.0f ns a run\n  kernel      %9.0f ns a run\n  speed-up    %9.2fx\n", i, k, i / k);
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return 0;
}
