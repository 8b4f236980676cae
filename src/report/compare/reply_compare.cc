/*
 * Compares an expected reply with an actual one, as canonical JSON when both sides can be read
 * that way and as plain lines otherwise. replySide() turns bytes into lines and their masked
 * forms; compareReplies() diffs by the masked forms, shows the real lines and, for JSON, lets
 * mergeChangedValues() join the two versions of a value. The vectors of a ReplySide run in
 * parallel, so a line number from a diff also finds the pointer of that line. checkJsonResults()
 * works on a list of result lines instead and counts those that neither the expected reply nor a
 * mask accounts for.
 */
#include "report/compare/reply_compare.h"

#include <algorithm>
#include <unordered_set>

#include "report/compare/canonical_json.h"
#include "util/text.h"

namespace quenda::report {
namespace {

// Within each run of changed lines, a removed and an added line of the same
// pointer become one changed line "POINTER: OLD -> NEW".
void mergeChangedValues(std::vector<Hunk>& hunks, const ReplySide& expected,
                        const ReplySide& actual) {
  // The number is 1-based and must not be 0, so ask the expected side only about deleted lines and
  // the actual side only about added ones. The view points into the side's lines, not into the
  // hunk.
  auto pointerOf = [](const ReplySide& side, size_t number) {
    return std::string_view(side.lines[number - 1]).substr(0, side.pointerLengths[number - 1]);
  };
  for (Hunk& hunk : hunks) {
    std::vector<DiffLine> merged;
    merged.reserve(hunk.lines.size());
    for (size_t i = 0; i < hunk.lines.size();) {
      if (hunk.lines[i].kind == DiffKind::kCommon) {
        merged.push_back(std::move(hunk.lines[i++]));
        continue;
      }
      // A run of changes is its deleted lines from begin to added, then its added lines from added
      // to i.
      size_t begin = i;
      while (i < hunk.lines.size() && hunk.lines[i].kind == DiffKind::kDeleted) ++i;
      size_t added = i;
      while (i < hunk.lines.size() && hunk.lines[i].kind == DiffKind::kAdded) ++i;
      std::vector<bool> used(i - added);
      size_t from = added;  // pairs keep their order on both sides
      for (size_t d = begin; d < added; ++d) {
        DiffLine& del = hunk.lines[d];
        std::string_view pointer = pointerOf(expected, del.oldNumber);
        // Added lines that an earlier pair skipped are not looked at again, so pairs never cross.
        size_t a = from;
        while (a < i && pointerOf(actual, hunk.lines[a].newNumber) != pointer) ++a;
        // No partner: the line stays deleted, and from stays put so that the next deleted line
        // searches the same added lines.
        if (a == i) {
          merged.push_back(std::move(del));
          continue;
        }
        used[a - added] = true;
        from = a + 1;
        // Moving the line away leaves pointer valid, as that views the expected side. The change
        // keeps oldNumber from here and takes newNumber from its partner.
        DiffLine change = std::move(del);
        change.kind = DiffKind::kChanged;
        change.newNumber = hunk.lines[a].newNumber;
        change.text += " -> ";
        // Skips the pointer and ": " of the added line: "/price: 12" and "/price: 14" become
        // "/price: 12 -> 14".
        change.text += std::string_view(hunk.lines[a].text).substr(pointer.size() + 2);
        merged.push_back(std::move(change));
      }
      // Added lines without a partner follow after the deleted and changed lines of the run.
      for (size_t a = added; a < i; ++a)
        if (!used[a - added]) merged.push_back(std::move(hunk.lines[a]));
    }
    // The counts in the hunk header stay right, as a changed line stands for one line of each
    // side.
    hunk.lines = std::move(merged);
  }
}

// A line of a JSON text without its indentation and trailing comma.
std::string_view member(std::string_view line) {
  // Blanks and "\r" go before the comma, and only one comma goes: an indented "a: 1," followed by
  // "\r" gives "a: 1". A blank line gives an empty view.
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  line.remove_prefix(first);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  if (!line.empty() && line.back() == ',') line.remove_suffix(1);
  return line;
}

// The last token of a pointer mask, unescaped, as a member's key is written.
std::string lastKey(const Mask& mask) {
  std::string key;
  // An empty pointer has no last token; the reference then binds to the still empty key and the
  // loop does nothing.
  const std::string& token = mask.pointer->empty() ? key : mask.pointer->back();
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size()) {
      // "~1" stands for "/" and "~0" for "~"; MaskSet::add() has refused any other use of "~".
      key += token[++i] == '0' ? '~' : '/';
    } else {
      key += token[i];
    }
  }
  return key;
}

}  // namespace

