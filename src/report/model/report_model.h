// What quenda-report found: every test of one or more run directories, with
// its replays per user, its changed lines and results lines per directory,
// the replays it misses, and the verdict. The table, the page, the JUnit
// file and the JSON summary are all views of this one model.
#ifndef QUENDA_REPORT_REPORT_MODEL_H_
#define QUENDA_REPORT_REPORT_MODEL_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "report/compare/learn_masks.h"
#include "report/compare/line_diff.h"
#include "report/compare/masks.h"
#include "report/compare/reply_compare.h"
#include "report/history/verdict.h"
#include "report/inputs/input_file.h"
#include "report/inputs/replay_spans.h"
#include "report/stats/baseline.h"
#include "report/stats/summary.h"
#include "report/stats/thresholds.h"
#include "runfiles/metrics_file.h"
#include "runfiles/replay_records.h"
#include "runfiles/results_file.h"

namespace quenda::report {

/// One run directory: one play run's results file and reply files, and the
/// metrics files of every user that played there.
struct RunDir {
  std::string label;        // the directory as the person named it ("." by default)
  std::string resultsFile;  // the results file as shown
  std::filesystem::path replyDir;
  std::vector<ResultsEntry> results;
  std::optional<std::chrono::system_clock::time_point> written;  // newest of its run files
  std::string replyDirShown = ".";                               // replyDir as the person named it
};

/// One metrics file: the replays of one user of one run directory.
struct UserRun {
  size_t run = 0;     // index into ReportModel::runs
  std::string users;  // USERS of PerformanceMetrics-USERS.txt (the file name otherwise)
  std::string file;   // the file as shown
  std::vector<MetricsEntry> entries;
  /// Its play run's replay records (Replays-USERS.jsonl beside the metrics
  /// file), when the run wrote them.
  std::vector<ReplayRecord> records;
  // Per entry, the span and phases of its replay record (replay_spans.h).
  std::vector<ReplaySpan> spans = {};
  std::string recordsFile = {};    // as shown; empty when there is none
  size_t unmatchedRecords = 0;     // entries whose record did not fit
  /// When its play run started and its last replay ended, by the wall
  /// clock of the machine that played them, where its replay records tell.
  std::optional<std::chrono::system_clock::time_point> started = {}, ended = {};
};

/// A replay count per iteration that is short of the expected: iterations
/// `from` to `to` each miss `count` replays.
struct MissingRange {
  int64_t from = 0, to = 0;
  uint64_t count = 0;
};

/// Why a test failed. A later gate (a timing threshold, a comparison with a
/// baseline) adds findings of its own kind; every view shows them.
struct Finding {
  std::string kind;           // "changed-lines", "earlier-replay-differed", "missing-replays"
  std::string message;        // for a person: "1 changed line"
  std::optional<size_t> run;  // the run directory it is about; none for the test as a whole
  std::string detail;         // a longer text: the first hunks of the diff, the missing iterations
};

namespace finding {
constexpr const char* kChangedLines = "changed-lines";
constexpr const char* kEarlierReplayDiffered = "earlier-replay-differed";
constexpr const char* kMissingReplays = "missing-replays";
constexpr const char* kSurplusReplays = "surplus-replays";
constexpr const char* kOverThreshold = "over-threshold";
constexpr const char* kSlowdown = "slowdown";
constexpr const char* kStatusChanged = "status-changed";
constexpr const char* kHeaderChanged = "header-changed";
constexpr const char* kRequestErrors = "request-errors";
constexpr const char* kInconclusive = "inconclusive";
// The paired verdict of an interleaved run (paired.h).
constexpr const char* kPairedSlower = "paired-slower";
constexpr const char* kPairedInconclusive = "paired-inconclusive";
constexpr const char* kPairedChange = "paired-content-change";
constexpr const char* kUnpaired = "unpaired";
// The history of runs (--history): slower since a change that two runs in a
// row confirm.
constexpr const char* kHistorySlower = "history-slower";
}  // namespace finding

/// A test's replays by one user.
struct UserFigures {
  size_t user = 0;  // index into ReportModel::users
  // Its samples, held once, in the test's: TestReport::samplesOf.
  size_t firstSample = 0, sampleCount = 0;
  std::optional<DurationStats> stats;
  uint64_t expectedReplays = 0;  // 0 when not checked
  std::vector<MissingRange> missing;
  uint64_t missingReplays = 0;
  // Iterations that do not add up: held more often than the workspace lists
  // the test, or beyond the iterations; one text each, for people.
  std::vector<std::string> surplus;
};

/// The reply comparison of one test in one run directory.
struct ReplyDiff {
  std::string oldName, newName;  // the reply files, the reason added when one is absent
  std::vector<Hunk> hunks;       // empty when the replies are equal (masked)
  bool json = false;             // compared as canonical JSON
};

/// A test in one run directory.
struct RunFigures {
  size_t run = 0;
  size_t resultsLines = 0;
  size_t unexplainedResultsLines = 0;  // all of them when no mask applies
  bool resultsVary = false;            // not one identical block per replay
  std::optional<ReplyDiff> diff;       // none when neither reply file is there
  size_t changedLines = 0;
  size_t replays = 0;  // of every user of the directory
  bool json = false;   // its replies compared as canonical JSON
  // Played in the directory: a replay, a replay record or a results line.
  // A test that did not run there has its replies left alone.
  bool ran = false;
  /// The content coding its reply files still hold (gzip, br, ...): the
  /// request asked for it, and the run did not decode it; empty for none.
  std::string stillCoded = {};
};

/// A replay that produced no duration, and why, from the replay records.
struct ReplayError {
  size_t user = 0;  // index into ReportModel::users
  int64_t iteration = 0;
  std::string error;
};

/// A test over the history of runs (--history): its median in each run of
/// the history it was in, this run last, and the verdict on this run.
struct TestHistoryView {
  std::vector<size_t> runs;        // per point: an index into HistoryRun::runIds
  std::vector<double> mediansUs;   // per point
  history::Verdict verdict;
};

struct TestReport {
  std::string key;                  // workspace argument + test name
  std::optional<std::string> name;  // the test name, when the workspace is known
  bool inWorkspace = false;
  std::vector<Sample> samples;  // every user's, a user's after the other, in file order
  std::vector<ReplayPhases> phases;  // of the samples whose replay record has them
  std::optional<DurationStats> stats;
  uint64_t expectedReplays = 0;  // 0 when not checked
  uint64_t missingReplays = 0;
  std::vector<UserFigures> users;  // one per user with a replay or an expected one
  std::vector<RunFigures> runs;    // one per run directory
  TestMasks masks;
  std::vector<size_t> maskMatches;  // per mask of `masks`: matches in the reply files
  std::string suggestedMask;        // a pattern that would mask the varying results
  std::vector<LearnedMask> learned;  // masks for what varied (see learn_masks.h)
  std::vector<Finding> failures;
  std::vector<Breach> breaches;           // the duration limits its figures are over
  std::optional<Comparison> baseline;     // against the baseline run, when it is in both
  std::vector<ReplayError> errors;        // of every run directory
  std::vector<std::string> notes;         // what its verdict does not cover
  std::optional<TestHistoryView> history;  // with --history, for a test with replays

