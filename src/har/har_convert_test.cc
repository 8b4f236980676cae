#include "har/har_convert.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;
using quenda::har::Conversion;

json entry(const std::string& method, const std::string& url, int status, const std::string& mime,
           const std::string& body) {
  return {{"request", {{"method", method}, {"url", url}, {"headers", json::array()}}},
          {"response",
           {{"status", status},
            {"headers", json::array()},
            {"content", {{"mimeType", mime}, {"text", body}}}}}};
}

json har(const std::vector<json>& entries) {
  return {{"log", {{"version", "1.2"}, {"creator", {{"name", "test"}}}, {"entries", entries}}}};
}

std::map<std::string, std::string> files(const Conversion& c) {
  return {c.files.begin(), c.files.end()};
}

bool convert(const json& file, Conversion& c, std::string& error, std::string include = "") {
  return quenda::har::convertHar(file.dump(), "visit.har", {"w.txt", include}, c, error);
}

// A visit with a login: what is kept, how, and what is counted out.
TEST(HarConvert, AVisitBecomesAWorkspaceRequestsAndReplies) {
  json login = entry("POST", "http://shop:8080/login", 302, "", "");
  login["request"]["postData"] = {{"mimeType", "application/x-www-form-urlencoded"},
                                  {"text", "user=alice&password=S3cr%26t"}};
  login["response"]["redirectURL"] = "HTTP://SHOP:8080/account#top";
  login["response"]["headers"] = {{{"name", "Set-Cookie"}, {"value", "sid=abc; Path=/"}}};
  json account = entry("GET", "http://shop:8080/account", 200, "text/html", "Welcome\n");
  account["request"]["headers"] = {{{"name", "Cookie"}, {"value", "sid=abc; pref=dark-8f3"}}};
  json api = entry("GET", "http://shop:8080/api/items?q=tea+pots&n=2", 200, "application/json",
                   "");
  api["response"]["content"]["text"] = "eyJhIjoxfQo=";  // {"a":1} and a line end
  api["response"]["content"]["encoding"] = "base64";
  api["request"]["headers"] = {{{"name", "authorization"}, {"value", "Bearer tok-123"}}};
  json image = entry("GET", "http://shop:8080/logo.png", 200, "image/png", "");
  json cssByType = entry("GET", "http://shop:8080/site", 200, "text/plain", "body{}");
  cssByType["_resourceType"] = "stylesheet";

  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har({entry("GET", "http://shop:8080/", 200, "text/html", "<h1>Shop</h1>"),
                           image, cssByType,
                           entry("GET", "http://shop:8080/app.js", 200, "text/javascript", "x"),
                           entry("GET", "http://cdn.other/x.html", 200, "text/html", "x"), login,
                           account, api, account}),
                      c, error))
      << error;
  auto written = files(c);
  EXPECT_EQ(written["w.txt"],
            "index,http://shop:8080/\n"
            "login,http://shop:8080/login\n"
            "api-items,http://shop:8080/api/items\n"
            "account,http://shop:8080/account\n");
  EXPECT_EQ(c.requestFile, "w.txt.requests");
  const std::string& requests = written["w.txt.requests"];
  EXPECT_NE(requests.find("[login]\nmethod = POST\nform = user=alice\n"
                          "form = password=${QUENDA_PASSWORD}\n"),
            std::string::npos)
      << requests;
  EXPECT_NE(requests.find("[api-items]\nform = q=tea pots\nform = n=2\n"
                          "header = Authorization: ${QUENDA_AUTHORIZATION}\n"),
            std::string::npos)
      << requests;
  // The session cookie comes from the login; the one from before the
  // recording is the user's to give.
  EXPECT_NE(requests.find("[account]\nheader = Cookie: pref=${QUENDA_COOKIE_PREF}\n"),
            std::string::npos)
      << requests;
  EXPECT_EQ(written["w.txtindex-exp.txt"], "<h1>Shop</h1>\n");
  EXPECT_EQ(written["w.txtlogin-exp.txt"], "Welcome\n\n");  // the redirect's target
  EXPECT_EQ(written["w.txtapi-items-exp.txt"], "{\"a\":1}\n\n");
  EXPECT_EQ(c.tests, 4);
  EXPECT_EQ(c.withRequest, 3);
  EXPECT_EQ(c.followedRedirects, 1);
  EXPECT_TRUE(c.setsCookies);
  EXPECT_EQ(c.leftOut, (std::map<std::string, int>{
                           {"images", 1}, {"scripts", 1}, {"styles", 1}, {"of other hosts", 1}}));
  std::vector<std::string> variables;
  for (const auto& v : c.variables) variables.push_back(v.name);
  EXPECT_EQ(variables, (std::vector<std::string>{"QUENDA_PASSWORD", "QUENDA_AUTHORIZATION",
                                                 "QUENDA_COOKIE_PREF"}));
  for (const auto& [name, bytes] : written) {
    for (const char* secret : {"S3cr", "tok-123", "dark-8f3"})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << name;
  }
}

TEST(HarConvert, IncludeKeepsWhatItMatchesAndNamesStayUnique) {
  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har({entry("GET", "http://h/a/b", 200, "text/html", "1"),
                           entry("GET", "http://h/a/b", 200, "text/html", "2"),
                           entry("GET", "http://h/logo.png", 200, "image/png", "png"),
                           entry("GET", "http://other/logo.png", 200, "image/png", "png")}),
                      c, error, R"(logo\.png$)"))
      << error;
  EXPECT_EQ(files(c)["w.txt"],
            "a-b,http://h/a/b\na-b-2,http://h/a/b\nlogo.png,http://h/logo.png\n"
            "logo.png-2,http://other/logo.png\n");
  EXPECT_TRUE(c.leftOut.empty());
  EXPECT_EQ(c.requestFile, "");

  EXPECT_FALSE(convert(har({}), c, error, "(unclosed"));
  EXPECT_NE(error.find("--include"), std::string::npos) << error;
}

