// For tests and tools inside the platform: what a device has drawn and presented.
#pragma once

#include <d3d9.h>

#include <functional>
#include <string>

#include "d3d9/device.h"
#include "raster/pipeline.h"

namespace platform::d3d9 {

// The back buffer of a device of ours after every queued draw; false for a device that is not ours.
bool ReadBackBuffer(IDirect3DDevice9* device, Picture& out);
// The frame the device presented last; false when it has presented nothing.
bool ReadPresentedFrame(IDirect3DDevice9* device, Picture& out);
// The last frame any device presented, also after that device has been released.
bool LastPresentedFrame(Picture& out);
// Writes a picture as an RGB PNG (for saving actual and expected images of a failed test).
bool WritePicturePng(const std::string& path, const Picture& picture);
// The back buffer as a windowed Present shows it on a client area of another size: bilinear, pixel
// centres onto pixel centres, edges clamped. target holds height rows of pitch words. The rows are
// cut into `parts` bands of whole rows, which `run` may stretch at the same time (without it they
// go one after another); the picture is the same for any number of parts.
using PartRunner = std::function<void(int parts, const std::function<void(int part)>& job)>;
void StretchPicture(const Picture& source, uint32_t* target, int width, int height, int pitch, int parts = 1,
                    const PartRunner& run = {});
// Renderer options for the devices created from now on (by default: PLATFORM_THREADS and
// PLATFORM_RENDERER=reference from the environment).
void SetRendererOptions(const raster::RendererOptions& options);

}  // namespace platform::d3d9
