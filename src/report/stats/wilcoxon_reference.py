#!/usr/bin/python3
"""Reference figures for quenda-report's paired statistics, from Debian's scipy
and numpy (run it with /usr/bin/python3).

Reads cases from the file named by the first argument, one a line: the paired
differences, each written with 17 significant digits and separated by blanks.
Writes one line per case:

    method r_plus r_minus T p auto_p shift k low high

method is "exact" when there are 1 to 50 differences, none zero and no two
of the same magnitude, else "normal"; T and p are
scipy.stats.wilcoxon(d, zero_method="wilcox", correction=False,
alternative="two-sided") with mode "exact" or "approx" to match. auto_p is
scipy's own mode="auto" for the case, "nan" when it cannot give one (every
difference zero). r_plus and r_minus are the rank sums of the positive and
negative differences, from scipy.stats.rankdata. shift is the median of all
the Walsh averages (d_i + d_j) / 2, i <= j, zeros included, and low and high
their order statistics at ranks k and N + 1 - k, N = n(n+1)/2, found by
sorting every average; k is the largest rank with P(R+ <= k - 1) <= 2.5%,
from scipy's exact null distribution of R+ where the method is exact, else
from the normal approximation. k is 0 (and low and high "nan") when no rank
reaches 95%.
"""
import math
import sys
import warnings

import numpy as np
from scipy import stats
from scipy.stats import _morestats


def critical_rank(n, method):
    total = n * (n + 1) // 2
    if method == "exact":
        cdf = np.cumsum(_morestats._get_wilcoxon_distr(n))
        return int(np.count_nonzero(cdf <= 0.025 * (1 + 1e-9)))
    sigma = math.sqrt(n * (n + 1) * (2 * n + 1) / 24)
    return max(math.floor(total / 2 + 0.5 - stats.norm.ppf(0.975) * sigma), 0)


def main():
    warnings.simplefilter("ignore")
    with open(sys.argv[1]) as cases:
        for line in cases:
            d = np.array([float(v) for v in line.split()])
            nonzero = d[d != 0]
            magnitudes = np.abs(nonzero)
            tied = len(np.unique(magnitudes)) != len(magnitudes)
            exact = 1 <= len(nonzero) <= 50 and len(nonzero) == len(d) and not tied
            method = "exact" if exact else "normal"
            ranks = stats.rankdata(magnitudes)
            r_plus = float(np.sum(ranks[nonzero > 0]))
            r_minus = float(np.sum(ranks[nonzero < 0]))
            if len(nonzero) == 0:
                t, p, auto_p = 0.0, 1.0, float("nan")
            else:
                kwargs = dict(zero_method="wilcox", correction=False, alternative="two-sided")
                result = stats.wilcoxon(d, mode="exact" if exact else "approx", **kwargs)
                t, p = float(result.statistic), float(result.pvalue)
                auto_p = float(stats.wilcoxon(d, mode="auto", **kwargs).pvalue)
            n = len(d)
            walsh = np.sort(np.array([(d[i] + d[j]) / 2 for i in range(n) for j in range(i, n)]))
            shift = float(np.median(walsh))
            k = critical_rank(n, method)
            if k >= 1:
                low, high = float(walsh[k - 1]), float(walsh[len(walsh) - k])
            else:
                low = high = float("nan")
            print(method, repr(r_plus), repr(r_minus), repr(t), repr(p), repr(auto_p),
                  repr(shift), k, repr(low), repr(high))


if __name__ == "__main__":
    main()
