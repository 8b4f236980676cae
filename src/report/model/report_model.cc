#include "report/model/report_model.h"

#include <algorithm>
#include <unordered_map>
#include <stdexcept>
#include <unordered_set>

#include "report/text/escape.h"
#include "report/model/paired.h"
#include "report/compare/canonical_json.h"
#include "report/compare/results_check.h"
#include "runfiles/reply_head.h"
#include "runfiles/run_files.h"
#include "util/text.h"

namespace quenda::report {
namespace {

// The part of a diff that a failure message carries: the first hunks, up to
// about this many lines.
constexpr size_t kDetailLines = 40;
// Tests named in one sentence of the verdict, before "and N more".
constexpr size_t kNamedTests = 5;

// 499999 as "499,999".
std::string groupedDigits(int64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A head file of a run directory, when it is there and reads as one; what
// is wrong with a damaged one, for the problems of the inputs.
struct HeadFile {
  std::optional<ReplyHead> head;
  std::string problem;
};

HeadFile readHead(const ReplyReader& readReply, const std::filesystem::path& path,
                  const std::string& shown) {
  HeadFile head;
  ReplyFile file = readReply(path);
  if (file.status == InputStatus::kMissing) return head;
  if (file.status != InputStatus::kRead) {
    head.problem = shown + ": " +
                   (file.status == InputStatus::kUnreadable ? "cannot read: " : "") + file.reason;
    return head;
  }
  ReplyHead parsed;
  std::string reason;
  if (!parseReplyHead(file.bytes, parsed, reason)) {
    head.problem = shown + ": " + reason;
    return head;
  }
  head.head = std::move(parsed);
  return head;
}

// One play record of a test in a run directory, with the user who played it.
struct Replay {
  size_t user;
  const ReplayRecord* record;
};

// The play records of test `key` in the run directory `r`.
std::vector<Replay> replaysOf(const ReportModel& model, const std::string& key, size_t r) {
  std::vector<Replay> replays;
  for (size_t u = 0; u < model.users.size(); ++u) {
    if (model.users[u].run != r) continue;
    for (const ReplayRecord& rec : model.users[u].records)
      if (!rec.record && testKey(rec.workspace, rec.test) == key) replays.push_back({u, &rec});
  }
  return replays;
}

std::string who(const ReportModel& model, const Replay& replay) {
  return "user " + displayText(model.users[replay.user].users) + ", replay " +
         std::to_string(replay.record->iteration);
}

// The replays that failed, as a failure of `t` and its errors.
void addFailedReplays(const ReportModel& model, TestReport& t, const std::vector<Replay>& replays,
                      std::optional<size_t> where) {
  std::vector<const Replay*> failed;
  for (const Replay& replay : replays)
    if (!replay.record->error.empty()) failed.push_back(&replay);
  if (failed.empty()) return;
  std::string detail;
  for (const Replay* f : failed) {
    t.errors.push_back({f->user, f->record->iteration, f->record->error});
    detail += who(model, *f) + ": " + displayText(f->record->error) + "\n";
  }
  t.failures.push_back({finding::kRequestErrors,
                        std::to_string(failed.size()) + " of " +
                            plural(replays.size(), "replay", "replays") +
                            " failed: " + displayText(failed.front()->record->error),
                        where, detail});
}

// A note when a reply was longer than its reply files hold.
void addCutNote(TestReport& t, const std::optional<ReplyHead>& expected,
                const std::optional<ReplyHead>& actual, const std::vector<Replay>& replays) {
  bool cut = (expected && expected->cutAt) || (actual && actual->cutAt) ||
             std::any_of(replays.begin(), replays.end(),
                         [](const Replay& replay) { return replay.record->cut; });
  if (!cut) return;
  int64_t at = expected && expected->cutAt ? *expected->cutAt
               : actual && actual->cutAt  ? *actual->cutAt
                                          : 0;
  for (const Replay& replay : replays)
    if (replay.record->cut && at == 0) at = replay.record->bytes;
  t.notes.push_back(displayText(t.key) + ": bytes past " + groupedDigits(at) +
                    " were not compared: the reply is longer than its reply files hold "
                    "(raise it with quenda --max-reply=BYTES, record and play again)");
}

// The content coding that the reply file beside `head` still holds: the
// request asked for it (an Accept-Encoding of its own) and the run did not
// decode it (quenda --compressed); empty for none.
std::string stillCoded(const std::optional<ReplyHead>& head) {
  if (!head || head->decoded) return {};
  std::optional<std::string> coding = head->header("Content-Encoding");
  if (!coding) return {};
  std::string_view name = trimBlanks(*coding);
  if (name.empty() || equalsIgnoringAsciiCase(name, "identity")) return {};
  return std::string(name);
}

// A note, and the run's figures marked, when its replies are still coded:
// their bytes are compared, not the page.
void addCodingNote(TestReport& t, size_t r, const std::optional<ReplyHead>& expected,
                   const std::optional<ReplyHead>& actual) {
  std::string coding = stillCoded(actual);
  if (coding.empty()) coding = stillCoded(expected);
  if (coding.empty()) return;
  for (RunFigures& figures : t.runs)
    if (figures.run == r) figures.stillCoded = coding;
  t.notes.push_back(displayText(t.key) + ": its replies are still " + displayText(coding) +
                    "-coded, as the request's own Accept-Encoding asked: their coded bytes are "
                    "compared, not the page (record and play with quenda --compressed to "
                    "compare the page decoded)");
}

// Every replay's status against the recording's, or the last one's where
// there are no records.
void addStatusChanges(const ReportModel& model, TestReport& t, const ReplyHead& expected,
                      const std::optional<ReplyHead>& actual, const std::vector<Replay>& replays,
                      std::optional<size_t> where) {
  std::vector<std::pair<std::string, int>> statuses;  // who, status
  for (const Replay& replay : replays)
    if (replay.record->error.empty() || replay.record->status != 0)
      statuses.push_back({who(model, replay), replay.record->status});
  if (replays.empty() && actual) statuses.push_back({"the last replay", actual->status});
  std::vector<int> changedTo;
  std::string detail;
  size_t changed = 0;
  for (const auto& [name, status] : statuses) {
    if (status == expected.status) continue;
    ++changed;
    detail += name + ": status " + std::to_string(status) + "\n";
    if (std::find(changedTo.begin(), changedTo.end(), status) == changedTo.end())
      changedTo.push_back(status);
  }
  if (changed == 0) return;
  std::string message = "status " + std::to_string(expected.status) + " -> ";
  for (size_t i = 0; i < changedTo.size(); ++i)
    message += (i ? ", " : "") + std::to_string(changedTo[i]);
  if (changed < statuses.size())
    message += " in " + std::to_string(changed) + " of " +
               plural(statuses.size(), "replay", "replays");
  t.failures.push_back({finding::kStatusChanged, message, where, detail});
}

// The final URL, Content-Type and the headers asked for, masked as the
// replies are.
void addHeaderChanges(const ReportModel& model, TestReport& t, const ReplyHead& expected,
                      const ReplyHead& actual, std::optional<size_t> where) {
  auto masked = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value || t.masks.empty()) return value;
    return t.masks.apply(*value);
  };
  auto shownValue = [](const std::optional<std::string>& value) {
    return value ? "\"" + displayText(*value) + "\"" : std::string("(none)");
  };
  std::vector<std::string> changes;
  auto compare = [&](const std::string& what, const std::optional<std::string>& before,
                     const std::optional<std::string>& after) {
    if (masked(before) != masked(after))
      changes.push_back(what + " " + shownValue(before) + " -> " + shownValue(after));
  };
  auto url = [](const ReplyHead& head) {
    return head.finalUrl.empty() ? std::nullopt : std::optional<std::string>(head.finalUrl);
  };
  compare("final URL", url(expected), url(actual));
  std::vector<std::string> names = {"Content-Type"};
  for (const std::string& name : model.comparedHeaders)
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return equalsIgnoringAsciiCase(n, name); }))
      names.push_back(name);
  for (const std::string& name : names)
    compare(name, expected.header(name), actual.header(name));
  if (changes.empty()) return;
  std::string message = changes.front(), all;
  if (changes.size() > 1) message += " (and " + std::to_string(changes.size() - 1) + " more)";
  for (const std::string& c : changes) all += c + "\n";
  t.failures.push_back({finding::kHeaderChanged, message, where, all});
}

