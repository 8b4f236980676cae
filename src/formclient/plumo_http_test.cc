// Plumo over the real internet layer against an HTTP server on 127.0.0.1:
// what the server receives, a refused connection, and a huge reply cut at
// the capacity. How the layer itself treats statuses, redirects, dropped and
// stalled connections is tested in platform/internet_test.cc.
#include "formclient/plumo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/internet.h"
#include "tests/loopback_http_server.h"
#include "tests/loopback_proxy.h"
#include "tests/peers.h"
#include "tests/scoped_environment.h"

namespace {

using quenda::platform::internetLastError;

constexpr int kCapacity = 499'999;  // the test runner's, one less than its buffer

struct Variable {
  const char* name;
  const char* value;
};

struct UrlCase {
  const char* label;
  const char* basePath;  // appended to the server's address
  const char* pagePath;
  std::vector<Variable> variables;
  const char* target;  // the request target the server must see
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.label; }

// A server that notes the request target and headers of what it receives.
class PlumoRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.http().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      target_ = req.target;
      for (const auto& [name, value] : req.headers) {
        // The server's own notes about the connection, not sent by the client.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
          continue;
        }
        headers_.emplace(name, value);
      }
      res.set_content("seen", "text/plain");
    });
    server_.start();
  }

  void fetch(wirekit::Plumo& plumo) {
    plumo.submit();
    std::vector<char> buffer(kCapacity + 1);
    ASSERT_TRUE(plumo.readReply(buffer.data(), kCapacity));
    EXPECT_EQ(std::string(buffer.data(), plumo.replyLength()), "seen");
  }

  quenda::test::LoopbackHttpServer server_;
  std::string target_;
  std::multimap<std::string, std::string> headers_;
};

class PlumoUrlTest : public PlumoRequestTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(PlumoUrlTest, ServerSeesTheRequestUrl) {
  const UrlCase& c = GetParam();
  wirekit::Plumo plumo;
  plumo.setBaseUrl(server_.url(c.basePath).c_str());
  plumo.setPagePath(c.pagePath);
  for (const Variable& v : c.variables) plumo.addVariable(v.name, v.value);
  fetch(plumo);
  EXPECT_EQ(target_, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, PlumoUrlTest,
    ::testing::Values(
        // The test runner's own request: the test URL and a bare "?".
        UrlCase{"BareQuestionMark", "/login", "", {}, "/login?"},
        UrlCase{"PagePathAndTwoVariables", "/app", "/form", {{"a", "1"}, {"b", "2"}},
                "/app/form?a=1&b=2"},
        UrlCase{"EncodedNameAndValue", "/p", "", {{"first name", "x&y"}},
                "/p?first+name=x%26y"},
        UrlCase{"QueryInTheBaseUrlIsSentAsWritten", "/list?sort=name&dir=", "", {},
                "/list?sort=name&dir="}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(PlumoRequestTest, SendsOnlyHostAndItsUserAgent) {
  wirekit::Plumo plumo;
  plumo.setBaseUrl(server_.url("/page").c_str());
  fetch(plumo);
  const std::multimap<std::string, std::string> expected{
      {"Host", "127.0.0.1:" + std::to_string(server_.port())}, {"User-Agent", "Plumo 1"}};
  EXPECT_EQ(headers_, expected);
}

TEST(PlumoOverHttp, RefusedConnectionFailsTheSubmitWithTheReasonKept) {
  quenda::test::RefusedPort refused;
  wirekit::Plumo plumo;
  plumo.setBaseUrl(("http://127.0.0.1:" + std::to_string(refused.port()) + "/page").c_str());
  try {
    plumo.submit();
    FAIL() << "submit succeeded";
  } catch (const wirekit::PlumoException& e) {
    EXPECT_EQ(e.message(), "Error:- InternetOpenUrl()");
  }
  EXPECT_NE(internetLastError().find(std::to_string(refused.port())), std::string::npos)
      << internetLastError();
}

// A 100 MB reply read to the capacity: the reply is cut there, and closing
// the object abandons the transfer, so the server gets to send only a small
// part of it before the connection goes.
TEST(PlumoOverHttp, HugeReplyIsCutAtTheCapacityAndAbandoned) {
  constexpr std::size_t kReplySize = 100u * 1024 * 1024;
  constexpr std::size_t kSlice = 64 * 1024;
  std::string slice(kSlice, '\0');
  for (std::size_t i = 0; i < kSlice; ++i) slice[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);

  quenda::test::LoopbackHttpServer server;
  std::atomic<std::size_t> sent{0};
  std::promise<void> finished;
  server.http().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        kReplySize, "application/octet-stream",
        [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::size_t n = std::min(length, kSlice - offset % kSlice);
          if (!sink.write(slice.data() + offset % kSlice, n)) return false;
          sent += n;
          return true;
        },
        [&finished](bool) { finished.set_value(); });
  });
  server.start();

