/*
 * Finds where captured values stand in a reply and puts ${NAME} in their place. findPatternValue
 * and findJsonMember both give a byte span, end exclusive, in the original text; the second scans
 * for it with JsonWalk, since a parsed document no longer holds offsets. replyWithCaptures
 * replaces such spans in order of position, then hands its result to showCapturedValues for the
 * other occurrences of the long values.
 */
#include "runfiles/captured_reply.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace quenda {
namespace {

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks a JSON text that the parser accepted whole, to find where a pointer's
// value stands in it: the reply file keeps ${NAME} in that place.
class JsonWalk {
 public:
  explicit JsonWalk(std::string_view text) : s_(text) {}

  // The byte span of the value `pointer` names; false when there is none.
  bool locate(const std::vector<std::string>& pointer, std::size_t& begin, std::size_t& end) {
    // Each token moves i_ from a container's opening bracket to the chosen value inside it. In
    // {"a":[5,"x"]} the pointer a, 1 gives the span 8 to 11, quotes included; an empty pointer
    // names the whole text.
    for (const std::string& token : pointer) {
      blanks();
      if (at('{')) {
        if (!member(token)) return false;
      } else if (at('[')) {
        if (!element(token)) return false;
      } else {
        return false;
      }
    }
    blanks();
    begin = i_;
    skipValue();
    end = i_;
    return end > begin;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void blanks() {
    while (i_ < s_.size() && isJsonBlank(s_[i_])) ++i_;
  }
  void skipString() {
    // A backslash takes the next byte with it, so an escaped quote does not end the string.
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_)
      if (s_[i_] == '\\') ++i_;
    ++i_;
  }
  void skipValue() {
    blanks();
    if (at('"')) return skipString();
    if (at('{') || at('[')) {
      int depth = 0;
      while (i_ < s_.size()) {
        const char c = s_[i_];
        // Strings are passed over whole, so that brackets inside them do not change the depth.
        if (c == '"') {
          skipString();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++i_;
        if (depth == 0) return;
      }
      return;
    }
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && !isJsonBlank(s_[i_]))
      ++i_;
  }
  // Inside an object at its "{": on to the value of the first member `key`.
  bool member(const std::string& key) {
    ++i_;
    for (;;) {
      blanks();
      if (!at('"')) return false;
      const std::size_t start = i_;
      skipString();
      // The key is decoded before the comparison, so one written with escapes still matches its
      // token.
      const std::string name =
          nlohmann::json::parse(s_.substr(start, i_ - start)).get<std::string>();
      blanks();
      if (!at(':')) return false;
      ++i_;
      if (name == key) return true;
      skipValue();
      blanks();
      if (!at(',')) return false;
      ++i_;
    }
  }
  // Inside an array at its "[": on to the element of index `token`.
  bool element(const std::string& token) {
    std::size_t index = 0;
    // The token must be a decimal index used up in full: 0 and 10 pass, while an empty token, 01
    // and 1x do not.
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
    if (token.empty() || ec != std::errc() || end != token.data() + token.size() ||
        (token.size() > 1 && token[0] == '0'))
      return false;
    ++i_;
    for (std::size_t k = 0;; ++k) {
      blanks();
      if (at(']')) return false;
      if (k == index) return true;
      skipValue();
      blanks();
      if (!at(',')) return false;
      ++i_;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

bool findPatternValue(const re2::RE2& pattern, std::string_view body, std::size_t& begin,
                      std::size_t& end) {
  re2::StringPiece groups[2];
  if (!pattern.Match(re2::StringPiece(body.data(), body.size()), 0, body.size(), RE2::UNANCHORED,
                     groups, 2) ||
      groups[1].data() == nullptr || groups[1].empty())
    return false;
  // The groups are views into body, so the pointer difference is the byte offset.
  begin = static_cast<std::size_t>(groups[1].data() - body.data());
  end = begin + groups[1].size();
  return true;
}

bool findJsonMember(std::string_view text, const std::vector<std::string>& pointer,
                    std::string& value, std::size_t& begin, std::size_t& end) {
  if (!JsonWalk(text).locate(pointer, begin, end)) return false;
  nlohmann::json member = nlohmann::json::parse(text.substr(begin, end - begin));
  if (member.is_string()) {
    value = member.get<std::string>();
    ++begin;  // the text between the quotes
    --end;
  } else {
    value = member.dump();
  }
  return true;
}

std::string replyWithCaptures(std::string_view body, std::vector<CapturePlace> places,
                              std::vector<CapturedValue> values) {
  std::sort(places.begin(), places.end(),
            [](const CapturePlace& a, const CapturePlace& b) { return a.begin < b.begin; });
  std::string shown;
  shown.reserve(body.size());
  std::size_t at = 0;
  for (const CapturePlace& place : places) {
    // With places 0 to 5 and 3 to 8, the second begins before at = 5 and is passed over, as its
    // first bytes are already replaced.
    if (place.begin < at) continue;
    shown.append(body.substr(at, place.begin - at));
    shown += "${" + place.name + "}";
    at = place.end;
  }
  shown.append(body.substr(at));
  // Were abcdefgh replaced before abcdefgh12, the longer value would no longer be found and its 12
  // would stay in the text.
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
    return a.value.size() > b.value.size();
  });
  showCapturedValues(shown, values);
  return shown;
}

void showCapturedValues(std::string& text, const std::vector<CapturedValue>& longestFirst) {
  for (const CapturedValue& taken : longestFirst) {
    if (taken.value.size() < kSecretBytes) continue;
    const std::string name = "${" + taken.name + "}";
    // The search goes on behind the inserted name, so a value that also occurs in its own ${NAME}
    // is not replaced again without end.
    for (std::size_t next = text.find(taken.value); next != std::string::npos;
         next = text.find(taken.value, next + name.size()))
      text.replace(next, taken.value.size(), name);
  }
}

}  // namespace quenda
