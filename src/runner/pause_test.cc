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

// Skipping ahead lands where as many draws land, and different users
// arguments start at different points of the one sequence, the same ones
// every run.
TEST(PauseGenerator, StaggerStartsFurtherAlongTheSameSequence) {
  for (uint32_t steps : {0u, 1u, 2u, 7u, 1000u, 65537u}) {
    quenda::PauseGenerator skipped, drawn;
    skipped.skip(steps);
    for (uint32_t i = 0; i < steps; ++i) drawn.draw();
    EXPECT_EQ(skipped.draw(), drawn.draw()) << steps;
  }
  EXPECT_EQ(quenda::PauseGenerator::staggerSteps("1"), quenda::PauseGenerator::staggerSteps("1"));
  std::vector<std::vector<uint32_t>> sequences;
  for (const char* users : {"1", "2", "3", "ci"}) {
    quenda::PauseGenerator g;
    g.skip(quenda::PauseGenerator::staggerSteps(users));
    std::vector<uint32_t> pauses;
    for (int i = 0; i < 5; ++i) pauses.push_back(g.playPause());
    for (const auto& other : sequences) EXPECT_NE(pauses, other) << users;
    sequences.push_back(pauses);
  }
}
