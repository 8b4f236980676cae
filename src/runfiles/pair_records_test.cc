/*
 * Checks that pair records survive being written and read, that the reader names each kind of bad
 * line, and that file names carry the users argument both ways. Records are compared field by
 * field, and a kind's own fields only for that kind.
 */
#include "runfiles/pair_records.h"

#include <gtest/gtest.h>

namespace quenda {
namespace {

TEST(PairRecords, RoundTripOfBothKinds) {
  PairRecord pair;
  pair.oldWorkspace = "old/tests.txt";
  pair.newWorkspace = "new tests.txt";
  pair.test = "login, \"quoted\"";
  pair.user = "7";
  pair.iteration = 12;
  pair.newFirst = true;
  // The copy still holds iteration 12 and newFirst, which a skipped line does not carry; that is
  // why they are not compared below for this kind.
  PairRecord skipped = pair;
  skipped.kind = PairRecord::Kind::kSkipped;
  skipped.onlyInNew = true;

  for (const PairRecord& written : {pair, skipped}) {
    std::string line = pairRecordLine(written);
    // The first line end found must be the last byte, which proves there is no other. The parser
    // then gets the line with its end still on, as JSON allows blanks after the value.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    PairRecord read;
    std::string reason;
    ASSERT_TRUE(parsePairRecordLine(line, read, reason)) << reason;
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.oldWorkspace, written.oldWorkspace);
    EXPECT_EQ(read.newWorkspace, written.newWorkspace);
    EXPECT_EQ(read.test, written.test);
    EXPECT_EQ(read.user, written.user);
    if (written.kind == PairRecord::Kind::kPair) {
      EXPECT_EQ(read.iteration, 12);
      EXPECT_TRUE(read.newFirst);
    } else {
      EXPECT_TRUE(read.onlyInNew);
    }
  }
}

TEST(PairRecords, ReaderNamesBadAndCutOffLines) {
  PairRecord pair;
  pair.oldWorkspace = "a";
  pair.newWorkspace = "b";
  pair.test = "t";
  pair.user = "1";
  pair.iteration = 1;
  std::string good = pairRecordLine(pair);
  std::string text = good + "[1]\n" +
                     "{\"kind\":\"pair\",\"old\":\"a\",\"new\":\"b\",\"test\":\"t\",\"user\":\"1\","
                     "\"iteration\":1,\"first\":\"both\"}\n" +
                     "{\"kind\":\"pair\",\"old\":\"a\",\"new\":\"b\",\"test\":\"t\",\"user\":\"1\","
                     "\"iteration\":0,\"first\":\"old\"}\n" +
                     good;
  text.pop_back();
  std::vector<std::string> problems;
  std::vector<PairRecord> records = readPairRecords(text, "Pairs-1.jsonl", problems);
  EXPECT_EQ(records.size(), 1u);
  ASSERT_EQ(problems.size(), 4u);
  // rfind from position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(problems[0].rfind("Pairs-1.jsonl:2: ", 0), 0u) << problems[0];
  EXPECT_NE(problems[1].find("neither old nor new"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("not positive"), std::string::npos) << problems[2];
  EXPECT_NE(problems[3].find("no line end"), std::string::npos) << problems[3];
}

// "Replays-2.jsonl" has the same suffix as a pair records file, so the prefix alone tells them
// apart. That call also leaves out `users`, which may be null.
TEST(PairRecords, FileNameCarriesTheUsersArgument) {
  EXPECT_EQ(pairRecordsFileName("ci"), "Pairs-ci.jsonl");
  std::string users;
  EXPECT_TRUE(isPairRecordsFileName("Pairs-2.jsonl", &users));
  EXPECT_EQ(users, "2");
  EXPECT_FALSE(isPairRecordsFileName("Replays-2.jsonl"));
}

}  // namespace
}  // namespace quenda
