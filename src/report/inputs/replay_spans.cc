/*
 * Joins a run's replay records to its metrics entries by queueing the records under test key and
 * iteration, then letting each entry in order take the front of its queue. An entry without a
 * fitting record keeps empty optionals.
 */
#include "report/inputs/replay_spans.h"

#include <deque>
#include <map>

#include "report/stats/summary.h"
#include "runfiles/run_files.h"

namespace quenda::report {

std::vector<ReplaySpan> matchRecords(const std::vector<MetricsEntry>& entries,
                                     const std::vector<ReplayRecord>& records, size_t& unmatched) {
  std::map<std::pair<std::string, int64_t>, std::deque<const ReplayRecord*>> byReplay;
  for (const ReplayRecord& r : records)
    if (!r.record && r.spanMicros)
      byReplay[{testKey(r.workspace, r.test), r.iteration}].push_back(&r);
  std::vector<ReplaySpan> spans(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto found = byReplay.find({std::string(entries[i].key), entries[i].iteration});
    if (found == byReplay.end() || found->second.empty()) continue;
    const ReplayRecord* record = found->second.front();
    // Popped before the check, so a record that does not fit is used up and a later entry of the
    // same key and iteration gets the next one.
    found->second.pop_front();
    // The whole ms and the span come from the same two marks; a record that
    // disagrees belongs to another fetch (an earlier run, say).
    int64_t span = clampMicros(*record->spanMicros);
    // A 12 ms entry takes spans from 11000 to 13000 us, both ends included.
    if (span - msToMicros(entries[i].duration) > 1000 ||
        msToMicros(entries[i].duration) - span > 1000) {
      ++unmatched;
      continue;
    }
    spans[i] = {span, record->phases};
    if (ReplayPhases* p = spans[i].phases ? &*spans[i].phases : nullptr)
      for (int64_t* mark : {&p->nameLookup, &p->connect, &p->tls, &p->firstByte, &p->total})
        *mark = clampMicros(*mark);
  }
  return spans;
}

// Derives the path from the name alone; whether the file exists is not checked here.
std::optional<std::filesystem::path> recordsBeside(const std::filesystem::path& metricsFile) {
  std::string users;
  if (!isMetricsFileName(metricsFile.filename().string(), &users)) return std::nullopt;
  return metricsFile.parent_path() / replayRecordsFileName(users);
}

}  // namespace quenda::report
