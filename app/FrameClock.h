// The frame clock: the high-resolution counter turned into seconds per frame, in single precision.
#pragma once

#include <cstdint>

struct FrameClock {
  float secondsPerTick = 0.0f;
  int64_t previousTick = 0;
};

// 1 / frequency: the frequency goes through double precision to single, then 1.0f is divided by it.
float SecondsPerTick(int64_t frequency);

// (now - previousTick) as a signed 64-bit difference, through double precision to single, times
// secondsPerTick in single precision.
float ElapsedSeconds(int64_t now, int64_t previousTick, float secondsPerTick);
