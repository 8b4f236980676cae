// The results file of a play run: one line per differing reply line, the
// workspace argument and the test name run together, ",  Failed," and the
// actual line.
#ifndef QUENDA_RUNFILES_RESULTS_FILE_H_
#define QUENDA_RUNFILES_RESULTS_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "runfiles/run_files.h"

namespace quenda {

struct ResultsEntry {
  std::string key;
  std::string actualLine;  // the bytes as written, "\r" and zero bytes included
};

/// Parses one results line. The key and the actual line may both hold
/// ",  Failed," of their own, so the key is taken, where possible, from
/// `knownKeys` (the keys of the metrics file): the longest known key that
/// the line begins with, followed by the mark. Otherwise the key ends at the
/// first mark, as a test name holds no comma. Returns false with the reason
/// when the line holds no mark.
bool parseResultsLine(std::string_view line, const std::vector<std::string>& knownKeys,
                      ResultsEntry& entry, std::string& reason);

/// Every line of `text` that parses, in file order; the others are skipped
/// and named in `problems` as "file:line: reason".
std::vector<ResultsEntry> readResults(std::string_view text, const std::string& fileName,
                                      const std::vector<std::string>& knownKeys,
                                      std::vector<std::string>& problems);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_RESULTS_FILE_H_
