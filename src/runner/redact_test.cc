#include "runner/redact.h"

#include <gtest/gtest.h>

TEST(Redact, HidesUserInformationOfEveryUrl) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://host/p?", "http://host/p?"},
      {"http://user:secret@host/p?", "http://***@host/p?"},
      {"https://user@host:8080", "https://***@host:8080"},
      {"user:secret@host/login", "***@host/login"},
      {"http://host/p?mail=a@b", "http://host/p?mail=a@b"},
      {"http://host/a@b", "http://host/a@b"},
      {"http://a:b@x/ and http://c:d@y/", "http://***@x/ and http://***@y/"},
      {"http://p@ss:w@rd@host/", "http://***@host/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(quenda::redactCredentials(c.text), c.shown) << c.text;
}
