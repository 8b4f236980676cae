/*
 * Feeds the report model with run directories held in memory and checks the figures, findings and
 * texts that come out. Metrics and results texts go through readMetrics and readResults into a
 * ReportModel. analyze then fills in its tests, asking a callback for reply files instead of the
 * disk. The modelOf helpers do this for inputs that must parse without a problem; tests that need
 * unreadable files, replay records or response heads build the model by hand and pass their own
 * callback. Metrics are parsed before results, because the keys found there are what results lines
 * are split by.
 */
#include "report/model/report_model.h"

#include <gtest/gtest.h>

#include <map>

#include "report/render/junit.h"
#include "report/render/table.h"
#include "runfiles/run_files.h"

namespace quenda::report {
namespace {

// The files of one run directory, as texts.
struct RunText {
  std::string results;
  // The order of the pairs is the order in which users enter the model, so tests can address them
  // by index.
  std::vector<std::pair<std::string, std::string>> metrics;  // (users, file text)
  std::map<std::string, std::string> replies;                // file name -> bytes
};

// The model of `runs` (directories run1, run2, ...), with no problem allowed
// in the files.
ReportModel modelOf(const std::vector<RunText>& runs, const MaskSet& masks = {},
                    const std::optional<WorkspaceCheck>& workspace = std::nullopt) {
  ReportModel model;
  std::vector<std::string> extra;
  // Each candidate prefix is joined with each workspace name, so a results line can be split even
  // when its test has no metrics line. Prefix "t.txt" with names "a" and "b" gives the keys
  // "t.txta" and "t.txtb".
  if (workspace)
    for (const std::string& prefix : workspace->argumentCandidates)
      for (const std::string& name : workspace->names) extra.push_back(prefix + name);
  for (size_t r = 0; r < runs.size(); ++r) {
    std::string label = "run" + std::to_string(r + 1);
    // The reply directory is the bare label, so the paths that the callback below receives begin
    // with "run1", "run2" and so on. Changing the label's form breaks the parsing there.
    model.runs.push_back(RunDir{label, label + "/TestResults.txt", label, {}, std::nullopt});
    std::vector<std::string> keys = extra;
    for (const auto& [users, text] : runs[r].metrics) {
      UserRun user{r, users, label + "/" + metricsFileName(users), {}, {}};
      user.entries = readMetrics(text, user.file, model.problems);
      // The keys must be known before the results are read: a key may hold commas itself, as in
      // "my dir, v2/t.txtb, c", so a results line alone does not tell where its key ends.
      for (const MetricsEntry& m : user.entries) keys.emplace_back(m.key);
      model.users.push_back(std::move(user));
    }
    model.runs.back().results =
        readResults(runs[r].results, "results", KnownKeys(keys), model.problems);
  }
  // Called once, after all runs and users are in the model, since a test's figures span all of
  // them.
  analyze(model, masks, workspace, [&](const std::filesystem::path& path) {
    ReplyFile file;
    std::string run = path.begin()->string();  // "run1"
    // Undoes the label: "run2" loses its first three characters, leaving 2, which is index 1 in
    // `runs`.
    size_t r = std::stoul(run.substr(3)) - 1;
    auto found = runs[r].replies.find(path.lexically_relative(run).string());
    if (found == runs[r].replies.end()) {
      // Only the reason is set here; the status keeps the default of ReplyFile. A test that leaves
      // out a reply file therefore exercises the missing file path, which adds no problem to the
      // model.
      file.reason = "No such file or directory";
    } else {
      file.status = InputStatus::kRead;
      file.bytes = found->second;
    }
    return file;
  });
  // An EXPECT and not an ASSERT, because ASSERT macros return without a value and so cannot stand
  // in a function that returns a model.
  EXPECT_EQ(model.problems, std::vector<std::string>{});
  return model;
}

// Shorthand for a single run with a single user named "1", which is why messages in such tests
// speak of user 1.
ReportModel modelOf(const std::string& metrics, const std::string& results,
                    std::map<std::string, std::string> replies = {}) {
  return modelOf({RunText{results, {{"1", metrics}}, std::move(replies)}});
}

// Keeps the order of the failures, so comparing the result also checks which finding comes first
// and that there are no further ones.
std::vector<std::string> kinds(const TestReport& test) {
  std::vector<std::string> out;
  for (const Finding& f : test.failures) out.push_back(f.kind);
  return out;
}

// A test without durations gives an empty list, which cannot be confused with five zeros.
std::vector<int64_t> statsOf(const std::optional<DurationStats>& s) {
  if (!s) return {};
  return {s->min, s->median, s->p90, s->p99, s->max};
}

// Runs each pair of texts through the model and compares it with the expected rows in order, so a
// changed grouping or order of the tests fails as well as a wrong figure.
TEST(ReportModelTest, GivesOneRowPerTest) {
  // What one test of a summary should show.
  struct Row {
    std::string key;
    size_t replays, results;
    // In the order of statsOf: min, median, p90, p99, max; empty when the test has no metrics
    // line.
    std::vector<int64_t> stats;
  };
  // The expected percentiles are values that occur, taken by rank rounded up. Eleven replays
  // sorted are 10, 20 up to 100, then 1000: the median is the 6th (60), p90 the 10th (100) since
  // 9.9 rounds up, and p99 the 11th (1000). With two samples, 3 and 5, the median is the lower
  // one.
  struct Case {
    const char* name;
    std::string metrics, results;
    std::vector<Row> rows;
  } cases[] = {
      {"one replay",
       "t.txtlogin ,1 - 250\n",
       "",
       {{"t.txtlogin", 1, 0, {250, 250, 250, 250, 250}}}},
      {"many replays, out of order",
       "t.txta ,1 - 70\nt.txta ,2 - 10\nt.txta ,3 - 40\nt.txta ,4 - 20\nt.txta ,5 - 100\n"
       "t.txta ,6 - 30\nt.txta ,7 - 90\nt.txta ,8 - 60\nt.txta ,9 - 50\nt.txta ,10 - 80\n"
       "t.txta ,11 - 1000\n",
       "t.txta,  Failed,x\nt.txta,  Failed,\nt.txta,  Failed,y\n",
       {{"t.txta", 11, 3, {10, 60, 100, 1000, 1000}}}},
      {"names with spaces and commas, in order of first appearance",
       "my dir, v2/t.txtsign in ,1 - 5\nmy dir, v2/t.txtb, c ,1 - 7\n"
       "my dir, v2/t.txtsign in ,2 - 3\n",
       "my dir, v2/t.txtb, c,  Failed,z\n",
       {{"my dir, v2/t.txtsign in", 2, 0, {3, 3, 5, 5, 5}},
        {"my dir, v2/t.txtb, c", 1, 1, {7, 7, 7, 7, 7}}}},
      {"a test only in the results file has no durations",
       "t.txta ,1 - 1\n",
       "t.txtz,  Failed,q\nt.txtz,  Failed,r\n",
       {{"t.txta", 1, 0, {1, 1, 1, 1, 1}}, {"t.txtz", 0, 2, {}}}},
      {"the same test twice in a workspace",
       "t.txta ,1 - 4\nt.txta ,2 - 6\nt.txta ,1 - 2\n",
       "",
       {{"t.txta", 3, 0, {2, 4, 6, 6, 6}}}},
      {"empty files", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reply files for every key, so that results lines are not an error.
    std::map<std::string, std::string> replies;
    // Recording and reply are the same text, so each row must show no changed lines even where the
    // results file lists some. The two counts are independent.
    for (const Row& row : c.rows) {
      replies[expectedReplyFile(row.key)] = "same\n";
      replies[actualReplyFile(row.key)] = "same\n";
    }
    ReportModel model = modelOf(c.metrics, c.results, replies);
    // Must stop the test on a mismatch, since the loop below indexes model.tests by the rows'
    // positions.
    ASSERT_EQ(model.tests.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const TestReport& t = model.tests[i];
      EXPECT_EQ(t.key, c.rows[i].key);
      EXPECT_EQ(t.samples.size(), c.rows[i].replays);
      EXPECT_EQ(t.resultsLines(), c.rows[i].results);
      EXPECT_EQ(t.changedLines(), 0u);
      EXPECT_EQ(statsOf(t.stats), c.rows[i].stats);
    }
  }
}

// Compares the whole table as text, so widths, spacing and the totals line are all fixed here. In
// the login row, "b" replaced by "x" counts as two changed lines, one removed and one added. The
// row of "t.txtgone" has no replay and so shows dashes for durations, and its missing reply makes
// the one recorded line a changed one. The totals are sums over the rows: 2 + 1 + 0 replays and 2
// + 0 + 1 changed lines.
TEST(ReportModelTest, TableAlignsColumnsAndTotals) {
  // The key with "ä" and a carriage return checks the width: the letter takes two bytes but one
  // column, and the control character is printed as the two characters \r, so the name fills eight
  // columns.
  std::string table =
      formatSummaryTable(modelOf("t.txtlogin ,1 - 120\nt.txtlogin ,2 - 1400\nt.txtä\r ,1 - 5\n",
                                 "t.txtlogin,  Failed,x\nt.txtgone,  Failed,\n",
                                 {{"t.txtlogin-exp.txt", "a\nb\n"},
                                  {"t.txtlogin-act.txt", "a\nx\n"},
                                  {"t.txtgone-exp.txt", "y\n"}}));
  EXPECT_EQ(table,
            "test        replays  changed lines  results lines  min ms  median ms  p90 ms  p99 ms  "
            "max ms  verdict\n"
            "t.txtlogin        2              2              1     120        120    1400    1400  "
            "  1400  FAILED *\n"
            "t.txtä\\r          1              0              0       5          5       5       5 "
            "      5  passed\n"
            "t.txtgone         0              1              1       -          -       -       -  "
            "     -  FAILED\n"
            "3 tests, 3 replays, 3 changed lines, 2 results lines\n");
}

// One line inserted at the top of a page shifts every later line: the
// results file holds all of them for every replay, the diff one line.
TEST(ReportModelTest, ChangedLinesCountTheDiffNotThePositions) {
  // The reply starts with the banner and then repeats the recording, which makes 946 lines against
  // 945.
  std::string expected, actual = "<p>new banner</p>\n", metrics, results;
  for (int i = 0; i < 945; ++i) expected += "<p>line " + std::to_string(i) + "</p>\n";
  actual += expected;
  std::vector<std::string> actualLines;
  // Splits the reply at its newlines. The search fails after the last newline, so the text's end
  // adds no empty line.
  for (size_t at = 0, end; (end = actual.find('\n', at)) != std::string::npos; at = end + 1)
    actualLines.push_back(actual.substr(at, end - at));
  for (int replay = 1; replay <= 3; ++replay) {
    metrics += "t.txtpage ," + std::to_string(replay) + " - 40\n";
    // Compared by position, each of the 945 recorded lines meets a different line of the reply, so
    // that many are listed. The 946th line of the reply has no recorded counterpart and is left
    // out.
    for (size_t i = 0; i < 945; ++i) results += "t.txtpage,  Failed," + actualLines[i] + "\n";
  }
  ReportModel model =
      modelOf(metrics, results, {{"t.txtpage-exp.txt", expected}, {"t.txtpage-act.txt", actual}});
  ASSERT_EQ(model.tests.size(), 1u);
  const TestReport& t = model.tests[0];
  // Three replays of 945 lines each.
  EXPECT_EQ(t.resultsLines(), 2835u);
  EXPECT_EQ(t.changedLines(), 1u);
  // Each replay lists the same lines, so the reply is wrong but stable, and that is not reported
  // as varying.
  EXPECT_FALSE(t.resultsVary());
  EXPECT_EQ(kinds(t), std::vector<std::string>{finding::kChangedLines});
  EXPECT_EQ(t.failures[0].message, "1 changed line");
  EXPECT_NE(t.failures[0].detail.find("@@ -1,3 +1,4 @@\n+<p>new banner</p>\n <p>line 0</p>\n"),
            std::string::npos)
      << t.failures[0].detail;
}

// A counter on a page: every replay differs from the recording and from the
// replay before it. A mask makes it no change, but leaves a real change on
// the same line or elsewhere a failure.
TEST(ReportModelTest, MasksTurnDynamicContentIntoNoChange) {
  // Builds a run of three replays. `lastLine` goes both into the third results line and into the
  // actual file, because the actual file holds the reply of the last replay; the two have to agree
  // for the run to be consistent.
  auto run = [](const std::string& lastLine) {
    return RunText{
        "t.txtnews,  Failed,<p>visitor 2</p>\nt.txtnews,  Failed,<p>visitor 3</p>\n"
        "t.txtnews,  Failed," +
            lastLine + "\n",
        {{"1", "t.txtnews ,1 - 5\nt.txtnews ,2 - 5\nt.txtnews ,3 - 5\n"}},
        {{"t.txtnews-exp.txt", "<h1>News</h1>\n<p>visitor 1</p>\n"},
         {"t.txtnews-act.txt", "<h1>News</h1>\n" + lastLine + "\n"}}};
  };
  ReportModel unmasked = modelOf({run("<p>visitor 4</p>")});
  const TestReport& u = unmasked.tests.at(0);
  EXPECT_TRUE(u.resultsVary());
  // The three results lines differ only in their digits, so the suggestion replaces these by a
  // pattern and keeps the text around them.
  EXPECT_EQ(u.suggestedMask, "visitor [0-9]+<");
  // The recorded line removed and the new line added, while the heading is unchanged.
  EXPECT_EQ(u.changedLines(), 2u);
  EXPECT_FALSE(unmasked.passed());

  MaskSet masks;
  std::string error;
  // Fatal on failure, since the checks that follow would say nothing about masking without the
  // mask.
  ASSERT_TRUE(masks.add("visitor [0-9]+", std::nullopt, "--ignore", error)) << error;
  ReportModel masked = modelOf({run("<p>visitor 4</p>")}, masks);
  const TestReport& m = masked.tests.at(0);
  EXPECT_EQ(m.changedLines(), 0u);
  EXPECT_EQ(m.resultsLines(), 3u);  // the count of the file stays as it is
  // All three results lines equal the recorded line once the visitor number is masked, so none is
  // left as a real difference.
  EXPECT_EQ(m.runs[0].unexplainedResultsLines, 0u);
  EXPECT_FALSE(m.resultsVary());
  // One mask was added, so the list holds one count.
  EXPECT_EQ(m.maskMatches, std::vector<size_t>{2});
  // The streamed message is evaluated only when the expectation fails, so a passing model is not
  // asked for a first reason that it may not have.
  EXPECT_TRUE(masked.passed()) << masked.verdictReasons()[0];

  // The mask covers "visitor 4" but not " of 5", so the rest of the line still differs from the
  // recording and counts as one line removed and one added.
  ReportModel changed = modelOf({run("<p>visitor 4 of 5</p>")}, masks);
  EXPECT_EQ(changed.tests.at(0).changedLines(), 2u);
  EXPECT_FALSE(changed.passed());

  // The last replay as recorded, an earlier one not: only the results lines
  // tell, and a line that no mask matched is a real difference.
  RunText earlier = run("<p>visitor 1</p>");
  // Replaces the results of the helper. The last reply now equals the recording, so there are no
  // changed lines. The "visitor 2" line is explained by the mask, the "Old news" line is not,
  // which leaves one unexplained line and the finding about an earlier replay.
  earlier.results = "t.txtnews,  Failed,<p>visitor 2</p>\nt.txtnews,  Failed,<h2>Old news</h2>\n";
  ReportModel differed = modelOf({earlier}, masks);
  EXPECT_EQ(kinds(differed.tests.at(0)), std::vector<std::string>{finding::kEarlierReplayDiffered});
  EXPECT_EQ(differed.tests.at(0).runs[0].unexplainedResultsLines, 1u);
}

TEST(ReportModelTest, ChecksThatEveryTestHasItsReplays) {
  // The expected count is the workspace's entries times the iterations. Without a given number the
  // highest iteration played is used: three tests with iteration 3 reached by "a" make 9 expected,
  // of which "b" lacks 2 and 3 and "c" lacks 1 to 3, so 5 are missing. With nothing played the
  // number is 1. A test listed twice is expected twice per iteration: for "a" with iterations 1,
  // 2, 1 one replay of iteration 2 is missing out of 4.
  struct Case {
    const char* name;
    std::vector<std::string> workspace;
    // Stands for --iterations; nullopt leaves the number to be taken from the metrics.
    std::optional<int64_t> iterations;
    std::string metrics;
    uint64_t expected, missing;
    std::vector<std::string> missingPerTest;  // formatIterations per test, "" for none
  } cases[] = {
      {"all there",
       {"a", "b"},
       2,
       "t.txta ,1 - 1\nt.txta ,2 - 1\nt.txtb ,1 - 1\nt.txtb ,2 - 1\n",
       4,
       0,
       {"", ""}},
      {"a request error on the second of three tests",
       {"a", "b", "c"},
       std::nullopt,
       "t.txta ,1 - 1\nt.txta ,2 - 1\nt.txta ,3 - 1\nt.txtb ,1 - 1\n",
       9,
       5,
       {"", "2-3", "1-3"}},
      {"no iteration played", {"a", "b"}, std::nullopt, "", 2, 2, {"1", "1"}},
      {"iterations given beyond those played",
       {"a"},
       4,
       "t.txta ,1 - 1\nt.txta ,3 - 1\n",
       4,
       2,
       {"2, 4"}},
      {"a test twice in the workspace",
       {"a", "a"},
       2,
       "t.txta ,1 - 1\nt.txta ,2 - 1\nt.txta ,1 - 1\n",
       4,
       1,
       {"2"}},
      {"replays beyond the iterations count for none missing (they do not add up, below)",
       {"a"},
       1,
       "t.txta ,1 - 1\nt.txta ,7 - 1\n",
       1,
       0,
       {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix "t.txt" is also the only candidate, so the keys in the metrics texts are this
    // prefix followed by a workspace name.
    WorkspaceCheck workspace{"t.txt", c.workspace, {"t.txt"}, c.iterations};
    ReportModel model = modelOf({RunText{"", {{"1", c.metrics}}, {}}}, {}, workspace);
    EXPECT_TRUE(model.completeness.checked);
    EXPECT_EQ(model.completeness.expectedReplays, c.expected);
    EXPECT_EQ(model.completeness.missingReplays, c.missing);
    // One test per distinct name, also for those never played, so the expected list has one
    // element for "a" listed twice.
    ASSERT_EQ(model.tests.size(), c.missingPerTest.size());
    for (size_t i = 0; i < model.tests.size(); ++i) {
      ASSERT_EQ(model.tests[i].users.size(), 1u);
      EXPECT_EQ(formatIterations(model.tests[i].users[0].missing), c.missingPerTest[i]);
      // A missing replay or a surplus one is enough to fail a test. The last case shows the
      // second: iteration 7 with only 1 asked for leaves nothing missing, yet the test must not
      // pass.
      EXPECT_EQ(model.tests[i].passed(),
                c.missingPerTest[i].empty() && model.tests[i].users[0].surplus.empty());
    }
  }
}

// Two runs under one users name, or a stale line, hold an iteration twice:
// the counts would add up to more than the run made, so the run is not
// complete. So is an iteration beyond --iterations.
TEST(ReportModelTest, IterationsThatDoNotAddUpMakeTheRunIncomplete) {
  // Iterations 1, 2, 3 and again 1, 2, 3, as if a second run had been appended to the same file.
  std::string twice;
  for (int run = 0; run < 2; ++run)
    for (int i = 1; i <= 3; ++i) twice += "t.txthome ," + std::to_string(i) + " - 5\n";
  struct Case {
    const char* name;
    std::vector<std::string> workspace;
    std::optional<int64_t> iterations;
    std::string metrics;
    // Empty means that the counts add up. This holds for the last case, where the test is listed
    // twice in the workspace, so two replays of each iteration are what is expected.
    std::vector<std::string> surplus;  // of the first test
  } cases[] = {
      {"two runs, one users name",
       {"home"},
       std::nullopt,
       twice,
       {"user 7: iteration 1 of test home 2 times (two runs with the same users name?)",
        "user 7: iteration 2 of test home 2 times (two runs with the same users name?)",
        "user 7: iteration 3 of test home 2 times (two runs with the same users name?)"}},
      {"a stale line",
       {"home"},
       3,
       "t.txthome ,1 - 5\nt.txthome ,2 - 5\nt.txthome ,2 - 900\nt.txthome ,3 - 5\n",
       {"user 7: iteration 2 of test home 2 times (two runs with the same users name?)"}},
      {"beyond --iterations",
       {"home"},
       2,
       "t.txthome ,1 - 5\nt.txthome ,2 - 5\nt.txthome ,3 - 5\n",
       {"user 7: iteration 3 of test home, more than --iterations 2"}},
      {"listed twice in the workspace, played twice", {"home", "home"}, std::nullopt, twice, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceCheck workspace{"t.txt", c.workspace, {"t.txt"}, c.iterations};
    // The user is named "7" so that the messages show the users name and not an index, which would
    // be 0.
    ReportModel model = modelOf({RunText{"", {{"7", c.metrics}}, {}}}, {}, workspace);
    const TestReport& home = model.tests.at(0);
    EXPECT_EQ(home.users.at(0).surplus, c.surplus);
    EXPECT_EQ(model.passed(), c.surplus.empty());
    // What follows checks the finding and the verdict text, which exist only for a run that does
    // not add up.
    if (c.surplus.empty()) continue;
    EXPECT_EQ(kinds(home), std::vector<std::string>{finding::kSurplusReplays});
    std::string verdict = formatVerdict(model);
    // Only the first surplus message is looked for, since it must directly follow the heading and
    // the test's key.
    EXPECT_NE(verdict.find("Iterations that do not add up:\n  t.txthome: " + c.surplus[0] + "\n"),
              std::string::npos)
        << verdict;
    EXPECT_NE(verdict.find("Verdict: FAILED\n  1 test whose iterations do not add up: t.txthome\n"),
              std::string::npos)
        << verdict;
  }
}

TEST(ReportModelTest, FindsTheWorkspaceArgumentOfTheKeys) {
  // The report is made elsewhere than the play run: the workspace is named
  // by another path, and the keys begin with the name the run was given.
  WorkspaceCheck workspace{"/cfg/tests.txt", {"a", "b"}, {"/cfg/tests.txt", "tests.txt"}, 1};
  // Of the two candidates only "tests.txt" begins a key: "tests.txta" is that prefix and the
  // workspace's "a". "other.txtz" fits neither candidate and is reported as a key outside the
  // workspace.
  ReportModel model =
      modelOf({RunText{"", {{"1", "tests.txta ,1 - 1\nother.txtz ,1 - 1\n"}}, {}}}, {}, workspace);
  EXPECT_EQ(model.completeness.workspaceArgument, "tests.txt");
  EXPECT_TRUE(model.completeness.argumentMatched);
  // The played "a", the never played "b" and the key outside the workspace. The next check relies
  // on "b" coming before the latter.
  ASSERT_EQ(model.tests.size(), 3u);
  EXPECT_EQ(model.tests[1].key, "tests.txtb");
  EXPECT_EQ(model.tests[1].missingReplays, 1u);
  EXPECT_EQ(model.completeness.keysNotInWorkspace, std::vector<std::string>{"other.txtz"});

  // No key begins with "w.txt", so the check cannot tell which replays belong to the workspace.
  // The model then has to fail, with a note that names the option to set the prefix.
  WorkspaceCheck unmatched{"w.txt", {"a"}, {"w.txt"}, 1};
  ReportModel none = modelOf({RunText{"", {{"1", "tests.txta ,1 - 1\n"}}, {}}}, {}, unmatched);
  EXPECT_FALSE(none.completeness.argumentMatched);
  EXPECT_FALSE(none.passed());
  // Looks through all notes, so the test does not depend on the position or the full wording of
  // the hint.
  bool hinted = false;
  for (const std::string& note : none.verdictNotes())
    hinted |= note.find("--workspace-arg") != std::string::npos;
  EXPECT_TRUE(hinted);
}

// Several users in one directory and several directories: each user's
// figures apart, the test's over all of them, the check over all of them.
TEST(ReportModelTest, KeepsUsersAndRunsApart) {
  WorkspaceCheck workspace{"t.txt", {"a"}, {"t.txt"}, 2};
  // Two users in run1 and one in run2, each due to play "a" twice, make 6 expected replays. User 2
  // of run1 played only iteration 1, so 5 samples remain, 10 to 50, and one replay is missing.
  ReportModel model = modelOf(
      {RunText{"", {{"1", "t.txta ,1 - 10\nt.txta ,2 - 20\n"}, {"2", "t.txta ,1 - 30\n"}}, {}},
       RunText{"", {{"1", "t.txta ,1 - 40\nt.txta ,2 - 50\n"}}, {}}},
      {}, workspace);
  ASSERT_EQ(model.tests.size(), 1u);
  const TestReport& t = model.tests[0];
  EXPECT_EQ(statsOf(t.stats), (std::vector<int64_t>{10, 30, 50, 50, 50}));
  ASSERT_EQ(t.users.size(), 3u);
  EXPECT_EQ(statsOf(t.users[1].stats), (std::vector<int64_t>{30, 30, 30, 30, 30}));
  // TestReport refers to users by their index in model.users, and a user refers to its run by
  // index too. The third user belongs to the second directory.
  EXPECT_EQ(model.users[t.users[2].user].run, 1u);
  EXPECT_EQ(t.expectedReplays, 6u);
  EXPECT_EQ(t.missingReplays, 1u);
  ASSERT_EQ(t.failures.size(), 1u);
  // The finding belongs to the first run, so its message counts against the 4 replays expected
  // there and not the 6 of the whole test.
  EXPECT_EQ(t.failures[0].run, std::optional<size_t>(0));
  EXPECT_EQ(t.failures[0].message, "1 of 4 replays missing");
  EXPECT_EQ(t.failures[0].detail, "user 2: iterations 2\n");
  EXPECT_EQ(t.runs[0].replays, 3u);
  EXPECT_EQ(t.runs[1].replays, 2u);
}


// A reply file that is there but cannot be read is a problem of the inputs
// (exit code 2), never an empty reply to compare with.
TEST(ReportModelTest, AReplyFileThatCannotBeReadIsAProblemNotAnEmptyReply) {
  // Built by hand because modelOf expects a model without problems, and its callback has no way to
  // say that a file is unreadable.
  ReportModel model;
  model.runs.push_back(RunDir{"run1", "run1/TestResults.txt", "run1", {}, std::nullopt});
  UserRun user{0, "1", "run1/PerformanceMetrics-1.txt", {}, {}};
  user.entries = readMetrics("t.txta ,1 - 5\n", user.file, model.problems);
  model.users.push_back(std::move(user));
  analyze(model, {}, std::nullopt, [](const std::filesystem::path& path) {
    ReplyFile file;
    // Only the recording fails to read. The heads are simply missing, which must not add a problem
    // of its own, and the actual reply reads normally.
    if (path.filename() == "t.txta-exp.txt") {
      file.status = InputStatus::kUnreadable;
      file.reason = "Input/output error";
    } else if (path.extension() == ".head") {
      file.reason = "No such file or directory";
    } else {
      file.status = InputStatus::kRead;
      file.bytes = "page\n";
    }
    return file;
  });
  // Exactly one problem, so the missing heads stayed silent and the unreadable file was reported
  // once.
  EXPECT_EQ(model.problems,
            std::vector<std::string>{"t.txta-exp.txt: cannot read: Input/output error"});
  EXPECT_FALSE(model.passed());
}


// Every replay's status counts, from the replay records, not only the last
// one's in the actual head; a failed replay is an error with its reason.
TEST(ReportModelTest, EveryReplaysStatusAndErrorCountFromTheRecords) {
  ReportModel model;
  model.runs.push_back(RunDir{"run1", "run1/TestResults.txt", "run1", {}, std::nullopt});
  UserRun user{0, "1", "run1/PerformanceMetrics-1.txt", {}, {}};
  user.entries = readMetrics("t.txta ,1 - 5\nt.txta ,2 - 5\nt.txta ,3 - 5\n", user.file,
                             model.problems);
  int iteration = 0;
  // Four records stand against three metrics lines: the fourth replay failed with status 0 and
  // left no duration. It must still count as a replay.
  for (int status : {200, 500, 200, 0}) {
    ReplayRecord record;
    record.workspace = "t.txt";
    record.test = "a";
    record.user = "1";
    record.iteration = ++iteration;
    record.status = status;
    if (status == 0) record.error = "Error:- InternetOpenUrl(): Connection refused";
    user.records.push_back(record);
  }
  model.users.push_back(std::move(user));
  analyze(model, {}, std::nullopt, [](const std::filesystem::path& path) {
    ReplyFile file;
    file.status = InputStatus::kRead;
    // Both heads say status 200, so the 500 of the second replay can be found only through the
    // records.
    file.bytes = path.extension() == ".head" ? "status 200\nContent-Type: text/plain\n" : "page\n";
    return file;
  });
  EXPECT_EQ(model.problems, std::vector<std::string>{});
  ASSERT_EQ(model.tests.size(), 1u);
  const TestReport& t = model.tests[0];
  std::vector<std::string> messages;
  for (const Finding& f : t.failures) messages.push_back(f.kind + ": " + f.message);
  // The failed replay counts among 4 for the request errors, but is left out of the status
  // comparison, which has 3 replays with a status, one of them 500.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "request-errors: 1 of 4 replays failed: Error:- InternetOpenUrl(): "
                          "Connection refused",
                          "status-changed: status 200 -> 500 in 1 of 3 replays"}));
  ASSERT_EQ(t.errors.size(), 1u);
  EXPECT_EQ(t.errors[0].iteration, 4);
  // The same model is rendered too, to check that a failed request becomes an error element with
  // its user and replay, and is counted in the errors attribute.
  std::string junit = renderJunit(model);
  EXPECT_NE(junit.find("<error message=\"1 of 4 replays failed: Error:- InternetOpenUrl(): "
                       "Connection refused\" type=\"request-errors\">user 1, replay 4: "),
            std::string::npos)
      << junit;
  EXPECT_NE(junit.find("errors=\"1\""), std::string::npos) << junit;
}


// The headers compared: Content-Type always, others when named, each after
// the masks, as the replies are.
TEST(ReportModelTest, HeadersAreComparedAfterTheMasks) {
  // The recording also has "X-Build: 7", which the reply lacks. The first case does not name that
  // header, so only Content-Type is reported. In the last case the mask makes "v=1" and "v=2"
  // equal, which leaves the lost header alone, and "x-build" finds "X-Build" regardless of case.
  struct Case {
    const char* what;
    std::vector<std::string> headers;  // --header
    const char* mask;
    std::vector<std::string> messages;
  } cases[] = {
      {"a changed Content-Type", {}, nullptr,
       {"Content-Type \"text/html; v=1\" -> \"text/html; v=2\""}},
      {"masked", {}, "v=[0-9]", {}},
      {"a header named, lost", {"x-build"}, "v=[0-9]", {"x-build \"7\" -> (none)"}},
  };
  for (const Case& c : cases) {
    ReportModel model;
    // Set before analyze, which reads the list from the model and not from an argument.
    model.comparedHeaders = c.headers;
    model.runs.push_back(RunDir{"run1", "run1/TestResults.txt", "run1", {}, std::nullopt});
    UserRun user{0, "1", "run1/PerformanceMetrics-1.txt", {}, {}};
    user.entries = readMetrics("t.txta ,1 - 5\n", user.file, model.problems);
    model.users.push_back(std::move(user));
    MaskSet masks;
    std::string error;
    // A null mask leaves the set empty, so the headers are compared as they are.
    if (c.mask) {
      ASSERT_TRUE(masks.add(c.mask, std::nullopt, "--ignore", error)) << error;
    }
    analyze(model, masks, std::nullopt, [](const std::filesystem::path& path) {
      ReplyFile file;
      file.status = InputStatus::kRead;
      std::string name = path.filename().string();
      // The bodies are the same "page" text on both sides, so any failure message comes from the
      // heads.
      file.bytes = name == "t.txta-exp.head"   ? "status 200\nContent-Type: text/html; v=1\nX-Build: 7\n"
                   : name == "t.txta-act.head" ? "status 200\nContent-Type: text/html; v=2\n"
                                               : "page\n";
      return file;
    });
    std::vector<std::string> messages;
    for (const Finding& f : model.tests.at(0).failures) messages.push_back(f.message);
    EXPECT_EQ(messages, c.messages) << c.what;
  }
}


// The recording's Content-Type, from its head, tells a JSON scalar reply
// ("42") from a line of text.
TEST(ReportModelTest, TheRecordedContentTypeTellsAJsonScalar) {
  // The body "42" is the same for both types, so only the head can decide the outcome.
  for (const char* type : {"application/json", "text/plain"}) {
    ReportModel model;
    model.runs.push_back(RunDir{"run1", "run1/TestResults.txt", "run1", {}, std::nullopt});
    UserRun user{0, "1", "run1/PerformanceMetrics-1.txt", {}, {}};
    user.entries = readMetrics("t.txta ,1 - 5\n", user.file, model.problems);
    model.users.push_back(std::move(user));
    std::string head = std::string("status 200\nContent-Type: ") + type + "\n";
    analyze(model, {}, std::nullopt, [&](const std::filesystem::path& path) {
      ReplyFile file;
      file.status = InputStatus::kRead;
      // The same head and the same body serve for recording and reply, which keeps changes out of
      // the comparison.
      file.bytes = path.extension() == ".head" ? head : "42\n";
      return file;
    });
    // `json` is kept for each run of a test, so the value is looked up in the first run of the
    // first test.
    EXPECT_EQ(model.tests.at(0).runs.at(0).json, std::string(type) == "application/json") << type;
  }
}

}  // namespace
}  // namespace quenda::report
