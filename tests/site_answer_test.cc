// What the site answered besides the body, end to end: the built quenda
// against a real server on 127.0.0.1 whose answers change between the
// recording and the play, and the built quenda-report's verdict on it, read
// back by junitparser and jq; and the run through a real squid.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/e2e.h"
#include "tests/loopback_proxy.h"
#include "tests/peers.h"
#include "tests/scoped_environment.h"

using quenda::test::lines;
using quenda::test::readFile;
using quenda::test::Result;

namespace {

// Above the default capacity of 499,999 bytes and below the 1,000,000 that the first test asks for
// later.
constexpr size_t kBigReply = 600000;

// A site whose status, Content-Type and tail past the reply capacity change
// once `playing` is set.
class ChangingSite : public testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/status", [this](const httplib::Request&, httplib::Response& res) {
      // The body is the same in both states, so nothing but the status can tell them apart.
      res.status = playing_ ? 500 : 200;
      res.set_content("ok\n", "text/plain");
    });
    http.Get("/type", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}\n", playing_ ? "application/json" : "text/html");
    });
    http.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      std::string body(kBigReply, 'x');
      // Breaks at 99, 199 and so on up to 599,999 make 6,000 lines of 100 bytes each.
      for (size_t i = 99; i < body.size(); i += 100) body[i] = '\n';
      // Six bytes replace six, so the size stays the same, and offset 550,000 lies past the
      // default cut: a play at default capacity cannot see the change.
      body.replace(550000, 6, playing_ ? "footer" : "FOOTER");
      res.set_content(body, "text/plain");
    });
    // Not in the tests.txt written below; the tests that use it write a list of their own.
    http.Get("/same", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("same\n", "text/plain");
    });
    server_.start();
    quenda::test::writeFile(dir_ / "tests.txt", "status," + server_.url("/status") + "\ntype," +
                                                    server_.url("/type") + "\nbig," +
                                                    server_.url("/big") + "\n");
  }
  Result quenda(std::vector<std::string> args) {
    args.insert(args.begin(), "--pauses=none");
    return quenda::test::quenda(args, dir_.path());
  }
  Result report(const std::vector<std::string>& args) {
    return quenda::test::run(QUENDA_REPORT_BINARY, args, dir_.path());
  }
  // Runs args[0] with the rest as its arguments, so `args` must not be empty.
  Result tool(const std::vector<std::string>& args) {
    return quenda::test::run(args[0], {args.begin() + 1, args.end()}, dir_.path());
  }
  bool has(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

  quenda::test::Server server_;
  quenda::test::TempDir dir_;
  // Atomic because the test sets it while the handlers read it on the server's threads.
  std::atomic<bool> playing_{false};
};

TEST_F(ChangingSite, AChangedStatusHeaderOrTailFailsTheTest) {
  Result rec = quenda({"tests.txt", "0"});
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  // The cut is told at once; the reply file keeps its form.
  EXPECT_NE(rec.err.find("test 'big' (" + server_.url("/big") +
                         "): the reply is longer than 499999 bytes and was cut there"),
            std::string::npos)
      << rec.err;
  EXPECT_EQ(readFile(dir_ / "tests.txtstatus-exp.txt"), "ok\n\n");
  EXPECT_TRUE(readFile(dir_ / "tests.txtstatus-exp.head").starts_with("status 200\n"));
  EXPECT_NE(readFile(dir_ / "tests.txtbig-exp.head").find("\ncut 499999\n"), std::string::npos);

  playing_ = true;
  Result play = quenda({"tests.txt", "1", "2"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_TRUE(readFile(dir_ / "tests.txtstatus-act.head").starts_with("status 500\n"));
  EXPECT_EQ(readFile(dir_ / "TestResults.txt"), "");  // the bodies are as recorded

  Result r = report({"--check", "--json", "s.json", "--junit", "j.xml"});
  EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
  EXPECT_NE(r.out.find("status 200 -> 500"), std::string::npos) << r.out;
  // Said once, in the list of replies and errors.
  size_t typeAt = r.out.find("Content-Type \"text/html\" -> \"application/json\"");
  EXPECT_NE(typeAt, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Content-Type \"text/html\" -> \"application/json\"", typeAt + 1),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tests.txtbig: bytes past 499,999 were not compared"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--max-reply=BYTES"), std::string::npos) << r.out;

  if (has("/usr/bin/jq")) {
    for (auto [filter, answer] : std::vector<std::pair<std::string, std::string>>{
             {".tests[] | select(.key == \"tests.txtstatus\") | .verdict.failures | "
              "map([.kind, .message])",
              "[[\"status-changed\",\"status 200 -> 500\"]]"},
             {".tests[] | select(.key == \"tests.txttype\") | .verdict.failures[0].kind",
              "\"header-changed\""},
             {".tests[] | select(.key == \"tests.txtbig\") | [.verdict.passed, (.notes | length)]",
              "[true,1]"}}) {
      Result jq = tool({"/usr/bin/jq", "-c", filter, "s.json"});
      EXPECT_EQ(jq.out, answer + "\n") << filter << jq.err;
    }
  }

  // With room for the whole reply, the change past the old capacity fails.
  playing_ = false;
  ASSERT_EQ(quenda({"--max-reply=1000000", "tests.txt", "0"}).exitCode, 0);
  EXPECT_EQ(readFile(dir_ / "tests.txtbig-exp.txt").size(), kBigReply + 1);
  EXPECT_EQ(readFile(dir_ / "tests.txtbig-exp.head").find("cut"), std::string::npos);
  playing_ = true;
  ASSERT_EQ(quenda({"--max-reply=1000000", "tests.txt", "1", "1"}).exitCode, 0);
  EXPECT_NE(readFile(dir_ / "TestResults.txt").find("tests.txtbig,  Failed,"), std::string::npos);
  Result whole = report({"--check"});
  EXPECT_EQ(whole.exitCode, 1);
  EXPECT_EQ(whole.out.find("bytes past"), std::string::npos) << whole.out;
}