// What the site answered besides the body, against the recording: every
// replay's status (from the replay records, or else the last replay's head),
// the final URL, Content-Type and the headers asked for; and the replays
// that failed. Findings go to `t`, for the run directory `r`, whose
// recorded head is `recorded`.
void compareHeads(const ReportModel& model, TestReport& t, size_t r, bool haveExpectedReply,
                  const HeadFile& recorded, const ReplyReader& readReply,
                  const std::function<std::string(const std::string&)>& shown,
                  std::vector<std::string>& problems) {
  const RunDir& run = model.runs[r];
  std::string expName = expectedHeadFile(t.key), actName = actualHeadFile(t.key);
  if (!recorded.problem.empty()) problems.push_back(recorded.problem);
  const std::optional<ReplyHead>& expected = recorded.head;
  HeadFile played = readHead(readReply, run.replyDir / actName, shown(actName));
  if (!played.problem.empty()) problems.push_back(played.problem);
  const std::optional<ReplyHead>& actual = played.head;
  std::vector<Replay> replays = replaysOf(model, t.key, r);
  std::optional<size_t> where = r;

  addFailedReplays(model, t, replays, where);
  addCutNote(t, expected, actual, replays);
  addCodingNote(t, r, expected, actual);
  if (!expected) {
    if (haveExpectedReply && (actual || !replays.empty()))
      t.notes.push_back(displayText(t.key) +
                        ": its status was not recorded (an expected reply recorded without its "
                        "head, " + expName + "): only its body is compared");
    return;
  }
  addStatusChanges(model, t, *expected, actual, replays, where);
  if (actual) addHeaderChanges(model, t, *expected, *actual, where);
}


// The replays of one user's test that fall short, per iteration 1..n, when
// each iteration should hold `each` replays.
std::vector<MissingRange> missingIterations(std::vector<int64_t> iterations, int64_t n,
                                            uint64_t each) {
  std::sort(iterations.begin(), iterations.end());
  std::vector<MissingRange> missing;
  auto add = [&](int64_t from, int64_t to, uint64_t count) {
    if (count == 0 || from > to) return;
    if (!missing.empty() && missing.back().to == from - 1 && missing.back().count == count)
      missing.back().to = to;
    else
      missing.push_back({from, to, count});
  };
  int64_t next = 1;  // the first iteration not yet looked at
  for (size_t i = 0; i < iterations.size();) {
    int64_t iteration = iterations[i];
    size_t j = i;
    while (j < iterations.size() && iterations[j] == iteration) ++j;
    if (iteration >= 1 && iteration <= n) {
      add(next, iteration - 1, each);
      uint64_t present = j - i;
      add(iteration, iteration, present >= each ? 0 : each - present);
      next = iteration + 1;
    }
    i = j;
  }
  add(next, n, each);
  return missing;
}

