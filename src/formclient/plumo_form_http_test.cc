// Plumo's requests beyond a plain GET over the real internet layer, as a
// server on 127.0.0.1 receives them: form variables in the query of a GET
// and in the body of a POST, coded alike, extra headers, a body sent as it
// is, and the GET that follows a POST's redirect.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "formclient/plumo.h"
#include "platform/internet.h"
#include "tests/loopback_http_server.h"

namespace {

constexpr int kCapacity = 499'999;

struct Seen {
  std::string method;
  std::string target;
  std::string body;
  std::multimap<std::string, std::string> headers;  // as httplib folds them
};

class PlumoFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto note = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.target, req.body, {}};
      for (const auto& [name, value] : req.headers) seen.headers.emplace(name, value);
      seen_.push_back(seen);
      if (req.path == "/login" && req.method == "POST") {
        res.status = 302;
        res.set_header("Location", "/home");
        return;
      }
      res.set_content("reply of " + req.path, "text/plain");
    };
    server_.http().Get(R"(/.*)", note);
    server_.http().Post(R"(/.*)", note);
    server_.start();
  }

  std::string fetch(wirekit::Plumo& plumo) {
    plumo.submit();
    std::vector<char> buffer(kCapacity + 1);
    EXPECT_TRUE(plumo.readReply(buffer.data(), kCapacity));
    return std::string(buffer.data(), plumo.replyLength());
  }

  // A plain GET of `path` with `headers` added.
  void getWithHeaders(const char* path, std::initializer_list<const char*> headers) {
    wirekit::Plumo plumo;
    plumo.setBaseUrl(server_.url(path).c_str());
    for (const char* line : headers) plumo.addHeader(line);
    fetch(plumo);
  }

  std::string header(const Seen& seen, const std::string& name) {
    auto it = seen.headers.find(name);
    return it == seen.headers.end() ? "(none)" : it->second;
  }

  quenda::test::LoopbackHttpServer server_;
  std::vector<Seen> seen_;
};

// The same variables, awkward bytes included, go out coded the same way in
// the query of a GET and in the body of a POST.
TEST_F(PlumoFormTest, GetAndPostCodeTheVariablesAlike) {
  const char* coded = "q=teapots+%26+more&pass%2dword=p%40ss%3dw%c3%b6rd%2b";
  for (const char* method : {"GET", "POST"}) {
    wirekit::Plumo plumo;
    plumo.setBaseUrl(server_.url("/search").c_str());
    plumo.setMethod(method);
    plumo.addVariable("q", "teapots & more");
    plumo.addVariable("pass-word", "p@ss=w\xc3\xb6rd+");
    EXPECT_EQ(fetch(plumo), "reply of /search");
  }
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].method, "GET");
  EXPECT_EQ(seen_[0].target, std::string("/search?") + coded);
  EXPECT_EQ(seen_[0].body, "");
  EXPECT_EQ(seen_[1].method, "POST");
  EXPECT_EQ(seen_[1].target, "/search");
  EXPECT_EQ(seen_[1].body, coded);
  EXPECT_EQ(header(seen_[1], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header(seen_[1], "Content-Length"), std::to_string(std::string(coded).size()));
  // libcurl's own additions stay away.
  EXPECT_EQ(header(seen_[1], "Expect"), "(none)");
  EXPECT_EQ(header(seen_[1], "Accept"), "(none)");
}

TEST_F(PlumoFormTest, ExtraHeadersGoWithTheRequestAndAnAcceptReplacesNone) {
  getWithHeaders("/page", {"Accept: text/html", "X-Api-Key: k 1"});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].target, "/page?");
  EXPECT_EQ(header(seen_[0], "Accept"), "text/html");
  EXPECT_EQ(header(seen_[0], "X-Api-Key"), "k 1");
  EXPECT_EQ(header(seen_[0], "User-Agent"), "Plumo 1");
}

TEST_F(PlumoFormTest, AUserAgentOfItsOwnReplacesPlumos) {
  getWithHeaders("/page", {"User-Agent: shop-monitor 2"});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].headers.count("User-Agent"), 1u);
  EXPECT_EQ(header(seen_[0], "User-Agent"), "shop-monitor 2");
}

TEST_F(PlumoFormTest, BodyGoesAsItIsWithItsContentType) {
  const std::string body = std::string("{\"a\":\"b&c d\"}\0\xff", 15);
  wirekit::Plumo plumo;
  plumo.setBaseUrl(server_.url("/api").c_str());
  plumo.setMethod("POST");
  plumo.addHeader("Content-Type: application/json");
  plumo.setBody(body);
  fetch(plumo);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].body, body);
  EXPECT_EQ(header(seen_[0], "Content-Type"), "application/json");
}

TEST_F(PlumoFormTest, RedirectAfterAPostIsFollowedWithAGet) {
  wirekit::Plumo plumo;
  plumo.setBaseUrl(server_.url("/login").c_str());
  plumo.setMethod("POST");
  plumo.addVariable("user", "alice");
  EXPECT_EQ(fetch(plumo), "reply of /home");
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].method, "POST");
  EXPECT_EQ(seen_[0].body, "user=alice");
  EXPECT_EQ(seen_[1].method, "GET");
  EXPECT_EQ(seen_[1].target, "/home");
  EXPECT_EQ(seen_[1].body, "");
}

// A header line that is not one fails the request before anything is sent,
// and the reason names the line by its number, not by its text.
TEST_F(PlumoFormTest, MalformedHeaderFailsTheSubmitWithoutItsText) {
  for (const char* line : {"no colon secret", "Bad Name: secret", "X: a\rsecret"}) {
    wirekit::Plumo plumo;
    plumo.setBaseUrl(server_.url("/page").c_str());
    plumo.addHeader("Accept: text/html");
    plumo.addHeader(line);
    EXPECT_THROW(plumo.submit(), wirekit::PlumoException) << line;
    const std::string why = quenda::platform::internetLastError();
    EXPECT_NE(why.find("line 2"), std::string::npos) << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
  }
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