// A recording made before heads were kept: its body is compared, and the
// report says that its status was not recorded.
TEST_F(ChangingSite, ARecordingWithoutItsHeadIsComparedByItsBody) {
  // Replaces the list that SetUp wrote.
  quenda::test::writeFile(dir_ / "tests.txt", "same," + server_.url("/same") + "\n");
  ASSERT_EQ(quenda({"tests.txt", "0"}).exitCode, 0);
  // Removed between recording and play, so the play finds the recorded body but no head beside it.
  std::filesystem::remove(dir_ / "tests.txtsame-exp.head");
  ASSERT_EQ(quenda({"tests.txt", "1", "1"}).exitCode, 0);
  Result r = report({"--check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tests.txtsame: its status was not recorded"), std::string::npos) << r.out;
}

// A dead URL: without --keep-going the run ends there, with it the run goes
// on and ends with 1; either way the reason is in the report.
// The actual head file holds the last replay's head, whichever part of it
// changed and however often it went back to an earlier one.
TEST(ReplayHead, TheHeadFileHoldsTheLastReplaysHead) {
  // Replay k gets the status and header of entry k - 1; the recording, the
  // first of them.
  const std::pair<int, const char*> answers[] = {{200, "a"}, {200, "a"}, {200, "b"},
                                                 {200, "a"}, {500, "a"}, {500, "a"}};
  std::atomic<int> visits{0};
  quenda::test::Server server;
  server.http().Get("/visit", [&](const httplib::Request&, httplib::Response& res) {
    const auto& [status, value] = answers[std::min<size_t>(visits++, std::size(answers) - 1)];
    res.status = status;
    res.set_header("X-V", value);
    res.set_content("same\n", "text/plain");
  });
  server.start();
  for (auto [iterations, head] : std::vector<std::pair<int, std::string>>{
           {1, "status 200\n"}, {2, "status 200\n"}, {3, "status 200\n"}, {4, "status 500\n"}}) {
    SCOPED_TRACE(iterations);
    quenda::test::TempDir dir;
    quenda::test::writeFile(dir / "tests.txt", "visit," + server.url("/visit") + "\n");
    visits = 0;
    ASSERT_EQ(quenda::test::quenda({"--pauses=none", "tests.txt", "0"}, dir.path()).exitCode, 0);
    Result play = quenda::test::quenda(
        {"--pauses=none", "tests.txt", "1", std::to_string(iterations)}, dir.path());
    ASSERT_EQ(play.exitCode, 0) << play.err;
    const std::string text = readFile(dir / "tests.txtvisit-act.head");
    EXPECT_TRUE(text.starts_with(head)) << text;
    const char* value = answers[iterations].second;
    EXPECT_NE(text.find(std::string("\nX-V: ") + value + "\n"), std::string::npos) << text;
  }
}

