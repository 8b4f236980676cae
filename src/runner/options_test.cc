/*
 * Checks how command lines are read, how pauses are scaled, and what the help text and the
 * progress line say. Most option tests go through parse, which builds an argv and calls
 * parseOptions, while the CommandLine test builds its own argv for parseCommandLine. Tables pair
 * arguments with the expected fields or with a piece of the error message. File names such as
 * r.txt need no file behind them, since the parser just stores them.
 */
#include "runner/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "runner/progress.h"
#include "util/text.h"

namespace {

using quenda::Options;
using quenda::PauseMode;

// The outcome of one parse: the options count when ok is true, the error when it is false.
struct Parsed {
  bool ok;
  Options options;
  std::string error;
};

Parsed parse(std::vector<std::string> args) {
  // The program name takes index 0, where the parser expects it and does not look for options.
  args.insert(args.begin(), "quenda");
  std::vector<char*> argv;
  // The pointers go into the strings' own buffers, so they are taken after the insert above, which
  // can move the strings. The vector is a by-value parameter and outlives the call that reads
  // them.
  for (std::string& a : args) argv.push_back(a.data());
  Parsed p;
  p.ok = quenda::parseOptions(static_cast<int>(argv.size()), argv.data(), p.options, p.error);
  return p;
}

TEST(Options, EndAtTheFirstPositionalArgumentOrAfterDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    // An index into argv with the program name at 0, so 1 means that no option was read.
    int firstPositional;
  } cases[] = {
      {{}, 1},
      {{"tests.txt", "1", "3"}, 1},
      {{"--pauses=none", "tests.txt", "1", "3"}, 2},
      {{"--quiet", "--pauses=0.5", "tests.txt", "0"}, 3},
      {{"--", "--pauses=none", "0"}, 2},   // a workspace named like an option
      {{"tests.txt", "--quiet"}, 1},       // options come first only
      {{"-x.txt", "0"}, 1},                // one dash is a name
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.firstPositional, c.firstPositional) << testing::PrintToString(c.args);
  }
}

