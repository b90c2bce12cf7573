// Headless output: PLATFORM_CAPTURE=FILE.png writes the last presented frame when its device goes
// away, or when the process ends with the device still alive.
#pragma once

#include <string>

#include "d3d9/device.h"

namespace platform::d3d9::capture {

void DeviceCreated(Device* device);
void FramePresented(Device* device);
// Called before the device's memory goes: writes the capture file and keeps the frame for LastFrame.
void DeviceDestroyed(Device* device);

// The last frame any device presented (its device may be gone); false when none has been presented.
bool LastFrame(Picture& out);

// Writes a picture as an RGB PNG; false when the file cannot be written.
bool WritePng(const std::string& path, const Picture& picture);

}  // namespace platform::d3d9::capture
