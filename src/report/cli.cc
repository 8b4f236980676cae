/*
 * Parses the command line of the report tool, reads a play run into one ReportModel, judges it,
 * and writes the result to files and standard output. runReport fills an Options through the
 * kOptions table and hands it to a Run, whose execute calls the steps in a fixed order: option
 * checks, masks and limits, run files, timing gates, history, output files, printed report. The
 * steps share the model and the list of files read, which guards inputs against being overwritten.
 * A step that cannot go on throws Fatal, and runReport turns that into a message and an exit code.
 */
#include "report/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>

#include "report/text/escape.h"
#include "report/render/html_page.h"
#include "report/inputs/input_file.h"
#include "report/render/json_summary.h"
#include "report/render/junit.h"
#include "report/compare/learn_masks.h"
#include "report/compare/line_diff.h"
#include "report/render/markdown.h"
#include "report/compare/masks.h"
#include "report/stats/baseline.h"
#include "report/model/paired.h"
#include "report/stats/thresholds.h"
#include "report/model/report_model.h"
#include "report/model/history_gate.h"
#include "report/history/store.h"
#include "report/model/run_inputs.h"
#include "report/render/table.h"
#include "report/text/utc_time.h"
#include "report/model/timing_gates.h"
#include "runfiles/run_files.h"
#include "runfiles/workspace.h"
#include "util/atomic_file.h"
#include "util/fd.h"
#include "util/message.h"
#include "util/option_table.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;

// The usage text is this head, the option lines built from kOptions, and the tail, so a new option
// needs an entry in the table and no edit here.
constexpr const char* kUsageHead =
    "Usage: quenda-report [OPTIONS] [RUN_DIR ...]\n"
    "Reports what play runs found: per test its replays, changed lines and durations,\n"
    "and a verdict. Each RUN_DIR (default the current directory) holds a play run's\n"
    "TestResults.txt, its PerformanceMetrics-*.txt (one per user) and its reply files.\n";
constexpr const char* kUsageTail =
    "Exit codes: 0 passed (or no --check), 1 --check found a failure, 2 the inputs\n"
    "cannot be read or are damaged, or an option is wrong.\n";

// One --ignore, --ignore-for or --ignore-file, kept unread while the options are parsed.
// Run::readMasks compiles it or reads its file later, once a working directory is known.
struct MaskOption {
  enum Kind { kPattern, kFile } kind;
  // Unset means the pattern holds for every test; only --ignore-for sets it.
  std::optional<std::string> test;
  std::string value;
  // The option's name, passed on to MaskSet::add with the pattern. It stays empty for a file,
  // where readMasks passes the file's name instead.
  std::string source;
};

// --max or --max-file, kept in the order given: the last limit that names a
// test wins.
struct ThresholdOption {
  // True when value is the path of a file of limits, false when it is a single limit as typed
  // after --max.
  bool file = false;
  std::string value;
};

// What the command line said, before any file is touched. An optional that is unset means the
// option was not given, which the later "needs" checks rely on; a default filled in here would
// defeat them.
struct Options {
  RunSources sources;
  std::vector<ThresholdOption> thresholds;
  std::optional<std::string> baseline;
  std::optional<std::pair<std::string, std::string>> paired;  // --paired OLD_ARG NEW_ARG
  CompareOptions compare;
  // alpha and minShiftMs are written in place over their defaults, so their values cannot tell
  // whether the option was given. These flags can, and checkComparisonOptions asks them.
  bool alphaGiven = false, minShiftGiven = false;
  std::vector<std::string> workspaces;  // two: the sides of an interleaved run
  std::optional<std::string> workspaceArg, html, junit, json, markdown;
  std::optional<int64_t> iterations;
  std::vector<MaskOption> masks;
  std::vector<std::string> headers;  // --header
  bool diff = false, perUser = false, check = false, help = false, version = false;
  CompareMode replyCompare = CompareMode::kAuto;
  std::optional<std::string> learnMasks;
  // --history and the options that go with it.
  std::optional<std::string> history, historyKey, historyRun, historySettings;
  std::optional<std::chrono::milliseconds> historyTimeout;
};


// Leaves iterations untouched unless the whole text is a number in range.
bool parseIterations(const std::string& text, int64_t& iterations, std::string& error) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end must be compared too: "12x"
  // parses as 12 but ends one character early and is refused. Empty text and a value too large for
  // int64_t come back in ec, and a leading "+" or blank is not accepted either.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxIterations) {
    error = "--iterations \"" + displayText(text) + "\" is not a positive integer of at most " +
            std::to_string(kMaxIterations);
    return false;
  }
  iterations = value;
  return true;
}

using Values = OptionValues;

// A history key or run id: stored and shown, so no control byte.
template <auto field>
bool keepHistoryName(Options& options, Values values, std::string& error) {
  // The template serves only two fields: any field other than historyKey is reported as the run
  // id, so a third one would need its own wording here.
  const char* what = field == &Options::historyKey ? "the history key" : "the run id";
  // badName returns the reason, or an empty string for a name that will do. error is therefore
  // overwritten even on success.
  error = history::badName(what, values[0]);
  if (!error.empty()) {
    error = (field == &Options::historyKey ? "--history-key: " : "--history-run: ") + error;
    return false;
  }
  options.*field = values[0];
  return true;
}

