#include "report/stats/phases.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

TEST(PhasesTest, PhasesAreTheIntervalsBetweenTheMarks) {
  // https: lookup 2, connect to 5, TLS to 9, first byte at 50, all at 60 ms.
  EXPECT_EQ(phaseParts({2000, 5000, 9000, 50000, 60000}),
            (std::array<int64_t, kPhases>{2000, 3000, 4000, 41000, 10000}));
  // http: no TLS; the server's wait counts from the connect.
  EXPECT_EQ(phaseParts({2000, 5000, 0, 50000, 60000}),
            (std::array<int64_t, kPhases>{2000, 3000, 0, 45000, 10000}));

  std::vector<ReplayPhases> before, after;
  for (int i = 0; i < 20; ++i) {
    before.push_back({100 + i, 300 + i, 0, 20000 + 10 * i, 21000 + 10 * i});
    after.push_back({100 + i, 300 + i, 0, 70000 + 10 * i, 71000 + 10 * i});  // server +50 ms
  }
  std::optional<PhaseMedians> medians = phaseMedians(after);
  ASSERT_TRUE(medians);
  EXPECT_EQ(medians->replays, 20u);
  EXPECT_EQ(medians->partsUs[3], 69700 + 9 * 9);  // 70000 + 10i - (300 + i), the 10th
  std::optional<PhaseMove> moved = movedPhase(after, before, 0.05);
  ASSERT_TRUE(moved);
  EXPECT_STREQ(kPhaseNames[moved->phase], "server");
  EXPECT_EQ(moved->shiftUs, 50000);
  EXPECT_FALSE(movedPhase(before, before, 0.05));
}

}  // namespace
}  // namespace quenda::report
