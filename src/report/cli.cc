/*
 * Turns a command line into a report and an exit code. The arguments become one Options value,
 * which a Run then reads but does not change. Its execute method checks option combinations, reads
 * masks, limits and workspace, loads and analyzes the runs, applies the timing gates and the pair
 * analysis, and only then writes files and prints. The stages share one ReportModel that the
 * renderers read at the end, so their order matters. A list of the files read grows along the way
 * and protects them from being overwritten. Option and input errors travel as exceptions and end
 * in the error exit code.
 */
#include "report/cli.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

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
#include "report/paired.h"
#include "report/stats/thresholds.h"
#include "report/report_model.h"
#include "report/run_inputs.h"
#include "report/render/table.h"
#include "report/timing_gates.h"
#include "runfiles/run_files.h"
#include "runfiles/workspace.h"
#include "util/atomic_file.h"
#include "util/fd.h"
#include "util/message.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: quenda-report [OPTIONS] [RUN_DIR ...]\n"
    "Reports what play runs found: per test its replays, changed lines and durations,\n"
    "and a verdict. Each RUN_DIR (default the current directory) holds a play run's\n"
    "TestResults.txt, its PerformanceMetrics-*.txt (one per user) and its reply files.\n"
    "  --workspace FILE     the workspace file: every test of it must have its replays\n"
    "  --iterations N       replays per test and user (default the most in the metrics)\n"
    "  --workspace-arg ARG  the workspace argument the play run was given (default FILE,\n"
    "                       or its file name when only that fits the run files)\n"
    "  --ignore REGEX       mask every match of REGEX in every test's replies\n"
    "  --ignore-for TEST REGEX  the same for one test (its key, as the table shows it)\n"
    "  --ignore-file FILE   masks from FILE: one RE2 pattern a line, # comments,\n"
    "                       a line [TEST] starts the patterns for that test only\n"
    "  --header NAME        compare the reply header NAME with the recording's too\n"
    "                       (repeatable; the status, the final URL and Content-Type\n"
    "                       always are)\n"
    "  --compare=lines      compare JSON replies by lines too, not as canonical JSON\n"
    "  --learn-masks FILE   write masks for what varied between the replays to FILE\n"
    "  --diff               print a unified diff of every test whose replies differ\n"
    "  --per-user           print each test's figures per user as well\n"
    "  --html FILE          write a self-contained HTML page\n"
    "  --junit FILE         write JUnit XML: one testsuite per run, one testcase per test\n"
    "  --json FILE          write the whole summary as JSON (- for standard output)\n"
    "  --markdown FILE      write the verdict, failing tests, baseline and paired tables as\n"
    "                       GitHub-flavoured Markdown (for $GITHUB_STEP_SUMMARY)\n"
    "  --check              exit with 1 when a test failed or missed replays\n"
    "  --max STAT=MS        fail a test whose STAT (min, median, p90, p99 or max, over\n"
    "                       all users) is over MS; TEST:STAT=MS for one test (repeatable)\n"
    "  --max-file FILE      the same limits from FILE, one a line, # comments\n"
    "  --baseline PATH      compare the durations with an earlier run: its metrics file,\n"
    "                       or its run directory (every PerformanceMetrics-*.txt pooled)\n"
    "  --alpha P            the significance level of the comparison (default 0.05)\n"
    "  --max-slowdown PERCENT  fail a test whose median is significantly slower than\n"
    "                       the baseline's (or whose new side is slower than its old\n"
    "                       side's, in an interleaved run) by more than PERCENT\n"
    "  --paired OLD_ARG NEW_ARG  test the replays of the two workspace arguments as\n"
    "                       pairs (found by themselves in the Pairs-*.jsonl of an\n"
    "                       interleaved run)\n"
    "  --min-shift-ms MS    ... and by at least MS ms of shift (default 1)\n"
    "  --allow-inconclusive  a test the comparison cannot judge is a note, not a failure\n"
    "  --results FILE, --metrics FILE (repeatable), --replies DIR\n"
    "                       the files of one run, named one by one instead of RUN_DIR\n"
    "  --version, --help\n"
    "Exit codes: 0 passed (or no --check), 1 --check found a failure, 2 the inputs\n"
    "cannot be read or are damaged, or an option is wrong.\n";