// `ok`; when not, the reason in `error` begins with the option's name.
bool named(const char* option, bool ok, std::string& error) {
  // The inner parentheses are needed: option is a plain char pointer, and adding a literal to it
  // directly would not compile. The callers run their parser as the argument for ok, so error
  // already holds the reason when it is read here.
  if (!ok) error = option + (": " + error);
  return ok;
}

// The handler of an option that keeps its value.
template <auto field>
bool keep(Options& options, Values values, std::string&) {
  // An option given twice keeps its last value, since each call assigns anew.
  options.*field = values[0];
  return true;
}

// The same as keep, for a field of the nested RunSources, which a pointer to a member of Options
// cannot name.
template <auto field>
bool keepSource(Options& options, Values values, std::string&) {
  options.sources.*field = values[0];
  return true;
}

// The handler of an option that takes nothing.
template <auto field>
bool flag(Options& options, Values, std::string&) {
  // The assignment yields true, which also tells the caller that the option was accepted.
  return options.*field = true;
}

// Every option, in the order of the usage text.
const OptionSpec<Options> kOptions[] = {
    {"--workspace", Takes::kValue, "--workspace FILE",
     "the workspace file: every test of it must have its replays\n"
     "(twice: the old and the new side of an interleaved run)",
     [](Options& o, Values v, std::string&) {
       // The order matters: readWorkspaces takes the first file as the old side, and
       // judgeByHistory names the default history after it. More than two are refused only there,
       // not here.
       o.workspaces.push_back(v[0]);
       return true;
     }},
    {"--iterations", Takes::kValue, "--iterations N",
     "replays per test and user (default the most in the metrics)",
     [](Options& o, Values v, std::string& error) {
       int64_t iterations = 0;
       // Parsed into a local first, so that o.iterations stays unset when the text is refused.
       if (!parseIterations(v[0], iterations, error)) return false;
       o.iterations = iterations;
       return true;
     }},
    {"--workspace-arg", Takes::kValue, "--workspace-arg ARG",
     "the workspace argument the play run was given (default FILE,\n"
     "or its file name when only that fits the run files)",
     keep<&Options::workspaceArg>},
    {"--ignore", Takes::kValue, "--ignore REGEX",
     "mask every match of REGEX in every test's replies",
     [](Options& o, Values v, std::string&) {
       o.masks.push_back({MaskOption::kPattern, std::nullopt, v[0], "--ignore"});
       return true;
     }},
    {"--ignore-for", Takes::kTwoValues, "--ignore-for TEST REGEX",
     "the same for one test (its key, as the table shows it)",
     [](Options& o, Values v, std::string&) {
       // The first value is the test's key and the second the pattern, in the order the usage text
       // gives.
       o.masks.push_back({MaskOption::kPattern, v[0], v[1], "--ignore-for"});
       return true;
     }},
    {"--ignore-file", Takes::kValue, "--ignore-file FILE",
     "masks from FILE: one RE2 pattern a line, # comments,\n"
     "a line [TEST] starts the patterns for that test only",
     [](Options& o, Values v, std::string&) {
       o.masks.push_back({MaskOption::kFile, std::nullopt, v[0], ""});
       return true;
     }},
    {"--header", Takes::kValue, "--header NAME",
     "compare the reply header NAME with the recording's too\n"
     "(repeatable; the status, the final URL and Content-Type\n"
     "always are)",
     [](Options& o, Values v, std::string& error) {
       const std::string& name = v[0];
       // A colon or a blank suggests that a whole header line was given, such as "Cache-Control:
       // no-store", which could never match a header's name.
       if (name.empty() || name.find_first_of(": \t\r\n") != std::string::npos) {
         error = "--header takes the name of a reply header, such as Cache-Control, not \"" +
                 displayText(name) + "\"";
         return false;
       }
       o.headers.push_back(name);
       return true;
     }},
    {"--compare", Takes::kValue, "--compare=lines",
     "compare JSON replies by lines too, not as canonical JSON",
     [](Options& o, Values v, std::string& error) {
       const std::string& mode = v[0];
       // "auto" is accepted although the usage text shows only "lines"; it lets a later
       // --compare=auto undo an earlier --compare=lines.
       if (mode != "auto" && mode != "lines") {
         error = "--compare \"" + displayText(mode) + "\" is neither auto nor lines";
         return false;
       }
       o.replyCompare = mode == "lines" ? CompareMode::kLines : CompareMode::kAuto;
       return true;
     }},
    {"--learn-masks", Takes::kValue, "--learn-masks FILE",
     "write masks for what varied between the replays to FILE", keep<&Options::learnMasks>},
    {"--diff", Takes::kNothing, "--diff", "print a unified diff of every test whose replies differ",
     flag<&Options::diff>},
    {"--per-user", Takes::kNothing, "--per-user", "print each test's figures per user as well",
     flag<&Options::perUser>},
    {"--html", Takes::kValue, "--html FILE", "write a self-contained HTML page",
     keep<&Options::html>},
    {"--junit", Takes::kValue, "--junit FILE",
     "write JUnit XML: one testsuite per run, one testcase per test", keep<&Options::junit>},
    {"--json", Takes::kValue, "--json FILE",
     "write the whole summary as JSON (- for standard output)", keep<&Options::json>},
    {"--markdown", Takes::kValue, "--markdown FILE",
     "write the verdict, failing tests, baseline and paired tables as\n"
     "GitHub-flavoured Markdown (for $GITHUB_STEP_SUMMARY)",
     keep<&Options::markdown>},
    {"--check", Takes::kNothing, "--check", "exit with 1 when a test failed or missed replays",
     flag<&Options::check>},
    {"--max", Takes::kValue, "--max STAT=MS",
     "fail a test whose STAT (min, median, p90, p99 or max, over\n"
     "all users) is over MS; TEST:STAT=MS for one test (repeatable)",
     [](Options& o, Values v, std::string& error) {
       Threshold parsed;  // checked now; read again, in order with the --max-file limits
       if (!named("--max", parseThreshold(v[0], parsed, error), error)) return false;
       // The text is kept rather than the parsed limit, so that --max and --max-file share one
       // list and their order on the command line survives.
       o.thresholds.push_back({false, v[0]});
       return true;
     }},
    {"--max-file", Takes::kValue, "--max-file FILE",
     "the same limits from FILE, one a line, # comments",
     [](Options& o, Values v, std::string&) {
       o.thresholds.push_back({true, v[0]});
       return true;
     }},
    {"--baseline", Takes::kValue, "--baseline PATH",
     "compare the durations with an earlier run: its metrics file,\n"
     "or its run directory (every PerformanceMetrics-*.txt pooled)",
     keep<&Options::baseline>},
    {"--alpha", Takes::kValue, "--alpha P",
     "the significance level of the comparison (default 0.05)",
     [](Options& o, Values v, std::string& error) {
       // Parses straight into the comparison's options, unlike --max-slowdown below, whose field
       // is an optional and needs a local to parse into.
       if (!named("--alpha", parseAlpha(v[0], o.compare.alpha, error), error)) return false;
       return o.alphaGiven = true;
     }},
    {"--max-slowdown", Takes::kValue, "--max-slowdown PERCENT",
     "fail a test whose median is significantly slower than\n"
     "the baseline's (or whose new side is slower than its old\n"
     "side's, in an interleaved run) by more than PERCENT",
     [](Options& o, Values v, std::string& error) {
       double percent = 0;
       if (!named("--max-slowdown", parsePercent(v[0], percent, error), error)) return false;
       o.compare.maxSlowdownPercent = percent;
       return true;
     }},
    {"--paired", Takes::kTwoValues, "--paired OLD_ARG NEW_ARG",
     "test the replays of the two workspace arguments as\n"
     "pairs (found by themselves in the Pairs-*.jsonl of an\n"
     "interleaved run)",
     [](Options& o, Values v, std::string& error) {
       // Pairs of an argument with itself would compare the replays with themselves.
       if (v[0] == v[1]) {
         error = "--paired names the same workspace argument twice";
         return false;
       }
       o.paired = std::pair{v[0], v[1]};
       return true;
     }},
    {"--min-shift-ms", Takes::kValue, "--min-shift-ms MS",
     "... and by at least MS ms of shift (default 1)",
     [](Options& o, Values v, std::string& error) {
       if (!named("--min-shift-ms", parseMs(v[0], o.compare.minShiftMs, error), error))
         return false;
       return o.minShiftGiven = true;
     }},
    {"--allow-inconclusive", Takes::kNothing, "--allow-inconclusive",
     "a test the comparison cannot judge is a note, not a failure",
     [](Options& o, Values, std::string&) { return o.compare.allowInconclusive = true; }},
    {"--history", Takes::kValue, "--history STORE",
     "add this run to the history in STORE (an SQLite file, made\n"
     "when missing, or a postgresql:// URL) and judge each test\n"
     "against its own history's last stable stretch",
     keep<&Options::history>},
    {"--history-key", Takes::kValue, "--history-key KEY",
     "the history to add to (default the workspace's file name):\n"
     "one for each machine class or branch",
     keepHistoryName<&Options::historyKey>},
    {"--history-run", Takes::kValue, "--history-run ID",
     "this run's id in the history (default its UTC time and host)",
     keepHistoryName<&Options::historyRun>},
    {"--history-settings", Takes::kValue, "--history-settings TEXT",
     "\nthe play run's options: a change of them starts a new stretch",
     keep<&Options::historySettings>},
    {"--history-timeout", Takes::kValue, "--history-timeout SECONDS",
     "\nwait up to SECONDS for the store's other writers (default 60)",
     [](Options& o, Values v, std::string& error) {
       int64_t seconds = 0;
       auto [end, ec] = std::from_chars(v[0].data(), v[0].data() + v[0].size(), seconds);
       // The same whole-text check as in parseIterations, but 0 is allowed here. "1.5" is refused
       // because parsing stops at the point, and so is "-1", which parses but is below the range.
       if (ec != std::errc() || end != v[0].data() + v[0].size() || seconds < 0 ||
           seconds > 86400) {
         error = "--history-timeout \"" + displayText(v[0]) +
                 "\" is not a whole number of seconds from 0 to 86400";
         return false;
       }
       o.historyTimeout = std::chrono::seconds(seconds);
       return true;
     }},
    {"--results", Takes::kValue, "--results FILE, --metrics FILE (repeatable), --replies DIR",
     "\nthe files of one run, named one by one instead of RUN_DIR",
     keepSource<&RunSources::results>},
    {"--metrics", Takes::kValue, nullptr, nullptr,
     [](Options& o, Values v, std::string&) {
       // Each --metrics adds a file, while a second --results or --replies replaces the first.
       o.sources.metrics.push_back(v[0]);
       return true;
     }},
    {"--replies", Takes::kValue, nullptr, nullptr, keepSource<&RunSources::replies>},
    {"--version", Takes::kNothing, "--version, --help, -h", "", flag<&Options::version>},
    {"--help", Takes::kNothing, nullptr, nullptr, flag<&Options::help>},
    {"-h", Takes::kNothing, nullptr, nullptr, flag<&Options::help>},
};

