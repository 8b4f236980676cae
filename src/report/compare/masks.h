// Masks for the dynamic parts of a reply (a visitor counter, a date, a
// session id): regular expressions whose every match is replaced by one
// placeholder on both sides before lines are compared, so that "visitor 2"
// against "visitor 7" is no change, while any other change on the line still
// is one.
//
// The patterns are RE2's, whose matching time is linear in the input: a
// pattern from a file cannot make the report hang on a large reply. They
// match bytes (RE2's Latin-1 mode), so that they work on any reply, valid
// UTF-8 or not.
#ifndef QUENDA_REPORT_COMPARE_MASKS_H_
#define QUENDA_REPORT_COMPARE_MASKS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace re2 {
class RE2;
}

namespace quenda::report {

/// What every match becomes: bytes that no pattern's own text makes on one
/// side only, as both sides get the same.
constexpr std::string_view kMaskPlaceholder = "\x1f#\x1f";

/// A pattern "@/items/*/id" names a JSON Pointer instead: in a reply
/// compared as JSON it masks the value at that place, and every value below
/// it; "*" stands for any one key or index.
constexpr std::string_view kPointerMaskPrefix = "@/";

struct Mask {
  std::string pattern;
  std::optional<std::vector<std::string>> pointer;  // the tokens of a pointer mask, escaped
  std::optional<std::string> test;  // the one test it is for; none for every test
  std::string source;               // "--ignore", "--ignore-for" or "FILE:LINE"
  std::shared_ptr<const re2::RE2> regex;  // none for a pointer mask

  /// Whether a pointer mask covers `pointer` (escaped, as a canonical JSON
  /// line begins).
  bool coversPointer(std::string_view pointer) const;
};

/// The masks of one test, in the order given.
class TestMasks {
 public:
  TestMasks() = default;
  explicit TestMasks(std::vector<std::shared_ptr<const Mask>> masks) : masks_(std::move(masks)) {}

  bool empty() const { return masks_.empty(); }
  const std::vector<std::shared_ptr<const Mask>>& masks() const { return masks_; }

  /// `line` with every match of every mask replaced by kMaskPlaceholder;
  /// the number of replacements is added to `matches` (one count per mask,
  /// sized to masks() on first use) when given.
  std::string apply(std::string_view line, std::vector<size_t>* matches = nullptr) const;

  /// The same for a canonical JSON line whose first `pointerLength` bytes
  /// are its pointer: a pointer mask that covers it replaces the value, and
  /// the patterns apply to the whole line.
  std::string applyJson(std::string_view line, size_t pointerLength,
                        std::vector<size_t>* matches = nullptr) const;

 private:
  std::vector<std::shared_ptr<const Mask>> masks_;
};

class MaskSet {
 public:
  /// Adds `pattern`, for every test or for `test` only. Returns false with a
  /// message naming the pattern and `source` when RE2 refuses it.
  bool add(const std::string& pattern, std::optional<std::string> test, const std::string& source,
           std::string& error);

  /// Adds the patterns of a mask file: one pattern a line, taken as it is
  /// (only a "\r" before the line end is dropped); a line that starts with
  /// "#" is a comment and a line of blanks only is skipped. A line "[TEST]"
  /// starts a section: the patterns after it are for that test only, until
  /// the next section. Patterns before the first section are for every test.
  bool addFile(std::string_view text, const std::string& fileName, std::string& error);

  bool empty() const { return masks_.empty(); }
  const std::vector<std::shared_ptr<const Mask>>& all() const { return masks_; }

  /// The masks for the test with `key` (and, when the workspace is known,
  /// `name`): those for every test and those whose test is the key, the key
  /// as the table shows it, or the name.
  TestMasks forTest(const std::string& key, const std::optional<std::string>& name) const;

  /// The tests named by masks that none of `keys` (nor `names`) matches.
  std::vector<std::string> unmatchedTests(
      const std::vector<std::string>& keys,
      const std::vector<std::optional<std::string>>& names) const;

 private:
  // Shared with the TestMasks made from them, which may outlive the set.
  std::vector<std::shared_ptr<const Mask>> masks_;
  // Where the masks of each named test are in masks_, and those for every
  // test: a learned file holds masks for thousands of tests.
  std::unordered_map<std::string, std::vector<size_t>> byTest_;
  std::vector<size_t> forEveryTest_;
};

/// `pattern` compiled as every mask is (bytes, see above); check ok() for
/// whether RE2 took it.
std::shared_ptr<const re2::RE2> compileMask(const std::string& pattern);

/// `text` quoted for a POSIX shell when it needs quoting.
std::string shellQuote(std::string_view text);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_COMPARE_MASKS_H_
