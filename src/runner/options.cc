/*
 * Turns argv into a CommandLine and makes the help text, both from the one table kOptions.
 * parseCommandLine first calls parseOptions, where readLeadingOptions matches the leading
 * arguments against the table and its handlers store values in Options, or fill the error and
 * return false. What follows from firstPositional on is then read by position as workspace, mode,
 * iterations and users. Handlers see one option at a time, so a rule that spans two options is
 * checked after all of them are read. pacedPause applies the parsed pause mode to a single pause.
 */
#include "runner/options.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "runner/decimal.h"
#include "util/option_table.h"

namespace quenda {

namespace {

// A scale of the pauses: a plain non-negative decimal number such as 0.1 or
// 2; nothing after it. Parsed without the locale, so "0,5" is refused
// rather than read as 0.
bool parseScale(std::string_view text, double& scale) {
  // from_chars takes a leading minus itself, so without this test "-0" would pass the range check
  // below.
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  // The fixed format stops before an exponent: "1e3" is read as 1 with "e3" left over, which the
  // test of the end then refuses.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), scale,
                                   std::chars_format::fixed);
  // The finite test is for "nan" and "inf", which from_chars reads as numbers. The scale may
  // already be written when the range refuses it, as with 1001, so a caller must go by the result.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(scale) &&
         scale >= 0 && scale <= 1000;
}

// A --max-reply value: a plain decimal count of bytes.
bool parseBytes(std::string_view text, int64_t& bytes) {
  // A number too large for int64_t gives an error code and leaves bytes as it was; "1k" stops at
  // the k and fails the end test.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  return !text.empty() && text.front() != '-' && ec == std::errc() &&
         end == text.data() + text.size();
}

// Whether a decimal argument holds any digit.
bool hasDigit(const char* text) {
  // Tells "play", which holds no digit, from arguments such as "1x" or "-2", which readDecimal can
  // make a number of.
  for (; *text; ++text)
    if (*text >= '0' && *text <= '9') return true;
  return false;
}

// The handler of an option that takes nothing.
template <auto field>
bool flag(Options& options, OptionValues, std::string&) {
  // The assignment yields true, so one expression sets the field and reports success.
  return options.*field = true;
}

// --progress and --quiet set the same field, so the later one on the command line holds.
template <Options::Progress progress>
bool showProgress(Options& options, OptionValues, std::string&) {
  options.progress = progress;
  return true;
}

bool parseMaxReply(Options& options, OptionValues values, std::string& error) {
  const std::string& value = values[0];
  // The value lands in maxReply before its range is checked, so after a refusal the field may hold
  // a bad count such as 0. Both limits are inclusive: 1073741824 passes and 1073741825 does not.
  if (parseBytes(value, options.maxReply) && options.maxReply >= 1 &&
      options.maxReply <= kMaxReplyLimit)
    return true;
  error = "--max-reply takes a number of bytes from 1 to " + std::to_string(kMaxReplyLimit) +
          " (1 GiB), not \"" + value + "\"";
  return false;
}

bool parseRequests(Options& options, OptionValues values, std::string& error) {
  const std::string& value = values[0];
  options.requestFile = value;
  // An empty requestFile means that no request file was given, so an empty value must be an error
  // or the option would be silently ignored.
  if (!value.empty()) return true;
  error = "--requests takes the name of a request file";
  return false;
}

bool parsePauses(Options& options, OptionValues values, std::string& error) {
  const std::string& value = values[0];
  // The two words are tried before the number. Going back from a factor to a word leaves
  // pauseScale as it was, which does no harm because pacedPause reads it in kScaled alone.
  if (value == "fixed") {
    options.pauses = PauseMode::kFixed;
  } else if (value == "none") {
    options.pauses = PauseMode::kNone;
  } else if (parseScale(value, options.pauseScale)) {
    options.pauses = PauseMode::kScaled;
  } else {
    error = "--pauses takes fixed, none or a factor from 0 to 1000 such as 0.1, not \"" + value +
            "\"";
    return false;
  }
  return true;
}

bool parseInterleave(Options& options, OptionValues values, std::string& error) {
  const std::string& value = values[0];
  // Storing an empty name would still set the optional, and the run would count as interleaved.
  if (value.empty()) {
    error = "--interleave takes the new side's workspace file, as --interleave=new.txt";
    return false;
  }
  options.interleave = value;
  return true;
}

bool parseOrder(Options& options, OptionValues values, std::string& error) {
  const std::string& value = values[0];
  if (value == "random") {
    options.order = Options::Order::kRandom;
  } else if (value == "alternate") {
    options.order = Options::Order::kAlternate;
  } else {
    error = "--order takes random or alternate, not \"" + value + "\"";
    return false;
  }
  // The order alone cannot show that the option was given, as kRandom is also the default;
  // parseOptions needs to know it.
  options.orderGiven = true;
  return true;
}

// Every option, in the order of the help text. A value follows its option
// after a '=' or as the next argument.
const OptionSpec<Options> kOptions[] = {
    {"--pauses", Takes::kValue, "--pauses=fixed|none|SCALE",
     "the pauses before every fetch: the fixed sequence\n"
     "(the default), none, or each pause of it times SCALE,\n"
     "from 0 to 1000, such as 0.1",
     parsePauses},
    {"--stagger", Takes::kNothing, "--stagger",
     "play mode: start the pause sequence at a point derived\n"
     "from USERS, so that users started together do not fetch\n"
     "in the same instant",
     flag<&Options::stagger>},
    {"--keep-going", Takes::kNothing, "--keep-going",
     "go on after a request error; exit with 1 at the end", flag<&Options::keepGoing>},
    {"--max-reply", Takes::kValue, "--max-reply=BYTES",
     "keep and compare replies up to BYTES (up to 1073741824;\n"
     "default 499999, where a longer reply is cut)",
     parseMaxReply},
    {"--requests", Takes::kValue, "--requests FILE",
     "per test, the method, form variables, headers and body\n"
     "of its request, from FILE",
     parseRequests},
    {"--cookies", Takes::kNothing, "--cookies",
     "one cookie store for the whole run (with --flow, one\n"
     "for each visit)",
     flag<&Options::cookies>},
    {"--flow", Takes::kNothing, "--flow",
     "play mode: each iteration is one visit of the whole\n"
     "workspace in its order, test by test",
     flag<&Options::flow>},
    {"--compressed", Takes::kNothing, "--compressed",
     "ask for compressed replies and compare them decoded", flag<&Options::compressed>},
    {"--interleave", Takes::kValue, "--interleave=NEW_WORKSPACE",
     "play mode: each test of WORKSPACE and the test of\n"
     "that name in NEW_WORKSPACE as a pair in every iteration",
     parseInterleave},
    {"--order", Takes::kValue, "--order=random|alternate",
     "which side of a pair goes first (default random)", parseOrder},
    {"--progress", Takes::kNothing, "--progress",
     "a progress line on standard error, also off a terminal",
     showProgress<Options::Progress::kOn>},
    {"--quiet", Takes::kNothing, "--quiet", "no progress line",
     showProgress<Options::Progress::kOff>},
    {"--help", Takes::kNothing, "--help, -h", "this text", flag<&Options::help>},
    {"-h", Takes::kNothing, nullptr, nullptr, flag<&Options::help>},
    {"--version", Takes::kNothing, "--version", "the version", flag<&Options::version>},
};

// The column where the help of each option starts.
constexpr size_t kHelpColumn = 23;

}  // namespace

