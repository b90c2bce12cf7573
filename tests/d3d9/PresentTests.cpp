// Present, the presented frame, the PLATFORM_CAPTURE file, and back buffers sized by the window.
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "DeviceFixture.h"

#include "settings/settings.h"
#include "shader/isa.h"
#include "win32/window_system.h"

namespace {

namespace fs = std::filesystem;

// Only builds a name and creates no file. The random number keeps runs apart, which matters to a
// test that expects the file to be absent at first.
std::string TemporaryPng(const char* stem) {
  std::random_device random;
  return (fs::temp_directory_path() / (std::string(stem) + std::to_string(random()) + ".png")).string();
}

// Sets PLATFORM_CAPTURE for the length of a test.
class CaptureSetting {
 public:
  // Copies the current settings and changes the capture path alone, so the rest stay as they were
  // while the test runs.
  explicit CaptureSetting(const std::string& path) : path_(path), before_(platform::settings::Get()) {
    platform::settings::Settings capturing = before_;
    capturing.capture = path;
    platform::settings::Replace(capturing);
  }
  // Restores the settings, then deletes the capture. The error_code overload reports a failed
  // removal without throwing, as an exception leaving a destructor would end the process.
  ~CaptureSetting() {
    platform::settings::Replace(before_);
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

 private:
  std::string path_;
  platform::settings::Settings before_;
};

// Reads a PNG back as 0x00RRGGBB words.
std::vector<uint32_t> ReadPng(const std::string& path, int& width, int& height) {
  int channels = 0;
  // The final 3 asks for RGB whatever the file stores, so the loop can step three bytes per pixel;
  // channels receives the file's own count.
  unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
  std::vector<uint32_t> pixels;
  // A file that can't be read gives an empty vector. Callers set width and height to 0 beforehand
  // and assert them before they index the pixels.
  if (data == nullptr) return pixels;
  for (int i = 0; i < width * height; ++i)
    pixels.push_back((uint32_t(data[i * 3]) << 16) | (uint32_t(data[i * 3 + 1]) << 8) | data[i * 3 + 2]);
  stbi_image_free(data);
  return pixels;
}

// Follows one frame through success, a refused call and an injected failure. The presented frame
// must change only on a Present that succeeds.
TEST_F(DeviceTest, PresentKeepsTheFrameAndChecksItsArguments) {
  CreateDevice(4, 2);
  platform::d3d9::Picture frame;
  // Nothing has been presented yet, so there is no frame to read.
  EXPECT_FALSE(platform::d3d9::ReadPresentedFrame(device, frame));
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_TRUE(platform::d3d9::ReadPresentedFrame(device, frame));
  EXPECT_EQ(frame.width, 4);
  EXPECT_EQ(frame.height, 2);
  // The mask drops the top byte, leaving only red, green and blue to compare.
  for (uint32_t pixel : frame.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0x204060u);

  // The next frame replaces it only when it is presented.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // The black Clear has reached only the back buffer, so the blue-grey frame must still be the one
  // read.
  ASSERT_TRUE(platform::d3d9::ReadPresentedFrame(device, frame));
  EXPECT_EQ(frame.pixels[0] & 0xFFFFFF, 0x204060u);

  // Direct3D 9 accepts a source rectangle only with the copy swap effect.
  const RECT rect = {0, 0, 2, 2};
  EXPECT_EQ(device->Present(&rect, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  // The number counts this test's Present calls, including the one just refused: the first
  // succeeded, the second was invalid, and the third is the one that fails.
  platform::journal::FailCall("IDirect3DDevice9::Present", 3);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  ASSERT_TRUE(platform::d3d9::ReadPresentedFrame(device, frame));
  EXPECT_EQ(frame.pixels[0] & 0xFFFFFF, 0x204060u);  // a failed Present shows nothing new
  EXPECT_EQ(platform::journal::LinesOf("IDirect3DDevice9::Present").front(), "IDirect3DDevice9::Present NULL, NULL, NULL, NULL");
}

// Small cases worked by hand. In "widen", the four target centres fall at -0.25, 0.25, 0.75 and
// 1.25 in the source; the outer two clamp to the end texels. A weight of 64/256 gives (255 * 64 +
// 128) >> 8 = 0x40, and 192/256 gives 0xBF. In "narrow" the centres are 0.5 and 2.5, so each
// result is the even blend of one pair.
TEST(StretchTest, BilinearWithPixelCentresOntoPixelCentres) {
  const struct {
    const char* what;
    platform::d3d9::Picture source;
    int width, height;
    std::vector<uint32_t> expected;
  } rows[] = {
      {"widen", {2, 1, {0xFF000000, 0xFFFFFFFF}}, 4, 1, {0xFF000000, 0xFF404040, 0xFFBFBFBF, 0xFFFFFFFF}},
      {"heighten", {1, 2, {0xFF000000, 0xFF0000FF}}, 1, 4, {0xFF000000, 0xFF000040, 0xFF0000BF, 0xFF0000FF}},
      {"narrow", {4, 1, {0xFF000000, 0xFF202020, 0xFF804020, 0xFFFF0000}}, 2, 1, {0xFF101010, 0xFFC02010}},
      {"same size", {2, 2, {1, 2, 3, 4}}, 2, 2, {1, 2, 3, 4}},
  };
  for (const auto& row : rows) {
    // One extra element holds a marker that must survive, which catches a write beyond the last
    // pixel.
    std::vector<uint32_t> target(size_t(row.width) * row.height + 1, 0xDEADBEEF);
    platform::d3d9::StretchPicture(row.source, target.data(), row.width, row.height, row.width);
    for (size_t i = 0; i < row.expected.size(); ++i) EXPECT_EQ(target[i], row.expected[i]) << row.what << " " << i;
    EXPECT_EQ(target.back(), 0xDEADBEEFu) << row.what << ": wrote past the target";
  }
}

// The stretch as first written: one pixel at a time, every source row filtered across, then two such
// rows blended down, each blend rounding to 8 bits per lane.
std::vector<uint32_t> PlainStretch(const platform::d3d9::Picture& source, int width, int height) {
  // Two neighbouring source indices and the share of the second in 256ths, from 0 to 256.
  struct Tap {
    int first, second;
    uint32_t weight;
  };
  auto taps = [](int from, int to) {
    std::vector<Tap> out;
    for (int i = 0; i < to; ++i) {
      // Maps a target pixel's centre into source coordinates. The clamp holds the ends: going from
      // 2 to 4, i = 0 gives -0.25 and becomes 0, and i = 3 gives 1.25 and becomes 1.
      const double centre = std::clamp((i + 0.5) * (double(from) / to) - 0.5, 0.0, double(from - 1));
      const int first = int(centre);
      // On the last source element there is no neighbour, so second repeats first and the index
      // stays in range.
      out.push_back({first, std::min(first + 1, from - 1), uint32_t((centre - first) * 256.0 + 0.5)});
    }
    return out;
  };
  // Blends each 8-bit lane apart and rounds by adding 128. The largest sum is 255 * 256 + 128 =
  // 65408, which shifts down to 255, so no lane spills into the next. Two equal inputs come back
  // unchanged at any weight.
  auto blend = [](uint32_t a, uint32_t b, uint32_t weight) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
      out |= ((((a >> shift) & 0xFF) * (256 - weight) + ((b >> shift) & 0xFF) * weight + 128) >> 8) << shift;
    return out;
  };
  const std::vector<Tap> across = taps(source.width, width);
  const std::vector<Tap> down = taps(source.height, height);
  std::vector<uint32_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Filters one source row at column x. The result is already rounded to 8 bits before the
      // vertical blend, and since the comparison is exact, blending down first could give
      // different bits.
      auto at = [&](int row) {
        const uint32_t* line = source.pixels.data() + size_t(row) * source.width;
        return blend(line[across[x].first], line[across[x].second], across[x].weight);
      };
      out.push_back(blend(at(down[y].first), at(down[y].second), down[y].weight));
    }
  }
  return out;
}

// The bands of a stretch run on threads of their own, all at once.
void RunOnThreads(int parts, const std::function<void(int)>& job) {
  // Each thread receives its own part number. All are joined before returning, because the caller
  // reads the target straight afterwards and destroying a joinable std::thread would terminate the
  // process.
  std::vector<std::thread> threads;
  for (int part = 0; part < parts; ++part) threads.emplace_back(job, part);
  for (std::thread& thread : threads) thread.join();
}

// Compares StretchPicture with PlainStretch for every mix of size, part count and runner. A pixel
// off by a single bit fails.
TEST(StretchTest, EveryPathGivesThePlainBlendBitForBit) {
  const struct {
    int sourceWidth, sourceHeight, width, height;
  } sizes[] = {
      {1920, 1080, 1914, 1054},  // a full-screen back buffer in a framed window
      {37, 23, 101, 67},         // odd upscale
      {101, 67, 37, 23},         // odd downscale
      {64, 9, 13, 31},           // narrower and taller
      {7, 50, 29, 3},            // wider and shorter
      {1, 1, 5, 3},              // a single texel
      {5, 1, 1, 4},              // one source row, one destination column
      {3, 2, 1024, 1},           // far wider, on the last column for many pixels
      {33, 17, 33, 40},          // the same width
  };
  // A fixed seed yields the same pixels on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const auto& size : sizes) {
    platform::d3d9::Picture source{size.sourceWidth, size.sourceHeight, {}};
    for (int i = 0; i < size.sourceWidth * size.sourceHeight; ++i) source.pixels.push_back(random());
    // Lanes at 0 and 255 are where a blend that carried into the next lane would show.
    for (size_t i = 0; i < source.pixels.size(); i += 3) source.pixels[i] = (i & 4) != 0 ? 0xFFFFFFFFu : 0x00FF00FFu;
    const std::vector<uint32_t> expected = PlainStretch(source, size.width, size.height);
    // Rows are three elements further apart than they are wide. Those spare columns keep their
    // marker unless a row is written too far, for example by a vector store that overshoots.
    const int pitch = size.width + 3;
    // 64 parts is more than many of these targets have rows, such as the ones 3 rows high, so
    // splitting must cope with parts that have nothing to do.
    for (const int parts : {1, 2, 7, 64}) {
      for (const bool threaded : {false, true}) {
        // The SSE2 rows, and the AVX2 ones where this processor has them.
        const platform::isa::Level level = platform::isa::Current();
        // Two parts force the SSE2 level and the other counts use the best level available. The
        // earlier level is put back after each stretch so the choice doesn't leak into later
        // tests.
        platform::isa::Use(parts != 2 ? platform::isa::Available() : platform::isa::Level::kSse2);
        std::vector<uint32_t> target(size_t(pitch) * size.height, 0xDEADBEEF);
        platform::d3d9::StretchPicture(source, target.data(), size.width, size.height, pitch, parts,
                                       threaded ? platform::d3d9::PartRunner(RunOnThreads) : nullptr);
        // Counts all mismatches but prints only the first three for a combination, which keeps a
        // broken path from flooding the log.
        int wrong = 0;
        for (int y = 0; y < size.height; ++y) {
          for (int x = 0; x < size.width; ++x)
            if (target[size_t(y) * pitch + x] != expected[size_t(y) * size.width + x] && ++wrong <= 3)
              ADD_FAILURE() << size.sourceWidth << "x" << size.sourceHeight << " to " << size.width << "x" << size.height
                            << " in " << parts << " parts" << (threaded ? " on threads" : "") << ": pixel " << x << ","
                            << y << " is " << std::hex << target[size_t(y) * pitch + x] << ", not "
                            << expected[size_t(y) * size.width + x];
          for (int x = size.width; x < pitch; ++x)
            EXPECT_EQ(target[size_t(y) * pitch + x], 0xDEADBEEFu) << "wrote past the row, " << parts << " parts";
        }
        platform::isa::Use(level);
        EXPECT_EQ(wrong, 0) << size.sourceWidth << "x" << size.sourceHeight << " to " << size.width << "x" << size.height;
      }
    }
  }
}

