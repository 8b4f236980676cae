#include "report/compare/learn_masks.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "report/compare/canonical_json.h"
#include "report/text/escape.h"
#include "util/text.h"

namespace quenda::report {
namespace {

// How far the text before a token is taken as its anchor, at most.
constexpr size_t kMaxAnchor = 24;
// Results lines matched to an expected line by looking at this many
// candidates of the same shape, at most.
constexpr size_t kMaxCandidates = 64;
// Matched by their coarse shape (every token left out) only where few lines
// have it.
constexpr size_t kMaxCoarseCandidates = 8;
// The places where a test's replies varied that are looked at, at most
// (fewer for the hint, which needs two patterns).
constexpr size_t kMaxPlaces = 256;
// The longest example a comment shows.
constexpr size_t kMaxExample = 60;

bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The bytes of a token: letters, digits, any byte of a multi-byte character
// (or of no encoding) and the punctuation within numbers, dates, ids,
// tokens and base64. Every other byte stands alone.
bool isWordByte(char ch) {
  static const auto kTable = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
      table[static_cast<size_t>(c)] =
          isAlnum(static_cast<unsigned char>(c)) || c >= 0x80 ||
          std::string_view("-_.~+/=:%").find(static_cast<char>(c)) != std::string_view::npos;
    return table;
  }();
  return kTable[static_cast<unsigned char>(ch)];
}

bool isPunct(char ch) {
  return !isAlnum(static_cast<unsigned char>(ch)) && static_cast<unsigned char>(ch) < 0x80;
}

// `text` as a pattern that matches it literally and reads as it is: a
// backslash before the characters that mean something, \xHH for bytes that
// are no printable ASCII (a mask file line holds no line end).
std::string literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (kRegexSpecialBytes.find(ch) != std::string_view::npos) out += '\\';
      out += ch;
    }
  }
  return out;
}

struct Token {
  size_t begin = 0, end = 0;
  bool word = false;
};

// Dates of more than one token, which are taken as one.
const RE2& compositeDates() {
  static const RE2 re(
      "((?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "GMT|(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}(?: [A-Z]{3,5})? [0-9]{4}|"
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:[.,][0-9]+)?)?|"
      "(?:Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day, [0-9]{2}-"
      "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{2,4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]{3,5})",
      RE2::Latin1);
  return re;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  tokens.reserve(line.size() / 4 + 1);
  for (size_t i = 0; i < line.size();) {
    size_t j = i + 1;
    bool word = isWordByte(line[i]);
    if (word)
      while (j < line.size() && isWordByte(line[j])) ++j;
    tokens.push_back({i, j, word});
    i = j;
  }
  if (line.find(':') == std::string_view::npos) return tokens;
  // A date with blanks in it is one token.
  re2::StringPiece input(line.data(), line.size()), match;
  size_t at = 0;
  std::vector<Token> merged;
  while (at < line.size() &&
         compositeDates().Match(input, at, line.size(), RE2::UNANCHORED, &match, 1)) {
    size_t begin = static_cast<size_t>(match.data() - line.data()), end = begin + match.size();
    merged.push_back({begin, end, true});
    at = std::max(end, begin + 1);
  }
  if (merged.empty()) return tokens;
  std::vector<Token> out;
  size_t m = 0;
  for (const Token& t : tokens) {
    while (m < merged.size() && merged[m].end <= t.begin) ++m;
    if (m < merged.size() && t.end > merged[m].begin) {
      Token& span = merged[m];
      if (!out.empty() && out.back().word && out.back().end > span.begin &&
          out.back().begin <= span.begin) {
        out.back().end = std::max(out.back().end, t.end);
      } else {
        out.push_back({std::min(t.begin, span.begin), std::max(t.end, span.end), true});
      }
      continue;
    }
    out.push_back(t);
  }
  return out;
}

// The place of a token that varied: a span of an expected line.
struct Span {
  size_t line = 0, begin = 0, end = 0;
  bool operator<(const Span& o) const {
    return std::tie(line, begin, end) < std::tie(o.line, o.begin, o.end);
  }
};

