// The paired verdict: the judgement of a list of pairs, and the report of an
// interleaved run's files, with its content side, through the program's
// command line.
#include "report/model/paired.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "report/cli.h"
#include "runfiles/pair_records.h"
#include "runfiles/replay_records.h"
#include "runfiles/run_files.h"
#include "tests/temp_dir.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;

// `n` pairs around `oldMs`, the new side `factor` times slower, with a
// shared drift of up to 10% and 2% noise per fetch.
std::vector<PairPoint> points(size_t n, double oldMs, double factor, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 0.02);
  std::vector<PairPoint> out;
  for (size_t i = 0; i < n; ++i) {
    double drift = 1 + 0.1 * std::sin(static_cast<double>(i) / 3);
    PairPoint p;
    p.user = "1";
    p.iteration = static_cast<int64_t>(i + 1);
    p.micros = true;
    p.oldMs = oldMs * drift * (1 + noise(random));
    p.newMs = oldMs * factor * drift * (1 + noise(random));
    out.push_back(p);
  }
  return out;
}

// Pairs of a 100 ms old side with the given ratios new/old.
std::vector<PairPoint> ratios(const std::vector<double>& values) {
  std::vector<PairPoint> out;
  for (double r : values) {
    PairPoint p;
    p.iteration = static_cast<int64_t>(out.size() + 1);
    p.micros = true;
    p.oldMs = 100;
    p.newMs = 100 * r;
    out.push_back(p);
  }
  return out;
}

TEST(PairedJudge, VerdictFollowsSignificanceLimitsAndPairs) {
  struct Case {
    const char* name;
    std::vector<PairPoint> pairs;
    std::optional<double> maxSlowdown;
    double minShiftMs;
    PairedVerdict verdict;
  } cases[] = {
      {"20 pairs 20% slower", points(20, 100, 1.2), std::nullopt, 1, PairedVerdict::kSlower},
      {"20 pairs unchanged", points(20, 100, 1.0), std::nullopt, 1, PairedVerdict::kPassed},
      {"20 pairs faster", points(20, 100, 0.8), std::nullopt, 1, PairedVerdict::kPassed},
      {"5 pairs can never be significant", points(5, 100, 2.0), std::nullopt, 1,
       PairedVerdict::kInconclusive},
      {"6 pairs can", points(6, 100, 2.0), std::nullopt, 1, PairedVerdict::kSlower},
      {"20% slower within 25% allowed", points(20, 100, 1.2), 25.0, 1, PairedVerdict::kPassed},
      {"20% slower beyond 10% allowed", points(20, 100, 1.2), 10.0, 1, PairedVerdict::kSlower},
      {"20% of 2 ms under the 1 ms minimum", points(20, 2, 1.2), std::nullopt, 1,
       PairedVerdict::kPassed},
      {"... over a minimum of 0.1 ms", points(20, 2, 1.2), std::nullopt, 0.1,
       PairedVerdict::kSlower},
      {"beyond the allowed but not significant",
       ratios({1.10, 1.08, 0.97, 1.09, 0.98, 1.07, 1.11, 0.96}), 1.0, 0,
       PairedVerdict::kInconclusive},
  };
  for (const Case& c : cases) {
    PairedTest test;
    test.points = c.pairs;
    PairedOptions options;
    options.maxSlowdownPercent = c.maxSlowdown;
    options.minShiftMs = c.minShiftMs;
    judgePairs(test, options);
    EXPECT_EQ(test.verdict, c.verdict)
        << c.name << ": " << test.why << " shift " << test.shiftPercent << "% p "
        << test.test.pValue;
  }
}

