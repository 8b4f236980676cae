#include "runner/options.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace quenda {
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

}  // namespace

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--progress") {
      options.progress = Options::Progress::kOn;
    } else if (arg == "--quiet") {
      options.progress = Options::Progress::kOff;
    } else if (arg == "--cookies") {
      options.cookies = true;
    } else if (arg == "--requests" || arg.starts_with("--requests=")) {
      if (arg == "--requests") {
        if (i + 1 >= argc) {
          error = "--requests takes the name of a request file";
          return false;
        }
        options.requestFile = argv[++i];
      } else {
        options.requestFile = std::string(arg.substr(std::strlen("--requests=")));
      }
      if (options.requestFile.empty()) {
        error = "--requests takes the name of a request file";
        return false;
      }
    } else if (arg.starts_with("--pauses=")) {
      std::string_view value = arg.substr(std::strlen("--pauses="));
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
    } else if (arg.starts_with("--interleave=")) {
      std::string_view value = arg.substr(std::strlen("--interleave="));
      if (value.empty()) {
        error = "--interleave takes the new side's workspace file, as --interleave=new.txt";
        return false;
      }
      options.interleave = std::string(value);
    } else if (arg.starts_with("--order=")) {
      std::string_view value = arg.substr(std::strlen("--order="));
      if (value == "random") {
        options.order = Options::Order::kRandom;
      } else if (value == "alternate") {
        options.order = Options::Order::kAlternate;
      } else {
        error = "--order takes random or alternate, not \"" + std::string(value) + "\"";
        return false;
      }
      options.orderGiven = true;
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