// One masking option, kept unread until readMasks. The kind decides whether value is a pattern or
// the name of a file of patterns. No test means the mask is for every test. The source names the
// option in messages about a pattern; for a file it stays empty, because the file name takes that
// role.
struct MaskOption {
  enum Kind { kPattern, kFile } kind;
  std::optional<std::string> test;
  std::string value;
  std::string source;
};

// --max or --max-file, kept in the order given: the last limit that names a
// test wins.
struct ThresholdOption {
  // True when value names a file of limits, false when it is the text of one limit that
  // parseOptions has already parsed once with success.
  bool file = false;
  std::string value;
};

// The parsed command line. Optional members tell an option that was not given from one given with
// an empty value. Options held in vectors accumulate when repeated; for the others the last one
// given wins.
struct Options {
  RunSources sources;
  std::vector<ThresholdOption> thresholds;
  std::optional<std::string> baseline;
  std::optional<std::pair<std::string, std::string>> paired;  // --paired OLD_ARG NEW_ARG
  CompareOptions compare;
  // The alpha and the minimum shift in compare hold a usable value even when not given, so these
  // flags are the only way for execute to tell that the user asked for them and to reject them
  // where they would have no effect.
  bool alphaGiven = false, minShiftGiven = false;
  std::optional<std::string> workspace, workspaceArg, html, junit, json, markdown;
  std::optional<int64_t> iterations;
  std::vector<MaskOption> masks;
  std::vector<std::string> headers;  // --header
  bool diff = false, perUser = false, check = false, help = false, version = false;
  CompareMode replyCompare = CompareMode::kAuto;
  std::optional<std::string> learnMasks;
};

// Thrown for a problem that ends the run with exit code 2.
struct Failure {
  std::string message;
};

// The whole text must be the number: from_chars stops at the first other character, so "12x"
// leaves end short of the text and is refused. Empty text, a leading plus or space and a value too
// large for int64_t give an error code, and the range test refuses 0 and negative numbers.
int64_t parseIterations(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxIterations)
    throw Failure{"--iterations \"" + displayText(text) +
                  "\" is not a positive integer of at most " + std::to_string(kMaxIterations)};
  return value;
}

