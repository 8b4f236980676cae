// A visit per iteration and values carried from reply to request, end to end:
// a real site on 127.0.0.1 that gives every session a token of its own in
// its login form and a new one once the login is through, as the web
// frameworks do, played with --flow, captures and the run's cookie store.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e.h"
#include "tests/scoped_environment.h"

using quenda::test::fileExists;
using quenda::test::lines;
using quenda::test::readFile;
using quenda::test::Result;
using quenda::test::writeFile;

namespace {

// "hello zipped\n" and "hello changed\n" as gzip bytes (gzip -n).
const std::string kZipped(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\xa8\xca\x2c\x28\x48\x4d"
    "\xe1\x02\x00\x59\x47\x9a\x5a\x0d\x00\x00\x00",
    33);
const std::string kZippedChanged(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xce\x48\xcc\x4b\x4f"
    "\x4d\xe1\x02\x00\x78\x48\x56\xa2\x0e\x00\x00\x00",
    34);

class TokenSite : public testing::Test {
 protected:
  struct Session {
    std::string token;
    bool in = false;
  };
  struct Seen {
    std::string method, target, body;
    std::vector<std::string> cookies;  // every Cookie header, in order
    std::string session;               // X-Session
  };

  void SetUp() override {
    environment_.set("QUENDA_TOKEN_TEST", std::string("set"));
    auto& http = server_.http();
    http.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      if (++loginPages_ == dropLoginPage_) return quenda::test::serveDroppedReply(res);
      std::string sid = sessionOf(req);
      if (sid.empty()) {
        sid = fresh("sid");
        sessions_[sid].token = fresh("tok");
        res.set_header("Set-Cookie", "sid=" + sid + "; Path=/");
      }
      res.set_content("<form method=post>\n<input type=hidden name=\"csrf\" value=\"" +
                          sessions_[sid].token + "\">\n</form>\n",
                      "text/html");
    });
    http.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      std::string sid = sessionOf(req);
      if (sid.empty() || req.get_param_value("csrf") != sessions_[sid].token ||
          req.get_param_value("user") != "alice") {
        res.status = 403;
        res.set_content("CSRF token missing or incorrect\n", "text/plain");
        return;
      }
      // The token rotates at the login, as Django's does.
      sessions_[sid].token = fresh("tok");
      sessions_[sid].in = true;
      res.status = 302;
      res.set_header("Location", "/account");
    });
    http.Get("/account", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      std::string sid = sessionOf(req);
      if (sid.empty() || !sessions_[sid].in) {
        res.status = 401;
        res.set_content("Please log in\n", "text/plain");
        return;
      }
      res.set_content("Welcome alice\n", "text/plain");
    });
    http.Get("/api/items", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      res.set_content("{\"items\": [{\"id\": \"" + fresh("item") + "\", \"n\": 3}]}\n",
                      "application/json");
    });
    http.Get(R"(/items/([a-z0-9-]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      if (req.matches[1].str().rfind("item-", 0) != 0) {
        res.status = 404;
        res.set_content("not an item of this site\n", "text/plain");
        return;
      }
      res.set_content("an item\n", "text/plain");
    });
    http.Post("/orders", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      res.status = 201;
      res.set_header("Location", "/orders/" + fresh("order"));
      res.set_content("created\n", "text/plain");
    });
    http.Get(R"(/orders/([a-z0-9-]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      res.set_content("your order\n", "text/plain");
    });
    http.Get("/zipped", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      note(req);
      acceptEncoding_ = req.get_header_value("Accept-Encoding");
      if (acceptEncoding_.find("gzip") == std::string::npos) {
        res.set_content(changed_ ? "hello changed\n" : "hello zipped\n", "text/plain");
        return;
      }
      // A type that the server does not compress on its own.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(changed_ ? kZippedChanged : kZipped, "application/octet-stream");
    });
    server_.start();
  }

  // A value no other request gets, long enough to be a secret of the run.
  std::string fresh(const std::string& kind) {
    const std::string number = std::to_string(++issued_);
    std::string value =
        kind + "-" + number + "-" + std::to_string(std::hash<std::string>()(kind + number));
    values_.push_back(value);
    return value;
  }

  static std::string cookieValue(const std::string& cookies, const std::string& name) {
    std::size_t at = cookies.find(name + "=");
    if (at == std::string::npos) return {};
    at += name.size() + 1;
    return cookies.substr(at, cookies.find(';', at) - at);
  }

  std::string sessionOf(const httplib::Request& req) {
    std::string sid = cookieValue(req.get_header_value("Cookie"), "sid");
    return sessions_.count(sid) ? sid : std::string();
  }

  void note(const httplib::Request& req) {
    Seen seen{req.method, req.target, req.body, {}, req.get_header_value("X-Session")};
    auto range = req.headers.equal_range("Cookie");
    for (auto it = range.first; it != range.second; ++it) seen.cookies.push_back(it->second);
    seen_.push_back(std::move(seen));
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  void writeLoginSite(const std::string& loginPagePattern = "name=\"csrf\" value=\"([^\"]+)\"") {
    writeFile(dir_.path() + "/tests.txt",
              "login-page," + server_.url("/login") + "\n" +
              "login," + server_.url("/login") + "\n" +
              "account," + server_.url("/account") + "\n");
    writeFile(dir_.path() + "/requests.txt",
              "[login-page]\n"
              "capture = csrf regex " + loginPagePattern + "\n"
              "capture = sid cookie sid\n"
              "\n"
              "[login]\n"
              "method = POST\n"
              "form = csrf=${csrf}\n"
              "form = user=alice\n"
              "header = X-Session: ${sid}\n");
  }

  Result quenda(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--pauses=none"};
    all.insert(all.end(), args.begin(), args.end());
    return quenda::test::quenda(all, dir_.path());
  }

  // No value the site gave out is in either stream or in any file.
  void expectValuesNowhere(const Result& result) {
    std::vector<std::string> values;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      values = values_;
    }
    for (const std::string& value : values) {
      EXPECT_EQ(result.out.find(value), std::string::npos) << value;
      EXPECT_EQ(result.err.find(value), std::string::npos) << value << "\n" << result.err;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(readFile(entry.path()).find(value), std::string::npos)
            << value << " in " << entry.path();
      }
    }
  }

  quenda::test::ScopedEnvironment environment_;
  quenda::test::Server server_;
  quenda::test::TempDir dir_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::vector<Seen> seen_;
  std::vector<std::string> values_;
  int issued_ = 0;
  int loginPages_ = 0;
  int dropLoginPage_ = 0;  // the login page that breaks off, from 1; 0 for none
  std::string acceptEncoding_;
  bool changed_ = false;
};

