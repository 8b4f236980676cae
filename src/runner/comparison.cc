#include "runner/comparison.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "runner/fatal.h"
#include "runfiles/run_files.h"
#include "timing/quenda.h"
#include "util/append.h"

namespace quenda {

bool compareReplies(std::string_view actual, std::istream& expected, const std::string& key,
                    const ResultsSink& results) {
  std::string expectedLine;
  size_t next = 0;  // where the next actual line starts
  for (;;) {
    // A side that has ended yields empty lines from then on; the text after
    // the last "\n" is a line when it is not empty, as getline reads it.
    bool haveActual = next < actual.size();
    std::string_view actualLine;
    if (haveActual) {
      size_t end = actual.find('\n', next);
      if (end == std::string_view::npos) end = actual.size();
      actualLine = actual.substr(next, end - next);
      next = end + 1;
    }
    bool haveExpected = static_cast<bool>(std::getline(expected, expectedLine));
    if (!haveExpected) expectedLine.clear();
    if (!haveActual && !haveExpected) return true;
    if (actualLine != expectedLine && !results(resultsLine(key, actualLine))) return false;
  }
}

int64_t reportReplay(const std::string& testName, const char* workspace, int iteration,
                  int64_t startMark, const ReplyBuffer& reply, const SharedRunFile& results,
                  const std::string& metricsName) {
  int64_t endMark = endTiming();
  std::string key = testKey(workspace, testName);
  if (!results.isOpen()) failFileWrite(results.name(), results.error());
  // A missing expected reply compares as empty (a test never recorded); one
  // that is there but cannot be read must not pass as empty.
  std::string expectedName = expectedReplyFile(key);
  std::ifstream expected(expectedName, std::ios::binary);
  if (!expected.is_open() && errno != ENOENT && errno != ENOTDIR)
    failFileRead(expectedName, std::strerror(errno));
  // The first read tells a file that opens but cannot be read (a directory)
  // before any results line is written.
  if (expected.is_open()) expected.peek();
  if (expected.bad()) failFileRead(expectedName, std::strerror(errno ? errno : EIO));

  std::string error;
  if (!compareReplies(reply.fileBytes(), expected, key,
                      [&](std::string_view line) { return results.append(line, error); }))
    failFileWrite(results.name(), error);
  if (expected.bad()) failFileRead(expectedName, std::strerror(errno ? errno : EIO));
  expected.close();

  int64_t duration = getTimings(startMark, endMark);
  if (!appendToFile(metricsName, metricsLine(key, iteration, duration), error))
    failFileWrite(metricsName, error);
  return endMark;
}

}  // namespace quenda