// The column where the help of each option starts.
constexpr size_t kHelpColumn = 23;

// The usage text, its option lines from kOptions.
std::string usageText() {
  return kUsageHead + optionUsage<Options>(kOptions, kHelpColumn) + kUsageTail;
}

// Reads `args` into `options`: false, with the reason in `error`, for an
// option that is unknown, lacks its value or refuses it.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  // Set by "--". From then on every argument is a run directory, even one that begins with a dash.
  bool onlyDirs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as run directories too, not as options.
    if (onlyDirs || arg.empty() || arg[0] != '-' || arg == "-") {
      options.sources.runDirs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyDirs = true;
      continue;
    }
    // readOption gets the index along with the arguments, since an option's values may stand in
    // the arguments after it. A handler's refusal arrives as kFailed with error already filled in,
    // while an unknown name gets its message here.
    switch (readOption<Options>(kOptions, args, i, options, error)) {
      case OptionRead::kApplied:
        break;
      case OptionRead::kFailed:
        return false;
      case OptionRead::kUnknown:
        error = "unknown argument \"" + displayText(arg) + "\"";
        return false;
    }
  }
  return true;
}

// Compares the files themselves, not their spelling, so links and different relative paths to one
// file are recognised. The error is dropped and the answer is then false: an output that does not
// exist yet equals no input.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The state of one report, from reading to printing. It holds references to the options, the
// working directory and both streams, which must outlive it. The methods build on one another's
// results in model, inputs and workspaceHash, so they are meant to be called in the order execute
// gives.
struct Run {
  const Options& options;
  const fs::path& workDir;
  std::ostream& out;
  std::ostream& err;
  ReportModel model;
  MaskSet masks;
  std::vector<fs::path> inputs;  // every file read, which no output may replace
  std::string workspaceHash;     // of the workspace file, when there is one
  mutable std::optional<bool> pairFiles;  // hasPairFiles, once the directories are looked in