  size_t changedLines() const;
  size_t resultsLines() const;
  /// A user's samples, in file order.
  std::span<const Sample> samplesOf(const UserFigures& u) const {
    return std::span<const Sample>(samples).subspan(u.firstSample, u.sampleCount);
  }
  bool resultsVary() const;
  /// Played in no run directory: the workspace lists it, and it has no
  /// replay at all.
  bool didNotRun() const;
  /// A replay's status or Content-Type is not the recording's (in some run
  /// directory): what varied is a broken page, no noise to mask.
  bool repliesBroken() const;
  bool passed() const { return failures.empty(); }
};

/// Whether every test of the workspace has its replays.
struct Completeness {
  bool checked = false;
  std::string workspaceFile;      // as named
  std::string workspaceArgument;  // what the keys begin with
  bool argumentMatched = true;    // some key of the run files begins with it
  int64_t iterations = 0;
  bool iterationsGiven = false;  // --iterations, else the most found in the metrics
  size_t expectedTests = 0;
  uint64_t expectedReplays = 0, missingReplays = 0;
  std::vector<std::string> keysNotInWorkspace;
};

/// The run that --baseline named, and how this run compares with it.
struct BaselineRun {
  std::string source;  // the file or directory as named
  std::vector<std::string> metricsFiles;  // as shown
  BaselineComparison comparison;
};

struct PairedRun;  // paired.h: the paired verdict of an interleaved run

/// The history this run was added to (--history).
struct HistoryRun {
  std::string store;  // as it may be shown (no password)
  std::string key, runId;
  int64_t seq = 0;    // this run's place in it, from 1; 0 when it was not added
  std::vector<std::string> runIds;  // of the history's runs, oldest first, this one last
  /// Why the history could not be used (it then judged nothing and holds
  /// nothing of this run); empty when it could.
  std::string problem;
};

struct ReportModel {
  std::vector<RunDir> runs;
  std::vector<UserRun> users;
  std::vector<TestReport> tests;
  Completeness completeness;
  MaskSet masks;                      // every mask given
  CompareMode compare = CompareMode::kAuto;
  bool learnMasks = false;            // learn every test's masks, not only those whose results vary
  std::vector<std::string> problems;  // damaged lines and inputs: "file:line: reason"
  /// Users whose run files an earlier run left beside this run's, one text
  /// each: "user ci: its replays ended 20 h before this run's first".
  std::vector<std::string> staleUsers;
  std::vector<Threshold> thresholds;  // --max and --max-file, in the order given
  std::optional<BaselineRun> baseline;
  std::shared_ptr<const PairedRun> paired;  // an interleaved run's pairs, when it has them
  std::optional<HistoryRun> history;        // with --history
  /// The reply headers compared besides the status, the final URL and
  /// Content-Type (--header).
  std::vector<std::string> comparedHeaders;

