// The metrics file of a play run: one line per successful replay, the
// workspace argument and the test name run together, " ,", the iteration,
// " - " and the duration.
#ifndef QUENDA_RUNFILES_METRICS_FILE_H_
#define QUENDA_RUNFILES_METRICS_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

/// One replay: the test key (workspace argument + test name, which cannot be
/// told apart), its iteration number and its duration. The key is one of the
/// process's keys (metricsKey), held once however many replays share it: a
/// run of a hundred thousand tests has millions of lines.
struct MetricsEntry {
  std::string_view key;
  int64_t iteration = 0;
  int64_t duration = 0;
};

/// `key` as the process holds it, for as long as the process lives: the same
/// text gives the same view.
std::string_view metricsKey(std::string_view key);

/// Parses one metrics line from the right, since the key may hold blanks,
/// commas, " ," and " - " of its own: the duration follows the last " - ",
/// the iteration the last " ," before it. The iteration is a positive
/// decimal, the duration a signed one; one trailing "\r" is tolerated.
/// Returns false with the reason when the line has another form.
bool parseMetricsLine(std::string_view line, MetricsEntry& entry, std::string& reason);

/// Every line of `text` that parses, in file order. Each line that does not
/// is skipped and named in `problems` as "file:line: reason"; so is a last
/// line without its line end, the mark of a write that was cut off.
std::vector<MetricsEntry> readMetrics(std::string_view text, const std::string& fileName,
                                      std::vector<std::string>& problems);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_METRICS_FILE_H_
