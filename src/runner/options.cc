#include "runner/options.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "runner/decimal.h"

namespace quenda {

const char* const kHelpText =
    "Usage: quenda [OPTIONS] WORKSPACE MODE [ITERATIONS [USERS]]\n"
    "Records and replays the HTTP page requests that WORKSPACE lists, one test a line\n"
    "as NAME,URL.\n"
    "  WORKSPACE   the workspace file; also the prefix of the reply file names\n"
    "  MODE        0 records the expected replies, 1 plays and compares them\n"
    "  ITERATIONS  play mode: how many times each test is replayed (required there)\n"
    "  USERS       play mode: names PerformanceMetrics-USERS.txt (default 1)\n"
    "Options, before the arguments:\n"
    "  --pauses=fixed       the fixed pause sequence before every fetch (the default)\n"
    "  --pauses=none        no pauses\n"
    "  --pauses=SCALE       every pause times SCALE, from 0 to 1000, such as 0.1\n"
    "  --keep-going         go on after a request error; exit with 1 at the end\n"
    "  --max-reply=BYTES    keep and compare replies up to BYTES (up to 1073741824;\n"
    "                       default 499999, where a longer reply is cut)\n"
    "  --requests FILE      per test, the method, form variables, headers and body\n"
    "                       of its request, from FILE\n"
    "  --cookies            one cookie store for the whole run (with --flow, for\n"
    "                       each visit)\n"
    "  --flow               play mode: each iteration is one visit of the whole\n"
    "                       workspace in its order, test by test\n"
    "  --compressed         ask for compressed replies and compare them decoded\n"
    "  --interleave=NEW_WORKSPACE  play mode: each test of WORKSPACE and the test of\n"
    "                       that name in NEW_WORKSPACE as a pair in every iteration\n"
    "  --order=random|alternate  which side of a pair goes first (default random)\n"
    "  --progress           a progress line on standard error, also off a terminal\n"
    "  --quiet              no progress line\n"
    "  --                   end of the options\n"
    "  --help, -h           this text\n"
    "  --version            the version\n"
    "Example: quenda --pauses=none tests.txt 1 5\n"
    "Exit codes: 0 the run went through, 1 a usage, request, reply or file error.\n";

namespace {

// A scale of the pauses: a plain non-negative decimal number such as 0.1 or
// 2; nothing after it. Parsed without the locale, so "0,5" is refused
// rather than read as 0.
bool parseScale(std::string_view text, double& scale) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), scale,
                                   std::chars_format::fixed);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(scale) &&
         scale >= 0 && scale <= 1000;
}

// A --max-reply value: a plain decimal count of bytes.
bool parseBytes(std::string_view text, int64_t& bytes) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  return !text.empty() && text.front() != '-' && ec == std::errc() &&
         end == text.data() + text.size();
}

// Whether a decimal argument holds any digit.
bool hasDigit(const char* text) {
  for (; *text; ++text)
    if (*text >= '0' && *text <= '9') return true;
  return false;
}

// An option without a value; false when `arg` is none of them.
bool parseFlag(std::string_view arg, Options& options) {
  if (arg == "-h" || arg == "--help") {
    options.help = true;
  } else if (arg == "--version") {
    options.version = true;
  } else if (arg == "--progress") {
    options.progress = Options::Progress::kOn;
  } else if (arg == "--quiet") {
    options.progress = Options::Progress::kOff;
  } else if (arg == "--stagger") {
    options.stagger = true;
  } else if (arg == "--keep-going") {
    options.keepGoing = true;
  } else if (arg == "--cookies") {
    options.cookies = true;
  } else if (arg == "--flow") {
    options.flow = true;
  } else if (arg == "--compressed") {
    options.compressed = true;
  } else {
    return false;
  }
  return true;
}

