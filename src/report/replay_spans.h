// The replay records of a run joined to its metrics lines: where a record
// of the same test and iteration agrees with the line's whole milliseconds,
// the report takes the record's span in microseconds and its phases. Where
// there are no records (an older run, or a line without its record) the
// whole milliseconds stay, so a run is reported either way.
//
// The phases are shown as where the time went, each the part of the fetch
// between two of the network library's marks: the name lookup, the TCP
// connect, the TLS handshake, the server's wait until the first byte, and
// the transfer of the rest.
#ifndef QUENDA_REPORT_REPLAY_SPANS_H_
#define QUENDA_REPORT_REPLAY_SPANS_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/summary.h"
#include "runfiles/metrics_file.h"
#include "runfiles/replay_records.h"

namespace quenda::report {

/// The span and phases of each metrics entry, in the entries' order (none
/// where no record fits). A record fits the first entry not yet matched of
/// its test key and iteration, when it is a replay with a span that is
/// within a millisecond of the entry's duration; `unmatched` counts the
/// entries that had a record of their key and iteration that did not fit.
struct ReplaySpan {
  std::optional<int64_t> spanUs;
  std::optional<ReplayPhases> phases;
};
std::vector<ReplaySpan> matchRecords(const std::vector<MetricsEntry>& entries,
                                     const std::vector<ReplayRecord>& records, size_t& unmatched);

/// The replay records file beside a metrics file, when its name is a
/// metrics file's: Replays-USERS.jsonl for PerformanceMetrics-USERS.txt.
std::optional<std::filesystem::path> recordsBeside(const std::filesystem::path& metricsFile);

constexpr size_t kPhases = 5;
/// "name lookup", "connect", "TLS", "server", "transfer".
extern const std::array<const char*, kPhases> kPhaseNames;

/// The parts of one fetch in microseconds, in the order of kPhaseNames;
/// none is below 0 (TLS is 0 for http).
std::array<int64_t, kPhases> phaseParts(const ReplayPhases& phases);

/// The medians of the phases' parts and of the whole of the samples that
/// have phases; none when none has.
struct PhaseMedians {
  std::array<int64_t, kPhases> partsUs{};
  int64_t totalUs = 0;
  size_t replays = 0;
};
std::optional<PhaseMedians> phaseMedians(const std::vector<ReplayPhases>& phases);

/// The phase whose part grew most against the baseline, by its
/// Hodges-Lehmann shift, among those whose rank test is significant at
/// `alpha`; none when no phase moved so.
struct PhaseMove {
  size_t phase = 0;  // index into kPhaseNames
  double shiftUs = 0;
  double pValue = 1;
};
std::optional<PhaseMove> movedPhase(const std::vector<ReplayPhases>& current,
                                    const std::vector<ReplayPhases>& baseline, double alpha);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_REPLAY_SPANS_H_
