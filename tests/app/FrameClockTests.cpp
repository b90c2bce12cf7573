// The frame clock's single-precision arithmetic: seconds per tick and elapsed seconds.
#include "app/FrameClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct TickLengthCase {
  int64_t frequency;
  float secondsPerTick;
};

TEST(FrameClockTest, SecondsPerTickIsTheSinglePrecisionReciprocal) {
  const TickLengthCase cases[] = {
      {10000000, 0x1.ad7f2ap-24f},   // the float nearest to 1 / 10 000 000
      {3579545, 0x1.2bf74cp-22f},    // the ACPI power-management timer
      {1000000000, 0x1.12e0bep-30f},  // a nanosecond counter
      {1, 1.0f},
  };
  for (const TickLengthCase& test : cases) {
    EXPECT_EQ(SecondsPerTick(test.frequency), test.secondsPerTick) << test.frequency;
  }
}

struct ElapsedCase {
  int64_t now;
  int64_t previousTick;
  float secondsPerTick;
  float elapsedSeconds;
};

TEST(FrameClockTest, ElapsedSecondsGoesThroughDoubleThenSingle) {
  const float tick = 0x1.ad7f2ap-24f;
  const ElapsedCase cases[] = {
      {10000005, 5, tick, 1.0f},
      {5, 10000005, tick, -1.0f},  // a counter that went back gives a negative time
      {42, 42, tick, 0.0f},
      {166667, 0, tick, 0x1.111136p-6f},  // one sixtieth of a second
      {1, 0, tick, tick},
      // 2^54 + 2^30 + 1 rounds to 2^54 + 2^30 in double and then, halfway, to 2^54 in single;
      // a direct conversion to single would give 2^54 + 2^31.
      {(int64_t{1} << 54) + (int64_t{1} << 30) + 1, 0, 1.0f, 0x1p54f},
      {(int64_t{1} << 54) + (int64_t{1} << 30) + 1, 0, tick, 0x1.ad7f2ap+30f},
      // The signed difference wraps as the counter's 64-bit subtraction does.
      {std::numeric_limits<int64_t>::min(), 1, 1.0f, 0x1p63f},
  };
  for (const ElapsedCase& test : cases) {
    EXPECT_EQ(ElapsedSeconds(test.now, test.previousTick, test.secondsPerTick), test.elapsedSeconds)
        << test.now << " - " << test.previousTick;
  }
}

}  // namespace