// What does not add up in one user's iterations of a test that the
// workspace lists `times` times: an iteration held more often (two runs under
// one users name, or a stale line), or one beyond --iterations.
std::vector<std::string> surplusIterations(std::vector<int64_t> iterations,
                                           const Completeness& completeness, uint64_t times,
                                           const std::string& user, const std::string& test) {
  std::sort(iterations.begin(), iterations.end());
  std::vector<std::string> found;
  std::string who = "user " + displayText(user) + ": iteration ";
  for (size_t i = 0; i < iterations.size();) {
    size_t j = i;
    while (j < iterations.size() && iterations[j] == iterations[i]) ++j;
    std::string iteration = std::to_string(iterations[i]);
    if (completeness.iterationsGiven && iterations[i] > completeness.iterations)
      found.push_back(who + iteration + " of test " + displayText(test) + ", more than --iterations " +
                      std::to_string(completeness.iterations));
    else if (j - i > times)
      found.push_back(who + iteration + " of test " + displayText(test) + " " +
                      std::to_string(j - i) + " times (two runs with the same users name?)");
    i = j;
  }
  return found;
}

uint64_t countOf(const std::vector<MissingRange>& missing) {
  uint64_t n = 0;
  for (const MissingRange& m : missing) n += static_cast<uint64_t>(m.to - m.from + 1) * m.count;
  return n;
}

std::string namedTests(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < kNamedTests; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > kNamedTests)
    text += " and " + std::to_string(names.size() - kNamedTests) + " more";
  return text;
}

}  // namespace

