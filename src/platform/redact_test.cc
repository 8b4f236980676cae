#include "platform/redact.h"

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
      // Whatever bytes the password holds.
      {"http://bob:pw Secret@host/", "http://***@host/"},
      {"http://bob:pw?x@host/", "http://***@host/"},
      {"http://bob:pw#x@host/", "http://***@host/"},
      {"http://bob:pw/x@host/p?mail=a@b", "http://***@host/p?mail=a@b"},
      {"http://bob:p?w@rd@host/", "http://***@host/"},
      {"http://bob:a b/c?d#e@host:8080/", "http://***@host:8080/"},
      {"http://bob:p\t\r\nw@host/", "http://***@host/"},
      {"user:pw Secret@host/login", "***@host/login"},
      {"http://a:b/x@y and http://c:d@z/", "http://***@y and http://***@z/"},
      {"http://host:8080/p?", "http://host:8080/p?"},
      // Cannot be told from a password that holds a "/": hidden too.
      {"http://host:8080/mail@x", "http://***@x"},
  };
  for (const Case& c : cases) EXPECT_EQ(quenda::platform::redactCredentials(c.text), c.shown) << c.text;
}
