#include "util/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quenda::OptionRead;
using quenda::OptionSpec;
using quenda::OptionValues;
using quenda::Takes;

struct Seen {
  bool flag = false;
  std::vector<std::string> values;
};

bool keep(Seen& seen, OptionValues values, std::string& error) {
  for (const std::string& value : values) {
    if (value == "bad") {
      error = "refused";
      return false;
    }
    seen.values.push_back(value);
  }
  return true;
}

const OptionSpec<Seen> kTable[] = {
    {"--flag", Takes::kNothing, "--flag, -f", "a flag",
     [](Seen& seen, OptionValues, std::string&) { return seen.flag = true; }},
    {"-f", Takes::kNothing, nullptr, nullptr,
     [](Seen& seen, OptionValues, std::string&) { return seen.flag = true; }},
    {"--one", Takes::kValue, "--one=V", "one value", keep},
    {"--two", Takes::kTwoValues, "--two A B", "two values", keep},
};

struct Read {
  OptionRead outcome;
  size_t at;  // where the reading stopped
  Seen seen;
  std::string error;
};

Read read(std::vector<std::string> args) {
  Read r;
  r.at = 0;
  r.outcome = quenda::readOption<Seen>(kTable, args, r.at, r.seen, r.error);
  return r;
}

// Each kind of option in each form it takes, and what is refused.
TEST(OptionTable, ReadsEachFormAndNamesWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    OptionRead outcome;
    size_t at;
    std::vector<std::string> values;
    std::string error;
  } cases[] = {
      {{"--flag", "x"}, OptionRead::kApplied, 0, {}, ""},
      {{"-f"}, OptionRead::kApplied, 0, {}, ""},
      {{"--one=v", "x"}, OptionRead::kApplied, 0, {"v"}, ""},
      {{"--one", "v", "x"}, OptionRead::kApplied, 1, {"v"}, ""},
      {{"--one", "--flag"}, OptionRead::kApplied, 1, {"--flag"}, ""},  // a value as given
      {{"--one=a=b"}, OptionRead::kApplied, 0, {"a=b"}, ""},
      {{"--one="}, OptionRead::kApplied, 0, {""}, ""},
      {{"--two", "a", "b", "x"}, OptionRead::kApplied, 2, {"a", "b"}, ""},
      {{"--one"}, OptionRead::kFailed, 0, {}, "--one needs a value"},
      {{"--flag=1"}, OptionRead::kFailed, 0, {}, "--flag takes no value"},
      {{"--two=a", "b", "c"}, OptionRead::kFailed, 0, {}, "--two takes two arguments: A B"},
      {{"--two", "a"}, OptionRead::kFailed, 0, {}, "--two takes two arguments: A B"},
      {{"--one", "bad"}, OptionRead::kFailed, 1, {}, "refused"},
      {{"--on=v"}, OptionRead::kUnknown, 0, {}, ""},  // no prefix of a name
      {{"--ones"}, OptionRead::kUnknown, 0, {}, ""},
      {{"-f=1"}, OptionRead::kUnknown, 0, {}, ""},  // only a "--" option holds its value
  };
  for (const Case& c : cases) {
    Read r = read(c.args);
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << shown;
    EXPECT_EQ(r.at, c.at) << shown;
    EXPECT_EQ(r.seen.values, c.values) << shown;
    EXPECT_EQ(r.error, c.error) << shown;
  }
}

// The options before the positional arguments: "--" ends them, the first
// argument that is no option ends them, an option like --help ends them where
// it stands; `at` is where the positional arguments begin, or the option that
// was not applied.
TEST(OptionTable, LeadingOptionsEndAtDoubleDashAtTheFirstOtherArgumentOrWhereTheyStop) {
  struct Case {
    std::vector<std::string> args;  // after the program's name
    bool stopAfterFlag;
    OptionRead outcome;
    size_t at;
    std::vector<std::string> values;
  } cases[] = {
      {{}, false, OptionRead::kApplied, 1, {}},
      {{"--one", "a", "pos", "--two"}, false, OptionRead::kApplied, 3, {"a"}},
      {{"--one=a", "--", "--one", "b"}, false, OptionRead::kApplied, 3, {"a"}},
      {{"-x.txt", "1"}, false, OptionRead::kApplied, 1, {}},  // one dash: no option here
      {{"--flag", "--nope"}, true, OptionRead::kApplied, 1, {}},
      {{"--one", "a", "--nope", "pos"}, false, OptionRead::kUnknown, 3, {"a"}},
      {{"--one"}, false, OptionRead::kFailed, 1, {}},
  };
  bool (*const flagStops)(const Seen&) = [](const Seen& s) { return s.flag; };
  for (const Case& c : cases) {
    std::vector<std::string> args{"program"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Seen seen;
    size_t at = 0;
    std::string error;
    const OptionRead outcome = quenda::readLeadingOptions<Seen>(
        kTable, args, at, seen, error, [](std::string_view arg) { return arg.starts_with("--"); },
        c.stopAfterFlag ? flagStops : nullptr);
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(outcome, c.outcome) << shown;
    EXPECT_EQ(at, c.at) << shown;
    EXPECT_EQ(seen.values, c.values) << shown;
    EXPECT_EQ(error.empty(), outcome != OptionRead::kFailed) << shown;
  }
}

TEST(OptionTable, UsageFromTheTableAndWhatItDisagreesOn) {
  EXPECT_EQ(quenda::optionUsage<Seen>(kTable, 14),
            "  --flag, -f  a flag\n"
            "  --one=V     one value\n"
            "  --two A B   two values\n");
  EXPECT_EQ(quenda::usageMismatches<Seen>(kTable), std::vector<std::string>{});

  std::string text;
  quenda::appendOptionUsage(text, "--long-synopsis X", "two lines\nof help", 10);
  quenda::appendOptionUsage(text, "--x", "\nbelow", 10);
  EXPECT_EQ(text,
            "  --long-synopsis X  two lines\n"
            "          of help\n"
            "  --x\n"
            "          below\n");

  // A row that no synopsis names, and a synopsis that names no row.
  EXPECT_EQ(quenda::usageMismatches({"--a", "-b", "--c", "--f"}, {"--a=V, -b", "--c x|-y", "--e"}),
            (std::vector<std::string>{"--f: not in the usage", "--e: not read"}));
}

}  // namespace
