#include "report/compare/line_diff.h"

#include <algorithm>
#include <dtl/dtl.hpp>
#include <string_view>
#include <unordered_map>

#include "report/text/escape.h"

namespace quenda::report {
namespace {

// Splitting a stretch at its unique lines goes this deep at most; each level
// costs n log n, and a stretch still too large below it is replaced whole.
constexpr int kMaxSplitDepth = 16;

// The edit script of two sequences of line numbers (equal lines, equal
// numbers), built front to back.
class EditScript {
 public:
  EditScript(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) : a_(a), b_(b) {}

  std::vector<DiffKind> run() {
    steps_.reserve(a_.size() + b_.size());
    solve(0, a_.size(), 0, b_.size(), 0);
    return std::move(steps_);
  }

 private:
  void keep(size_t n) { steps_.insert(steps_.end(), n, DiffKind::kCommon); }
  void replace(size_t deleted, size_t added) {
    steps_.insert(steps_.end(), deleted, DiffKind::kDeleted);
    steps_.insert(steps_.end(), added, DiffKind::kAdded);
  }

  void solve(size_t aLo, size_t aHi, size_t bLo, size_t bHi, int depth) {
    size_t head = 0;
    while (aLo + head < aHi && bLo + head < bHi && a_[aLo + head] == b_[bLo + head]) ++head;
    keep(head);
    aLo += head;
    bLo += head;
    size_t tail = 0;
    while (aHi - tail > aLo && bHi - tail > bLo && a_[aHi - tail - 1] == b_[bHi - tail - 1]) ++tail;
    aHi -= tail;
    bHi -= tail;

    uint64_t n = aHi - aLo, m = bHi - bLo;
    if (n == 0 || m == 0) {
      replace(n, m);
    } else if (n * m <= kExactCells && n * m <= budget_) {
      budget_ -= n * m;
      exact(aLo, aHi, bLo, bHi);
    } else if (depth >= kMaxSplitDepth || !split(aLo, aHi, bLo, bHi, depth)) {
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
    struct Seen {
      uint32_t inA = 0, inB = 0;
      size_t atB = 0;
    };
    std::unordered_map<uint32_t, Seen> seen;
    seen.reserve(aHi - aLo + bHi - bLo);
    for (size_t i = aLo; i < aHi; ++i) ++seen[a_[i]].inA;
    for (size_t j = bLo; j < bHi; ++j) {
      Seen& s = seen[b_[j]];
      ++s.inB;
      s.atB = j;
    }
    std::vector<std::pair<size_t, size_t>> unique;  // (index in a, index in b), a ascending
    for (size_t i = aLo; i < aHi; ++i) {
      const Seen& s = seen[a_[i]];
      if (s.inA == 1 && s.inB == 1) unique.emplace_back(i, s.atB);
    }
    if (unique.empty()) return false;

    // The longest increasing run of b indexes, by patience sorting.
    std::vector<size_t> pileTops;  // index into unique
    std::vector<size_t> previous(unique.size(), SIZE_MAX);
    for (size_t k = 0; k < unique.size(); ++k) {
      auto pile = std::lower_bound(pileTops.begin(), pileTops.end(), unique[k].second,
                                   [&](size_t top, size_t b) { return unique[top].second < b; });
      if (pile != pileTops.begin()) previous[k] = *(pile - 1);
      if (pile == pileTops.end())
        pileTops.push_back(k);
      else
        *pile = k;
    }
    std::vector<std::pair<size_t, size_t>> anchors;
    for (size_t k = pileTops.back(); k != SIZE_MAX; k = previous[k]) anchors.push_back(unique[k]);
    std::reverse(anchors.begin(), anchors.end());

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

  const std::vector<uint32_t>& a_;
  const std::vector<uint32_t>& b_;
  std::vector<DiffKind> steps_;
  uint64_t budget_ = kExactBudget;
};

// Within each run of changed lines, the deleted lines first, as a unified
// diff shows them.
void deletionsFirst(std::vector<DiffKind>& kinds) {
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

template <typename Line>
std::vector<Hunk> diffLinesOf(const std::vector<Line>& expected, const std::vector<Line>& actual,
                              const std::vector<Line>& expectedCompared,
                              const std::vector<Line>& actualCompared, size_t context) {
  // Lines as numbers, so that the comparisons below cost the same for any
  // line length.
  std::unordered_map<std::string_view, uint32_t> numbers;
  numbers.reserve(expectedCompared.size() + actualCompared.size());
  auto number = [&](const std::vector<Line>& lines) {
    std::vector<uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view line : lines)
      out.push_back(numbers.try_emplace(line, static_cast<uint32_t>(numbers.size())).first->second);
    return out;
  };
  std::vector<uint32_t> a = number(expectedCompared), b = number(actualCompared);
  std::vector<DiffKind> kinds = EditScript(a, b).run();
  deletionsFirst(kinds);

  // Lines of each side before step i.
  std::vector<size_t> oldBefore(kinds.size() + 1), newBefore(kinds.size() + 1);
  std::vector<size_t> changes;
  for (size_t i = 0; i < kinds.size(); ++i) {
    oldBefore[i + 1] = oldBefore[i] + (kinds[i] != DiffKind::kAdded);
    newBefore[i + 1] = newBefore[i] + (kinds[i] != DiffKind::kDeleted);
    if (kinds[i] != DiffKind::kCommon) changes.push_back(i);
  }
  std::vector<Hunk> hunks;
  for (size_t c = 0; c < changes.size();) {
    size_t first = changes[c], last = changes[c];
    // Take in the next change while the unchanged run between is short
    // enough that the two contexts would touch.
    while (c + 1 < changes.size() && changes[c + 1] - last - 1 <= 2 * context) last = changes[++c];
    ++c;
    size_t begin = first >= context ? first - context : 0;
    size_t end = std::min(kinds.size(), last + 1 + context);
    Hunk hunk;
    hunk.lines.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
      DiffLine line;
      line.kind = kinds[i];
      if (kinds[i] != DiffKind::kAdded) line.oldNumber = oldBefore[i] + 1;
      if (kinds[i] != DiffKind::kDeleted) line.newNumber = newBefore[i] + 1;
      line.text = kinds[i] == DiffKind::kAdded ? actual[newBefore[i]] : expected[oldBefore[i]];
      hunk.lines.push_back(std::move(line));
    }
    hunk.oldCount = oldBefore[end] - oldBefore[begin];
    hunk.newCount = newBefore[end] - newBefore[begin];
    hunk.oldStart = oldBefore[begin] + (hunk.oldCount ? 1 : 0);
    hunk.newStart = newBefore[begin] + (hunk.newCount ? 1 : 0);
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

std::vector<Hunk> diffLines(const std::vector<std::string_view>& expected,
                            const std::vector<std::string_view>& actual,
                            const std::vector<std::string_view>& expectedCompared,
                            const std::vector<std::string_view>& actualCompared, size_t context) {
  return diffLinesOf(expected, actual, expectedCompared, actualCompared, context);
}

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
  std::string out = "--- " + displayText(oldName) + "\n+++ " + displayText(newName) + "\n";
  for (const Hunk& hunk : hunks) {
    out += hunkHeader(hunk) + "\n";
    for (const DiffLine& line : hunk.lines) {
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