// Each visit is a new visitor: an empty store, the login page's own token
// sent with the login, and the pages behind it. The reply files and the
// report see ${csrf} where the token stood, so nothing differs.
TEST_F(TokenSite, FlowPlaysEveryVisitLoggedIn) {
  writeLoginSite();
  Result rec = quenda({"--flow", "--cookies", "--requests", "requests.txt", "tests.txt", "0"});
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtlogin-page-exp.txt"),
            "<form method=post>\n<input type=hidden name=\"csrf\" value=\"${csrf}\">\n</form>\n\n");
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtlogin-exp.txt"), "Welcome alice\n\n");
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtaccount-exp.txt"), "Welcome alice\n\n");

  Result play = quenda({"--flow", "--cookies", "--requests", "requests.txt", "tests.txt", "1", "3"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(readFile(dir_.path() + "/TestResults.txt"), "");
  // "Running Test" for each test of each visit, and for the empty name at
  // the end of the file, as the plain order shows it there.
  EXPECT_EQ(lines(play.out).size(), 1u + 3 * 3 + 1);
  // Numbered by the visit, in the order of the visits.
  std::vector<std::string> metrics = lines(readFile(dir_.path() + "/PerformanceMetrics-1.txt"));
  ASSERT_EQ(metrics.size(), 9u);
  const char* order[] = {"login-page ,", "login ,", "account ,"};
  for (std::size_t i = 0; i < metrics.size(); ++i)
    EXPECT_EQ(metrics[i].rfind("tests.txt" + std::string(order[i % 3]) + std::to_string(i / 3 + 1) +
                                   " - ",
                               0),
              0u)
        << metrics[i];

  Result report = quenda::test::run(QUENDA_REPORT_BINARY,
                                    {"--check", "--workspace", "tests.txt", "--iterations", "3"},
                                    dir_.path());
  EXPECT_EQ(report.exitCode, 0) << report.out << report.err;
  expectValuesNowhere(rec);
  expectValuesNowhere(play);

  // On the wire, per visit: the login page without a cookie, the login with
  // that visit's session and token in one Cookie header, its redirect and
  // the account page.
  std::vector<Seen> requests = seen();
  ASSERT_EQ(requests.size(), 4u * 4);  // the recording and 3 visits
  for (std::size_t visit = 0; visit < 4; ++visit) {
    const Seen* r = &requests[visit * 4];
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_TRUE(r[0].cookies.empty()) << visit;
    ASSERT_EQ(r[1].cookies.size(), 1u) << visit;
    std::string sid = cookieValue(r[1].cookies[0], "sid");
    EXPECT_EQ(r[1].method, "POST");
    EXPECT_EQ(r[1].session, sid);
    EXPECT_EQ(r[1].body.rfind("csrf=tok%2d", 0), 0u) << r[1].body;
    EXPECT_EQ(r[3].target, "/account?");
    if (visit > 0) {
      EXPECT_NE(sid, cookieValue(requests[visit * 4 - 3].cookies[0], "sid"));
    }
  }
}

// The fault --flow mends: in the plain order all the login's replays run
// back to back, and only the first finds the token that it carries valid.
TEST_F(TokenSite, PlainOrderPassesTheLoginOnlyOnce) {
  writeLoginSite();
  ASSERT_EQ(quenda({"--cookies", "--requests", "requests.txt", "tests.txt", "0"}).exitCode, 0);
  Result play = quenda({"--cookies", "--requests", "requests.txt", "tests.txt", "1", "3"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(readFile(dir_.path() + "/TestResults.txt"),
            "tests.txtlogin,  Failed,CSRF token missing or incorrect\n"
            "tests.txtlogin,  Failed,CSRF token missing or incorrect\n");
}

// A capture that finds nothing: the test that needs it is a request error
// that names it, and nothing is sent for that test; with --keep-going the
// run goes on.
TEST_F(TokenSite, CaptureThatFindsNothingIsARequestErrorOfTheTestThatNeedsIt) {
  writeLoginSite("name=\"token\" value=\"([^\"]+)\"");
  struct Case {
    std::vector<std::string> options;
    int exitCode;
    bool accountRecorded;
  } cases[] = {
      {{}, 1, false},
      {{"--keep-going"}, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* a : {"--cookies", "--requests", "requests.txt", "tests.txt", "0"})
      args.push_back(a);
    std::filesystem::remove(dir_.path() + "/tests.txtaccount-exp.txt");
    Result rec = quenda(args);
    EXPECT_EQ(rec.exitCode, c.exitCode) << rec.err;
    EXPECT_NE(rec.err.find("test 'login' (" + server_.url("/login") +
                           ") failed: ${csrf} has no value: the capture on requests.txt:2 found "
                           "nothing in the reply of test 'login-page'"),
              std::string::npos)
        << rec.err;
    EXPECT_EQ(fileExists(dir_.path() + "/tests.txtaccount-exp.txt"), c.accountRecorded);
    EXPECT_NE(readFile(dir_.path() + "/Replays-1.jsonl").find("${csrf} has no value"),
              std::string::npos);
  }
  for (const Seen& r : seen()) EXPECT_NE(r.method, "POST");
}

// A fetch that brings no reply leaves its captures without a value: the
// tests after it do not send the value of an earlier fetch.
TEST_F(TokenSite, CaptureOfAFetchWithoutReplyHasNoValue) {
  writeLoginSite();
  ASSERT_EQ(quenda({"--cookies", "--requests", "requests.txt", "tests.txt", "0"}).exitCode, 0);
  dropLoginPage_ = 3;  // the play's second
  Result play =
      quenda({"--keep-going", "--cookies", "--requests", "requests.txt", "tests.txt", "1", "2"});
  EXPECT_EQ(play.exitCode, 1);
  EXPECT_NE(play.err.find("failed: ${csrf} has no value: test 'login-page', whose reply the "
                          "capture on requests.txt:2 takes it from, got no reply"),
            std::string::npos)
      << play.err;
  int logins = 0;
  for (const Seen& r : seen()) logins += r.method == "POST";
  EXPECT_EQ(logins, 1);  // the recording's
}

// A JSON member and a response header carried into the next test's URL; in
// the reply each came from it is kept as ${NAME}.
TEST_F(TokenSite, JsonAndHeaderCapturesFillTheUrlsAfterThem) {
  const std::string base = server_.url("");
  writeFile(dir_.path() + "/tests.txt",
            "items," + server_.url("/api/items") + "\n" +
            "item," + base + "/items/${item}\n" +
            "order," + server_.url("/orders") + "\n" +
            "receipt," + base + "${next}\n");
  writeFile(dir_.path() + "/requests.txt",
            "[items]\ncapture = item json /items/0/id\n"
            "[order]\nmethod = POST\nform = what=tea\ncapture = next header location\n");
  ASSERT_EQ(quenda({"--requests", "requests.txt", "tests.txt", "0"}).exitCode, 0);
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtitems-exp.txt"),
            "{\"items\": [{\"id\": \"${item}\", \"n\": 3}]}\n\n");
  EXPECT_NE(readFile(dir_.path() + "/tests.txtorder-exp.head").find("Location: ${next}\n"),
            std::string::npos);
  Result play = quenda({"--flow", "--requests", "requests.txt", "tests.txt", "1", "2"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(readFile(dir_.path() + "/TestResults.txt"), "");
  std::vector<Seen> requests = seen();
  ASSERT_EQ(requests.size(), 12u);
  for (std::size_t i = 0; i < requests.size(); i += 4) {
    EXPECT_EQ(requests[i + 1].target.rfind("/items/item-", 0), 0u) << requests[i + 1].target;
    EXPECT_EQ(requests[i + 3].target.rfind("/orders/order-", 0), 0u) << requests[i + 3].target;
  }
  EXPECT_NE(requests[1].target, requests[5].target);
}

// Each side of an interleaved run carries its own values: the new
// deployment is not sent an id that the old one handed out.
TEST_F(TokenSite, EachSideOfAnInterleavedRunHasItsOwnValues) {
  quenda::test::Server other;
  std::atomic<int> issued{0};
  other.http().Get("/api/items", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"items\": [{\"id\": \"b-" + std::to_string(++issued) + "\"}]}\n",
                    "application/json");
  });
  other.http().Get(R"(/items/([a-z0-9-]+))", [](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1].str().rfind("b-", 0) != 0) {
      res.status = 404;
      res.set_content("not an item of this site\n", "text/plain");
      return;
    }
    res.set_content("an item\n", "text/plain");
  });
  other.start();
  writeFile(dir_.path() + "/old.txt", "items," + server_.url("/api/items") + "\n" + "item," +
                                          server_.url("") + "/items/${item}\n");
  writeFile(dir_.path() + "/new.txt", "items," + other.url("/api/items") + "\n" + "item," +
                                          other.url("") + "/items/${item}\n");
  writeFile(dir_.path() + "/requests.txt", "[items]\ncapture = item json /items/0/id\n");
  for (const char* side : {"old.txt", "new.txt"})
    ASSERT_EQ(quenda({"--requests", "requests.txt", side, "0"}).exitCode, 0) << side;
  Result play = quenda({"--requests", "requests.txt", "--interleave=new.txt",
                        "--order=alternate", "old.txt", "1", "2"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(readFile(dir_.path() + "/TestResults.txt"), "");
}

// A request file's Cookie header beside the store goes in the store's one
// Cookie header; without the store it is sent as it is.
TEST_F(TokenSite, CookieHeaderBesideTheStoreMakesOneHeader) {
  writeLoginSite();
  std::string file = readFile(dir_.path() + "/requests.txt");
  writeFile(dir_.path() + "/requests.txt",
            file + "\n[account]\nheader = Cookie: lang=en\nheader = Cookie: theme=dark\n");
  ASSERT_EQ(quenda({"--cookies", "--requests", "requests.txt", "tests.txt", "0"}).exitCode, 0);
  std::vector<Seen> requests = seen();
  ASSERT_EQ(requests.size(), 4u);
  const Seen& account = requests.back();
  ASSERT_EQ(account.cookies.size(), 1u);
  std::string sid = cookieValue(account.cookies[0], "sid");
  EXPECT_FALSE(sid.empty());
  EXPECT_EQ(account.cookies[0], "sid=" + sid + "; lang=en; theme=dark");
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtaccount-exp.txt"), "Welcome alice\n\n");
}

// Faults of the request file's captures end the run before it starts,
// naming the file and line: nothing is fetched and no file is touched.
TEST_F(TokenSite, FaultyCapturesEndTheRunBeforeAnyRequest) {
  writeLoginSite();
  writeFile(dir_.path() + "/url-first.txt", "item," + server_.url("/items/${csrf}") + "\n" +
                                               "login-page," + server_.url("/login") + "\n");
  struct Case {
    std::string text;
    std::string workspace;
    std::vector<std::string> options;
    std::string shown;
  } cases[] = {
      {"[login-page]\ncapture = csrf regex value=\"([^\"]+\"\n", "tests.txt", {},
       "quenda: bad.txt:2: the pattern of the capture csrf does not compile: missing )"},
      {"[login-page]\ncapture = csrf regex value=\"[^\"]+\"\n", "tests.txt", {},
       "quenda: bad.txt:2: the pattern of the capture csrf has no group"},
      {"[login-page]\ncapture = item json items/0/id\n", "tests.txt", {},
       "quenda: bad.txt:2: the capture item: a JSON pointer begins with /"},
      {"[login-page]\ncapture = item json /items/~2\n", "tests.txt", {},
       "quenda: bad.txt:2: the capture item: in a JSON pointer ~ is written ~0"},
      {"[login-page]\nheader = X-Token: ${csrf}\ncapture = csrf regex value=\"([^\"]+)\"\n",
       "tests.txt", {},
       "quenda: bad.txt:2: ${csrf} is used by test 'login-page' before any test captures it"},
      {"[login]\nform = csrf=${csrf}\n[account]\ncapture = csrf regex (.+)\n", "tests.txt", {},
       "quenda: bad.txt:2: ${csrf} is used by test 'login' before any test captures it"},
      {"[login-page]\ncapture = csrf regex value=\"([^\"]+)\"\n", "url-first.txt", {},
       "quenda: url-first.txt:1: the URL of test 'item' uses ${csrf} before any test captures it"},
      {"[login-page]\ncapture = QUENDA_TOKEN_TEST regex (.+)\n", "tests.txt", {},
       "quenda: bad.txt:2: the capture QUENDA_TOKEN_TEST is named like a set environment "
       "variable"},
      {"[login-page]\ncapture = sid cookie sid\n", "tests.txt", {},
       "quenda: bad.txt:2: the capture sid takes a cookie of the run's store, which --cookies "
       "keeps: give --cookies"},
      {"[login-page]\ncapture = sid cookies sid\n", "tests.txt", {"--cookies"},
       "quenda: bad.txt:2: the capture sid is of the kind regex, json, header or cookie"},
  };
  for (const Case& c : cases) {
    writeFile(dir_.path() + "/bad.txt", c.text);
    for (const char* mode : {"0", "1"}) {
      std::vector<std::string> args = c.options;
      for (const std::string& a : {std::string("--flow"), std::string("--requests"),
                                   std::string("bad.txt"), c.workspace, std::string(mode)})
        args.push_back(a);
      if (std::string(mode) == "1") args.push_back("2");
      Result run = quenda(args);
      EXPECT_EQ(run.exitCode, 1) << c.text;
      EXPECT_EQ(run.out, "") << c.text;
      EXPECT_EQ(run.err.rfind(c.shown, 0), 0u) << run.err;
    }
  }
  EXPECT_TRUE(seen().empty());
  EXPECT_FALSE(fileExists(dir_.path() + "/TestResults.txt"));
}

// --compressed asks for the codings libcurl decodes and keeps the decoded
// page, its head keeping Content-Encoding; without it a page asked for
// with an Accept-Encoding of the request file's own stays coded, and the
// report says so when it differs.
TEST_F(TokenSite, CompressedRepliesAreComparedDecoded) {
  writeFile(dir_.path() + "/tests.txt", "page," + server_.url("/zipped") + "\n");
  writeFile(dir_.path() + "/requests.txt", "[page]\nheader = Accept-Encoding: gzip\n");

  Result decoded = quenda({"--compressed", "tests.txt", "0"});
  ASSERT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
  EXPECT_NE(acceptEncoding_.find("gzip"), std::string::npos);
  EXPECT_NE(acceptEncoding_.find("br"), std::string::npos);
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtpage-exp.txt"), "hello zipped\n\n");
  std::string head = readFile(dir_.path() + "/tests.txtpage-exp.head");
  EXPECT_NE(head.find("Content-Encoding: gzip\n"), std::string::npos) << head;
  changed_ = true;
  ASSERT_EQ(quenda({"--compressed", "tests.txt", "1", "1"}).exitCode, 0);
  EXPECT_EQ(readFile(dir_.path() + "/TestResults.txt"), "tests.txtpage,  Failed,hello changed\n");
  Result report = quenda::test::run(QUENDA_REPORT_BINARY, {"--check"}, dir_.path());
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_EQ(report.out.find("--compressed"), std::string::npos) << report.out;

  // The request file's own Accept-Encoding: the bytes as they came.
  changed_ = false;
  Result coded = quenda({"--requests", "requests.txt", "tests.txt", "0"});
  ASSERT_EQ(coded.exitCode, 0);
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtpage-exp.txt"), kZipped + "\n");
  EXPECT_NE(coded.err.find("test 'page' (" + server_.url("/zipped") +
                           ") was recorded gzip-coded, as its own Accept-Encoding asked"),
            std::string::npos)
      << coded.err;
  changed_ = true;
  ASSERT_EQ(quenda({"--requests", "requests.txt", "tests.txt", "1", "1"}).exitCode, 0);
  report = quenda::test::run(QUENDA_REPORT_BINARY, {"--check"}, dir_.path());
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_NE(report.out.find("its replies are still gzip-coded"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("--compressed"), std::string::npos) << report.out;
}

}  // namespace

namespace {

// What --flow cannot play ends the run with a line that says why: with
// --interleave before anything starts, a workspace that is no regular file
// (and so cannot be read ahead) once the run files are opened, as a missing
// one does.
TEST(Flow, RefusesWhatAVisitCannotPlay) {
  quenda::test::TempDir dir;
  writeFile(dir.path() + "/tests.txt", "a,http://127.0.0.1:1/\n");
  writeFile(dir.path() + "/new.txt", "a,http://127.0.0.1:1/\n");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"--flow", "--interleave=new.txt", "tests.txt", "1", "2"}, "",
       "quenda: --flow and --interleave do not go together"},
      {{"--flow", "/dev/null", "1", "2"}, "Start of testing\n",
       "quenda: cannot read the workspace file '/dev/null' ahead for --flow"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--pauses=none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result run = quenda::test::quenda(args, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  }
}

}  // namespace
