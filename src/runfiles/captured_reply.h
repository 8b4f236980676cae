// What a reply file keeps of a value that a capture took from its reply:
// the reply as it came, with ${NAME} in the place where the capture found the
// value and, for a value long enough to be a secret, wherever else it stands
// in it. The value varies from one visit to the next, so it is compared as
// ${NAME}. quenda writes its reply files so, and quenda-har the expected
// replies of a browser's recording, so that the two compare.
#ifndef QUENDA_RUNFILES_CAPTURED_REPLY_H_
#define QUENDA_RUNFILES_CAPTURED_REPLY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quenda {

/// A captured value this long or longer is a secret of the run; a shorter
/// one (an id, a count) would, as a secret, hide every such number of the
/// messages.
constexpr std::size_t kSecretBytes = 8;

/// Where a regex capture finds its value in `body`: the first group of
/// `pattern`'s first match. False when the pattern does not match there or
/// its first group holds nothing.
bool findPatternValue(const re2::RE2& pattern, std::string_view body, std::size_t& begin,
                      std::size_t& end);

/// The member that `pointer` names in the JSON text `text` (one that the
/// parser accepts whole): its value (a string's text, another value's
/// compact JSON) and its place in `text` (a string's between its quotes).
/// False when there is none.
bool findJsonMember(std::string_view text, const std::vector<std::string>& pointer,
                    std::string& value, std::size_t& begin, std::size_t& end);

/// Where in a reply a capture found its value.
struct CapturePlace {
  std::size_t begin = 0, end = 0;
  std::string name;
};

/// A value that a capture took, by the capture's name.
struct CapturedValue {
  std::string value;
  std::string name;
};

/// `body` as its reply file keeps it: each of `places` as ${NAME} (one that
/// overlaps an earlier place stays as it is), then every other occurrence of
/// a value of `values` of kSecretBytes or more, the longest first.
std::string replyWithCaptures(std::string_view body, std::vector<CapturePlace> places,
                              std::vector<CapturedValue> values);

/// Every occurrence in `text` of a value of `longestFirst` (sorted by their
/// length, the longest first) of kSecretBytes or more, as ${NAME}.
void showCapturedValues(std::string& text, const std::vector<CapturedValue>& longestFirst);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_CAPTURED_REPLY_H_