// Entries of one path are numbered on, past a name that another path took,
// and an entry that is left out takes no number.
TEST(HarConvert, EntriesOfOnePathAreNumberedOn) {
  std::vector<json> entries;
  for (const char* path : {"/poll", "/poll-3", "/poll", "/poll?a=1&a=2", "/poll", "/poll",
                           "/poll-2-2", "/poll-2"})
    entries.push_back(entry("GET", std::string("http://h") + path, 200, "text/html", "x"));
  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har(entries), c, error)) << error;
  EXPECT_EQ(files(c)["w.txt"],
            "poll,http://h/poll\npoll-3,http://h/poll-3\npoll-2,http://h/poll\n"
            "poll-4,http://h/poll\npoll-5,http://h/poll\npoll-2-2,http://h/poll-2-2\n"
            "poll-2-3,http://h/poll-2\n");
  EXPECT_EQ(c.leftOut.size(), 1u);
}

// The names of secrets: the field's value goes, ${QUENDA_NAME} comes; other
// fields, anti-forgery ones included, are copied as they were.
TEST(HarConvert, FieldsNamedAsSecretsAreNotCopied) {
  const std::vector<std::string> secrets = {
      "password", "user_pwd", "client_secret", "pin", "userPIN", "card-pin", "otp", "totp_code",
      "mfaCode", "token", "access_token", "refreshToken", "api_key", "apiKey", "API-KEY",
      "aws_access_key", "private_key", "auth", "x_auth", "cvv", "credentials", "ssn", "2fa"};
  const std::vector<std::string> kept = {"q", "shipping", "opinion", "spinner", "author",
                                         "keyword", "csrfmiddlewaretoken", "authenticity_token",
                                         "_token", "__RequestVerificationToken", "pinned", "topic"};
  std::string query;
  for (const auto& names : {secrets, kept})
    for (const std::string& name : names) query += (query.empty() ? "?" : "&") + name + "=v4lue";
  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har({entry("GET", "http://h/form" + query, 200, "text/html", "x")}), c,
                      error))
      << error;
  const std::string requests = files(c)["w.txt.requests"];
  for (const std::string& name : secrets) {
    std::string variable = "QUENDA_";
    for (char ch : name)
      variable += std::isalnum(static_cast<unsigned char>(ch))
                      ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch)))
                      : '_';
    EXPECT_NE(requests.find("form = " + name + "=${" + variable + "}\n"), std::string::npos)
        << name << "\n" << requests;
  }
  for (const std::string& name : kept)
    EXPECT_NE(requests.find("form = " + name + "=v4lue\n"), std::string::npos) << name;

  // A body that is not a form is not copied when a word of it names a secret.
  json api = entry("POST", "http://h/api", 200, "application/json", "{}");
  api["request"]["postData"] = {{"mimeType", "application/json"},
                                {"text", R"({"user":"a","otp":"123456"})"}};
  json plain = entry("POST", "http://h/plain", 200, "application/json", "{}");
  plain["request"]["postData"] = {{"mimeType", "application/json"}, {"text", R"({"q":"tea"})"}};
  ASSERT_TRUE(convert(har({api, plain}), c = Conversion(), error)) << error;
  EXPECT_EQ(files(c)["w.txt"], "plain,http://h/plain\n");
  EXPECT_EQ(c.leftOut.begin()->first,
            "POST bodies that may hold a password or another secret (give the body yourself "
            "with body-file)");
}

TEST(HarConvert, TestNamesFromPaths) {
  EXPECT_EQ(quenda::har::testNameOfPath("/"), "index");
  EXPECT_EQ(quenda::har::testNameOfPath("/shop/cart/"), "shop-cart");
  EXPECT_EQ(quenda::har::testNameOfPath("/a,b c//d%2f"), "a-b-c-d-2f");
  EXPECT_EQ(quenda::har::testNameOfPath("/.."), "index");
}

// A malformed HAR is an error that names the entry, without its query.
TEST(HarConvert, MalformedHarNamesTheEntry) {
  json noResponse = entry("GET", "http://h/x?password=p", 200, "text/html", "");
  noResponse.erase("response");
  json badBase64 = entry("GET", "http://h/y", 200, "text/html", "@@@");
  badBase64["response"]["content"]["encoding"] = "base64";
  json badStatus = entry("GET", "http://h/z", 200, "text/html", "");
  badStatus["response"]["status"] = "200";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{not json", "visit.har: not a JSON text"},
      {R"({"log":{}})", "visit.har: not a HAR file"},
      {har({entry("GET", "http://h/", 200, "", ""), noResponse}).dump(),
       "visit.har: entry 2 (http://h/x): the entry has no \"response\""},
      {har({badBase64}).dump(), "visit.har: entry 1 (http://h/y): its content is not valid base64"},
      {har({badStatus}).dump(), "visit.har: entry 1 (http://h/z): its response's \"status\" is not"},
      {har({entry("GET", "ftp://h/", 200, "", "")}).dump(),
       "visit.har: entry 1: its URL is not an http or https URL"},
      {har({json::array()}).dump(), "visit.har: entry 1: the entry is not an object"},
  };
  for (const Case& c : cases) {
    Conversion conversion;
    std::string error;
    EXPECT_FALSE(quenda::har::convertHar(c.text, "visit.har", {"w.txt", ""}, conversion, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find("password"), std::string::npos) << error;
  }
}

}  // namespace
