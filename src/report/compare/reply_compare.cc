#include "report/compare/reply_compare.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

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

// JSON text without the white space between its tokens: the same document
// in any layout gives the same bytes, its strings kept as written.
std::string withoutLayout(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// The brackets of a JSON text outside its strings: how many stay open at
// its end, the deepest it goes, whether one closes what nothing opened
// (counted from no depth on) and whether a string is left open.
struct Brackets {
  size_t open = 0, deepest = 0;
  bool closedUnopened = false, inString = false;
};

Brackets scanBrackets(std::string_view text) {
  Brackets b;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (b.inString) {
      if (c == '\\') ++i;
      else if (c == '"') b.inString = false;
    } else if (c == '"') {
      b.inString = true;
    } else if (c == '{' || c == '[') {
      b.deepest = std::max(b.deepest, ++b.open);
    } else if (c == '}' || c == ']') {
      if (b.open == 0) b.closedUnopened = true;
      else --b.open;
    }
  }
  return b;
}

// Whether `fragment`, a line of a JSON text without its layout and its
// trailing comma, stands in `document` (without its layout) as whole
// tokens: a member or value begins after "{", "[", "," or ":" and ends
// before ",", "]" or "}"; a line that opens an object or array may be
// followed by anything, one that closes one may follow anything.
bool isFragmentOf(std::string_view document, std::string_view fragment) {
  if (fragment.empty()) return true;
  bool opens = fragment.back() == '{' || fragment.back() == '[';
  bool closes = fragment.front() == '}' || fragment.front() == ']';
  // A line of a pretty layout is whole members: what it opens it closes,
  // but for one bracket that it opens at its end or closes at its start. A
  // piece of a reply that broke off is not.
  std::string_view inner = fragment.substr(closes ? 1 : 0);
  if (opens && !inner.empty()) inner.remove_suffix(1);
  const Brackets brackets = scanBrackets(inner);
  if (brackets.closedUnopened || brackets.open != 0 || brackets.inString) return false;
  for (size_t at = document.find(fragment); at != std::string_view::npos;
       at = document.find(fragment, at + 1)) {
    size_t end = at + fragment.size();
    bool before = closes || at == 0 || std::string_view("{[,:").find(document[at - 1]) !=
                                           std::string_view::npos;
    bool after = opens || end == document.size() ||
                 std::string_view(",]}").find(document[end]) != std::string_view::npos;
    if (before && after) return true;
  }
  return false;
}

// How deep a JSON text nests its objects and arrays, outside its strings.
size_t nesting(std::string_view text) { return scanBrackets(text).deepest; }

// Every value and member of a JSON document in one canonical form (keys
// sorted, no white space), to look a line of another layout up in: a line
// that holds a whole value or member, in any key order, is found. The forms
// are written by recursion, one call a level: a document or line nested
// deeper than any reply a site means (a hostile one of hundreds of thousands
// of brackets would end the report on a full stack) has no pieces, and its
// lines stay unexplained.
class DocumentPieces {
 public:
  static constexpr size_t kMostNesting = 512;

  explicit DocumentPieces(std::string_view document) : document_(document) {}

  bool has(std::string_view line) {
    if (!built_) build();
    if (pieces_.empty() || nesting(line) > kMostNesting) return false;
    using json = nlohmann::json;
    json value = json::parse(line, nullptr, false);
    if (!value.is_discarded()) return pieces_.count(value.dump()) > 0;
    std::string wrapped = "{" + std::string(line) + "}";
    json member = json::parse(wrapped, nullptr, false);
    if (member.is_discarded() || !member.is_object() || member.size() != 1) return false;
    return pieces_.count(json(member.begin().key()).dump() + ":" + member.begin().value().dump()) > 0;
  }