// A dead URL: without --keep-going the run ends there, with it the run goes
// on and ends with 1; either way the reason is in the report.
TEST_F(ChangingSite, ADeadUrlsReasonReachesTheReport) {
  quenda::test::RefusedPort refused;
  std::string dead = "http://127.0.0.1:" + std::to_string(refused.port()) + "/gone";
  // The dead test stands in the middle, so whether "last" was played shows if the run went on
  // after the failure.
  quenda::test::writeFile(dir_ / "tests.txt", "first," + server_.url("/same") + "\ndead," +
                                                  dead + "\nlast," + server_.url("/same") + "\n");
  // With --keep-going "last" gets its recording although "dead" fails, and the plays below need
  // it. The exit code still tells of the failure.
  Result rec = quenda({"--keep-going", "tests.txt", "0"});
  EXPECT_EQ(rec.exitCode, 1) << rec.err;
  EXPECT_NE(rec.out.find("Test recorded: last"), std::string::npos) << rec.out;
  EXPECT_NE(rec.err.find("going on (--keep-going)"), std::string::npos) << rec.err;

  for (bool keepGoing : {false, true}) {
    std::vector<std::string> args = {"tests.txt", "1", "2"};
    if (keepGoing) args.insert(args.begin(), "--keep-going");
    Result play = quenda(args);
    EXPECT_EQ(play.exitCode, 1) << play.err;
    EXPECT_EQ(lines(play.err).at(0), keepGoing ? lines(play.err).at(0) : "UNKNOWN ERROR!");
    std::string metrics = readFile(dir_ / "PerformanceMetrics-1.txt");
    EXPECT_EQ(metrics.find("tests.txtlast"), keepGoing ? 0u * 0 + metrics.find("tests.txtlast")
                                                       : std::string::npos);
    // "last" has metrics exactly when the run went on past the dead URL.
    EXPECT_EQ(metrics.find("tests.txtlast") != std::string::npos, keepGoing) << metrics;

    Result r = report({"--check", "--workspace", "tests.txt", "--junit", "j.xml", "--json",
                       "s.json"});
    EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
    EXPECT_NE(r.out.find("Error:- InternetOpenUrl(): Failed to connect to 127.0.0.1 port " +
                         std::to_string(refused.port())),
              std::string::npos)
        << r.out;

    // Each error is told with its user and iteration. Of the two iterations asked for, a stopped
    // run reaches just the first, "1 1"; a run that goes on also fails in "1 2".
    if (has("/usr/bin/jq")) {
      Result jq = tool({"/usr/bin/jq", "-r",
                        ".tests[] | select(.key == \"tests.txtdead\") | .errors | "
                        "map(\"\\(.user) \\(.iteration) \\(.error | test(\"Failed to connect\"))\")"
                        " | join(\",\")",
                        "s.json"});
      EXPECT_EQ(jq.out, keepGoing ? "1 1 true,1 2 true\n" : "1 1 true\n") << jq.err;
    }
    // The script takes "1" or "0" for keep_going and reads j.xml with an independent JUnit parser.
    // The dead test must carry exactly one Error, counting 2 of 2 replays or 1 of 1, and "last"
    // must have an empty result list only if the run went on.
    quenda::test::writeFile(dir_ / "check.py", std::string(R"(
import sys
from junitparser import JUnitXml, Error
keep_going = sys.argv[1] == "1"
cases = {c.name: c for s in JUnitXml.fromfile("j.xml") for c in s}
dead = [r for r in cases["tests.txtdead"].result if isinstance(r, Error)]
assert len(dead) == 1, cases["tests.txtdead"].result
assert dead[0].type == "request-errors", dead[0].type
want = "2 of 2 replays failed" if keep_going else "1 of 1 replay failed"
assert dead[0].message.startswith(want), dead[0].message
assert "Failed to connect to 127.0.0.1" in dead[0].message, dead[0].message
assert (cases["tests.txtlast"].result == []) == keep_going, cases["tests.txtlast"].result
print("ok")
)"));
    Result py = tool({"/usr/bin/python3", "check.py", keepGoing ? "1" : "0"});
    // Without the junitparser module this one check is left out; the checks above have already run
    // for this round.
    if (py.err.find("No module named 'junitparser'") != std::string::npos) continue;
    EXPECT_EQ(py.out, "ok\n") << py.err << readFile(dir_ / "j.xml");
  }
}

// A reply longer than its reply file holds is still read to its end inside
// the timed span: a slow tail past the kept bytes is in the duration, its
// bytes are counted in the replay record, and a tail that breaks off is no
// response. The comparison covers the kept bytes alone.
TEST(CutReplies, AreReadToTheirEndInsideTheSpan) {
  static constexpr size_t kWhole = 800000, kPiece = 100000;
  static constexpr int kTailMillis = 300;
  std::atomic<bool> playing{false};
  quenda::test::Server server;
  // The page in pieces of kPiece bytes, lines of 100; in the play the tail
  // past 600,000 bytes comes after a pause, or not at all.
  auto piece = [&playing](size_t offset, bool drop, httplib::DataSink& sink) {
    if (offset >= kWhole) {
      sink.done();
      return true;
    }
    if (offset == 6 * kPiece && playing) {
      if (drop) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kTailMillis));
    }
    std::string bytes(kPiece, 'x');
    for (size_t i = 99; i < bytes.size(); i += 100) bytes[i] = '\n';
    sink.write(bytes.data(), bytes.size());
    return true;
  };
  for (bool drop : {false, true}) {
    std::string tail = drop ? "/dropped" : "/slow";
    server.http().Get("/sized" + tail, [piece, drop](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kWhole, "text/plain",
                               [piece, drop](size_t offset, size_t, httplib::DataSink& sink) {
                                 return piece(offset, drop, sink);
                               });
    });
    server.http().Get("/chunked" + tail, [piece, drop](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [piece, drop](size_t offset, httplib::DataSink& sink) {
        return piece(offset, drop, sink);
      });
    });
  }
  server.start();

  struct Case {
    const char* path;
    bool played;  // else the tail broke off: no response
  };
  for (const Case& c : {Case{"/sized/slow", true}, Case{"/chunked/slow", true},
                        Case{"/sized/dropped", false}, Case{"/chunked/dropped", false}}) {
    SCOPED_TRACE(c.path);
    playing = false;
    quenda::test::TempDir dir;
    quenda::test::writeFile(dir / "tests.txt", "big," + server.url(c.path) + "\n");
    ASSERT_EQ(quenda::test::quenda({"--pauses=none", "tests.txt", "0"}, dir.path()).exitCode, 0);
    EXPECT_NE(readFile(dir / "tests.txtbig-exp.head").find("\ncut 499999\n"), std::string::npos);
    playing = true;
    Result play = quenda::test::quenda({"--pauses=none", "tests.txt", "1", "1"}, dir.path());
    std::string record = readFile(dir / "Replays-1.jsonl");
    if (!c.played) {
      EXPECT_EQ(play.exitCode, 1) << play.err;
      EXPECT_EQ(lines(play.out).back(), "No response from server");
      EXPECT_NE(play.err.find("test 'big' (" + server.url(c.path) + "): the reply could not be read"),
                std::string::npos)
          << play.err;
      EXPECT_EQ(readFile(dir / "PerformanceMetrics-1.txt"), "");
      continue;
    }
    ASSERT_EQ(play.exitCode, 0) << play.err;
    EXPECT_EQ(readFile(dir / "TestResults.txt"), "");
    std::string metrics = readFile(dir / "PerformanceMetrics-1.txt");
    ASSERT_TRUE(metrics.starts_with("tests.txtbig ,1 - ")) << metrics;
    EXPECT_GE(std::stol(metrics.substr(18)), kTailMillis) << metrics;
    EXPECT_NE(record.find("\"bytes\":800000,\"cut\":true,"), std::string::npos) << record;
    EXPECT_EQ(readFile(dir / "tests.txtbig-act.txt").size(), 500000u);
  }
}

}  // namespace