// Walks the arguments once, left to right, and throws Failure at the first one that is wrong. It
// checks each option by itself; whether options fit together is left to execute, since that can
// depend on the files in the run directories.
Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  bool onlyDirs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    // A lone "-" and an empty argument count as run directories, as does everything after "--",
    // even if it starts with a dash.
    if (onlyDirs || arg.empty() || arg[0] != '-' || arg == "-") {
      options.sources.runDirs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyDirs = true;
      continue;
    }
    bool hasValue = false;
    // Splits at the first equals sign, so "--max=p90=200" becomes the option "--max" with the
    // value "p90=200". The value has to be copied out before arg is cut short. Arguments with a
    // single dash are not split.
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    // Gives the text after the equals sign or else consumes the next argument, moving the loop
    // index past it. It must therefore run at most once per option. The next argument is taken
    // whatever it looks like: "--html --check" names an output file "--check".
    auto takeValue = [&]() {
      if (hasValue) return value;
      if (i + 1 >= args.size()) throw Failure{arg + " needs a value"};
      return args[++i];
    };
    if (arg == "--results") {
      options.sources.results = takeValue();
    } else if (arg == "--metrics") {
      options.sources.metrics.push_back(takeValue());
    } else if (arg == "--replies") {
      options.sources.replies = takeValue();
    } else if (arg == "--html") {
      options.html = takeValue();
    } else if (arg == "--markdown") {
      options.markdown = takeValue();
    } else if (arg == "--junit") {
      options.junit = takeValue();
    } else if (arg == "--json") {
      options.json = takeValue();
    } else if (arg == "--workspace") {
      options.workspace = takeValue();
    } else if (arg == "--workspace-arg") {
      options.workspaceArg = takeValue();
    } else if (arg == "--iterations") {
      options.iterations = parseIterations(takeValue());
    } else if (arg == "--max") {
      std::string given = takeValue(), error;
      Threshold parsed;
      if (!parseThreshold(given, parsed, error)) throw Failure{"--max: " + error};
      // Only the text is stored, although it was just parsed: the early parse makes a bad limit
      // fail as a usage error, before any file is read. readThresholdOptions parses it again, in
      // its place among the limit files.
      options.thresholds.push_back({false, given});
    } else if (arg == "--max-file") {
      options.thresholds.push_back({true, takeValue()});
    } else if (arg == "--baseline") {
      options.baseline = takeValue();
    } else if (arg == "--alpha") {
      std::string error;
      if (!parseAlpha(takeValue(), options.compare.alpha, error))
        throw Failure{"--alpha: " + error};
      options.alphaGiven = true;
    } else if (arg == "--max-slowdown") {
      std::string error;
      double percent = 0;
      if (!parsePercent(takeValue(), percent, error)) throw Failure{"--max-slowdown: " + error};
      options.compare.maxSlowdownPercent = percent;
    } else if (arg == "--header") {
      std::string name = takeValue();
      if (name.empty() || name.find_first_of(": \t\r\n") != std::string::npos)
        throw Failure{"--header takes the name of a reply header, such as Cache-Control, not \"" +
                      displayText(name) + "\""};
      options.headers.push_back(name);
    } else if (arg == "--min-shift-ms") {
      std::string error;
      if (!parseMs(takeValue(), options.compare.minShiftMs, error))
        throw Failure{"--min-shift-ms: " + error};
      options.minShiftGiven = true;
    } else if (arg == "--compare") {
      std::string mode = takeValue();
      if (mode != "auto" && mode != "lines")
        throw Failure{"--compare \"" + displayText(mode) + "\" is neither auto nor lines"};
      options.replyCompare = mode == "lines" ? CompareMode::kLines : CompareMode::kAuto;
    } else if (arg == "--learn-masks") {
      options.learnMasks = takeValue();
    } else if (arg == "--ignore") {
      options.masks.push_back({MaskOption::kPattern, std::nullopt, takeValue(), "--ignore"});
    } else if (arg == "--ignore-file") {
      options.masks.push_back({MaskOption::kFile, std::nullopt, takeValue(), ""});
    } else if (arg == "--paired") {
      // Two arguments of their own, as the workspace arguments may hold any
      // character.
      if (hasValue || i + 2 >= args.size())
        throw Failure{"--paired takes two arguments: OLD_ARG NEW_ARG"};
      options.paired = std::pair{args[i + 1], args[i + 2]};
      i += 2;
      if (options.paired->first == options.paired->second)
        throw Failure{"--paired names the same workspace argument twice"};
    } else if (arg == "--ignore-for") {
      // Two arguments of their own: a test key may hold any character, so no
      // separator within one argument could be told from the key.
      if (hasValue || i + 2 >= args.size())
        throw Failure{"--ignore-for takes two arguments: TEST REGEX"};
      std::string test = args[i + 1], pattern = args[i + 2];
      i += 2;
      options.masks.push_back({MaskOption::kPattern, test, pattern, "--ignore-for"});
    } else if (hasValue) {
      throw Failure{arg + " takes no value"};
    } else if (arg == "--diff") {
      options.diff = true;
    } else if (arg == "--per-user") {
      options.perUser = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--allow-inconclusive") {
      options.compare.allowInconclusive = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      throw Failure{"unknown argument \"" + displayText(arg) + "\""};
    }
  }
  return options;
}