// Where `variant`, a version of `expected`, differs: per token when both
// have the same tokens around the differences, else one span of whole tokens.
void differences(std::string_view expected, const std::vector<Token>& a, std::string_view variant,
                 size_t line, std::map<Span, std::set<std::string>>& found) {
  std::vector<Token> b = tokenize(variant);
  bool aligned = a.size() == b.size();
  for (size_t k = 0; aligned && k < a.size(); ++k)
    aligned = a[k].word == b[k].word &&
              (a[k].word || expected.substr(a[k].begin, 1) == variant.substr(b[k].begin, 1));
  if (aligned) {
    for (size_t k = 0; k < a.size(); ++k) {
      std::string_view x = expected.substr(a[k].begin, a[k].end - a[k].begin);
      std::string_view y = variant.substr(b[k].begin, b[k].end - b[k].begin);
      if (x != y) found[{line, a[k].begin, a[k].end}].insert(std::string(y));
    }
    return;
  }
  size_t prefix = 0, shorter = std::min(expected.size(), variant.size());
  while (prefix < shorter && expected[prefix] == variant[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < shorter - prefix &&
         expected[expected.size() - 1 - suffix] == variant[variant.size() - 1 - suffix])
    ++suffix;
  while (prefix > 0 && isWordByte(expected[prefix - 1])) --prefix;
  while (suffix > 0 && isWordByte(expected[expected.size() - suffix])) --suffix;
  size_t end = expected.size() - suffix, variantEnd = variant.size() - suffix;
  if (end <= prefix || variantEnd <= prefix) return;  // a token added or removed whole
  found[{line, prefix, end}].insert(std::string(variant.substr(prefix, variantEnd - prefix)));
}

// The class of a set of values, as a pattern, when one fits them all.
struct TokenClass {
  const char* kind;
  const char* test;     // every value must match it whole
  const char* pattern;  // what the mask uses
};

const TokenClass kWholeClasses[] = {
    {"UUID", "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
     "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"},
    {"UUID", "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}",
     "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"},
    {"date and time",
     "[0-9]{4}-[0-9]{2}-[0-9]{2}(?:[T ][0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:[.,][0-9]+)?)?)?"
     "(?:Z|[+-][0-9]{2}:?[0-9]{2})?",
     "[0-9]{4}-[0-9]{2}-[0-9]{2}([T ][0-9]{2}:[0-9]{2}(:[0-9]{2}([.,][0-9]+)?)?)?"
     "(Z|[+-][0-9]{2}:?[0-9]{2})?"},
    {"HTTP date",
     "(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
     "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT",
     "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT"},
    // RFC 850's, which nginx's server-side includes write by default.
    {"HTTP date",
     "(?:Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day, [0-9]{2}-"
     "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{2,4} "
     "[0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]{3,5}",
     "[A-Z][a-z]+day, [0-9]{2}-[A-Z][a-z]{2}-[0-9]{2,4} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]{3,5}"},
    {"date and time",
     "(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
     "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}(?: [A-Z]{3,5})? [0-9]{4}",
     "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}( [A-Z]{3,5})? [0-9]{4}"},
    {"time", "[0-9]{1,2}:[0-9]{2}(?::[0-9]{2}(?:[.,][0-9]+)?)?",
     "[0-9]{1,2}:[0-9]{2}(:[0-9]{2}([.,][0-9]+)?)?"},
    {"date", "[0-9]{1,2}[./-][0-9]{1,2}[./-][0-9]{2,4}",
     "[0-9]{1,2}[./-][0-9]{1,2}[./-][0-9]{2,4}"},
};

const TokenClass kCoreClasses[] = {
    {"integer", "[0-9]+", "[0-9]+"},
    {"integer", "-?[0-9]+", "-?[0-9]+"},
    {"decimal", "-?[0-9]+(?:\\.[0-9]+)?", "-?[0-9]+(\\.[0-9]+)?"},
    {"hex", "[0-9a-f]{4,}", "[0-9a-f]+"},
    {"hex", "[0-9A-F]{4,}", "[0-9A-F]+"},
    {"token", "[A-Za-z0-9]+", "[A-Za-z0-9]+"},
    {"base64", "[A-Za-z0-9+/]+={0,2}", "[A-Za-z0-9+/]+={0,2}"},
    {"token", "[A-Za-z0-9_-]+={0,2}", "[A-Za-z0-9_-]+={0,2}"},
};

bool allMatch(const std::vector<std::string>& values, const char* test) {
  // Compiled once each: a run of many tests asks for them thousands of times.
  static std::mutex mutex;
  static std::unordered_map<const char*, std::unique_ptr<RE2>> compiled;
  const RE2* re;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = compiled[test];
    if (!slot) slot = std::make_unique<RE2>(test, RE2::Latin1);
    re = slot.get();
  }
  return std::all_of(values.begin(), values.end(),
                     [&](const std::string& v) { return RE2::FullMatch(v, *re); });
}