  // An absolute name replaces workDir, as the path operator defines: with workDir /runs, "a.html"
  // becomes /runs/a.html while "/tmp/a.html" stays as it is.
  fs::path resolve(const std::string& name) const { return workDir / name; }

  // Fills masks, which must be complete before readRuns has the replies compared. The first
  // pattern or file that is refused ends the report.
  void readMasks() {
    for (const MaskOption& m : options.masks) {
      std::string error;
      if (m.kind == MaskOption::kPattern) {
        if (!masks.add(m.value, m.test, m.source, error)) throw Fatal(kExitError, error);
      } else {
        std::string text = readRequiredInput(resolve(m.value), m.value);
        // Each file read is recorded with its resolved path, because checkedOutput compares
        // outputs with this list. A new kind of input has to be added to it as well.
        inputs.push_back(resolve(m.value));
        if (!masks.addFile(text, m.value, error)) throw Fatal(kExitError, error);
      }
    }
  }

  // Turns the kept --max and --max-file options into one list of limits in command line order.
  // With --max p90=50, then a file, then --max p90=80, the file's limits stand between the two.
  std::vector<Threshold> readThresholdOptions() {
    std::vector<Threshold> thresholds;
    for (const ThresholdOption& option : options.thresholds) {
      if (!option.file) {
        Threshold threshold;
        std::string error;
        // The result can be ignored, as the same text already passed this parser when the option
        // was read.
        parseThreshold(option.value, threshold, error);  // checked with the options
        thresholds.push_back(std::move(threshold));
        continue;
      }
      std::string text = readRequiredInput(resolve(option.value), option.value);
      inputs.push_back(resolve(option.value));
      std::vector<std::string> problems;
      for (Threshold& t : readThresholds(text, option.value, problems))
        thresholds.push_back(std::move(t));
      // All the bad lines of one file are reported together, one a line, so they can be corrected
      // in one go. The next file is not read when this one has any.
      if (!problems.empty()) {
        std::string message = problems.front();
        for (size_t i = 1; i < problems.size(); ++i) message += "\n" + problems[i];
        throw Fatal(kExitError, message);
      }
    }
    return thresholds;
  }

  // A limit for a test that the run does not have would never be checked: a
  // misspelt name must not pass the gate.
  static void checkThresholdTests(const std::vector<Threshold>& thresholds,
                                  const ReportModel& model) {
    // Needs the tests in the model, and limits that thresholdsByKey has already been applied to,
    // so gateTimings calls it after both. Every unmatched limit is listed before the throw. t.test
    // is dereferenced without a check, so thresholdsForOtherTests must return only limits that
    // name a test.
    std::vector<std::string> keys;
    for (const TestReport& t : model.tests) keys.push_back(t.key);
    std::vector<Threshold> other = thresholdsForOtherTests(thresholds, keys);
    if (other.empty()) return;
    std::string message;
    for (const Threshold& t : other)
      message += (message.empty() ? "" : "\n") + displayText(t.origin) +
                 ": no test \"" + displayText(*t.test) + "\" in the run files" +
                 (model.completeness.checked ? " or the workspace" : "") +
                 "; name a test by its key as the table shows it";
    throw Fatal(kExitError, message);
  }

