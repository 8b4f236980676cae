#include "runner/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formclient/form_coding.h"
#include "formclient/plumo.h"
#include "platform/internet.h"
#include "platform/sleep.h"
#include "runner/captures.h"
#include "runner/fatal.h"
#include "runner/fetch_outcome.h"
#include "runner/options.h"
#include "runner/pair_order.h"
#include "runner/pause.h"
#include "runner/progress.h"
#include "platform/redact.h"
#include "runner/replay.h"
#include "runner/request_file.h"
#include "runner/comparison.h"
#include "runfiles/shared_run_file.h"
#include "runfiles/pair_records.h"
#include "runfiles/replay_records.h"
#include "runfiles/reply_head.h"
#include "runfiles/run_files.h"
#include "runfiles/workspace.h"
#include "timing/quenda.h"
#include "util/message.h"
#include "util/read_file.h"
#include "util/replacing_writer.h"
#include "util/secrets.h"
#include "util/temporary_files.h"
#include "util/text.h"

namespace quenda {
namespace {

using platform::Sleep;

// The replay records a run gathers before it appends them (about 70).
constexpr size_t kRecordsGathered = 16 * 1024;
// The results lines of one replay, gathered and appended together when the
// comparison ends; a replay with more goes out in writes of this size.
constexpr size_t kResultsGathered = 1024 * 1024;

void showUsage() {
  outputToCMD("Usage: ");
  outputToCMD("quenda [workspace] [record/play: 0/1] [iterations: 1-999] [users: 1-99] ");
  outputToCMD("for example: ");
  outputToCMD("quenda tests.txt 1 5");
}

// The catch-all's second line: which test failed and why, never with the
// credentials of a URL.
void explainFailure(const TestEntry* test, const std::string& why) {
  std::string where =
      test ? "test '" + test->name + "' (" + platform::redactCredentials(test->url) + ")"
           : std::string("the run");
  printError(where + " failed: " + platform::redactCredentials(why));
}

// A request error as a person reads it: the client's message and `reason`,
// the network library's, which the fetch kept in its outcome.
std::string describe(const wirekit::PlumoException& e, const std::string& reason) {
  std::string why = e.message();
  if (!reason.empty()) why += ": " + reason + "; check the test's URL and that its server answers";
  return why;
}

// The tests that a run of the workspace will go through, read ahead; false
// when they cannot be known beforehand: a file that is not a regular file
// could be read only once, and one the reader refuses ends the run anyway.
bool readTestsAhead(const char* workspace, WorkspaceTests& tests) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(workspace, ec)) return false;
  std::string text, error;
  return readFileBytes(workspace, text, error) && workspaceTests(text, tests, error);
}

// A capture of a cookie needs the run's store; false with the error.
bool checkCookieCaptures(const RequestFile& requests, bool cookies, std::string& error) {
  if (cookies) return true;
  for (const auto& [name, request] : requests.tests) {
    for (const Capture& capture : request.captures) {
      if (capture.kind != Capture::Kind::kCookie) continue;
      error = capture.where + ": the capture " + capture.name +
              " takes a cookie of the run's store, which --cookies keeps: give --cookies";
      return false;
    }
  }
  return true;
}

// Whether a test of the workspace may use HTTPS, so that the run parses the
// trusted CA store before its first pause; when the tests cannot be read
// ahead (none), it may.
bool mayUseHttps(const std::optional<std::vector<TestEntry>>& tests) {
  if (!tests) return true;
  return std::any_of(tests->begin(), tests->end(), [](const TestEntry& test) {
    return test.url.size() >= 6 && equalsIgnoringAsciiCase(test.url.substr(0, 6), "https:");
  });
}