// A bracket of the kinds of bytes the values hold: the last resort, which
// still fits them all.
std::string byteClass(const std::vector<std::string>& values) {
  bool digit = false, lower = false, upper = false, high = false;
  std::set<char> other;
  for (const std::string& v : values)
    for (char ch : v) {
      auto c = static_cast<unsigned char>(ch);
      if (c >= '0' && c <= '9')
        digit = true;
      else if (c >= 'a' && c <= 'z')
        lower = true;
      else if (c >= 'A' && c <= 'Z')
        upper = true;
      else if (c >= 0x80)
        high = true;
      else
        other.insert(ch);
    }
  std::string out = "[";
  if (digit) out += "0-9";
  if (lower) out += "a-z";
  if (upper) out += "A-Z";
  for (char ch : other) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '-') continue;
    if (c < 0x20 || c == 0x7F) {
      out += literal(std::string_view(&ch, 1));
    } else {
      if (ch == '\\' || ch == ']' || ch == '^' || ch == '[') out += '\\';
      out += ch;
    }
  }
  if (high) out += "\\x80-\\xFF";
  if (other.count('-')) out += '-';
  return out + "]+";
}

struct Learned {
  Span span;
  std::string pattern, check, kind, example;
};

// The class of token that every value is, when a whole one fits; else the
// class that fits once the text every value begins or ends with is left
// out of the values and of `span`. Null when no class fits.
const char* tokenClass(std::vector<std::string>& values, Span& span, std::string& kind) {
  for (const TokenClass& c : kWholeClasses)
    if (allMatch(values, c.test)) {
      kind = c.kind;
      return c.pattern;
    }
  // What every value begins or ends with, up to punctuation, is no part
  // of the token: "sess_" of "sess_a81f", the "." after "visitor 4.".
  size_t prefix = values[0].size(), suffix = values[0].size();
  for (const std::string& v : values) {
    size_t p = 0;
    while (p < prefix && p < v.size() && v[p] == values[0][p]) ++p;
    prefix = p;
    size_t s = 0;
    while (s < suffix && s < v.size() && v[v.size() - 1 - s] == values[0][values[0].size() - 1 - s])
      ++s;
    suffix = s;
  }
  // A separator between two digits is part of a number ("12.50", "10:31"),
  // which is kept whole; "=" or "&" between them ends a name ("key0=17").
  const std::string& first = values[0];
  auto digit = [&](size_t i) { return i < first.size() && first[i] >= '0' && first[i] <= '9'; };
  auto boundary = [&](size_t i) {
    bool inNumber = std::string_view(".,:-/").find(first[i]) != std::string_view::npos &&
                    i > 0 && digit(i - 1) && digit(i + 1);
    return isPunct(first[i]) && !inNumber;
  };
  while (prefix > 0 && !boundary(prefix - 1)) --prefix;
  while (suffix > 0 && !boundary(first.size() - suffix)) --suffix;
  bool fits = std::all_of(values.begin(), values.end(),
                          [&](const std::string& v) { return v.size() > prefix + suffix; });
  if (fits) {
    for (std::string& v : values) v = v.substr(prefix, v.size() - prefix - suffix);
    span.begin += prefix;
    span.end -= suffix;
  }
  for (const TokenClass& c : kCoreClasses)
    if (allMatch(values, c.test)) {
      kind = c.kind;
      return c.pattern;
    }
  return nullptr;
}

