/*
 * Drives Plumo through a scripted fake of the internet layer and compares the URLs, flags, read
 * sizes and closed handles that the fake recorded with literal lists. The fake is one shared
 * object: it is reset before a test, told its reads or failures before the calls that meet them,
 * and looked at afterwards. Where closing by the destructor matters, Plumo lives in an inner block
 * that ends before the check. Tables of cases cover URL building, the states around submit, and
 * readReply.
 */
#include "formclient/plumo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/internet.h"
#include "tests/fake_internet.h"

namespace wirekit {
namespace {

using namespace std::string_literals;
using quenda::platform::DWORD;
using quenda::platform::INTERNET_FLAG_RELOAD;
using quenda::platform::INTERNET_OPEN_TYPE_PRECONFIG;
using quenda::test::FakeInternet;
using quenda::test::fakeInternet;
using quenda::test::ReadStep;
using testing::ElementsAre;
using testing::IsEmpty;

// Every test starts from a fresh fake and ends without a misuse of a handle.
class PlumoTest : public testing::Test {
 protected:
  // Assigns into the shared object instead of replacing it, so the reference `fake`, bound before
  // SetUp runs, stays valid.
  void SetUp() override { fakeInternet() = {}; }
  // Runs after the test body, when the body's Plumo objects are gone, so a misuse in their
  // destructors counts too.
  void TearDown() override { EXPECT_THAT(fake.misuse, IsEmpty()); }

  // The message of the PlumoException that `f` throws, or nothing.
  template <typename F>
  static std::optional<std::string> thrown(F&& f) {
    // Another exception type passes through and fails the test. A call that throws nothing gives
    // nullopt, which equals no expected message.
    try {
      f();
    } catch (const PlumoException& e) {
      return e.message();
    }
    return std::nullopt;
  }

  // A buffer of capacity + 1 bytes, filled with a mark so that what readReply
  // left untouched shows.
  static std::vector<char> markedBuffer(int capacity) {
    // A negative capacity counts as 0 here, so there is still one byte for the closing zero:
    // capacity 4 gives five marks, -1 gives one.
    return std::vector<char>(static_cast<std::size_t>(std::max(capacity, 0)) + 1, '#');
  }

  // The reply text that readReply left in `buffer`, checked to be followed by
  // its zero byte.
  static std::string replyIn(const Plumo& plumo, const std::vector<char>& buffer) {
    // The buffer has one byte more than the capacity, so a length below its size is a length
    // within the capacity. The text is taken by length and not up to the first zero byte, because
    // a reply may hold zero bytes itself.
    EXPECT_LT(plumo.replyLength(), buffer.size());
    EXPECT_EQ(buffer[plumo.replyLength()], '\0');
    return std::string(buffer.data(), plumo.replyLength());
  }

