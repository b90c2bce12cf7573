// Headless output: the last presented frame as a PNG file, and the frame kept for tests.
#include "d3d9/capture.h"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace platform::d3d9::capture {
namespace {

struct CaptureState {
  std::mutex mutex;
  std::vector<Device*> liveDevices;
  Device* lastPresenter = nullptr;  // live device that presented most recently
  Picture keptFrame;                // the last presented frame of a device that is gone
  bool hasKeptFrame = false;
  bool written = false;

  void WriteFile(const Picture& frame) {
    const std::string& path = settings::Get().capture;
    if (path.empty()) return;
    if (!WritePng(path, frame)) std::fprintf(stderr, "platform: cannot write the capture %s\n", path.c_str());
    written = true;
  }
};

void WriteAtExit();

// Never destroyed, so devices released by other static destructors still find it.
CaptureState& State() {
  static CaptureState* state = [] {
    auto* created = new CaptureState();
    std::atexit(WriteAtExit);
    std::at_quick_exit(WriteAtExit);  // an exit that does not wait for the shader compiler
    return created;
  }();
  return *state;
}

// A process that ends with its device still alive writes the frame on screen at that moment.
void WriteAtExit() {
  CaptureState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.lastPresenter != nullptr && !state.written) state.WriteFile(state.lastPresenter->PresentedFrame());
}

}  // namespace

void DeviceCreated(Device* device) {
  CaptureState& state = State();
  std::lock_guard lock(state.mutex);
  state.liveDevices.push_back(device);
}

void FramePresented(Device* device) {
  CaptureState& state = State();
  std::lock_guard lock(state.mutex);
  state.lastPresenter = device;
  state.written = false;
}

void DeviceDestroyed(Device* device) {
  CaptureState& state = State();
  std::lock_guard lock(state.mutex);
  std::erase(state.liveDevices, device);
  if (state.lastPresenter != device) return;
  state.lastPresenter = nullptr;
  state.keptFrame = device->TakePresentedFrame();
  state.hasKeptFrame = true;
  state.WriteFile(state.keptFrame);
}

bool LastFrame(Picture& out) {
  CaptureState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.lastPresenter != nullptr) {
    out = state.lastPresenter->PresentedFrame();
    return true;
  }
  if (!state.hasKeptFrame) return false;
  out = state.keptFrame;
  return true;
}

bool WritePng(const std::string& path, const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < size_t(picture.width) * size_t(picture.height))
    return false;
  std::vector<unsigned char> rgb(size_t(picture.width) * picture.height * 3);
  for (size_t i = 0; i < size_t(picture.width) * picture.height; ++i) {
    const uint32_t pixel = picture.pixels[i];
    rgb[i * 3 + 0] = (pixel >> 16) & 0xFF;
    rgb[i * 3 + 1] = (pixel >> 8) & 0xFF;
    rgb[i * 3 + 2] = pixel & 0xFF;
  }
  return stbi_write_png(path.c_str(), picture.width, picture.height, 3, rgb.data(), picture.width * 3) != 0;
}

}  // namespace platform::d3d9::capture