// Too few pairs stay inconclusive, and a slowdown that every pair shows
// beyond the limits is said so beside it.
TEST(PairedJudge, TooFewPairsSayWhenEveryPairIsBeyondTheLimits) {
  struct Case {
    std::vector<double> ratios;
    std::optional<double> maxSlowdown;
    bool every;
  } cases[] = {
      {{28, 30, 29}, 10.0, true},  // 2,800% and more slower
      {{1.5, 1.05, 1.6}, 10.0, false},
      {{1.5, 1.6}, std::nullopt, true},
      {{1.005, 1.5}, std::nullopt, false},  // 0.5 ms: under the 1 ms minimum
  };
  for (const Case& c : cases) {
    PairedTest test;
    test.points = ratios(c.ratios);
    PairedOptions options;
    options.maxSlowdownPercent = c.maxSlowdown;
    judgePairs(test, options);
    EXPECT_EQ(test.verdict, PairedVerdict::kInconclusive) << test.why;
    EXPECT_EQ(test.why.find("yet every pair's new side is slower beyond the limits") !=
                  std::string::npos,
              c.every)
        << test.why;
    EXPECT_NE(test.why.find("; play at least 6 iterations"), std::string::npos) << test.why;
  }
}

TEST(PairedJudge, ShiftReadsAsThePercentageOfTheRatio) {
  PairedTest test;
  test.points = points(40, 250, 1.10);
  judgePairs(test, PairedOptions());
  EXPECT_NEAR(test.shiftPercent, 10, 1.5);
  ASSERT_TRUE(test.lowPercent && test.highPercent);
  EXPECT_LT(*test.lowPercent, test.shiftPercent);
  EXPECT_GT(*test.highPercent, test.shiftPercent);
  EXPECT_NEAR(test.shiftMs, test.oldMedianMs * test.shiftPercent / 100, 1e-9);
  EXPECT_EQ(test.microPairs, 40u);
}

// An interleaved run's files, written as the runner writes them.
class PairedReport : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void append(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::app) << bytes;
  }
  // `n` pairs of test `name`, old `oldMs` and new `newMs` plus a drift of
  // the iteration's own; `micros`: replay records as well, 0.3 ms apart.
  void pairs(const std::string& name, int n, int64_t oldMs, int64_t newMs, bool micros) {
    for (int i = 1; i <= n; ++i) {
      int64_t drift = i % 4;
      append("PerformanceMetrics-1.txt", metricsLine("old.txt" + name, i, oldMs + drift));
      append("PerformanceMetrics-1.txt", metricsLine("new.txt" + name, i, newMs + drift));
      PairRecord record;
      record.oldWorkspace = "old.txt";
      record.newWorkspace = "new.txt";
      record.test = name;
      record.user = "1";
      record.iteration = i;
      record.newFirst = i % 3 == 0;
      append("Pairs-1.jsonl", pairRecordLine(record));
      if (!micros) continue;
      for (const char* side : {"old.txt", "new.txt"}) {
        ReplayRecord replay;
        replay.workspace = side;
        replay.test = name;
        replay.user = "1";
        replay.iteration = i;
        replay.status = 200;
        replay.spanMicros = ((side[0] == 'o' ? oldMs : newMs) + drift) * 1000 +
                            (side[0] == 'n' ? 300 : 0) + i * 7 % 50;
        append("Replays-1.jsonl", replayRecordLine(replay));
      }
    }
  }
  void replies(const std::string& name, const std::string& oldReply, const std::string& newReply) {
    write("old.txt" + name + "-exp.txt", oldReply);
    write("old.txt" + name + "-act.txt", oldReply);
    write("new.txt" + name + "-exp.txt", newReply);
    write("new.txt" + name + "-act.txt", newReply);
  }
  int run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = runReport(args, dir_, out, err);
    out_ = out.str();
    err_ = err.str();
    return code;
  }
  bool says(const std::string& text) const { return out_.find(text) != std::string::npos; }

  quenda::test::TempDir scratch_{"quenda-paired"};
  fs::path dir_ = scratch_.path();
  std::string out_, err_;
};

