#include "runner/comparison.h"

#include <cerrno>
#include <cstring>

#include "runner/fatal.h"
#include "runfiles/run_files.h"
#include "timing/quenda.h"

namespace quenda {
namespace {

// The reason of the last failed stream operation, as far as errno still has it.
std::string lastReason() { return errno ? std::strerror(errno) : "the write failed"; }

}  // namespace

bool compareReplies(std::istream& actual, std::istream& expected, const std::string& key,
                    std::ostream& results) {
  std::string actualLine, expectedLine;
  for (;;) {
    // A stream that has ended yields empty lines from then on.
    bool haveActual = static_cast<bool>(std::getline(actual, actualLine));
    if (!haveActual) actualLine.clear();
    bool haveExpected = static_cast<bool>(std::getline(expected, expectedLine));
    if (!haveExpected) expectedLine.clear();
    if (!haveActual && !haveExpected) return true;
    if (actualLine != expectedLine) {
      results << resultsLine(key, actualLine);
      results.flush();
      if (!results) return false;
    }
  }
}

void reportReplay(const std::string& testName, const char* workspace, int iteration,
                  int64_t startMark, std::ostream& results, std::ofstream& metrics,
                  const std::string& metricsName) {
  int64_t endMark = endTiming();
  std::string key = testKey(workspace, testName);
  std::ifstream actual(actualReplyFile(key), std::ios::binary);
  std::ifstream expected(expectedReplyFile(key), std::ios::binary);
  if (!results)
    failFileWrite(std::string(kResultsFile), "the results file could not be created or written");

  errno = 0;
  if (!compareReplies(actual, expected, key, results))
    failFileWrite(std::string(kResultsFile), lastReason());
  actual.close();
  expected.close();

  int64_t duration = getTimings(startMark, endMark);
  errno = 0;
  metrics.open(metricsName, std::ios::binary | std::ios::app);
  if (!metrics) failFileWrite(metricsName, lastReason());
  metrics << metricsLine(key, iteration, duration);
  metrics.close();
  if (metrics.fail()) failFileWrite(metricsName, lastReason());
}

}  // namespace quenda
