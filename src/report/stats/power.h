// What a comparison of two samples of durations could have told, before
// anyone looks at its p-value: the smallest p-value the rank test can give
// at these sizes, the smallest slowdown it would find with 80% power at the
// spread the samples show, and the replays per side that a given slowdown
// needs.
//
// The power follows Noether's approximation for the Mann-Whitney test: with
// P the probability that a replay of the slower run takes longer than one of
// the other, n replays per side reach a two-sided level a with power 1 - b
// when (P - 1/2)^2 >= (z(1 - a/2) + z(1 - b))^2 (m + n) / (12 m n). P is not
// taken from an assumed shape: it is worked out from the samples' own spread
// (each sample less its own median, pooled), shifted by the slowdown, so
// skew, outliers and ties count as they are. Durations are whole units (ms
// or us); the figures are in the same units.
#ifndef QUENDA_REPORT_STATS_POWER_H_
#define QUENDA_REPORT_STATS_POWER_H_

#include <cstdint>
#include <optional>
#include <vector>

namespace quenda::report {

constexpr double kPower = 0.8;

/// The smallest two-sided p-value the rank test (as mann_whitney.h chooses
/// its method) can give for samples of m and n durations: exact for untied
/// samples where one holds at most 8, else the normal approximation of two
/// samples that do not overlap.
double smallestPValue(uint64_t m, uint64_t n);

/// The replays per side from which the rank test can reach `level` at all.
uint64_t replaysToReach(double level);

/// The spread of two samples, each less its own median, pooled and sorted.
std::vector<int64_t> pooledResiduals(const std::vector<int64_t>& x, const std::vector<int64_t>& y);

/// P(R1 + delta > R2) (ties counting one half) for two replays drawn from
/// `residuals` (sorted ascending).
double probabilityLonger(const std::vector<int64_t>& residuals, int64_t delta);

/// The smallest shift (at least 1 unit) that m against n replays of this
/// spread detect at `level` with 80% power; none when no shift would, as
/// when the sizes cannot reach the level.
std::optional<int64_t> detectableShift(const std::vector<int64_t>& residuals, uint64_t m,
                                       uint64_t n, double level);

/// The replays per side that detect a shift of `delta` units (at least 1)
/// at `level` with 80% power, and that can reach the level at all.
uint64_t replaysNeeded(const std::vector<int64_t>& residuals, int64_t delta, double level);

/// The upper `p` point of the standard normal distribution: z with P(Z > z) = p.
double normalUpperQuantile(double p);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_POWER_H_
