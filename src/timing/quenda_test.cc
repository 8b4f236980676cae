/*
 * Checks the library's exported functions by direct call: rounding against a table, marks against
 * a real sleep, and console text against captured stdout.
 */
#include "timing/quenda.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "timing/clock.h"

TEST(Timing, RoundsMicrosecondsToNearestMillisecond) {
  // The span 3500 - 1000 = 2500 gives (2500 + 500) / 1000 = 3; -500 gives -(1000 / 1000) = -1.
  struct Case {
    int64_t start, end, millis;
  } cases[] = {
      {0, 0, 0},          {0, 499, 0},         {0, 500, 1},      {0, 1499, 1},
      {1000, 3500, 3},    {5'000'000, 5'250'400, 250},            {0, -499, 0},
      {0, -500, -1},      {INT64_C(1) << 40, (INT64_C(1) << 40) + 12'000, 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(getTimings(c.start, c.end), c.millis) << c.start << " .. " << c.end;
}

TEST(Timing, MarksFollowTheMonotonicClock) {
  int64_t start = startTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int64_t end = endTiming();
  EXPECT_GE(getTimings(start, end), 20);
  // The loose upper bound leaves room for a busy machine to oversleep.
  EXPECT_LT(getTimings(start, end), 2000);
  EXPECT_LE(end, quenda::monotonicMicros());
}

TEST(Timing, OutputToCmdWritesTheTextAndALineEnd) {
  testing::internal::CaptureStdout();
  outputToCMD("Running Test");
  outputToCMD("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Running Test\n\n");
}
