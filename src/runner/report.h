// The comparison of a replay with its expected reply, and the two report
// files of a play run.
#ifndef QUENDA_RUNNER_REPORT_H_
#define QUENDA_RUNNER_REPORT_H_

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>

namespace quenda {

constexpr const char* kResultsFile = "TestResults.txt";

/// "PerformanceMetrics-" + users + ".txt".
std::string metricsFileName(const std::string& users);

/// The results line prefix of a test: the workspace argument and the test
/// name run together; the line goes on with ",  Failed," and the actual line.
std::string resultsLinePrefix(const std::string& testName, const char* workspace);

/// Compares `actual` with `expected` line by line, by position, splitting at
/// "\n" and comparing every byte. Once one side has ended its further lines
/// count as empty, until both have ended. Every differing line is written to
/// `results` as prefix + ",  Failed," + the actual line, and flushed. Returns
/// false as soon as a results line cannot be written.
bool compareReplies(std::istream& actual, std::istream& expected, const std::string& prefix,
                    std::ostream& results);

/// The post-replay step: takes the end mark first, compares the test's reply
/// files, writes the results lines, then appends the metrics line
/// (prefix + " ," + iteration + " - " + duration). A report file that cannot
/// be written ends the run with exit code 1.
void reportReplay(const std::string& testName, const char* workspace, int iteration,
                  int64_t startMark, std::ostream& results, std::ofstream& metrics,
                  const std::string& metricsName);

}  // namespace quenda

#endif  // QUENDA_RUNNER_REPORT_H_
