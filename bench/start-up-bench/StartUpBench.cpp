// Launch to first frame presented and launch to exit of short headless viewer runs: each program is started
// in turn (A B A B ...) from the folder that holds data/, and the medians are printed with the load average.
// The first frame is the time the viewer writes to its PLATFORM_FIRST_FRAME file, on the same monotonic
// clock as the launch; a viewer without that setting has only its exit timed.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: start-up-bench [--runs N] [--warmup N] [--frames N] [--dir DIR] [PROGRAM ...]\n"
    "  PROGRAM      VIEWER[:NAME=VALUE...], a viewer binary and settings of its own, e.g.\n"
    "               build/viewer:PLATFORM_JIT=0 (default: the build's viewer)\n"
    "  --runs N     counted runs of each program, taking turns (default 21)\n"
    "  --warmup N   runs of each program not counted, first (default 2)\n"
    "  --frames N   PLATFORM_FRAMES of each run (default 1)\n"
    "  --dir DIR    the working directory of the runs, which holds data/ (default: the source tree)\n";

struct Program {
  std::string label;
  std::string path;
  std::vector<std::string> environment;  // NAME=VALUE, over the inherited environment
  std::vector<double> firstFrame;        // milliseconds from launch, run by run; -1: not reported
  std::vector<double> exit;              // milliseconds from launch to the end of the process
};

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Figures(std::vector<double> values) {
  values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
  if (values.empty()) return "not reported";
  char text[128];
  std::snprintf(text, sizeof text, "median %.1f ms (min %.1f, max %.1f)", Median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
  return text;
}

// One run of `program`: false when it could not be started or did not end with exit code 0.
bool RunOnce(Program& program, const std::string& folder, int frames, const std::string& marker, bool counted) {
  unlink(marker.c_str());
  const int64_t launched = Now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setenv("PLATFORM_HEADLESS", "1", 1);
    setenv("PLATFORM_FRAMES", std::to_string(frames).c_str(), 1);
    setenv("PLATFORM_FIRST_FRAME", marker.c_str(), 1);
    for (const std::string& setting : program.environment) putenv(const_cast<char*>(setting.c_str()));
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.path.c_str(), program.path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  const int64_t ended = Now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "start-up-bench: %s ended with %s %d\n", program.label.c_str(),
                 WIFEXITED(status) ? "exit code" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return false;
  }
  if (!counted) return true;
  program.exit.push_back((ended - launched) / 1e6);
  std::ifstream file(marker);
  long long presented = 0;
  program.firstFrame.push_back(file >> presented ? (presented - launched) / 1e6 : -1.0);
  return true;
}

// The median of b / a over the runs of one round, where both have a figure: the machine's speed drifts less
// within a round than over a whole bench.
std::string Ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] > 0 && b[i] > 0) ratios.push_back(b[i] / a[i]);
  if (ratios.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", Median(ratios));
  return text;
}

bool ParseCount(const char* text, int min, int max, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < min || parsed > max) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21, warmup = 2, frames = 1;
  std::string folder = START_UP_BENCH_DIR;
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option.rfind("--", 0) == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "start-up-bench: %s needs a value (try --help)\n", option.c_str());
        return 2;
      }
      const char* value = argv[++i];
      bool ok = true;
      if (option == "--runs") ok = ParseCount(value, 1, 1000, runs);
      else if (option == "--warmup") ok = ParseCount(value, 0, 100, warmup);
      else if (option == "--frames") ok = ParseCount(value, 0, 100000, frames);
      else if (option == "--dir") folder = value;
      else {
        std::fprintf(stderr, "start-up-bench: bad option %s (try --help)\n", option.c_str());
        return 2;
      }
      if (!ok) {
        std::fprintf(stderr, "start-up-bench: bad value '%s' for %s\n", value, option.c_str());
        return 2;
      }
      continue;
    }
    Program program;
    program.label = option;
    size_t colon = option.find(':');
    program.path = option.substr(0, colon);
    while (colon != std::string::npos) {
      const size_t next = option.find(':', colon + 1);
      const std::string setting = option.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
      if (setting.find('=') == std::string::npos || setting.front() == '=') {
        std::fprintf(stderr, "start-up-bench: bad setting '%s' in %s (NAME=VALUE)\n", setting.c_str(), option.c_str());
        return 2;
      }
      program.environment.push_back(setting);
      colon = next;
    }
    // Relative to where the bench was started, not to the runs' folder.
    if (!program.path.empty() && program.path.front() != '/') {
      char here[4096];
      if (getcwd(here, sizeof here)) program.path = std::string(here) + "/" + program.path;
    }
    if (access(program.path.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "start-up-bench: %s: cannot be run (%s)\n", program.path.c_str(), std::strerror(errno));
      return 2;
    }
    programs.push_back(std::move(program));
  }
  if (programs.empty()) programs.push_back({"viewer", START_UP_BENCH_VIEWER, {}, {}, {}});

  char marker[] = "/tmp/start-up-bench.XXXXXX";
  const int markerFile = mkstemp(marker);
  if (markerFile < 0) {
    std::fprintf(stderr, "start-up-bench: cannot make a file in /tmp\n");
    return 1;
  }
  close(markerFile);
  std::printf("load average before: %s\n", LoadAverage().c_str());
  std::fflush(stdout);
  bool failed = false;
  for (int round = 0; round < warmup + runs && !failed; ++round)
    for (Program& program : programs)
      if (!RunOnce(program, folder, frames, marker, round >= warmup)) failed = true;
  unlink(marker);
  if (failed) return 1;
  for (size_t p = 0; p < programs.size(); ++p) {
    const Program& program = programs[p];
    std::printf("%c %s: first frame %s, exit %s, %d runs\n", char('A' + p), program.label.c_str(),
                Figures(program.firstFrame).c_str(), Figures(program.exit).c_str(), runs);
  }
  for (size_t p = 1; p < programs.size(); ++p)
    std::printf("%c/A: first frame %s, exit %s (medians of the ratios run by run)\n", char('A' + p),
                Ratio(programs[0].firstFrame, programs[p].firstFrame).c_str(),
                Ratio(programs[0].exit, programs[p].exit).c_str());
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