  std::vector<char> buffer(kCapacity + 1);
  {
    wirekit::Plumo plumo;
    plumo.setBaseUrl(server.url("/huge").c_str());
    plumo.submit();
    ASSERT_TRUE(plumo.readReply(buffer.data(), kCapacity));
    ASSERT_EQ(plumo.replyLength(), static_cast<std::size_t>(kCapacity));
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(kCapacity); ++i) {
    ASSERT_EQ(buffer[i], slice[i % kSlice]) << "at byte " << i;
  }
  EXPECT_EQ(buffer[kCapacity], '\0');

  // The server's writes fail once the connection is gone; it then gives up.
  finished.get_future().wait();
  EXPECT_LT(sent.load(), kReplySize / 10) << sent.load() << " bytes sent";
}

// Plumo through a real HTTP proxy on 127.0.0.1 (tinyproxy): an http request
// goes to the proxy in absolute form, with no CONNECT, and with the headers
// that keep a proxy cache from answering; a redirect to another server
// reaches it through the proxy too; https goes through a tunnel.
class PlumoThroughProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using quenda::test::LoopbackProxy;
    if (!LoopbackProxy::available())
      QUENDA_PEER_MISSING() << "no " << LoopbackProxy::kProgram << " (Debian package tinyproxy-bin)";
    for (auto* server : {&server_, &other_}) {
      server->http().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other_.url("/arrived"));
      });
      server->http().Get(R"(/.*)", [this, server](const httplib::Request& req,
                                                  httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(std::to_string(server->port()) + " " + req.target);
        cacheHeaders_.push_back(req.get_header_value("Cache-Control") + ", " +
                                req.get_header_value("Pragma"));
        res.set_content("seen", "text/plain");
      });
      server->start();
    }
  }

  // Fetches `url` with the proxy named for http and https and no host
  // exempted from it.
  void fetchThrough(const quenda::test::LoopbackProxy& proxy, const std::string& url) {
    quenda::test::ScopedEnvironment env;
    env.set("http_proxy", proxy.url())
        .set("https_proxy", proxy.url())
        .set("no_proxy", std::nullopt)
        .set("NO_PROXY", std::nullopt);
    wirekit::Plumo plumo;
    plumo.setBaseUrl(url.c_str());
    plumo.submit();
    std::vector<char> buffer(kCapacity + 1);
    ASSERT_TRUE(plumo.readReply(buffer.data(), kCapacity));
    EXPECT_EQ(std::string(buffer.data(), plumo.replyLength()), "seen");
  }

  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::string at(const quenda::test::LoopbackHttpServer& server, const std::string& target) {
    return std::to_string(server.port()) + " " + target;
  }

  quenda::test::LoopbackHttpServer server_;
  quenda::test::LoopbackHttpServer other_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::vector<std::string> cacheHeaders_;
};

// libcurl 7.88 drops the empty query of the absolute form: the one way in
// which a request through a proxy differs from a direct one.
TEST_F(PlumoThroughProxyTest, GoesInAbsoluteFormWithoutACacheAnswering) {
  quenda::test::LoopbackProxy proxy;
  fetchThrough(proxy, server_.url("/login"));
  fetchThrough(proxy, server_.url("/list?sort=name"));
  EXPECT_EQ(seen(), (std::vector<std::string>{at(server_, "/login"),
                                              at(server_, "/list?sort=name")}));
  EXPECT_EQ(cacheHeaders_, (std::vector<std::string>{"no-cache, no-cache", "no-cache, no-cache"}));
  std::string log = proxy.logText();
  EXPECT_NE(log.find("GET http://127.0.0.1:" + std::to_string(server_.port()) + "/login"),
            std::string::npos)
      << "the request went through the proxy:\n" << log;
  EXPECT_EQ(log.find("): CONNECT "), std::string::npos) << log;  // no tunnel requested
}

