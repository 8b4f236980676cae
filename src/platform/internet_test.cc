// The internet layer against a real HTTP server on 127.0.0.1. What the form
// request client sends (its URL, its headers) and how it abandons a large
// reply are tested through it, in formclient/plumo_http_test.cc.
#include "platform/internet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/loopback_http_server.h"
#include "tests/scoped_environment.h"
#include "util/secrets.h"

namespace quenda::platform {
namespace {

// Bytes of every value, zero included, in an order that shows a lost or
// repeated stretch.
std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

struct Outcome {
  bool opened = false;
  std::string body;
  bool readFailed = false;
  bool readTooMuch = false;
};

// Opens `url` on a fresh session and reads until the end or a failure,
// asking for `readSize` bytes each time. The session is closed right after
// the open, before any read, as the form request client does: the URL handle
// must outlive it.
Outcome fetch(const std::string& url, DWORD readSize = 64 * 1024) {
  Outcome outcome;
  HINTERNET session = InternetOpenA("layer test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) return outcome;
  HINTERNET file = InternetOpenUrlA(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
  InternetCloseHandle(session);
  if (file == nullptr) return outcome;
  outcome.opened = true;
  std::vector<char> buffer(readSize);
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(file, buffer.data(), readSize, &got)) {
      outcome.readFailed = true;
      break;
    }
    if (got == 0) break;
    if (got > readSize) outcome.readTooMuch = true;
    outcome.body.append(buffer.data(), std::min(got, readSize));
  }
  InternetCloseHandle(file);
  return outcome;
}

class InternetLayerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    server_.stop();
    setInternetTimeoutsForTesting(0, 0);
  }

  quenda::test::LoopbackHttpServer server_;
};

