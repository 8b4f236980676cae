/*
 * Checks the join with hand-made records for two tests, covering repeated iterations, a
 * disagreeing time and a missing span, and then the path of the records file beside a metrics
 * file.
 */
#include "report/inputs/replay_spans.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

// The phases are derived from the span, so a span of 412 gives 372 and 407 as the last two values;
// without a span there are no phases.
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
  // The two "home" entries of iteration 2 take 1380 and 3050 in order although a "login" entry
  // stands between them, since the queues are kept by key and iteration.
  EXPECT_EQ(got, (std::vector<std::optional<int64_t>>{412, 1380, 7600, 3050, std::nullopt,
                                                      std::nullopt}));
  // The 9000 us record counts as unmatched; the record without a span was never queued, so its
  // entry has no candidate and is not counted.
  EXPECT_EQ(unmatched, 1u);
  EXPECT_TRUE(spans[0].phases);
}

TEST(ReplaySpansTest, FindsTheRecordsBesideAMetricsFile) {
  EXPECT_EQ(recordsBeside("run/PerformanceMetrics-7.txt"), std::filesystem::path("run/Replays-7.jsonl"));
  EXPECT_FALSE(recordsBeside("run/metrics.txt"));
}

}  // namespace
}  // namespace quenda::report
