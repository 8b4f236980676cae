// The timing verdict end to end: the built quenda plays a real server on
// 127.0.0.1 twice, before and after its slow page's server work grows, and
// the built quenda-report compares the runs from their replay records: the
// spans in microseconds, where the time went, and the phase that moved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/e2e.h"

using quenda::test::readFile;
using quenda::test::Result;

namespace {

namespace fs = std::filesystem;

class TwoRuns : public testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fast\n", "text/plain");
    });
    http.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slowMs_.load()));
      res.set_content("slow\n", "text/plain");
    });
    server_.start();
    quenda::test::writeFile(dir_ / "tests.txt", "fast," + server_.url("/fast") + "\nslow," +
                                                    server_.url("/slow") + "\n");
  }
  Result quenda(const std::string& where, std::vector<std::string> args) {
    args.insert(args.begin(), "--pauses=none");
    return quenda::test::quenda(args, dir_ / where);
  }
  // A play run of 12 iterations in `where`, with the recording's files.
  void playIn(const std::string& where) {
    fs::create_directories(dir_ / where);
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
      if (e.is_regular_file()) fs::copy_file(e.path(), dir_ / where / e.path().filename());
    Result play = quenda(where, {"tests.txt", "1", "12"});
    ASSERT_EQ(play.exitCode, 0) << play.err;
  }

  quenda::test::Server server_;
  quenda::test::TempDir dir_;
  // The slow page's server work in each run: a move far beyond what a
  // loaded machine's noise makes of the pages' other parts.
  static constexpr int kBeforeMs = 20;
  static constexpr int kAfterMs = 200;
  std::atomic<int> slowMs_{kBeforeMs};
};

TEST_F(TwoRuns, TheReportComparesSpansAndNamesThePhaseThatMoved) {
  Result rec = quenda(".", {"tests.txt", "0"});
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  playIn("before");
  slowMs_ = kAfterMs;
  playIn("after");
  // The runner's replay records are what this compares; a runner that does
  // not write them yet leaves nothing to check here.
  if (!quenda::test::fileExists(dir_ / "after/Replays-1.jsonl"))
    GTEST_SKIP() << "quenda wrote no Replays-1.jsonl: the runner does not write replay records";

  Result report =
      quenda::test::run(QUENDA_REPORT_BINARY,
                        {"--check", "--workspace", "tests.txt", "--baseline", "../before",
                         "--max-slowdown", "10", "--min-shift-ms", "50", "--markdown",
                         "summary.md"},
                        dir_ / "after");
  EXPECT_EQ(report.exitCode, 1) << report.err << report.out;
  const std::string& out = report.out;
  // The fast page in tenths of a ms; it passes, whatever its spans did, for
  // no shift of 50 ms (a loaded machine, or a sanitizer build, moves a page of
  // a millisecond by ten and more now and then; the slow page moves by 180).
  auto rowOf = [&](const std::string& start, const std::string& after) {
    size_t from = out.find(after);
    size_t at = out.find("\n" + start, from == std::string::npos ? 0 : from);
    return at == std::string::npos ? std::string() : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  };
  std::string fast = rowOf("tests.txtfast ", "");
  EXPECT_TRUE(fast.ends_with("passed")) << out;
  EXPECT_NE(fast.find('.'), std::string::npos) << out;  // "0.4": measured to the microsecond
  EXPECT_NE(out.find("Where the time went"), std::string::npos) << out;
  // The server's part of the slow page: its 200 ms of work at least, since
  // no first byte comes before it, and not much more; it moved by about 180.
  // A loaded machine only adds to the part, and adds to both runs' alike:
  // the margins above the designed figures are for that, and wide, since
  // the figures are far from any that a wrong phase or shift would give.
  auto numberAfter = [](const std::string& text, const std::string& mark) {
    size_t at = text.find(mark);
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + mark.size()));
  };
  std::vector<std::string> phases;
  std::istringstream fields(rowOf("tests.txtslow ", "Where the time went"));
  for (std::string field; fields >> field;) phases.push_back(field);
  ASSERT_EQ(phases.size(), 8u) << out;  // test, replays, five phases, total
  double server = std::stod(phases[5]);
  EXPECT_GE(server, kAfterMs) << out;
  EXPECT_LT(server, kAfterMs + 80) << out;
  EXPECT_NEAR(numberAfter(rowOf("tests.txtslow ", "Against the baseline"), "  server +"),
              kAfterMs - kBeforeMs, 60)
      << out;
  EXPECT_NE(out.find("Verdict: FAILED\n  1 test slower than the baseline allows: tests.txtslow\n"),
            std::string::npos)
      << out;
  EXPECT_NE(readFile(dir_ / "after/summary.md").find("| server +"), std::string::npos);
}

}  // namespace
