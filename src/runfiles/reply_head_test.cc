/*
 * Checks that a fully filled head survives writing and parsing unchanged, and that malformed texts
 * are refused with a reason.
 */
#include "runfiles/reply_head.h"

#include <gtest/gtest.h>

namespace {

using quenda::ReplyHead;

TEST(ReplyHead, ReadsBackWhatItWrites) {
  ReplyHead head;
  head.status = 302;
  head.finalUrl = "http://127.0.0.1:8080/final?";
  head.cutAt = 499999;
  head.decoded = true;
  // The empty value is written with a blank after its colon, and the second ": " in Location must
  // stay in the value.
  head.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"X-Empty", ""},
                  {"Location", "http://h/a: b"}};
  std::string text = quenda::replyHeadText(head);
  EXPECT_EQ(text,
            "status 302\nurl http://127.0.0.1:8080/final?\ncut 499999\ndecoded\n"
            "Content-Type: text/html; charset=utf-8\nX-Empty: \nLocation: http://h/a: b\n");
  ReplyHead back;
  std::string reason;
  ASSERT_TRUE(quenda::parseReplyHead(text, back, reason)) << reason;
  EXPECT_EQ(back.status, 302);
  EXPECT_EQ(back.finalUrl, head.finalUrl);
  EXPECT_EQ(back.cutAt, head.cutAt);
  EXPECT_TRUE(back.decoded);
  EXPECT_EQ(back.headers, head.headers);
  EXPECT_EQ(back.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(back.header("Server"), std::nullopt);
}

TEST(ReplyHead, RefusesOtherTexts) {
  // The first two fail for want of a status line; the others reach the status number, the header
  // and the cut checks in turn.
  for (const char* text : {"", "HTTP/1.1 200 OK\n", "status x\n", "status 200\nno colon here\n",
                           "status 200\ncut many\n"}) {
    ReplyHead head;
    std::string reason;
    EXPECT_FALSE(quenda::parseReplyHead(text, head, reason)) << text;
    EXPECT_FALSE(reason.empty());
  }
}

}  // namespace
