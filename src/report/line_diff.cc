/*
 * Computes a line diff in three stages: an edit script with line numbers for both sides, hunks cut
 * out of that script with context, and the unified text. Line numbers and hunk ranges both derive
 * from the order of the script, so it must be final before either is computed.
 */
#include "report/line_diff.h"

#include <algorithm>

#include <dtl/dtl.hpp>

#include "report/escape.h"

namespace quenda::report {
namespace {

// The edit script as one DiffLine per line of either side, numbered.
std::vector<DiffLine> editScript(const std::vector<std::string>& expected,
                                 const std::vector<std::string>& actual) {
  // compose() does the comparison; the edit script read on the next line is empty until it has
  // run.
  dtl::Diff<std::string, std::vector<std::string>> diff(expected, actual);
  diff.compose();
  auto ses = diff.getSes().getSequence();
  // Within each run of changed lines the library may put additions before
  // deletions; a unified diff shows the deleted lines first.
  for (auto run = ses.begin(); run != ses.end();) {
    if (run->second.type == dtl::SES_COMMON) {
      ++run;
      continue;
    }
    auto end = std::find_if(run, ses.end(),
                            [](const auto& e) { return e.second.type == dtl::SES_COMMON; });
    // The partition must be stable, because the order inside the deletions and inside the
    // additions is the line order of each side. A run of +x -a +y -b becomes -a -b +x +y.
    std::stable_partition(run, end, [](const auto& e) { return e.second.type == dtl::SES_DELETE; });
    run = end;
  }
  std::vector<DiffLine> script;
  size_t oldNumber = 0, newNumber = 0;
  // A common line advances both counters and a changed line advances the one of its own side, so
  // each number is the line's position in its own input.
  for (const auto& [text, info] : ses) {
    DiffLine line;
    line.text = text;
    if (info.type == dtl::SES_ADD) {
      line.kind = DiffKind::kAdded;
      line.newNumber = ++newNumber;
    } else if (info.type == dtl::SES_DELETE) {
      line.kind = DiffKind::kDeleted;
      line.oldNumber = ++oldNumber;
    } else {
      line.kind = DiffKind::kCommon;
      line.oldNumber = ++oldNumber;
      line.newNumber = ++newNumber;
    }
    script.push_back(std::move(line));
  }
  return script;
}

}  // namespace

std::vector<Hunk> diffLines(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual, size_t context) {
  std::vector<DiffLine> script = editScript(expected, actual);
  std::vector<size_t> changes;
  for (size_t i = 0; i < script.size(); ++i)
    if (script[i].kind != DiffKind::kCommon) changes.push_back(i);

  std::vector<Hunk> hunks;
  // Lines of each side before script[i].
  std::vector<size_t> oldBefore(script.size() + 1), newBefore(script.size() + 1);
  for (size_t i = 0; i < script.size(); ++i) {
    // These are running totals, one longer than the script, so a range [begin, end) gets its line
    // count by one subtraction even when it ends at the last line.
    oldBefore[i + 1] = oldBefore[i] + (script[i].kind != DiffKind::kAdded);
    newBefore[i + 1] = newBefore[i] + (script[i].kind != DiffKind::kDeleted);
  }
  for (size_t c = 0; c < changes.size();) {
    // With a context of 3, changes at script positions 10 and 17 have 6 lines between them and
    // share a hunk; at 10 and 18 there are 7 and they are split.
    size_t first = changes[c], last = changes[c];
    // Take in the next change while the unchanged run between is short
    // enough that the two contexts would touch.
    while (c + 1 < changes.size() && changes[c + 1] - last - 1 <= 2 * context) last = changes[++c];
    ++c;
    // The comparison comes first because the subtraction is unsigned and would wrap for a change
    // near the top.
    size_t begin = first >= context ? first - context : 0;
    size_t end = std::min(script.size(), last + 1 + context);
    Hunk hunk;
    hunk.lines.assign(script.begin() + static_cast<std::ptrdiff_t>(begin),
                      script.begin() + static_cast<std::ptrdiff_t>(end));
    hunk.oldCount = oldBefore[end] - oldBefore[begin];
    hunk.newCount = newBefore[end] - newBefore[begin];
    hunk.oldStart = oldBefore[begin] + (hunk.oldCount ? 1 : 0);
    hunk.newStart = newBefore[begin] + (hunk.newCount ? 1 : 0);
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

std::string hunkHeader(const Hunk& hunk) {
  return "@@ -" + std::to_string(hunk.oldStart) + "," + std::to_string(hunk.oldCount) + " +" +
         std::to_string(hunk.newStart) + "," + std::to_string(hunk.newCount) + " @@";
}

std::string formatUnifiedDiff(const std::vector<Hunk>& hunks, const std::string& oldName,
                              const std::string& newName) {
  // The two name lines are written even when there are no hunks, so a caller that wants no output
  // for equal inputs must check for that itself.
  std::string out = "--- " + displayText(oldName) + "\n+++ " + displayText(newName) + "\n";
  for (const Hunk& hunk : hunks) {
    out += hunkHeader(hunk) + "\n";
    for (const DiffLine& line : hunk.lines) {
      out += line.kind == DiffKind::kAdded ? '+' : line.kind == DiffKind::kDeleted ? '-' : ' ';
      out += displayText(line.text);
      out += '\n';
    }
  }
  return out;
}

}  // namespace quenda::report
