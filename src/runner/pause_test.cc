#include "runner/pause.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "runner/pair_order.h"

namespace {

// The values of (x AND mask) for every x: each subset of the mask's bits.
std::set<uint32_t> subsetsOf(uint32_t mask) {
  std::set<uint32_t> values;
  for (uint32_t sub = mask;; sub = (sub - 1) & mask) {
    values.insert(sub);
    if (sub == 0) break;
  }
  return values;
}

}  // namespace

// The first draws of this linear congruential generator from state 1, as
// published for it; a state wider than 32 bits or a wrong shift departs from
// them by the second draw.
TEST(PauseGenerator, FreshGeneratorDrawsTheKnownSequence) {
  quenda::PauseGenerator g;
  std::vector<uint32_t> draws;
  for (int i = 0; i < 10; ++i) draws.push_back(g.draw());
  EXPECT_EQ(draws, (std::vector<uint32_t>{41, 18467, 6334, 26500, 19169, 15724, 11478, 29358,
                                          26962, 24464}));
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

// A draw has 15 bits, so a pause is its AND with the mask (not a remainder):
// record pauses take exactly the 128 sums of 6000's bits, play pauses the 32
// of 2232's, the top bit of 35000 never surviving.
// The sequence reaches every one of them, and nothing else.
TEST(PauseGenerator, PausesTakeEveryValueOfTheirMaskAndNoOther) {
  quenda::PauseGenerator draws, record, play;
  std::set<uint32_t> drawn, recordPauses, playPauses;
  for (int i = 0; i < 100000; ++i) {
    drawn.insert(draws.draw());
    recordPauses.insert(record.recordPause());
    playPauses.insert(play.playPause());
  }
  EXPECT_EQ(*drawn.begin(), 0u);
  EXPECT_EQ(*drawn.rbegin(), 32767u);

  EXPECT_EQ(recordPauses, subsetsOf(6000));
  EXPECT_EQ(recordPauses.size(), 128u);
  EXPECT_EQ(*recordPauses.rbegin(), 6000u);

  EXPECT_EQ(playPauses, subsetsOf(2232));
  EXPECT_EQ(playPauses.size(), 32u);
  EXPECT_EQ(*playPauses.rbegin(), 2232u);
}

TEST(PairOrder, AlternatesOrDrawsAFairCoin) {
  quenda::PairOrder alternate(true);
  EXPECT_FALSE(alternate.newFirst(1));
  EXPECT_TRUE(alternate.newFirst(2));
  EXPECT_FALSE(alternate.newFirst(3));

  quenda::PairOrder random(false), again(false);
  int newFirst = 0, runs = 0;
  bool previous = false;
  for (int i = 1; i <= 10000; ++i) {
    bool drawn = random.newFirst(i);
    ASSERT_EQ(drawn, again.newFirst(i)) << "the same seed gives the same order";
    newFirst += drawn;
    runs += i > 1 && drawn != previous;
    previous = drawn;
  }
  // A fair coin: about half each way, and no pattern such as ABAB.
  EXPECT_NEAR(newFirst, 5000, 200);
  EXPECT_NEAR(runs, 5000, 200);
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
  // FNV-1a of the users argument: a rerun, or a later version, with the same
  // names starts at the same points.
  EXPECT_EQ(quenda::PauseGenerator::staggerSteps("1"), 873244444u);
  EXPECT_EQ(quenda::PauseGenerator::staggerSteps("ci"), 1613340897u);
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
