// What a test's results lines of one run directory tell beyond their count:
// whether the replays differed from each other (dynamic content), and how
// many of them the masks account for.
//
// A results line is an actual line that differed from the expected line at
// its position; the position is not written, and neither is the replay.
#ifndef QUENDA_REPORT_COMPARE_RESULTS_CHECK_H_
#define QUENDA_REPORT_COMPARE_RESULTS_CHECK_H_

#include <string_view>
#include <vector>

#include "report/compare/line_views.h"

namespace quenda::report {

/// Whether `lines` (a test's results lines, masked, in file order) split
/// into `replays` identical blocks, one per replay: every replay then
/// differed from the expected reply in the same way. No lines, or no
/// replays to compare, count as identical.
bool formsIdenticalBlocks(const std::vector<std::string_view>& lines, size_t replays);

/// How many results lines the masks do not account for. A line is accounted
/// for when a mask matched in it (`masked` differs from `lines` there) and,
/// masked, it equals a masked expected line, in an order that `replays`
/// passes over the expected reply allow: each replay's lines stand at
/// rising positions. Without the expected reply none is accounted for.
size_t unexplainedResults(const std::vector<std::string_view>& lines,
                          const std::vector<std::string_view>& masked,
                          const LineViews* expectedMasked, size_t replays);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_COMPARE_RESULTS_CHECK_H_
