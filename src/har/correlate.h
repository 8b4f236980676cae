// Correlation: a value that a request of the recording sent and an earlier
// reply handed out (a hidden input's value, a meta tag's content, a JSON
// member, a Location, a cookie that it set) becomes a capture of that reply,
// so that the replay sends what the site hands out on this visit, not what it
// handed out to the browser. CSRF tokens, session ids and the ids of new
// records are such values.
//
// The capture comes from the earliest reply that holds the value, with the
// narrowest pattern that finds it there: the hidden input by its name, the
// meta tag by its name, the JSON member by its pointer, the header by its
// name, the cookie by its name. Only values that look handed out rather than
// typed are carried (see looksHandedOut), so that a user name or a page
// number stays as the browser sent it.
#ifndef QUENDA_HAR_CORRELATE_H_
#define QUENDA_HAR_CORRELATE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runfiles/captured_reply.h"

namespace quenda::har {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// What a test's reply offers to the requests after it. The views stay valid
/// while the Correlator is used.
struct ReplyValues {
  std::string_view body;
  std::string_view mimeType;
  /// The final response's headers, in their order.
  const HeaderList* headers = nullptr;
  /// The cookies that the replies of the test's redirect chain set (name, value).
  HeaderList cookies;
};

/// Whether `value` looks handed out by a site (a token, an id) rather than
/// typed or fixed: at least 4 bytes with a digit, or at least 16 bytes; no
/// blank or control byte.
bool looksHandedOut(std::string_view value);

class Correlator {
 public:
  /// Makes the values of test `test`'s reply known to the requests after it.
  void addReply(const std::string& test, const ReplyValues& reply);

  /// "${NAME}" of the capture that gives `value`, from the earliest reply
  /// that holds it; none when no reply does, or the value does not look
  /// handed out.
  std::optional<std::string> reference(std::string_view value);

  /// Whether an earlier reply handed out `value` (as reference would find it).
  bool holds(std::string_view value) const {
    return looksHandedOut(value) && byValue_.count(std::string(value)) != 0;
  }

  /// A Location that an earlier reply gave and that `url` begins with (the
  /// Location resolved against `origin`): `url` with that part as
  /// "${NAME}", or with the origin before it for a Location that is a path.
  std::optional<std::string> referenceInUrl(std::string_view url, std::string_view origin);

  /// A JSON body with every member value (a string or a number, not a key)
  /// that an earlier reply handed out as "${NAME}"; none when no member is
  /// such a value or the body is not JSON.
  std::optional<std::string> referencesInJson(std::string_view body);

  /// Gives the tags that one capture carries a value of (a hidden input of
  /// one name, a meta tag of one name) a capture in every other reply that
  /// holds such a tag, used by no request: the site hands out a value there
  /// too (a form's token on every page), and a captured value is not
  /// compared. Called once, after the last reply and request.
  void captureTheSameTagsElsewhere();

  /// A capture that a test's section holds, with the value it took in the
  /// recording.
  struct Taken {
    std::string name;
    std::string kind;
    std::string argument;
    std::string value;
    /// Where the value stands in the test's reply, as a replay's capture
    /// finds it there; none for a header or a cookie.
    std::optional<CapturePlace> place;
  };
  /// The captures of `test`, in the order of their first use.
  std::vector<Taken> capturesOf(const std::string& test) const;

  /// How many values the requests took from captures, and how many captures.
  int references() const { return references_; }
  std::size_t captures() const { return used_.size(); }

 private:
  struct Source {
    std::string test;
    std::string kind;      // regex, json, header or cookie
    std::string argument;  // the pattern, pointer or name
    std::string name;      // the name it suggests for its capture
    std::string value;
    std::string capture;   // the capture's name once it is used
    std::string tag;       // for a hidden input or a meta tag: its kind and name
    std::size_t begin = 0, end = 0;  // a pattern's: where it finds the value in the reply
  };

  void offer(const std::string& test, std::string kind, std::string argument, std::string name,
             std::string_view value, std::string tag = {}, std::size_t begin = 0,
             std::size_t end = 0);
  void offerTags(const std::string& test, std::string_view body);
  void offerJson(const std::string& test, std::string_view body);
  std::string use(std::size_t source);
  void name(Source& source);

  std::unordered_map<std::string, std::string_view> replies_;  // the body of each test
  std::vector<Source> sources_;
  std::unordered_map<std::string, std::size_t> byValue_;  // the earliest source of a value
  std::vector<std::size_t> locations_;                    // the sources that are Locations
  std::vector<Source> tags_;  // every hidden input and meta tag, whatever its value
  std::vector<std::size_t> used_;                          // in the order of first use
  std::unordered_map<std::string, std::vector<std::size_t>> byTest_;  // the used, by their test
  std::unordered_set<std::string> taken_;                  // capture names
  std::unordered_map<std::string, int> suffixes_;          // the suffixes a base name had
  int references_ = 0;
};

}  // namespace quenda::har

#endif  // QUENDA_HAR_CORRELATE_H_