 private:
  void build() {
    built_ = true;
    if (nesting(document_) > kMostNesting) return;
    nlohmann::json document = nlohmann::json::parse(document_, nullptr, false);
    if (!document.is_discarded()) add(document);
  }
  void add(const nlohmann::json& value) {
    pieces_.insert(value.dump());
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        pieces_.insert(nlohmann::json(it.key()).dump() + ":" + it.value().dump());
        add(it.value());
      }
    } else if (value.is_array()) {
      for (const nlohmann::json& item : value) add(item);
    }
  }

  std::string_view document_;
  bool built_ = false;
  std::unordered_set<std::string> pieces_;
};

// What the results lines that are no whole reply are looked up in: the
// expected reply's lines as members, masked, and as one document without
// its layout. Made when first asked for: a test whose results lines are all
// whole replies (a JSON reply of one line) needs none of it.
class ExpectedText {
 public:
  ExpectedText(const std::vector<std::string_view>& lines, const TestMasks& masks)
      : lines_(lines), masks_(masks) {}

  bool hasMember(std::string_view m) {
    members();
    return members_.count(m) > 0;
  }
  bool hasMaskedMember(const std::string& masked) {
    members();
    return maskedMembers_.count(masked) > 0;
  }
  const std::string& document() {
    if (!document_) {
      document_.emplace();
      for (std::string_view line : lines_) *document_ += withoutLayout(line);
    }
    return *document_;
  }
  DocumentPieces& pieces() {
    if (!pieces_) pieces_.emplace(document());
    return *pieces_;
  }

 private:
  void members() {
    if (membersMade_) return;
    membersMade_ = true;
    for (std::string_view line : lines_) {
      members_.insert(member(line));
      std::string masked = masks_.apply(member(line));
      if (masked != member(line)) maskedMembers_.insert(std::move(masked));
    }
  }

  const std::vector<std::string_view>& lines_;
  const TestMasks& masks_;
  bool membersMade_ = false;
  std::unordered_set<std::string_view> members_;
  std::unordered_set<std::string> maskedMembers_;
  std::optional<std::string> document_;
  std::optional<DocumentPieces> pieces_;
};

// A results line that is one JSON document, canonical, its lines masked as
// a side's are, to compare with a side: without the views of a side of its
// own, which for a reply of many small values cost more than its text, and
// holding again only the lines a mask changed.
class Document {
 public:
  static std::optional<Document> of(std::string_view line, const TestMasks& masks) {
    std::optional<CanonicalJson> canonical = canonicalJson(line);
    if (!canonical) return std::nullopt;
    Document d;
    d.canonical_ = std::move(*canonical);
    if (!masks.empty())
      for (size_t i = 0; i < d.canonical_.size(); ++i) {
        std::string masked = masks.applyJson(d.canonical_.line(i), d.canonical_.pointerLength(i));
        if (masked == d.canonical_.line(i)) continue;
        d.changed_.push_back(i);
        d.masked_ += masked;
        d.ends_.push_back(d.masked_.size());
      }
    return d;
  }

  size_t size() const { return canonical_.size(); }
  // The i-th line as compared.
  std::string_view compared(size_t i) const {
    auto at = std::lower_bound(changed_.begin(), changed_.end(), i);
    if (at == changed_.end() || *at != i) return canonical_.line(i);
    size_t k = static_cast<size_t>(at - changed_.begin()), begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(masked_).substr(begin, ends_[k] - begin);
  }
  bool sameAs(const ReplySide& side) const {
    const LineViews& lines = side.compared();
    if (lines.size() != size()) return false;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] != compared(i)) return false;
    return true;
  }
  bool sameAs(const Document& other) const {
    if (other.size() != size()) return false;
    for (size_t i = 0; i < size(); ++i)
      if (other.compared(i) != compared(i)) return false;
    return true;
  }

 private:
  Document() = default;
  CanonicalJson canonical_;
  std::vector<size_t> changed_;  // the lines a mask changed, in order
  std::string masked_;           // those lines masked, back to back
  std::vector<size_t> ends_;     // where each of them ends in masked_
};

