// The comparison of a test's expected reply with an actual reply, after the
// masks: line by line, or, for a JSON reply, as canonical JSON (see
// canonical_json.h), where a changed value is one changed line that names
// its pointer.
#ifndef QUENDA_REPORT_COMPARE_REPLY_COMPARE_H_
#define QUENDA_REPORT_COMPARE_REPLY_COMPARE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/compare/line_diff.h"
#include "report/compare/line_views.h"
#include "report/compare/masks.h"

namespace quenda::report {

enum class CompareMode {
  kAuto,   // as JSON when the replies are JSON, else by lines
  kLines,  // always by lines
};

/// One side of a comparison: its lines as shown and, masked, as compared.
/// The lines are views into one text per side (a reply of hundreds of
/// thousands of small values would cost a string object a line otherwise),
/// which copies of the side share.
struct ReplySide {
  LineViews lines;
  /// The lines as compared: `lines` themselves when no mask applies (a reply
  /// of hundreds of thousands of lines is not held twice), else `masked`.
  const LineViews& compared() const { return maskApplied ? masked : lines; }
  LineViews masked;  // when maskApplied: into maskedText, or into text where no mask changed one
  bool maskApplied = false;
  std::vector<uint32_t> pointerLengths;  // per line, when compared as JSON
  std::shared_ptr<const std::string> text, maskedText;  // what the views point into
};

struct ReplyComparison {
  bool json = false;  // compared as canonical JSON
  ReplySide expected, actual;
  std::vector<Hunk> hunks;  // none when the sides are equal after the masks
};

/// Compares `expected` with `actual` (either absent: a side without lines).
/// With kAuto they are compared as canonical JSON when both are one JSON
/// document: an object or array, or any JSON value when `contentType` (the
/// expected reply's Content-Type, when known) names JSON. A reply that does
/// not parse is compared by lines. The masks' matches on both sides are
/// added to `matches` (one count per mask) when given.
ReplyComparison compareReplies(std::optional<std::string_view> expected,
                               std::optional<std::string_view> actual, const TestMasks& masks,
                               CompareMode mode, std::vector<size_t>* matches = nullptr,
                               std::optional<std::string_view> contentType = std::nullopt);
/// The same for replies held in strings (a null pointer: absent).
inline ReplyComparison compareReplies(const std::string* expected, const std::string* actual,
                                      const TestMasks& masks, CompareMode mode,
                                      std::vector<size_t>* matches = nullptr,
                                      std::optional<std::string_view> contentType = std::nullopt) {
  auto view = [](const std::string* s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  return compareReplies(view(expected), view(actual), masks, mode, matches, contentType);
}

/// The lines of one reply as compareReplies takes them when `json` (its
/// canonical lines; nothing when it is not JSON) or not (its lines).
std::optional<ReplySide> replySide(std::string_view bytes, const TestMasks& masks, bool json,
                                   bool scalarsToo = false, std::vector<size_t>* matches = nullptr);

/// How many of a JSON test's results lines the comparison as JSON does not
/// account for. The runner compares by line, so a reply whose keys came in
/// another order gives results lines though nothing changed. A results line
/// is accounted for when it is a whole reply (a reply of one line) that,
/// compared as JSON after the masks, equals the expected one
/// (`expectedJson`); or a line of a reply written over several lines that,
/// without its trailing comma, is a line of the expected reply
/// (`expectedLines`) moved, one that the patterns make equal to one, or a
/// member "KEY": VALUE whose key a pointer mask ends with.
struct JsonResults {
  size_t unexplained = 0;
  /// Whether the replays differed from each other in what they say: whole
  /// replies that differ after the masks, or lines that are not accounted
  /// for and do not repeat alike for every replay.
  bool vary = false;
};
/// A reply already compared: its bytes and its side, as JSON. A results
/// line that is the whole of it is not parsed again.
struct KnownReply {
  std::string_view bytes;
  const ReplySide* side = nullptr;
};
JsonResults checkJsonResults(const std::vector<std::string_view>& results,
                             const ReplySide& expectedJson,
                             const std::vector<std::string_view>& expectedLines,
                             const TestMasks& masks, size_t replays, KnownReply actual = {});

/// Whether the results line `line` is the whole of `reply`: a reply of one
/// line, as its file holds it (with its line end, or none).
bool isWholeReply(std::string_view line, std::string_view reply);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_COMPARE_REPLY_COMPARE_H_