// `pattern` for the token at `span` of `line` (whose token ended at
// `tokenEnd`) with its anchors: the unchanging text before, back to the
// `words`-th word of two letters or digits, or to the line start or the
// token before, within kMaxAnchor bytes a word; when `wide`, all of it.
// After: a byte of punctuation.
std::string anchored(std::string_view line, Span span, size_t tokenEnd,
                     const std::string& pattern, size_t leftLimit, size_t rightLimit, size_t words,
                     bool wide) {
  size_t from = span.begin, found = 0;
  while (from > leftLimit && (wide || (found < words && span.begin - from < kMaxAnchor * words))) {
    if (isWordByte(line[from - 1])) {
      size_t start = from;
      while (from > leftLimit && isWordByte(line[from - 1])) --from;
      size_t alnum = 0;
      for (size_t k = from; k < start; ++k) alnum += isAlnum(static_cast<unsigned char>(line[k]));
      found += alnum >= 2;
    } else {
      --from;
    }
  }
  size_t to = std::max(span.end, std::min(tokenEnd, rightLimit));
  // A blank would be lost to an editor that trims line ends.
  while (to < rightLimit &&
         (wide || (to == tokenEnd && !isWordByte(line[to]) && line[to] != ' ' && line[to] != '\t')))
    ++to;
  while (to < line.size() && to > tokenEnd && (line[to - 1] == ' ' || line[to - 1] == '\t')) --to;
  return (from == 0 ? "^" : "") + literal(std::string_view(line).substr(from, span.begin - from)) +
         pattern + literal(std::string_view(line).substr(span.end, to - span.end)) +
         (to == line.size() ? "$" : "");
}

