/*
 * Builds browser recordings as JSON values in memory, runs them through convertHar and compares
 * the text of the files it returns, its counters and its error messages. A test starts from
 * entry(), patches the request or response members that matter to it, wraps the entries with har()
 * and hands them to convert(), which serialises them so that the converter parses real text.
 * files() then makes the result searchable by name. Nothing is read from disk or network, and the
 * tests share no state. The expected strings spell out the output formats, so a change of format
 * has to be made here too.
 */
#include "har/har_convert.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;
using quenda::har::Conversion;

// Builds a minimal entry: no request headers, no response headers, no postData. The body is stored
// as content.text even when it is empty, so a test about content that the browser did not store
// has to replace the whole content object.
json entry(const std::string& method, const std::string& url, int status, const std::string& mime,
           const std::string& body) {
  return {{"request", {{"method", method}, {"url", url}, {"headers", json::array()}}},
          {"response",
           {{"status", status},
            {"headers", json::array()},
            {"content", {{"mimeType", mime}, {"text", body}}}}}};
}

// The order of the vector is the order of the recording. It matters, since the first entry decides
// which host is kept and captures run from earlier replies to later requests.
json har(const std::vector<json>& entries) {
  return {{"log", {{"version", "1.2"}, {"creator", {{"name", "test"}}}, {"entries", entries}}}};
}

// The map drops the writing order and would keep the first of two files with one name. Looking up
// a name that was not written gives an empty string, so an absent file shows up as a failed
// comparison.
std::map<std::string, std::string> files(const Conversion& c) {
  return {c.files.begin(), c.files.end()};
}

// The workspace name is fixed to w.txt and is also the bare prefix of the other files, which is
// why the tests look for names such as "w.txt" + "index" + "-exp.txt" = w.txtindex-exp.txt.
bool convert(const json& file, Conversion& c, std::string& error, std::string include = "") {
  return quenda::har::convertHar(file.dump(), "visit.har", {"w.txt", include}, c, error);
}