bool parseMaxReply(std::string_view value, Options& options, std::string& error) {
  if (parseBytes(value, options.maxReply) && options.maxReply >= 1 &&
      options.maxReply <= kMaxReplyLimit)
    return true;
  error = "--max-reply takes a number of bytes from 1 to " + std::to_string(kMaxReplyLimit) +
          " (1 GiB), not \"" + std::string(value) + "\"";
  return false;
}

bool parseRequests(std::string_view value, Options& options, std::string& error) {
  options.requestFile = std::string(value);
  if (!value.empty()) return true;
  error = "--requests takes the name of a request file";
  return false;
}

bool parsePauses(std::string_view value, Options& options, std::string& error) {
  if (value == "fixed") {
    options.pauses = PauseMode::kFixed;
  } else if (value == "none") {
    options.pauses = PauseMode::kNone;
  } else if (parseScale(value, options.pauseScale)) {
    options.pauses = PauseMode::kScaled;
  } else {
    error = "--pauses takes fixed, none or a factor from 0 to 1000 such as 0.1, not \"" +
            std::string(value) + "\"";
    return false;
  }
  return true;
}

bool parseInterleave(std::string_view value, Options& options, std::string& error) {
  if (value.empty()) {
    error = "--interleave takes the new side's workspace file, as --interleave=new.txt";
    return false;
  }
  options.interleave = std::string(value);
  return true;
}

bool parseOrder(std::string_view value, Options& options, std::string& error) {
  if (value == "random") {
    options.order = Options::Order::kRandom;
  } else if (value == "alternate") {
    options.order = Options::Order::kAlternate;
  } else {
    error = "--order takes random or alternate, not \"" + std::string(value) + "\"";
    return false;
  }
  options.orderGiven = true;
  return true;
}

// The options written as NAME=VALUE.
struct ValueOption {
  std::string_view prefix;
  bool (*parse)(std::string_view value, Options& options, std::string& error);
};
constexpr ValueOption kValueOptions[] = {
    {"--max-reply=", parseMaxReply}, {"--requests=", parseRequests},
    {"--pauses=", parsePauses},      {"--interleave=", parseInterleave},
    {"--order=", parseOrder},
};

}  // namespace

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (parseFlag(arg, options)) continue;
    if (arg == "--requests") {  // also with its value in the next argument
      if (!parseRequests(i + 1 < argc ? argv[++i] : "", options, error)) return false;
      continue;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : kValueOptions)
      if (arg.starts_with(candidate.prefix)) option = &candidate;
    if (option != nullptr) {
      if (!option->parse(arg.substr(option->prefix.size()), options, error)) return false;
    } else if (arg.starts_with("--")) {
      error = "unknown option \"" + std::string(arg) +
              "\"; a workspace whose name begins with -- goes after --";
      return false;
    } else {
      break;
    }
  }
  if (options.orderGiven && !options.interleave) {
    error = "--order is for an interleaved run; give the new side with --interleave=FILE";
    return false;
  }
  options.firstPositional = i;
  return true;
}

bool parseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
  if (!parseOptions(argc, argv, line.options, error)) return false;
  char** positional = argv + line.options.firstPositional;
  const int count = argc - line.options.firstPositional;
  if (count >= 1) line.workspace = positional[0];
  if (count >= 4) line.users = positional[3];
  if (count >= 2 && hasDigit(positional[1])) {
    line.mode = readDecimal(positional[1]);
    // The iterations are read in play mode alone.
    line.runnable = line.mode != kModePlay || (count >= 3 && hasDigit(positional[2]));
    if (line.mode == kModePlay && line.runnable) line.iterations = readDecimal(positional[2]);
  }
  return true;
}

uint32_t pacedPause(const Options& options, uint32_t specifiedMillis) {
  switch (options.pauses) {
    case PauseMode::kFixed:
      return specifiedMillis;
    case PauseMode::kNone:
      return 0;
    case PauseMode::kScaled:
      return static_cast<uint32_t>(std::lround(specifiedMillis * options.pauseScale));
  }
  return specifiedMillis;
}

}  // namespace quenda
