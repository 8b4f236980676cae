#include "runner/comparison.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "runner/fatal.h"
#include "runner/fetch_outcome.h"
#include "runfiles/run_files.h"
#include "timing/quenda.h"

namespace quenda {

namespace {

// Takes the next line of `text` from `next` on into `line`; false when the
// text has ended. The text after the last "\n" is a line when it is not
// empty, as getline reads it.
bool nextLine(std::string_view text, size_t& next, std::string_view& line) {
  if (next >= text.size()) {
    line = {};
    return false;
  }
  size_t end = text.find('\n', next);
  if (end == std::string_view::npos) end = text.size();
  line = text.substr(next, end - next);
  next = end + 1;
  return true;
}

}  // namespace

bool compareReplies(std::string_view actual, std::string_view expected, const std::string& key,
                    const ResultsSink& results) {
  // The usual replay: the same bytes, so no line differs.
  if (actual == expected) return true;
  size_t nextActual = 0, nextExpected = 0;  // where the next lines start
  for (;;) {
    // A side that has ended yields empty lines from then on.
    std::string_view actualLine, expectedLine;
    bool haveActual = nextLine(actual, nextActual, actualLine);
    bool haveExpected = nextLine(expected, nextExpected, expectedLine);
    if (!haveActual && !haveExpected) return true;
    if (actualLine != expectedLine && !results(resultsLine(key, actualLine))) return false;
  }
}

std::string_view ExpectedReply::bytes(const std::string& key) {
  if (loaded_ && key == key_) return bytes_;
  // A missing expected reply compares as empty (a test never recorded); one
  // that is there but cannot be read must not pass as empty.
  bytes_.clear();
  std::string name = expectedReplyFile(key);
  std::ifstream in(name, std::ios::binary);
  if (!in.is_open() && errno != ENOENT && errno != ENOTDIR)
    failFileRead(name, std::strerror(errno));
  if (in.is_open()) {
    // The first read tells a file that opens but cannot be read (a directory).
    in.peek();
    char chunk[1 << 16];
    while (!in.bad() && (in.read(chunk, sizeof chunk) || in.gcount() > 0))
      bytes_.append(chunk, static_cast<size_t>(in.gcount()));
    if (in.bad()) failFileRead(name, std::strerror(errno ? errno : EIO));
  }
  key_ = key;
  loaded_ = true;
  return bytes_;
}

int64_t reportReplay(const std::string& testName, const char* workspace, int iteration,
                     int64_t startMark, const ReplyBuffer& reply, ExpectedReply& expected,
                     const SharedRunFile& results, const SharedRunFile& metrics,
                     ReplayRecord* record, const SharedRunFile* records) {
  int64_t endMark = endTiming();
  const std::string& key = replayNames(workspace, testName).key;
  if (!results.isOpen()) failFileWrite(results.name(), results.error());
  // Read (once per test) before any results line is written.
  std::string_view expectedBytes = expected.bytes(key);

  std::string error;
  if (!compareReplies(reply.fileBytes(), expectedBytes, key,
                      [&](std::string_view line) { return results.append(line, error); }))
    failFileWrite(results.name(), error);
  if (!results.flush(error)) failFileWrite(results.name(), error);

  if (record != nullptr && records != nullptr) {
    record->workspace = workspace;
    record->test = testName;
    record->record = false;
    record->iteration = iteration;
    record->spanMicros = endMark - startMark;
    record->atMs = wallClockMillis();
    record->phases.reset();  // a replay without them has none
    fillReplayRecord(reply.outcome, *record);
    // Its line reuses its storage from one replay to the next.
    thread_local std::string line;
    line.clear();
    appendReplayRecordLine(line, *record);
    if (!records->append(line, error)) failFileWrite(records->name(), error);
  }
  int64_t duration = getTimings(startMark, endMark);
  if (!metrics.isOpen()) failFileWrite(metrics.name(), metrics.error());
  // Its storage too.
  thread_local std::string metricsText;
  metricsText.clear();
  appendMetricsLine(metricsText, key, iteration, duration);
  if (!metrics.append(metricsText, error)) failFileWrite(metrics.name(), error);
  return endMark;
}

}  // namespace quenda
