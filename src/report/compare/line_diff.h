// A line diff of a test's expected reply against its actual reply, in
// unified hunks with the line numbers of both sides.
#ifndef QUENDA_REPORT_COMPARE_LINE_DIFF_H_
#define QUENDA_REPORT_COMPARE_LINE_DIFF_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/compare/line_views.h"

namespace quenda::report {

// kChanged is a value of a JSON reply that changed in place: one line of
// each side, shown as one ("/price: 12 -> 14", marked "!").
enum class DiffKind : uint8_t { kCommon, kDeleted, kAdded, kChanged };

struct DiffLine {
  DiffKind kind = DiffKind::kCommon;
  size_t oldNumber = 0;  // 1-based line of the expected side; 0 for an added line
  size_t newNumber = 0;  // 1-based line of the actual side; 0 for a deleted line
  std::string text;      // the bytes of the line, unescaped
};

struct Hunk {
  // "@@ -oldStart,oldCount +newStart,newCount @@"; a side without lines in
  // the hunk gives as start the number of the line before it.
  size_t oldStart = 0, oldCount = 0, newStart = 0, newCount = 0;
  std::vector<DiffLine> lines;
};

constexpr size_t kContextLines = 3;

/// How much exact comparison one diff may do, in cells (a pair of lines of
/// the two sides): a stretch of n against m lines that no common line at
/// either end shortens costs n * m. Within the bounds the edit script is a
/// shortest one; past them the sides are first split at the lines that occur
/// exactly once on both (the longest run of such lines in the same order,
/// found in n log n), and a stretch that is still too large is shown as
/// removed and added whole. So a diff of the largest replies takes bounded
/// time and memory, however they differ.
constexpr uint64_t kExactCells = uint64_t{1} << 20;   // one stretch
constexpr uint64_t kExactBudget = uint64_t{1} << 26;  // all stretches of one diff

/// The hunks that turn `expected` into `actual`, with up to `context`
/// unchanged lines around each change; changes closer than 2 * context lines
/// share a hunk. Equal inputs give no hunk.
std::vector<Hunk> diffLines(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual, size_t context = kContextLines);

/// The same, with the lines compared as `expectedCompared` and
/// `actualCompared` (as many as `expected` and `actual`; the lines with
/// their dynamic parts masked) and shown as `expected` and `actual`.
std::vector<Hunk> diffLines(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual,
                            const std::vector<std::string>& expectedCompared,
                            const std::vector<std::string>& actualCompared,
                            size_t context = kContextLines);

/// The same for lines that are views into the replies' texts.
std::vector<Hunk> diffLines(const LineViews& expected, const LineViews& actual,
                            const LineViews& expectedCompared, const LineViews& actualCompared,
                            size_t context = kContextLines);

/// One change of a hunk: a run of deleted lines and the run of added lines
/// right after it (either may be empty), as indices into Hunk::lines.
struct ChangeBlock {
  size_t firstDeleted = 0, deleted = 0, firstAdded = 0, added = 0;
};

/// The changes of `hunk`, in order; the k-th deleted and the k-th
/// added line of a block are the two versions of one line, where both are.
std::vector<ChangeBlock> changeBlocks(const Hunk& hunk);

/// The lines that `hunks` remove or add: the changed lines of a diff.
size_t changedLineCount(const std::vector<Hunk>& hunks);

/// The "@@ -a,b +c,d @@" line of `hunk`, without a line end.
std::string hunkHeader(const Hunk& hunk);

/// A unified diff: "--- " oldName, "+++ " newName, then every hunk with its
/// lines marked " ", "-", "+" or "!" (a changed JSON value). Line texts go through displayText, so
/// zero bytes, "\r" and other control bytes show as escapes.
std::string formatUnifiedDiff(const std::vector<Hunk>& hunks, const std::string& oldName,
                              const std::string& newName);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_COMPARE_LINE_DIFF_H_
