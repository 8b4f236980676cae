#include "runner/pause.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PauseGenerator, FirstDrawOfAFreshGeneratorIs41) {
  EXPECT_EQ(quenda::PauseGenerator().draw(), 41u);
}

TEST(PauseGenerator, EveryRunPausesTheSameSequence) {
  quenda::PauseGenerator record, play;
  std::vector<uint32_t> recordPauses, playPauses;
  for (int i = 0; i < 3; ++i) {
    recordPauses.push_back(record.recordPause());
    playPauses.push_back(play.playPause());
  }
  EXPECT_EQ(recordPauses, (std::vector<uint32_t>{32, 32, 4144}));
  EXPECT_EQ(playPauses, (std::vector<uint32_t>{40, 2080, 2232}));
}

TEST(PauseGenerator, PausesStayWithinTheirMasks) {
  quenda::PauseGenerator g;
  for (int i = 0; i < 100000; ++i) {
    uint32_t draw = g.draw();
    ASSERT_LE(draw, 32767u);
    ASSERT_LE(draw & quenda::PauseGenerator::kRecordMask, 6000u);
    ASSERT_LE(draw & quenda::PauseGenerator::kPlayMask, 2232u);
  }
}
