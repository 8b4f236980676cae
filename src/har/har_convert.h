// The conversion of a HAR 1.2 file (a browser's recording of a visit) into a
// workspace, a request file for what is not a plain GET, and the expected
// reply of each test from the content that the browser stored, so that the
// golden replies are what the browser saw.
//
// Kept: the entries of the first entry's host (scheme, host and port) that
// are pages, not images, scripts or styles, unless the include pattern
// matches their URL. A redirect that the browser followed is one test: the
// request that led to it, with the reply of the chain's last entry, as the
// replay follows it too.
//
// Credentials are never copied: an Authorization header, a cookie that no
// reply of the recording set (one that a reply did set comes back in the run's
// cookie store), and a form field whose name tells a secret (a password, a
// key or token, a PIN or one-time code) get ${NAME} in the request file.
#ifndef QUENDA_HAR_HAR_CONVERT_H_
#define QUENDA_HAR_HAR_CONVERT_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenda::har {

struct ConvertOptions {
  /// The workspace file's name, also the prefix of the reply files.
  std::string workspace;
  /// An RE2 pattern: entries whose URL it matches are kept whatever their
  /// host or kind. Empty for none.
  std::string include;
};

/// An environment variable that the request file takes, and what it stands for.
struct Variable {
  std::string name;
  std::string what;
};

struct Conversion {
  /// The files to write, by name, in the order to write them.
  std::vector<std::pair<std::string, std::string>> files;
  std::string requestFile;  // its name, empty when no test needs one
  int tests = 0;
  int withRequest = 0;  // the tests of the request file
  /// What was left out, by reason, with the number of entries.
  std::map<std::string, int> leftOut;
  int followedRedirects = 0;  // entries that a redirect led to, fetched with it
  std::vector<Variable> variables;
  bool setsCookies = false;  // a kept reply set a cookie: replay with --cookies
  bool compressed = false;   // a kept reply came compressed: replay with --compressed
  int captures = 0;  // values that a reply hands out, taken from it by a capture
  int carried = 0;   // the places in later requests where they stand
};

/// Converts the text of a HAR file. `fileName` names it in errors, which
/// name the entry at fault ("visit.har: entry 3 (http://...): ..."), never
/// a credential. Returns false with `error` set.
bool convertHar(std::string_view text, const std::string& fileName, const ConvertOptions& options,
                Conversion& conversion, std::string& error);

/// A test name for a URL path: letters, digits, '.', '_' and '-', the slashes
/// as '-'; "index" for the root.
std::string testNameOfPath(std::string_view path);

}  // namespace quenda::har

#endif  // QUENDA_HAR_HAR_CONVERT_H_