struct StatusCase {
  int status;
  const char* body;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class InternetStatusTest : public InternetLayerTest,
                           public ::testing::WithParamInterface<StatusCase> {};

TEST_P(InternetStatusTest, AnyStatusIsAReplyWithItsBody) {
  const StatusCase c = GetParam();
  server_.http().Get("/page", [c](const httplib::Request&, httplib::Response& res) {
    res.status = c.status;
    res.set_content(c.body, "text/plain");
  });
  server_.start();

  const Outcome outcome = fetch(server_.url("/page"));
  ASSERT_TRUE(outcome.opened) << internetLastError();
  EXPECT_FALSE(outcome.readFailed);
  EXPECT_EQ(outcome.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(Statuses, InternetStatusTest,
                         ::testing::Values(StatusCase{200, "fine"}, StatusCase{404, "no such page"},
                                           StatusCase{500, "it broke"}, StatusCase{204, ""}),
                         [](const auto& param_info) {
                           return "Status" + std::to_string(param_info.param.status);
                         });

struct ReadCase {
  DWORD readSize;
  bool chunked;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.readSize << (c.chunked ? " chunked" : " sized");
}

class InternetReadTest : public InternetLayerTest,
                         public ::testing::WithParamInterface<ReadCase> {};

// A reply much larger than the layer's buffer, so that the transfer pauses
// and resumes many times, must come out byte-exact in reads of any size,
// none of them longer than asked.
TEST_P(InternetReadTest, BodyComesOutByteExactInReadsOfAnySize) {
  const ReadCase c = GetParam();
  const std::string body = patternBytes(3 * 1024 * 1024 + 17);
  server_.http().Get("/big", [&body, c](const httplib::Request&, httplib::Response& res) {
    const auto provide = [&body](std::size_t offset, httplib::DataSink& sink) {
      const std::size_t n = std::min<std::size_t>(100'000, body.size() - offset);
      sink.write(body.data() + offset, n);
      return true;
    };
    if (c.chunked) {
      res.set_chunked_content_provider(
          "application/octet-stream", [&body, provide](std::size_t offset, httplib::DataSink& sink) {
            if (offset == body.size()) {
              sink.done();
              return true;
            }
            return provide(offset, sink);
          });
    } else {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
  });
  server_.start();

  const Outcome outcome = fetch(server_.url("/big"), c.readSize);
  ASSERT_TRUE(outcome.opened) << internetLastError();
  EXPECT_FALSE(outcome.readFailed) << internetLastError();
  EXPECT_FALSE(outcome.readTooMuch);
  EXPECT_TRUE(outcome.body == body) << "got " << outcome.body.size() << " of " << body.size()
                                    << " bytes, or different ones";
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, InternetReadTest,
                         ::testing::Values(ReadCase{1, false}, ReadCase{4093, false},
                                           ReadCase{16384, true}, ReadCase{499'999, false},
                                           ReadCase{499'999, true}),
                         [](const auto& param_info) {
                           return "Reads" + std::to_string(param_info.param.readSize) +
                                  (param_info.param.chunked ? "Chunked" : "Sized");
                         });

TEST_F(InternetLayerTest, ReplyBytesAreNotDecoded) {
  const std::string raw("\x1f\x8b not really gzip\0\xff", 21);
  server_.http().Get("/coded", [&raw](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(raw, "text/plain");
  });
  server_.start();

  const Outcome outcome = fetch(server_.url("/coded"));
  ASSERT_TRUE(outcome.opened) << internetLastError();
  EXPECT_FALSE(outcome.readFailed) << internetLastError();
  EXPECT_EQ(outcome.body, raw);
}

TEST_F(InternetLayerTest, SpaceInTheUrlGoesOutAsPercent20) {
  std::string target;
  server_.http().Get(R"(/.*)", [&target](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    res.set_content("ok", "text/plain");
  });
  server_.start();

  ASSERT_TRUE(fetch(server_.url("/a b/c?x y=1 2")).opened) << internetLastError();
  EXPECT_EQ(target, "/a%20b/c?x%20y=1%202");
}

// The layer keeps its libcurl handles from one request to the next, but no
// connection: the server sees every request on a connection of its own (it
// would keep one open), also after a request that was abandoned halfway
// through its reply or that failed; and each gets its own reply whole.
TEST_F(InternetLayerTest, EveryRequestHasAConnectionOfItsOwn) {
  std::vector<int> ports;
  std::mutex mutex;
  const std::string large = patternBytes(1 << 20);
  server_.http().Get(R"(/page/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(mutex);
    ports.push_back(req.remote_port);
    res.set_content(req.matches[1] == "0" ? large : "page " + std::string(req.matches[1]),
                    "text/plain");
  });
  server_.start();

  // An abandoned request: the URL handle closed after the first read.
  HINTERNET session = InternetOpenA("layer test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET file =
      InternetOpenUrlA(session, server_.url("/page/0").c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
  ASSERT_NE(file, nullptr) << internetLastError();
  std::vector<char> buffer(1000);
  DWORD got = 0;
  EXPECT_TRUE(InternetReadFile(file, buffer.data(), 1000, &got));
  InternetCloseHandle(file);
  InternetCloseHandle(session);
  // A failed one.
  EXPECT_FALSE(fetch("http://127.0.0.1:1/").opened);

  for (int i = 1; i <= 3; ++i) {
    const Outcome outcome = fetch(server_.url("/page/" + std::to_string(i)));
    ASSERT_TRUE(outcome.opened) << internetLastError();
    EXPECT_EQ(outcome.body, "page " + std::to_string(i));
  }
  std::lock_guard<std::mutex> hold(mutex);
  ASSERT_EQ(ports.size(), 4u);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end()) << "a connection was reused";
}

struct RedirectCase {
  int hops;
  bool arrives;
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.hops; }

class InternetRedirectTest : public InternetLayerTest,
                             public ::testing::WithParamInterface<RedirectCase> {};

// /hop/N redirects to /hop/N-1; /hop/0 is the page. The redirect replies
// have bodies of their own, which must not show in the reply.
TEST_P(InternetRedirectTest, FollowsAtMostTenRedirects) {
  const RedirectCase c = GetParam();
  server_.http().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.status = n % 2 == 0 ? 302 : 301;
    res.set_header("Location", "/hop/" + std::to_string(n - 1));
    res.set_content("moved", "text/plain");
  });
  server_.start();

  const Outcome outcome = fetch(server_.url("/hop/" + std::to_string(c.hops)));
  EXPECT_EQ(outcome.opened, c.arrives) << internetLastError();
  if (c.arrives) {
    EXPECT_EQ(outcome.body, "arrived");
  }
}

INSTANTIATE_TEST_SUITE_P(Hops, InternetRedirectTest,
                         ::testing::Values(RedirectCase{1, true}, RedirectCase{10, true},
                                           RedirectCase{11, false}),
                         [](const auto& param_info) {
                           return "Hops" + std::to_string(param_info.param.hops);
                         });

TEST_F(InternetLayerTest, RedirectToAnotherSchemeFailsTheOpen) {
  server_.http().Get(R"(/to/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", req.matches[1].str() == "file" ? "file:///etc/hostname"
                                                              : "ftp://127.0.0.1/x");
    res.set_content("moved", "text/plain");
  });
  server_.start();

  for (const char* scheme : {"file", "ftp"}) {
    EXPECT_FALSE(fetch(server_.url(std::string("/to/") + scheme)).opened) << scheme;
    EXPECT_NE(internetLastError(), "") << scheme;
  }
}

// URLs that the layer refuses before anything goes on the network.
TEST(InternetLayer, UrlsThatCannotBeFetchedFailTheOpen) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "127.0.0.1/page",
                          "http://", ""}) {
    EXPECT_FALSE(fetch(url).opened) << url;
    EXPECT_NE(internetLastError(), "") << url;
  }
}

TEST_F(InternetLayerTest, DroppedConnectionHandsOverWhatCameThenFails) {
  const std::string body = patternBytes(100'000);
  server_.http().Get("/dropped", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset != 0) return false;  // drop the connection
                               sink.write(body.data(), 30'000);
                               return true;
                             });
  });
  server_.start();

  HINTERNET session = InternetOpenA("layer test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET file = InternetOpenUrlA(session, server_.url("/dropped").c_str(), nullptr, 0,
                                    INTERNET_FLAG_RELOAD, 0);
  ASSERT_NE(file, nullptr) << internetLastError();
  std::string got;
  std::vector<char> buffer(8192);
  DWORD n = 0;
  while (InternetReadFile(file, buffer.data(), 8192, &n) && n > 0) got.append(buffer.data(), n);
  EXPECT_TRUE(got == body.substr(0, 30'000)) << got.size() << " bytes";
  EXPECT_NE(internetLastError(), "");
  // The failure stays: a retry does not turn it into the end of the reply.
  EXPECT_FALSE(InternetReadFile(file, buffer.data(), 8192, &n));
  EXPECT_FALSE(InternetReadFile(file, buffer.data(), 8192, &n));
  InternetCloseHandle(session);
  InternetCloseHandle(file);
}

TEST_F(InternetLayerTest, StalledServerFailsTheOpenOrTheRead) {
  setInternetTimeoutsForTesting(0, 1);
  server_.http().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
    server_.stallUntilStopped();
    res.set_content("too late", "text/plain");
  });
  // Headers only, no body byte: libcurl averages the speed over its last
  // five seconds, so a stall after body bytes would take that long to show.
  server_.http().Get("/halfway", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain",
                             [this](std::size_t, std::size_t, httplib::DataSink&) {
                               server_.stallUntilStopped();
                               return false;
                             });
  });
  // A redirect status with an empty Location is not followed: its headers
  // are the final ones, and the stall that follows them is the read's.
  server_.http().Get("/moved-nowhere", [this](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "");
    res.set_content_provider(1000, "text/plain",
                             [this](std::size_t, std::size_t, httplib::DataSink&) {
                               server_.stallUntilStopped();
                               return false;
                             });
  });
  server_.start();

  EXPECT_FALSE(fetch(server_.url("/silent")).opened);
  EXPECT_NE(internetLastError(), "");

  for (const char* path : {"/halfway", "/moved-nowhere"}) {
    const Outcome outcome = fetch(server_.url(path));
    EXPECT_TRUE(outcome.opened) << path << ": " << internetLastError();
    EXPECT_EQ(outcome.body, "") << path;
    EXPECT_TRUE(outcome.readFailed) << path;
  }
}

}  // namespace