// A result line that is a JSON document by itself is compared as a whole with the expected reply.
// Any other line is taken as a piece of a JSON text and looked up by exact member, then by masked
// member, then by the key of a pointer mask.
JsonResults checkJsonResults(const std::vector<std::string>& results, const ReplySide& expectedJson,
                             const std::vector<std::string>& expectedLines, const TestMasks& masks,
                             size_t replays) {
  // These are views into expectedLines, which must stay unchanged while the set is used.
  std::unordered_set<std::string_view> expectedMembers;
  std::unordered_set<std::string> maskedMembers;
  for (const std::string& line : expectedLines) {
    expectedMembers.insert(member(line));
    std::string masked = masks.apply(member(line));
    // Only members that a mask changed are kept, as the others are found by the exact lookup.
    if (masked != member(line)) maskedMembers.insert(std::move(masked));
  }
  std::vector<std::string> keys;
  bool anyKey = false;
  for (const auto& mask : masks.masks())
    if (mask->pointer && !mask->pointer->empty()) {
      if (mask->pointer->back() == "*") anyKey = true;
      keys.push_back("\"" + lastKey(*mask) + "\":");
    }
  JsonResults out;
  std::optional<std::vector<std::string>> firstDocument;
  std::vector<std::string> others;  // the lines not accounted for, masked
  for (const std::string& line : results) {
    if (std::optional<ReplySide> side = replySide(line, masks, true)) {
      if (side->masked != expectedJson.masked) ++out.unexplained;
      // The first document is the reference; one that differs from it after masking shows that the
      // replies vary, whether or not they match the expected one.
      if (!firstDocument)
        firstDocument = side->masked;
      else if (*firstDocument != side->masked)
        out.vary = true;
      continue;
    }
    std::string_view m = member(line);
    if (expectedMembers.count(m)) continue;
    if (std::string masked = masks.apply(m); masked != m && maskedMembers.count(masked)) continue;
    // Compares the quoted key without its colon and allows blanks before the colon, so the key id
    // is found in both "id": 5 and "id" : 5, but not in a bare string "id" that has no colon.
    bool named = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
      if (!m.starts_with(key.substr(0, key.size() - 1))) return false;
      size_t colon = m.find_first_not_of(" \t", key.size() - 1);
      return colon != std::string_view::npos && m[colon] == ':';
    });
    // A last token "*" stands for any key, so any piece that starts with a quote counts as
    // covered.
    if (!named && anyKey && m.starts_with('"')) named = true;
    if (!named) {
      ++out.unexplained;
      others.push_back(masks.apply(line));
    }
  }
  // The lines left over should be the same block once per replay; a number that does not divide
  // evenly means that some replay differed. The max() keeps a replays of 0 from dividing by zero.
  if (!others.empty() && others.size() % std::max<size_t>(replays, 1) != 0) out.vary = true;
  size_t block = others.size() / std::max<size_t>(replays, 1);
  for (size_t i = block; i < others.size() && block > 0; ++i)
    if (others[i] != others[i - block]) out.vary = true;
  return out;
}

// Returns nothing only when json is set and the bytes cannot be read as such; callers may
// dereference the result of a plain split unchecked.
std::optional<ReplySide> replySide(const std::string& bytes, const TestMasks& masks, bool json,
                                   bool scalarsToo, std::vector<size_t>* matches) {
  ReplySide side;
  if (json) {
    std::optional<CanonicalJson> canonical = canonicalJson(bytes, scalarsToo);
    if (!canonical) return std::nullopt;
    side.lines.reserve(canonical->size());
    side.pointerLengths.reserve(canonical->size());
    for (size_t i = 0; i < canonical->size(); ++i) {
      side.lines.emplace_back(canonical->line(i));
      side.pointerLengths.push_back(static_cast<uint32_t>(canonical->pointerLength(i)));
    }
  } else {
    side.lines = splitLines(bytes);
  }
  // Without masks the masked form is a copy, so the diff can use it in either case; matches is
  // left untouched.
  if (masks.empty()) {
    side.masked = side.lines;
  } else {
    side.masked.reserve(side.lines.size());
    for (size_t i = 0; i < side.lines.size(); ++i)
      side.masked.push_back(json ? masks.applyJson(side.lines[i], side.pointerLengths[i], matches)
                                 : masks.apply(side.lines[i], matches));
  }
  return side;
}

ReplyComparison compareReplies(const std::string* expected, const std::string* actual,
                               const TestMasks& masks, CompareMode mode,
                               std::vector<size_t>* matches,
                               std::optional<std::string_view> contentType) {
  ReplyComparison result;
  if (mode == CompareMode::kAuto && expected && actual) {
    bool scalarsToo = contentType && isJsonContentType(*contentType);
    // Counted apart from matches: when only one side can be read as JSON, these counts are dropped
    // and the plain comparison below counts afresh.
    std::vector<size_t> counts;
    std::optional<ReplySide> e = replySide(*expected, masks, true, scalarsToo, &counts);
    std::optional<ReplySide> a;
    // Identical bytes are read and masked once, which is why the counts are doubled below.
    if (e) a = *expected == *actual ? e : replySide(*actual, masks, true, scalarsToo, &counts);
    if (e && a) {
      if (matches) {
        matches->resize(std::max(matches->size(), counts.size()));
        for (size_t i = 0; i < counts.size(); ++i)
          (*matches)[i] += counts[i] * (*expected == *actual ? 2 : 1);
      }
      result.json = true;
      result.expected = std::move(*e);
      result.actual = std::move(*a);
      // When the sides differ only in masked parts, hunks stays empty.
      if (result.expected.masked != result.actual.masked) {
        result.hunks = diffLines(result.expected.lines, result.actual.lines, result.expected.masked,
                                 result.actual.masked);
        mergeChangedValues(result.hunks, result.expected, result.actual);
      }
      return result;
    }
  }
  std::vector<size_t> counts;
  // A missing reply leaves its side without lines, so the whole other side shows as removed or
  // added.
  if (expected) result.expected = *replySide(*expected, masks, false, false, &counts);
  bool same = expected && actual && *expected == *actual;
  if (same)
    result.actual = result.expected;
  else if (actual)
    result.actual = *replySide(*actual, masks, false, false, &counts);
  if (matches) {
    matches->resize(std::max(matches->size(), counts.size()));
    // The same bytes match as often on the actual side.
    for (size_t i = 0; i < counts.size(); ++i) (*matches)[i] += counts[i] * (same ? 2 : 1);
  }
  if (!same)
    result.hunks = diffLines(result.expected.lines, result.actual.lines, result.expected.masked,
                             result.actual.masked);
  return result;
}

}  // namespace quenda::report
