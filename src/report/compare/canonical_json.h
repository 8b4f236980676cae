// A JSON reply in a form that compares what it says, not how it was written:
// one line per scalar, each prefixed by its JSON Pointer, the keys of every
// object in sorted order. Reordered keys and changed whitespace then make no
// changed line, and a changed value makes one that names where it is:
//
//   /items/3/price: 12
//   /items/3/title: "Teapot"
//   /tags: []
#ifndef QUENDA_REPORT_COMPARE_CANONICAL_JSON_H_
#define QUENDA_REPORT_COMPARE_CANONICAL_JSON_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenda::report {

/// The canonical lines of one JSON document, held in one buffer (a reply of
/// many small values would cost a string object per line otherwise).
class CanonicalJson {
 public:
  size_t size() const { return order_.size(); }
  /// The i-th line in canonical order: "POINTER: VALUE".
  std::string_view line(size_t i) const;
  /// How many bytes of line(i) are its pointer (escaped as JSON Pointer
  /// does: "~0" for "~", "~1" for "/"; "" is the whole document).
  size_t pointerLength(size_t i) const;
  std::vector<std::string> lines() const;
  /// Where line(i) stands in the text that holds every line: its offset
  /// and length.
  std::pair<size_t, size_t> span(size_t i) const;
  /// Moves that text out, for views into it to outlive this; line() is void
  /// after.
  std::string takeText() { return std::move(text_); }

 private:
  friend class CanonicalBuilder;
  std::string text_;            // every line, in document order, back to back
  std::vector<size_t> starts_;  // where each line starts in text_; one more at the end
  std::vector<uint32_t> pointerLengths_;
  std::vector<uint32_t> order_;  // document-order line numbers in canonical order
};

/// The canonical form of `bytes` when they are one JSON document (blanks
/// around it allowed), else nothing. Without `scalarsToo` a document that is
/// a single number, string, true, false or null is refused too: a reply of
/// "42" is better compared as the line it is. Numbers keep the text they were
/// written with, so that no digit is lost to rounding; strings are written
/// as JSON strings.
std::optional<CanonicalJson> canonicalJson(std::string_view bytes, bool scalarsToo = false);

/// Whether canonicalJson(bytes, scalarsToo) gives lines, found without making
/// them.
bool isCanonicalJson(std::string_view bytes, bool scalarsToo = false);

/// Takes a canonical line and the length of its pointer.
using CanonicalLineVisitor = std::function<void(std::string_view line, size_t pointerLength)>;

/// Each line of the canonical form of `bytes`, as canonicalJson gives it,
/// handed to `visit` as it is made, in the order of the document (not
/// sorted), none of them held: for a reply that is looked at once. False,
/// and no line, where canonicalJson gives nothing.
bool forEachCanonicalLine(std::string_view bytes, const CanonicalLineVisitor& visit,
                          bool scalarsToo = false);

/// Whether a Content-Type header value names JSON: application/json or
/// application/SOMETHING+json, in any case, parameters (";charset=...")
/// allowed.
bool isJsonContentType(std::string_view contentType);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_COMPARE_CANONICAL_JSON_H_
