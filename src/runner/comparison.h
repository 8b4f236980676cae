// The comparison of a replay with its expected reply, and the lines it adds
// to the results and metrics files of a play run.
#ifndef QUENDA_RUNNER_COMPARISON_H_
#define QUENDA_RUNNER_COMPARISON_H_

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>

namespace quenda {

/// Compares `actual` with `expected` line by line, by position, splitting at
/// "\n" and comparing every byte. Once one side has ended its further lines
/// count as empty, until both have ended. Every differing line is written to
/// `results` as the test's results line, and flushed. Returns
/// false as soon as a results line cannot be written.
bool compareReplies(std::istream& actual, std::istream& expected, const std::string& key,
                    std::ostream& results);

/// The post-replay step: takes the end mark first, compares the test's reply
/// files, writes the results lines, then appends the metrics line
/// of the test. A report file that cannot
/// be written ends the run with exit code 1.
void reportReplay(const std::string& testName, const char* workspace, int iteration,
                  int64_t startMark, std::ostream& results, std::ofstream& metrics,
                  const std::string& metricsName);

}  // namespace quenda

#endif  // QUENDA_RUNNER_COMPARISON_H_