TEST_F(PairedReport, FindsThePairsAndTheSlowerSide) {
  write("TestResults.txt", "");
  pairs("home", 12, 20, 20, false);
  pairs("slow", 12, 250, 300, false);
  replies("home", "home\n\n", "home\n\n");
  replies("slow", "slow\n\n", "slow\n\n");
  EXPECT_EQ(run({"--check"}), 1) << err_;
  EXPECT_TRUE(says("Paired: new.txt against old.txt")) << out_;
  EXPECT_TRUE(says("1 test whose new side is slower than its old side allows: new.txtslow"))
      << out_;
  EXPECT_TRUE(says("24 pairs, timed in whole milliseconds")) << out_;
  EXPECT_EQ(run({"--check", "--max-slowdown", "25"}), 0) << out_;
  EXPECT_TRUE(says("no test's new side is slower than its old side allows")) << out_;

  // The same metrics without the pair records (a plain run empties them):
  // --paired names the sides.
  write("Pairs-1.jsonl", "");
  EXPECT_EQ(run({"--check"}), 0) << out_;
  EXPECT_FALSE(says("Paired:"));
  EXPECT_EQ(run({"--check", "--paired", "old.txt", "new.txt"}), 1) << err_;
  EXPECT_TRUE(says("new.txtslow")) << out_;
}

TEST_F(PairedReport, MicrosecondSpansTellWhatWholeMillisecondsCannot) {
  write("TestResults.txt", "");
  // Both sides round to the same milliseconds; the spans are 0.3 ms apart.
  pairs("fast", 20, 2, 2, true);
  replies("fast", "x\n\n", "x\n\n");
  EXPECT_EQ(run({"--check"}), 0) << out_ << err_;  // 0.3 ms is under the 1 ms minimum
  EXPECT_TRUE(says("20 pairs, timed in microseconds")) << out_;
  EXPECT_TRUE(says("normal") || says("exact")) << out_;
  EXPECT_FALSE(says("  0.0%")) << "a shift of some 15% is seen: " << out_;
}

TEST_F(PairedReport, SkippedTestsAndTooFewPairsFailTheCheck) {
  write("TestResults.txt", "");
  pairs("home", 4, 20, 20, false);
  replies("home", "home\n\n", "home\n\n");
  PairRecord skipped;
  skipped.kind = PairRecord::Kind::kSkipped;
  skipped.oldWorkspace = "old.txt";
  skipped.newWorkspace = "new.txt";
  skipped.test = "gone";
  skipped.user = "1";
  append("Pairs-1.jsonl", pairRecordLine(skipped));
  EXPECT_EQ(run({"--check"}), 1);
  EXPECT_TRUE(says("1 test whose pairs cannot tell: new.txthome")) << out_;
  EXPECT_TRUE(says("1 test in one workspace only: old.txtgone")) << out_;
  EXPECT_TRUE(says("skipped, in the old workspace only (1): old.txtgone")) << out_;
  EXPECT_TRUE(says("play at least 6 iterations")) << out_;
}

TEST_F(PairedReport, ContentChangeIsWhatTheOldSideDoesNotVaryBy) {
  // The old side counts visitors from replay to replay (its results lines
  // show it); the new side counts too, and also changed its offer.
  write("TestResults.txt", "old.txtnews,  Failed,visitor 3\nold.txtnews,  Failed,visitor 4\n");
  pairs("news", 8, 10, 10, false);
  write("old.txtnews-exp.txt", "<h1>News</h1>\nvisitor 1\noffer: teapots\n\n");
  write("old.txtnews-act.txt", "<h1>News</h1>\nvisitor 4\noffer: teapots\n\n");
  write("new.txtnews-exp.txt", "<h1>News</h1>\nvisitor 1\noffer: kettles\n\n");
  write("new.txtnews-act.txt", "<h1>News</h1>\nvisitor 9\noffer: kettles\n\n");
  EXPECT_EQ(run({"--check"}), 1);
  EXPECT_TRUE(says("1 test whose new reply differs from the old one: new.txtnews")) << out_;
  EXPECT_TRUE(says("CHANGED")) << out_;
  // The new reply with the old offer differs only where the old side varies.
  write("new.txtnews-act.txt", "<h1>News</h1>\nvisitor 9\noffer: teapots\n\n");
  EXPECT_EQ(run({"--check", "--ignore-for", "new.txtnews", "visitor [0-9]+"}), 1)
      << "the new side's own results file still differs from its recording";
  EXPECT_FALSE(says("differs from the old one")) << out_;
  write("new.txtnews-exp.txt", "<h1>News</h1>\nvisitor 1\noffer: teapots\n\n");
  EXPECT_EQ(run({"--check", "--ignore", "visitor [0-9]+"}), 0) << out_;
}

}  // namespace
}  // namespace quenda::report