std::string helpText() {
  std::string text =
      "Usage: quenda [OPTIONS] WORKSPACE MODE [ITERATIONS [USERS]]\n"
      "Records and replays the HTTP page requests that WORKSPACE lists, one test a line\n"
      "as NAME,URL.\n"
      "  WORKSPACE   the workspace file; also the prefix of the reply file names\n"
      "  MODE        0 records the expected replies, 1 plays and compares them\n"
      "  ITERATIONS  play mode: how many times each test is replayed (required there)\n"
      "  USERS       play mode: names PerformanceMetrics-USERS.txt (default 1)\n"
      "Options, before the arguments; a value follows its option after = or as the\n"
      "next argument:\n";
  text += optionUsage<Options>(kOptions, kHelpColumn);
  // The "--" marker has no entry in kOptions, so its help line is added by hand.
  appendOptionUsage(text, "--", "end of the options", kHelpColumn);
  return text +
         "Example: quenda --pauses=none tests.txt 1 5\n"
         "Exit codes: 0 the run went through, 1 a usage, request, reply or file error,\n"
         "127 libquenda.so or one of its functions cannot be loaded.\n";
}

std::vector<std::string> helpMismatches() { return usageMismatches<Options>(kOptions); }

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  const std::vector<std::string> args(argv, argv + argc);
  // The copy keeps the program name at 0, so i counts as an index into argv and starts at 1.
  size_t i = 1;
  // One dash and a name is a workspace, such as -x.txt.
  switch (readLeadingOptions<Options>(kOptions, args, i, options, error, [](std::string_view arg) {
    return arg.starts_with("--") || arg == "-h";
  })) {
    case OptionRead::kApplied:
      break;
    case OptionRead::kFailed:
      return false;
    case OptionRead::kUnknown:
      // Here i still stands at the argument that matched no entry, which the message quotes.
      error = "unknown option \"" + args[i] +
              "\"; a workspace whose name begins with -- goes after --";
      return false;
  }
  // Checked after the whole read, so that --order may come before --interleave.
  if (options.orderGiven && !options.interleave) {
    error = "--order is for an interleaved run; give the new side with --interleave=FILE";
    return false;
  }
  // With "quenda -- --w 1" this is 2, the argument after the marker.
  options.firstPositional = static_cast<int>(i);
  return true;
}

bool parseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
  if (!parseOptions(argc, argv, line.options, error)) return false;
  char** positional = argv + line.options.firstPositional;
  // For "quenda --quiet w 1 5", argc is 5 and firstPositional 2, so count is 3: workspace, mode
  // and iterations.
  const int count = argc - line.options.firstPositional;
  if (count >= 1) line.workspace = positional[0];
  if (count >= 4) line.users = positional[3];
  // Without a digit the mode keeps its default, which is record mode, and runnable stays false. A
  // caller must therefore look at runnable before it acts on the mode.
  if (count >= 2 && hasDigit(positional[1])) {
    line.mode = readDecimal(positional[1]);
    // The iterations are read in play mode alone.
    line.runnable = line.mode != kModePlay || (count >= 3 && hasDigit(positional[2]));
    // A negative count such as "-2" is passed on as it is; having a digit is the one demand made
    // here.
    if (line.mode == kModePlay && line.runnable) line.iterations = readDecimal(positional[2]);
  }
  // True also for a command line that makes no run: false is kept for a bad option, which has a
  // message in error.
  return true;
}

uint32_t pacedPause(const Options& options, uint32_t specifiedMillis) {
  switch (options.pauses) {
    case PauseMode::kFixed:
      return specifiedMillis;
    case PauseMode::kNone:
      return 0;
    case PauseMode::kScaled:
      // Rounded to the nearest millisecond: 2232 at a scale of 0.1 is 223.2 and becomes 223.
      return static_cast<uint32_t>(std::lround(specifiedMillis * options.pauseScale));
  }
  // Reached by no enumerator of PauseMode; it gives the function a value on the path after the
  // switch.
  return specifiedMillis;
}

}  // namespace quenda
