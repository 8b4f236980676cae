/*
 * Collects the values that replies hand out and turns later uses of them in requests into
 * "${NAME}". addReply scans a JSON body by its members and another body by its tags, then the
 * Location and the cookies, and offer files each value under the first reply that gave it. The
 * reference methods look values up there, and the first use of a source names its capture, so
 * unused values stay unnamed. Replies and requests therefore have to come in the order of the
 * recording. captureTheSameTagsElsewhere then adds captures, and capturesOf reads out the result
 * while the reply bodies still exist.
 */
#include "har/correlate.h"

#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "util/json_pointer.h"
#include "util/text.h"

namespace quenda::har {
namespace {

// The same five bytes that RE2's \s matches, so a gap judged blank here is also matched by the \s+
// that tagPattern writes for it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An attribute of an HTML tag as it is written there.
struct Attribute {
  // Both views point into the text given to attributesOf, so they last no longer than the reply's
  // body.
  std::string_view name;
  std::string_view value;  // without its quotes
  char quote = 0;          // '"', '\'', or 0 for a value without quotes
  std::size_t begin = 0;   // the offsets of name=value in the tag's text
  std::size_t end = 0;
};

// The attributes of the tag whose text (after its name) begins `tag`, up to
// its '>'.
std::vector<Attribute> attributesOf(std::string_view tag) {
  std::vector<Attribute> out;
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (isBlank(tag[i]) || tag[i] == '/')) ++i;
    if (i >= tag.size() || tag[i] == '>') break;
    Attribute a;
    a.begin = i;
    while (i < tag.size() && !isBlank(tag[i]) && tag[i] != '=' && tag[i] != '>') ++i;
    a.name = tag.substr(a.begin, i - a.begin);
    // j looks past blanks for a '=' while i stays at the end of the name. An attribute without a
    // value thus ends at its name, and the blanks after it are left to the next round.
    std::size_t j = i;
    while (j < tag.size() && isBlank(tag[j])) ++j;
    if (j < tag.size() && tag[j] == '=') {
      i = j + 1;
      while (i < tag.size() && isBlank(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        a.quote = tag[i];
        const std::size_t close = tag.find(a.quote, i + 1);
        // A quote that is never closed ends the list: this attribute is dropped and the ones
        // before it are kept.
        if (close == std::string_view::npos) break;
        a.value = tag.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const std::size_t start = i;
        while (i < tag.size() && !isBlank(tag[i]) && tag[i] != '>') ++i;
        a.value = tag.substr(start, i - start);
      }
    }
    a.end = i;
    if (a.name.empty()) ++i;  // a stray byte: not an attribute
    else out.push_back(a);
  }
  return out;
}

// The first attribute of that name wins when a tag repeats it. The pointer leads into `attributes`
// and is valid only while that vector is unchanged.
const Attribute* attribute(const std::vector<Attribute>& attributes, std::string_view name) {
  for (const Attribute& a : attributes)
    if (equalsIgnoringAsciiCase(a.name, name)) return &a;
  return nullptr;
}

// `text` as an RE2 pattern that matches it literally; only the bytes that
// mean something to RE2 are escaped, so that the pattern stays readable.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (kRegexSpecialBytes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The pattern has one group, the value, which must hold at least one byte. It allows no blanks
// around the '=', so a tag written as value = "x" is not matched by it, and the check in offerTags
// decides whether the tag is still offered.
std::string valuePattern(const Attribute& value) {
  std::string eq = literal(value.name) + "=";
  if (value.quote == '"') return eq + "\"([^\"]+)\"";
  if (value.quote == '\'') return eq + "'([^']+)'";
  return eq + "([^\\s>]+)";
}

// The pattern that finds the tag whose attribute `key` names it and takes the
// attribute `value`: the two as they stand in the tag, with the bytes between
// them as narrow as they are (one blank, blanks, or anything inside the tag).
std::string tagPattern(std::string_view tag, const Attribute& key, const Attribute& value) {
  const bool keyFirst = key.begin < value.begin;
  const Attribute& first = keyFirst ? key : value;
  const Attribute& second = keyFirst ? value : key;
  const std::string_view between = tag.substr(first.end, second.begin - first.end);
  std::string separator;
  // For name="t" value="a1b2" the gap is one blank and the pattern becomes name="t"
  // value="([^"]+)". With other attributes between the two, [^>]* keeps the match inside the tag,
  // and the \s after it makes the second name start after a blank, so that data-value= is not
  // taken for value=.
  if (between == " ") separator = " ";
  else if (!between.empty() && std::all_of(between.begin(), between.end(), isBlank)) separator = "\\s+";
  else separator = "[^>]*\\s";
  const std::string keyText = literal(tag.substr(key.begin, key.end - key.begin));
  return keyFirst ? keyText + separator + valuePattern(value)
                  : valuePattern(value) + separator + keyText;
}

// A capture name from what names the value at its source: lower-case
// letters, digits and '_'.
std::string captureNameOf(std::string_view name) {
  std::string out;
  for (char c : name) {
    const char l = lowerAscii(c);
    // Each other byte becomes one '_': "csrf-token" gives csrf_token and "user[id]" gives
    // user_id_. A leading digit gets a "v" below, so "2fa" gives v2fa.
    out += ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_') ? l : '_';
  }
  if (out.empty()) return "value";
  if (out.front() >= '0' && out.front() <= '9') out.insert(0, "v");
  return out;
}

// A capture's argument is written at the end of a single line of the request file, so it must have
// no line end and no blank at its ends. The length 3 makes the zero byte part of the set. As empty
// text fails too, a JSON reply that is one bare value, whose pointer is "", offers nothing.
bool plainLine(std::string_view text) {
  return !text.empty() &&
         text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         !isBlank(text.front()) && !isBlank(text.back());
}

using OrderedJson = nlohmann::ordered_json;

// Deep enough for any reply a page gets; a deeper one is not walked further.
constexpr int kMaxJsonDepth = 64;

// Calls `offer` for strings and numbers in document order; true, false and null are passed over.
// An array's elements keep the key of the array: {"ids":[1001]} offers pointer "/ids/0", key "ids"
// and value "1001".
template <typename Offer>
void walkJson(const OrderedJson& value, std::string& pointer, std::string_view key, int depth,
              const Offer& offer) {
  if (value.is_string()) {
    offer(pointer, key, value.get_ref<const std::string&>());
  } else if (value.is_number()) {
    // The number is spelled as the library prints it, so 1.50 is offered as "1.5" and a request
    // that sends 1.50 does not match it.
    offer(pointer, key, value.dump());
  } else if ((value.is_object() || value.is_array()) && depth < kMaxJsonDepth) {
    const std::size_t size = pointer.size();
    std::size_t index = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++index) {
      const bool member = value.is_object();
      pointer += '/';
      if (member) appendPointerToken(pointer, it.key());
      else pointer += std::to_string(index);
      walkJson(*it, pointer, member ? std::string_view(it.key()) : key, depth + 1, offer);
      // One buffer serves the whole walk; cutting it back removes this child's token before the
      // next one is added.
      pointer.resize(size);
    }
  }
}

}  // namespace

