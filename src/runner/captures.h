// Values carried from a reply to the requests after it: the captures of the
// request file and the ${NAME} that stand for them.
//
//   [login-page]
//   capture = csrf regex name="csrfmiddlewaretoken" value="([^"]+)"
//   capture = item json /items/0/id
//   capture = next header Location
//   capture = session cookie sessionid
//
// A capture takes its value from its test's reply each time the test is
// fetched: the first group of an RE2 pattern over the body, the member that
// an RFC 6901 JSON pointer names in the body (a string's text, another
// value's compact JSON), a header of the final response, or a cookie of the
// run's store. ${NAME} then stands for the value in the URL, form, headers
// and body of the tests after it (and of the next fetch of the same test).
// A value is what varies from one visit to the next: in the reply it came
// from it is kept and compared as ${NAME}, and a value of kSecretBytes or
// more is a secret of the run, shown as ${NAME} wherever a message or file
// would hold it.
#ifndef QUENDA_RUNNER_CAPTURES_H_
#define QUENDA_RUNNER_CAPTURES_H_

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet.h"
#include "runfiles/captured_reply.h"  // kSecretBytes

namespace re2 {
class RE2;
}

namespace quenda {


struct Capture {
  enum class Kind { kRegex, kJson, kHeader, kCookie };
  std::string name;
  Kind kind = Kind::kRegex;
  std::string argument;  // the pattern, pointer, header or cookie name as written
  std::string where;     // "FILE:LINE", for the messages
  std::shared_ptr<const re2::RE2> regex;  // kRegex
  std::vector<std::string> pointer;       // kJson: its reference tokens, unescaped
};

/// Parses the text after "capture =": NAME KIND ARGUMENT. False with the
/// reason in `error` (a pattern that does not compile or has no group, a
/// pointer that is not one, an unknown kind).
bool parseCapture(std::string_view text, Capture& capture, std::string& error);

/// Whether `name` may be a ${NAME}: letters, digits and _, not a digit first.
bool isVariableName(std::string_view name);

/// A ${NAME} of a capture in a text, at byte `at`.
struct CaptureUse {
  std::size_t at = 0;
  std::string name;
};

/// The ${NAME} in `text` whose NAME is one of `names`.
std::vector<CaptureUse> captureUses(std::string_view text, const std::set<std::string>& names);

/// The values the captures hold in a run. A capture that found nothing
/// leaves its name without a value and with the reason.
class CaptureValues {
 public:
  void clear() { values_.clear(); }
  void set(const std::string& name, std::string value);
  void setMissing(const std::string& name, std::string why);
  /// Null when the name holds no value.
  const std::string* find(const std::string& name) const;
  /// Why `name` holds no value, for the request error of a test that needs it.
  std::string why(const std::string& name) const;

 private:
  struct Value {
    bool found = false;
    std::string text;  // the value, or why there is none
  };
  std::map<std::string, Value> values_;
};

/// `text` with each of `uses` replaced by its value, into `out`. False with
/// the request error in `error` when a value is missing: it names the
/// capture, never sends an empty value.
bool fillCaptures(std::string_view text, const std::vector<CaptureUse>& uses,
                  const CaptureValues& values, std::string& out, std::string& error);

/// Takes the values of `captures` from a fetch of `url` whose reply body is
/// `body` and whose head is `head`, into `values`; a capture that finds
/// nothing (or only an empty text) is left missing. Returns the body as its
/// reply file keeps it: each place a capture found its value, and every other
/// occurrence of a secret value, as ${NAME}; a captured header's value in
/// `head` reads ${NAME} too. The secret values become the run's secrets.
std::string takeCaptures(const std::vector<Capture>& captures, const std::string& testName,
                         std::string_view body, platform::ResponseHead& head,
                         const std::string& url, CaptureValues& values);

}  // namespace quenda

#endif  // QUENDA_RUNNER_CAPTURES_H_