// Whether a results line, as the comparison takes it, is a whole document:
// an object or array (a scalar is compared as the line it is).
bool opensDocument(std::string_view line) {
  size_t first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (line[first] == '{' || line[first] == '[');
}

}  // namespace

bool isWholeJsonReply(std::string_view line, std::string_view reply) {
  return opensDocument(line) && reply.starts_with(line) &&
         reply.find_first_not_of(" \t\r\n", line.size()) == std::string_view::npos;
}

bool isWholeReply(std::string_view line, std::string_view reply) {
  if (reply.size() == line.size() + 1 && reply.back() == '\n') reply.remove_suffix(1);
  return reply == line;
}

JsonResults checkJsonResults(const std::vector<std::string_view>& results,
                             const ReplySide& expectedJson,
                             const std::vector<std::string_view>& expectedLines,
                             const TestMasks& masks, size_t replays, KnownReply actual) {
  std::vector<std::string> keys;
  bool anyKey = false;
  for (const auto& mask : masks.masks())
    if (mask->pointer && !mask->pointer->empty()) {
      if (mask->pointer->back() == "*") anyKey = true;
      keys.push_back("\"" + lastKey(*mask) + "\":");
    }
  // A replay in another layout (compact, pretty, another indent) gives
  // results lines that are pieces of the expected document.
  ExpectedText expected(expectedLines, masks);
  JsonResults out;
  // The whole replies are told apart by what they say: the expected reply,
  // the actual one, or neither. Two of different kinds differ; two of
  // neither kind are compared with each other only when no reply of a kind
  // decided it, so that one reply's document is held at a time.
  enum Kind { kAsExpected, kAsActual, kNeither };
  std::optional<bool> actualAsExpected;
  bool seen[3] = {false, false, false};
  std::vector<size_t> neither;  // the results lines of such replies
  std::vector<std::string> others;  // the lines not accounted for, masked
  for (size_t j = 0; j < results.size(); ++j) {
    std::string_view line = results[j];
    std::optional<Document> document;
    bool whole = false, asExpected = false, asActual = false;
    if (actual.side && opensDocument(line) && isWholeReply(line, actual.bytes)) {
      // The last replay's reply, compared already.
      if (!actualAsExpected) actualAsExpected = actual.side->compared() == expectedJson.compared();
      whole = asActual = true;
      asExpected = *actualAsExpected;
    } else if ((document = Document::of(line, masks))) {
      whole = true;
      asExpected = document->sameAs(expectedJson);
      asActual = actual.side && document->sameAs(*actual.side);
    }
    // An object or array on an indented line, or one with a comma after it,
    // is a piece of a reply in another layout, not a whole reply.
    if (whole && !asExpected && member(line) != line &&
        expected.pieces().has(withoutLayout(member(line))))
      continue;
    if (whole) {
      if (!asExpected) ++out.unexplained;
      Kind kind = asExpected ? kAsExpected : asActual ? kAsActual : kNeither;
      seen[kind] = true;
      if (kind == kNeither) neither.push_back(j);
      continue;
    }
    std::string_view m = member(line);
    if (expected.hasMember(m)) continue;
    if (std::string piece = withoutLayout(m);
        isFragmentOf(expected.document(), piece) || expected.pieces().has(piece))
      continue;
    if (std::string masked = masks.apply(m); masked != m && expected.hasMaskedMember(masked))
      continue;
    bool named = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
      if (!m.starts_with(key.substr(0, key.size() - 1))) return false;
      size_t colon = m.find_first_not_of(" \t", key.size() - 1);
      return colon != std::string_view::npos && m[colon] == ':';
    });
    if (!named && anyKey && m.starts_with('"')) named = true;
    if (!named) {
      ++out.unexplained;
      others.push_back(masks.apply(line));
    }
  }
  if (seen[kAsExpected] + seen[kAsActual] + seen[kNeither] > 1) {
    out.vary = true;
  } else if (neither.size() > 1) {
    std::optional<Document> first = Document::of(results[neither.front()], masks);
    for (size_t k = 1; k < neither.size() && !out.vary; ++k)
      out.vary = !Document::of(results[neither[k]], masks)->sameAs(*first);
  }
  if (!others.empty() && others.size() % std::max<size_t>(replays, 1) != 0) out.vary = true;
  size_t block = others.size() / std::max<size_t>(replays, 1);
  for (size_t i = block; i < others.size() && block > 0; ++i)
    if (others[i] != others[i - block]) out.vary = true;
  return out;
}

