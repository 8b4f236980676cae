#include "runner/captures.h"

#include <gtest/gtest.h>

#include "util/secrets.h"

namespace {

using quenda::Capture;
using quenda::CaptureValues;

Capture parsed(const std::string& text) {
  Capture capture;
  std::string error;
  EXPECT_TRUE(quenda::parseCapture(text, capture, error)) << error;
  capture.where = "r.txt:1";
  return capture;
}

// What each kind takes from a reply, and what the reply file keeps in its
// place: the value as ${NAME} where it was found, a header's value in the
// head; a capture that finds nothing (or an empty text) leaves no value.
TEST(Captures, TakeTheirValueAndLeaveTheirNameInItsPlace) {
  struct Case {
    std::string capture, body;
    const char* value;  // null: nothing found
    std::string shown;
  } cases[] = {
      {"t regex value=\"([^\"]*)\"", "<input value=\"abc\"> <input value=\"def\">", "abc",
       "<input value=\"${t}\"> <input value=\"def\">"},
      {"t regex value=\"([^\"]*)\"", "<input value=\"\">", nullptr, "<input value=\"\">"},
      {"t regex (x)?y", "y", nullptr, "y"},
      {"t json /items/1/id", "{\"items\": [{\"id\": 1}, {\"id\": \"a\\\"b\", \"x\": [1, {}]}]}",
       "a\"b", "{\"items\": [{\"id\": 1}, {\"id\": \"${t}\", \"x\": [1, {}]}]}"},
      {"t json /a~1b/c~0d", "{\"a/b\": {\"c~d\": 42}}", "42", "{\"a/b\": {\"c~d\": ${t}}}"},
      {"t json /o", "{\"o\": {\"k\": [1, 2]}}", "{\"k\":[1,2]}", "{\"o\": ${t}}"},
      {"t json /items/2", "{\"items\": [1, 2]}", nullptr, "{\"items\": [1, 2]}"},
      {"t json /items/01", "{\"items\": [1, 2]}", nullptr, "{\"items\": [1, 2]}"},
      {"t json /a", "not json {\"a\": 1}", nullptr, "not json {\"a\": 1}"},
      {"t header location", "body", "/next", "body"},
      {"t header X-Missing", "body", nullptr, "body"},
  };
  for (const Case& c : cases) {
    std::vector<Capture> captures = {parsed(c.capture)};
    quenda::platform::ResponseHead head;
    head.headers = {{"Location", "/next"}};
    CaptureValues values;
    std::string shown = quenda::takeCaptures(captures, "page", c.body, head, "http://h/", values);
    const std::string* value = values.find("t");
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.capture << " over " << c.body;
      EXPECT_EQ(values.why("t"), "the capture on r.txt:1 found nothing in the reply of test 'page'");
    } else {
      ASSERT_NE(value, nullptr) << c.capture << " over " << c.body;
      EXPECT_EQ(*value, c.value);
    }
    EXPECT_EQ(shown, c.shown) << c.capture;
    EXPECT_EQ(head.headers[0].second, c.capture == "t header location" ? "${t}" : "/next");
  }
}

// A secret value (long enough to be one) goes wherever it stands in its
// reply and in the messages; a short one only where it was found.
TEST(Captures, ASecretValueIsShownByItsNameEverywhere) {
  std::vector<Capture> captures = {parsed("token regex name=t value=(\\w+)"),
                                   parsed("id regex id=(\\d+)")};
  quenda::platform::ResponseHead head;
  CaptureValues values;
  std::string shown = quenda::takeCaptures(
      captures, "page", "name=t value=Zx81Qw93Lm id=7 <meta content=Zx81Qw93Lm> 7 17", head,
      "http://h/", values);
  EXPECT_EQ(shown, "name=t value=${token} id=${id} <meta content=${token}> 7 17");
  EXPECT_EQ(quenda::withoutSecrets("token Zx81Qw93Lm, id 7"), "token ${token}, id 7");
}

TEST(Captures, FillInTheirValuesOrNameTheOneMissing) {
  CaptureValues values;
  values.set("a", "1");
  values.setMissing("b", "the capture on r.txt:4 found nothing in the reply of test 'x'");
  std::set<std::string> names = {"a", "b", "c"};
  std::string text = "${a}-${HOME}-${a}", out, error;
  EXPECT_TRUE(quenda::fillCaptures(text, quenda::captureUses(text, names), values, out, error));
  EXPECT_EQ(out, "1-${HOME}-1");
  struct Case {
    std::string text, error;
  } cases[] = {
      {"x=${b}", "${b} has no value: the capture on r.txt:4 found nothing in the reply of test "
                 "'x'; nothing was sent for this test"},
      {"${c}", "${c} has no value: no test before it in the visit has captured it; nothing was "
               "sent for this test"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(quenda::fillCaptures(c.text, quenda::captureUses(c.text, names), values, out,
                                      error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