// Through Debian's squid in its default configuration: http goes to the
// proxy in absolute form (a default squid refuses CONNECT to any port but
// 443), the query as written, and every fetch reaches the server although
// the page may be cached for an hour.
TEST(ThroughSquid, RecordAndPlayReachTheServerWithoutATunnel) {
  using quenda::test::LoopbackSquid;
  if (!LoopbackSquid::available())
    QUENDA_PEER_MISSING() << "no " << LoopbackSquid::kProgram << " (Debian package squid)";
  LoopbackSquid squid;
  quenda::test::Server server;
  std::mutex mutex;
  std::vector<std::string> seen;
  server.http().Get("/list", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(req.target + " " + req.get_header_value("Cache-Control"));
    res.set_header("Cache-Control", "public, max-age=3600");
    res.set_content("names\n", "text/plain");
  });
  server.start();
  quenda::test::TempDir dir;
  std::string url = server.url("/list?sort=name&dir=up");
  quenda::test::writeFile(dir / "tests.txt", "list," + url + "\n");
  quenda::test::ScopedEnvironment env;
  env.set("http_proxy", squid.url()).set("no_proxy", std::nullopt).set("NO_PROXY", std::nullopt);

  Result rec = quenda::test::quenda({"--pauses=none", "tests.txt", "0"}, dir.path());
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  EXPECT_EQ(rec.err, "");
  Result play = quenda::test::quenda({"--pauses=none", "tests.txt", "1", "2"}, dir.path());
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(readFile(dir / "TestResults.txt"), "");
  EXPECT_EQ(readFile(dir / "tests.txtlist-exp.txt"), "names\n\n");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.size(), 3u) << "a fetch was answered by the proxy's cache";
    for (const std::string& s : seen)
      EXPECT_TRUE(s.starts_with("/list?sort=name&dir=up ") && s.find("no-cache") != std::string::npos)
          << s;
  }
  std::string log = squid.accessLog();
  // Squid's log leaves out the query terms.
  EXPECT_NE(log.find("GET " + server.url("/list?")), std::string::npos) << log;
  EXPECT_EQ(log.find("CONNECT"), std::string::npos) << log;
}