// With the copy swap effect Direct3D 9 leaves the back buffer intact after Present, whereas after
// a discarding one its contents are undefined. The device is created directly because the swap
// effect has to be set beforehand.
TEST_F(DeviceTest, CopySwapEffectKeepsTheBackBuffer) {
  D3DPRESENT_PARAMETERS p = WindowedParameters(2, 2);
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
            D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  platform::d3d9::Picture back;
  ASSERT_TRUE(platform::d3d9::ReadBackBuffer(device, back));
  // Index 3 is the bottom right pixel of the 2 by 2 buffer.
  EXPECT_EQ(back.pixels[3] & 0xFFFFFF, 0x0000FFu);
}

TEST_F(DeviceTest, CaptureIsWrittenWhenTheDeviceIsReleased) {
  const std::string path = TemporaryPng("d3d9-capture-");
  CaptureSetting setting(path);
  CreateDevice(6, 3);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Clear is confined to the viewport, so the second frame defines only the left 3 by 3 pixels.
  const D3DVIEWPORT9 left = {0, 0, 3, 3, 0, 1};
  ASSERT_EQ(device->SetViewport(&left), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFAABBCC, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // The back buffer after a discarding Present is undefined, so the drawn-after frame is not captured.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  // Two frames have been presented by now, yet the file must not appear before the device goes
  // away.
  EXPECT_FALSE(fs::exists(path));
  // A count of 0 shows this was the last reference, which is the moment the capture is due.
  EXPECT_EQ(device->Release(), 0u);
  device = nullptr;

  int width = 0;
  int height = 0;
  const std::vector<uint32_t> pixels = ReadPng(path, width, height);
  ASSERT_EQ(width, 6);
  ASSERT_EQ(height, 3);
  // The second frame: the left half cleared over a discarded buffer, whose right half is not checked.
  for (int y = 0; y < 3; ++y) {
    // Rows are 6 pixels apart although only the first 3 columns are compared. No mask is needed,
    // as ReadPng leaves the top byte at 0.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixels[y * 6 + x], 0xAABBCCu) << x << "," << y;
  }
  platform::d3d9::Picture last;
  // Takes no device, so the frame can still be read after the release above.
  ASSERT_TRUE(platform::d3d9::LastPresentedFrame(last));
  EXPECT_EQ(last.width, 6);
  EXPECT_EQ(last.pixels[0] & 0xFFFFFF, 0xAABBCCu);
}

TEST(CaptureAtExitTest, ProcessEndingWithALiveDeviceStillWritesTheFrame) {
  // This style starts the test program again for the child instead of continuing from a fork, so
  // everything from the top of this body up to the death statement runs in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One fixed name: the death test's child process runs this body again and must pick the same file.
  const std::string path = (fs::temp_directory_path() / "d3d9-exit-capture.png").string();
  // Set in parent and child alike. std::exit does not unwind the stack, so the child never runs
  // this object's destructor, and the file remains for the parent to read and then delete.
  CaptureSetting setting(path);
  EXPECT_EXIT(
      {
        IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS p = WindowedParameters(5, 5);
        IDirect3DDevice9* device = nullptr;
        direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF405060, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        std::exit(0);  // no Release: the exit itself writes the capture
      },
      ::testing::ExitedWithCode(0), "");
  int width = 0;
  int height = 0;
  // Back in the parent: the pixels can only come through the file, since the device lived in the
  // child process.
  const std::vector<uint32_t> pixels = ReadPng(path, width, height);
  ASSERT_EQ(width, 5);
  ASSERT_EQ(height, 5);
  for (uint32_t pixel : pixels) EXPECT_EQ(pixel, 0x405060u);
}

// A plain top-level window with the given outer size.
HWND CreateTestWindow(int width, int height) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "d3d9 test window";
  RegisterClassExA(&windowClass);
  // The size includes the frame and title bar, so the client area comes out smaller than what is
  // asked for. Without WS_VISIBLE the window is not shown.
  return CreateWindowExA(0, "d3d9 test window", "d3d9 test", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                         nullptr, nullptr, nullptr);
}

