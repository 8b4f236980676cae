/*
 * Joins replay records to metrics entries and works out where the time of the fetches went.
 * matchRecords gives each entry its span and marks, phaseParts turns the marks of one fetch into
 * the parts between them, and phaseMedians and movedPhase sum up those parts over many fetches.
 * The last two rely on the parts keeping the order of kPhaseNames, since they pass phases on as
 * indexes.
 */
#include "report/replay_spans.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "report/hodges_lehmann.h"
#include "report/mann_whitney.h"
#include "runfiles/run_files.h"

namespace quenda::report {

const std::array<const char*, kPhases> kPhaseNames = {"name lookup", "connect", "TLS", "server",
                                                      "transfer"};

std::vector<ReplaySpan> matchRecords(const std::vector<MetricsEntry>& entries,
                                     const std::vector<ReplayRecord>& records, size_t& unmatched) {
  std::map<std::pair<std::string, int64_t>, std::deque<const ReplayRecord*>> byReplay;
  // Recordings and records without a span are left out, so an entry that has only these stays
  // without a span and does not count as unmatched.
  for (const ReplayRecord& r : records)
    if (!r.record && r.spanMicros)
      byReplay[{testKey(r.workspace, r.test), r.iteration}].push_back(&r);
  std::vector<ReplaySpan> spans(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto found = byReplay.find({entries[i].key, entries[i].iteration});
    if (found == byReplay.end() || found->second.empty()) continue;
    const ReplayRecord* record = found->second.front();
    // The record is used up even if it does not fit, so a second entry of the same key and
    // iteration is held against the next record.
    found->second.pop_front();
    // The whole ms and the span come from the same two marks; a record that
    // disagrees belongs to another fetch (an earlier run, say).
    int64_t span = clampMicros(*record->spanMicros);
    // An entry of 7 ms takes spans from 6000 to 8000 microseconds.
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

std::optional<std::filesystem::path> recordsBeside(const std::filesystem::path& metricsFile) {
  std::string users;
  if (!isMetricsFileName(metricsFile.filename().string(), &users)) return std::nullopt;
  return metricsFile.parent_path() / replayRecordsFileName(users);
}

std::array<int64_t, kPhases> phaseParts(const ReplayPhases& p) {
  // Each mark counts from the start of the fetch; TLS is 0 when there was none.
  int64_t secured = p.tls > 0 ? p.tls : p.connect;
  std::array<int64_t, kPhases> parts = {p.nameLookup, p.connect - p.nameLookup,
                                        p.tls > 0 ? p.tls - p.connect : 0, p.firstByte - secured,
                                        p.total - p.firstByte};
  // Marks out of order give a part of 0 instead of a negative one.
  for (int64_t& part : parts) part = std::max<int64_t>(part, 0);
  return parts;
}

std::optional<PhaseMedians> phaseMedians(const std::vector<ReplayPhases>& phases) {
  if (phases.empty()) return std::nullopt;
  PhaseMedians medians;
  medians.replays = phases.size();
  // The round after the last phase takes the whole fetch. Each median is taken on its own, so the
  // parts need not add up to the total.
  for (size_t k = 0; k <= kPhases; ++k) {
    std::vector<int64_t> values;
    for (const ReplayPhases& p : phases) values.push_back(k < kPhases ? phaseParts(p)[k] : p.total);
    int64_t median = nearestRankMedian(tiedSample(std::move(values)));
    (k < kPhases ? medians.partsUs[k] : medians.totalUs) = median;
  }
  return medians;
}

std::optional<PhaseMove> movedPhase(const std::vector<ReplayPhases>& current,
                                    const std::vector<ReplayPhases>& baseline, double alpha) {
  if (current.empty() || baseline.empty()) return std::nullopt;
  std::optional<PhaseMove> moved;
  for (size_t k = 0; k < kPhases; ++k) {
    std::vector<int64_t> x, y;
    for (const ReplayPhases& p : current) x.push_back(phaseParts(p)[k]);
    for (const ReplayPhases& p : baseline) y.push_back(phaseParts(p)[k]);
    TiedSample xs = tiedSample(std::move(x)), ys = tiedSample(std::move(y));
    MannWhitney test = mannWhitneyU(xs, ys);
    if (test.pValue >= alpha) continue;
    double shift = hodgesLehmann(xs, ys, test.method).shift;
    // The size of the shift decides, whatever its sign; on a tie the earlier phase stays.
    if (shift != 0 && (!moved || std::fabs(shift) > std::fabs(moved->shiftUs)))
      moved = PhaseMove{k, shift, test.pValue};
  }
  return moved;
}

}  // namespace quenda::report
