#include "report/compare/reply_compare.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "report/compare/canonical_json.h"

namespace quenda::report {
namespace {

// Within each run of changed lines, a removed and an added line of the same
// pointer become one changed line "POINTER: OLD -> NEW".
void mergeChangedValues(std::vector<Hunk>& hunks, const ReplySide& expected,
                        const ReplySide& actual) {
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
      size_t begin = i;
      while (i < hunk.lines.size() && hunk.lines[i].kind == DiffKind::kDeleted) ++i;
      size_t added = i;
      while (i < hunk.lines.size() && hunk.lines[i].kind == DiffKind::kAdded) ++i;
      std::vector<bool> used(i - added);
      size_t from = added;  // pairs keep their order on both sides
      for (size_t d = begin; d < added; ++d) {
        DiffLine& del = hunk.lines[d];
        std::string_view pointer = pointerOf(expected, del.oldNumber);
        size_t a = from;
        while (a < i && pointerOf(actual, hunk.lines[a].newNumber) != pointer) ++a;
        if (a == i) {
          merged.push_back(std::move(del));
          continue;
        }
        used[a - added] = true;
        from = a + 1;
        DiffLine change = std::move(del);
        change.kind = DiffKind::kChanged;
        change.newNumber = hunk.lines[a].newNumber;
        change.text += " -> ";
        change.text += std::string_view(hunk.lines[a].text).substr(pointer.size() + 2);
        merged.push_back(std::move(change));
      }
      for (size_t a = added; a < i; ++a)
        if (!used[a - added]) merged.push_back(std::move(hunk.lines[a]));
    }
    hunk.lines = std::move(merged);
  }
}

// A line of a JSON text without its indentation and trailing comma.
std::string_view member(std::string_view line) {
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
  const std::string& token = mask.pointer->empty() ? key : mask.pointer->back();
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size()) {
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
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth < 0) {
      return false;
    }
  }
  if (depth != 0 || inString) return false;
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

// Every value and member of a JSON document in one canonical form (keys
// sorted, no white space), to look a line of another layout up in: a line
// that holds a whole value or member, in any key order, is found.
class DocumentPieces {
 public:
  explicit DocumentPieces(std::string_view document) : document_(document) {}

  bool has(std::string_view line) {
    if (!built_) build();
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

}  // namespace

JsonResults checkJsonResults(const std::vector<std::string>& results, const ReplySide& expectedJson,
                             const std::vector<std::string>& expectedLines, const TestMasks& masks,
                             size_t replays) {
  std::unordered_set<std::string_view> expectedMembers;
  std::unordered_set<std::string> maskedMembers;
  for (const std::string& line : expectedLines) {
    expectedMembers.insert(member(line));
    std::string masked = masks.apply(member(line));
    if (masked != member(line)) maskedMembers.insert(std::move(masked));
  }
  std::vector<std::string> keys;
  bool anyKey = false;
  for (const auto& mask : masks.masks())
    if (mask->pointer && !mask->pointer->empty()) {
      if (mask->pointer->back() == "*") anyKey = true;
      keys.push_back("\"" + lastKey(*mask) + "\":");
    }
  // A replay in another layout (compact, pretty, another indent) gives
  // results lines that are pieces of the expected document.
  std::string expectedDocument;
  for (const std::string& line : expectedLines) expectedDocument += withoutLayout(line);
  DocumentPieces pieces(expectedDocument);
  JsonResults out;
  std::optional<ReplySide> firstDocument;
  std::vector<std::string> others;  // the lines not accounted for, masked
  for (const std::string& line : results) {
    std::optional<ReplySide> side = replySide(line, masks, true);
    // An object or array on an indented line, or one with a comma after it,
    // is a piece of a reply in another layout, not a whole reply.
    if (side && side->compared() != expectedJson.compared() && member(line) != line &&
        pieces.has(withoutLayout(member(line))))
      continue;
    if (side) {
      if (side->compared() != expectedJson.compared()) ++out.unexplained;
      if (!firstDocument)
        firstDocument = std::move(side);
      else if (firstDocument->compared() != side->compared())
        out.vary = true;
      continue;
    }
    std::string_view m = member(line);
    if (expectedMembers.count(m)) continue;
    if (std::string piece = withoutLayout(m);
        isFragmentOf(expectedDocument, piece) || pieces.has(piece))
      continue;
    if (std::string masked = masks.apply(m); masked != m && maskedMembers.count(masked)) continue;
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
  if (!others.empty() && others.size() % std::max<size_t>(replays, 1) != 0) out.vary = true;
  size_t block = others.size() / std::max<size_t>(replays, 1);
  for (size_t i = block; i < others.size() && block > 0; ++i)
    if (others[i] != others[i - block]) out.vary = true;
  return out;
}

std::optional<ReplySide> replySide(const std::string& bytes, const TestMasks& masks, bool json,
                                   bool scalarsToo, std::vector<size_t>* matches) {
  ReplySide side;
  std::vector<std::pair<size_t, size_t>> spans;  // of each line in its text
  if (json) {
    std::optional<CanonicalJson> canonical = canonicalJson(bytes, scalarsToo);
    if (!canonical) return std::nullopt;
    spans.reserve(canonical->size());
    side.pointerLengths.reserve(canonical->size());
    for (size_t i = 0; i < canonical->size(); ++i) {
      spans.push_back(canonical->span(i));
      side.pointerLengths.push_back(static_cast<uint32_t>(canonical->pointerLength(i)));
    }
    side.text = std::make_shared<const std::string>(canonical->takeText());
  } else {
    for (size_t start = 0; start < bytes.size();) {
      size_t end = std::min(bytes.find('\n', start), bytes.size());
      spans.emplace_back(start, end - start);
      start = end + 1;
    }
    side.text = std::make_shared<const std::string>(bytes);
  }
  std::string_view text = *side.text;
  side.lines.reserve(spans.size());
  for (const auto& [at, size] : spans) side.lines.push_back(text.substr(at, size));
  if (!masks.empty()) {
    side.maskApplied = true;
    std::string masked;
    for (size_t i = 0; i < side.lines.size(); ++i) {
      size_t at = masked.size();
      masked += json ? masks.applyJson(side.lines[i], side.pointerLengths[i], matches)
                     : masks.apply(side.lines[i], matches);
      spans[i] = {at, masked.size() - at};
    }
    side.maskedText = std::make_shared<const std::string>(std::move(masked));
    std::string_view maskedView = *side.maskedText;
    side.masked.reserve(spans.size());
    for (const auto& [at, size] : spans) side.masked.push_back(maskedView.substr(at, size));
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
