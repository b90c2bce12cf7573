// For tests and tools inside the platform: what a device has drawn and presented.
#include "d3d9/inspect.h"

#include "d3d9/capture.h"

namespace platform::d3d9 {

bool ReadBackBuffer(IDirect3DDevice9* device, Picture& out) {
  auto* ours = dynamic_cast<Device*>(device);
  if (ours == nullptr) return false;
  out = ours->ReadBackBuffer();
  return true;
}

bool ReadPresentedFrame(IDirect3DDevice9* device, Picture& out) {
  auto* ours = dynamic_cast<Device*>(device);
  if (ours == nullptr || !ours->HasPresented()) return false;
  out = ours->PresentedFrame();
  return true;
}

bool LastPresentedFrame(Picture& out) { return capture::LastFrame(out); }

bool WritePicturePng(const std::string& path, const Picture& picture) { return capture::WritePng(path, picture); }

}  // namespace platform::d3d9