// The pattern of the values of one span, with its anchors; empty when none
// fits. `check` is the same with the token's class as its only group.
Learned patternFor(const LineViews& lines, Span span,
                   const std::set<std::string>& variants, size_t leftLimit, size_t rightLimit,
                   size_t words, bool wide, bool bounded) {
  std::string_view line = lines[span.line];
  std::vector<std::string> values = {std::string(line.substr(span.begin, span.end - span.begin))};
  for (const std::string& v : variants) values.push_back(v);
  Learned out;
  size_t tokenEnd = span.end;
  const char* klass = tokenClass(values, span, out.kind);
  std::string pattern = klass ? std::string(klass) : byteClass(values);
  if (!klass) out.kind = "text";
  // Bounded: a class of one bracket takes only the lengths seen, so that a
  // time stamp of ten digits is told from a "42" beside it.
  if (bounded && klass && pattern.starts_with('[') && pattern.ends_with("]+") &&
      pattern.find(']') == pattern.size() - 2) {
    auto [shortest, longest] = std::minmax_element(
        values.begin(), values.end(),
        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    pattern.pop_back();
    pattern += "{" + std::to_string(shortest->size()) +
               (shortest->size() == longest->size() ? "" : "," + std::to_string(longest->size())) +
               "}";
  }
  out.pattern = anchored(line, span, tokenEnd, pattern, leftLimit, rightLimit, words, wide);
  out.check = anchored(line, span, tokenEnd, "(" + pattern + ")", leftLimit, rightLimit, words, wide);
  out.example = values[0];
  out.span = span;
  return out;
}

// Matches results lines to the expected lines they are versions of, by
// their shape: the line with its volatile-looking tokens left out.
class LineFinder {
 public:
  // `certain`: the expected lines that the diff against the last actual
  // reply shows changed. Among several lines of a results line's shape only
  // those are taken: a line that may never have varied (a constant "42"
  // beside a time stamp of digits) is not made to vary by a guess.
  LineFinder(const LineViews& lines, std::vector<bool> certain)
      : lines_(lines), certain_(std::move(certain)), tokens_(lines.size()) {}

  // The tokens of expected line `i`, made once.
  const std::vector<Token>& tokens(size_t i) {
    if (!tokens_[i]) tokens_[i] = tokenize(lines_[i]);
    return *tokens_[i];
  }

  // The expected line `line` is most likely a version of, if any.
  std::optional<size_t> find(std::string_view line) {
    if (fine_.empty())
      for (size_t i = 0; i < lines_.size(); ++i) fine_[shape(lines_[i], false)].push_back(i);
    std::optional<std::vector<Token>> tokenized;
    for (bool coarse : {false, true}) {
      if (coarse && coarse_.empty())
        for (size_t i = 0; i < lines_.size(); ++i) coarse_[shape(lines_[i], true)].push_back(i);
      const auto& index = coarse ? coarse_ : fine_;
      auto found = index.find(shape(line, coarse));
      if (found == index.end()) continue;
      // Among many lines of one coarse shape any pick is a guess.
      if (coarse && found->second.size() > kMaxCoarseCandidates) return std::nullopt;
      if (!tokenized) tokenized = tokenize(line);
      const std::vector<Token>& mine = *tokenized;
      // The runner writes a replay's results lines in the order of their
      // lines: the candidates after the last line found come first, then
      // those from the top (the next replay's lines).
      const std::vector<size_t>& candidates = found->second;
      size_t after = static_cast<size_t>(
          std::lower_bound(candidates.begin(), candidates.end(), cursor_) - candidates.begin());
      std::optional<size_t> best;
      size_t bestSame = 0;
      for (size_t from : {after, size_t{0}})
        for (size_t k = from; k < candidates.size() && k < from + kMaxCandidates; ++k) {
          size_t i = candidates[k];
          if (lines_[i] == line) return std::nullopt;  // a line that moved, not one that varied
          if (candidates.size() > 1 && !certain_[i]) continue;
          const std::vector<Token>& other = tokens(i);
          size_t same = 0;
          for (size_t t = 0; t < mine.size() && t < other.size(); ++t)
            same += std::string_view(line).substr(mine[t].begin, mine[t].end - mine[t].begin) ==
                    std::string_view(lines_[i]).substr(other[t].begin, other[t].end - other[t].begin);
          if (!best || same > bestSame) {
            best = i;
            bestSame = same;
          }
        }
      if (best) cursor_ = *best + 1;
      if (best) return best;
    }
    return std::nullopt;
  }

 private:
  // The line with its volatile-looking tokens (or, coarse, every token)
  // left out, as a hash made without a string of it: the index holds
  // every line of every test whose results vary.
  static uint64_t shape(std::string_view line, bool coarse) {
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    auto feed = [&hash](unsigned char c) { hash = (hash ^ c) * 1099511628211ULL; };
    for (size_t i = 0; i < line.size();) {
      if (!isWordByte(line[i])) {
        feed(static_cast<unsigned char>(line[i++]));
        continue;
      }
      size_t start = i;
      bool volatileLooking = coarse;
      for (; i < line.size() && isWordByte(line[i]); ++i)
        volatileLooking = volatileLooking || (line[i] >= '0' && line[i] <= '9') ||
                          static_cast<unsigned char>(line[i]) >= 0x80;
      if (volatileLooking || i - start >= 16) {
        feed(0x01);
      } else {
        for (size_t k = start; k < i; ++k) feed(static_cast<unsigned char>(line[k]));
      }
      feed(0x02);  // the end of a token: "ab" is not "a" next to "b"
    }
    return hash;
  }

  const LineViews& lines_;
  std::vector<bool> certain_;
  std::vector<std::optional<std::vector<Token>>> tokens_;
  std::unordered_map<uint64_t, std::vector<size_t>> fine_, coarse_;
  size_t cursor_ = 0;  // after the line the last results line was found at
};

using Found = std::map<Span, std::set<std::string>>;  // a span of an expected line -> its variants

// Where the replies' lines differ from the expected lines they are versions
// of: the changed lines of the diff, and the results lines.
Found differingSpans(const LearnInput& input, LineFinder& finder) {
  const ReplySide& expected = input.compared->expected;
  const LineViews& lines = expected.lines;
  const TestMasks* masks = input.masks;
  auto alreadyMasked = [&](size_t i, std::string_view variant) {
    return masks && !masks->empty() && expected.compared()[i] == masks->apply(variant);
  };
  Found found;
  // Most versions come back in every replay (the last replay's lines are
  // among the results lines too): each is looked at once.
  std::set<std::pair<size_t, std::string_view>> looked;
  auto compare = [&](size_t at, std::string_view variant) {
    if (looked.emplace(at, variant).second && !alreadyMasked(at, variant))
      differences(lines[at], finder.tokens(at), variant, at, found);
  };
  for (const Hunk& hunk : input.compared->hunks)
    for (size_t i = 0; i < hunk.lines.size();) {
      if (hunk.lines[i].kind != DiffKind::kDeleted) {
        ++i;
        continue;
      }
      size_t del = i;
      while (i < hunk.lines.size() && hunk.lines[i].kind == DiffKind::kDeleted) ++i;
      size_t add = i;
      while (i < hunk.lines.size() && hunk.lines[i].kind == DiffKind::kAdded) ++i;
      for (size_t k = 0; del + k < add && add + k < i; ++k) {
        compare(hunk.lines[del + k].oldNumber - 1, hunk.lines[add + k].text);
      }
    }
  if (input.results)
    for (std::string_view r : *input.results)
      if (std::optional<size_t> at = finder.find(r)) compare(*at, r);
  return found;
}

// Leaves out the spans within a match of a mask given: they are hidden
// already.
void dropMasked(const LineViews& lines, const TestMasks& masks, Found& found) {
  for (auto it = found.begin(); it != found.end();) {
    std::string_view line = lines[it->first.line];
    bool hidden = false;
    for (const auto& mask : masks.masks()) {
      if (!mask->regex) continue;
      re2::StringPiece text(line), match;
      for (size_t at = 0; !hidden && at <= line.size() &&
                          mask->regex->Match(text, at, line.size(), RE2::UNANCHORED, &match, 1);) {
        size_t begin = static_cast<size_t>(match.data() - line.data()), end = begin + match.size();
        hidden = begin <= it->first.begin && it->first.end <= end;
        at = std::max(end, begin + 1);
      }
    }
    it = hidden ? found.erase(it) : std::next(it);
  }
}

// How far the anchors of the span at `it` may reach: they stop at the
// tokens next to it that varied too, which stand beside it in the map.
std::pair<size_t, size_t> anchorLimits(const Found& found, Found::const_iterator it,
                                       size_t lineSize) {
  const Span& span = it->first;
  size_t leftLimit = 0, rightLimit = lineSize;
  for (auto other = it; other != found.begin() && std::prev(other)->first.line == span.line;) {
    --other;
    if (other->first.end <= span.begin) leftLimit = std::max(leftLimit, other->first.end);
  }
  for (auto other = std::next(it); other != found.end() && other->first.line == span.line; ++other)
    if (other->first.begin >= span.end) rightLimit = std::min(rightLimit, other->first.begin);
  return {leftLimit, rightLimit};
}

// Whether a match of `check` (a learned pattern whose token class is its
// only group) hides, on any expected line, a byte that did not vary: its
// token part must lie within a place that varied.
bool hidesUnvaried(const RE2& check, const LineViews& lines, const Found& found) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    re2::StringPiece text(line), match[2];
    for (size_t at = 0; at <= line.size() &&
                        check.Match(text, at, line.size(), RE2::UNANCHORED, match, 2);) {
      size_t begin = static_cast<size_t>(match[1].data() - line.data()),
             end = begin + match[1].size();
      bool within = false;
      for (auto it = found.lower_bound({i, 0, 0}); !within && it != found.end() && it->first.line == i;
           ++it)
        within = it->first.begin <= begin && end <= it->first.end;
      if (!within) return true;
      size_t matchEnd = static_cast<size_t>(match[0].data() - line.data()) + match[0].size();
      at = std::max(matchEnd, static_cast<size_t>(match[0].data() - line.data()) + 1);
    }
  }
  return false;
}

