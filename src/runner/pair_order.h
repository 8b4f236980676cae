// Which side of a pair an interleaved run fetches first. A drift of the
// machine or the network within a pair (a page cache warming, a neighbour
// starting a job) would otherwise always favour the same side; drawn at
// random, it falls on either side alike and the paired test stays fair.
//
// The draws come from a generator of their own, so that the pauses stay the
// sequence of a plain run. It starts from a fixed seed: two interleaved runs
// of one workspace fetch in the same order, as they pause alike.
#ifndef QUENDA_RUNNER_PAIR_ORDER_H_
#define QUENDA_RUNNER_PAIR_ORDER_H_

#include <cstdint>
#include <random>

namespace quenda {

class PairOrder {
 public:
  static constexpr uint32_t kSeed = 20240624;

  /// `alternate`: old first in odd iterations, new first in even ones.
  explicit PairOrder(bool alternate) : alternate_(alternate) {}

  /// Whether the new side goes first in `iteration` (from 1).
  bool newFirst(int64_t iteration) {
    if (alternate_) return iteration % 2 == 0;
    return (random_() >> 31) != 0;
  }

 private:
  bool alternate_;
  std::mt19937 random_{kSeed};
};

}  // namespace quenda

#endif  // QUENDA_RUNNER_PAIR_ORDER_H_