  // Reads the workspace files and gives, for each, the tests it expects and the arguments under
  // which the play run may have recorded them. Without --workspace the list is empty, and options
  // that only make sense with one are refused. Also sets workspaceHash for judgeByHistory.
  std::vector<WorkspaceCheck> readWorkspaces() {
    std::vector<WorkspaceCheck> checks;
    if (options.workspaces.empty()) {
      if (options.iterations) throw Fatal(kExitError, "--iterations needs --workspace");
      if (options.workspaceArg) throw Fatal(kExitError, "--workspace-arg needs --workspace");
      return checks;
    }
    if (options.workspaces.size() > 2)
      throw Fatal(kExitError, "--workspace is given " + std::to_string(options.workspaces.size()) +
                                  " times; give it once, or twice for the old and the new side "
                                  "of an interleaved run");
    // Two workspaces make sense only as the two sides of an interleaved run, so either --paired or
    // the pair files must bear that out.
    if (options.workspaces.size() == 2) {
      if (!options.paired && !hasPairFiles())
        throw Fatal(kExitError,
                    "--workspace is given twice, but these run files are not of an interleaved "
                    "run (quenda --interleave, or --paired): give the one workspace the play "
                    "run was given");
      if (options.workspaceArg)
        throw Fatal(kExitError,
                    "--workspace-arg names one workspace argument: with two --workspace, each "
                    "file is named as the play run was given it");
    }
    std::string texts;  // both sides', for the history's fingerprint
    for (const std::string& file : options.workspaces) {
      std::string text = readRequiredInput(resolve(file), file);
      inputs.push_back(resolve(file));
      // The texts are joined in the order given, so swapping the two sides changes what is
      // fingerprinted.
      texts += text;
      WorkspaceCheck check;
      check.file = file;
      std::vector<TestEntry> tests;
      std::string error;
      if (!workspaceTests(text, tests, error)) throw Fatal(kExitError, file + ": " + error);
      for (const TestEntry& test : tests) check.names.push_back(test.name);
      // An explicit argument is the only candidate. Otherwise the file is tried as typed and then
      // by its bare name: "conf/shop.txt" gives "conf/shop.txt" and "shop.txt", while plain
      // "shop.txt" gives one candidate, as the name differs from the file only when there is a
      // directory part.
      if (options.workspaceArg) {
        check.argumentCandidates = {*options.workspaceArg};
      } else {
        check.argumentCandidates = {file};
        std::string name = fs::path(file).filename().string();
        if (!name.empty() && name != file) check.argumentCandidates.push_back(name);
      }
      // May be unset, when --iterations was not given.
      check.iterations = options.iterations;
      checks.push_back(std::move(check));
    }
    workspaceHash = fingerprint(texts);
    return checks;
  }

  // The callback through which analyze and analyzePairs read replies. A failure is returned in
  // status and reason instead of thrown, so a missing reply does not end the report here, and only
  // a file really read is added to inputs.
  ReplyFile readReply(const fs::path& path) {
    ReplyFile file;
    file.status = readInputFile(path, file.bytes, file.reason);
    if (file.status == InputStatus::kRead) inputs.push_back(path);
    return file;
  }

  // The path of the output `name`, which must be none of the files read.
  fs::path checkedOutput(const std::string& name) {
    fs::path path = resolve(name);
    // Sees only the files read so far, so no output may be checked before all the reading is done.
    for (const fs::path& input : inputs)
      if (sameFile(path, input))
        throw Fatal(kExitError, name + ": is one of the files read; not overwritten");
    return path;
  }

  // For outputs held whole in memory. The JSON summary goes through AtomicFile in writeOutputs
  // instead, piece by piece.
  void writeFile(const std::string& name, const std::string& bytes) {
    fs::path path = checkedOutput(name);
    // Written whole or not at all, so that a reader never sees half a file,
    // and on the disk before it replaces the earlier one.
    std::string reason;
    if (!writeFileDurably(path.string(), bytes, "", reason))
      throw Fatal(kExitError, name + ": cannot write: " + reason);
  }