// A visit with a login: what is kept, how, and what is counted out.
TEST(HarConvert, AVisitBecomesAWorkspaceRequestsAndReplies) {
  // The login answers 302 and the account entry is its target. The two should merge into one test
  // that has the request of the first and the reply of the second.
  json login = entry("POST", "http://shop:8080/login", 302, "", "");
  login["request"]["postData"] = {{"mimeType", "application/x-www-form-urlencoded"},
                                  {"text", "user=alice&password=S3cr%26t"}};
  // The target differs from the account entry's URL in the case of scheme and host and in the #top
  // fragment. The two must still be matched, or account would be counted as a test of its own
  // here.
  login["response"]["redirectURL"] = "HTTP://SHOP:8080/account#top";
  login["response"]["headers"] = {{{"name", "Set-Cookie"}, {"value", "sid=abc; Path=/"}}};
  json account = entry("GET", "http://shop:8080/account", 200, "text/html", "Welcome\n");
  // sid was set by the login's reply and so needs no line in the request file, while no reply set
  // pref, so that its value must become a variable.
  account["request"]["headers"] = {{{"name", "Cookie"}, {"value", "sid=abc; pref=dark-8f3"}}};
  json api = entry("GET", "http://shop:8080/api/items?q=tea+pots&n=2", 200, "application/json",
                   "");
  api["response"]["content"]["text"] = "eyJhIjoxfQo=";  // {"a":1} and a line end
  api["response"]["content"]["encoding"] = "base64";
  api["request"]["headers"] = {{{"name", "authorization"}, {"value", "Bearer tok-123"}}};
  json image = entry("GET", "http://shop:8080/logo.png", 200, "image/png", "");
  // Neither the URL nor the text/plain type gives this away as a style sheet; the browser's
  // _resourceType member does.
  json cssByType = entry("GET", "http://shop:8080/site", 200, "text/plain", "body{}");
  cssByType["_resourceType"] = "stylesheet";

  Conversion c;
  std::string error;
  // The account entry stands twice on purpose. The first one is used up as the end of the login's
  // redirect, the last one is a visit of its own and becomes the test "account".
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
            "api-items,http://shop:8080/api/items?q=tea+pots&n=2\n"
            "account,http://shop:8080/account\n");
  EXPECT_EQ(c.requestFile, "w.txt.requests");
  const std::string& requests = written["w.txt.requests"];
  EXPECT_NE(requests.find("[login]\nmethod = POST\nform = user=alice\n"
                          "form = password=${QUENDA_PASSWORD}\n"),
            std::string::npos)
      << requests;
  // A query without a credential stays as the browser sent it.
  EXPECT_NE(requests.find("[api-items]\nheader = Authorization: ${QUENDA_AUTHORIZATION}\n"),
            std::string::npos)
      << requests;
  // The session cookie comes from the login; the one from before the
  // recording is the user's to give.
  EXPECT_NE(requests.find("[account]\nheader = Cookie: pref=${QUENDA_COOKIE_PREF}\n"),
            std::string::npos)
      << requests;
  // One line end is added after the stored body, even if the body already ends with one:
  // "<h1>Shop</h1>" gets its first, "Welcome\n" becomes "Welcome\n\n".
  EXPECT_EQ(written["w.txtindex-exp.txt"], "<h1>Shop</h1>\n");
  EXPECT_EQ(written["w.txtlogin-exp.txt"], "Welcome\n\n");  // the redirect's target
  EXPECT_EQ(written["w.txtapi-items-exp.txt"], "{\"a\":1}\n\n");
  // The counters account for the nine entries: 4 tests, 1 entry fetched through a redirect and 4
  // left out.
  EXPECT_EQ(c.tests, 4);
  // The request file covers login, api-items and account; index is a plain GET without headers to
  // carry and has no section.
  EXPECT_EQ(c.withRequest, 3);
  EXPECT_EQ(c.followedRedirects, 1);
  EXPECT_TRUE(c.setsCookies);
  EXPECT_EQ(c.leftOut, (std::map<std::string, int>{
                           {"images", 1}, {"scripts", 1}, {"styles", 1}, {"of other hosts", 1}}));
  std::vector<std::string> variables;
  for (const auto& v : c.variables) variables.push_back(v.name);
  // The variables are listed in the order in which the tests first need them: login, api-items,
  // account.
  EXPECT_EQ(variables, (std::vector<std::string>{"QUENDA_PASSWORD", "QUENDA_AUTHORIZATION",
                                                 "QUENDA_COOKIE_PREF"}));
  // No credential may reach any written file, reply files included. "S3cr" is the part of the
  // password before its encoded "&", so it would be found in the encoded and in the decoded form
  // alike.
  for (const auto& [name, bytes] : written) {
    for (const char* secret : {"S3cr", "tok-123", "dark-8f3"})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << name;
  }
}

json header(const std::string& name, const std::string& value) {
  return {{"name", name}, {"value", value}};
}

// Takes the entry by value, so the caller's copy stays without the body.
json withPost(json e, const std::string& mime, const std::string& text) {
  e["request"]["postData"] = {{"mimeType", mime}, {"text", text}};
  return e;
}

