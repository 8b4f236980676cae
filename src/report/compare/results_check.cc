/*
 * Checks result lines in two ways: whether they repeat alike for each replay, and how many the
 * masks fail to account for by matching them, in order, to expected lines.
 */
#include "report/compare/results_check.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "report/compare/masks.h"

namespace quenda::report {

bool formsIdenticalBlocks(const std::vector<std::string_view>& lines, size_t replays) {
  if (lines.empty() || replays <= 1) return true;
  if (lines.size() % replays != 0) return false;
  size_t block = lines.size() / replays;
  for (size_t i = block; i < lines.size(); ++i)
    if (lines[i] != lines[i - block]) return false;
  return true;
}

// `masked` must run parallel to `lines`, index by index.
size_t unexplainedResults(const std::vector<std::string_view>& lines,
                          const std::vector<std::string_view>& masked,
                          const LineViews* expectedMasked, size_t replays) {
  if (!expectedMasked) return lines.size();
  std::unordered_map<std::string_view, std::vector<size_t>> positions;
  for (size_t i = 0; i < expectedMasked->size(); ++i) positions[(*expectedMasked)[i]].push_back(i);
  size_t unexplained = 0, next = 0, passes = 1;
  for (size_t j = 0; j < lines.size(); ++j) {
    // A line that no mask changed stays unexplained even if the expected reply holds the same
    // text.
    auto found = masked[j] == lines[j] ? positions.end() : positions.find(masked[j]);
    if (found == positions.end()) {
      ++unexplained;
      continue;
    }
    const std::vector<size_t>& at = found->second;
    auto position = std::lower_bound(at.begin(), at.end(), next);
    // With A, B expected and 2 replays, results A, B, A match 0, 1, then 0 again; with 1 replay
    // the last A is unexplained.
    if (position == at.end() && passes < std::max<size_t>(replays, 1)) {
      ++passes;  // the next replay's lines begin again from the top
      position = at.begin();
    }
    if (position == at.end()) {
      ++unexplained;
      continue;
    }
    next = *position + 1;
  }
  return unexplained;
}

}  // namespace quenda::report
