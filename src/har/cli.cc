#include "har/cli.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "har/har_convert.h"
#include "util/atomic_file.h"
#include "util/message.h"
#include "util/read_file.h"

namespace quenda::har {
namespace {

constexpr const char* kUsage =
    "Usage: quenda-har [--include REGEX] [--] FILE.har [WORKSPACE]\n"
    "Turns a browser's HAR recording into a workspace (WORKSPACE, by default FILE.txt),\n"
    "a request file WORKSPACE.requests for what is not a plain GET, and an expected\n"
    "reply per test, in the current directory.\n"
    "  --include REGEX  keep the entries whose URL matches REGEX (RE2), whatever\n"
    "                   their host or kind\n"
    "  --help           this text\n"
    "  --version        the version\n";

void fail(const std::string& text) { printError(std::cerr, "quenda-har", text); }

std::string defaultWorkspace(const std::string& har) {
  std::string name = std::filesystem::path(har).filename().string();
  if (name.size() > 4 && name.ends_with(".har")) name.resize(name.size() - 4);
  return name + ".txt";
}

}  // namespace

int runQuendaHar(int argc, char** argv) {
  ConvertOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << std::flush;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "quenda-har " << QUENDA_VERSION << std::endl;
      return 0;
    }
    if (arg == "--include" || arg.starts_with("--include=")) {
      if (arg == "--include") {
        if (i + 1 >= argc) {
          fail("--include takes a regular expression");
          return 1;
        }
        options.include = argv[++i];
      } else {
        options.include = std::string(arg.substr(10));
      }
    } else if (arg.starts_with("-")) {
      fail("unknown option \"" + std::string(arg) + "\"; see quenda-har --help");
      return 1;
    } else {
      break;
    }
  }
  if (argc - i < 1 || argc - i > 2) {
    std::cerr << kUsage << std::flush;
    return 1;
  }
  const std::string harFile = argv[i];
  options.workspace = argc - i == 2 ? argv[i + 1] : defaultWorkspace(harFile);

  std::string text, error;
  if (!readFileBytes(harFile, text, error)) {
    fail("cannot read '" + harFile + "': " + error);
    return 1;
  }
  Conversion conversion;
  if (!convertHar(text, harFile, options, conversion, error)) {
    fail(error);
    return 1;
  }
  for (const auto& [name, bytes] : conversion.files) {
    if (!writeFileAtomically(name, bytes, "", error)) {
      fail("cannot write '" + name + "': " + error +
           "; check that the directory exists, is writable and has space");
      return 1;
    }
  }

  std::cout << "quenda-har: " << conversion.tests << " tests in " << options.workspace;
  if (!conversion.requestFile.empty())
    std::cout << ", " << conversion.withRequest << " of them with a request in "
              << conversion.requestFile;
  std::cout << "\n";
  if (!conversion.leftOut.empty()) {
    std::cout << "quenda-har: left out:";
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
  for (const Variable& variable : conversion.variables)
    std::cout << "quenda-har: set " << variable.name << " before a run: " << variable.what << "\n";
  std::cout << "quenda-har: play with: quenda";
  if (!conversion.requestFile.empty()) std::cout << " --requests " << conversion.requestFile;
  if (conversion.setsCookies) std::cout << " --cookies";
  std::cout << " " << options.workspace << " 1 1" << std::endl;
  return 0;
}

}  // namespace quenda::har