// Whether one of `checks` already hides the place `span`.
bool covered(const std::vector<std::unique_ptr<RE2>>& checks, std::string_view line, Span span) {
  for (const auto& check : checks) {
    re2::StringPiece text(line), match[2];
    for (size_t at = 0;
         at <= line.size() && check->Match(text, at, line.size(), RE2::UNANCHORED, match, 2);) {
      size_t begin = static_cast<size_t>(match[1].data() - line.data());
      if (begin <= span.begin && span.end <= begin + match[1].size()) return true;
      at = std::max(static_cast<size_t>(match[0].data() - line.data()) + match[0].size(),
                    static_cast<size_t>(match[0].data() - line.data()) + 1);
    }
  }
  return false;
}

std::vector<LearnedMask> learnLines(const LearnInput& input) {
  const LineViews& lines = input.compared->expected.lines;
  const TestMasks* masks = input.masks;
  std::vector<bool> certain(lines.size());
  for (const Hunk& hunk : input.compared->hunks)
    for (const DiffLine& line : hunk.lines)
      if (line.kind == DiffKind::kDeleted) certain[line.oldNumber - 1] = true;
  LineFinder finder(lines, std::move(certain));
  Found found = differingSpans(input, finder);
  if (masks && !masks->empty()) dropMasked(lines, *masks, found);
  if (found.empty()) return {};

  std::vector<LearnedMask> out;
  std::vector<std::unique_ptr<RE2>> checks;
  std::set<std::string> seen;
  // Each new pattern costs a look at every line: a reply that changed all
  // over is a change to read, not noise to learn place by place. Places an
  // earlier pattern hides cost no look; those left when the looks are spent
  // are counted, for the report to name.
  size_t tries = 0, most = input.most >= kMaxPlaces / 8 ? kMaxPlaces : input.most * 8;
  for (auto it = found.cbegin(); it != found.cend() && out.size() < input.most; ++it) {
    const Span& span = it->first;
    std::string_view line = lines[span.line];
    if (covered(checks, line, span)) continue;
    if (tries++ == most) {
      if (input.unlearned) *input.unlearned = static_cast<size_t>(std::distance(it, found.cend()));
      break;
    }
    auto [leftLimit, rightLimit] = anchorLimits(found, it, line.size());
    // The anchor grows word by word back over what names the token (the
    // attribute or key before it) until no line holds a match that would
    // hide a byte that never varied; else the token is left for a person.
    // Then the same with the token's lengths bounded to those seen.
    std::set<std::string> tried;
    for (int attempt = 0; attempt < 10; ++attempt) {
      size_t words = static_cast<size_t>(attempt % 5 + 1) % 5;  // 1, 2, 3, 4, then all
      Learned learned = patternFor(lines, span, it->second, leftLimit, rightLimit, words,
                                   words == 0, attempt >= 5);
      if (seen.count(learned.pattern)) break;
      if (!tried.insert(learned.pattern).second) continue;
      auto check = std::make_unique<RE2>(learned.check, RE2::Latin1);
      if (!check->ok() || !RE2::PartialMatch(line, *check)) break;
      if (hidesUnvaried(*check, lines, found)) continue;
      seen.insert(learned.pattern);
      checks.push_back(std::move(check));
      out.push_back({learned.pattern, learned.kind, learned.example, std::string(line)});
      break;
    }
  }
  return out;
}

