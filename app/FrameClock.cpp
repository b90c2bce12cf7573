// Frame clock arithmetic, with each rounding step written out as the frame loop needs it.
#include "app/FrameClock.h"

float SecondsPerTick(int64_t frequency) {
  const float ticksPerSecond = static_cast<float>(static_cast<double>(frequency));
  return 1.0f / ticksPerSecond;
}

float ElapsedSeconds(int64_t now, int64_t previousTick, float secondsPerTick) {
  // Wrapping subtraction, as the counter's signed 64-bit difference; it cannot overflow in practice.
  const int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(previousTick));
  const float elapsedTicks = static_cast<float>(static_cast<double>(ticks));
  return elapsedTicks * secondsPerTick;
}
