#include "runner/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "formclient/plumo.h"
#include "platform/internet.h"
#include "platform/sleep.h"
#include "runner/decimal.h"
#include "runner/fatal.h"
#include "runner/options.h"
#include "runner/pause.h"
#include "runner/progress.h"
#include "runner/redact.h"
#include "runner/replay.h"
#include "runner/comparison.h"
#include "runner/shared_run_file.h"
#include "runfiles/run_files.h"
#include "runfiles/workspace.h"
#include "timing/quenda.h"
#include "util/message.h"
#include "util/read_file.h"
#include "util/temporary_files.h"

namespace quenda {
namespace {

constexpr int kModeRecord = 0;
constexpr int kModePlay = 1;

void showUsage() {
  outputToCMD("Usage: ");
  outputToCMD("quenda [workspace] [record/play: 0/1] [iterations: 1-999] [users: 1-99] ");
  outputToCMD("for example: ");
  outputToCMD("quenda tests.txt 1 5");
}

// The catch-all's second line: which test failed and why, never with the
// credentials of a URL.
void explainFailure(const TestEntry* test, const std::string& why) {
  std::string where = test ? "test '" + test->name + "' (" + redactCredentials(test->url) + ")"
                           : std::string("the run");
  printError(where + " failed: " + redactCredentials(why));
}

std::string describe(const wirekit::PlumoException& e) {
  std::string why = e.message();
  std::string reason = platform::internetLastError();
  if (!reason.empty()) why += ": " + reason + "; check the test's URL and that its server answers";
  return why;
}

// Whether a decimal argument holds any digit: a word such as "play" would
// read as 0 and select record mode, recording over the expected replies.
bool hasDigit(const char* text) {
  for (; *text; ++text)
    if (*text >= '0' && *text <= '9') return true;
  return false;
}

// The number of tests that a run of the workspace will go through, or -1
// when it cannot be known beforehand: a file that is not a regular file
// could be read only once, and one the reader refuses ends the run anyway.
int64_t countTests(const char* workspace) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(workspace, ec)) return -1;
  std::string text, error;
  std::vector<TestEntry> tests;
  if (!readFileBytes(workspace, text, error) || !workspaceTests(text, tests, error)) return -1;
  return static_cast<int64_t>(tests.size());
}

struct Run {
  Run(int count, char** arguments, const Options& opts)
      : argc(count), argv(arguments), options(opts) {}

  int argc;
  char** argv;  // argv[1] is the workspace, whatever options came before it
  const Options& options;
  const char* workspace = argv[1];  // the workspace argument, also the reply files' prefix
  std::ifstream workspaceFile;
  SharedRunFile results;
  SharedRunFile metrics;  // held for its lock; each line is appended by name
  std::string metricsName;
  ReplyBuffer reply;
  PauseGenerator pauses;
  TestEntry test;  // the test being run, for the catch-all's message
  bool inTest = false;

  // Returns the exit code of a run that got through its loop.
  int loop() {
    std::string workspaceProblem = openWorkspaceFile(workspace, workspaceFile);
    results.open(std::string(kResultsFile));
    int mode = readDecimal(argv[2]);
    if (mode == kModePlay) {
      metricsName = metricsFileName(argc > 4 ? argv[4] : "1");
      metrics.open(metricsName);
    }
    if (!workspaceProblem.empty()) {
      printError(std::string("cannot open the workspace file '") + workspace +
                 "': " + workspaceProblem +
                 "; give the path of a file that lists one test a line as name,URL");
      return 1;
    }
    if (mode == kModeRecord && !results.isOpen()) failFileWrite(results.name(), results.error());
    // Here rather than in the first replay's timed span.
    removeLeftoverTemporaries(directoryPart(workspace));

    if (mode == kModeRecord || mode == kModePlay) {
      // The network library's one-off start-up, and the allocation of the
      // reply buffer, would otherwise fall into the first timed replay.
      platform::prepareInternet();
      reply.storage();
    }
    Progress progress = makeProgress(mode);
    WorkspaceReader reader(workspaceFile, workspace);
    inTest = true;
    for (int64_t number = 1; reader.good(); ++number) {
      try {
        test = reader.next();
      } catch (const WorkspaceError& e) {
        failWorkspaceRead(e.file, e.reason);
      }
      outputToCMD("Running Test");
      if (test.name.empty()) return 0;
      if (mode == kModeRecord) {
        pause(progress, pauses.recordPause(), number, 0);
        recordTest(test.name, test.url, workspace);
      } else if (mode == kModePlay) {
        int iterations = readDecimal(argv[3]);
        for (int iteration = 1; iteration <= iterations; ++iteration) {
          pause(progress, pauses.playPause(), number, iteration);
          int64_t startMark = startTiming();
          if (replayTest(test.name, test.url, workspace, reply) == 0)
            reportReplay(test.name, workspace, iteration, startMark, reply, results, metricsName);
        }
      }
    }
    return 0;
  }

  // The pause before a fetch, as the options pace it, with the progress line
  // shown while it lasts.
  void pause(Progress& progress, uint32_t specified, int64_t number, int iteration) {
    uint32_t millis = pacedPause(options, specified);
    progress.beforePause(number, test.name, iteration, millis);
    Sleep(millis);
    progress.afterPause();
  }

  Progress makeProgress(int mode) const {
    bool enabled = options.progress == Options::Progress::kOn ||
                   (options.progress == Options::Progress::kAuto && isatty(STDERR_FILENO));
    if (!enabled || (mode != kModeRecord && mode != kModePlay)) return Progress(false, -1, 0, 0);
    int64_t tests = countTests(workspace);
    int64_t iterations = mode == kModePlay ? std::max(0, readDecimal(argv[3])) : 0;
    // The pauses to come are known exactly: the generator's sequence is fixed.
    PauseGenerator ahead = pauses;
    int64_t millis = 0;
    for (int64_t i = 0; i < tests * (mode == kModePlay ? iterations : 1); ++i)
      millis += pacedPause(options, mode == kModePlay ? ahead.playPause() : ahead.recordPause());
    return Progress(true, tests, iterations, millis);
  }

  void close() {
    metrics.close();
    results.close();
    workspaceFile.close();
  }
};

}  // namespace

int runQuenda(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    printError(error);
    showUsage();
    return 1;
  }
  if (options.help) {
    showUsage();
    return 0;
  }
  if (options.version) {
    std::cout << "quenda " << QUENDA_VERSION << std::endl;
    return 0;
  }
  // The positional arguments as if no option had come before them.
  argv += options.firstPositional - 1;
  argc -= options.firstPositional - 1;
  // Without the mode, or in play mode without the iterations, there is no run
  // to make: the usage text, and no file is touched. So too for a mode or
  // iterations without any digit.
  if (argc < 3 || !hasDigit(argv[2]) ||
      (readDecimal(argv[2]) == kModePlay && (argc < 4 || !hasDigit(argv[3])))) {
    showUsage();
    return 1;
  }
  outputToCMD("Start of testing");

  Run run(argc, argv, options);
  try {
    int code = run.loop();
    run.close();
    return code;
  } catch (const RunExit& e) {
    run.close();
    return e.code;
  } catch (const wirekit::PlumoException& e) {
    run.close();
    printBareError("UNKNOWN ERROR!");
    explainFailure(run.inTest ? &run.test : nullptr, describe(e));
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