bool looksHandedOut(std::string_view value) {
  if (value.size() < 4) return false;
  bool digit = false;
  for (char c : value) {
    // Without the cast, bytes from 0x80 on would be negative where char is signed, and UTF-8 text
    // would count as control bytes.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    if (c >= '0' && c <= '9') digit = true;
  }
  // "4711" passes by its digits and "admin" fails; a text without a digit needs 16 bytes.
  return digit || value.size() >= 16;
}

void Correlator::offer(const std::string& test, std::string kind, std::string argument,
                       std::string name, std::string_view value, std::string tag,
                       std::size_t begin, std::size_t end) {
  if (!looksHandedOut(value) || !plainLine(argument)) return;
  Source source{test, std::move(kind), std::move(argument), std::move(name), std::string(value),
                {}, std::move(tag), begin, end};
  // Kept before the duplicate check: a token that is the same on two pages has one source, but
  // captureTheSameTagsElsewhere needs the tag of both.
  if (!source.tag.empty()) tags_.push_back(source);
  // The index is the slot that the push_back below fills. Indexes are stored rather than pointers
  // because sources_ grows and would move its elements.
  auto [it, added] = byValue_.try_emplace(source.value, sources_.size());
  if (!added) return;  // an earlier reply gave it already
  sources_.push_back(std::move(source));
}

