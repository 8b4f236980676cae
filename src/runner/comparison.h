// The comparison of a replay with its expected reply, and the lines it adds
// to the results and metrics files of a play run.
#ifndef QUENDA_RUNNER_COMPARISON_H_
#define QUENDA_RUNNER_COMPARISON_H_

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "runner/replay.h"
#include "runner/shared_run_file.h"

namespace quenda {

/// Takes one results line, its line end included; false when it could not
/// be written.
using ResultsSink = std::function<bool(std::string_view line)>;

/// Compares `actual`, the bytes of an actual-reply file, with the expected
/// reply read from `expected`, line by line, by position, splitting at "\n"
/// and comparing every byte. Once one side has ended its further lines
/// count as empty, until both have ended. Every differing line goes to
/// `results` as the test's results line. Returns false as soon as a results
/// line cannot be written.
bool compareReplies(std::string_view actual, std::istream& expected, const std::string& key,
                    const ResultsSink& results);

/// The post-replay step: takes the end mark first, compares the reply that
/// this process fetched with the test's expected-reply file, appends the
/// results lines, then appends the metrics line of the test, each line in
/// one write. A report file that cannot be written ends the run with exit
/// code 1. Returns the end mark.
int64_t reportReplay(const std::string& testName, const char* workspace, int iteration,
                  int64_t startMark, const ReplyBuffer& reply, const SharedRunFile& results,
                  const std::string& metricsName);

}  // namespace quenda

#endif  // QUENDA_RUNNER_COMPARISON_H_