// A value that a reply handed out and a later request sent becomes a capture
// of the earliest reply that holds it, by the narrowest pattern that finds it
// there; a value typed or fixed stays as the browser sent it.
TEST(HarConvert, HandedOutValuesBecomeCapturesOfTheEarliestReply) {
  // A page with one input of each sort: two hidden one-time values, a text input without a value,
  // and a hidden "next" whose value has no digit and should be left as sent.
  const std::string loginPage =
      "<form method=post>\n"
      "<input type=\"hidden\" name=\"csrfmiddlewaretoken\" value=\"Tok3nAbc123xyz\">\n"
      "<input type=\"text\" name=\"username\">\n"
      "<input type=\"hidden\" name=\"token\" value=\"0ne-t1me-77\">\n"
      "<input type=\"hidden\" name=\"next\" value=\"/admin/\">\n</form>\n";
  // This page hands out two values by different ways, one in a meta tag and one in a Set-Cookie
  // header. The next entry sends each back in a request header.
  json cookiePage = entry("GET", "http://h/", 200, "text/html",
                          "<meta name=\"csrf-token\" content=\"m3ta-T0ken-9\">\n");
  cookiePage["response"]["headers"] = {header("Set-Cookie", "csrftoken=Ck9zzq81; Path=/")};
  json withCsrfHeader = entry("POST", "http://h/api/like", 200, "application/json", "{}");
  withCsrfHeader["request"]["headers"] = {header("X-CSRFToken", "Ck9zzq81"),
                                          header("X-CSRF-Token", "m3ta-T0ken-9"),
                                          header("Accept", "Ck9zzq81"),
                                          header("X-Requested-With", "XMLHttpRequest")};
  // One reply with two values to carry on: a member of its JSON body and the path in its Location
  // header.
  json created = entry("POST", "http://h/api/orders", 201, "application/json",
                       R"({"key": "k-9f8e7d"})");
  created["response"]["headers"] = {header("Location", "/api/orders/8412")};
  // An empty workspace or body means that the case does not check it. inFiles has a default so
  // that a case can leave it out.
  struct Case {
    const char* what;
    std::vector<json> entries;
    std::vector<std::string> inRequests;  // lines of the request file, in this order
    std::string workspace;                // a line of the workspace, when it matters
    std::string body;                     // the body file of test "post", when there is one
    // Texts of the files written: the source's reply and head keep ${NAME}
    // where the capture takes the value, as a record run with it would.
    std::vector<std::pair<std::string, std::string>> inFiles = {};
  } cases[] = {
      {"a hidden input carried into a later form, by its name",
       {entry("GET", "http://h/intro", 200, "text/html", "<p>Tok3nAbc123xyz</p>"),
        entry("GET", "http://h/login", 200, "text/html", loginPage),
        entry("GET", "http://h/again", 200, "text/html", loginPage),
        withPost(entry("POST", "http://h/login", 200, "text/html", "ok"),
                 "application/x-www-form-urlencoded",
                 "csrfmiddlewaretoken=Tok3nAbc123xyz&username=alice&next=%2Fadmin%2F&"
                 "token=0ne-t1me-77")},
       {"[login]\ncapture = csrfmiddlewaretoken regex "
        "name=\"csrfmiddlewaretoken\" value=\"([^\"]+)\"",
        "[login-2]", "form = csrfmiddlewaretoken=${csrfmiddlewaretoken}", "form = username=alice",
        "form = next=/admin/", "form = token=${token}"},
       "", "",
       {{"w.txtlogin-exp.txt", "name=\"csrfmiddlewaretoken\" value=\"${csrfmiddlewaretoken}\">\n"},
        {"w.txtintro-exp.txt", "<p>Tok3nAbc123xyz</p>"}}},
      {"a JSON member carried into a later JSON body, by its pointer",
       {entry("GET", "http://h/api/cart", 200, "application/json",
              R"({"cart":{"items":[{"sku":"green","n":1}],"id":"c-8f3a91"},"total":5})"),
        withPost(entry("POST", "http://h/post", 200, "application/json", "{}"),
                 "application/json", R"({"cart": "c-8f3a91", "sku": "green", "n": 1})")},
       {"[api-cart]\ncapture = id json /cart/id", "[post]", "body-file = w.txtpost-body"},
       "", R"({"cart": "${id}", "sku": "green", "n": 1})",
       {{"w.txtapi-cart-exp.txt", R"("id":"${id}"})"}}},
      {"a JSON number into a later URL's path",
       {entry("GET", "http://h/api/new", 200, "application/json", R"({"item": {"id": 77310}})"),
        entry("GET", "http://h/api/items/77310/edit", 200, "text/html", "edit")},
       {"[api-new]\ncapture = id json /item/id"},
       "api-items-77310-edit,http://h/api/items/${id}/edit", "",
       {{"w.txtapi-new-exp.txt", R"({"item": {"id": ${id}}})"}}},
      {"a Location carried into a later URL, and a JSON member into its query",
       {created, entry("GET", "http://h/api/orders/8412/status?key=k-9f8e7d", 200, "text/plain",
                       "paid")},
       {"[api-orders]", "method = POST", "capture = key json /key",
        "capture = location header Location"},
       "api-orders-8412-status,http://h${location}/status?key=${key}", "",
       {{"w.txtapi-orders-exp.head", "status 201\nLocation: ${location}\n"}}},
      {"a hidden input into a later query, kept in the URL as the browser sent it",
       {entry("GET", "http://h/list", 200, "text/html",
              "<input type=\"hidden\" name=\"cursor\" value=\"c9f8e7d6\">"),
        entry("GET", "http://h/list?cursor=c9f8e7d6&n=10&next=/a/", 200, "text/html", "page 2")},
       {"[list]\ncapture = cursor regex name=\"cursor\" value=\"([^\"]+)\""},
       "list-2,http://h/list?cursor=${cursor}&n=10&next=/a/", ""},
      {"the same hidden input in a later reply: captured there too, not compared",
       {entry("GET", "http://h/a", 200, "text/html",
              "<input type=\"hidden\" name=\"csrf\" value=\"AAAAbbbb1111\">"),
        withPost(entry("POST", "http://h/b", 200, "text/html",
                       "<p>\n<input type=\"hidden\" name=\"csrf\" value=\"CCCCdddd2222\">\n"),
                 "application/x-www-form-urlencoded", "csrf=AAAAbbbb1111")},
       {"[a]\ncapture = csrf regex name=\"csrf\" value=\"([^\"]+)\"", "[b]\nmethod = POST\nform = csrf=${csrf}\n"
        "capture = csrf_2 regex name=\"csrf\" value=\"([^\"]+)\""},
       "", "", {{"w.txtb-exp.txt", "<p>\n<input type=\"hidden\" name=\"csrf\" value=\"${csrf_2}\">\n"}}},
      {"a Set-Cookie value and a meta tag carried into the page's own headers",
       {cookiePage, withCsrfHeader},
       {"[index]\ncapture = csrftoken cookie csrftoken",
        "capture = csrf_token regex name=\"csrf-token\" content=\"([^\"]+)\"", "[api-like]", "method = POST",
        "header = X-CSRFToken: ${csrftoken}", "header = X-CSRF-Token: ${csrf_token}"},
       "", ""},
  };
  // The loop looks for the listed lines and does not compare the whole request file, so lines that
  // a case does not list go unnoticed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Conversion conversion;
    std::string error;
    ASSERT_TRUE(convert(har(c.entries), conversion, error)) << error;
    auto written = files(conversion);
    const std::string& requests = written["w.txt.requests"];
    std::size_t at = 0;
    for (const std::string& line : c.inRequests) {
      // The line ends on both sides make this a match of whole lines. The search goes on from the
      // line end before the last match, which keeps the order, and works for the first section
      // because the file opens with a comment line and a blank one.
      at = requests.find("\n" + line + "\n", at);
      ASSERT_NE(at, std::string::npos) << "no line " << line << " in order in\n" << requests;
    }
    if (!c.workspace.empty()) {
      EXPECT_NE(written["w.txt"].find(c.workspace + "\n"), std::string::npos) << written["w.txt"];
    }
    if (!c.body.empty()) {
      EXPECT_EQ(written["w.txtpost-body"], c.body);
    }
    for (const auto& [file, text] : c.inFiles)
      EXPECT_NE(written[file].find(text), std::string::npos) << file << ":\n" << written[file];
    EXPECT_GT(conversion.captures, 0);
  }
}