// The hidden inputs and the meta tags of an HTML reply, each by the first
// tag of its name: that is the one its pattern finds.
void Correlator::offerTags(const std::string& test, std::string_view body) {
  std::set<std::string, std::less<>> seen;
  for (std::size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
    std::string_view rest = body.substr(at + 1);
    const bool input = startsWithIgnoringAsciiCase(rest, "input");
    const bool meta = !input && startsWithIgnoringAsciiCase(rest, "meta");
    if (!input && !meta) continue;
    rest.remove_prefix(input ? 5 : 4);
    // A blank has to follow the name, otherwise <metadata> would be read as a meta tag.
    if (rest.empty() || !isBlank(rest.front())) continue;
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) break;  // no tag ends after this one either
    const std::string_view tag = rest.substr(0, close);
    const std::vector<Attribute> attributes = attributesOf(tag);
    const Attribute* key = attribute(attributes, "name");
    if (meta && key == nullptr) key = attribute(attributes, "property");
    const Attribute* value = attribute(attributes, input ? "value" : "content");
    if (key == nullptr || value == nullptr || key->value.empty()) continue;
    if (input) {
      const Attribute* type = attribute(attributes, "type");
      if (type == nullptr || !equalsIgnoringAsciiCase(type->value, "hidden")) continue;
    }
    const std::string seenAs = std::string(input ? "i" : "m") + std::string(key->value);
    // The name is marked as seen before the value is judged. When the first tag of a name has an
    // unsuitable value, later ones of that name are skipped too, as the pattern could stop at the
    // first.
    if (!seen.insert(seenAs).second || !looksHandedOut(value->value)) continue;
    // The value as the page holds it is what the capture gives: one that an
    // entity codes would not be the value sent.
    if (value->value.find('&') != std::string_view::npos) continue;
    const std::string pattern = tagPattern(tag, *key, *value);
    // The pattern is tried on the whole body, since something before this tag, such as a visible
    // input of the same name, may match it first. Only a pattern that finds this very value is
    // offered, and the offsets it found become the capture's place in capturesOf.
    RE2 re(pattern, RE2::Quiet);
    std::size_t begin = 0, end = 0;
    if (!re.ok() || !findPatternValue(re, body, begin, end) ||
        body.substr(begin, end - begin) != value->value)
      continue;
    offer(test, "regex", pattern, captureNameOf(key->value), value->value, seenAs, begin, end);
  }
}

void Correlator::offerJson(const std::string& test, std::string_view body) {
  // With false as the last argument a parse error gives a discarded value instead of an exception.
  // A reply that only claims to be JSON then offers nothing from its body.
  const OrderedJson parsed = OrderedJson::parse(body, nullptr, false);
  if (parsed.is_discarded()) return;
  std::string pointer;
  walkJson(parsed, pointer, {}, 0,
           [&](const std::string& at, std::string_view key, std::string_view value) {
             offer(test, "json", at, captureNameOf(key), value);
           });
}

void Correlator::addReply(const std::string& test, const ReplyValues& reply) {
  const std::string_view body = reply.body;
  // Only the view is stored; capturesOf reads the body through it much later, so the caller must
  // keep the text alive and unchanged.
  replies_[test] = body;
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  const bool json = reply.mimeType.find("json") != std::string_view::npos ||
                    (first != std::string_view::npos && (body[first] == '{' || body[first] == '['));
  if (json) offerJson(test, body);
  else offerTags(test, body);
  if (reply.headers != nullptr) {
    for (const auto& [name, value] : *reply.headers) {
      if (!equalsIgnoringAsciiCase(name, "Location")) continue;
      // offer may turn the Location down, as a value already known or one that does not look
      // handed out. Only when sources_ grew is `before` the index of the new source.
      const std::size_t before = sources_.size();
      offer(test, "header", "Location", "location", trimBlanks(value));
      if (sources_.size() > before) locations_.push_back(before);
      break;
    }
  }
  // Cookies come last, so a value that stands in both the body and a cookie of one reply is
  // captured from the body.
  for (const auto& [name, value] : reply.cookies) offer(test, "cookie", name, captureNameOf(name), value);
}

// A name taken gets _2, _3, ...; each base goes on from its last suffix.
void Correlator::name(Source& source) {
  // For the base "token" the count goes 0, 1, 2 and the names are token, token_2, token_3. If
  // another base already took token_2, the loop moves on to token_3 and the count becomes 3, so
  // the next name tried is token_4.
  int& count = suffixes_[source.name];
  std::string name = count == 0 ? source.name : source.name + "_" + std::to_string(count + 1);
  while (!taken_.insert(name).second) name = source.name + "_" + std::to_string(++count + 1);
  ++count;
  source.capture = std::move(name);
}

std::string Correlator::use(std::size_t index) {
  Source& source = sources_[index];
  ++references_;
  if (source.capture.empty()) {
    name(source);
    used_.push_back(index);
    byTest_[source.test].push_back(index);
  }
  return "${" + source.capture + "}";
}

