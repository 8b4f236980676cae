/*
 * Checks the join of records to metrics entries on a small hand-made run, then the phase
 * arithmetic, medians and comparison on marks whose results can be worked out by hand. The replay
 * helper builds the records of the first test; the second passes marks directly.
 */
#include "report/replay_spans.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

// The workspace and test make up the key, so "home" matches entries with the key "t.txthome".
// Without a span the record has no phases either, as for a failed fetch.
ReplayRecord replay(const std::string& test, int64_t iteration, std::optional<int64_t> span) {
  ReplayRecord r;
  r.workspace = "t.txt";
  r.test = test;
  r.user = "1";
  r.iteration = iteration;
  r.status = 200;
  r.spanMicros = span;
  if (span) r.phases = ReplayPhases{10, 30, 0, *span - 40, *span - 5};
  return r;
}

TEST(ReplaySpansTest, MatchesRecordsToTheirMetricsLines) {
  // "t.txthome" has iteration 2 twice, with 1 and 3 ms, so the order of the records decides which
  // span goes where.
  std::vector<MetricsEntry> entries = {{"t.txthome", 1, 0},  {"t.txthome", 2, 1},
                                       {"t.txtlogin", 1, 7}, {"t.txthome", 2, 3},
                                       {"t.txthome", 3, 5},  {"t.txtlogin", 2, 9}};
  ReplayRecord recording = replay("home", 0, 900);
  recording.record = true;
  std::vector<ReplayRecord> records = {
      recording,
      replay("home", 1, 412),
      replay("login", 1, 7600),
      replay("home", 2, 1380),   // the first iteration 2, in file order
      replay("home", 2, 3050),   // and the second
      replay("home", 3, 9000),   // 9 ms against 5 in the metrics: another fetch's
      replay("login", 2, std::nullopt),  // a failed fetch: no span
  };
  size_t unmatched = 0;
  std::vector<ReplaySpan> spans = matchRecords(entries, records, unmatched);
  ASSERT_EQ(spans.size(), entries.size());
  std::vector<std::optional<int64_t>> got;
  for (const ReplaySpan& s : spans) got.push_back(s.spanUs);
  EXPECT_EQ(got, (std::vector<std::optional<int64_t>>{412, 1380, 7600, 3050, std::nullopt,
                                                      std::nullopt}));
  // Only iteration 3 of "home" counts: its record is 4 ms off. Iteration 2 of "login" has a record
  // without a span, which is never a candidate.
  EXPECT_EQ(unmatched, 1u);
  EXPECT_TRUE(spans[0].phases);
}

TEST(ReplaySpansTest, PhasesAreTheIntervalsBetweenTheMarks) {
  // https: lookup 2, connect to 5, TLS to 9, first byte at 50, all at 60 ms.
  EXPECT_EQ(phaseParts({2000, 5000, 9000, 50000, 60000}),
            (std::array<int64_t, kPhases>{2000, 3000, 4000, 41000, 10000}));
  // http: no TLS; the server's wait counts from the connect.
  EXPECT_EQ(phaseParts({2000, 5000, 0, 50000, 60000}),
            (std::array<int64_t, kPhases>{2000, 3000, 0, 45000, 10000}));

  std::vector<ReplayPhases> before, after;
  for (int i = 0; i < 20; ++i) {
    // Both sides share their lookup and connect marks, and the transfer is 1000 microseconds
    // throughout, so only the server part can move.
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
  // A sample held against itself shows no significant shift.
  EXPECT_FALSE(movedPhase(before, before, 0.05));
  EXPECT_EQ(recordsBeside("run/PerformanceMetrics-7.txt"), std::filesystem::path("run/Replays-7.jsonl"));
  EXPECT_FALSE(recordsBeside("run/metrics.txt"));
}

}  // namespace
}  // namespace quenda::report
