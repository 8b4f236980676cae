// The verdict on runs that did not go as planned, end to end: the built
// quenda plays a real server on 127.0.0.1 (and a port that refuses), and
// the built quenda-report --check must not pass what did not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>

#include "tests/e2e.h"

using quenda::test::lines;
using quenda::test::readFile;
using quenda::test::Result;

namespace {

class PartialRuns : public testing::Test {
 protected:
  void SetUp() override {
    server_.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      std::string body;
      for (int i = 0; i < 20; ++i) body += "<p>line " + std::to_string(i) + "</p>\n";
      res.set_content(body, "text/html");
    });
    server_.start();
    dead_ = "http://127.0.0.1:" + std::to_string(refused_.port()) + "/gone";
  }
  Result quenda(std::vector<std::string> args) {
    args.insert(args.begin(), "--pauses=none");
    return quenda::test::quenda(args, dir_.path());
  }
  Result report(const std::vector<std::string>& args) {
    return quenda::test::run(QUENDA_REPORT_BINARY, args, dir_.path());
  }
  // The verdict column of the test's row in the first table.
  std::string verdictOf(const std::string& out, const std::string& key) {
    for (const std::string& line : lines(out))
      if (line.starts_with(key + " ")) return line.substr(line.rfind("  ") + 2);
    return "(no row)";
  }

  quenda::test::Server server_;
  quenda::test::RefusedPort refused_;
  std::string dead_;
  quenda::test::TempDir dir_;
};

