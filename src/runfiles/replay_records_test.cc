/*
 * Checks the replay record lines in two ways: against the text the JSON library writes for the
 * same values, and by parsing them back. fullRecord gives a base record that most tests change in
 * a few fields. The writer keeps names and leading digits of time stamps from one call to the
 * next, so the order of the cases in the first test is part of what it checks. The later tests
 * cover the reader's reasons for bad lines and the file names.
 */
#include "runfiles/replay_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenda {
namespace {

// A replay in play mode, with error and both time stamps left unset. The five phases differ from
// each other, so that two swapped fields show, and the quotes in the test name need escapes.
ReplayRecord fullRecord() {
  ReplayRecord record;
  record.workspace = "dir/tests.txt";
  record.test = "login, \"quoted\"";
  record.user = "7";
  record.iteration = 3;
  record.status = 503;
  record.spanMicros = 1234567;
  record.phases = ReplayPhases{11, 22, 33, 44, 55};
  record.bytes = 2700000;
  record.cut = true;
  return record;
}

// The line as the JSON library writes the record's object: the reference for
// the line written by hand, which readers parse with the library or jq.
std::string libraryLine(const ReplayRecord& record) {
  using nlohmann::json;
  // The order here does not matter: the library's object sorts its keys, which is the order the
  // writer has to keep by hand.
  json line = {{"workspace", record.workspace}, {"test", record.test},
               {"user", record.user},           {"mode", record.record ? "record" : "play"},
               {"iteration", record.iteration}, {"status", record.status},
               {"bytes", record.bytes}};
  if (record.spanMicros) line["span_us"] = *record.spanMicros;
  if (record.atMs) line["at_ms"] = *record.atMs;
  if (record.runStartMs) line["run_start_ms"] = *record.runStartMs;
  if (record.phases)
    line["phases"] = {{"name_lookup_us", record.phases->nameLookup},
                      {"connect_us", record.phases->connect},
                      {"tls_us", record.phases->tls},
                      {"first_byte_us", record.phases->firstByte},
                      {"total_us", record.phases->total}};
  // Left out when false, as the writer does; the parser takes a missing cut as false and a missing
  // error as empty.
  if (record.cut) line["cut"] = true;
  if (!record.error.empty()) line["error"] = record.error;
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

TEST(ReplayRecords, LineIsWhatTheJsonLibraryWrites) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* what;
    ReplayRecord record;
  };
  std::vector<Case> cases;
  cases.push_back({"every field", fullRecord()});
  ReplayRecord bare;
  cases.push_back({"no optional field", bare});
  ReplayRecord escapes = fullRecord();
  const char kEscapes[] = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f end\0after";
  escapes.test = std::string(kEscapes, sizeof kEscapes - 1);
  escapes.error = "reason: \"quoted\"\n";
  cases.push_back({"escapes and control bytes", escapes});
  ReplayRecord utf8 = fullRecord();
  // These names hold sequences of two, three and four bytes, which must come through unchanged.
  utf8.workspace = "d\xc3\xa9j\xc3\xa0/tests.txt";
  utf8.test = "\xe2\x82\xac \xf0\x9f\x98\x80";
  cases.push_back({"UTF-8", utf8});
  ReplayRecord invalid = fullRecord();
  // A byte that UTF-8 never uses, a three-byte sequence cut after two, and below an overlong form:
  // each must be replaced just as the library does it.
  invalid.test = "bad \xff\xfe and cut \xe2\x82";
  invalid.user = "\xc0\xaf";
  cases.push_back({"not UTF-8", invalid});
  ReplayRecord extremes = fullRecord();
  // The smallest int64_t takes 20 characters with its sign, the longest figure the writer's buffer
  // has to hold.
  extremes.iteration = kMin;
  extremes.bytes = kMax;
  extremes.status = -1;
  extremes.spanMicros = 0;
  extremes.phases = ReplayPhases{kMin, -1, 0, kMax, 9};
  cases.push_back({"extreme figures", extremes});
  ReplayRecord digits = fullRecord();  // a figure's digits on either side of a power of ten
  // The writer puts 0 to 999 out digit by digit and leaves the rest to to_chars, so 999 and 1000
  // take different ways. The 101 shows that a zero in the middle is kept.
  digits.iteration = 10;
  digits.bytes = 1000;
  digits.status = 100;
  digits.spanMicros = 999;
  digits.phases = ReplayPhases{0, 9, 99, 101, 1001};
  cases.push_back({"figures around powers of ten", digits});
  ReplayRecord recording = fullRecord();
  recording.record = true;
  recording.cut = false;
  recording.spanMicros.reset();
  recording.error = "Couldn't connect to server";
  cases.push_back({"a recording that failed", recording});
  // Time stamps in milliseconds, one after the other as a run writes them:
  // in the same second, the next, back again, and the edges of their digits.
  const int64_t stamps[][2] = {{1767225600123, 1767225600000}, {1767225600999, 1767225600000},
                               {1767225601000, 1767225600000}, {1767225600005, 1767225600001},
                               {1767225601007, 1767225601007}, {999, 1000},
                               {1000, 999},                    {1001, -1},
                               {-1000, -999999},               {0, 1767225600123},
                               {kMax, kMin},                   {kMax - 1, 99999999999999}};
  // The writer keeps the text of a stamp's thousands: 1767225600123 and 1767225600999 share
  // 1767225600, 1767225601000 replaces it, and 1767225600005 must end in "005", not "5". Stamps
  // below 1000, negative ones included, go round the kept text.
  for (const auto& [at, runStart] : stamps) {
    ReplayRecord stamped = fullRecord();
    stamped.atMs = at;
    stamped.runStartMs = runStart;
    cases.push_back({"time stamps", stamped});
  }
  // All lines are written on one thread, so a case with the names of the one before reuses their
  // kept text, and one with other names must rebuild it. Stale text would show as a difference
  // from the library's line.
  for (const Case& c : cases)
    EXPECT_EQ(replayRecordLine(c.record), libraryLine(c.record))
        << c.what << " " << c.record.atMs.value_or(0) << " " << c.record.runStartMs.value_or(0);
}