  size_t replays() const;
  /// Whether the run files hold a replay at all: a metrics line, or a play
  /// record of one that failed.
  bool anyReplay() const;
  size_t failedTests() const;
  /// Passed: a replay was found, no test failed, no input was damaged and
  /// no run file is an earlier run's.
  bool passed() const {
    return anyReplay() && failedTests() == 0 && problems.empty() && staleUsers.empty();
  }
  /// Why the run failed, one sentence per kind of finding, or why it passed.
  std::vector<std::string> verdictReasons() const;
  /// What the verdict does not cover, such as completeness without --workspace.
  std::vector<std::string> verdictNotes() const;
};

/// The most iterations a play run makes: the runner holds the count in 32 bits.
constexpr int64_t kMaxIterations = 2147483647;

/// The tests of a workspace file, for the completeness check.
struct WorkspaceCheck {
  std::string file;                             // as named
  std::vector<std::string> names;               // in file order, repeats kept
  std::vector<std::string> argumentCandidates;  // the keys' prefix: the first that fits is taken
  std::optional<int64_t> iterations;            // --iterations
};

/// A reply file's bytes, or why there are none.
struct ReplyFile {
  InputStatus status = InputStatus::kMissing;
  std::string bytes, reason;
};
using ReplyReader = std::function<ReplyFile(const std::filesystem::path&)>;

/// Fills `model.tests` and `model.completeness` from the runs and users that
/// it holds. Reply files are read through `readReply`; problems with them go
/// to `model.problems`.
void analyze(ReportModel& model, const MaskSet& masks,
             const std::optional<WorkspaceCheck>& workspace, const ReplyReader& readReply);
/// The same with the workspaces of both sides of an interleaved run (or
/// one, or none), each checked for its own side's tests.
void analyze(ReportModel& model, const MaskSet& masks,
             const std::vector<WorkspaceCheck>& workspaces, const ReplyReader& readReply);

/// "1-3, 5": the iterations of `missing`, for people.
std::string formatIterations(const std::vector<MissingRange>& missing);

/// The first hunks of `diff` as a unified diff, up to about 40 lines, with a
/// count of the hunks left out: the detail of a finding.
std::string diffExcerpt(const ReplyDiff& diff);

/// "1 changed line", "3 changed lines".
std::string plural(uint64_t n, const char* one, const char* many);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_REPORT_MODEL_H_