// Reads the request file of --requests and checks its sections against the
// workspace, before any file is touched or request made. The values taken
// from the environment become the run's secrets, also in the coded form in
// which a GET's URL carries them. False after the error was shown.
bool loadRequests(const std::string& path, const char* workspace, int mode, bool cookies,
                  RequestFile& requests) {
  std::string error;
  // A mode that fetches nothing has no use for the bodies.
  bool ok = loadRequestFile(path, requests, error, mode == kModeRecord || mode == kModePlay);
  for (const std::string& secret : requests.secrets) {
    addSecret(secret);
    addSecret(wirekit::encodeFormText(secret));
  }
  if (ok) ok = checkCookieCaptures(requests, cookies, error);
  if (ok) {
    // A workspace that cannot be read beforehand is the run's to report;
    // a capture's value missing then is a request error of the test.
    WorkspaceTests tests;
    if (readTestsAhead(workspace, tests))
      ok = checkRequestSections(requests, path, tests.tests, error) &&
           checkCaptureOrder(requests, path, tests, workspace, error);
  }
  if (!ok) printError(error);
  return ok;
}

int showHelpOrVersion(const Options& options) {
  if (options.help)
    std::cout << helpText() << std::flush;
  else
    std::cout << "quenda " << QUENDA_VERSION << std::endl;
  try {
    checkStandardOutput();
  } catch (const Fatal& e) {
    printError(e.message());
    return e.code();
  }
  return 0;
}

// Whether an interleaved run can be made of the command line; false after
// the error was shown.
bool checkInterleave(const CommandLine& line) {
  const std::optional<std::string>& newSide = line.options.interleave;
  if (newSide && line.mode != kModePlay) {
    printError("--interleave is for play mode (1); record each workspace with a run of its own");
    return false;
  }
  if (newSide && line.options.flow) {
    printError("--flow and --interleave do not go together: an interleaved run pairs each "
               "test's replays, a visit plays the whole workspace; give one of them");
    return false;
  }
  if (newSide && *newSide == line.workspace) {
    printError("--interleave names the workspace argument of the old side, '" + *newSide +
               "': both sides would write the same files; give the new side's own workspace");
    return false;
  }
  return true;
}

struct Run {
  Run(const CommandLine& commandLine, const RequestFile& extras)
      : line(commandLine), requests(extras) {}

  const CommandLine& line;
  const Options& options = line.options;
  const RequestFile& requests;
  const char* workspace = line.workspace.c_str();  // also the reply files' prefix
  const int mode = line.mode;
  std::ifstream workspaceFile;
  SharedRunFile results;
  SharedRunFile metrics;
  std::string metricsName;
  SharedRunFile records;  // the replay records, one line per fetch
  ReplayRecord fetchRecord;  // a recording's or a failed fetch's
  std::string recordLine;    // and its line
  const int64_t startedMs = wallClockMillis();  // for the records
  ReplayRecord playRecord;  // a replay's, which the post-replay step fills
  const std::string& users = line.users;
  bool anyFetchFailed = false;  // with --keep-going: the run ends with 1
  ReplyBuffer reply;
  ReplacingWriter actualReplies;  // the actual-reply files of the replays
  ReplayHeadFiles replayHeads;    // and their head files
  ExpectedReply expected;         // of the test being played
  ExpectedReply newExpected;      // of the new side's test, in an interleaved run
  PauseGenerator pauses;
  TestEntry test;  // the test being run, for the catch-all's message
  bool inTest = false;
  // The workspace's tests read ahead, once, for what the run prepares before
  // its first test; none when they cannot be.
  std::optional<std::vector<TestEntry>> testsAhead;
  WorkspaceTests listAhead;  // the same, with their lines
  std::string aheadError;    // why the tests could not be read ahead
  // The workspace argument of the side being fetched: the workspace's own,
  // but for the new side's fetches of an interleaved run.
  const char* side = workspace;
  // An interleaved run (--interleave): the new side's tests and which of them
  // have been played, the pair records and the order of each pair's fetches.
  std::vector<TestEntry> newTests;
  std::vector<bool> newPlayed;
  std::unordered_map<std::string, std::vector<size_t>> newByName;
  std::unordered_map<std::string, size_t> namesSeen;  // a repeated name pairs with its repeat
  SharedRunFile pairs;
  PairOrder order{options.order == Options::Order::kAlternate};
  // The values the captures took, for the requests after them; with --flow
  // each visit starts without any. The new side of an interleaved run has
  // its own: a value one deployment handed out is not sent to the other.
  CaptureValues captureValues;
  CaptureValues newCaptureValues;
  CaptureValues& sideValues() { return side == workspace ? captureValues : newCaptureValues; }
  // The request of the fetch at hand as it goes out: the test's own, or the
  // copy with the captures' values filled in; or why it cannot go.
  const TestRequest* outgoing = nullptr;
  const std::string* outgoingUrl = nullptr;
  TestRequest filledRequest;
  std::string filledUrl;
  std::string fillError;