namespace {

// The head of the final response, the phases, and the body's rest past
// what was read, skipped and counted: with a length and chunked (no
// length), after a redirect.
TEST_F(InternetLayerTest, TellsTheHeadThePhasesAndSkipsTheRestOfTheBody) {
  server_.http().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/sized");
  });
  server_.http().Get("/sized", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Kind", "sized");
    res.set_content(std::string(1000, 's'), "text/plain");
  });
  server_.http().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
      if (offset < 1000) sink.write(std::string(500, 'c').data(), 500);
      if (offset >= 500) sink.done();
      return true;
    });
  });
  server_.start();
  for (const char* path : {"/moved", "/chunked"}) {
    HINTERNET session = InternetOpenA("layer test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET file =
        InternetOpenUrlA(session, server_.url(path).c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(file, nullptr) << internetLastError();
    std::vector<char> buffer(600);
    DWORD got = 0, total = 0;
    while (total < 600 && InternetReadFile(file, buffer.data() + total, 600 - total, &got) && got)
      total += got;
    EXPECT_EQ(total, 600u) << path;
    quenda::platform::ResponseHead head;
    ASSERT_TRUE(quenda::platform::internetResponseHead(file, head));
    EXPECT_EQ(head.status, 200);
    quenda::platform::TransferPhases phases;
    ASSERT_TRUE(quenda::platform::internetTransferPhases(file, phases));
    EXPECT_GT(phases.firstByte, 0) << path;
    EXPECT_LE(phases.connect, phases.firstByte) << path;
    auto header = [&](const std::string& name) {
      for (const auto& [n, v] : head.headers)
        if (n == name) return v;
      return std::string("(none)");
    };
    if (std::string(path) == "/moved") {
      EXPECT_EQ(head.redirects, 1);
      EXPECT_EQ(head.finalUrl, server_.url("/sized"));
      EXPECT_EQ(header("X-Kind"), "sized");
      EXPECT_EQ(header("Location"), "(none)") << "the redirect's own headers are not the final ones";
    } else {
      EXPECT_EQ(head.redirects, 0);
      EXPECT_EQ(header("Content-Type"), "text/html");
    }
    // The rest is read to its end and counted, not delivered.
    std::uint64_t skipped = 0;
    EXPECT_TRUE(quenda::platform::internetSkipBody(file, skipped)) << internetLastError();
    EXPECT_EQ(skipped, 400u) << path;
    EXPECT_TRUE(InternetReadFile(file, buffer.data(), 600, &got));
    EXPECT_EQ(got, 0u) << path;
    InternetCloseHandle(file);
    InternetCloseHandle(session);
  }
}


// A run reads the head of every reply into one ResponseHead and gives every
// request its own headers: what the layer keeps from one request to the next
// (the head's parse, the header list) must follow each request.
TEST_F(InternetLayerTest, HeadAndHeaderListFollowEveryRequest) {
  std::vector<std::string> seen;  // the request headers each request came with
  std::mutex mutex;
  server_.http().Get(R"(/(same|vary/\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(mutex);
    seen.push_back("X-A=" + req.get_header_value("X-A") + " X-B=" + req.get_header_value("X-B") +
                   " Accept=" + req.get_header_value("Accept"));
    if (req.matches[1] == "same")
      res.set_header("X-Same", "yes");
    else
      res.set_header("X-N", req.matches[1].str().substr(5));
    res.set_content("ok", "text/plain");
  });
  server_.start();

  struct Step {
    const char* path;
    const char* headers;  // the request's extra headers, or null
    const char* sent;     // what the server saw of them
    const char* header;   // a header of the reply and its value
    const char* value;
    bool sameHead;        // the head's headers are the last reply's
  };
  const Step steps[] = {
      {"/same", "X-A: 1", "X-A=1 X-B= Accept=", "X-Same", "yes", false},
      {"/same", "X-A: 1", "X-A=1 X-B= Accept=", "X-Same", "yes", true},
      {"/vary/1", nullptr, "X-A= X-B= Accept=", "X-N", "1", false},
      {"/vary/2", "X-B: 2\r\nAccept: text/plain", "X-A= X-B=2 Accept=text/plain", "X-N", "2", false},
      {"/vary/2", "X-B: 2\r\nAccept: text/plain", "X-A= X-B=2 Accept=text/plain", "X-N", "2", true},
      {"/same", "X-A: 1", "X-A=1 X-B= Accept=", "X-N", "(none)", false},
  };
  ResponseHead head;
  std::uint64_t lastRevision = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.path) + " " + (step.headers ? step.headers : "(no headers)"));
    HINTERNET session = InternetOpenA("layer test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET file = InternetOpenUrlA(session, server_.url(step.path).c_str(), step.headers,
                                      step.headers ? kHeadersZeroTerminated : 0,
                                      INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(file, nullptr) << internetLastError();
    ASSERT_TRUE(internetResponseHead(file, head));
    InternetCloseHandle(file);
    InternetCloseHandle(session);
    {
      std::lock_guard<std::mutex> hold(mutex);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), step.sent);
    }
    std::string value = "(none)";
    for (const auto& [name, v] : head.headers)
      if (name == step.header) value = v;
    EXPECT_EQ(value, step.value);
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headersRevision, 0u);
    EXPECT_EQ(head.headersRevision == lastRevision, step.sameHead);
    lastRevision = head.headersRevision;
  }
}

