#include "report/compare/line_diff.h"

#include <algorithm>
#include <dtl/dtl.hpp>
#include <string_view>
#include <functional>

#include "report/text/escape.h"

namespace quenda::report {
namespace {

// Splitting a stretch at its unique lines goes this deep at most; each level
// costs n log n, and a stretch still too large below it is replaced whole.
constexpr int kMaxSplitDepth = 16;

// The edit script of two sequences of line numbers (equal lines, equal
// numbers), built front to back. The numbers of `a` are below `numbersOfA`;
// a number of `b` at or past it is a line that `a` does not have.
class EditScript {
 public:
  EditScript(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t numbersOfA)
      : a_(a), b_(b), numbersOfA_(numbersOfA) {}

  // Good for one call per object, because it moves the steps out and uses up the budget. Each step
  // consumes a line of at least one side, so the two sizes together bound the number of steps.
  std::vector<DiffKind> run() {
    steps_.reserve(a_.size() + b_.size());
    solve(0, a_.size(), 0, b_.size(), 0);
    return std::move(steps_);
  }

 private:
  // How often a line occurs in a stretch of either side (counted to 2,
  // which is as good as more), and where in `b` it was last seen.
  struct Seen {
    uint32_t atB = 0;
    uint8_t inA = 0, inB = 0;
  };
  using Anchors = std::vector<std::pair<uint32_t, uint32_t>>;  // (index in a, index in b)

  void keep(size_t n) { steps_.insert(steps_.end(), n, DiffKind::kCommon); }
  void replace(size_t deleted, size_t added) {
    steps_.insert(steps_.end(), deleted, DiffKind::kDeleted);
    steps_.insert(steps_.end(), added, DiffKind::kAdded);
  }

  // Appends the steps for the half-open ranges [aLo, aHi) and [bLo, bHi), and for nothing outside
  // them. Steps are only ever appended, so the common head, the middle and the common tail must be
  // written in this order.
  void solve(size_t aLo, size_t aHi, size_t bLo, size_t bHi, int depth) {
    size_t head = 0;
    while (aLo + head < aHi && bLo + head < bHi && a_[aLo + head] == b_[bLo + head]) ++head;
    keep(head);
    aLo += head;
    bLo += head;
    // The tail stops at the advanced aLo and bLo, so no line is counted in both head and tail. For
    // "x x" against "x" the head takes the single x of b, the tail stays 0 and one deletion is
    // left.
    size_t tail = 0;
    while (aHi - tail > aLo && bHi - tail > bLo && a_[aHi - tail - 1] == b_[bHi - tail - 1]) ++tail;
    aHi -= tail;
    bHi -= tail;

    uint64_t n = aHi - aLo, m = bHi - bLo;
    if (n == 0 || m == 0) {
      replace(n, m);
    } else if (n * m <= kExactCells && n * m <= budget_) {
      // The budget is shared by the whole recursion, so many stretches that are each small enough
      // can't add up to unbounded work. Once it is short, a stretch is split or replaced instead.
      budget_ -= n * m;
      exact(aLo, aHi, bLo, bHi);
    } else if (depth >= kMaxSplitDepth || !split(aLo, aHi, bLo, bHi, depth)) {
      // Still a correct script, though not a shortest one: lines that both sides share may show as
      // deleted and added. A split that returns false has written no steps, so nothing is doubled
      // here.
      replace(n, m);
    }
    keep(tail);
  }

  // A shortest edit script from the Diff Template Library.
  void exact(size_t aLo, size_t aHi, size_t bLo, size_t bHi) {
    std::vector<uint32_t> a(a_.begin() + static_cast<std::ptrdiff_t>(aLo),
                            a_.begin() + static_cast<std::ptrdiff_t>(aHi));
    std::vector<uint32_t> b(b_.begin() + static_cast<std::ptrdiff_t>(bLo),
                            b_.begin() + static_cast<std::ptrdiff_t>(bHi));
    dtl::Diff<uint32_t, std::vector<uint32_t>> diff(a, b);
    diff.compose();
    for (const auto& [line, info] : diff.getSes().getSequence()) {
      (void)line;
      steps_.push_back(info.type == dtl::SES_ADD      ? DiffKind::kAdded
                       : info.type == dtl::SES_DELETE ? DiffKind::kDeleted
                                                      : DiffKind::kCommon);
    }
  }

