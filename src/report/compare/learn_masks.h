// Masks learned from a play run of a site that did not change: what differs
// between the recording and the replays there is noise (a counter, a date, a
// session token), and each such token gets a pattern of its class anchored
// on the unchanging text around it. A person reviews them and passes them
// with --ignore-file; the hint under the table gives the same patterns.
#ifndef QUENDA_REPORT_COMPARE_LEARN_MASKS_H_
#define QUENDA_REPORT_COMPARE_LEARN_MASKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/compare/masks.h"
#include "report/compare/reply_compare.h"

namespace quenda::report {

struct LearnedMask {
  std::string pattern;  // an RE2 pattern, or "@/POINTER" for a JSON reply
  std::string kind;     // the class of what it hides: "integer", "UUID", ...
  std::string example;  // a value it hides, from the expected reply
  std::string context;  // the expected line, or the pointer, it was found on
};

/// What one test's files of one run show of its replays.
struct LearnInput {
  const ReplyComparison* compared = nullptr;  // the expected against the last actual reply
  const std::vector<std::string_view>* results = nullptr;  // its results lines: every replay's
  const TestMasks* masks = nullptr;  // the masks given: what they hide is not learned again
  size_t most = SIZE_MAX;            // how many masks are wanted, at most
  /// When given: the places that varied and were left unlearned because
  /// the looks one test may cost were spent.
  size_t* unlearned = nullptr;
  /// The last actual reply's bytes, when at hand: a results line that is
  /// the whole of it is the reply compared already, not parsed again.
  std::optional<std::string_view> actualReply = std::nullopt;
};

/// The masks that make the replays equal to the expected reply, where the
/// differences are tokens of a known class. No pattern's token part matches,
/// on any line of the expected reply, a byte that did not vary in a replay
/// seen (nor a value, for a reply compared as JSON).
std::vector<LearnedMask> learnMasks(const LearnInput& input);

/// A test's learned masks, for the file.
struct LearnedTest {
  std::string key;  // as the table shows it
  std::vector<LearnedMask> masks;
};

/// The --ignore-file text: `header` as comments, then a section per test
/// with a comment before each pattern that shows what it hides.
std::string formatLearnedMasks(const std::vector<LearnedTest>& tests, const std::string& header);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_COMPARE_LEARN_MASKS_H_