// The lines of a request that go to its own origin alone are those that are
// guarded when it is sent: the same header text sent again once it holds a
// secret of the run stops at the origin of the test URL, as an Authorization
// always does; along the redirects there it still goes.
TEST_F(InternetLayerTest, GuardedLinesFollowTheRunsSecrets) {
  std::vector<std::string> seen;  // where each request went and what it carried
  std::mutex mutex;
  const auto note = [&](const std::string& where, const httplib::Request& req) {
    std::lock_guard<std::mutex> hold(mutex);
    seen.push_back(where + " X-Token=" + req.get_header_value("X-Token") +
                   " Authorization=" + req.get_header_value("Authorization"));
  };
  quenda::test::LoopbackHttpServer other;
  other.http().Get("/land", [&](const httplib::Request& req, httplib::Response& res) {
    note("other", req);
    res.set_content("landed", "text/plain");
  });
  other.start();
  server_.http().Get("/hop", [&](const httplib::Request& req, httplib::Response& res) {
    note("home", req);
    // localhost: the same machine under another name, so another origin.
    res.set_redirect("http://localhost:" + std::to_string(other.port()) + "/land");
  });
  server_.start();
  quenda::test::ScopedEnvironment direct;
  direct.set("no_proxy", std::string("127.0.0.1,localhost"))
      .set("NO_PROXY", std::string("127.0.0.1,localhost"));

  constexpr char kToken[] = "tok-guard-5d1e9a";
  struct Step {
    const char* headers;
    bool secret;      // the token is a secret of the run from this step on
    const char* home;  // what the test URL's origin got
    const char* other;  // and the other origin
  };
  const Step steps[] = {
      {"X-Token: tok-guard-5d1e9a", false, "home X-Token=tok-guard-5d1e9a Authorization=",
       "other X-Token=tok-guard-5d1e9a Authorization="},
      {"X-Token: tok-guard-5d1e9a", false, "home X-Token=tok-guard-5d1e9a Authorization=",
       "other X-Token=tok-guard-5d1e9a Authorization="},
      {"X-Token: tok-guard-5d1e9a", true, "home X-Token=tok-guard-5d1e9a Authorization=",
       "other X-Token= Authorization="},
      {"X-Token: tok-guard-5d1e9a", true, "home X-Token=tok-guard-5d1e9a Authorization=",
       "other X-Token= Authorization="},
      {"Authorization: Bearer z", true, "home X-Token= Authorization=Bearer z",
       "other X-Token= Authorization="},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.headers) + (step.secret ? " (a secret)" : ""));
    if (step.secret) addSecret(kToken);
    {
      std::lock_guard<std::mutex> hold(mutex);
      seen.clear();
    }
    HINTERNET session = InternetOpenA("layer test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET file = InternetOpenUrlA(session, server_.url("/hop").c_str(), step.headers,
                                      kHeadersZeroTerminated, INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(file, nullptr) << internetLastError();
    ResponseHead head;
    ASSERT_TRUE(internetResponseHead(file, head));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.redirects, 1);
    InternetCloseHandle(file);
    InternetCloseHandle(session);
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{step.home, step.other}));
  }
}


