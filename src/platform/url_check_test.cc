/*
 * Pins down which URLs may be fetched and what an accepted one looks like when it is sent.
 * urlProblem answers an empty text for a usable URL and otherwise one of three exact sentences, so
 * a change of their wording fails here too. canonicalUrl is tried only on URLs of an accepted form
 * and returns the text to send.
 */
#include "platform/url_check.h"

#include <gtest/gtest.h>

namespace {

using quenda::platform::canonicalUrl;
using quenda::platform::urlProblem;

TEST(UrlCheck, OnlyHttpAndHttpsUrlsPass) {
  constexpr const char* kNoScheme = "The URL is malformed: it has no scheme.";
  constexpr const char* kUnsupported =
      "The URL scheme is not supported: only http and https can be fetched.";
  constexpr const char* kNoHost = "The URL is malformed: it has no host name.";
  struct Case {
    const char* url;
    const char* problem;
  } cases[] = {
      {"http://127.0.0.1:8080/page", ""},
      {"https://example.test/", ""},
      {"HTTP://EXAMPLE.TEST/", ""},
      {"hTTpS://example.test/a b", ""},
      {"", kNoScheme},
      {"example.test/page", kNoScheme},
      {"://example.test/", kNoScheme},
      {"ht tp://example.test/", kNoScheme},
      {"/local/path:with-colon", kNoScheme},
      {"ftp://example.test/file", kUnsupported},
      {"file:///etc/passwd", kUnsupported},
      {"httpx://example.test/", kUnsupported},
      {"http:/example.test/", kUnsupported},
      {"http:///page", kNoHost},
      {"https:///", kNoHost},
      {"http://?", kNoHost},
      {"http://#x", kNoHost},
      {"http://user:pw@/page", kNoHost},
      {"http://:8080/page", kNoHost},
      {"http://user@:8080?", kNoHost},
      {"http://h/", ""},
      {"http://user:pw@h:8080/p?q", ""},
      {"http://[::1]:8080/", ""},
      {"http://a@b@h/", ""},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure; the quotes make the
  // empty URL visible in the message.
  for (const Case& c : cases) EXPECT_EQ(urlProblem(c.url), c.problem) << '"' << c.url << '"';
}

TEST(UrlCheck, SpacesGoOutEncodedAndNothingElseChanges) {
  EXPECT_EQ(canonicalUrl("http://h/a b?c d"), "http://h/a%20b?c%20d");
  EXPECT_EQ(canonicalUrl("http://h/page?"), "http://h/page?");
  // An escape already present stays as it is: %41 is neither decoded to A nor escaped again as
  // %2541.
  EXPECT_EQ(canonicalUrl("http://h/%41+x&y"), "http://h/%41+x&y");
}

}  // namespace
