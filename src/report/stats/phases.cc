/*
 * Splits the cumulative marks of each replay into five durations and summarises or compares them
 * phase by phase. phaseMedians and movedPhase both build their samples from phaseParts, and the
 * total is the one figure taken straight from the marks. movedPhase runs the rank test first and
 * estimates a shift just for the phases that pass it.
 */
#include "report/stats/phases.h"

#include <algorithm>
#include <cmath>

#include "report/stats/hodges_lehmann.h"
#include "report/stats/mann_whitney.h"
#include "report/stats/tied_sample.h"

namespace quenda::report {

const std::array<const char*, kPhases> kPhaseNames = {"name lookup", "connect", "TLS", "server",
                                                      "transfer"};

std::array<int64_t, kPhases> phaseParts(const ReplayPhases& p) {
  // Each mark counts from the start of the fetch; TLS is 0 when there was none.
  int64_t secured = p.tls > 0 ? p.tls : p.connect;
  std::array<int64_t, kPhases> parts = {p.nameLookup, p.connect - p.nameLookup,
                                        p.tls > 0 ? p.tls - p.connect : 0, p.firstByte - secured,
                                        p.total - p.firstByte};
  // A mark smaller than the one before it would give a negative part; after raising it to 0 the
  // parts may add up to more than the total.
  for (int64_t& part : parts) part = std::max<int64_t>(part, 0);
  return parts;
}

std::optional<PhaseMedians> phaseMedians(const std::vector<ReplayPhases>& phases) {
  if (phases.empty()) return std::nullopt;
  PhaseMedians medians;
  medians.replays = phases.size();
  // The extra round, k == kPhases, handles the total. Each median is taken separately, so the
  // medians of the parts need not add up to it.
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
    // Size counts, not direction: a shift of -300 replaces one of 200. On equal sizes the earlier
    // phase stays.
    if (shift != 0 && (!moved || std::fabs(shift) > std::fabs(moved->shiftUs)))
      moved = PhaseMove{k, shift, test.pValue};
  }
  return moved;
}

}  // namespace quenda::report
