/*
 * Turns a HAR recording into the files of a replayable workspace, from the command line. The
 * arguments are parsed into one CommandLine, the recording is read and converted wholly in memory,
 * the resulting files are written, and a summary ends with the command that plays them. The steps
 * report failure by throwing Fatal, which runQuendaHar alone turns into a message and an exit
 * code. Conversion comes before writing, so an unreadable or unconvertible recording leaves no
 * output behind.
 */
#include "har/cli.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "har/har_convert.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/message.h"
#include "util/option_table.h"
#include "util/read_file.h"

namespace quenda::har {
namespace {

// What the option table's handlers and parseCommandLine fill in. When help or version is set,
// harFile and options.workspace may still be empty, so those flags must be looked at first.
struct CommandLine {
  bool help = false;
  bool version = false;
  std::string harFile;
  ConvertOptions options;
};

// Every option, in the order of the usage text.
const OptionSpec<CommandLine> kOptions[] = {
    {"--include", Takes::kValue, "--include REGEX",
     "keep the entries whose URL matches REGEX (RE2), whatever\n"
     "their host or kind",
     [](CommandLine& line, OptionValues values, std::string&) {
       // The pattern is only stored here; it travels to convertHar inside the options.
       line.options.include = values[0];
       return true;
     }},
    {"--help", Takes::kNothing, "--help, -h", "this text",
     [](CommandLine& line, OptionValues, std::string&) { return line.help = true; }},
    {"-h", Takes::kNothing, nullptr, nullptr,
     [](CommandLine& line, OptionValues, std::string&) { return line.help = true; }},
    {"--version", Takes::kNothing, "--version", "the version",
     [](CommandLine& line, OptionValues, std::string&) { return line.version = true; }},
};

// The column where the help of each option starts.
constexpr size_t kHelpColumn = 19;

// Goes to standard output for --help, but to standard error when the number of arguments is wrong.
std::string usageText() {
  return "Usage: quenda-har [--include REGEX] [--] FILE.har [WORKSPACE]\n"
         "Turns a browser's HAR recording into a workspace (WORKSPACE, by default FILE.txt),\n"
         "a request file WORKSPACE.requests for what is not a plain GET (the values that\n"
         "replies hand out carried by captures), and an expected reply and its head per\n"
         "test, in the current directory.\n" +
         optionUsage<CommandLine>(kOptions, kHelpColumn);
}

// Drops the directory, so the default workspace lands in the current directory: "logs/shop.har"
// gives "shop.txt". The suffix match is case-sensitive, so "shop.HAR" gives "shop.HAR.txt", and a
// file named just ".har" keeps its name and gives ".har.txt".
std::string defaultWorkspace(const std::string& har) {
  std::string name = std::filesystem::path(har).filename().string();
  if (name.size() > 4 && name.ends_with(".har")) name.resize(name.size() - 4);
  return name + ".txt";
}

// The options up to the first other argument, then the HAR file and the
// workspace; --help and --version end the reading where they stand.
CommandLine parseCommandLine(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  CommandLine line;
  // Starts behind the program name; after the reading, i is the index of the first argument that
  // is not an option.
  size_t i = 1;
  std::string error;
  switch (readLeadingOptions<CommandLine>(
      kOptions, args, i, line, error, [](std::string_view arg) { return arg.starts_with("-"); },
      [](const CommandLine& read) { return read.help || read.version; })) {
    case OptionRead::kApplied:
      break;
    case OptionRead::kFailed:
      throw Fatal(1, error);
    case OptionRead::kUnknown:
      throw Fatal(1, "unknown option \"" + args[i] + "\"; see quenda-har --help");
  }
  // Must come before the count of arguments, since "--help" alone names no HAR file.
  if (line.help || line.version) return line;
  const size_t left = args.size() - i;
  if (left < 1 || left > 2) {
    std::cerr << usageText() << std::flush;
    // Carries no message, because the usage text has already been printed; runQuendaHar then adds
    // nothing to it.
    throw Fatal(1);
  }
  line.harFile = args[i];
  line.options.workspace = left == 2 ? args[i + 1] : defaultWorkspace(line.harFile);
  return line;
}

Conversion convert(const CommandLine& line) {
  std::string text, error;
  if (!readFileBytes(line.harFile, text, error))
    throw Fatal(1, "cannot read '" + line.harFile + "': " + error);
  Conversion conversion;
  if (!convertHar(text, line.harFile, line.options, conversion, error)) throw Fatal(1, error);
  return conversion;
}

// Stops at the first file that fails; files written before it stay in place.
void writeFiles(const Conversion& conversion) {
  std::string error;
  for (const auto& [name, bytes] : conversion.files) {
    if (!writeFileAtomically(name, bytes, "", error))
      throw Fatal(1, "cannot write '" + name + "': " + error +
                         "; check that the directory exists, is writable and has space");
  }
}

// What was made, what was left out and why, and the command line to play it.
void printSummary(const Conversion& conversion, const ConvertOptions& options) {
  std::cout << "quenda-har: " << conversion.tests << " tests in " << options.workspace;
  if (!conversion.requestFile.empty())
    std::cout << ", " << conversion.withRequest << " of them with a request in "
              << conversion.requestFile;
  std::cout << "\n";
  if (!conversion.leftOut.empty()) {
    std::cout << "quenda-har: left out:";
    // Only the first reason follows a space, later ones a comma: counts 12 and 3 print as "12 A, 3
    // B".
    const char* separator = " ";
    for (const auto& [reason, count] : conversion.leftOut) {
      std::cout << separator << count << " " << reason;
      separator = ", ";
    }
    std::cout << " (keep them with --include REGEX)\n";
  }
  if (conversion.followedRedirects > 0)
    std::cout << "quenda-har: redirect targets fetched with the request that led to them: "
              << conversion.followedRedirects << "\n";
  // The two counts differ when one captured value is sent more than once: 1 capture carried 3
  // times prints "1 value" and "3 later request values".
  if (conversion.captures > 0)
    std::cout << "quenda-har: captures: " << conversion.captures
              << (conversion.captures == 1 ? " value" : " values")
              << " that a reply hands out, taken from it in the replay and sent by "
              << conversion.carried << " later request "
              << (conversion.carried == 1 ? "value" : "values") << "\n";
  for (const Variable& variable : conversion.variables)
    std::cout << "quenda-har: set " << variable.name << " before a run: " << variable.what << "\n";
  // A recording is one visit: its tests play in its order, each iteration a
  // visit of its own, so that what a reply hands out reaches the requests
  // after it.
  std::cout << "quenda-har: play with: quenda --flow";
  // These flags follow from what the conversion found, so the printed command asks only for what
  // this recording needs.
  if (!conversion.requestFile.empty()) std::cout << " --requests " << conversion.requestFile;
  if (conversion.setsCookies) std::cout << " --cookies";
  if (conversion.compressed) std::cout << " --compressed";
  std::cout << " " << options.workspace << " 1 1" << std::endl;
}

}  // namespace

// The qualifier is needed to name the shared template, which this function's own name hides inside
// har.
std::vector<std::string> usageMismatches() {
  return quenda::usageMismatches<CommandLine>(kOptions);
}

// Returns 0 on success and the code of a Fatal otherwise; exceptions of other types pass through
// to the caller.
int runQuendaHar(int argc, char** argv) {
  try {
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.help) {
      std::cout << usageText() << std::flush;
    } else if (line.version) {
      std::cout << "quenda-har " << QUENDA_VERSION << std::endl;
    } else {
      const Conversion conversion = convert(line);
      writeFiles(conversion);
      printSummary(conversion, line.options);
    }
    return 0;
  } catch (const Fatal& e) {
    if (!e.message().empty()) printError("quenda-har", e.message());
    return e.code();
  }
}

}  // namespace quenda::har