  // Whether a run directory holds the pair records of an interleaved run.
  bool hasPairFiles() const {
    // Both checkComparisonOptions and readWorkspaces ask this, so the answer is kept after the
    // first look. The field is mutable because this method is const.
    if (!pairFiles) pairFiles = findPairFiles();
    return *pairFiles;
  }
  bool findPairFiles() const {
    std::vector<fs::path> dirs;
    // Without a run directory, the one that holds the results file is searched: "--results
    // out/r.txt" leads to out under workDir, and no --results at all leads to workDir itself.
    if (options.sources.runDirs.empty())
      dirs.push_back((workDir / options.sources.results.value_or(std::string(kResultsFile)))
                         .parent_path());
    for (const std::string& dir : options.sources.runDirs) dirs.push_back(workDir / dir);
    for (const fs::path& dir : dirs) {
      std::error_code ec;
      // A directory that cannot be opened sets ec and is passed over without a message. file_size
      // returns the largest possible number on failure, which would pass as more than 0, hence the
      // second look at ec. An empty pair file does not count.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (isPairRecordsFileName(it->path().filename().string()) &&
            it->file_size(ec) > 0 && !ec)
          return true;
    }
    return false;
  }

  // The text for --diff: one unified diff for each test and run whose replies differ.
  std::string diffs() const {
    std::string text;
    bool severalRuns = model.runs.size() > 1;
    for (const TestReport& t : model.tests)
      for (const RunFigures& r : t.runs) {
        if (!r.diff || r.diff->hunks.empty()) continue;
        // With several runs the same reply name can occur in each, so the run's label is put
        // before it like a directory.
        std::string dir = severalRuns ? model.runs[r.run].label + "/" : "";
        const char* as = r.diff->json ? " (as JSON)" : "";
        text += "\n" + formatUnifiedDiff(r.diff->hunks, dir + r.diff->oldName + as,
                                         dir + r.diff->newName + as);
      }
    return text;
  }

  // The comparison's options, checked once the pairs are known: an
  // interleaved run needs no option.
  void checkComparisonOptions() const {
    // --paired settles the question without a look into the directories.
    bool pairsGiven = options.paired || hasPairFiles();
    if (!options.baseline && !pairsGiven) {
      if (options.compare.maxSlowdownPercent)
        throw Fatal(kExitError,
                    "--max-slowdown needs --baseline, or the pairs of an interleaved run");
      if (options.alphaGiven)
        throw Fatal(kExitError, "--alpha needs --baseline, or the pairs of an interleaved run");
    }
    // Without pairs, the smallest shift and the leave for inconclusive tests only qualify
    // --max-slowdown. So --baseline with --min-shift-ms alone is refused, while the same options
    // with pair files at hand are accepted.
    if (!options.compare.maxSlowdownPercent && !pairsGiven) {
      if (options.minShiftGiven) throw Fatal(kExitError, "--min-shift-ms needs --max-slowdown");
      if (options.compare.allowInconclusive)
        throw Fatal(kExitError, "--allow-inconclusive needs --max-slowdown");
    }
  }

  // The run files, with the tests the workspace expects, read into the model
  // and their replies compared.
  void readRuns() {
    // Must come before the timing gates and the history, which work on the tests it puts into the
    // model.
    std::vector<WorkspaceCheck> workspaces = readWorkspaces();
    std::vector<std::string> expectedKeys;
    for (const WorkspaceCheck& workspace : workspaces)
      for (const std::string& prefix : workspace.argumentCandidates)
        for (const std::string& name : workspace.names)
          expectedKeys.push_back(testKey(prefix, name));
    loadRuns(options.sources, workDir, expectedKeys, model, inputs);
    // Set before analyze, which gets its settings for comparing replies through the model.
    model.comparedHeaders = options.headers;
    model.compare = options.replyCompare;
    model.learnMasks = options.learnMasks.has_value();
    analyze(model, masks, workspaces, [this](const fs::path& path) { return readReply(path); });
  }

  // The durations against their limits, the baseline and the pairs of an
  // interleaved run.
  void gateTimings(std::vector<Threshold> thresholds) {
    // Replaces the limits' test names by keys where needed, which takes the loaded model; the
    // check after it relies on that.
    thresholds = thresholdsByKey(std::move(thresholds), model);
    checkThresholdTests(thresholds, model);
    std::optional<BaselineRun> baseline;
    std::vector<TestDurations> baselineDurations;
    // Without --baseline both baseline and baselineDurations stay empty, and applyTimingGates
    // still runs, since the limits have to be applied either way.
    if (options.baseline) {
      baseline.emplace();
      baseline->source = *options.baseline;
      try {
        baselineDurations = loadBaseline(*options.baseline, workDir, model.problems, inputs,
                                         baseline->metricsFiles);
      } catch (const Fatal& e) {
        // Thrown again with the option's name in front, so that a bad earlier run is not mistaken
        // for a problem in the run being reported. The exit code is kept.
        throw Fatal(e.code(), "--baseline: " + e.message());
      }
    }
    applyTimingGates(model, std::move(thresholds), std::move(baseline), baselineDurations,
                     options.compare);
    PairedOptions pairedOptions;
    pairedOptions.alpha = options.compare.alpha;
    pairedOptions.maxSlowdownPercent = options.compare.maxSlowdownPercent;
    pairedOptions.minShiftMs = options.compare.minShiftMs;
    pairedOptions.allowInconclusive = options.compare.allowInconclusive;
    // Called whether or not --paired was given, as an interleaved run is recognised by its own
    // files. An empty result means there are no pairs, and model.paired then stays unset.
    std::optional<PairedRun> paired =
        analyzePairs(model, PairSource{options.paired}, pairedOptions, workDir, inputs,
                     [this](const fs::path& path) { return readReply(path); });
    if (paired) model.paired = std::make_shared<const PairedRun>(std::move(*paired));
  }

  // No file named for two outputs, which would leave only the last.
  void checkOutputNames() const {
    // Compares each pair of outputs once, by name and by file. The names are needed as well,
    // because sameFile cannot match files that do not exist yet. Runs before anything is written
    // or added to the history.
    std::vector<std::string> outputs;
    for (const auto* o : {&options.html, &options.junit, &options.json, &options.markdown,
                          &options.learnMasks, &options.history})
      if (*o && **o != "-") outputs.push_back(**o);
    // The summary brings a second file, whose name follows from its own, so another output could
    // clash with a name the user never typed.
    if (options.json && *options.json != "-") outputs.push_back(jsonSamplesFileFor(*options.json));
    for (size_t i = 0; i < outputs.size(); ++i)
      for (size_t k = 0; k < i; ++k)
        if (outputs[i] == outputs[k] || sameFile(resolve(outputs[i]), resolve(outputs[k])))
          throw Fatal(kExitError, outputs[i] + ": named for two outputs");
  }

  // The --learn-masks file, and how many masks it holds.
  std::string learnedMasksFile(size_t& count) const {
    std::vector<LearnedTest> learned;
    for (const TestReport& t : model.tests) {
      learned.push_back({displayText(t.key), t.learned});
      // Adds to count without clearing it first; the caller must pass it in as 0.
      count += t.learned.size();
    }
    std::string runs;
    for (const RunDir& run : model.runs) runs += (runs.empty() ? "" : ", ") + run.label;
    return formatLearnedMasks(
        learned, "Masks that quenda-report --learn-masks learned from the play run in " +
                     displayText(runs) +
                     ": each hides a token that varied\nbetween the replays. Review "
                     "them, then pass this file with --ignore-file.");
  }

  // Every file asked for; returns the lines that tell which were written.
  std::string writeOutputs() {
    // Runs after judgeByHistory, so that the files show its verdict as well. A failure throws, and
    // files written before it stay in place.
    std::string wrote;
    if (options.html) {
      writeFile(*options.html, renderHtmlPage(model));
      wrote += "Wrote " + *options.html + "\n";
    }
    if (options.junit) {
      writeFile(*options.junit, renderJunit(model));
      wrote += "Wrote " + *options.junit + "\n";
    }
    if (options.markdown) {
      writeFile(*options.markdown, renderMarkdown(model));
      wrote += "Wrote " + *options.markdown + "\n";
    }
    if (options.learnMasks) {
      // The count is filled while the argument of writeFile is made, so it is ready for the line
      // below.
      size_t count = 0;
      writeFile(*options.learnMasks, learnedMasksFile(count));
      wrote += "Wrote " + *options.learnMasks + " (" + plural(count, "mask", "masks") + ")\n";
    }
    if (options.json && *options.json != "-") {
      // Written as it is made: at a hundred thousand tests the text alone
      // is some hundreds of megabytes. The samples, most of it, go to a
      // file of their own beside the summary, which names it; that file is
      // in place before the summary that names it.
      const std::string samplesName = jsonSamplesFileFor(*options.json);
      // Both names are checked before a byte of either is written. Until its commit, neither file
      // takes the place of an earlier one.
      AtomicFile file(checkedOutput(*options.json).string());
      AtomicFile samplesFile(checkedOutput(samplesName).string());
      file.syncOnCommit();
      samplesFile.syncOnCommit();
      std::string reason, samplesReason;
      const JsonSamplesFile samples{
          fs::path(samplesName).filename().string(),
          [&](std::string_view piece) { return samplesFile.write(piece, samplesReason); }};
      // One pass over the model feeds both files: the summary through the first callback, the
      // samples through the one in samples. Each returns false when its write fails.
      bool written = renderJson(
          model, QUENDA_VERSION, [&](std::string_view piece) { return file.write(piece, reason); },
          &samples);
      // The samples are looked at first. A failed write there may also make renderJson return
      // false, and the message would then blame the summary with an empty reason. The summary is
      // committed only after the samples are.
      if (!samplesReason.empty() || (written && !samplesFile.commit(samplesReason)))
        throw Fatal(kExitError, samplesName + ": cannot write: " + samplesReason);
      if (!written || !file.commit(reason))
        throw Fatal(kExitError, *options.json + ": cannot write: " + reason);
      wrote += "Wrote " + samplesName + "\nWrote " + *options.json + "\n";
    }
    return wrote;
  }

  // The tables, the verdict and the diffs (or the JSON) on standard output.
  void printReport(const std::string& wrote) {
    // With --json - nothing but the JSON goes to standard output: the tables, the diffs and the
    // "Wrote" lines would make it unreadable as JSON.
    if (options.json && *options.json == "-") {
      // Returning the stream's state tells renderJson when the reader has gone or the write
      // failed.
      renderJson(model, QUENDA_VERSION, [this](std::string_view piece) {
        out << piece;
        return static_cast<bool>(out);
      });
    } else {
      out << formatSummaryTable(model);
      out << formatPhaseTable(model);
      if (options.perUser) out << formatPerUserTable(model);
      if (model.baseline) out << formatComparison(model.baseline->comparison);
      if (model.paired) out << formatPaired(*model.paired);
      out << formatHistory(model);
      out << formatVerdict(model);
      if (options.diff) out << diffs();
      out << wrote;
    }
    out.flush();
  }

  // Refuses the options that would have no effect without --history, before any input is read.
  void checkHistoryOptions() const {
    if (options.history) return;
    // Tests whether the option was given, not its value, so an empty --history-settings is refused
    // too.
    for (const auto& [given, name] :
         {std::pair{options.historyKey.has_value(), "--history-key"},
          std::pair{options.historyRun.has_value(), "--history-run"},
          std::pair{options.historySettings.has_value(), "--history-settings"},
          std::pair{options.historyTimeout.has_value(), "--history-timeout"}})
      if (given) throw Fatal(kExitError, std::string(name) + " needs --history");
  }

  // This run added to its history and judged against it.
  void judgeByHistory() {
    if (!options.history) return;
    HistoryOptions h;
    h.shown = *options.history;
    // A PostgreSQL location is passed on untouched; taking it as a path would put workDir in front
    // of it. The text as typed is kept in shown.
    h.store = history::isPostgresLocation(*options.history) ? *options.history
                                                             : resolve(*options.history).string();
    if (options.historyKey) {
      h.key = *options.historyKey;
    } else {
      // With two workspaces the first one names the history. The directory is left out, so
      // "a/shop.txt" and "b/shop.txt" share the key "shop.txt" unless --history-key tells them
      // apart.
      h.key = !options.workspaces.empty()
                  ? fs::path(options.workspaces.front()).filename().string()
                  : "default";
      // A key given by option was checked as it was parsed, but a file name has not been checked
      // yet.
      if (std::string bad = history::badName("the workspace's file name", h.key); !bad.empty())
        throw Fatal(kExitError, "--history: " + bad + "; give a key with --history-key");
    }
    if (options.historyRun) {
      h.runId = *options.historyRun;
    } else {
      const std::string stamp = utcTime(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ");
      // The process id keeps apart runs that one host starts within the same second.
      h.runId = stamp + "-" + hostName() + "-" + std::to_string(getpid());
      // A host name that badName refuses is dropped rather than ending the report, as the user did
      // not choose this id.
      if (!history::badName("", h.runId).empty()) h.runId = stamp + "-" + std::to_string(getpid());
    }
    h.settings = options.historySettings.value_or("");
    h.timeout = options.historyTimeout.value_or(std::chrono::seconds(60));
    h.version = QUENDA_VERSION;
    if (!options.workspaces.empty()) {
      h.workspaceHash = workspaceHash;
    } else {
      // Without a workspace the set of tests stands in for it. The keys are sorted, so the order
      // of the tests does not matter, and each ends in a newline, so that "ab" and "c" do not join
      // to the same text as "a" and "bc".
      std::vector<std::string> keys;
      for (const TestReport& t : model.tests) keys.push_back(t.key);
      std::sort(keys.begin(), keys.end());
      std::string joined;
      for (const std::string& key : keys) joined += key + "\n";
      h.workspaceHash = fingerprint(joined);
    }
    applyHistory(model, h);
  }

  // The option checks come first, so a wrong combination is reported before long reading. Masks
  // and limits are read before the runs, which makes a damaged file of either fail early too. All
  // reading precedes the writing, as checkedOutput needs the full list of inputs.
  int execute() {
    checkComparisonOptions();
    checkHistoryOptions();
    readMasks();
    std::vector<Threshold> thresholds = readThresholdOptions();
    readRuns();
    gateTimings(std::move(thresholds));
    // Must stay before judgeByHistory: a clash of names should end the report before this run is
    // added to the store.
    checkOutputNames();
    judgeByHistory();
    // Every file first: a reader of standard output that goes away early
    // must not cost the files.
    std::string wrote = writeOutputs();
    for (const std::string& problem : model.problems) err << problem << "\n";
    err.flush();
    printReport(wrote);
    // A history that could not be used does not cost the report, which is already printed, but the
    // exit code still tells of it.
    if (model.history && !model.history->problem.empty()) {
      printError(err, kProgram, model.history->problem);
      return kExitError;
    }
    // Damaged inputs outrank the verdict: a run with problems and a failed test exits with
    // kExitError, with or without --check.
    if (!model.problems.empty()) return kExitError;
    return options.check && !model.passed() ? kExitFailed : kExitOk;
  }
};

}  // namespace