// The User-Agent of a request is its session's, or the request's own line:
// the header list that the layer keeps for the next request with the same
// lines is not another session's agent.
TEST_F(InternetLayerTest, EachRequestCarriesItsSessionsUserAgent) {
  std::vector<std::string> seen;  // the User-Agent lines of each request
  std::mutex mutex;
  server_.http().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(mutex);
    std::string agents;
    for (const auto& [name, value] : req.headers)
      if (name == "User-Agent") agents += "[" + value + "]";
    seen.push_back(agents);
    res.set_content("ok", "text/plain");
  });
  server_.start();

  struct Step {
    const char* agent;    // the session's, or null for none
    const char* headers;  // the request's own lines, or null
    const char* sent;     // the User-Agent lines the server got
  };
  const Step steps[] = {
      {"agent one", nullptr, "[agent one]"},
      {"agent two", nullptr, "[agent two]"},
      {"agent one", nullptr, "[agent one]"},
      {"agent one", "User-Agent: its own", "[its own]"},
      {"agent two", "User-Agent: its own", "[its own]"},
      {nullptr, nullptr, ""},
      {"agent two", nullptr, "[agent two]"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.agent ? step.agent : "(no agent)") + ", " +
                 (step.headers ? step.headers : "(no headers)"));
    HINTERNET session = InternetOpenA(step.agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET file = InternetOpenUrlA(session, server_.url("/page").c_str(), step.headers,
                                      step.headers ? kHeadersZeroTerminated : 0,
                                      INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(file, nullptr) << internetLastError();
    InternetCloseHandle(file);
    InternetCloseHandle(session);
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), step.sent);
  }
}

}  // namespace
}  // namespace quenda::platform