TEST(Options, PausesAndProgress) {
  Parsed p = parse({"--pauses=0.1", "--progress", "w"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.pauses, PauseMode::kScaled);
  EXPECT_EQ(p.options.progress, Options::Progress::kOn);
  // 2232 × 0.1 is 223.2, rounded to 223; the 40 below comes to 4.
  EXPECT_EQ(quenda::pacedPause(p.options, 2232), 223u);
  EXPECT_EQ(quenda::pacedPause(p.options, 40), 4u);

  p = parse({"--pauses=none", "--progress", "--quiet", "w"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(quenda::pacedPause(p.options, 2232), 0u);
  EXPECT_EQ(p.options.progress, Options::Progress::kOff);  // the last one holds

  p = parse({"--pauses=none", "--pauses=fixed", "w"});
  ASSERT_TRUE(p.ok);
  // The later "fixed" overrides "none", so the pause comes back unchanged.
  EXPECT_EQ(quenda::pacedPause(p.options, 2080), 2080u);
  EXPECT_EQ(parse({"w"}).options.progress, Options::Progress::kAuto);
  EXPECT_FALSE(parse({"w"}).options.stagger);
  p = parse({"--stagger", "--pauses=0.5", "w", "1", "3", "u1"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.stagger);
  // The two options take indexes 1 and 2, which leaves "w" at 3.
  EXPECT_EQ(p.options.firstPositional, 3);
}

TEST(Options, BadOnesAreRefusedWithTheirName) {
  // These fail in different ways: "0,5" and "0.1x" leave text after the number, "1e3" has an
  // exponent, "nan" is not finite, "-1" has a sign, and the last two are no options at all.
  for (const char* bad : {"--pauses=", "--pauses=fast", "--pauses=-1", "--pauses=0,5",
                          "--pauses=1e3", "--pauses=nan", "--pauses=0.1x", "--pause=none",
                          "--verbose"}) {
    Parsed p = parse({bad, "w", "0"});
    EXPECT_FALSE(p.ok) << bad;
    // Seven characters reach as far as "--pause", which the misspelt --pause=none shares, or
    // "--verbo", so one check serves both the bad values and the unknown names.
    EXPECT_NE(p.error.find(std::string(bad).substr(0, 7)), std::string::npos) << p.error;
  }
}

TEST(Options, InterleaveAndOrder) {
  Parsed p = parse({"--interleave=new.txt", "old.txt", "1", "5"});
  ASSERT_TRUE(p.ok) << p.error;
  // An optional without a value is unequal to any string, so this also shows that the option was
  // set.
  EXPECT_EQ(p.options.interleave, "new.txt");
  EXPECT_EQ(p.options.order, Options::Order::kRandom);

  p = parse({"--interleave=n", "--order=alternate", "o", "1", "5"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.order, Options::Order::kAlternate);

  // The last case is refused although random is the default order: giving --order at all calls for
  // --interleave.
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--interleave=", "o", "1", "2"}, "new side's workspace"},
      {{"--interleave=n", "--order=abab", "o", "1", "2"}, "\"abab\""},
      {{"--order=random", "o", "1", "2"}, "--interleave=FILE"},
  };
  for (const Bad& b : bad) {
    Parsed refused = parse(b.args);
    EXPECT_FALSE(refused.ok) << testing::PrintToString(b.args);
    EXPECT_NE(refused.error.find(b.says), std::string::npos) << refused.error;
  }
}

TEST(Progress, LineNamesTestReplayAndPausesLeft) {
  // 64,000 ms of pauses show as 1m 4s.
  EXPECT_EQ(quenda::Progress::line(3, 17, "login", 2, 5, 64'000),
            "quenda: test 3/17 login, replay 2/5, 1m 4s of pauses left");
  // Zero replays leave the replay part out, and 32 ms shows as a full second rather than 0s.
  EXPECT_EQ(quenda::Progress::line(1, 2, "home", 0, 0, 32),
            "quenda: test 1/2 home, 1s of pauses left");
  // A total of -1 drops the "/N", pauses of -1 drop the last part, and the newline in the name
  // turns into "?" so that the text stays on one line.
  EXPECT_EQ(quenda::Progress::line(4, -1, "a\nb", 1, 1, -1), "quenda: test 4 a?b, replay 1/1");
  // A name of 100 characters would overrun the line by itself, so it must be shortened, with "..."
  // just before the comma, while the pauses after it stay whole.
  std::string longName = quenda::Progress::line(1, 1, std::string(100, 'x'), 1, 1, 3'600'000);
  EXPECT_LT(longName.size(), 80u) << longName;
  EXPECT_NE(longName.find("...,"), std::string::npos) << longName;
  EXPECT_NE(longName.find("1h 0m 0s"), std::string::npos) << longName;
}

// The help is printed from the parser's table: it lists exactly the options
// that the parser takes, the arguments and every exit code, in 80 columns.
TEST(Options, TheHelpListsWhatTheParserTakes) {
  // Compared with an empty list rather than tested for emptiness, so that a failure prints the
  // mismatches.
  EXPECT_EQ(quenda::helpMismatches(), std::vector<std::string>{});
  const std::string help = quenda::helpText();
  // The spaces around "--", "0" and "1" make them match as words of their own, not as part of a
  // longer option or number.
  for (const char* word : {"WORKSPACE", "MODE", "ITERATIONS", "USERS", "--stagger", "-h", "  --  ",
                           " 0 ", " 1 ", "127 "})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  for (const std::string& line : quenda::splitLines(help)) EXPECT_LE(line.size(), 80u) << line;
}

// An option's value after '=' or as the next argument, for every option that
// takes one; an option without a value refuses one, and one that needs a
// value at the end of the command line says so.
TEST(Options, AValueAfterAnEqualsSignOrAsTheNextArgument) {
  struct Case {
    std::vector<std::string> before;  // what the option needs beside it
    std::string option, value;
    // A lambda without captures converts to this plain function pointer, so each case can look at
    // the one field that its option sets.
    bool (*holds)(const Options&);
  } cases[] = {
      {{}, "--pauses", "0.5", [](const Options& o) { return o.pauseScale == 0.5; }},
      {{}, "--max-reply", "100", [](const Options& o) { return o.maxReply == 100; }},
      {{}, "--requests", "r.txt", [](const Options& o) { return o.requestFile == "r.txt"; }},
      {{}, "--interleave", "n.txt", [](const Options& o) { return o.interleave == "n.txt"; }},
      {{"--interleave=n.txt"}, "--order", "alternate",
       [](const Options& o) { return o.order == Options::Order::kAlternate; }},
  };
  for (const Case& c : cases) {
    // The joined form adds one argument and the separate form two; both must give the same option
    // value.
    for (bool joined : {true, false}) {
      std::vector<std::string> args = c.before;
      if (joined) {
        args.push_back(c.option + "=" + c.value);
      } else {
        args.insert(args.end(), {c.option, c.value});
      }
      args.insert(args.end(), {"w", "1", "2"});
      Parsed p = parse(args);
      ASSERT_TRUE(p.ok) << c.option << ": " << p.error;
      EXPECT_TRUE(c.holds(p.options)) << testing::PrintToString(args);
      // "w" is third from the end of args, at size - 3, and the program name shifts it by one in
      // argv. For --pauses=0.5 w 1 2 the size is 4 and the index 2.
      EXPECT_EQ(p.options.firstPositional, static_cast<int>(args.size()) - 2);
    }
  }
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--quiet=yes", "w", "0"}, "--quiet takes no value"},
      {{"--max-reply"}, "--max-reply needs a value"},
      {{"--requests"}, "--requests needs a value"},
  };
  for (const Bad& b : bad) {
    Parsed p = parse(b.args);
    EXPECT_FALSE(p.ok) << testing::PrintToString(b.args);
    // The whole message is compared here, not a piece of it, so a change of wording in the option
    // reader fails this test.
    EXPECT_EQ(p.error, b.says);
  }
}

TEST(Options, KeepGoingAndMaxReply) {
  EXPECT_FALSE(parse({"w", "0"}).options.keepGoing);
  EXPECT_TRUE(parse({"--keep-going", "w", "0"}).options.keepGoing);
  EXPECT_EQ(parse({"w", "0"}).options.maxReply, 499999);
  // The limit itself, 1 GiB, is still accepted; one byte more is among the refused values below.
  EXPECT_EQ(parse({"--max-reply=1073741824", "w", "0"}).options.maxReply, int64_t{1} << 30);
  // One value below the range, one above it, a sign, a suffix and an empty value all get the same
  // message.
  for (const char* bad : {"--max-reply=0", "--max-reply=1073741825", "--max-reply=-1",
                          "--max-reply=1k", "--max-reply="}) {
    Parsed p = parse({bad, "w", "0"});
    EXPECT_FALSE(p.ok) << bad;
    EXPECT_NE(p.error.find("--max-reply takes a number of bytes"), std::string::npos) << p.error;
  }
}

}  // namespace

namespace {

TEST(Options, RequestFileAndCookies) {
  Parsed p = parse({"--requests", "r.txt", "--cookies", "w", "0"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.requestFile, "r.txt");
  EXPECT_TRUE(p.options.cookies);
  // The separate value r.txt takes an index of its own: --requests is 1, r.txt 2, --cookies 3 and
  // "w" 4.
  EXPECT_EQ(p.options.firstPositional, 4);

  p = parse({"--requests=r2.txt", "w", "0"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.requestFile, "r2.txt");
  // Each parse starts from fresh Options, so --cookies from the command line above does not carry
  // over.
  EXPECT_FALSE(p.options.cookies);

  p = parse({"--requests=", "w", "0"});
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.error.find("--requests takes"), std::string::npos) << p.error;
}

}  // namespace

namespace {

// The positional arguments read once, as the run driver is given them; a
// command line that makes no run is only the usage text.
TEST(CommandLine, PositionalArgumentsReadOnceAfterTheOptions) {
  // Users stay text, so "07" keeps its zero, while " 5" is read as the number 5. In the last case
  // the iterations are too large for an int and come out as 2147483647. Arguments after the users,
  // such as "extra", are ignored.
  struct Case {
    std::vector<std::string> args;
    bool runnable;
    std::string workspace;
    int mode;
    int iterations;
    std::string users;
  } cases[] = {
      {{}, false, "", 0, 0, "1"},
      {{"w"}, false, "w", 0, 0, "1"},
      {{"w", "0"}, true, "w", 0, 0, "1"},
      {{"w", "0", "junk", "3"}, true, "w", 0, 0, "3"},  // record mode reads no iterations
      {{"w", "play"}, false, "w", 0, 0, "1"},            // no digit: not record mode
      {{"w", "1"}, false, "w", 1, 0, "1"},               // play mode needs the iterations
      {{"w", "1", "many"}, false, "w", 1, 0, "1"},
      {{"w", "1x", " 5", "07", "extra"}, true, "w", 1, 5, "07"},
      {{"w", "1", "-2"}, true, "w", 1, -2, "1"},
      {{"w", "2"}, true, "w", 2, 0, "1"},  // selects neither mode
      {{"--pauses=none", "--", "--w", "1", "99999999999"}, true, "--w", 1, 2147483647, "1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "quenda");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    quenda::CommandLine line;
    std::string error;
    // Parsing succeeds for the cases without a run too; those show in runnable, not in the result.
    ASSERT_TRUE(quenda::parseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error))
        << error;
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(line.runnable, c.runnable) << shown;
    EXPECT_EQ(line.workspace, c.workspace) << shown;
    // Mode, iterations and users mean nothing without a run, so they are compared for runnable
    // lines alone. The workspace is checked before this because it is stored whenever it is given.
    if (!c.runnable) continue;
    EXPECT_EQ(line.mode, c.mode) << shown;
    EXPECT_EQ(line.iterations, c.iterations) << shown;
    EXPECT_EQ(line.users, c.users) << shown;
  }
}

}  // namespace
