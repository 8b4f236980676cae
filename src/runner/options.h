// quenda's command line: the options, which come before the positional
// arguments, and the positional arguments, read once for the run driver.
// The options change how a run paces itself and what it tells a person on
// standard error, never its standard output, its files or their formats.
#ifndef QUENDA_RUNNER_OPTIONS_H_
#define QUENDA_RUNNER_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

enum class PauseMode { kFixed, kNone, kScaled };

/// The reply bytes a reply file holds unless --max-reply says otherwise.
constexpr int64_t kSpecifiedReplyCapacity = 499999;
/// The most that --max-reply takes: 1 GiB.
constexpr int64_t kMaxReplyLimit = int64_t{1} << 30;

/// What --help shows: the command line, its arguments and every option,
/// from the table that parseOptions reads them by.
std::string helpText();

/// What the help and that table disagree on (util/option_table.h); empty
/// when the help lists exactly the options that the parser takes.
std::vector<std::string> helpMismatches();

struct Options {
  PauseMode pauses = PauseMode::kFixed;  // the fixed sequence, "--pauses=fixed"
  double pauseScale = 1.0;  // with kScaled
  /// Play mode: the pause sequence starts at a point derived from the users
  /// argument, "--stagger".
  bool stagger = false;
  /// Progress on standard error: by default when it is a terminal.
  enum class Progress { kAuto, kOn, kOff } progress = Progress::kAuto;
  /// "--interleave=FILE": play every test of the workspace and the test of
  /// the same name in FILE as a pair in each iteration.
  std::optional<std::string> interleave;
  /// Which side of a pair goes first: drawn anew for every pair, or old and
  /// new in turn ("--order=").
  enum class Order { kRandom, kAlternate } order = Order::kRandom;
  bool orderGiven = false;
  /// After a request error, go on with the next replay and test, and exit
  /// with 1 at the end.
  bool keepGoing = false;
  /// The most reply bytes kept and compared; the specified capacity unless
  /// --max-reply raises it.
  int64_t maxReply = kSpecifiedReplyCapacity;
  /// The request file of --requests: what each test's request carries
  /// beyond its URL; empty for none.
  std::string requestFile;
  /// --cookies: one cookie store for the whole run (with --flow, one per
  /// visit).
  bool cookies = false;
  /// --flow: each iteration is one visit that plays the whole workspace in
  /// its order, rather than every iteration of a test back to back.
  bool flow = false;
  /// --compressed: ask for the codings the network library decodes, and
  /// keep and compare the decoded reply.
  bool compressed = false;
  bool help = false;
  bool version = false;
  /// The index in argv of the first positional argument.
  int firstPositional = 1;
};

/// Reads the options at the start of argv: every argument that begins with
/// "--" (and "-h") up to the first other one, or up to and past "--"; an
/// option's value follows it after '=' or as the next argument. Returns false
/// with a message in `error` for an option it does not know or a bad value.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

constexpr int kModeRecord = 0;
constexpr int kModePlay = 1;

/// quenda's command line, read once: the options, then the positional
/// arguments, which the run driver is given.
struct CommandLine {
  Options options;
  /// Whether the positional arguments make a run: the mode holds a digit,
  /// and in play mode the iterations do too. A word such as "play" would
  /// read as 0 and select record mode, recording over the expected replies.
  /// Without a run there is only the usage text, and no file is touched.
  bool runnable = false;
  /// The workspace file, also the prefix of the reply file names.
  std::string workspace;
  /// kModeRecord, kModePlay, or any other value, which selects neither.
  int mode = kModeRecord;
  /// Play mode: how many times each test is replayed; 0 otherwise.
  int iterations = 0;
  /// Names the metrics and replay records files: "1" when not given.
  std::string users = "1";
};

/// The options (parseOptions), then the positional arguments as decimal
/// numbers where they are (runner/decimal.h). Returns false with a message
/// in `error` for a bad option.
bool parseCommandLine(int argc, char** argv, CommandLine& line, std::string& error);

/// A pause of the fixed sequence as the options make it, in milliseconds.
uint32_t pacedPause(const Options& options, uint32_t specifiedMillis);

}  // namespace quenda

#endif  // QUENDA_RUNNER_OPTIONS_H_
