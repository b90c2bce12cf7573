// End to end: the built viewer run from a scratch working directory holding data/ (and a settings.ini), headless
// and, where Xvfb is installed, in a window on a display of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "MeshFormat.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

namespace fs = std::filesystem;

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Image LoadPng(const fs::path& path) {
  Image image;
  int channels = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
  if (pixels == nullptr) return image;
  image.rgb.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 3);
  stbi_image_free(pixels);
  return image;
}

// A working directory with data/ linked in, as the viewer expects; removed afterwards.
class WorkingDirectory {
 public:
  // linkWholeData false: data/ is a folder of links to the shipped files, so a test can replace one.
  explicit WorkingDirectory(bool linkWholeData = true) {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("viewer-e2e-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
    const fs::path data = fs::canonical(fs::path(SOURCE_DIR) / "data");
    if (linkWholeData) {
      fs::create_directory_symlink(data, path_ / "data");
      return;
    }
    fs::create_directory(path_ / "data");
    for (const auto& entry : fs::directory_iterator(data)) fs::create_symlink(entry.path(), path_ / "data" / entry.path().filename());
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  const fs::path& Path() const { return path_; }
  void WriteSettings(const std::string& text) const { std::ofstream(path_ / "settings.ini") << text; }

  // Runs the viewer here for a number of frames, headless, capturing the last frame and the journal.
  int Run(int frames, const std::string& environment = "") const {
    const std::string command = "cd '" + path_.string() + "' && env PLATFORM_HEADLESS=1 PLATFORM_FRAMES=" +
                                std::to_string(frames) + " PLATFORM_CAPTURE=frame.png PLATFORM_JOURNAL=journal.txt " +
                                environment + " '" + VIEWER + "' >output.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Image Frame() const { return LoadPng(path_ / "frame.png"); }
  std::string Output() const {
    std::ifstream file(path_ / "output.txt");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  // The arguments of the first journal line of a call, split at ", ".
  std::vector<std::string> CallArguments(const std::string& name) const {
    std::ifstream journal(path_ / "journal.txt");
    std::string line;
    while (std::getline(journal, line)) {
      if (line.rfind(name + " ", 0) != 0) continue;
      std::vector<std::string> arguments;
      std::string rest = line.substr(name.size() + 1);
      std::size_t at;
      while ((at = rest.find(", ")) != std::string::npos) {
        arguments.push_back(rest.substr(0, at));
        rest = rest.substr(at + 2);
      }
      arguments.push_back(rest);
      return arguments;
    }
    return {};
  }

 private:
  fs::path path_;
};

// The first frames of the shipped scene against the committed golden image. Set VIEWER_UPDATE_GOLDEN=1 to
// replace the golden image after an intended change of the data or the renderer (and look at it).
TEST(ViewerRun, FirstFramesMatchTheGoldenImage) {
  WorkingDirectory directory;
  ASSERT_EQ(directory.Run(3), 0) << directory.Output();
  const Image actual = directory.Frame();
  ASSERT_EQ(actual.width, 640);
  ASSERT_EQ(actual.height, 480);
  const fs::path golden = fs::path(GOLDEN_DIR) / "scene.png";
  if (std::getenv("VIEWER_UPDATE_GOLDEN") != nullptr) fs::copy_file(directory.Path() / "frame.png", golden, fs::copy_options::overwrite_existing);
  const Image expected = LoadPng(golden);
  ASSERT_EQ(expected.width, actual.width) << golden;
  ASSERT_EQ(expected.height, actual.height) << golden;

  // Tolerance: a pixel differs when a channel is more than 16 levels off; up to 0.5% of the pixels may
  // differ (edges that land a sample apart), and the mean difference over all channels stays below 1 level.
  constexpr int kChannelTolerance = 16;
  constexpr double kDifferingPixels = 0.005, kMeanDifference = 1.0;
  std::size_t differing = 0;
  double total = 0;
  Image difference = actual;
  for (int y = 0; y < actual.height; ++y)
    for (int x = 0; x < actual.width; ++x) {
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(actual.At(x, y)[c] - expected.At(x, y)[c]);
        worst = std::max(worst, d);
        total += d;
      }
      if (worst > kChannelTolerance) ++differing;
      unsigned char* out = &difference.rgb[(static_cast<std::size_t>(y) * actual.width + x) * 3];
      out[0] = out[1] = out[2] = static_cast<unsigned char>(std::min(255, worst * 4));
    }
  const double pixels = static_cast<double>(actual.width) * actual.height;
  const bool pass = differing <= kDifferingPixels * pixels && total / (pixels * 3) < kMeanDifference;
  if (!pass) {
    const fs::path out = fs::path(OUTPUT_DIR);
    fs::copy_file(directory.Path() / "frame.png", out / "scene-actual.png", fs::copy_options::overwrite_existing);
    stbi_write_png((out / "scene-difference.png").c_str(), difference.width, difference.height, 3,
                   difference.rgb.data(), difference.width * 3);
  }
  EXPECT_TRUE(pass) << differing << " pixels differ, mean difference " << total / (pixels * 3)
                    << "; actual and difference images written to " << OUTPUT_DIR;
}

// The instruction set levels (PLATFORM_ISA; one above what the processor has gives what it has), with the
// shaders as machine code and interpreted, all draw the shipped scene to the same bits.
TEST(ViewerRun, EveryLevelAndShaderPathDrawsTheSameFrame) {
  WorkingDirectory directory;
  ASSERT_EQ(directory.Run(3), 0) << directory.Output();
  const Image expected = directory.Frame();
  ASSERT_EQ(expected.width, 640);
  for (const char* level : {"sse2", "avx2", "avx512"}) {
    for (const char* jit : {"1", "0"}) {
      const std::string settings = std::string("PLATFORM_ISA=") + level + " PLATFORM_JIT=" + jit;
      ASSERT_EQ(directory.Run(3, settings), 0) << settings << "\n" << directory.Output();
      const Image actual = directory.Frame();
      ASSERT_EQ(actual.width, expected.width) << settings;
      ASSERT_EQ(actual.height, expected.height) << settings;
      std::size_t differing = 0;
      for (std::size_t i = 0; i < actual.rgb.size(); i += 3) {
        if (std::memcmp(&actual.rgb[i], &expected.rgb[i], 3) != 0) ++differing;
      }
      EXPECT_EQ(differing, 0u) << settings << ": pixels that differ from the default path's";
    }
  }
}

// A short run with the viewer's own kernel timing (the first frames on the steps, kernels made on a thread)
// ends while the compiler module is still being loaded or a kernel made: it ends as cleanly as a run without
// kernels, with the same picture, nothing on stdout or stderr, and the journal whole to the last Release.
TEST(ViewerRun, AShortRunEndsCleanlyWhileKernelsAreMade) {
  const auto calls = [](const WorkingDirectory& directory) {
    std::ifstream journal(directory.Path() / "journal.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(journal, line);) names.push_back(line.substr(0, line.find(' ')));
    return names;
  };
  for (const int frames : {1, 2, 4}) {
    WorkingDirectory steps, kernels;
    ASSERT_EQ(steps.Run(frames, "PLATFORM_JIT=0"), 0) << steps.Output();
    ASSERT_EQ(kernels.Run(frames), 0) << frames << " frames\n" << kernels.Output();
    EXPECT_EQ(kernels.Output(), "") << frames << " frames";
    const Image expected = steps.Frame(), actual = kernels.Frame();
    ASSERT_EQ(actual.width, 640) << frames << " frames";
    EXPECT_TRUE(actual.rgb == expected.rgb) << frames << " frames";
    const std::vector<std::string> journal = calls(kernels);
    EXPECT_EQ(journal, calls(steps)) << frames << " frames";
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "IDirect3D9::Release");
  }
}

// The matrices as the viewer hands them over (row by row, row vectors) must reach the vertex shader so that
// p * modelToWorld * worldToView * viewToScreen is what it computes: the cats' silhouettes, found as the
// pixels that change when the cat mesh is swapped for an invisible one, match a projection on the CPU.
TEST(ViewerRun, CatsAppearWhereTheMatricesPutThem) {
  WorkingDirectory shipped, without(false);
  fs::remove(without.Path() / "data" / "cat.mesh");
  meshformat::Mesh invisible;
  invisible.vertices.resize(3);  // one triangle with all corners at the origin: no area, no pixels
  invisible.indices = {0, 1, 2};
  std::string error;
  ASSERT_TRUE(meshformat::WriteMesh((without.Path() / "data" / "cat.mesh").string(), invisible, error)) << error;
  ASSERT_EQ(shipped.Run(1), 0) << shipped.Output();
  ASSERT_EQ(without.Run(1), 0) << without.Output();
  const Image with = shipped.Frame(), bare = without.Frame();
  ASSERT_EQ(with.width, bare.width);

  meshformat::Mesh cat;
  ASSERT_TRUE(meshformat::ReadMesh((fs::path(SOURCE_DIR) / "data" / "cat.mesh").string(), cat, error)) << error;
  // Eye (0, 0, -10) looking at the origin: the view is a shift by +10 in z. 60 degrees, aspect 4/3.
  const double yScale = 1.0 / std::tan(3.14159265358979 / 6.0), xScale = yScale / (4.0 / 3.0);
  for (const double offset : {3.0, -3.0}) {
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (const auto& vertex : cat.vertices) {
      const double depth = vertex.position[2] + 10.0;
      const double x = ((vertex.position[0] + offset) * xScale / depth + 1.0) * 0.5 * with.width;
      const double y = (1.0 - vertex.position[1] * yScale / depth) * 0.5 * with.height;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
    int seenLeft = with.width, seenRight = -1, seenTop = with.height, seenBottom = -1;
    for (int y = 0; y < with.height; ++y)
      for (int x = offset > 0 ? with.width / 2 : 0; x < (offset > 0 ? with.width : with.width / 2); ++x)
        if (std::memcmp(with.At(x, y), bare.At(x, y), 3) != 0) {
          seenLeft = std::min(seenLeft, x), seenRight = std::max(seenRight, x);
          seenTop = std::min(seenTop, y), seenBottom = std::max(seenBottom, y);
        }
    // A pixel is covered when its centre is inside, so the covered range sits within half a pixel of the
    // projected extent, and one more for rounding in the pipeline.
    EXPECT_NEAR(seenLeft, left, 1.5) << "cat at " << offset;
    EXPECT_NEAR(seenRight, right, 1.5) << "cat at " << offset;
    EXPECT_NEAR(seenTop, top, 1.5) << "cat at " << offset;
    EXPECT_NEAR(seenBottom, bottom, 1.5) << "cat at " << offset;
  }
}

// Screen measures of the camera. The cats stand level with the origin the camera looks at; moving the eye
// along +x turns the view so both appear further right, and raising the eye tips the view down, lifting
// the far edge of the ground.
double CatCentreX(const Image& image) {
  double sum = 0;
  std::size_t count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = image.At(x, y);
      if (p[0] >= 80 && p[0] > 1.3 * p[1] && p[0] > 2.0 * p[2]) {  // orange fur, not grey stone
        sum += x;
        ++count;
      }
    }
  return count == 0 ? -1.0 : sum / static_cast<double>(count);
}

int HorizonRow(const Image& image) {
  for (int y = 0; y < image.height; ++y) {
    int lit = 0;
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = image.At(x, y);
      if (std::max({p[0], p[1], p[2]}) >= 3) ++lit;
    }
    if (lit * 2 >= image.width) return y;  // the first row mostly covered by ground
  }
  return image.height;  // no ground in view (the eye below it sees its culled back)
}

TEST(ViewerRun, KeysMoveTheEye) {
  WorkingDirectory still;
  ASSERT_EQ(still.Run(1), 0) << still.Output();
  const Image base = still.Frame();
  const double baseX = CatCentreX(base);
  const int baseHorizon = HorizonRow(base);
  ASSERT_GT(baseX, 0) << "no cat in the picture";
  ASSERT_GT(baseHorizon, 0);
  ASSERT_LT(baseHorizon, base.height);

  // Held for 150 frames: about a second here, a move of the eye by a few units (more on a slow machine, which
  // only makes the change larger; the measures keep their direction however far the eye goes).
  const struct {
    const char* key;
    int xSign, ySign;  // expected change of the cats' centre and of the horizon row (rows grow downwards)
  } cases[] = {{"D", +1, 0}, {"A", -1, 0}, {"S", 0, -1}, {"W", 0, +1}};
  for (const auto& c : cases) {
    WorkingDirectory directory;
    ASSERT_EQ(directory.Run(150, std::string("PLATFORM_KEYS=") + c.key), 0) << directory.Output();
    const Image moved = directory.Frame();
    const double x = CatCentreX(moved);
    const int horizon = HorizonRow(moved);
    if (c.xSign != 0) {
      ASSERT_GT(x, 0) << c.key << ": no cat in the picture";
      EXPECT_GT((x - baseX) * c.xSign, 0.5) << c.key << ": cats at " << x << ", before " << baseX;
    } else {
      EXPECT_GT((horizon - baseHorizon) * c.ySign, 2) << c.key << ": horizon at " << horizon << ", before "
                                                      << baseHorizon;
    }
  }
}

// PLATFORM_FRAME_TIME: the counter advances by the same time every frame, so a run with a key held gives the
// same file every time, byte for byte, however fast the machine and however many workers draw.
TEST(ViewerRun, AFixedFrameTimeMakesCapturesReproducible) {
  const auto capture = [](const std::string& environment) {
    WorkingDirectory directory;
    EXPECT_EQ(directory.Run(120, environment), 0) << environment << "\n" << directory.Output();
    std::ifstream file(directory.Path() / "frame.png", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  const std::string first = capture("PLATFORM_KEYS=D PLATFORM_FRAME_TIME=0.016");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == capture("PLATFORM_KEYS=D PLATFORM_FRAME_TIME=0.016"));
  EXPECT_TRUE(first == capture("PLATFORM_KEYS=D PLATFORM_FRAME_TIME=0.016 PLATFORM_THREADS=1"));
  // The key did move the eye: standing still gives another picture.
  EXPECT_FALSE(first == capture("PLATFORM_KEYS=D PLATFORM_FRAME_TIME=0"));
}

// settings.ini variations: the outer window size passed to CreateWindowExA and the back buffer of the device.
TEST(ViewerRun, SettingsChooseWindowAndBackBuffer) {
  const struct {
    const char* name;
    const char* settings;  // nullptr: no file
    const char* windowWidth;
    const char* windowHeight;
    int bufferWidth, bufferHeight;
    const char* windowed;
  } cases[] = {
      {"no settings.ini", nullptr, "640", "480", 640, 480, "1"},
      {"1280 x 720", "width = 1280\nheight = 720\n", "1280", "720", 1280, 720, "1"},
      {"full screen", "width = 1280\nheight = 720\nfullscreen = true\n", "1280", "720", 1600, 900, "0"},
  };
  for (const auto& c : cases) {
    WorkingDirectory directory;
    if (c.settings != nullptr) directory.WriteSettings(c.settings);
    ASSERT_EQ(directory.Run(1, "PLATFORM_SCREEN=1600x900"), 0) << c.name << "\n" << directory.Output();
    const std::vector<std::string> window = directory.CallArguments("CreateWindowExA");
    ASSERT_GE(window.size(), 8u) << c.name;
    EXPECT_EQ(window[6], c.windowWidth) << c.name;
    EXPECT_EQ(window[7], c.windowHeight) << c.name;
    // Adapter, device type, focus window, behaviour, then the present parameters from the back buffer width.
    const std::vector<std::string> device = directory.CallArguments("IDirect3D9::CreateDevice");
    ASSERT_GE(device.size(), 13u) << c.name;
    EXPECT_EQ(device[4], std::to_string(c.bufferWidth)) << c.name;
    EXPECT_EQ(device[5], std::to_string(c.bufferHeight)) << c.name;
    EXPECT_EQ(device[12], c.windowed) << c.name << ": Windowed";
    const Image frame = directory.Frame();
    EXPECT_EQ(frame.width, c.bufferWidth) << c.name << ": the captured frame is the back buffer";
    EXPECT_EQ(frame.height, c.bufferHeight) << c.name;
  }
}

// The output of a shell command, its trailing newline dropped.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// An Xvfb display of its own for the length of a test.
class Display {
 public:
  explicit Display(const fs::path& folder) {
    const fs::path number = folder / "display";
    pid_ = CommandOutput("Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>'" + number.string() +
                         "' >/dev/null 2>&1 & echo $!");
    for (int i = 0; i < 100 && name_.empty(); ++i) {
      std::ifstream file(number);
      std::string line;
      if (std::getline(file, line) && !line.empty()) name_ = ":" + line;
      if (name_.empty()) CommandOutput("sleep 0.1");
    }
  }
  ~Display() {
    if (!pid_.empty()) std::system(("kill " + pid_ + " 2>/dev/null").c_str());
  }
  const std::string& Name() const { return name_; }

 private:
  std::string pid_;
  std::string name_;
};

// The windowed Present: the frame reaches the X server, stretched bilinearly onto the client area
// (pixel centres onto pixel centres, 8-bit rounding in each of the two passes), bit for bit.
TEST(ViewerRun, AWindowShowsThePresentedFrameStretchedOntoItsClientArea) {
  if (CommandOutput("for tool in Xvfb xwininfo /usr/bin/import; do command -v $tool; done | wc -l") != "3") GTEST_SKIP() << "no Xvfb, xwininfo or import";
  WorkingDirectory directory;
  directory.WriteSettings("width = 640\nheight = 480\n");
  ASSERT_EQ(directory.Run(2), 0) << directory.Output();
  const Image frame = directory.Frame();
  ASSERT_EQ(frame.width, 640);

  const Display display(directory.Path());
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  // The scene stands still, so every frame of this run is the captured one.
  const std::string place = "cd '" + directory.Path().string() + "' && ";
  const std::string viewer = CommandOutput(place + "DISPLAY=" + display.Name() + " PLATFORM_FRAMES=1000000 exec timeout 60 '" +
                                           VIEWER + "' >window.txt 2>&1 & echo $!");
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = CommandOutput("xwininfo -display " + display.Name() +
                           " -name 'My Game Window' 2>/dev/null | sed -n 's/^xwininfo: Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
    if (window.empty()) CommandOutput("sleep 0.1");
  }
  CommandOutput("sleep 1");  // frames enough for the window to be mapped and drawn
  const int grabbed = std::system((place + "/usr/bin/import -display " + display.Name() + " -window " + window +
                                   " client.png >/dev/null 2>&1").c_str());
  // Asked to quit, the viewer closes its window; the display goes only after it has.
  std::system(("kill " + viewer + " 2>/dev/null; for i in $(seq 100); do kill -0 " + viewer +
               " 2>/dev/null || break; sleep 0.1; done").c_str());
  ASSERT_FALSE(window.empty()) << "no window appeared";
  ASSERT_EQ(grabbed, 0);
  const Image client = LoadPng(directory.Path() / "client.png");
  // The outer 640 x 480 less the frame and caption: a client area smaller than the back buffer.
  ASSERT_GT(client.width, 600);
  ASSERT_LT(client.width, frame.width);
  ASSERT_GT(client.height, 400);
  ASSERT_LT(client.height, frame.height);

  struct Tap {
    int first, second, weight;
  };
  auto taps = [](int from, int to) {
    std::vector<Tap> out;
    for (int i = 0; i < to; ++i) {
      const double centre = std::clamp((i + 0.5) * (double(from) / to) - 0.5, 0.0, double(from - 1));
      const int first = int(centre);
      out.push_back({first, std::min(first + 1, from - 1), int((centre - first) * 256.0 + 0.5)});
    }
    return out;
  };
  auto blend = [](int a, int b, int weight) { return (a * (256 - weight) + b * weight + 128) >> 8; };
  const std::vector<Tap> across = taps(frame.width, client.width), down = taps(frame.height, client.height);
  int wrong = 0;
  for (int y = 0; y < client.height; ++y)
    for (int x = 0; x < client.width; ++x)
      for (int c = 0; c < 3; ++c) {
        auto row = [&](int sourceY) {
          return blend(frame.At(across[x].first, sourceY)[c], frame.At(across[x].second, sourceY)[c], across[x].weight);
        };
        const int expected = blend(row(down[y].first), row(down[y].second), down[y].weight);
        if (client.At(x, y)[c] != expected && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(client.At(x, y)[c]) << ", not "
                        << expected;
      }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