// Direct requests get no header of ours.
TEST_F(PlumoThroughProxyTest, DirectRequestsGetNoCacheHeaders) {
  quenda::test::ScopedEnvironment env;
  env.set("http_proxy", std::nullopt).set("HTTP_PROXY", std::nullopt).set("all_proxy", std::nullopt)
      .set("ALL_PROXY", std::nullopt);
  wirekit::Plumo plumo;
  plumo.setBaseUrl(server_.url("/login").c_str());
  plumo.submit();
  std::vector<char> buffer(kCapacity + 1);
  ASSERT_TRUE(plumo.readReply(buffer.data(), kCapacity));
  EXPECT_EQ(seen(), std::vector<std::string>{at(server_, "/login?")});
  EXPECT_EQ(cacheHeaders_, std::vector<std::string>{", "});
}

// Each request goes as the environment says when it is made, in one
// process: direct while no variable names a proxy, through the proxy that
// one of those libcurl reads for http names, and direct again once it is
// gone. libcurl reads http_proxy in lower case only.
TEST_F(PlumoThroughProxyTest, EachRequestGoesAsTheEnvironmentThenSays) {
  quenda::test::LoopbackProxy proxy;
  quenda::test::ScopedEnvironment none;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    none.set(name, std::nullopt);
  const auto fetch = [this] {
    wirekit::Plumo plumo;
    plumo.setBaseUrl(server_.url("/login").c_str());
    plumo.submit();
    std::vector<char> buffer(kCapacity + 1);
    EXPECT_TRUE(plumo.readReply(buffer.data(), kCapacity));
  };
  // A request through the proxy loses its empty query; a direct one keeps it.
  const std::string direct = at(server_, "/login?"), proxied = at(server_, "/login");
  struct Case {
    const char* variable;
    bool throughProxy;
  };
  const Case cases[] = {
      {"http_proxy", true}, {"all_proxy", true}, {"ALL_PROXY", true}, {"HTTP_PROXY", false}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    fetch();
    expected.push_back(direct);
    quenda::test::ScopedEnvironment named;
    named.set(c.variable, proxy.url());
    fetch();
    expected.push_back(c.throughProxy ? proxied : direct);
  }
  fetch();
  expected.push_back(direct);
  EXPECT_EQ(seen(), expected);
}

TEST_F(PlumoThroughProxyTest, RedirectReachesItsNewTargetThroughTheProxy) {
  quenda::test::LoopbackProxy proxy;
  fetchThrough(proxy, server_.url("/moved"));
  EXPECT_EQ(seen(), std::vector<std::string>{at(other_, "/arrived")});
  EXPECT_NE(proxy.logText().find("GET http://127.0.0.1:" + std::to_string(other_.port())),
            std::string::npos)
      << proxy.logText();
}

TEST_F(PlumoThroughProxyTest, ProxyThatRefusesTheTunnelFailsTheSubmitWithTheReason) {
  quenda::test::LoopbackProxy proxy({443});
  quenda::test::ScopedEnvironment env;
  env.set("https_proxy", proxy.url()).set("no_proxy", std::nullopt).set("NO_PROXY", std::nullopt);
  wirekit::Plumo plumo;
  plumo.setBaseUrl(("https://127.0.0.1:" + std::to_string(server_.port()) + "/login").c_str());
  EXPECT_THROW(plumo.submit(), wirekit::PlumoException);
  EXPECT_NE(internetLastError().find("CONNECT tunnel failed, response 403"), std::string::npos)
      << internetLastError();
  EXPECT_NE(internetLastError().find("no_proxy"), std::string::npos) << internetLastError();
  EXPECT_TRUE(seen().empty());
}

}  // namespace