  // Splits the stretch at the longest in-order run of lines that occur once
  // on each side, and solves the gaps between them. False when there is no
  // such line.
  bool split(size_t aLo, size_t aHi, size_t bLo, size_t bHi, int depth) {
    Anchors anchors = uniqueAnchors(aLo, aHi, bLo, bHi);
    if (anchors.empty()) return false;
    size_t i = aLo, j = bLo;
    for (const auto& [ai, bj] : anchors) {
      solve(i, ai, j, bj, depth + 1);
      keep(1);
      i = ai + 1;
      j = bj + 1;
    }
    solve(i, aHi, j, bHi, depth + 1);
    return true;
  }

  // The longest in-order run of the lines that occur once on each side of
  // the stretch. What finding it takes is let go before the gaps are solved.
  Anchors uniqueAnchors(size_t aLo, size_t aHi, size_t bLo, size_t bHi) {
    // One table of the lines of `a` by number serves every stretch: each
    // puts back what it counted.
    if (seen_.empty()) seen_.resize(numbersOfA_);
    for (size_t i = aLo; i < aHi; ++i) {
      Seen& s = seen_[a_[i]];
      s.inA = static_cast<uint8_t>(std::min(s.inA + 1, 2));
    }
    for (size_t j = bLo; j < bHi; ++j) {
      if (b_[j] >= numbersOfA_) continue;  // no line of a: never one of each side
      Seen& s = seen_[b_[j]];
      s.inB = static_cast<uint8_t>(std::min(s.inB + 1, 2));
      s.atB = static_cast<uint32_t>(j);
    }
    auto once = [&](size_t i) { return seen_[a_[i]].inA == 1 && seen_[a_[i]].inB == 1; };
    size_t count = 0;
    for (size_t i = aLo; i < aHi; ++i) count += once(i);
    Anchors unique;  // a ascending
    unique.reserve(count);
    for (size_t i = aLo; i < aHi; ++i)
      if (once(i)) unique.emplace_back(static_cast<uint32_t>(i), seen_[a_[i]].atB);
    for (size_t i = aLo; i < aHi; ++i) seen_[a_[i]] = {};
    for (size_t j = bLo; j < bHi; ++j)
      if (b_[j] < numbersOfA_) seen_[b_[j]] = {};
    if (unique.empty()) return {};

    // The longest increasing run of b indexes, by patience sorting.
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> pileTops;  // index into unique
    std::vector<uint32_t> previous(unique.size(), kNone);
    for (size_t k = 0; k < unique.size(); ++k) {
      auto pile = std::lower_bound(pileTops.begin(), pileTops.end(), unique[k].second,
                                   [&](uint32_t top, uint32_t b) { return unique[top].second < b; });
      if (pile != pileTops.begin()) previous[k] = *(pile - 1);
      if (pile == pileTops.end())
        pileTops.push_back(static_cast<uint32_t>(k));
      else
        *pile = static_cast<uint32_t>(k);
    }
    // The run, kept in place of the lines it was found among.
    std::vector<bool> inRun(unique.size());
    for (uint32_t k = pileTops.back(); k != kNone; k = previous[k]) inRun[k] = true;
    size_t kept = 0;
    for (size_t k = 0; k < unique.size(); ++k)
      if (inRun[k]) unique[kept++] = unique[k];
    unique.resize(kept);
    return unique;
  }