// A POST from a page of its own site carries that site's Origin and Referer
// (without the query), as a CSRF check over HTTPS asks; another site's not.
TEST(HarConvert, APostKeepsItsOwnSitesOriginAndReferer) {
  // The Referer's query holds a password, so dropping the query is also what keeps it out of the
  // request file.
  json own = withPost(entry("POST", "https://h/login", 200, "text/html", "ok"),
                      "application/x-www-form-urlencoded", "user=al");
  own["request"]["headers"] = {header("Origin", "https://h"),
                               header("Referer", "https://h/login?next=/a&password=Pw0rd")};
  json other = withPost(entry("POST", "https://h/hook", 200, "text/html", "ok"),
                        "application/x-www-form-urlencoded", "a=1");
  other["request"]["headers"] = {header("Origin", "https://evil"),
                                 header("Referer", "https://evil/page")};
  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har({own, other}), c, error)) << error;
  // The whole file is compared, which proves that [hook] has no header lines, and pins the layout:
  // a comment with the workspace's name, then sections parted by a blank line, with method, form
  // and header in that order.
  EXPECT_EQ(files(c)["w.txt.requests"],
            "# What the tests of w.txt carry beyond their URL, from a browser's recording.\n\n"
            "[login]\nmethod = POST\nform = user=al\nheader = Origin: https://h\n"
            "header = Referer: https://h/login\n\n"
            "[hook]\nmethod = POST\nform = a=1\n");
}