std::optional<ReplySide> replySide(std::string_view bytes, const TestMasks& masks, bool json,
                                   bool scalarsToo, std::vector<size_t>* matches) {
  ReplySide side;
  if (json) {
    std::optional<CanonicalJson> canonical = canonicalJson(bytes, scalarsToo);
    if (!canonical) return std::nullopt;
    // The text moves to the side; where each line stands in it is still known.
    side.text = std::make_shared<const std::string>(canonical->takeText());
    std::string_view text = *side.text;
    side.lines = LineViews(text);
    side.lines.reserve(canonical->size());
    side.pointerLengths.reserve(canonical->size());
    for (size_t i = 0; i < canonical->size(); ++i) {
      auto [at, size] = canonical->span(i);
      side.lines.push_back(text.substr(at, size));
      side.pointerLengths.push_back(static_cast<uint32_t>(canonical->pointerLength(i)));
    }
  } else {
    side.text = std::make_shared<const std::string>(bytes);
    std::vector<std::string_view> lines = splitLineViews(*side.text);
    side.lines = LineViews(*side.text);
    side.lines.reserve(lines.size());
    for (std::string_view line : lines) side.lines.push_back(line);
  }
  if (!masks.empty()) {
    side.maskApplied = true;
    // Only the lines a mask changed are held again; the others are compared
    // as they are.
    std::string masked;
    std::vector<size_t> ends(side.lines.size(), std::string::npos);  // of each changed line
    for (size_t i = 0; i < side.lines.size(); ++i) {
      std::string line = json ? masks.applyJson(side.lines[i], side.pointerLengths[i], matches)
                              : masks.apply(side.lines[i], matches);
      if (line == side.lines[i]) continue;
      masked += line;
      ends[i] = masked.size();
    }
    side.maskedText = std::make_shared<const std::string>(std::move(masked));
    std::string_view maskedView = *side.maskedText;
    side.masked = LineViews(*side.text, maskedView);
    side.masked.reserve(side.lines.size());
    for (size_t i = 0, from = 0; i < side.lines.size(); ++i) {
      if (ends[i] == std::string::npos) {
        side.masked.push_back(side.lines[i]);
        continue;
      }
      side.masked.push_back(maskedView.substr(from, ends[i] - from));
      from = ends[i];
    }
  }
  return side;
}

ReplyComparison compareReplies(std::optional<std::string_view> expected,
                               std::optional<std::string_view> actual, const TestMasks& masks,
                               CompareMode mode, std::vector<size_t>* matches,
                               std::optional<std::string_view> contentType) {
  ReplyComparison result;
  if (mode == CompareMode::kAuto && expected && actual) {
    bool scalarsToo = contentType && isJsonContentType(*contentType);
    std::vector<size_t> counts;
    std::optional<ReplySide> e = replySide(*expected, masks, true, scalarsToo, &counts);
    std::optional<ReplySide> a;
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
      if (result.expected.compared() != result.actual.compared()) {
        result.hunks = diffLines(result.expected.lines, result.actual.lines,
                                 result.expected.compared(), result.actual.compared());
        mergeChangedValues(result.hunks, result.expected, result.actual);
      }
      return result;
    }
  }
  std::vector<size_t> counts;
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
    result.hunks = diffLines(result.expected.lines, result.actual.lines,
                             result.expected.compared(), result.actual.compared());
  return result;
}

}  // namespace quenda::report