TEST(ReplayRecords, RoundTripKeepsEveryField) {
  ReplayRecord written = fullRecord();
  std::string line = replayRecordLine(written);
  ASSERT_EQ(line.back(), '\n');
  // The first line end found is also the last byte, so there is no other.
  ASSERT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";

  ReplayRecord read;
  std::string reason;
  // The line end is cut off here because readRunFileLines passes lines without it.
  ASSERT_TRUE(parseReplayRecordLine(line.substr(0, line.size() - 1), read, reason)) << reason;
  EXPECT_EQ(read.workspace, written.workspace);
  EXPECT_EQ(read.test, written.test);
  EXPECT_EQ(read.user, written.user);
  EXPECT_FALSE(read.record);
  EXPECT_EQ(read.iteration, 3);
  EXPECT_EQ(read.status, 503);
  // An empty optional is unequal to any number, so this also checks that the span is there.
  EXPECT_EQ(read.spanMicros, 1234567);
  // Must stop the test when phases are missing, since the lines below dereference them.
  ASSERT_TRUE(read.phases);
  EXPECT_EQ(read.phases->nameLookup, 11);
  EXPECT_EQ(read.phases->tls, 33);
  EXPECT_EQ(read.phases->total, 55);
  EXPECT_EQ(read.bytes, 2700000);
  EXPECT_TRUE(read.cut);
  EXPECT_TRUE(read.error.empty());
}

TEST(ReplayRecords, FailedFetchHasReasonAndNoSpan) {
  ReplayRecord written;
  written.workspace = "w.txt";
  written.test = "dead";
  written.user = "1";
  written.record = true;
  written.error = "Couldn't connect to server";
  ReplayRecord read;
  std::string reason;
  std::string line = replayRecordLine(written);
  // The line end is left on this time: the JSON parser skips it as white space. Iteration 0 is
  // accepted too.
  ASSERT_TRUE(parseReplayRecordLine(line, read, reason)) << reason;
  EXPECT_TRUE(read.record);
  // The span must come back empty and not as 0, which would be a measured duration.
  EXPECT_FALSE(read.spanMicros);
  EXPECT_FALSE(read.phases);
  EXPECT_EQ(read.error, "Couldn't connect to server");
}

TEST(ReplayRecords, NamesThatAreNotUtf8StillGiveARecord) {
  ReplayRecord written = fullRecord();
  written.test = std::string("caf\xe9", 4);
  ReplayRecord read;
  std::string reason;
  ASSERT_TRUE(parseReplayRecordLine(replayRecordLine(written), read, reason)) << reason;
  // 0xe9 opens a three-byte sequence that never follows, so it comes back as U+FFFD, three bytes
  // in place of one. The name read is therefore not the name written.
  EXPECT_EQ(read.test, "caf\xef\xbf\xbd");
}

TEST(ReplayRecords, ReaderNamesBadAndCutOffLines) {
  // Four lines: a good one, one that is no JSON, an object without the required fields, and a good
  // one that loses its line end below.
  std::string text = replayRecordLine(fullRecord()) + "not json\n" + "{\"test\":\"x\"}\n" +
                     replayRecordLine(fullRecord());
  // The JSON of this line is still complete; it is refused for the missing line end alone, which
  // leaves one record and three problems.
  text.pop_back();  // the last write was cut off
  std::vector<std::string> problems;
  std::vector<ReplayRecord> records = readReplayRecords(text, "Replays-7.jsonl", problems);
  EXPECT_EQ(records.size(), 1u);
  ASSERT_EQ(problems.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix with
  // its line number, counted from 1.
  EXPECT_EQ(problems[0].rfind("Replays-7.jsonl:2: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("Replays-7.jsonl:3: ", 0), 0u) << problems[1];
  EXPECT_NE(problems[2].find("no line end"), std::string::npos) << problems[2];
}

TEST(ReplayRecords, FileNameCarriesTheUsersArgument) {
  EXPECT_EQ(replayRecordsFileName("7"), "Replays-7.jsonl");
  std::string users;
  // The users argument is whatever stands between prefix and suffix, blanks included.
  EXPECT_TRUE(isReplayRecordsFileName("Replays-a b.jsonl", &users));
  EXPECT_EQ(users, "a b");
  EXPECT_FALSE(isReplayRecordsFileName("PerformanceMetrics-7.txt"));
}

}  // namespace
}  // namespace quenda