// Compares the files themselves, not their names, so two spellings of a path or a link to the file
// count as the same. An error gives false, which covers an output that does not exist yet.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The state of one report. The references must outlive it, which holds as runReport creates it on
// its own stack. The model and the inputs are filled step by step by execute, and after an
// exception runReport still reads the problems gathered in the model.
struct Run {
  const Options& options;
  const fs::path& workDir;
  std::ostream& out;
  std::ostream& err;
  ReportModel model;
  MaskSet masks;
  std::vector<fs::path> inputs;  // every file read, which no output may replace

  // An absolute name replaces workDir entirely, as the path operator works that way; a relative
  // one is appended to it.
  fs::path resolve(const std::string& name) const { return workDir / name; }

  // Adds the masks in command-line order and stops at the first that is refused. A mask file is
  // recorded as an input once read, so a later --learn-masks with the same name cannot replace it.
  void readMasks() {
    for (const MaskOption& m : options.masks) {
      std::string error;
      if (m.kind == MaskOption::kPattern) {
        if (!masks.add(m.value, m.test, m.source, error)) throw Failure{error};
      } else {
        std::string text = readRequiredInput(resolve(m.value), m.value);
        inputs.push_back(resolve(m.value));
        if (!masks.addFile(text, m.value, error)) throw Failure{error};
      }
    }
  }

  // Expands files and single limits into one list in command-line order, which the rule that the
  // last limit wins depends on. For "--max A --max-file F --max B" the result is A, the limits of
  // F, then B.
  std::vector<Threshold> readThresholdOptions() {
    std::vector<Threshold> thresholds;
    for (const ThresholdOption& option : options.thresholds) {
      if (!option.file) {
        Threshold threshold;
        std::string error;
        parseThreshold(option.value, threshold, error);  // checked with the options
        thresholds.push_back(std::move(threshold));
        continue;
      }
      std::string text = readRequiredInput(resolve(option.value), option.value);
      inputs.push_back(resolve(option.value));
      std::vector<std::string> problems;
      for (Threshold& t : readThresholds(text, option.value, problems))
        thresholds.push_back(std::move(t));
      // The bad lines of one file are joined into one message, one per line, so the user sees them
      // together. A later limit file is not reached then.
      if (!problems.empty()) {
        std::string message = problems.front();
        for (size_t i = 1; i < problems.size(); ++i) message += "\n" + problems[i];
        throw Failure{message};
      }
    }
    return thresholds;
  }

  // A limit for a test that the run does not have would never be checked: a
  // misspelt name must not pass the gate.
  static void checkThresholdTests(const std::vector<Threshold>& thresholds,
                                  const ReportModel& model) {
    std::vector<std::string> keys;
    for (const TestReport& t : model.tests) keys.push_back(t.key);
    // Only limits that name a test absent from the model come back, which is why t.test can be
    // dereferenced below. The model must be complete by now, and the limits already matched to its
    // keys.
    std::vector<Threshold> other = thresholdsForOtherTests(thresholds, keys);
    if (other.empty()) return;
    std::string message;
    for (const Threshold& t : other)
      message += (message.empty() ? "" : "\n") + displayText(t.origin) +
                 ": no test \"" + displayText(*t.test) + "\" in the run files" +
                 (model.completeness.checked ? " or the workspace" : "") +
                 "; name a test by its key as the table shows it";
    throw Failure{message};
  }

  // Returns nothing without --workspace, after refusing the two options that only refine it.
  // Otherwise it gives the test names that must appear and the prefixes under which the run files
  // may list them; execute combines both into keys.
  std::optional<WorkspaceCheck> readWorkspace() {
    if (!options.workspace) {
      if (options.iterations) throw Failure{"--iterations needs --workspace"};
      if (options.workspaceArg) throw Failure{"--workspace-arg needs --workspace"};
      return std::nullopt;
    }
    const std::string& file = *options.workspace;
    std::string text = readRequiredInput(resolve(file), file);
    inputs.push_back(resolve(file));
    WorkspaceCheck check;
    check.file = file;
    std::vector<TestEntry> tests;
    std::string error;
    if (!workspaceTests(text, tests, error)) throw Failure{file + ": " + error};
    for (const TestEntry& test : tests) check.names.push_back(test.name);
    if (options.workspaceArg) {
      check.argumentCandidates = {*options.workspaceArg};
    } else {
      // The run files may carry the workspace as the full name or as the bare file name. For
      // "ws/a.json" both "ws/a.json" and "a.json" are candidates; for "a.json" there is one, as
      // the second would repeat it.
      check.argumentCandidates = {file};
      std::string name = fs::path(file).filename().string();
      if (!name.empty() && name != file) check.argumentCandidates.push_back(name);
    }
    check.iterations = options.iterations;
    return check;
  }

