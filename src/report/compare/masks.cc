/*
 * Compiles masks, picks those that concern one test and replaces what they match by the
 * placeholder. MaskSet keeps the masks in the order given, with indices into that list per test;
 * addFile() feeds add() line by line, and forTest() hands the shared masks of one test to a
 * TestMasks. That object then masks plain lines with apply() and canonical JSON lines with
 * applyJson(), which ends in apply() as well. Match counts go by the position of a mask in its
 * TestMasks.
 */
#include "report/compare/masks.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "report/text/escape.h"

namespace quenda::report {
namespace {

// Also true for an empty line, which addFile() relies on.
bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

// Each mask runs on the result of the one before, so a later pattern sees the placeholder where an
// earlier one matched. Pointer masks are passed over here but keep their slot in the counts.
std::string TestMasks::apply(std::string_view line, std::vector<size_t>* matches) const {
  std::string text(line);
  if (matches && matches->size() < masks_.size()) matches->resize(masks_.size());
  for (size_t i = 0; i < masks_.size(); ++i) {
    if (!masks_[i]->regex) continue;
    // The replacement is an RE2 rewrite string, in which a backslash would start a group
    // reference; the placeholder has none, so it goes in unchanged.
    int n = RE2::GlobalReplace(&text, *masks_[i]->regex, std::string(kMaskPlaceholder));
    if (matches) (*matches)[i] += static_cast<size_t>(n);
  }
  return text;
}

// The first pointer mask that covers the line wins and is the only pointer mask counted for it.
std::string TestMasks::applyJson(std::string_view line, size_t pointerLength,
                                 std::vector<size_t>* matches) const {
  std::string_view pointer = line.substr(0, pointerLength);
  if (matches && matches->size() < masks_.size()) matches->resize(masks_.size());
  for (size_t i = 0; i < masks_.size(); ++i) {
    if (!masks_[i]->pointer || !masks_[i]->coversPointer(pointer)) continue;
    if (matches) ++(*matches)[i];
    // Keeps the pointer and the ": " after it: "/price: 12" with a pointer of 6 bytes keeps 8 and
    // becomes "/price: " plus the placeholder.
    std::string masked(line.substr(0, std::min(line.size(), pointerLength + 2)));
    return apply(masked + std::string(kMaskPlaceholder), matches);
  }
  return apply(line, matches);
}

// Compares whole tokens from the front, in escaped form. The tokens items, *, id cover
// "/items/0/id" and "/items/0/id/x", but neither "/items/0/idx" nor the shorter "/items/0".
bool Mask::coversPointer(std::string_view line) const {
  if (!pointer) return false;
  size_t at = 0;
  for (const std::string& token : *pointer) {
    if (at >= line.size() || line[at] != '/') return false;
    size_t end = line.find('/', at + 1);
    if (end == std::string_view::npos) end = line.size();
    if (token != "*" && line.substr(at + 1, end - at - 1) != token) return false;
    at = end;
  }
  return true;
}

std::shared_ptr<const re2::RE2> compileMask(const std::string& pattern) {
  RE2::Options options;
  // The caller gets the error from the returned object, so RE2 need not log it too.
  options.set_log_errors(false);
  // Replies are bytes in any encoding, or none: in Latin-1 mode every byte is
  // one character, so "." matches any byte but a line end, where in UTF-8
  // mode it would match no byte of a sequence that is not valid UTF-8.
  options.set_encoding(RE2::Options::EncodingLatin1);
  return std::make_shared<const RE2>(pattern, options);
}

// The mask is stored only at the end, so a refused pattern leaves the set as it was.
bool MaskSet::add(const std::string& pattern, std::optional<std::string> test,
                  const std::string& source, std::string& error) {
  Mask mask{pattern, std::nullopt, test, source, nullptr};
  if (pattern.starts_with(kPointerMaskPrefix)) {
    std::vector<std::string> tokens;
    for (size_t at = 1; at < pattern.size();) {  // at the "/" after the "@"
      size_t end = pattern.find('/', at + 1);
      if (end == std::string::npos) end = pattern.size();
      tokens.push_back(pattern.substr(at + 1, end - at - 1));
      at = end;
    }
    for (const std::string& token : tokens)
      for (size_t k = 0; k < token.size(); ++k)
        if (token[k] == '~' &&
            (k + 1 == token.size() || (token[k + 1] != '0' && token[k + 1] != '1'))) {
          error = source + ": the JSON Pointer \"" + patternText(pattern.substr(1)) +
                  "\" cannot be used: \"~\" must be followed by 0 (for ~) or 1 (for /)";
          return false;
        }
    mask.pointer = std::move(tokens);
  } else {
    mask.regex = compileMask(pattern);
    if (!mask.regex->ok()) {
      error = source + ": the pattern \"" + patternText(pattern) +
              "\" cannot be used: " + mask.regex->error() +
              " (patterns are RE2 regular expressions)";
      return false;
    }
  }
  (test ? byTest_[*test] : forEveryTest_).push_back(masks_.size());
  // The index stored just above is the size before this push, which is the place the mask gets
  // here.
  masks_.push_back(std::make_shared<const Mask>(std::move(mask)));
  return true;
}

// Stops at the first pattern that is refused; the masks of the lines before it stay in the set.
bool MaskSet::addFile(std::string_view text, const std::string& fileName, std::string& error) {
  std::optional<std::string> section;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counts skipped lines too, so that the source names the real line of the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // blank() comes first because front() must not be called on an empty line.
    if (blank(line) || line.front() == '#') continue;
    // A pattern that is bracketed as a whole would be read as a section, so it must be written
    // otherwise, such as "(?:[x])". The name runs to the last bracket and may itself contain "]".
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    if (!add(std::string(line), section, fileName + ":" + std::to_string(number), error))
      return false;
  }
  return true;
}

TestMasks MaskSet::forTest(const std::string& key, const std::optional<std::string>& name) const {
  std::vector<size_t> chosen = forEveryTest_;
  auto take = [&](const std::string& test) {
    if (auto found = byTest_.find(test); found != byTest_.end())
      chosen.insert(chosen.end(), found->second.begin(), found->second.end());
  };
  std::string shown = displayText(key);
  take(key);
  // Each distinct spelling is looked up once, or its masks would be in the list twice.
  if (shown != key) take(shown);
  if (name && *name != key && *name != shown) take(*name);
  // In the order given.
  std::sort(chosen.begin(), chosen.end());
  std::vector<std::shared_ptr<const Mask>> masks;
  masks.reserve(chosen.size());
  for (size_t i : chosen) masks.push_back(masks_[i]);
  return TestMasks(std::move(masks));
}

std::vector<std::string> MaskSet::unmatchedTests(
    const std::vector<std::string>& keys,
    const std::vector<std::optional<std::string>>& names) const {
  std::unordered_set<std::string> known;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Accepts the same spellings as forTest(): key, shown key and name.
    known.insert(keys[i]);
    known.insert(displayText(keys[i]));
    if (i < names.size() && names[i]) known.insert(*names[i]);
  }
  std::vector<std::string> unmatched;
  for (const auto& mask : masks_) {
    if (!mask->test || known.count(*mask->test)) continue;
    if (std::find(unmatched.begin(), unmatched.end(), *mask->test) == unmatched.end())
      unmatched.push_back(*mask->test);
  }
  return unmatched;
}

std::string shellQuote(std::string_view text) {
  // An empty text is not plain: without quotes the argument would vanish from the command.
  bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote is added and the quoting opens again.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace quenda::report