// The browser's fixed values and the user's typed ones are no captures: a
// header of the browser's own, a short or digit-free value, a password.
TEST(HarConvert, WhatIsNotHandedOutStaysAsSent) {
  // Each input lacks one trait of a handed-out value: "2" is short, "advanced" has no digit, pw's
  // value returns in a field named password, and q has digits but is a text input.
  json page = entry("GET", "http://h/", 200, "text/html",
                    "<input type=hidden name=page value=2>"
                    "<input type=hidden name=mode value=advanced>"
                    "<input type=hidden name=pw value=S3cretPassw0rd>"
                    "<input type=text name=q value=tea1234>");
  // The browser itself sends an ETag back in If-None-Match, so the equal values here are no sign
  // of a token that the page handed out.
  page["response"]["headers"] = {header("ETag", "\"e-77aa11\"")};
  json later = withPost(entry("POST", "http://h/search", 200, "text/html", "r"),
                        "application/x-www-form-urlencoded",
                        "page=2&mode=advanced&password=S3cretPassw0rd&q=tea1234");
  later["request"]["headers"] = {header("If-None-Match", "\"e-77aa11\"")};
  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har({page, later}), c, error)) << error;
  EXPECT_EQ(files(c)["w.txt.requests"].find("capture"), std::string::npos)
      << files(c)["w.txt.requests"];
  EXPECT_NE(files(c)["w.txt.requests"].find("form = q=tea1234\n"), std::string::npos);
  EXPECT_EQ(c.captures, 0);
}

// Each test's -exp.head is the head that the browser got at the end of its
// redirects, as a replay writes one: a cookie's value and a credential are
// not kept.
TEST(HarConvert, HeadsFromTheRecordedStatusAndHeaders) {
  // The password turns up in four places: the form, the Location header, the URL of the next entry
  // and an echoed response header. The converter has to mask the value itself and cannot go by a
  // field's name alone.
  json login = withPost(entry("POST", "http://h/login", 302, "", ""),
                        "application/x-www-form-urlencoded", "user=al&password=Pw0rd-77x");
  // There is no redirectURL here, so the chain has to be followed by the Location header, a path
  // that is relative to the login's host.
  login["response"]["headers"] = {header("Location", "/home?from=Pw0rd-77x")};
  json home = entry("GET", "http://h/home?from=Pw0rd-77x", 200, "text/html", "hi");
  home["response"]["headers"] = {header(":status", "200"),
                                 header("Content-Type", "text/html; charset=utf-8"),
                                 header("Set-Cookie", "sid=s3ss10nvalue; HttpOnly"),
                                 header("X-Echo", "Pw0rd-77x")};
  json missing = entry("GET", "http://h/gone", 404, "text/html", "Not here");
  // Converted apart from the others, since the compressed flag speaks for a whole conversion and
  // the first one must show it as false.
  json zipped = entry("GET", "http://h/zipped", 200, "text/html", "page");
  zipped["response"]["headers"] = {header("Content-Encoding", "gzip")};
  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har({login, home, missing}), c, error)) << error;
  EXPECT_FALSE(c.compressed);
  auto written = files(c);
  // The url line stands here because a redirect led away from the test's own URL. The ":status"
  // pseudo-header is not written, the cookie keeps its name and loses its value and its
  // attributes, and *** takes the password's place in the URL and in X-Echo.
  EXPECT_EQ(written["w.txtlogin-exp.head"],
            "status 200\nurl http://h/home?from=***\n"
            "Content-Type: text/html; charset=utf-8\nSet-Cookie: sid=(not kept)\nX-Echo: ***\n");
  // Without a redirect there is no url line, and a 404 is kept as a reply like any other.
  EXPECT_EQ(written["w.txtgone-exp.head"], "status 404\n");
  // The browser stored the page decoded, as a replay with --compressed does.
  Conversion coded;
  ASSERT_TRUE(convert(har({zipped}), coded, error)) << error;
  EXPECT_EQ(files(coded)["w.txtzipped-exp.head"], "status 200\ndecoded\nContent-Encoding: gzip\n");
  EXPECT_TRUE(coded.compressed);
}