// The namespace is spelt out because this function has the same name and would hide the template
// of the outer namespace.
std::vector<std::string> usageMismatches() { return quenda::usageMismatches<Options>(kOptions); }

// True when the text was written or the reader closed its end; otherwise error gets the system's
// words for the code that writeAll returned.
bool writeOutput(int fd, std::string_view text, std::string& error) {
  int code = writeAll(fd, text);
  if (code == 0 || code == EPIPE) return true;  // EPIPE: the reader has all it wanted
  error = std::strerror(code);
  return false;
}

// Runs the tool without touching the process's own arguments or streams: everything comes in as
// parameters, and the exit code is returned.
int runReport(const std::vector<std::string>& args, const fs::path& workDir, std::ostream& out,
              std::ostream& err) {
  Options options;
  std::string error;
  if (!parseOptions(args, options, error)) {
    printError(err, kProgram, error);
    err << usageText();
    return kExitError;
  }
  // Looked at only after all the arguments were accepted, so a wrong option beside --help is still
  // an error. When both are given, --help wins over --version.
  if (options.help) {
    out << usageText();
    return kExitOk;
  }
  if (options.version) {
    out << "quenda-report " << QUENDA_VERSION << "\n";
    return kExitOk;
  }
  // Declared outside the try block so that the handler can still reach the model of a report that
  // was cut short. It is empty if making the Run itself failed.
  std::optional<Run> run;
  try {
    run.emplace(Run{options, workDir, out, err, {}, {}, {}, {}, {}});
    return run->execute();
  } catch (const Fatal& fatal) {
    // The report ends with what was found so far, and the message.
    if (run)
      for (const std::string& problem : run->model.problems) err << problem << "\n";
    printError(err, kProgram, fatal.message());
    return fatal.code();
  } catch (const std::bad_alloc&) {
    // This handler and the next print their message and fall through to the return of kExitError
    // at the end; only Fatal carries a code of its own.
    printError(err, kProgram, "out of memory; are the inputs the files of a play run?");
  } catch (const std::exception& e) {
    printError(err, kProgram, e.what());
  }
  return kExitError;
}

}  // namespace quenda::report