  // Returns the exit code of a run that got through its loop.
  int loop() {
    checkStandardOutput();  // "Start of testing"
    openRunFiles();
    readAhead();
    if (options.interleave) {
      openNewSide();
    } else if (mode == kModePlay) {
      openEarlierPairs();
    }
    checkRunFilesOpen();
    prepareFetches();
    runTests();
    if (options.interleave) skipNewOnly();
    flushRecords();
    return anyFetchFailed ? 1 : 0;
  }

  // The workspace file and the files that the run writes, in the order of
  // the run's steps; a workspace file that cannot be opened ends the run
  // once the report files were emptied.
  void openRunFiles() {
    std::string workspaceProblem = openWorkspaceFile(workspace, workspaceFile);
    results.open(std::string(kResultsFile));
    if (mode == kModePlay) {
      if (options.stagger) pauses.skip(PauseGenerator::staggerSteps(users));
      metricsName = metricsFileName(users);
      metrics.open(metricsName);
    }
    // A play run's records are its own, as its metrics are; a recording's
    // are added, so that they do not take the place of a play's.
    if (mode == kModeRecord || mode == kModePlay)
      records.open(replayRecordsFileName(users), mode == kModePlay);
    if (!workspaceProblem.empty())
      throw Fatal(1, std::string("cannot open the workspace file '") + workspace +
                         "': " + workspaceProblem +
                         "; give the path of a file that lists one test a line as name,URL");
  }