void Correlator::captureTheSameTagsElsewhere() {
  std::set<std::string, std::less<>> carried;  // the tags that a used capture reads
  std::set<std::pair<std::string, std::string>, std::less<>> captured;  // test and tag
  for (std::size_t index : used_) {
    if (sources_[index].tag.empty()) continue;
    carried.insert(sources_[index].tag);
    captured.emplace(sources_[index].test, sources_[index].tag);
  }
  if (carried.empty()) return;
  for (Source& tag : tags_) {
    // The emplace also fails for a test that already has a capture of this tag, which keeps it at
    // one per test and tag. The order of the two conditions matters: only carried tags may enter
    // the set.
    if (carried.count(tag.tag) == 0 || !captured.emplace(tag.test, tag.tag).second) continue;
    name(tag);
    // The size is the index that the tag gets when it is pushed below, and the tag's fields must
    // be read before that move. byValue_ is left alone, so lookups do not lead to these captures.
    used_.push_back(sources_.size());
    byTest_[tag.test].push_back(sources_.size());
    sources_.push_back(std::move(tag));
  }
  tags_.clear();
}

std::optional<std::string> Correlator::reference(std::string_view value) {
  if (!looksHandedOut(value)) return std::nullopt;
  auto it = byValue_.find(std::string(value));
  if (it == byValue_.end()) return std::nullopt;
  return use(it->second);
}

std::optional<std::string> Correlator::referenceInUrl(std::string_view url, std::string_view origin) {
  for (std::size_t index : locations_) {
    const std::string& location = sources_[index].value;
    // Only a path or an absolute URL is compared; a relative Location such as "next" or one that
    // starts with "//" is passed over.
    const bool path = location.starts_with("/") && !location.starts_with("//");
    if (!path && location.find("://") == std::string::npos) continue;
    const std::string resolved = path ? std::string(origin) + location : location;
    if (!url.starts_with(resolved)) continue;
    // The match must end at a segment's border. The Location /records/47 does not fit the URL path
    // /records/4711, where the rest is "11", but it fits /records/47/edit, which becomes the
    // origin, ${location} and /edit if that is the capture's name. The first fitting Location
    // wins, not the longest.
    const std::string_view rest = url.substr(resolved.size());
    if (!rest.empty() && resolved.back() != '/' && rest.front() != '/' && rest.front() != '?')
      continue;
    return (path ? std::string(origin) : std::string()) + use(index) + std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> Correlator::referencesInJson(std::string_view body) {
  // The scan below relies on this check: in valid JSON each string is closed, and a digit or '-'
  // outside a string begins a number.
  if (!nlohmann::json::accept(body)) return std::nullopt;
  // The body's own bytes are kept, only the values are replaced: a token's
  // string by "${NAME}" in its quotes, a number by ${NAME}.
  std::string out;
  bool replaced = false;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '"') {
      std::size_t end = i + 1;
      bool escaped = false;
      while (end < body.size() && body[end] != '"') {
        if (body[end] == '\\') {
          escaped = true;
          // Steps over the escaped byte as well, so that \" does not end the string.
          ++end;
        }
        ++end;
      }
      std::size_t next = end + 1;
      while (next < body.size() && isBlank(body[next])) ++next;
      const bool key = next < body.size() && body[next] == ':';
      std::optional<std::string> reference;
      // A string with an escape stays as it is, because its bytes here differ from the decoded
      // value that the replies are filed under. Keys are not looked up, since a lookup that
      // succeeds already creates the capture.
      if (!key && !escaped) reference = this->reference(body.substr(i + 1, end - i - 1));
      if (reference) out += '"' + *reference + '"';
      else out += body.substr(i, end + 1 - i);
      replaced = replaced || reference.has_value();
      i = end + 1;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < body.size() && std::string_view("0123456789+-.eE").find(body[end]) != std::string_view::npos)
        ++end;
      const std::string_view number = body.substr(i, end - i);
      std::optional<std::string> reference = this->reference(number);
      out += reference ? *reference : std::string(number);
      replaced = replaced || reference.has_value();
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  if (!replaced) return std::nullopt;
  return out;
}

std::vector<Correlator::Taken> Correlator::capturesOf(const std::string& test) const {
  std::vector<Taken> taken;
  auto it = byTest_.find(test);
  if (it == byTest_.end()) return taken;
  // at() finds the test because addReply stores the body before it offers any value of that test.
  const std::string_view reply = replies_.at(test);
  for (std::size_t index : it->second) {
    const Source& s = sources_[index];
    std::optional<CapturePlace> place;
    if (s.kind == "regex") {
      place = CapturePlace{s.begin, s.end, s.capture};
    } else if (s.kind == "json") {
      std::vector<std::string> pointer;
      std::string error, value;
      std::size_t begin = 0, end = 0;
      // A JSON source holds no offsets, so its pointer is followed through the reply again. If
      // that fails, the capture is still returned, without a place.
      if (parseJsonPointer(s.argument, pointer, error) &&
          findJsonMember(reply, pointer, value, begin, end))
        place = CapturePlace{begin, end, s.capture};
    }
    taken.push_back({s.capture, s.kind, s.argument, s.value, std::move(place)});
  }
  return taken;
}

}  // namespace quenda::har