std::string diffExcerpt(const ReplyDiff& diff) {
  std::vector<Hunk> first;
  size_t lines = 0;
  for (const Hunk& hunk : diff.hunks) {
    if (!first.empty() && lines + hunk.lines.size() > kDetailLines) break;
    first.push_back(hunk);
    lines += hunk.lines.size();
  }
  const char* as = diff.json ? " (as JSON)" : "";
  std::string text = formatUnifiedDiff(first, diff.oldName + as, diff.newName + as);
  if (first.size() < diff.hunks.size())
    text += "(" + plural(diff.hunks.size() - first.size(), "more hunk", "more hunks") + ")\n";
  return text;
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string formatIterations(const std::vector<MissingRange>& missing) {
  std::string text;
  for (const MissingRange& m : missing) {
    if (!text.empty()) text += ", ";
    text += std::to_string(m.from);
    if (m.to != m.from) text += "-" + std::to_string(m.to);
    if (m.count > 1) text += " (" + std::to_string(m.count) + " each)";
  }
  return text;
}

size_t TestReport::changedLines() const {
  size_t n = 0;
  for (const RunFigures& r : runs) n += r.changedLines;
  return n;
}

size_t TestReport::resultsLines() const {
  size_t n = 0;
  for (const RunFigures& r : runs) n += r.resultsLines;
  return n;
}

bool TestReport::resultsVary() const {
  return std::any_of(runs.begin(), runs.end(), [](const RunFigures& r) { return r.resultsVary; });
}

bool TestReport::didNotRun() const {
  return std::none_of(runs.begin(), runs.end(), [](const RunFigures& r) { return r.ran; });
}

namespace {

bool isBrokenReply(const Finding& f) {
  return f.kind == finding::kStatusChanged ||
         (f.kind == finding::kHeaderChanged && f.detail.find("Content-Type ") != std::string::npos);
}

}  // namespace

bool TestReport::repliesBroken() const {
  return std::any_of(failures.begin(), failures.end(), isBrokenReply);
}

bool ReportModel::anyReplay() const {
  if (replays() > 0) return true;
  return std::any_of(users.begin(), users.end(), [](const UserRun& u) {
    return std::any_of(u.records.begin(), u.records.end(),
                       [](const ReplayRecord& r) { return !r.record; });
  });
}

size_t ReportModel::replays() const {
  size_t n = 0;
  for (const TestReport& t : tests) n += t.samples.size();
  return n;
}

size_t ReportModel::failedTests() const {
  return static_cast<size_t>(
      std::count_if(tests.begin(), tests.end(), [](const TestReport& t) { return !t.passed(); }));
}

std::vector<std::string> ReportModel::verdictReasons() const {
  std::vector<std::string> reasons;
  struct Kind {
    const char* kind;
    const char* one;
    const char* many;
  };
  const Kind kinds[] = {
      {finding::kChangedLines, "test with changed lines", "tests with changed lines"},
      {finding::kEarlierReplayDiffered, "test whose earlier replay differed",
       "tests whose earlier replays differed"},
      {finding::kMissingReplays, "test with missing replays", "tests with missing replays"},
      {finding::kRequestErrors, "test whose replays failed", "tests whose replays failed"},
      {finding::kStatusChanged, "test whose status changed", "tests whose status changed"},
      {finding::kHeaderChanged, "test whose reply headers changed",
       "tests whose reply headers changed"},
      {finding::kSurplusReplays, "test whose iterations do not add up",
       "tests whose iterations do not add up"},
      {finding::kOverThreshold, "test over a duration limit", "tests over a duration limit"},
      {finding::kSlowdown, "test slower than the baseline allows",
       "tests slower than the baseline allows"},
      {finding::kInconclusive, "test the baseline comparison cannot judge (inconclusive)",
       "tests the baseline comparison cannot judge (inconclusive)"},
      {finding::kPairedSlower, "test whose new side is slower than its old side allows",
       "tests whose new side is slower than the old side allows"},
      {finding::kPairedInconclusive, "test whose pairs cannot tell", "tests whose pairs cannot tell"},
      {finding::kPairedChange, "test whose new reply differs from the old one",
       "tests whose new replies differ from the old ones"},
      {finding::kUnpaired, "test in one workspace only", "tests in one workspace only"},
      {finding::kHistorySlower, "test slower than its history", "tests slower than their history"},
  };
  std::vector<std::string> seenKinds;
  for (const TestReport& t : tests)
    for (const Finding& f : t.failures)
      if (std::find(seenKinds.begin(), seenKinds.end(), f.kind) == seenKinds.end())
        seenKinds.push_back(f.kind);
  auto testsWith = [&](const std::string& kind) {
    std::vector<std::string> names;
    for (const TestReport& t : tests)
      if (std::any_of(t.failures.begin(), t.failures.end(),
                      [&](const Finding& f) { return f.kind == kind; }))
        names.push_back(displayText(t.key));
    return names;
  };
  for (const Kind& k : kinds) {
    std::vector<std::string> names = testsWith(k.kind);
    if (!names.empty())
      reasons.push_back(plural(names.size(), k.one, k.many) + ": " + namedTests(names));
  }
  for (const std::string& kind : seenKinds) {
    if (std::any_of(std::begin(kinds), std::end(kinds),
                    [&](const Kind& k) { return kind == k.kind; }))
      continue;
    std::vector<std::string> names = testsWith(kind);
    reasons.push_back(plural(names.size(), "test", "tests") + " failing " + kind + ": " +
                      namedTests(names));
  }
  if (!problems.empty())
    reasons.push_back(plural(problems.size(), "damaged line or input", "damaged lines or inputs") +
                      " in the run files (named on standard error)");
  for (const std::string& stale : staleUsers)
    reasons.push_back("run files of an earlier run: " + stale +
                      "; remove them before the play, or play in a fresh directory");
  if (!anyReplay())
    reasons.push_back(
        "no replay found: the run files hold no replay of any test (a play run that ended "
        "before its first replay, or not the directory it ran in?)");
  if (reasons.empty()) {
    std::string why = "every test's replies match the expected replies";
    if (completeness.checked)
      why += ", and every test of the workspace has its " +
             plural(static_cast<uint64_t>(completeness.iterations), "replay", "replays") +
             " per user";
    if (!thresholds.empty()) why += "; every test is within its duration limits";
    if (baseline && baseline->comparison.options.maxSlowdownPercent)
      why += "; no test is slower than the baseline allows";
    if (paired) why += "; no test's new side is slower than its old side allows, nor answers otherwise";
    reasons.push_back(why);
  }
  return reasons;
}

std::vector<std::string> ReportModel::verdictNotes() const {
  std::vector<std::string> notes;
  for (const TestReport& t : tests) notes.insert(notes.end(), t.notes.begin(), t.notes.end());
  if (history && !history->problem.empty())
    notes.push_back("the history was not used, and this run is not in it: " + history->problem);
  if (!completeness.checked)
    notes.push_back(
        "not checked whether every test ran: give the workspace file with --workspace FILE "
        "(and --iterations N)");
  if (completeness.checked && !completeness.argumentMatched)
    notes.push_back("no test of the run files begins with the workspace argument \"" +
                    displayText(completeness.workspaceArgument) +
                    "\"; if the play run was given the workspace under another name, "
                    "give that name with --workspace-arg");
  if (!completeness.keysNotInWorkspace.empty()) {
    std::vector<std::string> shown;
    for (const std::string& key : completeness.keysNotInWorkspace)
      shown.push_back(displayText(key));
    notes.push_back(plural(shown.size(), "test of the run files is", "tests of the run files are") +
                    " not in the workspace: " + namedTests(shown));
  }
  {
    std::vector<std::string> keys;
    std::vector<std::optional<std::string>> names;
    for (const TestReport& t : tests) {
      keys.push_back(t.key);
      names.push_back(t.name);
    }
    for (const std::string& test : masks.unmatchedTests(keys, names))
      notes.push_back("masks for \"" + displayText(test) + "\" match no test");
  }
  for (const UserRun& u : users)
    if (u.unmatchedRecords)
      notes.push_back(plural(u.unmatchedRecords, "replay record", "replay records") + " of " +
                      displayText(u.recordsFile) +
                      " disagree with their metrics lines; their whole ms are used");
  if (baseline && baseline->comparison.options.allowInconclusive) {
    std::vector<std::string> unsure;
    for (const Comparison& row : baseline->comparison.rows)
      if (row.inconclusive) unsure.push_back(displayText(row.key));
    if (!unsure.empty())
      notes.push_back(plural(unsure.size(), "test is", "tests are") +
                      " inconclusive against the baseline, allowed by --allow-inconclusive: " +
                      namedTests(unsure));
  }
  if (paired && paired->options.allowInconclusive) {
    std::vector<std::string> unsure;
    for (const PairedTest& t : paired->tests)
      if (t.verdict == PairedVerdict::kInconclusive) unsure.push_back(displayText(t.newKey));
    if (!unsure.empty())
      notes.push_back(plural(unsure.size(), "test's pairs cannot", "tests' pairs cannot") +
                      " tell, allowed by --allow-inconclusive: " + namedTests(unsure));
  }
  return notes;
}

namespace {

// The model's tests by key: a test is added when its key is first seen, with
// figures for every run directory.
class TestIndex {
 public:
  explicit TestIndex(ReportModel& model) : model_(model) {}

  size_t testFor(std::string_view key) {
    std::vector<TestReport>& tests = model_.tests;
    // Looked up as it is: a run's millions of metrics lines name a test each.
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    it = index_.emplace(std::string(key), tests.size()).first;
    {
      tests.emplace_back();
      tests.back().key = key;
      tests.back().runs.resize(model_.runs.size());
      for (size_t r = 0; r < model_.runs.size(); ++r) tests.back().runs[r].run = r;
    }
    return it->second;
  }
  size_t at(const std::string& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) throw std::out_of_range("no test " + key);
    return it->second;
  }
  size_t size() const { return index_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  ReportModel& model_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

using Occurrences = std::unordered_map<std::string, uint64_t>;  // expected key -> times listed

// The workspace's tests come first, in its order, under the workspace
// argument that the run files' keys begin with; for an interleaved run, the
// old side's and then the new side's, each under its own.
Occurrences addWorkspaceTests(ReportModel& model, const std::vector<WorkspaceCheck>& workspaces,
                              TestIndex& index) {
  Occurrences occurrences;
  Completeness& completeness = model.completeness;
  // Views of the keys that the model holds, each once.
  std::unordered_set<std::string_view> seen;
  for (const UserRun& u : model.users)
    for (const MetricsEntry& m : u.entries) seen.insert(m.key);
  for (const RunDir& run : model.runs)
    for (const ResultsEntry& r : run.results) seen.insert(r.key);
  completeness.checked = true;
  completeness.argumentMatched = true;
  size_t listed = 0;
  for (const WorkspaceCheck& workspace : workspaces) listed += workspace.names.size();
  model.tests.reserve(model.tests.size() + listed);
  for (const WorkspaceCheck& workspace : workspaces) {
    completeness.workspaceFile += (completeness.workspaceFile.empty() ? "" : ", ") + workspace.file;
    std::string argument =
        workspace.argumentCandidates.empty() ? "" : workspace.argumentCandidates.front();
    bool matched = false;
    for (const std::string& candidate : workspace.argumentCandidates) {
      if (std::any_of(
              workspace.names.begin(), workspace.names.end(),
              [&](const std::string& name) {
                return seen.count(std::string_view(testKey(candidate, name))) > 0;
              })) {
        argument = candidate;
        matched = true;
        break;
      }
    }
    // The argument named is the first, or the first that no key fits.
    if (&workspace == &workspaces.front() || (completeness.argumentMatched && !matched))
      completeness.workspaceArgument = argument;
    completeness.argumentMatched = completeness.argumentMatched && matched;
    for (const std::string& name : workspace.names) {
      std::string key = testKey(argument, name);
      TestReport& t = model.tests[index.testFor(key)];
      t.name = name;
      t.inWorkspace = true;
      ++occurrences[key];
    }
  }
  completeness.expectedTests = index.size();
  int64_t most = 0;
  for (const UserRun& u : model.users)
    for (const MetricsEntry& m : u.entries) most = std::max(most, m.iteration);
  std::optional<int64_t> iterations = workspaces.front().iterations;
  completeness.iterationsGiven = iterations.has_value();
  completeness.iterations = iterations.value_or(std::clamp<int64_t>(most, 1, kMaxIterations));
  return occurrences;
}

// "20 h", "5 min", "42 s": a span for people.
std::string roughly(std::chrono::system_clock::duration span) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 120 * 60) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

// The users of each run directory whose replays ended before the run that
// began last had begun: an earlier run's, which pooled with this run's
// would count replays it did not make. The times are the replay records'
// own, of the clock of the machine that played them.
void findStaleUsers(ReportModel& model) {
  for (size_t r = 0; r < model.runs.size(); ++r) {
    std::optional<std::chrono::system_clock::time_point> newest;
    for (const UserRun& u : model.users)
      if (u.run == r && u.started && (!newest || *u.started > *newest)) newest = u.started;
    if (!newest) continue;
    // This run: the users still writing when the newest began, and those
    // still writing when one of them began (a run that starts while others
    // run joins them); its first replay, the earliest start among them.
    std::chrono::system_clock::time_point first = *newest;
    for (bool grew = true; grew;) {
      grew = false;
      for (const UserRun& u : model.users)
        if (u.run == r && u.started && u.ended && *u.ended >= first && *u.started < first) {
          first = *u.started;
          grew = true;
        }
    }
    // A second's grace: a run's start is taken before its set-up.
    for (const UserRun& u : model.users)
      if (u.run == r && u.ended && *u.ended < first - std::chrono::seconds(1) &&
          !u.entries.empty())
        model.staleUsers.push_back("user " + displayText(u.users) + " (" + displayText(u.file) +
                                   "): its replays ended " + roughly(first - *u.ended) +
                                   " before this run's first");
  }
}

// User `u`'s replays, per test; with a workspace, what each test of it lacks
// or holds too often.
void addUserReplays(ReportModel& model, size_t u, TestIndex& index,
                    const Occurrences& occurrences) {
  std::vector<TestReport>& tests = model.tests;
  const Completeness& completeness = model.completeness;
  std::unordered_map<size_t, size_t> slot;  // test -> its UserFigures
  auto figuresFor = [&](size_t test) -> UserFigures& {
    auto [it, inserted] = slot.try_emplace(test, tests[test].users.size());
    if (inserted) {
      tests[test].users.emplace_back();
      tests[test].users.back().user = u;
      tests[test].users.back().firstSample = tests[test].samples.size();
    }
    return tests[test].users[it->second];
  };
  const UserRun& user = model.users[u];
  // The room for each test's samples first, exactly: grown a sample at a
  // time, the vectors of a run of millions of replays would hold a quarter
  // more than their samples at the peak.
  std::vector<size_t> count;
  for (const MetricsEntry& m : user.entries) {
    size_t t = index.testFor(m.key);
    if (t >= count.size()) count.resize(tests.size());
    ++count[t];
  }
  for (size_t t = 0; t < count.size(); ++t) {
    if (count[t] == 0) continue;
    figuresFor(t);
    tests[t].samples.reserve(tests[t].samples.size() + count[t]);
  }
  for (size_t e = 0; e < user.entries.size(); ++e) {
    const MetricsEntry& m = user.entries[e];
    size_t t = index.testFor(m.key);
    Sample sample{m.iteration, m.duration};
    if (e < user.spans.size()) {
      if (user.spans[e].spanUs) sample.spanUs = *user.spans[e].spanUs;
      if (user.spans[e].phases) tests[t].phases.push_back(*user.spans[e].phases);
    }
    ++figuresFor(t).sampleCount;
    tests[t].samples.push_back(sample);
    ++tests[t].runs[user.run].replays;
  }
  if (!completeness.checked) return;
  for (const auto& [key, times] : occurrences) {
    size_t t = index.at(key);
    UserFigures& figures = figuresFor(t);
    std::vector<int64_t> iterations;
    iterations.reserve(figures.sampleCount);
    for (const Sample& s : tests[t].samplesOf(figures)) iterations.push_back(s.iteration);
    figures.expectedReplays = static_cast<uint64_t>(completeness.iterations) * times;
    figures.surplus = surplusIterations(iterations, completeness, times, user.users,
                                        tests[t].name.value_or(key));
    figures.missing = missingIterations(std::move(iterations), completeness.iterations, times);
    figures.missingReplays = countOf(figures.missing);
  }
}

// A test's duration figures and replay counts, added to the run's, and its
// masks.
void summarizeTest(ReportModel& model, TestReport& t, const MaskSet& masks) {
  // Their number is known now: a run of millions of replays holds no room
  // beyond them.
  t.samples.shrink_to_fit();
  if (!t.samples.empty()) t.stats = durationStats(t.samples);
  for (UserFigures& u : t.users) {
    if (u.sampleCount) u.stats = durationStats(t.samplesOf(u));
    t.expectedReplays += u.expectedReplays;
    t.missingReplays += u.missingReplays;
  }
  model.completeness.expectedReplays += t.expectedReplays;
  model.completeness.missingReplays += t.missingReplays;
  t.masks = masks.forTest(t.key, t.name);
  t.maskMatches.assign(t.masks.masks().size(), 0);
}

// A test's expected and actual reply in one run directory, and how they
// compare. Its views point into its own files' bytes, so it stays where it
// was made: a move would leave a short reply's views behind.
struct RunReplies {
  RunReplies() = default;
  RunReplies(const RunReplies&) = delete;
  RunReplies& operator=(const RunReplies&) = delete;

  std::string oldName, newName;
  ReplyFile expected, actual;
  // The actual reply's bytes: its file's, or the results line that is the
  // whole of them.
  std::string_view actualBytes;
  bool haveExpected = false, haveActual = false;
  ReplyComparison compared;
};

// Reads and compares the test's replies in the run directory of `figures`,
// by the Content-Type of the recorded head (a damaged head is told where the
// heads are compared), into `replies`; the difference goes to `figures`, an
// unreadable reply file to the problems.
void compareRunReplies(RunReplies& replies, ReportModel& model, TestReport& t,
                       RunFigures& figures, const std::vector<std::string_view>& lines,
                       const HeadFile& recorded, const ReplyReader& readReply,
                       const std::function<std::string(const std::string&)>& shown) {
  const RunDir& run = model.runs[figures.run];
  replies.oldName = expectedReplyFile(t.key);
  replies.newName = actualReplyFile(t.key);
  replies.expected = readReply(run.replyDir / replies.oldName);
  replies.actual = readReply(run.replyDir / replies.newName);
  const ReplyFile &expected = replies.expected, &actual = replies.actual;
  // A reply file that is there but cannot be read is never taken as
  // empty: the comparison would be made against nothing.
  for (const auto* file : {&expected, &actual})
    if (file->status == InputStatus::kRefused || file->status == InputStatus::kUnreadable)
      model.problems.push_back(shown(file == &expected ? replies.oldName : replies.newName) + ": " +
                               (file->status == InputStatus::kUnreadable ? "cannot read: " : "") +
                               file->reason);
  bool haveExpected = replies.haveExpected = expected.status == InputStatus::kRead;
  bool haveActual = replies.haveActual = actual.status == InputStatus::kRead;
  if (haveActual) {
    replies.actualBytes = actual.bytes;
    // A reply of one line that differed is a results line of its replay
    // too: held once, as that line (a JSON reply of megabytes is). Not an
    // empty one, which without its line end would be no line at all.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (!line->empty() && isWholeReply(*line, actual.bytes)) {
        replies.actualBytes = *line;
        std::string().swap(replies.actual.bytes);
        break;
      }
  }
  std::optional<std::string> contentType =
      recorded.head ? recorded.head->header("Content-Type") : std::nullopt;
  // A JSON reply that is a results line but for the line ends after it (the
  // runner's, after the reply's own) says what that line says: compared as
  // that line when both replies are JSON, its file's bytes let go first.
  if (haveExpected && !replies.actual.bytes.empty() && model.compare == CompareMode::kAuto)
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (isWholeJsonReply(*line, actual.bytes)) {
        if (isCanonicalJson(*line) &&
            isCanonicalJson(expected.bytes, contentType && isJsonContentType(*contentType))) {
          replies.actualBytes = *line;
          std::string().swap(replies.actual.bytes);
        }
        break;
      }
  ReplyComparison& compared = replies.compared;
  if (haveExpected || haveActual)
    compared = compareReplies(
        haveExpected ? std::optional<std::string_view>(expected.bytes) : std::nullopt,
        haveActual ? std::optional<std::string_view>(replies.actualBytes) : std::nullopt, t.masks,
        model.compare, &t.maskMatches, contentType);
  figures.json = compared.json;
  if (!haveExpected && !haveActual) {
    if (!lines.empty() && actual.status == InputStatus::kMissing)
      model.problems.push_back(shown(replies.newName) + ": cannot read: " + actual.reason);
  } else {
    ReplyDiff diff;
    diff.oldName = haveExpected ? replies.oldName : replies.oldName + " (" + expected.reason + ")";
    diff.newName = haveActual ? replies.newName : replies.newName + " (" + actual.reason + ")";
    diff.json = compared.json;
    diff.hunks = compared.hunks;  // kept for learning below
    figures.changedLines = changedLineCount(diff.hunks);
    figures.diff = std::move(diff);
  }
}

// Whether the run directory's results lines of the test vary between the
// replays, and how many of them neither the masks nor the expected reply
// account for.
void checkResultsLines(const TestReport& t, RunFigures& figures,
                       const std::vector<std::string_view>& lines, const RunReplies& replies) {
  const ReplyComparison& compared = replies.compared;
  if (compared.json) {
    // Lines that only moved, or that the masks account for, are no
    // dynamic content. The last replay's reply is compared already.
    std::vector<std::string_view> expectedLines = splitLineViews(replies.expected.bytes);
    JsonResults checked =
        checkJsonResults(lines, compared.expected, expectedLines, t.masks, figures.replays,
                         {replies.actualBytes, &compared.actual});
    figures.unexplainedResultsLines = checked.unexplained;
    figures.resultsVary = checked.vary;
    return;
  }
  if (t.masks.empty()) {
    figures.resultsVary = !formsIdenticalBlocks(lines, figures.replays);
    figures.unexplainedResultsLines = lines.size();
    return;
  }
  std::vector<std::string> maskedLines;
  maskedLines.reserve(lines.size());
  for (std::string_view line : lines) maskedLines.push_back(t.masks.apply(line));
  std::vector<std::string_view> masked(maskedLines.begin(), maskedLines.end());
  figures.resultsVary = !formsIdenticalBlocks(masked, figures.replays);
  figures.unexplainedResultsLines =
      unexplainedResults(lines, masked, replies.haveExpected ? &compared.expected.compared() : nullptr,
                         figures.replays);
}

// The masks learned from what varied (all of them for --learn-masks; else
// enough for the hint of a test whose results vary).
void learnRunMasks(const ReportModel& model, TestReport& t, const RunFigures& figures,
                   const std::vector<std::string_view>& lines, const RunReplies& replies) {
  if (!model.learnMasks && !figures.resultsVary) return;
  // Replies of another status or type than the recording's are a broken
  // page, not noise of the page recorded.
  bool broken = std::any_of(t.failures.begin(), t.failures.end(), [&](const Finding& f) {
    return f.run == figures.run && isBrokenReply(f);
  });
  if (broken) {
    if (model.learnMasks)
      t.notes.push_back(displayText(t.key) +
                        ": no masks learned: its replies' status or Content-Type is not the "
                        "recording's, so what varied is no noise of the page recorded");
    return;
  }
  // The hint needs the first pattern, and whether there are more.
  size_t most = model.learnMasks ? SIZE_MAX : 2;
  size_t unlearned = 0;
  LearnInput input{&replies.compared, &lines, &t.masks, most, &unlearned};
  if (replies.haveActual) input.actualReply = replies.actualBytes;
  std::vector<LearnedMask> found = learnMasks(input);
  if (unlearned > 0 && model.learnMasks)
    t.notes.push_back(displayText(t.key) + ": " +
                      plural(unlearned, "place that varied was", "places that varied were") +
                      " left unlearned: its replies vary in more ways than --learn-masks "
                      "looks at for one test; read its diff");
  for (LearnedMask& m : found)
    if (std::none_of(t.learned.begin(), t.learned.end(),
                     [&](const LearnedMask& l) { return l.pattern == m.pattern; }))
      t.learned.push_back(std::move(m));
  if (figures.resultsVary && t.suggestedMask.empty() && !t.learned.empty())
    t.suggestedMask = t.learned.front().pattern;
}

// What fails the test in the run directory of `figures`: its changed lines
// or results lines, and iterations that are missing or do not add up.
void addRunFailures(const ReportModel& model, TestReport& t, const RunFigures& figures,
                    const std::vector<std::string_view>& lines) {
  std::optional<size_t> where = figures.run;
  if (figures.changedLines > 0) {
    std::string message = plural(figures.changedLines, "changed line", "changed lines");
    if (!figures.stillCoded.empty())
      message += " of a reply still " + displayText(figures.stillCoded) +
                 "-coded (the request's own Accept-Encoding): record and play with quenda "
                 "--compressed to compare the page decoded";
    t.failures.push_back({finding::kChangedLines, message, where, diffExcerpt(*figures.diff)});
  } else if (figures.unexplainedResultsLines > 0) {
    std::string detail;
    for (size_t i = 0; i < lines.size() && i < kDetailLines; ++i)
      detail += displayText(lines[i]) + "\n";
    t.failures.push_back(
        {finding::kEarlierReplayDiffered,
         plural(figures.unexplainedResultsLines, "results line", "results lines") +
             (t.masks.empty() ? "" : " that the masks do not account for") +
             ": a replay differed from the expected reply, though the last one matches it",
         where, detail});
  }
  uint64_t missing = 0, expectedHere = 0;
  std::string detail;
  for (const UserFigures& u : t.users) {
    if (model.users[u.user].run != figures.run) continue;
    missing += u.missingReplays;
    expectedHere += u.expectedReplays;
    if (u.missingReplays)
      detail += "user " + displayText(model.users[u.user].users) + ": iterations " +
                formatIterations(u.missing) + "\n";
  }
  std::vector<std::string> surplus;
  for (const UserFigures& u : t.users)
    if (model.users[u.user].run == figures.run)
      surplus.insert(surplus.end(), u.surplus.begin(), u.surplus.end());
  if (!surplus.empty()) {
    std::string message = surplus.front(), all;
    if (surplus.size() > 1) message += " (and " + std::to_string(surplus.size() - 1) + " more)";
    for (const std::string& line : surplus) all += line + "\n";
    t.failures.push_back({finding::kSurplusReplays, message, where, all});
  }
  if (missing > 0)
    t.failures.push_back({finding::kMissingReplays,
                          (figures.ran ? "" : "did not run: ") + std::to_string(missing) + " of " +
                              plural(expectedHere, "replay", "replays") + " missing",
                          where, detail});
}

// Everything the report says of test `t` in the run directory of `figures`,
// whose results lines of the test are `lines`.
void analyzeRun(ReportModel& model, TestReport& t, RunFigures& figures,
                const std::vector<std::string_view>& lines, const ReplyReader& readReply) {
  const RunDir& run = model.runs[figures.run];
  figures.resultsLines = lines.size();
  auto shown = [&](const std::string& name) {
    return run.replyDirShown == "." ? name
                                    : (std::filesystem::path(run.replyDirShown) / name).string();
  };
  // A test that did not run here has no replies of this run: its reply
  // files, if any, are another run's.
  figures.ran = figures.replays > 0 || !lines.empty() || !replaysOf(model, t.key, figures.run).empty();
  if (!figures.ran) {
    addRunFailures(model, t, figures, lines);
    return;
  }
  // The recorded head, read once: the replies are compared by its
  // Content-Type, and its status and headers with the replay's.
  const std::string headName = expectedHeadFile(t.key);
  HeadFile recorded = readHead(readReply, run.replyDir / headName, shown(headName));
  RunReplies replies;
  compareRunReplies(replies, model, t, figures, lines, recorded, readReply, shown);
  checkResultsLines(t, figures, lines, replies);
  compareHeads(model, t, figures.run, replies.haveExpected, recorded, readReply, shown,
               model.problems);
  learnRunMasks(model, t, figures, lines, replies);
  addRunFailures(model, t, figures, lines);
}

}  // namespace