  const std::vector<uint32_t>& a_;
  const std::vector<uint32_t>& b_;
  const uint32_t numbersOfA_;
  std::vector<Seen> seen_;
  std::vector<DiffKind> steps_;
  uint64_t budget_ = kExactBudget;
};

// Within each run of changed lines, the deleted lines first, as a unified
// diff shows them.
void deletionsFirst(std::vector<DiffKind>& kinds) {
  // Turns a run of + - + - into - - + +. A run holds no common line, so the reordering changes
  // neither which lines are deleted nor which are added.
  for (auto run = kinds.begin(); run != kinds.end();) {
    if (*run == DiffKind::kCommon) {
      ++run;
      continue;
    }
    auto end = std::find(run, kinds.end(), DiffKind::kCommon);
    auto deleted = std::count(run, end, DiffKind::kDeleted);
    std::fill(run, run + deleted, DiffKind::kDeleted);
    std::fill(run + deleted, end, DiffKind::kAdded);
    run = end;
  }
}

// The lines of both sides as numbers, so that the comparisons of the edit
// script cost the same for any line length: equal lines of `expected` share
// a number, below `numbersOfExpected`; a line of `actual` has the number of
// the expected line it equals, else one of its own, which no other line
// has (it can only be added, whatever the other lines of its side).
template <typename Lines>
struct Numbered {
  std::vector<uint32_t> expected, actual;
  uint32_t numbersOfExpected = 0;

  Numbered(const Lines& e, const Lines& a) {
    // An open table of the first expected line of each text, by index: a
    // reply of hundreds of thousands of lines costs a few bytes a line.
    size_t slots = 16;
    while (slots < 2 * e.size()) slots *= 2;
    constexpr uint32_t kEmpty = UINT32_MAX;
    std::vector<uint32_t> table(slots, kEmpty);
    auto lookup = [&](std::string_view line) -> uint32_t& {
      size_t at = std::hash<std::string_view>()(line) & (slots - 1);
      while (table[at] != kEmpty && std::string_view(e[table[at]]) != line)
        at = (at + 1) & (slots - 1);
      return table[at];
    };
    expected.reserve(e.size());
    for (size_t i = 0; i < e.size(); ++i) {
      uint32_t& first = lookup(e[i]);
      if (first == kEmpty) {
        first = static_cast<uint32_t>(i);
        expected.push_back(numbersOfExpected++);
      } else {
        expected.push_back(expected[first]);
      }
    }
    uint32_t next = numbersOfExpected;
    actual.reserve(a.size());
    for (size_t j = 0; j < a.size(); ++j) {
      uint32_t first = lookup(a[j]);
      actual.push_back(first == kEmpty ? next++ : expected[first]);
    }
  }
};

template <typename Lines>
std::vector<Hunk> diffLinesOf(const Lines& expected, const Lines& actual,
                              const Lines& expectedCompared, const Lines& actualCompared,
                              size_t context) {
  std::vector<DiffKind> kinds;
  {
    Numbered<Lines> numbered(expectedCompared, actualCompared);
    kinds = EditScript(numbered.expected, numbered.actual, numbered.numbersOfExpected).run();
  }
  deletionsFirst(kinds);

  std::vector<size_t> changes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] != DiffKind::kCommon) changes.push_back(i);
  // The lines of each side before step `at`, counted forward: the hunks
  // come in order.
  size_t at = 0, oldBefore = 0, newBefore = 0;
  auto advance = [&](size_t to) {
    for (; at < to; ++at) {
      oldBefore += kinds[at] != DiffKind::kAdded;
      newBefore += kinds[at] != DiffKind::kDeleted;
    }
  };
  std::vector<Hunk> hunks;
  for (size_t c = 0; c < changes.size();) {
    size_t first = changes[c], last = changes[c];
    // Take in the next change while the unchanged run between is short
    // enough that the two contexts would touch.
    while (c + 1 < changes.size() && changes[c + 1] - last - 1 <= 2 * context) last = changes[++c];
    ++c;
    size_t begin = first >= context ? first - context : 0;
    size_t end = std::min(kinds.size(), last + 1 + context);
    advance(begin);
    size_t oldStart = oldBefore, newStart = newBefore;
    Hunk hunk;
    hunk.lines.reserve(end - begin);
    for (; at < end; ++at) {
      DiffLine line;
      line.kind = kinds[at];
      if (kinds[at] != DiffKind::kAdded) line.oldNumber = oldBefore + 1;
      if (kinds[at] != DiffKind::kDeleted) line.newNumber = newBefore + 1;
      line.text = kinds[at] == DiffKind::kAdded ? actual[newBefore] : expected[oldBefore];
      hunk.lines.push_back(std::move(line));
      oldBefore += kinds[at] != DiffKind::kAdded;
      newBefore += kinds[at] != DiffKind::kDeleted;
    }
    hunk.oldCount = oldBefore - oldStart;
    hunk.newCount = newBefore - newStart;
    hunk.oldStart = oldStart + (hunk.oldCount ? 1 : 0);
    hunk.newStart = newStart + (hunk.newCount ? 1 : 0);
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

}  // namespace

std::vector<Hunk> diffLines(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual, size_t context) {
  return diffLinesOf(expected, actual, expected, actual, context);
}

std::vector<Hunk> diffLines(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual,
                            const std::vector<std::string>& expectedCompared,
                            const std::vector<std::string>& actualCompared, size_t context) {
  return diffLinesOf(expected, actual, expectedCompared, actualCompared, context);
}

std::vector<Hunk> diffLines(const LineViews& expected, const LineViews& actual,
                            const LineViews& expectedCompared, const LineViews& actualCompared,
                            size_t context) {
  return diffLinesOf(expected, actual, expectedCompared, actualCompared, context);
}

// Relies on the order that deletionsFirst sets, so that a run of changes gives one block, and on
// hunks of only common, deleted and added lines, as diffLines builds them. For one common, two
// deleted and one added line the block has firstDeleted 1, deleted 2, firstAdded 3 and added 1.
std::vector<ChangeBlock> changeBlocks(const Hunk& hunk) {
  std::vector<ChangeBlock> blocks;
  const std::vector<DiffLine>& lines = hunk.lines;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].kind == DiffKind::kCommon) {
      ++i;
      continue;
    }
    ChangeBlock block;
    block.firstDeleted = i;
    while (i < lines.size() && lines[i].kind == DiffKind::kDeleted) ++i;
    block.deleted = i - block.firstDeleted;
    // In a block without deletions this equals firstDeleted, so both indexes mark the place of the
    // insertion.
    block.firstAdded = i;
    while (i < lines.size() && lines[i].kind == DiffKind::kAdded) ++i;
    block.added = i - block.firstAdded;
    blocks.push_back(block);
  }
  return blocks;
}

