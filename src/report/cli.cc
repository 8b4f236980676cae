#include "report/cli.h"

#include <algorithm>
#include <optional>

#include "report/html_page.h"
#include "report/line_diff.h"
#include "report/summary.h"
#include "report/table.h"
#include "runfiles/metrics_file.h"
#include "runfiles/results_file.h"
#include "runfiles/run_files.h"
#include "util/atomic_file.h"
#include "util/read_file.h"
#include "util/text.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: quenda-report [--results FILE] [--metrics FILE] [--replies DIR]\n"
    "                     [--diff] [--html FILE] [--check]\n"
    "Summarises a play run: replays, failed lines and durations per test.\n"
    "  --results FILE  the results file (default TestResults.txt)\n"
    "  --metrics FILE  the metrics file (default the one PerformanceMetrics-*.txt)\n"
    "  --replies DIR   where the reply files are (default the results file's directory)\n"
    "  --diff          print a unified diff of every test whose replies differ\n"
    "  --html FILE     write a self-contained HTML page with table, diffs and charts\n"
    "  --check         exit with 1 when the results file holds any line\n"
    "Exit codes: 0 done, 1 --check found results lines, 2 error.\n";

struct Options {
  std::string results{kResultsFile};
  std::optional<std::string> metrics, replies, html;
  bool diff = false, check = false, help = false;
};

// Thrown for a problem that ends the run with exit code 2.
struct Failure {
  std::string message;
};

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    auto takeValue = [&]() {
      if (hasValue) return value;
      if (i + 1 >= args.size()) throw Failure{arg + " needs a value"};
      return args[++i];
    };
    if (arg == "--results") {
      options.results = takeValue();
    } else if (arg == "--metrics") {
      options.metrics = takeValue();
    } else if (arg == "--replies") {
      options.replies = takeValue();
    } else if (arg == "--html") {
      options.html = takeValue();
    } else if (hasValue) {
      throw Failure{arg + " takes no value"};
    } else if (arg == "--diff") {
      options.diff = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      throw Failure{"unknown argument \"" + arg + "\""};
    }
  }
  return options;
}

// The one PerformanceMetrics-*.txt in `dir`.
std::string findMetricsFile(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isMetricsFileName(name) && it->is_regular_file(ec))
      found.push_back(name);
  }
  if (ec) throw Failure{dir.string() + ": cannot list: " + ec.message()};
  if (found.empty())
    throw Failure{"no PerformanceMetrics-*.txt in " + dir.string() + "; name one with --metrics"};
  if (found.size() > 1) {
    std::sort(found.begin(), found.end());
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "" : ", ") + name;
    throw Failure{"several metrics files in " + dir.string() + " (" + names +
                  "); name one with --metrics"};
  }
  return found.front();
}

std::string readOrFail(const fs::path& path, const std::string& name) {
  std::string bytes, reason;
  if (!readFileBytes(path, bytes, reason)) throw Failure{name + ": cannot read: " + reason};
  return bytes;
}

// A reply file, or nothing with the reason when it cannot be read.
std::optional<std::string> readIfThere(const fs::path& path, std::string& reason) {
  std::string bytes;
  if (!readFileBytes(path, bytes, reason)) return std::nullopt;
  return bytes;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

struct Run {
  const Options& options;
  const fs::path& workDir;
  std::ostream& out;
  std::ostream& err;
  std::vector<std::string> problems;
  std::vector<fs::path> inputs;  // every file read, which the page must not replace

  fs::path resolve(const std::string& name) const { return workDir / name; }

  // The reply comparison of one test; none when neither reply file is there.
  std::optional<ReplyDiff> compareReplies(const TestSummary& test, const fs::path& dir) {
    std::string oldName = expectedReplyFile(test.key), newName = actualReplyFile(test.key);
    std::string oldReason, newReason;
    fs::path oldPath = dir / oldName, newPath = dir / newName;
    std::optional<std::string> expected = readIfThere(oldPath, oldReason);
    std::optional<std::string> actual = readIfThere(newPath, newReason);
    if (!expected && !actual) {
      if (test.failedLines)
        problems.push_back((dir / newName).string() + ": cannot read: " + newReason);
      return std::nullopt;
    }
    if (expected) inputs.push_back(oldPath);
    if (actual) inputs.push_back(newPath);
    ReplyDiff diff;
    diff.oldName = expected ? oldName : oldName + " (" + oldReason + ")";
    diff.newName = actual ? newName : newName + " (" + newReason + ")";
    if (expected != actual)
      diff.hunks = diffLines(splitLines(expected.value_or("")), splitLines(actual.value_or("")));
    return diff;
  }

  int execute() {
    fs::path resultsPath = resolve(options.results);
    std::string metricsName = options.metrics ? *options.metrics : findMetricsFile(workDir);
    fs::path metricsPath = resolve(metricsName);
    std::string metricsText = readOrFail(metricsPath, metricsName);
    std::string resultsText = readOrFail(resultsPath, options.results);
    inputs = {resultsPath, metricsPath};

    std::vector<MetricsEntry> metrics = readMetrics(metricsText, metricsName, problems);
    std::vector<ResultsEntry> results =
        readResults(resultsText, options.results, metricsKeys(metrics), problems);
    bool anyResultsLine = !splitLines(resultsText).empty();
    std::vector<TestSummary> tests = summarize(metrics, results);
    out << formatSummaryTable(tests);

    PageInput page{options.results, metricsName, tests, {}};
    if (options.diff || options.html) {
      fs::path replyDir = options.replies ? resolve(*options.replies) : resultsPath.parent_path();
      for (const TestSummary& test : tests) page.diffs.push_back(compareReplies(test, replyDir));
    }
    if (options.diff) {
      for (const auto& diff : page.diffs)
        if (diff && !diff->hunks.empty())
          out << "\n" << formatUnifiedDiff(diff->hunks, diff->oldName, diff->newName);
    }
    out.flush();
    if (options.html) writePage(page);

    for (const std::string& problem : problems) err << problem << "\n";
    err.flush();
    if (!problems.empty()) return kExitError;
    return options.check && anyResultsLine ? kExitRepliesDiffered : kExitOk;
  }

  void writePage(const PageInput& page) {
    fs::path path = resolve(*options.html);
    for (const fs::path& input : inputs)
      if (sameFile(path, input))
        throw Failure{*options.html + ": is one of the files read; not overwritten"};
    // Written whole or not at all, so that a reader never sees half a page.
    std::string reason;
    if (!writeFileAtomically(path.string(), renderHtmlPage(page), "", reason))
      throw Failure{*options.html + ": cannot write: " + reason};
    out << "Wrote " << *options.html << "\n";
  }
};

}  // namespace

int runReport(const std::vector<std::string>& args, const fs::path& workDir, std::ostream& out,
              std::ostream& err) {
  Options options;
  try {
    options = parseOptions(args);
  } catch (const Failure& failure) {
    err << "quenda-report: " << failure.message << "\n" << kUsage;
    return kExitError;
  }
  if (options.help) {
    out << kUsage;
    return kExitOk;
  }
  Run run{options, workDir, out, err, {}, {}};
  try {
    return run.execute();
  } catch (const Failure& failure) {
    for (const std::string& problem : run.problems) err << problem << "\n";
    err << "quenda-report: " << failure.message << "\n";
    err.flush();
    return kExitError;
  }
}

}  // namespace quenda::report
