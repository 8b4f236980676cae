// A line diff of a test's expected reply against its actual reply, in
// unified hunks with the line numbers of both sides.
#ifndef QUENDA_REPORT_LINE_DIFF_H_
#define QUENDA_REPORT_LINE_DIFF_H_

#include <string>
#include <vector>

namespace quenda::report {

enum class DiffKind { kCommon, kDeleted, kAdded };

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

/// The hunks that turn `expected` into `actual`: a shortest edit script
/// (from the Diff Template Library) with up to `context` unchanged lines
/// around each change; changes closer than 2 * context lines share a hunk.
/// Equal inputs give no hunk.
std::vector<Hunk> diffLines(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual,
                            size_t context = kContextLines);

/// The "@@ -a,b +c,d @@" line of `hunk`, without a line end.
std::string hunkHeader(const Hunk& hunk);

/// A unified diff: "--- " oldName, "+++ " newName, then every hunk with its
/// lines marked " ", "-" or "+". Line texts go through displayText, so zero
/// bytes, "\r" and other control bytes show as escapes.
std::string formatUnifiedDiff(const std::vector<Hunk>& hunks, const std::string& oldName,
                              const std::string& newName);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_LINE_DIFF_H_
