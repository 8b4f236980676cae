// The results file of a play run: one line per differing reply line, the
// workspace argument and the test name run together, ",  Failed," and the
// actual line.
#ifndef QUENDA_RUNFILES_RESULTS_FILE_H_
#define QUENDA_RUNFILES_RESULTS_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runfiles/run_files.h"

namespace quenda {

struct ResultsEntry {
  std::string key;
  std::string actualLine;  // the bytes as written, "\r" and zero bytes included
};

/// The test keys known from elsewhere (the metrics files, the workspace),
/// indexed so that the key of a results line is found in time linear in the
/// line's length, however many keys there are and however many marks the
/// line holds.
class KnownKeys {
 public:
  KnownKeys() = default;
  KnownKeys(const std::vector<std::string>& keys);  // NOLINT: a list of keys is the natural form

  /// The length of the longest known key that `line` begins with, directly
  /// followed by ",  Failed,"; npos when there is none.
  size_t longestKeyBeforeMark(std::string_view line) const;

 private:
  std::vector<std::string> keys_;
  std::unordered_multimap<uint64_t, size_t> byHash_;  // prefix hash -> index in keys_
};

/// Parses one results line. The key and the actual line may both hold
/// ",  Failed," of their own, so the key is taken, where possible, from
/// `knownKeys`: the longest known key that the line begins with, followed by
/// the mark. Otherwise the key ends at the first mark, as a test name holds
/// no comma. Returns false with the reason when the line holds no mark.
bool parseResultsLine(std::string_view line, const KnownKeys& knownKeys, ResultsEntry& entry,
                      std::string& reason);

/// Every line of `text` that parses, in file order; the others are skipped
/// and named in `problems` as "file:line: reason". A last line without its
/// line end is named too, as the mark of a write that was cut off.
std::vector<ResultsEntry> readResults(std::string_view text, const std::string& fileName,
                                      const KnownKeys& knownKeys,
                                      std::vector<std::string>& problems);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_RESULTS_FILE_H_