  // The pairs of an earlier interleaved run of these users would pair this
  // run's replays with replays that it does not have.
  void openEarlierPairs() {
    std::string name = pairRecordsFileName(users);
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) {
      pairs.open(name);
      if (!pairs.isOpen()) failFileWrite(pairs.name(), pairs.error());
    }
  }

  void checkRunFilesOpen() {
    if (mode == kModeRecord && !results.isOpen()) failFileWrite(results.name(), results.error());
    // A metrics file that cannot be emptied would keep an earlier run's lines
    // beside this run's, and a report would take them for this run's.
    if (mode == kModePlay && !metrics.isOpen()) failFileWrite(metrics.name(), metrics.error());
    if ((mode == kModeRecord || mode == kModePlay) && !records.isOpen())
      failFileWrite(records.name(), records.error());
    // Written when the run waits anyway (before a pause) or the buffer is
    // full: a run without pauses appends many records in one write.
    records.gather(kRecordsGathered);
    // A write per changed line cost a reply whose every line changed more
    // than its fetch; the comparison appends its lines whole, together.
    if (mode == kModePlay) results.gather(kResultsGathered);
  }

  // What the fetches need, done here rather than in the first timed replay.
  void prepareFetches() {
    removeLeftoverTemporaries(directoryPart(workspace));
    if (mode == kModeRecord || mode == kModePlay) {
      // The network library's one-off start-up, and the allocation of the
      // reply buffer.
      platform::prepareInternet(mayUseHttps(testsAhead));
      reply.setCapacity(static_cast<int>(options.maxReply));
      reply.storage();
    }
  }

  // The loop over the workspace file, test by test, up to its end or the
  // first empty test name.
  void runTests() {
    if (options.flow && mode == kModePlay) return runVisits();
    Progress progress = makeProgress();
    WorkspaceReader reader(workspaceFile, workspace);
    inTest = true;
    std::string readError;
    for (int64_t number = 1; reader.good(); ++number) {
      if (!reader.next(test, readError)) failWorkspaceRead(reader.fileName(), readError);
      outputToCMD("Running Test");
      checkStandardOutput();
      if (test.name.empty()) break;
      // Looked up here, out of the timed span.
      const TestRequest* extra = requestOf(test);
      if (mode == kModeRecord) {
        recordOne(progress, number, extra);
      } else if (mode == kModePlay && options.interleave) {
        playPairs(progress, number, line.iterations, extra);
      } else if (mode == kModePlay) {
        playOne(progress, number, extra);
      }
    }
  }

  // --flow in play mode: every iteration is one visit that plays the
  // workspace's tests in their order, each fetch after its own pause; with
  // --cookies each visit starts with an empty store. "Running Test" is shown
  // for each test of each visit, and once more at the end where the plain
  // loop reads an empty name there.
  void runVisits() {
    if (!testsAhead) {
      throw Fatal(1, std::string("cannot read the workspace file '") + workspace +
                         "' ahead for --flow" + (aheadError.empty() ? "" : ": " + aheadError) +
                         "; a visit plays the whole workspace, so give a regular file");
    }
    Progress progress = makeProgress();
    inTest = true;
    const std::vector<TestEntry>& tests = *testsAhead;
    for (int visit = 1; visit <= line.iterations; ++visit) {
      if (visit > 1 && options.cookies) platform::clearCookieStore();
      captureValues.clear();
      for (size_t i = 0; i < tests.size(); ++i) {
        test = tests[i];
        outputToCMD("Running Test");
        checkStandardOutput();
        const TestRequest* extra = requestOf(test);
        // Before the pause: the replay's write only fills a file.
        actualReplies.prepareFor(actualReplyFile(testKey(workspace, test.name)));
        pause(progress, pauses.playPause(), static_cast<int64_t>(i) + 1, visit);
        replay(visit, extra);
      }
    }
    if (listAhead.endsAtEmptyName) {
      outputToCMD("Running Test");
      checkStandardOutput();
    }
  }

  // The test's request as this fetch sends it, into `outgoing` and
  // `outgoingUrl`: the one place where the captures' values are filled in.
  // A request without a capture's ${NAME} goes as it is, the same every
  // time: the test's own section and URL. One with them is a filled copy
  // (TestRequest::filled) in storage that the next fetch fills again.
  void prepareRequest(const TestRequest* extra) {
    outgoing = extra;
    outgoingUrl = &test.url;
    fillError.clear();
    if (requests.captureNames.empty()) return;
    std::vector<CaptureUse> urlUses = captureUses(test.url, requests.captureNames);
    if (urlUses.empty() && (extra == nullptr || extra->used.empty())) return;
    static const TestRequest kPlain;
    if (!fillRequest(extra != nullptr ? *extra : kPlain, test.url, urlUses, sideValues(),
                     filledRequest, filledUrl, fillError))
      return;
    if (extra != nullptr) outgoing = &filledRequest;
    outgoingUrl = &filledUrl;
  }

  void recordOne(Progress& progress, int64_t number, const TestRequest* extra) {
    pause(progress, pauses.recordPause(), number, 0);
    int result = 0;
    prepareRequest(extra);
    if (!fetch(0, [&] {
          if (!fillError.empty()) failBeforeRequest(reply, fillError);
          result = recordTest(test.name, *outgoingUrl, workspace, outgoing, &reply, &captureValues);
        }))
      return;
    if (result == 0) afterRecording();
    writeRecord(0, std::nullopt);
  }

  // Every iteration of the test, each with its own pause.
  void playOne(Progress& progress, int64_t number, const TestRequest* extra) {
    // Before the pause: the replays' writes only fill a file.
    actualReplies.prepareFor(actualReplyFile(testKey(workspace, test.name)));
    for (int iteration = 1; iteration <= line.iterations; ++iteration) {
      pause(progress, pauses.playPause(), number, iteration);
      replay(iteration, extra);
    }
  }

  // Runs one fetch. A failed one (a request error, no response) is kept in
  // the replay records; it then ends the run as ever, or, with --keep-going,
  // is told and the run goes on: false then.
  template <typename Fetch>
  bool fetch(int iteration, Fetch run) {
    try {
      run();
      return true;
    } catch (const wirekit::PlumoException& e) {
      writeRecord(iteration, std::nullopt);
      if (!options.keepGoing) throw;
      explainFailure(&test, describe(e, reply.outcome.reason) + goingOn(iteration));
    } catch (const NoResponse& e) {
      // Told before the record, whose write may end the run with a Fatal of
      // its own.
      printError(e.message());
      writeRecord(iteration, std::nullopt);
      if (!options.keepGoing) throw Fatal(e.code());
      printError("going on with the next " + std::string(iteration > 0 ? "replay" : "test") +
                 " (--keep-going)");
    }
    anyFetchFailed = true;
    return false;
  }

  static std::string goingOn(int iteration) {
    return (iteration > 0 ? "; replay " + std::to_string(iteration) : std::string()) +
           "; going on (--keep-going)";
  }

  // The recording's head beside its reply file, and what a person should
  // know of the reply at once.
  void afterRecording() {
    const FetchOutcome& outcome = reply.outcome;
    writeReplyHead(expectedHeadFile(testKey(workspace, test.name)), outcome, true);
    std::string where = "test '" + test.name + "' (" + platform::redactCredentials(test.url) + ")";
    long status = outcome.head.status;
    if (status < 200 || status >= 400)
      printError(where + " was recorded with the status " + std::to_string(status) +
                 ": its replays are compared with this reply; is the URL right?");
    if (outcome.cut())
      printError(where + ": the reply is longer than " + std::to_string(reply.capacity()) +
                 " bytes and was cut there; bytes past them are not compared (raise it with "
                 "--max-reply=BYTES)");
    if (!outcome.head.decoded)
      for (const auto& [name, value] : outcome.head.headers)
        if (equalsIgnoringAsciiCase(name, "Content-Encoding") && !trimBlanks(value).empty() &&
            !equalsIgnoringAsciiCase(trimBlanks(value), "identity")) {
          printError(where + " was recorded " + std::string(trimBlanks(value)) +
                     "-coded, as its own Accept-Encoding asked: the coded bytes are compared, "
                     "not the page (record and play with --compressed to compare it decoded)");
          break;
        }
  }

  void writeRecord(int iteration, std::optional<int64_t> spanMicros) {
    // The record and its line reuse their storage from one fetch to the next.
    fetchRecord.workspace = side;
    fetchRecord.test = test.name;
    fetchRecord.user = users;
    fetchRecord.record = iteration == 0;
    fetchRecord.iteration = iteration;
    fetchRecord.spanMicros = spanMicros;
    fetchRecord.atMs = wallClockMillis();
    fetchRecord.runStartMs = startedMs;
    fillReplayRecord(reply.outcome, fetchRecord);
    recordLine.clear();
    appendReplayRecordLine(recordLine, fetchRecord);
    std::string error;
    if (!records.append(recordLine, error)) failFileWrite(records.name(), error);
  }

  void flushRecords() {
    std::string error;
    if (!records.flush(error)) failFileWrite(records.name(), error);
  }

  // Reads the workspace whole, once, ahead of the loop, which reads it as
  // ever: tells the lines that read otherwise than they may look, and keeps
  // the tests for what the run prepares.
  void readAhead() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(workspace, ec)) return;
    std::string text, error;
    if (!readFileBytes(workspace, text, error)) return;  // the reader reports it
    for (const WorkspaceNotice& notice : workspaceNotices(text))
      printError(std::string(workspace) + ":" + std::to_string(notice.line) + ": " + notice.text);
    if (!workspaceTests(text, listAhead, aheadError)) return;
    testsAhead.emplace(listAhead.tests);
  }

  // The actual reply that the replay wrote takes its place after the end
  // mark: the exchange of names takes the directory's lock, which every user
  // of the directory shares, so it would time the other users.
  void commitActualReply() {
    std::string file, error;
    if (!actualReplies.commit(reply.fileBytes(), file, error)) failFileWrite(file, error);
  }

  // What the request file adds to the test's request, or null.
  const TestRequest* requestOf(const TestEntry& entry) const {
    auto it = requests.tests.find(entry.name);
    return it == requests.tests.end() ? nullptr : &it->second;
  }

  // The new side of an interleaved run: its tests, read whole at the start,
  // and the pair records file.
  void openNewSide() {
    const std::string& file = *options.interleave;
    std::string text, error;
    if (!readFileBytes(file, text, error) || !workspaceTests(text, newTests, error)) {
      throw Fatal(1, "cannot read the new side's workspace file '" + file + "' (--interleave): " +
                         error + "; give the path of a file that lists one test a line as name,URL");
    }
    newPlayed.assign(newTests.size(), false);
    for (size_t i = 0; i < newTests.size(); ++i) newByName[newTests[i].name].push_back(i);
    pairs.open(pairRecordsFileName(users));
    if (!pairs.isOpen()) failFileWrite(pairs.name(), pairs.error());
  }

  // Every iteration of the test as a pair: one pause, as a plain run pauses,
  // then the old and the new side's fetch back to back, each timed and
  // reported as a plain replay under its own workspace argument. The request
  // file's section of the test, if any, goes with both.
  void playPairs(Progress& progress, int64_t number, int iterations, const TestRequest* extra) {
    PairRecord record;
    record.oldWorkspace = workspace;
    record.newWorkspace = *options.interleave;
    record.test = test.name;
    record.user = users;
    size_t occurrence = namesSeen[test.name]++;
    auto found = newByName.find(test.name);
    if (found == newByName.end() || occurrence >= found->second.size()) {
      skipped(record, false);
      // The pauses its replays would have drawn, so that every later test
      // pauses as a plain run of this workspace does.
      pauses.skip(static_cast<uint32_t>(std::max(iterations, 0)));
      return;
    }
    size_t index = found->second[occurrence];
    newPlayed[index] = true;
    const char* newWorkspace = options.interleave->c_str();
    const std::string& newUrl = newTests[index].url;
    // Before the pauses: the replays' writes only fill a file.
    actualReplies.prepareFor(actualReplyFile(testKey(workspace, test.name)));
    actualReplies.prepareFor(actualReplyFile(testKey(newWorkspace, test.name)));
    for (int iteration = 1; iteration <= iterations; ++iteration) {
      pause(progress, pauses.playPause(), number, iteration);
      record.iteration = iteration;
      record.newFirst = order.newFirst(iteration);
      for (bool newSide : {record.newFirst, !record.newFirst}) {
        // For the fetch the test is the new side's, in every message and
        // record of it; the old side's afterwards.
        TestEntry oldTest = test;
        if (newSide) {
          test.url = newUrl;
          side = newWorkspace;
        }
        replay(iteration, extra);
        test = std::move(oldTest);
        side = workspace;
      }
      writePairRecord(record);
    }
  }

  // One replay of the test, timed and reported, with its head and its replay
  // record, under the workspace argument of the side being fetched.
  void replay(int iteration, const TestRequest* extra) {
    prepareRequest(extra);
    int64_t startMark = startTiming();
    int result = 0;
    if (!fetch(iteration, [&] {
          if (!fillError.empty()) failBeforeRequest(reply, fillError);
          result = replayTest(test.name, *outgoingUrl, side, reply, actualReplies, outgoing,
                              &sideValues());
        }))
      return;
    if (result == 0) {
      // The record goes in before the metrics line; its user is the run's.
      playRecord.user = users;
      playRecord.runStartMs = startedMs;
      reportReplay(test.name, side, iteration, startMark, reply,
                   side == workspace ? expected : newExpected, results, metrics, &playRecord,
                   &records);
      commitActualReply();
      replayHeads.write(replayNames(side, test.name).actualHead, reply.outcome, actualReplies);
    } else {
      writeRecord(iteration, std::nullopt);
    }
    actualReplies.prepare();
  }

  // The new side's tests that the old side does not have, once the old
  // side's tests are through.
  void skipNewOnly() {
    PairRecord record;
    record.oldWorkspace = workspace;
    record.newWorkspace = *options.interleave;
    record.user = users;
    for (size_t i = 0; i < newTests.size(); ++i) {
      if (newPlayed[i]) continue;
      record.test = newTests[i].name;
      skipped(record, true);
    }
  }

  // A test in one workspace only: there is nothing to pair it with.
  void skipped(PairRecord record, bool onlyInNew) {
    record.kind = PairRecord::Kind::kSkipped;
    record.onlyInNew = onlyInNew;
    const std::string& in = onlyInNew ? record.newWorkspace : record.oldWorkspace;
    const std::string& notIn = onlyInNew ? record.oldWorkspace : record.newWorkspace;
    printError("test '" + record.test + "' is in " + in + " but not in " + notIn +
               ": skipped, as it has nothing to be paired with (quenda-report --check fails "
               "the run for it)");
    writePairRecord(record);
  }

  void writePairRecord(const PairRecord& record) {
    std::string error;
    if (!pairs.append(pairRecordLine(record), error)) failFileWrite(pairs.name(), error);
  }

  // The pause before a fetch, as the options pace it, with the progress line
  // shown while it lasts.
  void pause(Progress& progress, uint32_t specified, int64_t number, int iteration) {
    uint32_t millis = pacedPause(options, specified);
    if (millis > 0) flushRecords();
    progress.beforePause(number, test.name, iteration, millis);
    Sleep(millis);
    progress.afterPause();
  }

  Progress makeProgress() const {
    bool enabled = options.progress == Options::Progress::kOn ||
                   (options.progress == Options::Progress::kAuto && isatty(STDERR_FILENO));
    if (!enabled || (mode != kModeRecord && mode != kModePlay)) return Progress(false, -1, 0, 0);
    int64_t tests = testsAhead ? static_cast<int64_t>(testsAhead->size()) : -1;
    int64_t iterations = mode == kModePlay ? std::max(0, line.iterations) : 0;
    // The pauses to come are known exactly: the generator's sequence is fixed.
    PauseGenerator ahead = pauses;
    int64_t millis = 0;
    for (int64_t i = 0; i < tests * (mode == kModePlay ? iterations : 1); ++i)
      millis += pacedPause(options, mode == kModePlay ? ahead.playPause() : ahead.recordPause());
    return Progress(true, tests, iterations, millis);
  }

  void close() {
    pairs.close();
    actualReplies.close();
    records.close();
    metrics.close();
    results.close();
    workspaceFile.close();
  }
};

}  // namespace

