/*
 * Checks that the summary text, written piece by piece, stays equal to the JSON document built in
 * memory. Two tests fill a small ReportModel by hand and compare the rendered text with
 * reportJson's dump, after evening out the one intended difference: how the users' samples are
 * laid out or where they go. The last test pins how the samples file's name follows from the
 * summary's.
 */
#include "report/render/json_summary.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

// The text is made one test at a time; it must be the document's own dump.
TEST(JsonSummaryTest, TextIsTheDocumentDumped) {
  ReportModel model;
  model.runs.push_back(RunDir{".", "TestResults.txt", ".", {}, std::nullopt});
  // With no tests there are no samples to write compactly, so the text equals the plain dump byte
  // for byte.
  EXPECT_EQ(renderJson(model, "1.0"), reportJson(model, "1.0").dump(2) + "\n");
  model.users.push_back(UserRun{0, "1", "PerformanceMetrics-1.txt", {}, {}});
  // The second key holds quotes and a newline, so escaping is exercised as well as the step from
  // one test to the next.
  for (const char* key : {"t.txta", "t.txt\"b\"\n"}) {
    TestReport t;
    t.key = key;
    t.samples = {{1, 5}, {2, -3}};
    t.stats = durationStats(t.samples);
    t.users.push_back(UserFigures{0, t.samples, t.stats, 0, {}, 0, {}});
    t.runs.push_back(RunFigures{});
    model.tests.push_back(t);
  }
  model.tests.back().samples.back().spanUs = 1234;
  model.tests.back().users.back().samples.back().spanUs = 1234;
  std::string text = renderJson(model, "1.0");
  // The same document; each user's samples on a line of their own, compact.
  EXPECT_EQ(nlohmann::ordered_json::parse(text), reportJson(model, "1.0"));
  // Ten spaces are five levels of two: document, test list, test, user list, user.
  EXPECT_NE(text.find("\n          \"samples\": [{\"iteration\":1,\"ms\":5},{\"iteration\":2,\"ms\":-3}]"
                      ",\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"samples\": [{\"iteration\":1,\"ms\":5},{\"iteration\":2,\"ms\":-3,"
                      "\"us\":1234}]"),
            std::string::npos)
      << text;
  // Without the samples, the text is the document's own dump.
  std::string rest = text;
  // Ends because an emptied array no longer matches the search; a sample has no bracket inside it,
  // so the first one found closes the list.
  for (size_t at; (at = rest.find("\"samples\": [{")) != std::string::npos;)
    rest.replace(at, rest.find(']', at) + 1 - at, "\"samples\": []");
  nlohmann::ordered_json bare = reportJson(model, "1.0");
  for (auto& t : bare["tests"])
    for (auto& u : t["users"]) u["samples"] = nlohmann::ordered_json::array();
  EXPECT_EQ(rest, bare.dump(2) + "\n");
  // The newline becomes the visible text \x0A, whose backslash JSON then doubles.
  EXPECT_NE(text.find("\"key\": \"t.txt\\\"b\\\"\\\\x0A\""), std::string::npos) << text;
}

// With a samples file, the summary is the same document without the users'
// samples, naming the file, and the file holds them a line per test and user.
TEST(JsonSummaryTest, SamplesFileHoldsWhatTheSummaryLeavesOut) {
  ReportModel model;
  model.runs.push_back(RunDir{"pod\"1", "TestResults.txt", ".", {}, std::nullopt});
  model.users.push_back(UserRun{0, "ci", "PerformanceMetrics-ci.txt", {}, {}});
  model.users.push_back(UserRun{0, "2", "PerformanceMetrics-2.txt", {}, {}});
  for (const char* key : {"t.txta", "t.txt\"b\"\n"}) {
    TestReport t;
    t.key = key;
    t.samples = {{1, 5}, {2, -3}, {1, 7}};
    t.samples[2].spanUs = 7001;
    t.stats = durationStats(t.samples);
    // The first user gets iterations 1 and 2, the second the repeated iteration 1 with its span,
    // so samples written to the wrong user's line would show.
    t.users.push_back(UserFigures{0, {{1, 5}, {2, -3}}, t.stats, 0, {}, 0, {}});
    t.users.push_back(UserFigures{1, {t.samples[2]}, t.stats, 0, {}, 0, {}});
    t.runs.push_back(RunFigures{});
    model.tests.push_back(t);
  }
  std::string lines;
  const JsonSamplesFile file{"s.samples.jsonl", [&](std::string_view piece) {
                               lines += piece;
                               return true;
                             }};
  std::string text;
  ASSERT_TRUE(renderJson(
      model, "1.0",
      [&](std::string_view piece) {
        text += piece;
        return true;
      },
      &file));
  nlohmann::ordered_json expected = reportJson(model, "1.0");
  // ordered_json keeps members in place, so assigning over the null leaves samplesFile where it
  // was and the dumps stay comparable as text.
  expected["samplesFile"] = "s.samples.jsonl";
  for (auto& t : expected["tests"])
    for (auto& u : t["users"]) u.erase("samples");
  EXPECT_EQ(text, expected.dump(2) + "\n");
  EXPECT_EQ(lines,
            "{\"test\":\"t.txta\",\"run\":\"pod\\\"1\",\"user\":\"ci\",\"samples\":"
            "[{\"iteration\":1,\"ms\":5},{\"iteration\":2,\"ms\":-3}]}\n"
            "{\"test\":\"t.txta\",\"run\":\"pod\\\"1\",\"user\":\"2\",\"samples\":"
            "[{\"iteration\":1,\"ms\":7,\"us\":7001}]}\n"
            "{\"test\":\"t.txt\\\"b\\\"\\\\x0A\",\"run\":\"pod\\\"1\",\"user\":\"ci\",\"samples\":"
            "[{\"iteration\":1,\"ms\":5},{\"iteration\":2,\"ms\":-3}]}\n"
            "{\"test\":\"t.txt\\\"b\\\"\\\\x0A\",\"run\":\"pod\\\"1\",\"user\":\"2\",\"samples\":"
            "[{\"iteration\":1,\"ms\":7,\"us\":7001}]}\n");
}

// Only a lower-case .json with something before it is replaced; .JSON, a bare .json and a name
// without extension get the suffix appended.
TEST(JsonSummaryTest, SamplesFileBesideTheSummary) {
  EXPECT_EQ(jsonSamplesFileFor("summary.json"), "summary.samples.jsonl");
  EXPECT_EQ(jsonSamplesFileFor("out/ci.JSON"), "out/ci.JSON.samples.jsonl");
  EXPECT_EQ(jsonSamplesFileFor(".json"), ".json.samples.jsonl");
  EXPECT_EQ(jsonSamplesFileFor("summary"), "summary.samples.jsonl");
}

}  // namespace
}  // namespace quenda::report