TEST_F(DeviceTest, WindowedBackBufferOfSizeZeroTakesTheClientSize) {
  platform::win32::ResetForTests();
  HWND window = CreateTestWindow(400, 300);
  ASSERT_NE(window, nullptr);
  int clientWidth = 0;
  int clientHeight = 0;
  // The client size is queried rather than written as numbers, because it depends on how much the
  // frame takes from 400 by 300.
  ASSERT_TRUE(platform::win32::ClientSizeOf(window, &clientWidth, &clientHeight));
  D3DPRESENT_PARAMETERS p = WindowedParameters(0, 0);
  p.hDeviceWindow = window;
  ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
  // CreateDevice writes the size it settled on back into the caller's parameters.
  EXPECT_EQ(p.BackBufferWidth, UINT(clientWidth));
  EXPECT_EQ(p.BackBufferHeight, UINT(clientHeight));
  // A new device's viewport covers the whole back buffer, so it must show the resolved size too,
  // not the zeros passed in.
  D3DVIEWPORT9 viewport = {};
  ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);
  EXPECT_EQ(viewport.Width, UINT(clientWidth));
  EXPECT_EQ(viewport.Height, UINT(clientHeight));
  // The device goes before the window it presents to.
  device->Release();
  device = nullptr;
  DestroyWindow(window);
}

TEST_F(DeviceTest, SizeZeroForAnUnknownWindowIsRefused) {
  platform::win32::ResetForTests();
  // Only the width is zero. One missing dimension is enough to need the client size, which can't
  // be found for this window, so the call must fail even though the height is given.
  D3DPRESENT_PARAMETERS p = WindowedParameters(0, 480);
  EXPECT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
            D3DERR_INVALIDCALL);
  // A refused creation must leave no device behind in the output pointer.
  EXPECT_EQ(device, nullptr);
}

}  // namespace