// An entry whose content the browser did not store is left out, unless its
// head says it had none: a test with an empty expected reply would fail on
// every replay of the page.
TEST(HarConvert, EntriesWithoutStoredContentAreLeftOut) {
  // Replaces the content object as a whole, which removes the text member that entry() put there.
  // Adding to the old object would leave an empty stored body and miss the point of the test.
  auto stored = [](json e, json content) {
    content["mimeType"] = "text/html";
    e["response"]["content"] = content;
    return e;
  };
  // A 204 reply has no body by definition, so its missing text is no loss and the entry stays.
  json noContent = entry("GET", "http://h/empty", 204, "", "");
  noContent["response"]["content"] = {{"size", 0}, {"mimeType", ""}};
  json lengthZero = stored(entry("GET", "http://h/zero", 200, "", ""), {{"size", 0}});
  lengthZero["response"]["headers"] = {header("Content-Length", "0")};
  Conversion c;
  std::string error;
  // A recorded size of 0 does not prove an empty reply: favicon.ico has it and is left out, while
  // /zero has it together with Content-Length: 0 and is kept. With /nosize and /big that makes 3
  // entries left out.
  ASSERT_TRUE(convert(har({entry("GET", "http://h/", 200, "text/html", "x"),
                           stored(entry("GET", "http://h/favicon.ico", 200, "", ""), {{"size", 0}}),
                           stored(entry("GET", "http://h/nosize", 200, "", ""), json::object()),
                           stored(entry("GET", "http://h/big", 200, "", ""), {{"size", 5000}}),
                           noContent, lengthZero}),
                      c, error))
      << error;
  EXPECT_EQ(files(c)["w.txt"], "index,http://h/\nempty,http://h/empty\nzero,http://h/zero\n");
  EXPECT_EQ(c.leftOut, (std::map<std::string, int>{{"without a stored reply", 3}}));
}

TEST(HarConvert, IncludeKeepsWhatItMatchesAndNamesStayUnique) {
  Conversion c;
  std::string error;
  // The pattern brings in an image and an entry of another host, two kinds that are otherwise left
  // out. The page /a/b does not match it and stays by the usual rules, so the pattern adds entries
  // and does not filter them.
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

  // A pattern that does not compile is an error even for a recording without entries, and the
  // message names the command line option.
  EXPECT_FALSE(convert(har({}), c, error, "(unclosed"));
  EXPECT_NE(error.find("--include"), std::string::npos) << error;
}

