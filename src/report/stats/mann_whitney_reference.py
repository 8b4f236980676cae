#!/usr/bin/python3
"""Reference figures for quenda-report's rank statistics, from Debian's scipy
and numpy (run it with /usr/bin/python3).

Reads cases from the file named by the first argument, one a line: the
durations of the current run, "|", the durations of the baseline, each a list
of integers separated by blanks. Writes one line per case:

    U p method shift k low high

U and p are scipy.stats.mannwhitneyu(current, baseline,
alternative="two-sided", method="auto", use_continuity=True), and method is
the one scipy's "auto" takes for the case ("exact" or "normal"). shift is the
median of all pairwise differences current - baseline, and low and high their
order statistics at ranks k and mn + 1 - k, found by sorting every difference;
k is the largest rank with P(U <= k - 1) <= 2.5%, from scipy's own exact null
distribution of U where the method is exact, else from the normal
approximation with continuity correction. k is 0 (and low and high "nan")
when no rank reaches 95%.
"""
import math
import sys

import numpy as np
from scipy import stats
from scipy.stats import _mannwhitneyu


def critical_rank(m, n, method):
    mn = m * n
    if method == "exact":
        cdf = _mannwhitneyu._mwu_state.cdf(np.arange(0, mn // 2 + 1), m, n)
        return int(np.count_nonzero(cdf <= 0.025 * (1 + 1e-9)))
    sigma = math.sqrt(mn * (m + n + 1) / 12)
    k = math.floor(mn / 2 + 0.5 - stats.norm.ppf(0.975) * sigma)
    return max(k, 0)


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            left, right = line.split("|")
            x = np.array([int(v) for v in left.split()], dtype=np.int64)
            y = np.array([int(v) for v in right.split()], dtype=np.int64)
            result = stats.mannwhitneyu(x, y, alternative="two-sided", method="auto",
                                        use_continuity=True)
            chosen = _mannwhitneyu._mwu_choose_method(len(x), len(y), np.concatenate([x, y]),
                                                      "auto")
            method = "exact" if chosen == "exact" else "normal"
            differences = np.sort(np.subtract.outer(x, y).ravel())
            shift = float(np.median(differences))
            k = critical_rank(len(x), len(y), method)
            if k >= 1:
                low, high = float(differences[k - 1]), float(differences[len(differences) - k])
            else:
                low = high = float("nan")
            print(repr(float(result.statistic)), repr(float(result.pvalue)), method,
                  repr(shift), k, repr(low), repr(high))


if __name__ == "__main__":
    main()