int runQuenda(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine(argc, argv, line, error)) {
    printError(error);
    showUsage();
    return 1;
  }
  const Options& options = line.options;
  if (options.help || options.version) return showHelpOrVersion(options);
  // Without the mode, or in play mode without the iterations, there is no run
  // to make.
  if (!line.runnable) {
    showUsage();
    return 1;
  }
  if (!checkInterleave(line)) return 1;
  RequestFile requests;
  if (!options.requestFile.empty() &&
      !loadRequests(options.requestFile, line.workspace.c_str(), line.mode, options.cookies,
                    requests))
    return 1;
  if (options.cookies) platform::enableCookieStore();
  if (options.compressed) platform::enableContentDecoding();
  outputToCMD("Start of testing");

  Run run(line, requests);
  try {
    int code = run.loop();
    run.close();
    return code;
  } catch (const Fatal& e) {
    if (!e.message().empty()) printError(e.message());
    run.close();
    return e.code();
  } catch (const wirekit::PlumoException& e) {
    run.close();
    printBareError("UNKNOWN ERROR!");
    explainFailure(run.inTest ? &run.test : nullptr, describe(e, run.reply.outcome.reason));
  } catch (const std::exception& e) {
    run.close();
    printBareError("UNKNOWN ERROR!");
    explainFailure(run.inTest ? &run.test : nullptr, e.what());
  } catch (...) {
    run.close();
    printBareError("UNKNOWN ERROR!");
    explainFailure(run.inTest ? &run.test : nullptr, "an unexpected error");
  }
  return 1;
}

}  // namespace quenda
