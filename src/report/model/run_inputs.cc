/*
 * Finds the files of play runs and loads them into a ReportModel, and reads a baseline's durations
 * for comparison. loadRuns first turns the arguments into plans, each with paths to open and names
 * to show, and then reads the plans in order, so a run's position in the plans is the index its
 * users carry. Within a run the metrics come before the results, whose lines are split by the keys
 * found there. Files that were read are added to `inputs`. Damaged lines are collected as
 * problems, while a required file that cannot be read ends the work with a Fatal.
 */
#include "report/model/run_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>
#include <unordered_map>

#include "report/inputs/replay_spans.h"
#include "runfiles/replay_records.h"
#include "runfiles/run_files.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;

// "PerformanceMetrics-2.txt" before "PerformanceMetrics-10.txt".
bool usersBefore(const std::string& a, const std::string& b) {
  // The test for an empty string is needed because all_of is true for an empty range.
  auto digits = [](const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Of two numbers without leading zeros the longer one is the larger, so "2" comes before "10".
  // Numbers of equal length compare correctly as text, and no conversion is needed that could
  // overflow.
  if (digits(a) && digits(b) && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The file names of a run directory's metrics files, ordered by user.
std::vector<std::string> metricsFilesIn(const fs::path& dir, const std::string& shown) {
  std::vector<std::pair<std::string, std::string>> found;  // (users, file name)
  std::error_code ec;
  // Uses the overloads that report through `ec` instead of throwing. A failure to open the
  // directory or to step on ends the loop and is handled after it.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string(), users;
    if (isMetricsFileName(name, &users)) found.emplace_back(users, name);
  }
  // Checked before the empty list, so that a directory that cannot be listed is not reported as
  // one without metrics files.
  if (ec) throw Fatal(kExitError, shown + ": cannot list the run directory: " + ec.message());
  if (found.empty())
    throw Fatal(kExitError,
                "no " + std::string(kMetricsFilePrefix) + "*" + std::string(kMetricsFileSuffix) +
                    " in " + shown +
                    "; was it the directory of a play run? (name metrics files with --metrics)");
  // A directory is listed in no defined order. Sorting makes the order of the users, and so the
  // report, the same each time.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return usersBefore(a.first, b.first); });
  std::vector<std::string> names;
  for (const auto& [users, name] : found) names.push_back(name);
  return names;
}

// For the current directory the bare name is shown, "TestResults.txt" and not "./TestResults.txt".
std::string shownIn(const std::string& dir, const std::string& name) {
  return dir == "." ? name : (fs::path(dir) / name).string();
}

// A file that cannot be queried gives nullopt and no error, as the time is only additional
// information.
std::optional<std::chrono::system_clock::time_point> modified(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The replay records beside a metrics file, matched to its entries; none
// when there is no records file. A damaged line is a problem, as in the
// metrics file.
std::vector<ReplaySpan> readSpans(const fs::path& metricsFile, const std::string& metricsShown,
                                  const std::vector<MetricsEntry>& entries,
                                  std::vector<std::string>& problems,
                                  std::vector<fs::path>& inputs, std::string& shown,
                                  size_t& unmatched) {
  std::optional<fs::path> path = recordsBeside(metricsFile);
  if (!path) return {};
  std::string bytes, reason;
  InputStatus status = readInputFile(*path, bytes, reason);
  // A missing file returns before `shown` is set, so an empty `shown` tells the caller that there
  // were no records.
  if (status == InputStatus::kMissing) return {};
  fs::path shownPath = fs::path(metricsShown).parent_path() / path->filename();
  shown = shownPath.string();
  // Costs only the spans: the failure is listed as a problem, and the caller still has the
  // durations of the metrics file. readUser is stricter and throws in this case.
  if (status != InputStatus::kRead) {
    problems.push_back(shown + ": " + reason);
    return {};
  }
  inputs.push_back(*path);
  return matchRecords(entries, readReplayRecords(bytes, shown, problems), unmatched);
}

// Where one run's files are, and how the messages name them.
struct RunPlan {
  // The strings ending in Shown go into messages as the user wrote them; the paths are resolved
  // against the working directory and are the ones opened.
  std::string label;
  std::string resultsShown, replyDirShown;
  fs::path resultsPath, replyDir;
  std::vector<std::pair<std::string, fs::path>> metrics;  // shown, path
};

// The one run whose files the options name, or that is in the current
// directory.
RunPlan namedFilesPlan(const RunSources& sources, const fs::path& workDir) {
  RunPlan plan;
  plan.label = ".";
  plan.resultsShown = sources.results.value_or(std::string(kResultsFile));
  // Joining with an absolute path yields that path itself, so absolute arguments work here without
  // a special case.
  plan.resultsPath = workDir / plan.resultsShown;
  fs::path runDir = plan.resultsPath.parent_path();
  // Without --replies the reply files are expected beside the results file.
  plan.replyDir = sources.replies ? workDir / *sources.replies : runDir;
  plan.replyDirShown =
      sources.replies ? *sources.replies : fs::path(plan.resultsShown).parent_path().string();
  // A bare file name has an empty parent path, which would show as nothing in a message.
  if (plan.replyDirShown.empty()) plan.replyDirShown = ".";
  if (!sources.metrics.empty()) {
    // Metrics files named one by one keep the order of the arguments and are not sorted by user.
    for (const std::string& m : sources.metrics) plan.metrics.emplace_back(m, workDir / m);
  } else {
    std::string dirShown = fs::path(plan.resultsShown).parent_path().string();
    if (dirShown.empty()) dirShown = ".";
    // The search is made in the directory of the results file, even when --replies names another
    // one.
    for (const std::string& name : metricsFilesIn(runDir, dirShown))
      plan.metrics.emplace_back(shownIn(dirShown, name), runDir / name);
  }
  return plan;
}

// The run in directory `dir`, as the arguments name it.
RunPlan runDirPlan(const std::string& dir, const fs::path& workDir) {
  RunPlan plan;
  // "pod-1/" is shown as "pod-1".
  plan.label = dir;
  while (plan.label.size() > 1 && plan.label.back() == '/') plan.label.pop_back();
  // The path keeps the argument as given; only the label loses its trailing slashes. A lone "/"
  // keeps its slash, or the label would be empty.
  fs::path path = workDir / dir;
  plan.resultsShown = shownIn(plan.label, std::string(kResultsFile));
  plan.resultsPath = path / kResultsFile;
  plan.replyDir = path;
  plan.replyDirShown = plan.label;
  for (const std::string& name : metricsFilesIn(path, plan.label))
    plan.metrics.emplace_back(shownIn(plan.label, name), path / name);
  return plan;
}

// Keeps the latest time over a run's metrics and results files. A file without a known time
// changes nothing.
void noteWritten(RunDir& run, const fs::path& path) {
  if (auto when = modified(path); when && (!run.written || *when > *run.written))
    run.written = when;
}

// One user's metrics file of run `r`, and the replay records beside it; a run
// made before they were written has none.
UserRun readUser(const std::string& shown, const fs::path& path, size_t r, ReportModel& model,
                 std::vector<fs::path>& inputs) {
  std::string text = readRequiredInput(path, shown);
  inputs.push_back(path);
  UserRun user;
  user.run = r;
  user.file = shown;
  std::string name = path.filename().string();
  // A metrics file named by the user may have any name; then its whole file name stands for the
  // users.
  if (!isMetricsFileName(name, &user.users)) user.users = name;
  user.entries = readMetrics(text, shown, model.problems);
  // The name of the records file is built from the users part, so without the usual file name
  // there is nothing to look for.
  if (!isMetricsFileName(name)) return user;
  std::string recordsName = replayRecordsFileName(user.users);
  fs::path recordsPath = path.parent_path() / recordsName;
  std::string recordsShown = (fs::path(shown).parent_path() / recordsName).string();
  std::string bytes, reason;
  InputStatus status = readInputFile(recordsPath, bytes, reason);
  if (status == InputStatus::kRead) {
    inputs.push_back(recordsPath);
    user.records = readReplayRecords(bytes, recordsShown, model.problems);
    user.recordsFile = recordsShown;
    // The user's time span runs from the earliest run start to the latest replay. Records whose
    // `record` is set, or that lack one of the two times, do not count. Starts 1000 and 4000 with
    // replays at 2500 and 6000 give 1000 to 6000.
    for (const ReplayRecord& record : user.records)
      if (!record.record && record.atMs && record.runStartMs) {
        using Clock = std::chrono::system_clock;
        auto start = Clock::time_point(std::chrono::milliseconds(*record.runStartMs));
        auto at = Clock::time_point(std::chrono::milliseconds(*record.atMs));
        if (!user.started || start < *user.started) user.started = start;
        if (!user.ended || at > *user.ended) user.ended = at;
      }
    // Matched only after both lists are stored in the user, and the records without a metrics
    // entry are counted in unmatchedRecords.
    user.spans = matchRecords(user.entries, user.records, user.unmatchedRecords);
  } else if (status != InputStatus::kMissing) {
    // A missing records file is fine, but one that exists and cannot be read must not pass as a
    // run without records. The prefix is left out for a refused file, whose reason stands alone.
    throw Fatal(
        kExitError,
        recordsShown + ": " + (status == InputStatus::kUnreadable ? "cannot read: " : "") + reason);
  }
  return user;
}

// Run `r`'s users and its results, whose lines are split by the keys of its
// metrics and `extraKeys`.
void readRun(const RunPlan& plan, size_t r, const std::vector<std::string>& extraKeys,
             ReportModel& model, std::vector<fs::path>& inputs) {
  RunDir run;
  run.label = plan.label;
  run.resultsFile = plan.resultsShown;
  run.replyDir = plan.replyDir;
  run.replyDirShown = plan.replyDirShown;
  // Each key once: a key stands on every one of its test's metrics lines.
  std::unordered_set<std::string_view> metricsKeys;
  for (const auto& [shown, path] : plan.metrics) {
    UserRun user = readUser(shown, path, r, model, inputs);
    // Taken before the user is moved into the model below, after which `user` no longer holds its
    // entries.
    for (const MetricsEntry& m : user.entries) metricsKeys.insert(m.key);
    noteWritten(run, path);
    model.users.push_back(std::move(user));
  }
  std::vector<std::string> keys = extraKeys;
  // The views are copied into strings here. A key may be both in the metrics and in `extraKeys`,
  // and the set has no defined order, so the list is sorted and then freed of duplicates; unique
  // only removes neighbours.
  keys.insert(keys.end(), metricsKeys.begin(), metricsKeys.end());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string text = readRequiredInput(plan.resultsPath, plan.resultsShown);
  inputs.push_back(plan.resultsPath);
  run.results = readResults(text, plan.resultsShown, KnownKeys(keys), model.problems);
  noteWritten(run, plan.resultsPath);
  // Added last, after its users. Their run index `r` fits only because loadRuns reads the runs in
  // order into a model that has none yet.
  model.runs.push_back(std::move(run));
}

}  // namespace

std::string readRequiredInput(const fs::path& path, const std::string& shown) {
  std::string bytes, reason;
  InputStatus status = readInputFile(path, bytes, reason);
  // A refused file has a reason that is a full message, so "cannot read" is added only for the
  // other failures, a missing file among them.
  if (status == InputStatus::kRefused) throw Fatal(kExitError, shown + ": " + reason);
  if (status != InputStatus::kRead) throw Fatal(kExitError, shown + ": cannot read: " + reason);
  return bytes;
}

void loadRuns(const RunSources& sources, const fs::path& workDir,
              const std::vector<std::string>& extraKeys, ReportModel& model,
              std::vector<fs::path>& inputs) {
  // Any one of the three options selects the single named run, and the parts not named take their
  // defaults in namedFilesPlan.
  bool filesNamed = sources.results || !sources.metrics.empty() || sources.replies;
  if (filesNamed && !sources.runDirs.empty())
    throw Fatal(kExitError,
                "--results, --metrics and --replies name the files of one run; give either them or "
                "run directories");
  // All plans are made before the first file is read, so a directory without metrics files stops
  // the work while the model is still untouched.
  std::vector<RunPlan> plans;
  if (filesNamed || sources.runDirs.empty())
    plans.push_back(namedFilesPlan(sources, workDir));
  else
    for (const std::string& dir : sources.runDirs) plans.push_back(runDirPlan(dir, workDir));
  for (size_t r = 0; r < plans.size(); ++r) readRun(plans[r], r, extraKeys, model, inputs);
}

// Collects a test's durations over all files of the baseline, with the tests in order of first
// appearance. Entries with the same key in different files go into one TestDurations.
std::vector<TestDurations> loadBaseline(const std::string& source, const fs::path& workDir,
                                        std::vector<std::string>& problems,
                                        std::vector<fs::path>& inputs,
                                        std::vector<std::string>& shownFiles) {
  fs::path path = workDir / source;
  std::vector<std::pair<std::string, fs::path>> files;  // shown, path
  std::error_code ec;
  // With `ec` a path that does not exist is simply no directory, and the error then comes from
  // reading it as a file.
  if (fs::is_directory(path, ec)) {
    std::string label = source;
    while (label.size() > 1 && label.back() == '/') label.pop_back();
    for (const std::string& name : metricsFilesIn(path, label))
      files.emplace_back(shownIn(label, name), path / name);
  } else {
    // Anything else is read as a metrics file, which refuses what is no
    // regular file with a message naming it.
    files.emplace_back(source, path);
  }
  std::vector<TestDurations> tests;
  std::unordered_map<std::string, size_t> index;
  for (const auto& [shown, file] : files) {
    std::string text = readRequiredInput(file, shown);
    inputs.push_back(file);
    shownFiles.push_back(shown);
    std::vector<MetricsEntry> entries = readMetrics(text, shown, problems);
    std::string recordsShown;
    size_t unmatched = 0;
    std::vector<ReplaySpan> spans =
        readSpans(file, shown, entries, problems, inputs, recordsShown, unmatched);
    for (size_t e = 0; e < entries.size(); ++e) {
      const MetricsEntry& m = entries[e];
      // tests.size() is the position the new element will have, so it must be pushed right after
      // an insertion. For a known key the stored position is used.
      auto [it, inserted] = index.try_emplace(std::string(m.key), tests.size());
      if (inserted) tests.push_back({std::string(m.key), {}, true});
      TestDurations& test = tests[it->second];
      // The spans run parallel to the entries but may be empty, when there are no usable records,
      // so the index is checked first.
      const ReplaySpan* span = e < spans.size() ? &spans[e] : nullptr;
      test.micros.push_back(span && span->spanUs ? *span->spanUs : msToMicros(m.duration));
      // Starts as true and stays so only while each entry has a span with a time. One duration
      // taken from the metrics file makes the whole test imprecise for good.
      test.precise = test.precise && span && span->spanUs;
      if (span && span->phases) test.phases.push_back(*span->phases);
    }
  }
  return tests;
}

}  // namespace quenda::report
