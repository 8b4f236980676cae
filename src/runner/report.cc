/*
 * Turns a finished replay into report output: reportReplay takes the end mark, lets compareReplies
 * stream the two reply files against each other into the caller's results stream, then opens the
 * metrics file, appends a line and closes it. errno is cleared before the comparison and again
 * before the metrics file is opened, so that lastReason does not report an error left from earlier
 * work.
 */
#include "runner/report.h"

#include <cerrno>
#include <cstring>

#include "runner/fatal.h"
#include "runner/replay.h"
#include "timing/quenda.h"

namespace quenda {
namespace {

// The reason of the last failed stream operation, as far as errno still has it.
std::string lastReason() { return errno ? std::strerror(errno) : "the write failed"; }

}  // namespace

std::string metricsFileName(const std::string& users) {
  return "PerformanceMetrics-" + users + ".txt";
}

std::string resultsLinePrefix(const std::string& testName, const char* workspace) {
  return workspace + testName;
}

bool compareReplies(std::istream& actual, std::istream& expected, const std::string& prefix,
                    std::ostream& results) {
  std::string actualLine, expectedLine;
  for (;;) {
    // A stream that has ended yields empty lines from then on.
    bool haveActual = static_cast<bool>(std::getline(actual, actualLine));
    if (!haveActual) actualLine.clear();
    bool haveExpected = static_cast<bool>(std::getline(expected, expectedLine));
    if (!haveExpected) expectedLine.clear();
    if (!haveActual && !haveExpected) return true;
    // With actual lines a, b and the expected line a, the second round compares b with the empty
    // line and reports b. A missing newline at the very end makes no difference, as getline yields
    // the same lines.
    if (actualLine != expectedLine) {
      results << prefix << ",  Failed," << actualLine << '\n';
      results.flush();
      if (!results) return false;
    }
  }
}

void reportReplay(const std::string& testName, const char* workspace, int iteration,
                  int64_t startMark, std::ostream& results, std::ofstream& metrics,
                  const std::string& metricsName) {
  // Read before the files are opened, so that the comparison does not count in the duration.
  int64_t endMark = endTiming();
  // A reply file that does not open reads as one without lines.
  std::ifstream actual(actualReplyFile(testName, workspace), std::ios::binary);
  std::ifstream expected(expectedReplyFile(testName, workspace), std::ios::binary);
  if (!results) failFileWrite(kResultsFile, "the results file could not be created or written");

  std::string prefix = resultsLinePrefix(testName, workspace);
  errno = 0;
  if (!compareReplies(actual, expected, prefix, results)) failFileWrite(kResultsFile, lastReason());
  actual.close();
  expected.close();

  int64_t duration = getTimings(startMark, endMark);
  errno = 0;
  metrics.open(metricsName, std::ios::binary | std::ios::app);
  if (!metrics) failFileWrite(metricsName, lastReason());
  metrics << prefix << " ," << iteration << " - " << duration << '\n';
  // The line may still sit in the stream's buffer; close writes it out, so the check has to follow
  // it.
  metrics.close();
  if (metrics.fail()) failFileWrite(metricsName, lastReason());
}

}  // namespace quenda
