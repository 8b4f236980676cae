// Where the time of a fetch went: its phases, each the part of the fetch
// between two of the network library's marks: the name lookup, the TCP
// connect, the TLS handshake, the server's wait until the first byte, and
// the transfer of the rest; their medians, and the phase that moved most
// against a baseline run.
#ifndef QUENDA_REPORT_STATS_PHASES_H_
#define QUENDA_REPORT_STATS_PHASES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "runfiles/replay_records.h"

namespace quenda::report {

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

#endif  // QUENDA_REPORT_STATS_PHASES_H_
