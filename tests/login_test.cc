// Pages behind a login, end to end: a real site on 127.0.0.1 whose login
// form sets a session cookie and whose account page needs it, recorded and
// played with a request file and the run's cookie store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e.h"
#include "tests/scoped_environment.h"

using quenda::test::readFile;
using quenda::test::Result;
using quenda::test::writeFile;

namespace {

// A password with the bytes that form coding must escape.
constexpr const char* kPassword = "s3cr&t p=ss%";
constexpr const char* kCodedPassword = "s3cr%26t+p%3dss%25";

class LoginSite : public testing::Test {
 protected:
  void SetUp() override {
    environment_.set("QUENDA_PASSWORD", std::string(kPassword));
    auto& http = server_.http();
    http.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content("<form method=post><input name=user><input type=password name=password>"
                      "</form>\n",
                      "text/html");
    });
    http.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      if (req.get_param_value("user") != "alice" || req.get_param_value("password") != kPassword) {
        res.status = 403;
        res.set_content("Wrong user or password\n", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Set-Cookie", "session=abc123; Path=/; HttpOnly");
      res.set_header("Location", "/account");
    });
    http.Get("/account", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      if (req.get_header_value("Cookie").find("session=abc123") == std::string::npos) {
        res.status = 401;
        res.set_content("Please log in\n", "text/plain");
        return;
      }
      res.set_content("Welcome alice\nOrders: 3\n", "text/plain");
    });
    // A redirect that keeps the query, as an http -> https one does, and one
    // that writes it again with its escapes in upper case, as many
    // frameworks' URL builders do.
    http.Get("/go", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_redirect("/landing" + req.target.substr(req.target.find('?')));
    });
    http.Get("/recode", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      std::string query;
      for (const auto& [name, value] : req.params) {
        query += (query.empty() ? "?" : "&") + name + "=";
        for (unsigned char c : value) {
          if (std::isalnum(c)) query += static_cast<char>(c);
          else if (c == ' ') query += '+';
          else query += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        }
      }
      res.set_redirect("/landing" + query);
    });
    http.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_header("X-Seen", req.get_param_value("password"));
      res.set_content("landed\n", "text/plain");
    });
    http.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content("Results for " + req.get_param_value("q") + " (" +
                          req.get_header_value("Accept-Language") + ")\n",
                      "text/plain");
    });
    server_.start();
  }

  struct Seen {
    std::string method, target, body, cookie;
  };

  void note(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({req.method, req.target, req.body, req.get_header_value("Cookie")});
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  void writeSite() {
    writeFile(dir_.path() + "/tests.txt",
              "login," + server_.url("/login") + "\n" +
              "account," + server_.url("/account") + "\n" +
              "search," + server_.url("/search") + "\n");
    writeFile(dir_.path() + "/requests.txt",
              "# the login form\n"
              "[login]\n"
              "method = POST\n"
              "form = user=alice\n"
              "form = password=${QUENDA_PASSWORD}\n"
              "\n"
              "[search]\n"
              "form = q=teapots & more\n"
              "header = Accept-Language: en\n");
  }

  Result quenda(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--pauses=none"};
    all.insert(all.end(), args.begin(), args.end());
    return quenda::test::quenda(all, dir_.path());
  }

  // The password, plain or form-coded, in neither stream nor any file.
  void expectPasswordNowhere(const Result& result, const std::string& password = kPassword,
                             const std::string& coded = kCodedPassword) {
    for (const std::string& secret : {password, coded}) {
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "requests.txt") continue;
        EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
      }
    }
  }

  quenda::test::ScopedEnvironment environment_;
  quenda::test::Server server_;
  quenda::test::TempDir dir_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(LoginSite, RecordAndPlayWithRequestsAndCookiesPass) {
  writeSite();
  Result rec = quenda({"--requests", "requests.txt", "--cookies", "tests.txt", "0"});
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtlogin-exp.txt"), "Welcome alice\nOrders: 3\n\n");
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtaccount-exp.txt"), "Welcome alice\nOrders: 3\n\n");
  EXPECT_EQ(readFile(dir_.path() + "/tests.txtsearch-exp.txt"),
            "Results for teapots & more (en)\n\n");

  Result play = quenda({"--requests=requests.txt", "--cookies", "tests.txt", "1", "2"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(readFile(dir_.path() + "/TestResults.txt"), "");
  EXPECT_EQ(quenda::test::lines(readFile(dir_.path() + "/PerformanceMetrics-1.txt")).size(), 6u);
  expectPasswordNowhere(rec);
  expectPasswordNowhere(play);

  // On the wire: the POST's body and the GET's query in the same form
  // coding, the cookie of the login kept across tests and iterations.
  std::vector<Seen> requests = seen();
  ASSERT_EQ(requests.size(), 12u);  // (login, its redirect, account, search) x 3 runs
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/login");
  EXPECT_EQ(requests[0].body, std::string("user=alice&password=") + kCodedPassword);
  EXPECT_EQ(requests[0].cookie, "");
  EXPECT_EQ(requests[1].target, "/account");
  EXPECT_EQ(requests[1].cookie, "session=abc123");
  EXPECT_EQ(requests[2].cookie, "session=abc123");
  EXPECT_EQ(requests[3].target, "/search?q=teapots+%26+more");
  EXPECT_EQ(requests[3].cookie, "session=abc123");
  // The play run starts with no cookie of the record run: one store per run.
  EXPECT_EQ(requests[4].cookie, "");
  EXPECT_EQ(requests[11].cookie, "session=abc123");
}

TEST_F(LoginSite, WithoutCookiesThePagesBehindTheLoginDiffer) {
  writeSite();
  ASSERT_EQ(quenda({"--requests", "requests.txt", "--cookies", "tests.txt", "0"}).exitCode, 0);
  Result play = quenda({"--requests", "requests.txt", "tests.txt", "1", "1"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  const std::string key = "tests.txt";
  EXPECT_EQ(readFile(dir_.path() + "/TestResults.txt"),
            key + "login,  Failed,Please log in\n" + key + "login,  Failed,\n" +
            key + "account,  Failed,Please log in\n" + key + "account,  Failed,\n");
  std::vector<Seen> requests = seen();
  ASSERT_EQ(requests.size(), 8u);
  for (std::size_t i = 4; i < requests.size(); ++i) EXPECT_EQ(requests[i].cookie, "") << i;
}

// A request file at fault ends the run before any request, and before any
// file is touched, with a line that names the file and line; the password
// is not shown even where the fault is on its line.
TEST_F(LoginSite, FaultyRequestFileEndsTheRunBeforeAnyRequest) {
  writeSite();
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"[login]\nform = password=${QUENDA_PASSWORD}\nform = Password=${QUENDA_PASSWORD}\n",
       "quenda: bad.txt:3: the form variable 'Password' is given twice"},
      {"[login]\nform = password=${QUENDA_PASSWROD}\n",
       "quenda: bad.txt:2: the environment variable QUENDA_PASSWROD is not set"},
      {"[login]\nmethod = POST\n\n[logon]\nform = a=1\n",
       "quenda: bad.txt:4: the section [logon] names no test of the workspace"},
      {"[login]\nmethods = POST\n", "quenda: bad.txt:2: unknown key 'methods'"},
  };
  for (const Case& c : cases) {
    writeFile(dir_.path() + "/bad.txt", c.text);
    Result run = quenda({"--requests", "bad.txt", "tests.txt", "0"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.shown, 0), 0u) << run.err;
    expectPasswordNowhere(run);
  }
  // A body file is a regular file within the bound, read before any request;
  // anything else ends the run at once, however it would read. Under a
  // memory limit, so that one read without bounds fails instead.
  std::filesystem::path fifo = dir_.path() + "/fifo", sparse = dir_.path() + "/sparse";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile(sparse, "");
  std::filesystem::resize_file(sparse, (uint64_t{64} << 20) + 1);  // a hole: no disk used
  const std::string tooLarge = "is larger than " + std::to_string(uint64_t{64} << 20) + " bytes";
  struct Body {
    std::string file, shown;
  } bodies[] = {
      {"/dev/zero", "is a character device, not a regular file"},
      {"sparse", tooLarge},
      {"fifo", "is a FIFO, not a regular file"},
      {".", "is a directory, not a regular file"},
  };
  for (const Body& b : bodies) {
    writeFile(dir_.path() + "/bad.txt", "[login]\nmethod = POST\nbody-file = " + b.file + "\n");
    Result run = quenda::test::quenda({"--requests", "bad.txt", "tests.txt", "0"}, dir_.path(),
                                      {.memory = long{1} << 30});
    EXPECT_EQ(run.exitCode, 1) << b.file;
    EXPECT_EQ(run.err, "quenda: bad.txt:3: the body-file '" + b.file +
                           "' of the test 'login' cannot be read: " + b.shown +
                           "; give a regular file of at most 64 MiB\n");
    // A mode that fetches nothing does not read it at all.
    Result idle = quenda::test::quenda({"--requests", "bad.txt", "tests.txt", "2"}, dir_.path(),
                                       {.memory = long{1} << 30});
    EXPECT_EQ(idle.exitCode, 0) << b.file << ": " << idle.err;
  }
  std::filesystem::remove(dir_.path() + "/TestResults.txt");

  Result missing = quenda({"--requests", "missing.txt", "tests.txt", "0"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read the request file 'missing.txt'"), std::string::npos);
  EXPECT_TRUE(seen().empty());
  EXPECT_FALSE(quenda::test::fileExists(dir_.path() + "/TestResults.txt"));
}

// A GET that carries the password in its query, redirected with the query
// kept or written again: the head files hide it as the run's other files do,
// and so the report, which compares the heads of two runs that had different
// passwords, shows neither in any of its outputs.
TEST_F(LoginSite, APasswordThatARedirectKeepsInTheQueryIsInNoHeadNorReport) {
  writeFile(dir_.path() + "/tests.txt",
            "kept," + server_.url("/go") + "\nrecoded," + server_.url("/recode") + "\n");
  writeFile(dir_.path() + "/requests.txt",
            "[kept]\nform = password=${QUENDA_PASSWORD}\n"
            "[recoded]\nform = password=${QUENDA_PASSWORD}\n");
  Result rec = quenda({"--requests", "requests.txt", "tests.txt", "0"});
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  const std::string other = "0th3r+pass/word", otherCoded = "0th3r%2bpass%2fword";
  environment_.set("QUENDA_PASSWORD", other);
  Result play = quenda({"--requests", "requests.txt", "tests.txt", "1", "1"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_NE(readFile(dir_.path() + "/tests.txtkept-exp.head").find("/landing?password=***"),
            std::string::npos)
      << readFile(dir_.path() + "/tests.txtkept-exp.head");
  EXPECT_NE(readFile(dir_.path() + "/tests.txtrecoded-act.head").find("/landing?password=***"),
            std::string::npos)
      << readFile(dir_.path() + "/tests.txtrecoded-act.head");
  Result report = quenda::test::run(
      QUENDA_REPORT_BINARY,
      {"--workspace", "tests.txt", "--iterations", "1", "--html", "r.html", "--json", "r.json",
       "--junit", "r.xml", "--markdown", "r.md"},
      dir_.path());
  EXPECT_EQ(report.exitCode, 0) << report.err;
  for (const std::string& password : {std::string(kPassword), other}) {
    SCOPED_TRACE(password);
    const std::string coded = password == other ? otherCoded : kCodedPassword;
    // In the case that the recoding site writes the escapes in.
    std::string upper = coded;
    for (size_t at = upper.find('%'); at != std::string::npos; at = upper.find('%', at + 1))
      for (size_t k = at + 1; k < at + 3 && k < upper.size(); ++k)
        upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[k])));
    for (const Result* result : {&rec, &play, &report}) {
      expectPasswordNowhere(*result, password, coded);
      expectPasswordNowhere(*result, password, upper);
    }
  }
}

// A header that carries a secret goes to the test URL's origin only: along
// its redirects there, not to another host (here "localhost", another name
// of the same machine, which is another origin). Nor do an Authorization and
// a Cookie of the request file's, with the cookie store or without it. The other headers, a POST's body after a
// 307 and a POST turned GET after a 303 go on as libcurl sends them.
TEST_F(LoginSite, ASecretHeaderGoesToTheTestURLsOriginOnly) {
  struct Arrival {
    std::string where, method, body, token, authorization, cookie, plain;
  };
  std::mutex mutex;
  std::vector<Arrival> arrivals;
  auto noteArrival = [&](const std::string& where, const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex);
    arrivals.push_back({where, req.method, req.body, req.get_header_value("X-Token"),
                        req.get_header_value("Authorization"), req.get_header_value("Cookie"),
                        req.get_header_value("X-Plain")});
  };
  quenda::test::Server other;
  auto land = [&](const httplib::Request& req, httplib::Response& res) {
    noteArrival("other" + req.path, req);
    res.set_content("landed " + req.method + " " + req.body + "\n", "text/plain");
  };
  other.http().Get("/land", land);
  other.http().Post("/land", land);
  other.start();
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/land";
  auto& http = server_.http();
  http.Get("/hop", [&](const httplib::Request& req, httplib::Response& res) {
    noteArrival("home/hop", req);
    res.set_redirect("/hop2");
  });
  http.Get("/hop2", [&](const httplib::Request& req, httplib::Response& res) {
    noteArrival("home/hop2", req);
    res.set_redirect(elsewhere);
  });
  for (int status : {307, 303})
    http.Post("/post" + std::to_string(status), [&, status](const httplib::Request& req,
                                                            httplib::Response& res) {
      noteArrival("home" + req.path, req);
      res.set_redirect(elsewhere, status);
    });
  http.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  quenda::test::ScopedEnvironment direct;  // localhost, too, is reached directly
  direct.set("no_proxy", std::string("127.0.0.1,localhost")).set("NO_PROXY", std::string("127.0.0.1,localhost"));

  writeFile(dir_.path() + "/tests.txt", "hop," + server_.url("/hop") + "\npost307," +
                                            server_.url("/post307") + "\npost303," +
                                            server_.url("/post303") + "\n");
  const std::string guarded = "header = X-Token: ${QUENDA_PASSWORD}\n"
                              "header = Authorization: Bearer t0ken\n"
                              "header = Cookie: pref=dark\n"
                              "header = X-Plain: open\n";
  writeFile(dir_.path() + "/requests.txt", "[hop]\n" + guarded +
                                               "[post307]\nmethod = POST\nform = a=1\n" + guarded +
                                               "[post303]\nmethod = POST\nform = a=1\n" + guarded);
  // With the cookie store the request file's Cookie goes in the store's one
  // header, to the same origin only.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--cookies"}}) {
    std::vector<std::string> args = options;
    for (const char* arg : {"--requests", "requests.txt", "tests.txt", "0"}) args.push_back(arg);
    {
      std::lock_guard<std::mutex> lock(mutex);
      arrivals.clear();
    }
    Result rec = quenda(args);
    ASSERT_EQ(rec.exitCode, 0) << rec.err << rec.out;
    const std::string token = kPassword;
    const std::string sent[][7] = {
        // where, method, body, X-Token, Authorization, Cookie, X-Plain
        {"home/hop", "GET", "", token, "Bearer t0ken", "pref=dark", "open"},
        {"home/hop2", "GET", "", token, "Bearer t0ken", "pref=dark", "open"},
        {"other/land", "GET", "", "", "", "", "open"},
        {"home/post307", "POST", "a=1", token, "Bearer t0ken", "pref=dark", "open"},
        {"other/land", "POST", "a=1", "", "", "", "open"},
        {"home/post303", "POST", "a=1", token, "Bearer t0ken", "pref=dark", "open"},
        {"other/land", "GET", "", "", "", "", "open"},
    };
    ASSERT_EQ(arrivals.size(), std::size(sent)) << rec.out << rec.err;
    for (size_t i = 0; i < arrivals.size(); ++i) {
      const Arrival& a = arrivals[i];
      EXPECT_EQ((std::vector<std::string>{a.where, a.method, a.body, a.token, a.authorization,
                                          a.cookie, a.plain}),
                std::vector<std::string>(std::begin(sent[i]), std::end(sent[i])))
          << "request " << i;
    }
    EXPECT_EQ(readFile(dir_.path() + "/tests.txthop-exp.txt"), "landed GET \n\n");
    EXPECT_EQ(readFile(dir_.path() + "/tests.txtpost307-exp.txt"), "landed POST a=1\n\n");
    EXPECT_EQ(readFile(dir_.path() + "/tests.txtpost303-exp.txt"), "landed GET \n\n");
    EXPECT_NE(readFile(dir_.path() + "/tests.txthop-exp.head").find("url " + elsewhere + "\n"),
              std::string::npos)
        << readFile(dir_.path() + "/tests.txthop-exp.head");
    expectPasswordNowhere(rec);
  }

  // A loop, and a redirect to another scheme, end the run as when libcurl
  // follows them.
  for (const auto& [path, says] :
       {std::pair<std::string, std::string>{"/loop", "Maximum (10) redirects followed"},
        std::pair<std::string, std::string>{"/to-file", "Protocol \"file\" not supported"}}) {
    writeFile(dir_.path() + "/bad.txt", "bad," + server_.url(path) + "\n");
    writeFile(dir_.path() + "/requests.txt", "[bad]\n" + guarded);
    Result bad = quenda({"--requests", "requests.txt", "bad.txt", "0"});
    EXPECT_EQ(bad.exitCode, 1) << path;
    EXPECT_NE(bad.err.find(says), std::string::npos) << bad.err;
  }
}

// A request that fails, with the password in its query: the messages name
// the test and the reason, never the password.
TEST_F(LoginSite, FailedRequestWithAPasswordInItsQueryDoesNotShowIt) {
  quenda::test::RefusedPort refused;
  writeFile(dir_.path() + "/tests.txt",
            "probe,http://127.0.0.1:" + std::to_string(refused.port()) + "/check\n");
  writeFile(dir_.path() + "/requests.txt",
            "[probe]\nform = password=${QUENDA_PASSWORD}\nheader = X-Token: ${QUENDA_PASSWORD}\n");
  Result run = quenda({"--requests", "requests.txt", "tests.txt", "0"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("test 'probe'"), std::string::npos) << run.err;
  expectPasswordNowhere(run);
}

}  // namespace