  // Passed as a callback to analyze and analyzePairs. A reply that cannot be read is no exception
  // here: the status and the reason go back to the caller. Only a file that was really read joins
  // the inputs.
  ReplyFile readReply(const fs::path& path) {
    ReplyFile file;
    file.status = readInputFile(path, file.bytes, file.reason);
    if (file.status == InputStatus::kRead) inputs.push_back(path);
    return file;
  }

  // Call this only after all reading is done, as it can protect only the files already in inputs.
  // The check compares files, so an output that reaches an input through a link is refused too.
  void writeFile(const std::string& name, const std::string& bytes) {
    fs::path path = resolve(name);
    for (const fs::path& input : inputs)
      if (sameFile(path, input))
        throw Failure{name + ": is one of the files read; not overwritten"};
    // Written whole or not at all, so that a reader never sees half a file,
    // and on the disk before it replaces the earlier one.
    std::string reason;
    if (!writeFileDurably(path.string(), bytes, "", reason))
      throw Failure{name + ": cannot write: " + reason};
  }

  // Whether a run directory holds the pair records of an interleaved run.
  bool hasPairFiles() const {
    std::vector<fs::path> dirs;
    // Without run directories the pairs are looked for beside the results file, be it the one
    // given or the default name in workDir.
    if (options.sources.runDirs.empty())
      dirs.push_back((workDir / options.sources.results.value_or(std::string(kResultsFile)))
                         .parent_path());
    for (const std::string& dir : options.sources.runDirs) dirs.push_back(workDir / dir);
    for (const fs::path& dir : dirs) {
      std::error_code ec;
      // A directory that cannot be opened or read on counts as having no pairs, without a message.
      // An empty file does not count. The test of ec after file_size is needed because a failed
      // call returns the largest value, which would pass as greater than 0.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (isPairRecordsFileName(it->path().filename().string()) &&
            it->file_size(ec) > 0 && !ec)
          return true;
    }
    return false;
  }

  // Joins the diffs by test and then by run, leaving out those without hunks. The run's label is
  // put before the file names only when there are several runs, where the same name could
  // otherwise mean different files.
  std::string diffs() const {
    std::string text;
    bool severalRuns = model.runs.size() > 1;
    for (const TestReport& t : model.tests)
      for (const RunFigures& r : t.runs) {
        if (!r.diff || r.diff->hunks.empty()) continue;
        std::string dir = severalRuns ? model.runs[r.run].label + "/" : "";
        const char* as = r.diff->json ? " (as JSON)" : "";
        text += "\n" + formatUnifiedDiff(r.diff->hunks, dir + r.diff->oldName + as,
                                         dir + r.diff->newName + as);
      }
    return text;
  }

  // Runs the stages in a fixed order: option checks, reading, analysis, gates, output. Everything
  // that can throw Failure for an option or input comes before the first file is written. A failed
  // write leaves the files before it in place and skips the printed report.
  int execute() {
    // Checked once the pairs are known: an interleaved run needs no option.
    bool pairsGiven = options.paired || hasPairFiles();
    // The comparison options need something to compare with. They are refused rather than ignored,
    // so that a gate the user asked for is not silently left out.
    if (!options.baseline && !pairsGiven) {
      if (options.compare.maxSlowdownPercent)
        throw Failure{"--max-slowdown needs --baseline, or the pairs of an interleaved run"};
      if (options.alphaGiven)
        throw Failure{"--alpha needs --baseline, or the pairs of an interleaved run"};
    }
    // These two only tune the slowdown gate, so a baseline alone is not enough: "--baseline B
    // --min-shift-ms 5" is refused in a run without pairs, while adding --max-slowdown makes it
    // valid.
    if (!options.compare.maxSlowdownPercent && !pairsGiven) {
      if (options.minShiftGiven) throw Failure{"--min-shift-ms needs --max-slowdown"};
      if (options.compare.allowInconclusive)
        throw Failure{"--allow-inconclusive needs --max-slowdown"};
    }
    readMasks();
    std::vector<Threshold> thresholds = readThresholdOptions();
    std::optional<WorkspaceCheck> workspace = readWorkspace();
    // Each candidate prefix is paired with each test name, so 2 prefixes and 3 tests give 6 keys.
    // They are passed to loadRuns before it is known which prefix the run files use.
    std::vector<std::string> expectedKeys;
    if (workspace)
      for (const std::string& prefix : workspace->argumentCandidates)
        for (const std::string& name : workspace->names)
          expectedKeys.push_back(testKey(prefix, name));
    loadRuns(options.sources, workDir, expectedKeys, model, inputs);
    // These settings steer the analysis and have to be in the model before analyze is called.
    model.comparedHeaders = options.headers;
    model.compare = options.replyCompare;
    model.learnMasks = options.learnMasks.has_value();
    analyze(model, masks, workspace, [this](const fs::path& path) { return readReply(path); });
    // Rewrites the limits against the model's tests first, so the check after it and the timing
    // gates work on the same form of the names.
    thresholds = thresholdsByKey(std::move(thresholds), model);
    checkThresholdTests(thresholds, model);
    std::optional<BaselineRun> baseline;
    std::vector<TestDurations> baselineDurations;
    if (options.baseline) {
      baseline.emplace();
      baseline->source = *options.baseline;
      // Only this call gets the option's name added to its errors, so the user can tell a bad
      // baseline from a bad run file. Problems that do not stop the load are added to the model
      // and lead to exit code 2 at the end.
      try {
        baselineDurations = loadBaseline(*options.baseline, workDir, model.problems, inputs,
                                         baseline->metricsFiles);
      } catch (const InputError& e) {
        throw Failure{"--baseline: " + e.message};
      }
    }
    // The limits and the baseline are moved away here and must not be used afterwards; the
    // comparison is read from the model from now on.
    applyTimingGates(model, std::move(thresholds), std::move(baseline), baselineDurations,
                     options.compare);
    PairedOptions pairedOptions;
    pairedOptions.alpha = options.compare.alpha;
    pairedOptions.maxSlowdownPercent = options.compare.maxSlowdownPercent;
    pairedOptions.minShiftMs = options.compare.minShiftMs;
    pairedOptions.allowInconclusive = options.compare.allowInconclusive;
    std::optional<PairedRun> paired =
        analyzePairs(model, PairSource{options.paired}, pairedOptions, workDir, inputs,
                     [this](const fs::path& path) { return readReply(path); });
    if (paired) model.paired = std::make_shared<const PairedRun>(std::move(*paired));

    std::vector<std::string> outputs;
    for (const auto* o :
         {&options.html, &options.junit, &options.json, &options.markdown, &options.learnMasks})
      if (*o && **o != "-") outputs.push_back(**o);
    // Each pair is compared once, before anything is written. The names are compared as text first
    // because sameFile gives false for files that do not exist yet, so two equal new names would
    // slip through.
    for (size_t i = 0; i < outputs.size(); ++i)
      for (size_t k = 0; k < i; ++k)
        if (outputs[i] == outputs[k] || sameFile(resolve(outputs[i]), resolve(outputs[k])))
          throw Failure{outputs[i] + ": named for two outputs"};

    // Every file first: a reader of standard output that goes away early
    // must not cost the files.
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
    // Every test gets an entry, even one with nothing learned, while the count in the note adds up
    // the masks alone: tests with 2, 0 and 1 masks are reported as 3.
    if (options.learnMasks) {
      std::vector<LearnedTest> learned;
      size_t count = 0;
      for (const TestReport& t : model.tests) {
        learned.push_back({displayText(t.key), t.learned});
        count += t.learned.size();
      }
      std::string runs;
      for (const RunDir& run : model.runs) runs += (runs.empty() ? "" : ", ") + run.label;
      writeFile(*options.learnMasks,
                formatLearnedMasks(
                    learned, "Masks that quenda-report --learn-masks learned from the play run in " +
                                 displayText(runs) +
                                 ": each hides a token that varied\nbetween the replays. Review "
                                 "them, then pass this file with --ignore-file."));
      wrote += "Wrote " + *options.learnMasks + " (" + plural(count, "mask", "masks") + ")\n";
    }
    bool jsonToStdout = options.json && *options.json == "-";
    if (options.json && !jsonToStdout) {
      writeFile(*options.json, renderJson(model, QUENDA_VERSION));
      wrote += "Wrote " + *options.json + "\n";
    }

    // Problems go out and are flushed before the report, so they are seen even if writing the
    // report stalls or stops.
    for (const std::string& problem : model.problems) err << problem << "\n";
    err.flush();
    if (jsonToStdout) {
      out << renderJson(model, QUENDA_VERSION);
    } else {
      out << formatSummaryTable(model);
      out << formatPhaseTable(model);
      if (options.perUser) out << formatPerUserTable(model);
      if (model.baseline) out << formatComparison(model.baseline->comparison);
      if (model.paired) out << formatPaired(*model.paired);
      out << formatVerdict(model);
      if (options.diff) out << diffs();
      out << wrote;
    }
    out.flush();
    // Problems outrank the verdict: a run with damaged input returns the error code with or
    // without --check, even when all tests passed. A failed verdict changes the exit code only
    // with --check.
    if (!model.problems.empty()) return kExitError;
    return options.check && !model.passed() ? kExitFailed : kExitOk;
  }
};

}  // namespace