// A play that replayed nothing leaves no run file line: the gate fails.
TEST_F(PartialRuns, NoReplayAtAllFailsTheCheck) {
  struct Case {
    const char* name;
    std::string workspace;  // of the play
    const char* iterations;
  };
  for (const Case& c : {Case{"0 iterations", "page," + server_.url("/page") + "\n", "0"},
                        Case{"an empty workspace", "", "3"}}) {
    SCOPED_TRACE(c.name);
    quenda::test::writeFile(dir_ / "tests.txt", "page," + server_.url("/page") + "\n");
    ASSERT_EQ(quenda({"tests.txt", "0"}).exitCode, 0);
    quenda::test::writeFile(dir_ / "tests.txt", c.workspace);
    Result play = quenda({"tests.txt", "1", c.iterations, "ci"});
    EXPECT_EQ(play.exitCode, 0) << play.err;
    Result r = report({"--check"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("no replay found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Verdict: FAILED"), std::string::npos) << r.out;
  }
}

// A test that never ran has a recording, and an actual reply of an earlier
// run: it did not run, it has no changed lines, and it is counted once, as
// missing.
TEST_F(PartialRuns, ATestThatNeverRanIsMissingNotChanged) {
  quenda::test::writeFile(dir_ / "tests.txt", "first," + server_.url("/page") + "\nlast," +
                                                  server_.url("/page") + "\n");
  ASSERT_EQ(quenda({"tests.txt", "0"}).exitCode, 0);
  ASSERT_EQ(quenda({"tests.txt", "1", "1"}).exitCode, 0);
  // The next run stops at the new test in the middle.
  std::filesystem::remove(dir_ / "tests.txtlast-act.txt");
  quenda::test::writeFile(dir_ / "tests.txt", "first," + server_.url("/page") + "\ngone," + dead_ +
                                                  "\nlast," + server_.url("/page") + "\n");
  ASSERT_EQ(quenda({"tests.txt", "1", "2"}).exitCode, 1);

  Result r = report({"--check", "--workspace", "tests.txt"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(verdictOf(r.out, "tests.txtfirst"), "passed") << r.out;
  EXPECT_EQ(verdictOf(r.out, "tests.txtlast"), "did not run") << r.out;
  EXPECT_NE(r.out.find("3 tests, 2 of 6 replays, 0 changed lines"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 tests with missing replays: tests.txtgone, tests.txtlast"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("changed lines:"), std::string::npos) << r.out;
}

// Run files that an earlier run left beside this run's are named and fail
// the check: a user whose replays ended 20 h before this run began, as its
// replay records tell. The users of this run are not.
TEST_F(PartialRuns, RunFilesOfAnEarlierRunAreNamedAndFail) {
  struct Case {
    const char* name;
    std::chrono::hours age;  // how long before this run the user "ci" ended
    bool stale;
  };
  for (const Case& c : {Case{"left 20 h before", std::chrono::hours(20), true},
                        Case{"this run's own", std::chrono::hours(0), false}}) {
    SCOPED_TRACE(c.name);
    quenda::test::writeFile(dir_ / "tests.txt", "page," + server_.url("/page") + "\n");
    ASSERT_EQ(quenda({"tests.txt", "0"}).exitCode, 0);
    ASSERT_EQ(quenda({"tests.txt", "1", "5", "ci"}).exitCode, 0);
    auto metrics = dir_ / "PerformanceMetrics-ci.txt";
    if (c.stale) {
      // As a run of 20 h ago wrote them: its records' times that much earlier.
      std::string records = readFile(dir_ / "Replays-ci.jsonl"), earlier;
      std::regex time("\"(at_ms|run_start_ms)\":([0-9]+)");
      auto end = std::sregex_iterator();
      size_t last = 0;
      for (auto m = std::sregex_iterator(records.begin(), records.end(), time); m != end; ++m) {
        earlier += records.substr(last, static_cast<size_t>(m->position(2)) - last);
        earlier += std::to_string(
            std::stoll(m->str(2)) -
            std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count());
        last = static_cast<size_t>(m->position(2) + m->length(2));
      }
      earlier += records.substr(last);
      ASSERT_NE(earlier, records);
      quenda::test::writeFile(dir_ / "Replays-ci.jsonl", earlier);
      ASSERT_EQ(quenda({"tests.txt", "1", "5", "1"}).exitCode, 0);
    }
    Result r = report({"--check", "--workspace", "tests.txt", "--iterations", "5"});
    EXPECT_EQ(r.exitCode, c.stale ? 1 : 0) << r.out;
    EXPECT_EQ(r.out.find("run files of an earlier run: user ci (PerformanceMetrics-ci.txt): its "
                         "replays ended 20 h before this run's first") != std::string::npos,
              c.stale)
        << r.out;
    std::filesystem::remove(metrics);
    std::filesystem::remove(dir_ / "Replays-ci.jsonl");
  }
}

// Both workspaces of an interleaved run are checked, each for its own
// side's tests; elsewhere a second --workspace is refused.
TEST_F(PartialRuns, TwoWorkspacesAreTheSidesOfAnInterleavedRun) {
  quenda::test::writeFile(dir_ / "old.txt", "page," + server_.url("/page") + "\n");
  quenda::test::writeFile(dir_ / "new.txt", "page," + server_.url("/page?new") + "\n");
  ASSERT_EQ(quenda({"old.txt", "0"}).exitCode, 0);
  ASSERT_EQ(quenda({"new.txt", "0"}).exitCode, 0);
  ASSERT_EQ(quenda({"--interleave=new.txt", "old.txt", "1", "6"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  // The pairs' timing is no part of this: limits that no replay of a loaded
  // machine reaches (a minute's slowdown, ten times over) keep the page's
  // few milliseconds out of the verdict, which 6 pairs that all happen to
  // be slower on the new side would otherwise fail at p = 0.031.
  const std::vector<std::string> noTiming = {"--max-slowdown", "1000", "--min-shift-ms", "60000"};
  auto both = [&](std::vector<std::string> args) {
    args.insert(args.end(), noTiming.begin(), noTiming.end());
    return args;
  };
  const Case cases[] = {
      {both({"--workspace", "old.txt", "--workspace", "new.txt"}), 0, "2 tests, 12 of 12 replays"},
      {{"--workspace", "old.txt", "--workspace", "new.txt", "--workspace", "old.txt"}, 2,
       "--workspace is given 3 times"},
      {{"--workspace", "old.txt", "--workspace", "new.txt", "--workspace-arg", "x"}, 2,
       "--workspace-arg names one workspace argument"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = report(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  // A plain run: the second workspace is no side of anything.
  std::filesystem::remove(dir_ / "Pairs-1.jsonl");
  Result plain = report({"--check", "--workspace", "old.txt", "--workspace", "new.txt"});
  EXPECT_EQ(plain.exitCode, 2) << plain.out;
  EXPECT_NE(plain.err.find("--workspace is given twice, but these run files are not of an "
                           "interleaved run"),
            std::string::npos)
      << plain.err;
}

// A JSON reply whose layout changes from fetch to fetch (compact, pretty,
// another indent) but not what it says: no change, no results-line finding
// and no mark of dynamic content, whichever layout was recorded. What it
// says changed in an earlier replay still fails.
TEST(JsonLayout, AnotherLayoutOfTheSameDocumentIsNoChange) {
  const std::vector<std::string> layouts = {
      R"({"items":[{"id":1,"name":"tea pot","tags":["a","b"]},{"id":2,"name":"cup","tags":[]}],"total":2})",
      "{\n  \"items\": [\n    {\n      \"id\": 1,\n      \"name\": \"tea pot\",\n      \"tags\": [\n"
      "        \"a\",\n        \"b\"\n      ]\n    },\n    {\n      \"id\": 2,\n      \"name\": "
      "\"cup\",\n      \"tags\": []\n    }\n  ],\n  \"total\": 2\n}",
      "{\n    \"total\": 2,\n    \"items\": [\n        {\"id\": 1, \"name\": \"tea pot\", \"tags\": "
      "[\"a\", \"b\"]},\n        {\"id\": 2, \"name\": \"cup\", \"tags\": []}\n    ]\n}\n",
      "{\n\t\"items\": [\n\t\t{\"tags\": [\"a\", \"b\"], \"name\": \"tea pot\", \"id\": 1},\n\t\t"
      "{\"tags\": [], \"name\": \"cup\", \"id\": 2}\n\t],\n\t\"total\": 2\n}\n",
  };
  struct Case {
    const char* name;
    std::vector<size_t> order;  // the layouts served: the recording's, then each replay's
    bool changed = false;       // the second replay says "mug" for "cup"
  };
  const Case cases[] = {
      {"compact recorded, pretty replays", {0, 1, 2, 3, 0}},
      {"pretty recorded, compact and others", {1, 0, 3, 2, 1}},
      {"another indent recorded", {3, 1, 0, 2, 3}},
      {"a value changed in an earlier replay", {1, 0, 2, 3, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quenda::test::Server server;
    std::atomic<size_t> served{0};
    server.http().Get("/api", [&](const httplib::Request&, httplib::Response& res) {
      size_t n = served++;
      std::string body = layouts[c.order[std::min(n, c.order.size() - 1)]];
      if (c.changed && n == 2) body.replace(body.find("cup"), 3, "mug");
      res.set_content(body, "application/json");
    });
    server.start();
    quenda::test::TempDir dir;
    quenda::test::writeFile(dir / "tests.txt", "api," + server.url("/api") + "\n");
    ASSERT_EQ(quenda::test::quenda({"--pauses=none", "tests.txt", "0"}, dir.path()).exitCode, 0);
    ASSERT_EQ(quenda::test::quenda({"--pauses=none", "tests.txt", "1", "4"}, dir.path()).exitCode, 0);
    EXPECT_NE(readFile(dir / "TestResults.txt"), "");  // the runner compares by line
    Result r = quenda::test::run(QUENDA_REPORT_BINARY, {"--check", "--workspace", "tests.txt"},
                                 dir.path());
    EXPECT_EQ(r.exitCode, c.changed ? 1 : 0) << r.out;
    EXPECT_EQ(r.out.find("likely dynamic content") == std::string::npos, !c.changed) << r.out;
    if (c.changed) {
      EXPECT_NE(r.out.find("1 test whose earlier replay differed: tests.txtapi"), std::string::npos)
          << r.out;
    }
  }
}

}  // namespace
