// Tests of the shader interpreter: instruction results and flow control over lanes.
#include "RasterFixture.h"
#include "shader/execute.h"

namespace raster_test {
namespace {
}  // namespace
}  // namespace raster_test