bool writeOutput(int fd, std::string_view text, std::string& error) {
  // The result is 0 or an errno value, so the reason is taken from it and not from errno, which
  // may have changed since.
  int code = writeAll(fd, text);
  if (code == 0 || code == EPIPE) return true;  // EPIPE: the reader has all it wanted
  error = std::strerror(code);
  return false;
}

int runReport(const std::vector<std::string>& args, const fs::path& workDir, std::ostream& out,
              std::ostream& err) {
  Options options;
  try {
    options = parseOptions(args);
  } catch (const Failure& failure) {
    printError(err, kProgram, failure.message);
    err << kUsage;
    return kExitError;
  }
  // Help and version are looked at only after all arguments were parsed, so a wrong option beside
  // --help still ends in an error. Help wins when both are given.
  if (options.help) {
    out << kUsage;
    return kExitOk;
  }
  if (options.version) {
    out << "quenda-report " << QUENDA_VERSION << "\n";
    return kExitOk;
  }
  // Ends the report with what was found so far and the message, exit code 2.
  auto fail = [&err](const Run& run, const std::string& message) {
    for (const std::string& problem : run.model.problems) err << problem << "\n";
    printError(err, kProgram, message);
    return kExitError;
  };
  try {
    Run run{options, workDir, out, err, {}, {}, {}};
    // The inner try sits inside the lifetime of run, since fail needs its model. The outer
    // handlers run after run is destroyed, so they can print only their own message.
    try {
      return run.execute();
    } catch (const Failure& failure) {
      return fail(run, failure.message);
    } catch (const InputError& e) {  // an input that cannot be read, named by the reader
      return fail(run, e.message);
    }
  } catch (const std::bad_alloc&) {
    printError(err, kProgram, "out of memory; are the inputs the files of a play run?");
  } catch (const std::exception& e) {
    printError(err, kProgram, e.what());
  }
  return kExitError;
}

}  // namespace quenda::report