size_t changedLineCount(const std::vector<Hunk>& hunks) {
  size_t n = 0;
  for (const Hunk& hunk : hunks)
    for (const DiffLine& line : hunk.lines) n += line.kind != DiffKind::kCommon;
  return n;
}

std::string hunkHeader(const Hunk& hunk) {
  return "@@ -" + std::to_string(hunk.oldStart) + "," + std::to_string(hunk.oldCount) + " +" +
         std::to_string(hunk.newStart) + "," + std::to_string(hunk.newCount) + " @@";
}

std::string formatUnifiedDiff(const std::vector<Hunk>& hunks, const std::string& oldName,
                              const std::string& newName) {
  // The two name lines are written even when there are no hunks.
  std::string out = "--- " + displayText(oldName) + "\n+++ " + displayText(newName) + "\n";
  for (const Hunk& hunk : hunks) {
    out += hunkHeader(hunk) + "\n";
    for (const DiffLine& line : hunk.lines) {
      // diffLines itself doesn't produce kChanged, so "!" appears only for hunks whose lines were
      // given that kind elsewhere.
      out += line.kind == DiffKind::kAdded     ? '+'
             : line.kind == DiffKind::kDeleted ? '-'
             : line.kind == DiffKind::kChanged ? '!'
                                               : ' ';
      out += displayText(line.text);
      out += '\n';
    }
  }
  return out;
}

}  // namespace quenda::report
