#include "runner/driver.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "formclient/plumo.h"
#include "platform/internet.h"
#include "platform/sleep.h"
#include "runner/decimal.h"
#include "runner/fatal.h"
#include "runner/pause.h"
#include "runner/redact.h"
#include "runner/replay.h"
#include "runner/comparison.h"
#include "runfiles/run_files.h"
#include "runfiles/workspace.h"
#include "timing/quenda.h"
#include "util/message.h"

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

struct Run {
  Run(int count, char** arguments) : argc(count), argv(arguments) {}

  int argc;
  char** argv;
  const char* workspace = argv[1];  // the workspace argument, also the reply files' prefix
  std::ifstream workspaceFile;
  std::ofstream results;
  std::ofstream metrics;
  std::string metricsName;
  PauseGenerator pauses;
  TestEntry test;  // the test being run, for the catch-all's message
  bool inTest = false;

  // Returns the exit code of a run that got through its loop.
  int loop() {
    workspaceFile.open(workspace, std::ios::binary);
    int openError = workspaceFile ? 0 : errno;
    results.open(std::string(kResultsFile), std::ios::binary | std::ios::trunc);
    int mode = readDecimal(argv[2]);
    if (mode == kModePlay) {
      metricsName = metricsFileName(argc > 4 ? argv[4] : "1");
      metrics.open(metricsName, std::ios::binary | std::ios::trunc);
      metrics.close();
    }
    if (!workspaceFile) {
      printError(std::string("cannot open the workspace file '") + workspace +
                 "': " + std::strerror(openError) +
                 "; give the path of a file that lists one test a line as name,URL");
      return 1;
    }

    WorkspaceReader reader(workspaceFile);
    inTest = true;
    while (reader.good()) {
      test = reader.next();
      outputToCMD("Running Test");
      if (test.name.empty()) return 0;
      if (mode == kModeRecord) {
        Sleep(pauses.recordPause());
        recordTest(test.name, test.url, workspace);
      } else if (mode == kModePlay) {
        int iterations = readDecimal(argv[3]);
        for (int iteration = 1; iteration <= iterations; ++iteration) {
          Sleep(pauses.playPause());
          int64_t startMark = startTiming();
          if (replayTest(test.name, test.url, workspace) == 0)
            reportReplay(test.name, workspace, iteration, startMark, results, metrics, metricsName);
        }
      }
    }
    return 0;
  }

  void close() {
    metrics.close();
    results.close();
    workspaceFile.close();
  }
};

}  // namespace

int runQuenda(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    showUsage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "quenda " << QUENDA_VERSION << std::endl;
    return 0;
  }
  // Without the mode, or in play mode without the iterations, there is no run
  // to make: the usage text, and no file is touched.
  if (argc < 3 || (readDecimal(argv[2]) == kModePlay && argc < 4)) {
    showUsage();
    return 1;
  }
  outputToCMD("Start of testing");

  Run run(argc, argv);
  try {
    int code = run.loop();
    run.close();
    return code;
  } catch (const RunExit& e) {
    run.close();
    return e.code;
  } catch (const wirekit::PlumoException& e) {
    run.close();
    std::cerr << "UNKNOWN ERROR!" << std::endl;
    explainFailure(run.inTest ? &run.test : nullptr, describe(e));
  } catch (const std::exception& e) {
    run.close();
    std::cerr << "UNKNOWN ERROR!" << std::endl;
    explainFailure(run.inTest ? &run.test : nullptr, e.what());
  } catch (...) {
    run.close();
    std::cerr << "UNKNOWN ERROR!" << std::endl;
    explainFailure(run.inTest ? &run.test : nullptr, "an unexpected error");
  }
  return 1;
}

}  // namespace quenda