// A canonical line cut into its pointer and its value.
std::pair<std::string_view, std::string_view> cut(std::string_view line, size_t pointerLength) {
  return {line.substr(0, pointerLength), line.substr(std::min(line.size(), pointerLength + 2))};
}

// The values of a side by their pointers: the lines' numbers sorted by
// pointer, each line cut into its pointer and value when looked at (a reply
// of hundreds of thousands of values costs four bytes a value). Of a
// pointer given twice (a key written twice) the first value counts.
class Values {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;  // pointer, value

  explicit Values(const ReplySide& side) : side_(side) {
    order_.resize(side.lines.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
    auto byPointer = [&](uint32_t a, uint32_t b) { return (*this)(a).first < (*this)(b).first; };
    std::stable_sort(order_.begin(), order_.end(), byPointer);
    order_.erase(std::unique(order_.begin(), order_.end(),
                             [&](uint32_t a, uint32_t b) { return (*this)(a).first == (*this)(b).first; }),
                 order_.end());
  }

  size_t size() const { return order_.size(); }
  Entry operator[](size_t k) const { return (*this)(order_[k]); }

  // Where the value at `pointer` is, if there is one.
  std::optional<size_t> find(std::string_view pointer) const {
    auto at = std::lower_bound(order_.begin(), order_.end(), pointer,
                               [&](uint32_t line, std::string_view p) { return (*this)(line).first < p; });
    if (at == order_.end() || (*this)(*at).first != pointer) return std::nullopt;
    return static_cast<size_t>(at - order_.begin());
  }

 private:
  Entry operator()(size_t line) const { return cut(side_.lines[line], side_.pointerLengths[line]); }

  const ReplySide& side_;
  std::vector<uint32_t> order_;
};

std::vector<LearnedMask> learnJson(const LearnInput& input) {
  const ReplySide& expected = input.compared->expected;
  Values expectedValues(expected);
  std::set<std::string, std::less<>> varied;
  // Each replay's reply is looked at line by line and let go: a run of
  // large replies is neither held at once nor a reply whole. Of a pointer
  // given twice the first value counts, which comes first in either order.
  std::vector<bool> looked;
  auto compare = [&](std::string_view line, size_t pointerLength) {
    auto [pointer, value] = cut(line, pointerLength);
    std::optional<size_t> k = expectedValues.find(pointer);
    if (!k || looked[*k]) return;
    looked[*k] = true;
    std::string_view was = expectedValues[*k].second;
    if (was == value) return;
    if (input.masks && !input.masks->empty() &&
        input.masks->applyJson(std::string(pointer) + ": " + std::string(was), pointer.size()) ==
            input.masks->applyJson(std::string(pointer) + ": " + std::string(value),
                                   pointer.size()))
      return;
    varied.insert(std::string(pointer));
  };
  const ReplySide& actual = input.compared->actual;
  looked.assign(expectedValues.size(), false);
  for (size_t i = 0; i < actual.lines.size(); ++i) compare(actual.lines[i], actual.pointerLengths[i]);
  if (input.results)
    for (std::string_view r : *input.results) {
      // The last replay's reply was looked at above.
      if (input.actualReply && isWholeReply(r, *input.actualReply)) continue;
      looked.assign(expectedValues.size(), false);
      forEachCanonicalLine(r, compare);
    }
  std::vector<LearnedMask> out;
  std::set<std::string> seen;
  for (const std::string& pointer : varied) {
    // A key with a line end or another control byte cannot be written on a
    // line of the file: left for a person to mask.
    if (std::any_of(pointer.begin(), pointer.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      continue;
    // Every index as "*" when each value it then covers varied.
    std::string general;
    for (size_t at = 0; at < pointer.size();) {
      size_t end = pointer.find('/', at + 1);
      if (end == std::string::npos) end = pointer.size();
      std::string_view token = std::string_view(pointer).substr(at + 1, end - at - 1);
      bool index = !token.empty() && std::all_of(token.begin(), token.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
      general += "/" + std::string(index ? "*" : token);
      at = end;
    }
    std::string chosen = "@" + pointer;
    if (general != pointer) {
      MaskSet set;
      std::string error;
      if (set.add("@" + general, std::nullopt, "", error)) {
        const Mask& mask = *set.all().front();
        bool onlyVaried = true;
        for (size_t k = 0; k < expectedValues.size() && onlyVaried; ++k) {
          std::string_view covered = expectedValues[k].first;
          onlyVaried = !mask.coversPointer(covered) || varied.count(covered) > 0;
        }
        if (onlyVaried) chosen = "@" + general;
      }
    }
    if (seen.insert(chosen).second)
      out.push_back(
          {chosen, "JSON value", std::string(expectedValues[*expectedValues.find(pointer)].second),
           pointer});
  }
  return out;
}

std::string shorten(std::string_view text) {
  std::string shown = displayText(text);
  if (shown.size() <= kMaxExample) return shown;
  size_t cut = kMaxExample;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  return shown.substr(0, cut) + "...";
}

}  // namespace

std::vector<LearnedMask> learnMasks(const LearnInput& input) {
  if (!input.compared) return {};
  return input.compared->json ? learnJson(input) : learnLines(input);
}

std::string formatLearnedMasks(const std::vector<LearnedTest>& tests, const std::string& header) {
  std::string out;
  for (size_t start = 0; start < header.size();) {
    size_t end = header.find('\n', start);
    if (end == std::string::npos) end = header.size();
    out += "# " + header.substr(start, end - start) + "\n";
    start = end + 1;
  }
  for (const LearnedTest& test : tests) {
    if (test.masks.empty()) continue;
    out += "\n[" + test.key + "]\n";
    for (const LearnedMask& m : test.masks) {
      if (m.pattern.starts_with(kPointerMaskPrefix))
        out += "# hides " + shorten(m.example) + " at " + shorten(m.context) + "\n";
      else
        out += "# hides \"" + shorten(m.example) + "\" (" + m.kind + ") in: " + shorten(m.context) +
               "\n";
      // A pattern the file would read as a comment or a section starts
      // with an empty group instead.
      bool misread =
          m.pattern.starts_with('#') || (m.pattern.starts_with('[') && m.pattern.ends_with(']'));
      out += (misread ? "(?:)" : "") + m.pattern + "\n";
    }
  }
  return out;
}

}  // namespace quenda::report