  FakeInternet& fake = fakeInternet();
};

// Names the cases of a table after their `name` field.
struct CaseName {
  // GoogleTest builds the test name from this, so the names within one table must differ and hold
  // nothing but letters, digits and underscores.
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& p) const {
    return p.param.name;
  }
};
constexpr CaseName caseName;

// --- Request URL and the calls of the layer.

struct UrlCase {
  const char* name;
  const char* base;
  const char* path;
  // Pairs in a list and not a map, since the URL must keep the order in which the variables were
  // added.
  std::vector<std::pair<std::string, std::string>> variables;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class PlumoUrlTest : public PlumoTest, public testing::WithParamInterface<UrlCase> {};

TEST_P(PlumoUrlTest, BuildsTheRequestUrl) {
  const UrlCase& c = GetParam();
  Plumo plumo;
  plumo.setBaseUrl(c.base);
  plumo.setPagePath(c.path);
  for (const auto& [name, value] : c.variables) plumo.addVariable(name.c_str(), value.c_str());
  plumo.submit();
  EXPECT_THAT(fake.urls, ElementsAre(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlumoUrlTest,
    testing::Values(
        UrlCase{"NoVariablesStillGetTheQuestionMark", "http://h/x", "", {}, "http://h/x?"},
        UrlCase{"AQueryIsSentAsWritten", "http://h/x?q=1&r=", "", {}, "http://h/x?q=1&r="},
        UrlCase{"AnEmptyQueryIsSentAsWritten", "http://h/x?", "", {}, "http://h/x?"},
        UrlCase{"VariablesFollowAQueryAfterAnAmpersand", "http://h/x?q=1", "", {{"a", "1"}},
                "http://h/x?q=1&a=1"},
        UrlCase{"AQuestionMarkInTheFragmentIsNoQuery", "http://h/x#a?b", "", {},
                "http://h/x#a?b?"},
        UrlCase{"PathDirectlyAfterBase", "http://h", "/p/q.asp", {}, "http://h/p/q.asp?"},
        UrlCase{"OneVariable", "http://h/", "", {{"a", "1"}}, "http://h/?a=1"},
        UrlCase{"PairsInOrderWithoutTrailingAmpersand", "http://h/", "",
                {{"b", "2"}, {"a", "1"}}, "http://h/?b=2&a=1"},
        UrlCase{"NamesAndValuesEncodedBaseAndPathNot", "http://h/a b", "/c&d",
                {{"first name", "x&y"}, {"=", "\xc3\xa9"}},
                "http://h/a b/c&d?first+name=x%26y&%3d=%c3%a9"}),
    caseName);

TEST_F(PlumoTest, CallsTheLayerWithTheAgentAndFlagsOfAPlainReload) {
  {
    Plumo plumo;
    plumo.setBaseUrl("http://h/");
    plumo.submit();
  }
  EXPECT_THAT(fake.agents, ElementsAre("Plumo 1"));
  EXPECT_EQ(fake.accessType, INTERNET_OPEN_TYPE_PRECONFIG);
  EXPECT_FALSE(fake.proxyGiven);
  EXPECT_EQ(fake.openFlags, 0u);
  // The fake labels handles in the order of their opening, so this shows that the URL was opened
  // on the session from the same submit.
  EXPECT_THAT(fake.urlSessions, ElementsAre("session 1"));
  EXPECT_FALSE(fake.headersGiven);
  EXPECT_EQ(fake.urlFlags, INTERNET_FLAG_RELOAD);
  EXPECT_EQ(fake.context, 0u);
}

TEST_F(PlumoTest, UrlIsTakenAtSubmitAndASecondSubmitReplacesTheHandles) {
  // Both texts fill the capacity of 5 exactly. readReply then makes a single read and leaves the
  // second step for the second reply.
  fake.reads = {ReadStep::deliver("first"), ReadStep::deliver("second")};
  auto buffer = markedBuffer(5);
  {
    Plumo plumo;
    plumo.setBaseUrl("http://h/1");
    plumo.submit();
    plumo.setBaseUrl("http://h/2");
    plumo.addVariable("v", "1");
    // The base URL and variable set after submit must not disturb the open request: this still
    // reads from "url 1".
    ASSERT_TRUE(plumo.readReply(buffer.data(), 5));
    EXPECT_EQ(replyIn(plumo, buffer), "first");

    plumo.submit();
    // The second submit closes the old pair itself, session before URL. The second pair is left to
    // the destructor and shows up after the block.
    EXPECT_THAT(fake.closed, ElementsAre("session 1", "url 1"));
    ASSERT_TRUE(plumo.readReply(buffer.data(), 5));
    EXPECT_THAT(fake.readHandles, ElementsAre("url 1", "url 2"));
  }
  EXPECT_THAT(fake.urls, ElementsAre("http://h/1?", "http://h/2?v=1"));
  EXPECT_THAT(fake.closed, ElementsAre("session 1", "url 1", "session 2", "url 2"));
}

// --- Variables.

TEST_F(PlumoTest, VariableNamesMatchWithAsciiCaseFolded) {
  Plumo plumo;
  plumo.addVariable("id", "7");
  // The message spells the name as it was given now, "ID", and the refused call must leave the
  // stored value at "7".
  EXPECT_EQ(thrown([&] { plumo.addVariable("ID", "8"); }), "Duplicate variable name - ID");
  for (const char* name : {"id", "ID", "Id"}) {
    EXPECT_TRUE(plumo.hasVariable(name)) << name;
    EXPECT_EQ(plumo.variableValue(name), "7") << name;
  }
  // The whole name has to match; neither a prefix nor a longer name will do.
  EXPECT_FALSE(plumo.hasVariable("i"));
  EXPECT_FALSE(plumo.hasVariable("idx"));
  // Bytes from 0x80 up are not letters: E-acute in Latin-1 does not fold.
  plumo.addVariable("\xc9", "upper");
  // Throws if these two bytes are taken for the same letter, since the name would then be a
  // duplicate.
  plumo.addVariable("\xe9", "lower");
  EXPECT_EQ(plumo.variableValue("\xe9"), "lower");

  plumo.setBaseUrl("http://h/");
  plumo.submit();
  EXPECT_THAT(fake.urls, ElementsAre("http://h/?id=7&%c9=upper&%e9=lower"));
}

TEST_F(PlumoTest, MissingVariableThrowsWithTheNameAsGiven) {
  Plumo plumo;
  EXPECT_EQ(thrown([&] { plumo.variableValue("a b"); }), "Variable not found - a b");
  plumo.addVariable("x", "1");
  // The trailing space counts: "X" would find "x", but "X " does not.
  EXPECT_EQ(thrown([&] { plumo.variableValue("X "); }), "Variable not found - X ");
}

// --- The three states: what submit throws, whether readReply may read and
// which handles destruction closes.

struct StateCase {
  const char* name;
  bool submits;
  bool failOpen;
  bool failOpenUrl;
  // Unset when submit returns normally. For a case that does not submit, the text is compared with
  // nothing; being set, it selects the branch in which readReply must throw.
  std::optional<std::string> submitThrows;
  std::vector<std::string> closedAtDestruction;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class PlumoStateTest : public PlumoTest, public testing::WithParamInterface<StateCase> {};

TEST_P(PlumoStateTest, ReadAndCloseFollowTheState) {
  const StateCase& c = GetParam();
  fake.failOpen = c.failOpen;
  fake.failOpenUrl = c.failOpenUrl;
  auto buffer = markedBuffer(4);
  {
    Plumo plumo;
    plumo.setBaseUrl("http://h/");
    if (c.submits) {
      EXPECT_EQ(thrown([&] { plumo.submit(); }), c.submitThrows);
    }
    // A failed session must end submit before it tries to open the URL.
    if (c.failOpen) {
      EXPECT_THAT(fake.urls, IsEmpty());
    }
    if (c.submitThrows) {
      EXPECT_EQ(thrown([&] { plumo.readReply(buffer.data(), 4); }), "No request made to server !");
      // Five marks are the capacity of 4 plus the closing byte: readReply threw before it wrote
      // even the zero byte.
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "#####");
      EXPECT_THAT(fake.readSizes, IsEmpty());
    } else if (c.submits) {
      EXPECT_TRUE(plumo.readReply(buffer.data(), 4));
    }
    // A submit that failed halfway does not clean up by itself. The session of the HalfOpen case
    // stays open until Plumo is destroyed.
    EXPECT_THAT(fake.closed, IsEmpty());
  }
  EXPECT_EQ(fake.closed, c.closedAtDestruction);
}

INSTANTIATE_TEST_SUITE_P(
    States, PlumoStateTest,
    testing::Values(
        StateCase{"NeverSubmitted", false, false, false, "No request made to server !", {}},
        StateCase{"NewAfterFailedOpen", true, true, false, "Error:- InternetOpen()", {}},
        StateCase{"HalfOpen", true, false, true, "Error:- InternetOpenUrl()", {"session 1"}},
        StateCase{"Open", true, false, false, std::nullopt, {"session 1", "url 1"}}),
    caseName);

// --- readReply over scripted reads.

struct ReadCase {
  const char* name;
  int capacity;
  std::vector<ReadStep> steps;
  bool result;
  std::string text;
  // The byte count asked for in each read, in order; its length is thus the number of reads.
  std::vector<DWORD> readSizes;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PlumoReadTest : public PlumoTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(PlumoReadTest, ReadsTheReply) {
  const ReadCase& c = GetParam();
  fake.reads.assign(c.steps.begin(), c.steps.end());
  auto buffer = markedBuffer(c.capacity);
  Plumo plumo;
  plumo.submit();
  // The text is checked after a false result too: giving up must leave a length of 0 and a zero
  // byte at the front.
  EXPECT_EQ(plumo.readReply(buffer.data(), c.capacity), c.result);
  EXPECT_EQ(replyIn(plumo, buffer), c.text);
  EXPECT_EQ(fake.readSizes, c.readSizes);
}

const ReadStep kFail = ReadStep::fail();
ReadStep bytes(std::string b) { return ReadStep::deliver(std::move(b)); }

// When the script has run out, the fake reports the end of the reply. "hello" into 10 bytes
// therefore needs one more read, of 5, while a full buffer needs none. Failures are counted in a
// row: fail, fail, "ab", fail, fail, "c" reaches 2 twice and is set back each time, with sizes 10,
// 10, 10, then 8, 8, 8, then 7. A third failure in a row gives up.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PlumoReadTest,
    testing::Values(
        ReadCase{"EmptyReply", 10, {}, true, "", {10}},
        ReadCase{"ZeroCapacityReadsNothing", 0, {bytes("abc")}, true, "", {}},
        ReadCase{"NegativeCapacityReadsNothing", -1, {bytes("abc")}, true, "", {}},
        ReadCase{"EachReadAsksForTheRoomLeft", 10, {bytes("abc"), bytes("de")}, true, "abcde",
                 {10, 7, 5}},
        ReadCase{"ExactlyTheCapacityMakesNoFurtherRead", 5, {bytes("ab"), bytes("cde")}, true,
                 "abcde", {5, 3}},
        ReadCase{"LongerReplyIsCutAtTheCapacity", 5, {bytes("abcdefgh")}, true, "abcde", {5}},
        ReadCase{"FailedOnceThenRead", 10, {kFail, bytes("hello")}, true, "hello", {10, 10, 5}},
        ReadCase{"FailuresNotInARowAreForgiven", 10,
                 {kFail, kFail, bytes("ab"), kFail, kFail, bytes("c")}, true, "abc",
                 {10, 10, 10, 8, 8, 8, 7}},
        ReadCase{"ThreeFailuresInARowGiveUp", 10, {kFail, kFail, kFail, bytes("late")}, false, "",
                 {10, 10, 10}},
        ReadCase{"GivingUpDropsWhatWasRead", 10, {bytes("ab"), kFail, kFail, kFail}, false, "",
                 {10, 8, 8, 8}}),
    caseName);

TEST_F(PlumoTest, ReadReportingMoreThanAskedIsABufferOverflow) {
  // The first read takes 2 of 10 bytes; the second asks for 8 and is told of more. The "ab"
  // already read is dropped, hence the length of 0 below.
  fake.reads = {ReadStep::deliver("ab"), ReadStep::overReport()};
  auto buffer = markedBuffer(10);
  Plumo plumo;
  plumo.submit();
  EXPECT_EQ(thrown([&] { plumo.readReply(buffer.data(), 10); }), "Buffer overflow !");
  EXPECT_EQ(plumo.replyLength(), 0u);
  EXPECT_THAT(fake.readSizes, ElementsAre(10u, 8u));
}

TEST_F(PlumoTest, AnotherReadReplyReadsOnWhereTheHandleStands) {
  // One chunk of 6 bytes against a capacity of 4: the fake keeps the 2 bytes not asked for and
  // hands them to the next call.
  fake.scriptChunks("abcdef", {6});
  auto buffer = markedBuffer(4);
  Plumo plumo;
  plumo.submit();
  ASSERT_TRUE(plumo.readReply(buffer.data(), 4));
  EXPECT_EQ(replyIn(plumo, buffer), "abcd");
  ASSERT_TRUE(plumo.readReply(buffer.data(), 4));
  EXPECT_EQ(replyIn(plumo, buffer), "ef");
  // At the end of the reply a further call still succeeds, with an empty text.
  ASSERT_TRUE(plumo.readReply(buffer.data(), 4));
  EXPECT_EQ(replyIn(plumo, buffer), "");
}

// Zero bytes are reply bytes like any other: the text must not depend on
// where the chunks fall.
class PlumoChunkingTest : public PlumoTest,
                          public testing::WithParamInterface<std::vector<std::size_t>> {};

TEST_P(PlumoChunkingTest, ZeroBytesAreKeptWhateverTheChunking) {
  // The s suffix keeps all 9 bytes; as a plain C string the body would end at its first byte, a
  // zero.
  const std::string body = "\0a\0\0bc\0d\0"s;
  // With capacity 9 reading stops because the buffer is full, with 64 because the reply ends.
  for (const int capacity : {static_cast<int>(body.size()), 64}) {
    // The script and the records of the first round would otherwise run into the second.
    fakeInternet() = {};
    fake.scriptChunks(body, GetParam());
    auto buffer = markedBuffer(capacity);
    Plumo plumo;
    plumo.submit();
    ASSERT_TRUE(plumo.readReply(buffer.data(), capacity));
    EXPECT_EQ(replyIn(plumo, buffer), body) << "capacity " << capacity;
  }
}

// Sizes that add up to less than 9 leave the rest for a last chunk: {1, 2} cuts the body into 1, 2
// and 6 bytes.
INSTANTIATE_TEST_SUITE_P(Chunkings, PlumoChunkingTest,
                         testing::Values(std::vector<std::size_t>{},             // one chunk
                                         std::vector<std::size_t>{1, 1, 1, 1, 1, 1, 1, 1},
                                         std::vector<std::size_t>{1, 2},         // zero first
                                         std::vector<std::size_t>{3, 3},         // ends in zero
                                         std::vector<std::size_t>{2, 1, 4}));

}  // namespace
}  // namespace wirekit