// Entries of one path are numbered on, past a name that another path took,
// and an entry that is left out takes no number.
TEST(HarConvert, EntriesOfOnePathAreNumberedOn) {
  // Traced through: poll, poll-3, then poll-2 for the second /poll. The entry with two pin fields
  // is left out and uses no number. The next /poll skips the taken 3 and gets poll-4, then poll-5.
  // Last, /poll-2 finds both its own name and poll-2-2 taken and becomes poll-2-3.
  std::vector<json> entries;
  for (const char* path : {"/poll", "/poll-3", "/poll", "/poll?pin=1&pin=2", "/poll", "/poll",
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
  // The names cover the usual spellings: underscores, hyphens, camel case and capitals, with the
  // telling word at the start, in the middle or at the end.
  const std::vector<std::string> secrets = {
      "password", "user_pwd", "client_secret", "pin", "userPIN", "card-pin", "otp", "totp_code",
      "mfaCode", "token", "access_token", "refreshToken", "api_key", "apiKey", "API-KEY",
      "aws_access_key", "private_key", "auth", "x_auth", "cvv", "credentials", "ssn", "2fa"};
  // Several of these contain a secret's word inside a longer one, as "pin" in shipping and
  // spinner, "auth" in author or "key" in keyword, so a plain substring search would be wrong. The
  // token names are those of anti-forgery fields.
  const std::vector<std::string> kept = {"q", "shipping", "opinion", "spinner", "author",
                                         "keyword", "csrfmiddlewaretoken", "authenticity_token",
                                         "_token", "__RequestVerificationToken", "pinned", "topic"};
  // All names go into one query. Since it holds credentials, the fields are expected as form lines
  // of the request file, whereas a query without any stays in the URL.
  std::string query;
  for (const auto& names : {secrets, kept})
    for (const std::string& name : names) query += (query.empty() ? "?" : "&") + name + "=v4lue";
  Conversion c;
  std::string error;
  ASSERT_TRUE(convert(har({entry("GET", "http://h/form" + query, 200, "text/html", "x")}), c,
                      error))
      << error;
  // A copy, because files() returns a temporary map that is gone at the end of this statement.
  const std::string requests = files(c)["w.txt.requests"];
  for (const std::string& name : secrets) {
    // The variable's name is the field's in capitals, with "_" for what is not a letter or digit:
    // card-pin gives QUENDA_CARD_PIN and mfaCode gives QUENDA_MFACODE. api_key and API-KEY thus
    // share QUENDA_API_KEY.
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
  // The assignment resets c before the call and passes it on, so the counts and files of the first
  // conversion cannot mix with these.
  ASSERT_TRUE(convert(har({api, plain}), c = Conversion(), error)) << error;
  EXPECT_EQ(files(c)["w.txt"], "plain,http://h/plain\n");
  EXPECT_EQ(c.leftOut.begin()->first,
            "POST bodies that may hold a password or another secret (give the body yourself "
            "with body-file)");
}

TEST(HarConvert, TestNamesFromPaths) {
  EXPECT_EQ(quenda::har::testNameOfPath("/"), "index");
  EXPECT_EQ(quenda::har::testNameOfPath("/shop/cart/"), "shop-cart");
  // A run of other characters becomes one "-", as the two slashes do, and a percent escape is not
  // decoded: "d%2f" gives "d-2f".
  EXPECT_EQ(quenda::har::testNameOfPath("/a,b c//d%2f"), "a-b-c-d-2f");
  // Dots are allowed in a name, but a path of nothing but dots must not become one, since ".."
  // would mean a directory.
  EXPECT_EQ(quenda::har::testNameOfPath("/.."), "index");
}

// A malformed HAR is an error that names the entry, without its query.
TEST(HarConvert, MalformedHarNamesTheEntry) {
  // The password in the query shows whether an error quotes more of the URL than it should.
  json noResponse = entry("GET", "http://h/x?password=p", 200, "text/html", "");
  noResponse.erase("response");
  json badBase64 = entry("GET", "http://h/y", 200, "text/html", "@@@");
  badBase64["response"]["content"]["encoding"] = "base64";
  json badStatus = entry("GET", "http://h/z", 200, "text/html", "");
  badStatus["response"]["status"] = "200";
  // A number this time, but one far beyond the range of int. Converting it without a range check
  // would be undefined behaviour.
  json hugeStatus = badStatus;
  hugeStatus["response"]["status"] = 2.08889e+36;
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
      {har({hugeStatus}).dump(),
       "visit.har: entry 1 (http://h/z): its response's \"status\" is not a status code"},
      {har({entry("GET", "ftp://h/", 200, "", "")}).dump(),
       "visit.har: entry 1: its URL is not an http or https URL"},
      {har({json::array()}).dump(), "visit.har: entry 1: the entry is not an object"},
  };
  // Calls convertHar directly, because convert() serialises a JSON value and could not produce the
  // broken text of the first case.
  for (const Case& c : cases) {
    Conversion conversion;
    std::string error;
    EXPECT_FALSE(quenda::har::convertHar(c.text, "visit.har", {"w.txt", ""}, conversion, error));
    // A match at position 0 means that the message starts with the expected text; what follows,
    // such as a parser's detail, is left open. Entries count from 1, so the second of two is
    // "entry 2".
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find("password"), std::string::npos) << error;
  }
}

}  // namespace