void analyze(ReportModel& model, const MaskSet& masks,
             const std::optional<WorkspaceCheck>& workspace, const ReplyReader& readReply) {
  std::vector<WorkspaceCheck> workspaces;
  if (workspace) workspaces.push_back(*workspace);
  analyze(model, masks, workspaces, readReply);
}

void analyze(ReportModel& model, const MaskSet& masks,
             const std::vector<WorkspaceCheck>& workspaces, const ReplyReader& readReply) {
  model.masks = masks;
  std::vector<TestReport>& tests = model.tests;
  TestIndex index(model);
  findStaleUsers(model);
  Occurrences occurrences;
  if (!workspaces.empty()) occurrences = addWorkspaceTests(model, workspaces, index);
  for (size_t u = 0; u < model.users.size(); ++u) addUserReplays(model, u, index, occurrences);

  // A test whose every replay failed has no metrics line, only records.
  for (const UserRun& user : model.users)
    for (const ReplayRecord& record : user.records)
      if (!record.record) index.testFor(testKey(record.workspace, record.test));

  // Every run directory's results lines, per test: views of the lines the
  // run directory holds, which are held once.
  std::vector<std::unordered_map<size_t, std::vector<std::string_view>>> results(model.runs.size());
  for (size_t r = 0; r < model.runs.size(); ++r)
    for (const ResultsEntry& entry : model.runs[r].results)
      results[r][index.testFor(entry.key)].push_back(entry.actualLine);

  if (model.completeness.checked)
    for (const TestReport& t : tests)
      if (!t.inWorkspace) model.completeness.keysNotInWorkspace.push_back(t.key);

  static const std::vector<std::string_view> kNone;
  for (TestReport& t : tests) {
    summarizeTest(model, t, masks);
    for (RunFigures& figures : t.runs) {
      auto found = results[figures.run].find(static_cast<size_t>(&t - tests.data()));
      analyzeRun(model, t, figures, found == results[figures.run].end() ? kNone : found->second,
                 readReply);
    }
  }
}

}  // namespace quenda::report
