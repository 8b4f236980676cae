/*
 * Runs the parser on texts held in memory, with a fixed table in place of the process's
 * environment, so the results do not depend on the machine. One test reads a valid file and looks
 * at the stored fields, one goes through faulty texts and their messages, and the last holds
 * parsed sections against a list of tests. Reading body files and filling in captures are not
 * exercised here.
 */
#include "runner/request_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using quenda::RequestFile;

const char* fakeEnvironment(const char* name) {
  // Static, so that the pointers handed out stay valid after the return. A name that is not in the
  // table yields null, which the parser takes as not set.
  static const std::map<std::string, std::string> values = {
      {"QUENDA_PASSWORD", "pa ss&=word"}, {"TOKEN", "t0k"}, {"CRLF", "a\r\nInjected: 1"}};
  auto it = values.find(name);
  return it == values.end() ? nullptr : it->second.c_str();
}

bool parse(const std::string& text, RequestFile& requests, std::string& error) {
  return quenda::parseRequestFile(text, "r.txt", fakeEnvironment, requests, error);
}

TEST(RequestFile, SectionsKeysAndTheEnvironment) {
  RequestFile requests;
  std::string error;
  // The text mixes a CRLF line end, an indented key, an equals sign without blanks and trailing
  // blanks, which must not show in the stored values.
  ASSERT_TRUE(parse("# comment\r\n"
                    "[login]\n"
                    "method = POST\n"
                    "form = user=alice\n"
                    "  form=password=${QUENDA_PASSWORD}  \n"
                    "header = Accept: text/html\n"
                    "\n"
                    "[search page]\n"
                    "form = q=teapots & more\n"
                    "header = Authorization: Bearer ${TOKEN}\n"
                    "[upload]\n"
                    "method = POST\n"
                    "body-file = body.json\n"
                    "header = Content-Type: application/json\n",
                    requests, error))
      << error;
  ASSERT_EQ(requests.tests.size(), 3u);
  const quenda::TestRequest& login = requests.tests.at("login");
  EXPECT_EQ(login.method, "POST");
  ASSERT_EQ(login.form.size(), 2u);
  EXPECT_EQ(login.form[0], (std::pair<std::string, std::string>{"user", "alice"}));
  // The password holds an equals sign itself; the split at the first one, after password, keeps it
  // whole.
  EXPECT_EQ(login.form[1], (std::pair<std::string, std::string>{"password", "pa ss&=word"}));
  EXPECT_EQ(login.headers, std::vector<std::string>{"Accept: text/html"});
  EXPECT_EQ(login.line, 2);
  const quenda::TestRequest& search = requests.tests.at("search page");
  EXPECT_EQ(search.method, "GET");
  EXPECT_EQ(search.form[0].second, "teapots & more");
  EXPECT_EQ(search.headers[0], "Authorization: Bearer t0k");
  EXPECT_EQ(requests.tests.at("upload").bodyFile, "body.json");
  // The values stand in the order in which the file uses them.
  EXPECT_EQ(requests.secrets, (std::vector<std::string>{"pa ss&=word", "t0k"}));
}

// Every fault names the file and its line, and none quotes what the
// environment gave.
TEST(RequestFile, FaultsNameTheLine) {
  // Each row gives a text, the start its message must have and a part of its wording. The rows on
  // body-file expect the line of the key at fault, though the fault is found only when the section
  // ends.
  struct Case {
    const char* text;
    const char* where;
    const char* what;
  } cases[] = {
      {"method = GET\n", "r.txt:1:", "before the first [test] section"},
      {"[a]\nverb = GET\n", "r.txt:2:", "unknown key 'verb'"},
      {"[a]\n\njust words\n", "r.txt:3:", "not a comment"},
      {"[a\n", "r.txt:1:", "in brackets"},
      {"[a]\nmethod = PUT\n", "r.txt:2:", "GET or POST"},
      {"[a]\nmethod = GET\nmethod = POST\n", "r.txt:3:", "second method"},
      {"[a]\nform = novalue\n", "r.txt:2:", "name=value"},
      {"[a]\nform = x=1\nform = X=2\n", "r.txt:3:", "'X' is given twice"},
      {"[a]\nform = ${TOKEN}=1\nform = ${TOKEN}=2\n", "r.txt:3:", "'***' is given twice"},
      {"[a]\nheader = no colon\n", "r.txt:2:", "Name: value"},
      {"[a]\nheader = X: ${CRLF}\n", "r.txt:2:", "line break"},
      {"[a]\nform = p=${NOT_SET}\n", "r.txt:2:", "environment variable NOT_SET is not set"},
      {"[a]\nform = p=${QUENDA_PASSWORD\n", "r.txt:2:", "${NAME}"},
      {"[a]\n[b]\n[a]\n", "r.txt:3:", "already has a section, on line 1"},
      {"[a]\nbody-file = b\n", "r.txt:2:", "needs method = POST"},
      {"[a]\nmethod = POST\nbody-file = b\nform = x=1\n[b]\n", "r.txt:4:", "not both"},
  };
  for (const Case& c : cases) {
    RequestFile requests;
    std::string error;
    EXPECT_FALSE(parse(c.text, requests, error)) << c.text;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the file and line.
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << c.text << " -> " << error;
    // Both strings are pieces of values from the table, so finding one would mean that a message
    // quotes the environment.
    EXPECT_EQ(error.find("Injected"), std::string::npos) << error;
    EXPECT_EQ(error.find("t0k"), std::string::npos) << error;
  }
}

TEST(RequestFile, SectionsMustNameTestsOfTheWorkspace) {
  RequestFile requests;
  std::string error;
  ASSERT_TRUE(parse("[login]\nmethod = POST\n\n[logn]\nform = a=1\n", requests, error)) << error;
  std::vector<quenda::TestEntry> tests = {{"login", "http://h/login"}, {"home", "http://h/"}};
  EXPECT_FALSE(quenda::checkRequestSections(requests, "r.txt", tests, error));
  EXPECT_EQ(error.rfind("r.txt:4: the section [logn] names no test", 0), 0u) << error;
  // Once a test has that name the same sections pass, although home still has none.
  tests.push_back({"logn", "http://h/x"});
  EXPECT_TRUE(quenda::checkRequestSections(requests, "r.txt", tests, error));
}

}  // namespace
