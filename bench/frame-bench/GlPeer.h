// The OpenGL peer of the benchmark: the same scene with equivalent GLSL, off screen through OSMesa.
#pragma once

#include "Scene.h"

namespace frame_bench {

// Frames per second of the scene at width x height over about `seconds`; negative when no OpenGL context
// could be made. The thread count of llvmpipe is set by LP_NUM_THREADS before the first call.
double MeasureGl(const Scene& scene, int width, int height, double seconds, std::string& error);

}  // namespace frame_bench
