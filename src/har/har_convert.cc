#include "har/har_convert.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "formclient/form_coding.h"
#include "har/correlate.h"
#include "runfiles/captured_reply.h"
#include "runfiles/reply_head.h"
#include "runfiles/run_files.h"
#include "util/secrets.h"
#include "util/text.h"

namespace quenda::har {
namespace {

using nlohmann::json;

struct Url {
  std::string scheme;     // lower case
  std::string authority;  // host and port, lower case, the scheme's default port dropped
  std::string path;       // "/" at least
  std::string query;      // without its "?"; empty for none
  bool hasQuery = false;

  std::string origin() const { return scheme + "://" + authority; }
  // The URL in one spelling, so that a Location can be matched with the entry
  // it led to: the host in lower case, no default port, no fragment.
  std::string canonical() const { return origin() + path + (hasQuery ? "?" + query : ""); }
  // What an error may show: no query, which may hold a credential, and no
  // user information.
  std::string shown() const { return origin() + path; }
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::optional<Url> parseUrl(std::string_view text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  // The fragment goes first, so that a "/", "?" or "@" inside it is not taken for a part of the
  // URL. Without a "#", find gives npos and substr keeps the whole rest.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t pathAt = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, pathAt);
  // The last "@" ends the user information, which may hold an "@" itself.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  url.authority = lower(authority);
  // Just the scheme's own port is dropped; ":443" on an http URL stays.
  const std::string defaultPort = url.scheme == "http" ? ":80" : ":443";
  if (url.authority.ends_with(defaultPort))
    url.authority.resize(url.authority.size() - defaultPort.size());
  rest = pathAt == std::string_view::npos ? std::string_view() : rest.substr(pathAt);
  const std::size_t question = rest.find('?');
  url.path = std::string(rest.substr(0, question));
  if (url.path.empty()) url.path = "/";
  if (question != std::string_view::npos) {
    url.hasQuery = true;
    url.query = std::string(rest.substr(question + 1));
  }
  return url;
}

std::string withoutFragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

// The URL that a Location value names, seen from `base`.
std::string resolve(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return withoutFragment(location);
  const std::optional<Url> from = parseUrl(base);
  if (!from) return location;
  // Must be tested before the single slash, or "//cdn/x" would become a path on the base's host.
  if (location.starts_with("//")) return withoutFragment(from->scheme + ":" + location);
  if (location.starts_with("/")) return withoutFragment(from->origin() + location);
  std::string directory = from->path.substr(0, from->path.rfind('/') + 1);
  if (location.starts_with("?")) return withoutFragment(from->origin() + from->path + location);
  return withoutFragment(from->origin() + directory + location);
}

// Each digit adds 6 bits, and a byte leaves as soon as 8 are there. "TWE=" has the digits 19, 22
// and 4: after two digits 12 bits yield "M" and leave 4, the third makes 10, yields "a" and leaves
// 2, which are dropped. Padding is skipped and not required.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  int bits = 0;
  // Unsigned, so that old bits shift out at the top without undefined behavior. Just the lowest
  // `bits` bits still matter.
  unsigned value = 0;
  for (char c : text) {
    int digit;
    // Takes both alphabets, "+/" and "-_". Line ends and spaces are skipped, and another character
    // makes the whole text invalid.
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9') digit = c - '0' + 52;
    else if (c == '+' || c == '-') digit = 62;
    else if (c == '/' || c == '_') digit = 63;
    else if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    else return std::nullopt;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A field whose value is a secret as far as its name tells: a password, a
// key or a token, a one-time or PIN code, a card's check number. Letter case
// is ignored; `api_key`, `api-key` and `apiKey` are one name. The
// anti-forgery fields of web frameworks are no secret of the user's: the
// site gives one to every visitor of the page.
bool isSecretField(std::string_view name) {
  const std::string folded = lower(name);
  std::string joined;  // the letters and digits alone
  for (char c : folded)
    if (isAsciiAlnum(c)) joined += c;
  const auto holds = [&joined](std::string_view part) {
    return joined.find(part) != std::string::npos;
  };
  if (holds("csrf") || holds("xsrf") || joined == "authenticitytoken" ||
      joined == "requestverificationtoken" || folded == "_token")
    return false;
  for (std::string_view part : {"pass", "pwd", "secret", "token", "apikey", "accesskey",
                                "privatekey", "credential"})
    if (holds(part)) return true;
  // Short names count as whole words only (a "pin", not "shipping"): words
  // end at other bytes and where a lower-case letter meets an upper-case one.
  std::string word;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool ends = i == name.size() || !isAsciiAlnum(name[i]) ||
                      (i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z' && name[i] >= 'A' &&
                       name[i] <= 'Z');
    if (ends && !word.empty()) {
      for (std::string_view w : {"pin", "otp", "totp", "hotp", "mfa", "2fa", "auth", "cvv", "cvc",
                                 "ssn"})
        if (word == w) return true;
      word.clear();
    }
    if (i < name.size() && isAsciiAlnum(name[i])) word += folded[i];
  }
  return false;
}

// Whether a body that is not a form may hold a secret: one of its words
// (runs of letters, digits, "_", "-" and ".") reads as a secret's name.
bool mayHoldSecret(std::string_view body) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    const bool inWord = i < body.size() && (isAsciiAlnum(body[i]) || body[i] == '_' ||
                                            body[i] == '-' || body[i] == '.');
    if (inWord) continue;
    if (i > start && isSecretField(body.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

// An environment variable name: QUENDA_ and the upper-case letters, digits
// and underscores of `name`.
std::string variableName(std::string_view prefix, std::string_view name) {
  // The cookie "session-id" with the prefix QUENDA_COOKIE_ gives QUENDA_COOKIE_SESSION_ID.
  std::string out(prefix);
  for (char c : name) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    else out += '_';
  }
  return out;
}

// Whether a request file line can hold `text` as it is: a value there is
// trimmed, ends at the line end, and ${ begins a variable.
bool fitsALine(std::string_view text) {
  // The length of 3 is given because the set holds a zero byte, at which a plain C string would
  // end. The check for an empty text must come before front() and back(), which are undefined on
  // one.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         text.find("${") == std::string_view::npos &&
         (text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' &&
                           text.back() != '\t'));
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The decoded variables of a form-coded text, or nothing when the request
// file could not give them as they are (a name twice, a value it would trim).
std::optional<Pairs> formVariables(std::string_view text) {
  // "a=1&&b=x+y&c" gives (a, 1), (b, "x y") and (c, ""): empty parts are skipped, and a part
  // without "=" is a name with an empty value.
  Pairs pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t equals = part.find('=');
    std::string name = wirekit::decodeFormText(std::string(part.substr(0, equals)));
    std::string value = equals == std::string_view::npos
                            ? std::string()
                            : wirekit::decodeFormText(std::string(part.substr(equals + 1)));
    // Checked after decoding, since a coded line end or "=" shows only then. A "=" in the name
    // would move the border between name and value in a "form = name=value" line.
    if (name.empty() || name.find('=') != std::string::npos || !fitsALine(name) ||
        !fitsALine(value))
      return std::nullopt;
    // Names that differ only in ASCII case count as the same name, so "id" and "ID" together give
    // nothing.
    for (const auto& [other, unused] : pairs)
      if (equalsIgnoringAsciiCase(other, name)) return std::nullopt;
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

// Thrown by the readers below and caught in convertHar, which puts the file name, the entry's
// number and its URL before the text. It does not derive from std::exception, so a handler has to
// name it.
class EntryError {
 public:
  explicit EntryError(std::string what) : what_(std::move(what)) {}
  const std::string& what() const { return what_; }

 private:
  std::string what_;
};

// Gives a reference into `object`, which must outlive it. number_integer stands for any number, so
// a status of 200.0 passes; a type other than object, array or number_integer is checked as a
// string.
const json& member(const json& object, const char* name, json::value_t type, const char* where) {
  auto it = object.find(name);
  if (it == object.end()) throw EntryError(std::string(where) + " has no \"" + name + "\"");
  const bool ok = type == json::value_t::number_integer
                      ? it->is_number()
                      : (type == json::value_t::object ? it->is_object()
                                                       : (type == json::value_t::array
                                                              ? it->is_array()
                                                              : it->is_string()));
  if (!ok) throw EntryError(std::string(where) + "'s \"" + name + "\" is not of its kind");
  return *it;
}

// Absent and null both give an empty text; a value of another kind is an error.
std::string optionalString(const json& object, const char* name, const char* where) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw EntryError(std::string(where) + "'s \"" + name + "\" is not a text");
  return it->get<std::string>();
}

// A HAR header list as (name, value) pairs, in its order.
HeaderList headerList(const json& headers) {
  HeaderList list;
  if (!headers.is_array()) return list;
  for (const json& header : headers) {
    if (!header.is_object()) throw EntryError("a header is not an object");
    list.emplace_back(optionalString(header, "name", "a header"),
                      optionalString(header, "value", "a header"));
  }
  return list;
}

// The values of the headers called `name` in a header list.
std::vector<std::string> headerValues(const HeaderList& headers, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [headerName, value] : headers)
    if (equalsIgnoringAsciiCase(headerName, name)) values.push_back(value);
  return values;
}

// A request header that the browser itself makes (or that quenda makes, or
// that the conversion gives otherwise): never copied as a header of the page.
bool isBrowsersOwnHeader(std::string_view name) {
  static constexpr std::string_view kOwn[] = {
      "Host", "Connection", "Keep-Alive", "Content-Length", "Content-Type", "Transfer-Encoding",
      "TE", "User-Agent", "Accept", "Accept-Encoding", "Accept-Language", "Referer", "Origin",
      "Cookie", "Authorization", "Cache-Control", "Pragma", "Upgrade-Insecure-Requests", "DNT",
      "Priority", "Purpose", "Upgrade", "Expect"};
  for (std::string_view own : kOwn)
    if (equalsIgnoringAsciiCase(name, own)) return true;
  // The fetch metadata and client hints (Sec-...), the conditional requests
  // (If-None-Match carries a reply's ETag) and the proxy's headers.
  return startsWithIgnoringAsciiCase(name, "Sec-") || startsWithIgnoringAsciiCase(name, "If-") ||
         startsWithIgnoringAsciiCase(name, "Proxy-");
}

// One entry as the conversion needs it.
struct Entry {
  std::string url;  // without its fragment
  Url parsed;
  std::string method;
  int status = 0;
  std::string redirect;  // the canonical target of a redirect, or empty
  std::optional<std::string> reply;  // the stored content, decoded
  std::string kind;       // "images", "scripts", "styles", "fonts", or empty for a page
  std::string postMime;
  std::optional<std::string> postText;
  std::string mime;  // its content's
  std::vector<std::string> authorization;
  HeaderList cookies;                // the cookies of its Cookie headers, (name, value)
  HeaderList setCookies;             // the cookies that its reply set, (name, value)
  HeaderList requestHeaders;
  HeaderList responseHeaders;
};

std::string kindOf(const json& entry, const std::string& mime) {
  // The browser's own type decides when it is there. With "document" or "xhr" the entry counts as
  // a page even if its content type says otherwise, and the content type is looked at only when
  // the field is missing or empty.
  const std::string type = lower(optionalString(entry, "_resourceType", "the entry"));
  if (type == "image" || type == "media") return "images";
  if (type == "script") return "scripts";
  if (type == "stylesheet") return "styles";
  if (type == "font") return "fonts";
  if (!type.empty()) return {};
  // Cuts parameters: "text/css; charset=utf-8" is compared as "text/css".
  const std::string m = lower(mime.substr(0, mime.find(';')));
  if (m.starts_with("image/") || m.starts_with("video/") || m.starts_with("audio/")) return "images";
  // Searched for inside the type, so that both "text/javascript" and "application/x-javascript"
  // match.
  if (m.find("javascript") != std::string::npos || m.find("ecmascript") != std::string::npos)
    return "scripts";
  if (m == "text/css") return "styles";
  if (m.starts_with("font/") || m.starts_with("application/font")) return "fonts";
  return {};
}

// Whether a reply without a stored content had none to store: a status
// that has no body, or a Content-Length of 0.
bool emptyByItsHead(const Entry& entry) {
  if (entry.status == 204 || entry.status == 205 || entry.status == 304 ||
      (entry.status >= 100 && entry.status < 200))
    return true;
  for (const auto& [name, value] : entry.responseHeaders)
    if (equalsIgnoringAsciiCase(name, "Content-Length")) return trimBlanks(value) == "0";
  return false;
}

// The reply that the browser stored, decoded; none when it stored none (a
// browser keeps no content of some entries, and says the size it had).
void readContent(const json& content, Entry& entry) {
  auto text = content.find("text");
  if (text != content.end() && !text->is_null()) {
    if (!text->is_string()) throw EntryError("its content's \"text\" is not a text");
    const std::string encoding = optionalString(content, "encoding", "its content");
    if (encoding == "base64") {
      entry.reply = decodeBase64(text->get<std::string>());
      if (!entry.reply) throw EntryError("its content is not valid base64");
    } else if (encoding.empty()) {
      entry.reply = text->get<std::string>();
    } else {
      throw EntryError("its content has the unknown encoding \"" + encoding + "\"");
    }
  } else {
    auto size = content.find("size");
    const bool none = size != content.end() && size->is_number() && size->get<double>() <= 0;
    if (none && emptyByItsHead(entry)) entry.reply = "";
  }
}

// Where a redirect leads, from its redirectURL or its Location header.
void readRedirect(const json& response, Entry& entry) {
  if (entry.status < 300 || entry.status >= 400) return;
  std::string location = optionalString(response, "redirectURL", "its response");
  if (location.empty()) {
    std::vector<std::string> values = headerValues(entry.responseHeaders, "Location");
    if (!values.empty()) location = values.front();
  }
  if (!trimBlanks(location).empty()) {
    std::optional<Url> target = parseUrl(resolve(entry.url, std::string(trimBlanks(location))));
    if (target) entry.redirect = target->canonical();
  }
}

// The credentials that the request sent and the cookies that its reply set.
void readCredentials(const json& response, Entry& entry) {
  entry.authorization = headerValues(entry.requestHeaders, "Authorization");
  for (const std::string& cookieHeader : headerValues(entry.requestHeaders, "Cookie")) {
    std::string_view rest = cookieHeader;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view pair = trimBlanks(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      if (pair.empty()) continue;
      const std::size_t equals = pair.find('=');
      entry.cookies.emplace_back(
          trimBlanks(pair.substr(0, equals)),
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
  }
  for (const std::string& set : headerValues(entry.responseHeaders, "Set-Cookie")) {
    // One header may hold several cookies, a line each.
    for (const std::string& line : splitLines(set)) {
      const std::string_view pair = std::string_view(line).substr(0, line.find(';'));
      const std::size_t equals = pair.find('=');
      entry.setCookies.emplace_back(
          trimBlanks(pair.substr(0, equals)),
          equals == std::string_view::npos ? std::string_view() : trimBlanks(pair.substr(equals + 1)));
    }
  }
  if (auto cookies = response.find("cookies"); cookies != response.end() && cookies->is_array()) {
    for (const json& cookie : *cookies)
      if (cookie.is_object())
        entry.setCookies.emplace_back(optionalString(cookie, "name", "a cookie"),
                                      optionalString(cookie, "value", "a cookie"));
  }
}

// The posted body: its text, or its parameters joined as a form.
void readPostData(const json& request, Entry& entry) {
  auto post = request.find("postData");
  if (post == request.end() || !post->is_object()) return;
  entry.postMime = optionalString(*post, "mimeType", "its postData");
  // The parameters are used only when there is no text.
  if (auto postText = post->find("text"); postText != post->end() && postText->is_string()) {
    entry.postText = postText->get<std::string>();
  } else if (auto params = post->find("params"); params != post->end() && params->is_array()) {
    std::string joined;
    for (const json& param : *params) {
      if (!param.is_object()) throw EntryError("a posted parameter is not an object");
      if (!joined.empty()) joined += '&';
      joined += optionalString(param, "name", "a posted parameter") + "=" +
                optionalString(param, "value", "a posted parameter");
    }
    entry.postText = joined;
  }
}

Entry readEntry(const json& item) {
  if (!item.is_object()) throw EntryError("the entry is not an object");
  Entry entry;
  const json& request = member(item, "request", json::value_t::object, "the entry");
  entry.url = withoutFragment(member(request, "url", json::value_t::string, "its request").get<std::string>());
  std::optional<Url> parsed = parseUrl(entry.url);
  if (!parsed) throw EntryError("its URL is not an http or https URL");
  if (entry.url.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw EntryError("its URL holds a line end or a zero byte");
  entry.parsed = *parsed;
  entry.method = member(request, "method", json::value_t::string, "its request").get<std::string>();
  const json& response = member(item, "response", json::value_t::object, "the entry");
  const json& status = member(response, "status", json::value_t::number_integer, "its response");
  // A status is a whole number of three digits at most (0: no reply); one
  // out of any int's range would not even convert.
  if (!status.is_number_integer() ||
      (status.is_number_unsigned() ? status.get<std::uint64_t>() > 999
                                   : (status.get<std::int64_t>() < 0 || status.get<std::int64_t>() > 999)))
    throw EntryError("its response's \"status\" is not a status code");
  entry.status = status.get<int>();
  entry.requestHeaders = headerList(request.value("headers", json::array()));
  entry.responseHeaders = headerList(response.value("headers", json::array()));
  const json& content = member(response, "content", json::value_t::object, "its response");
  entry.mime = optionalString(content, "mimeType", "its content");
  entry.kind = kindOf(item, entry.mime);
  readContent(content, entry);
  readRedirect(response, entry);
  readCredentials(response, entry);
  readPostData(request, entry);
  return entry;
}

class Converter {
 public:
  Converter(const ConvertOptions& options, Conversion& conversion)
      : options_(options), out_(conversion) {}

  void run(const std::vector<Entry>& entries, const std::unique_ptr<RE2>& include) {
    if (entries.empty()) return;
    const std::string origin = entries.front().parsed.origin();
    std::vector<bool> followed(entries.size(), false);
    std::string workspace;
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, int> nextNumber;  // by base name: where its search goes on
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      if (followed[i]) {
        ++out_.followedRedirects;
        continue;
      }
      // The chain of redirects that starts here, as the browser followed it.
      std::size_t last = i;
      for (std::size_t j = i; !entries[j].redirect.empty();) {
        std::size_t next = j + 1;
        while (next < entries.size() &&
               (followed[next] || entries[next].parsed.canonical() != entries[j].redirect))
          ++next;
        if (next == entries.size()) break;
        followed[next] = true;
        last = j = next;
      }
      const bool included = include != nullptr && RE2::PartialMatch(entry.url, *include);
      std::string reason;
      if (!included && entry.parsed.origin() != origin) reason = "of other hosts";
      else if (!included && !entry.kind.empty()) reason = entry.kind;
      else if (entry.method != "GET" && entry.method != "POST") reason = "of other methods than GET and POST";
      else if (entries[last].status == 0) reason = "that got no reply (blocked or failed in the browser)";
      else if (!entry.redirect.empty() && last == i) reason = "redirects whose target the recording lacks";
      else if (!entries[last].reply) reason = "without a stored reply";
      // Cookies are known from every reply that the browser got, kept or not.
      for (std::size_t k = i; k <= last; ++k)
        for (const auto& [name, value] : entries[k].setCookies) setCookies_.insert(name);
      if (!reason.empty()) {
        ++out_.leftOut[reason];
        continue;
      }
      for (std::size_t k = i; k <= last; ++k)
        if (!entries[k].setCookies.empty()) out_.setsCookies = true;

      // The first free one of base, base-2, base-3, ...; the search for a
      // base goes on where its last name was found, so a page that polled
      // one path for an hour costs what as many paths would.
      const std::string base = testNameOfPath(entry.parsed.path);
      std::string name = base;
      int number = 1;
      if (names.count(name) != 0) {
        auto found = nextNumber.find(base);
        number = found != nextNumber.end() ? found->second : 2;
        while (names.count(name = base + "-" + std::to_string(number)) != 0) ++number;
      }
      std::string section;
      std::string url = entry.url;
      if (!convertRequest(entry, name, url, section, reason)) {
        ++out_.leftOut[reason];
        continue;
      }
      names.insert(name);
      if (number > 1) nextNumber[base] = number + 1;
      ++out_.tests;
      workspace += name + "," + url + "\n";
      const Entry& reply = entries[last];
      tests_.push_back({name, std::move(section), &*reply.reply, headOf(reply, last != i)});
      if (tests_.back().head.decoded) out_.compressed = true;
      // What this reply hands out, the requests after it may take.
      ReplyValues values{*reply.reply, reply.mime, &reply.responseHeaders, {}};
      for (std::size_t k = i; k <= last; ++k)
        values.cookies.insert(values.cookies.end(), entries[k].setCookies.begin(),
                              entries[k].setCookies.end());
      correlator_.addReply(name, values);
    }
    out_.files.emplace(out_.files.begin(), options_.workspace, workspace);
    correlator_.captureTheSameTagsElsewhere();
    writeTests();
  }

 private:
  // The request file, the replies and their heads as a record run with the
  // captures would keep them, once every capture is known: a captured value
  // as ${NAME} where its capture finds it (and, long enough to be a secret,
  // wherever it stands), so that every replay compares with them.
  void writeTests() {
    std::string requests;
    // What the heads show in the place of a credential, and of a value
    // captured somewhere in the visit: a replay's heads hide the run's
    // secrets, and from the second visit on every capture's value is one.
    std::vector<std::vector<Correlator::Taken>> takenBy;  // of each test
    std::vector<CapturedValue> captured;
    for (const Test& test : tests_) {
      takenBy.push_back(correlator_.capturesOf(test.name));
      for (const Correlator::Taken& t : takenBy.back()) captured.push_back({t.value, t.name});
    }
    std::stable_sort(captured.begin(), captured.end(),
                     [](const auto& a, const auto& b) { return a.value.size() > b.value.size(); });
    const std::vector<std::string> credentials(credentials_.begin(), credentials_.end());
    const auto shown = [&](std::string text) {
      if (text.empty()) return text;
      text = withoutSecrets(text, credentials);
      showCapturedValues(text, captured);
      return text;
    };
    for (std::size_t t = 0; t < tests_.size(); ++t) {
      Test& test = tests_[t];
      std::vector<CapturePlace> places;
      std::vector<CapturedValue> values;
      for (const Correlator::Taken& taken : takenBy[t]) {
        test.section += "capture = " + taken.name + " " + taken.kind + " " + taken.argument + "\n";
        values.push_back({taken.value, taken.name});
        if (taken.place) places.push_back(*taken.place);
        if (taken.kind == "header")
          for (auto& [name, value] : test.head.headers)
            if (equalsIgnoringAsciiCase(name, taken.argument)) value = "${" + taken.name + "}";
      }
      if (!test.section.empty()) {
        ++out_.withRequest;
        requests += (requests.empty() ? "" : "\n") + ("[" + test.name + "]\n") + test.section;
      }
      const std::string key = testKey(options_.workspace, test.name);
      out_.files.emplace_back(expectedReplyFile(key),
                              replyFileBytes(replyWithCaptures(*test.reply, places, values)));
      test.head.finalUrl = shown(test.head.finalUrl);
      for (auto& [name, value] : test.head.headers) value = shown(value);
      out_.files.emplace_back(expectedHeadFile(key), replyHeadText(test.head));
    }
    out_.captures = static_cast<int>(correlator_.captures());
    out_.carried = correlator_.references();
    if (!requests.empty()) {
      out_.requestFile = options_.workspace + ".requests";
      out_.files.emplace_back(out_.requestFile,
                              "# What the tests of " + options_.workspace +
                                  " carry beyond their URL, from a browser's recording.\n\n" +
                                  requests);
    }
  }

  struct Test {
    std::string name;
    std::string section;  // its request file lines, its captures not yet
    const std::string* reply;  // as the browser stored it
    ReplyHead head;
  };

  // The head of the reply that the browser got at the end of a test's
  // redirects, as a replay writes one.
  static ReplyHead headOf(const Entry& reply, bool redirected) {
    ReplyHead head;
    head.status = reply.status;
    if (redirected) head.finalUrl = reply.url;
    if (reply.reply->size() > kReplyFileMaxBytes) head.cutAt = kReplyFileMaxBytes;
    for (const auto& [name, value] : reply.responseHeaders) {
      // HTTP/2's pseudo-headers (":status") are not header lines.
      if (!isHttpHeaderName(name)) continue;
      head.headers.emplace_back(name, keptHeaderValue(name, value));
    }
    // A browser stores the page decoded from its Content-Encoding.
    if (std::optional<std::string> coding = head.header("Content-Encoding")) {
      const std::string_view name = trimBlanks(*coding);
      head.decoded = !name.empty() && !equalsIgnoringAsciiCase(name, "identity");
    }
    return head;
  }

  // The request file's lines of a test, empty for a plain GET; `url` becomes
  // the workspace's URL. False with a reason when the request cannot be
  // given as the browser made it.
  bool convertRequest(const Entry& entry, const std::string& test, std::string& url,
                      std::string& section, std::string& reason) {
    if (entry.method == "GET" && entry.parsed.hasQuery && !queryStaysInTheUrl(entry.parsed.query)) {
      // A query that holds a credential goes through the request file's form
      // variables, where ${QUENDA_...} stands for it.
      std::optional<Pairs> form = formVariables(entry.parsed.query);
      if (!form) {
        reason = "whose query the request file cannot give (a name twice, or a value with line "
                 "ends, ${ or spaces at its ends)";
        return false;
      }
      url = entry.url.substr(0, entry.url.find('?'));
      addForm(*form, test, section);
    }
    if (entry.method == "POST") {
      section += "method = POST\n";
      const std::string body = entry.postText.value_or("");
      const std::string mime = lower(entry.postMime.substr(0, entry.postMime.find(';')));
      std::optional<Pairs> form;
      if (mime == "application/x-www-form-urlencoded" || (mime.empty() && !body.empty()))
        form = formVariables(body);
      if (form) {
        addForm(*form, test, section);
      } else if (!body.empty()) {
        // Sent as it is. Its fields cannot be told apart, so a body that
        // may hold a secret is not copied at all.
        if (mayHoldSecret(body)) {
          reason = "POST bodies that may hold a password or another secret (give the body "
                   "yourself with body-file)";
          return false;
        }
        const std::string file = testKey(options_.workspace, test) + "-body";
        bodies_.emplace_back(file, correlator_.referencesInJson(body).value_or(body));
        section += "body-file = " + file + "\n";
        if (!entry.postMime.empty() && fitsALine(entry.postMime))
          section += "header = Content-Type: " + entry.postMime + "\n";
      }
    }
    if (!entry.authorization.empty()) {
      credentials_.insert(entry.authorization.begin(), entry.authorization.end());
      const std::string variable = "QUENDA_AUTHORIZATION";
      addVariable(variable, "the Authorization header (as in test " + test + ")");
      section += "header = Authorization: ${" + variable + "}\n";
    }
    std::string cookies;
    for (const auto& [cookie, value] : entry.cookies) {
      if (setCookies_.count(cookie) != 0 || cookie.empty() || !fitsALine(cookie) ||
          cookie.find_first_of("=;") != std::string::npos)
        continue;
      credentials_.insert(value);
      const std::string variable = variableName("QUENDA_COOKIE_", cookie);
      addVariable(variable, "the value of the cookie " + cookie + " (as in test " + test + ")");
      cookies += (cookies.empty() ? "" : "; ") + cookie + "=${" + variable + "}";
    }
    if (!cookies.empty()) section += "header = Cookie: " + cookies + "\n";
    // A header of the page's own (an X-CSRFToken that its script sends) is
    // copied when an earlier reply handed out its value.
    for (const auto& [name, value] : entry.requestHeaders) {
      if (isBrowsersOwnHeader(name) || !isHttpHeaderName(name)) continue;
      if (std::optional<std::string> reference = correlator_.reference(value))
        section += "header = " + name + ": " + *reference + "\n";
    }
    if (entry.method == "POST") addOriginHeaders(entry, section);
    url = urlWithReferences(url, entry.parsed.origin());
    for (auto& body : bodies_) out_.files.push_back(std::move(body));
    bodies_.clear();
    return true;
  }

  // The Origin and Referer of a POST from a page of its own site, which a
  // framework's CSRF check over HTTPS asks for (Django refuses a login
  // without a Referer of the site): the Referer without its query, which
  // may hold what a form sent.
  void addOriginHeaders(const Entry& entry, std::string& section) {
    const std::string origin = entry.parsed.origin();
    for (const auto& [name, value] : entry.requestHeaders) {
      std::string copied;
      if (equalsIgnoringAsciiCase(name, "Origin")) {
        if (lower(trimBlanks(value)) == origin) copied = std::string(trimBlanks(value));
      } else if (equalsIgnoringAsciiCase(name, "Referer")) {
        std::optional<Url> from = parseUrl(trimBlanks(value));
        if (from && from->origin() == origin) copied = from->shown();
      }
      if (!copied.empty() && fitsALine(copied))
        section += "header = " + name + ": " + copied + "\n";
    }
  }

  // Whether a GET's query stays in its test URL, sent as the browser sent
  // it (the form variables' coding may differ from the browser's, and a site
  // may show its query again): unless a variable is a credential that is no
  // value a reply handed out, or the query holds "${".
  bool queryStaysInTheUrl(std::string_view query) const {
    if (query.find("${") != std::string_view::npos) return false;
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view part = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      const std::size_t equals = part.find('=');
      const std::string name = wirekit::decodeFormText(std::string(part.substr(0, equals)));
      const std::string value = equals == std::string_view::npos
                                    ? std::string()
                                    : wirekit::decodeFormText(std::string(part.substr(equals + 1)));
      if (isSecretField(name) && (!takenFromAReply(name) || !correlator_.holds(value)))
        return false;
    }
    return true;
  }

  // A field whose value may come from a capture: not a password, which is
  // the user's even where a page shows it.
  static bool takenFromAReply(std::string_view name) {
    const std::string folded = lower(name);
    return folded.find("pass") == std::string::npos && folded.find("pwd") == std::string::npos;
  }

  // `url` with what an earlier reply handed out (a Location it begins with,
  // a path segment such as a new record's id, a query's value) taken from
  // its capture.
  std::string urlWithReferences(const std::string& url, const std::string& origin) {
    if (!url.starts_with(origin)) return url;
    const std::size_t queryAt = url.find('?');
    const std::string base = url.substr(0, queryAt);
    const std::string query =
        queryAt == std::string::npos ? "" : queryWithReferences(std::string_view(url).substr(queryAt));
    if (std::optional<std::string> located = correlator_.referenceInUrl(base, origin))
      return *located + query;
    // A Location with a query of its own that the URL begins with.
    if (std::optional<std::string> located = correlator_.referenceInUrl(url, origin)) return *located;
    std::string out = origin;
    std::string_view rest = std::string_view(base).substr(origin.size());
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/', 1);
      const std::string_view segment = rest.substr(0, slash);  // with its leading '/'
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      std::optional<std::string> reference;
      if (segment.size() > 1) reference = correlator_.reference(segment.substr(1));
      out += reference ? "/" + *reference : std::string(segment);
    }
    return out + query;
  }

  // A query ("?..." as the browser sent it) with each value that an earlier
  // reply handed out, and that the URL holds as it is (no %hh, no +), as
  // ${NAME}.
  std::string queryWithReferences(std::string_view query) {
    std::string out(query.substr(0, 1));
    query.remove_prefix(1);
    while (true) {
      const std::size_t amp = query.find('&');
      const std::string_view part = query.substr(0, amp);
      const std::size_t equals = part.find('=');
      std::optional<std::string> reference;
      if (equals != std::string_view::npos &&
          takenFromAReply(wirekit::decodeFormText(std::string(part.substr(0, equals))))) {
        const std::string_view value = part.substr(equals + 1);
        if (value.find_first_of("%+") == std::string_view::npos)
          reference = correlator_.reference(value);
      }
      out += reference ? std::string(part.substr(0, equals + 1)) + *reference : std::string(part);
      if (amp == std::string_view::npos) break;
      out += '&';
      query.remove_prefix(amp + 1);
    }
    return out;
  }

  void addForm(const Pairs& form, const std::string& test, std::string& section) {
    for (const auto& [name, value] : form) {
      // A value that an earlier reply handed out is the site's, whatever
      // the field's name (a one-time "token" of the page): it comes from its
      // capture. A password is the user's even where a page shows it.
      std::optional<std::string> reference;
      if (takenFromAReply(name)) reference = correlator_.reference(value);
      if (reference) {
        section += "form = " + name + "=" + *reference + "\n";
      } else if (isSecretField(name)) {
        credentials_.insert(value);
        const std::string variable = variableName("QUENDA_", name);
        addVariable(variable, "the form field " + name + " (as in test " + test + ")");
        section += "form = " + name + "=${" + variable + "}\n";
      } else {
        section += "form = " + name + "=" + value + "\n";
      }
    }
  }

  // A variable is listed once, with the test that needed it first, in the order in which they came
  // up.
  void addVariable(const std::string& name, const std::string& what) {
    for (const Variable& v : out_.variables)
      if (v.name == name) return;
    out_.variables.push_back({name, what});
  }

  const ConvertOptions& options_;
  Conversion& out_;
  Correlator correlator_;
  std::vector<Test> tests_;
  std::set<std::string> credentials_;  // the values that became variables
  std::set<std::string> setCookies_;
  std::vector<std::pair<std::string, std::string>> bodies_;
};

}  // namespace

// "/shop//Cart.asp" gives "shop-Cart.asp" and "/" gives "index". Different paths may give the same
// name; Converter::run numbers them.
std::string testNameOfPath(std::string_view path) {
  std::string name;
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    const char mapped = plain ? c : '-';
    // Drops a dash at the start or after another dash, so a run of slashes leaves a single one.
    if (mapped == '-' && (name.empty() || name.back() == '-')) continue;
    name += mapped;
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.size() > 60) name.resize(60);
  // A name made of dots alone could be "." or "..", which mean directories and not files.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "index";
  return name;
}

bool convertHar(std::string_view text, const std::string& fileName, const ConvertOptions& options,
                Conversion& conversion, std::string& error) {
  std::unique_ptr<RE2> include;
  if (!options.include.empty()) {
    // Compiled before the JSON is parsed, so a bad pattern is told first. Quiet keeps RE2 from
    // logging it as well.
    include = std::make_unique<RE2>(options.include, RE2::Quiet);
    if (!include->ok()) {
      error = "--include: the pattern is not valid: " + include->error();
      return false;
    }
  }
  // The false turns exceptions off: a bad text gives a discarded value, tested next.
  json har = json::parse(text, nullptr, false);
  if (har.is_discarded()) {
    error = fileName + ": not a JSON text; give a HAR file as a browser saves it";
    return false;
  }
  auto log = har.is_object() ? har.find("log") : har.end();
  // The order of the tests matters: `log` may be dereferenced only once it is known not to be the
  // end, and "entries" is indexed only after contains, since [] on a json that is not const would
  // insert a missing key.
  if (!har.is_object() || log == har.end() || !log->is_object() || !log->contains("entries") ||
      !(*log)["entries"].is_array()) {
    error = fileName + ": not a HAR file: it has no log with a list of entries";
    return false;
  }
  std::vector<Entry> entries;
  const json& list = (*log)["entries"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    try {
      entries.push_back(readEntry(list[i]));
    } catch (const EntryError& e) {
      // Entries are counted from 1 in messages.
      std::string where = "entry " + std::to_string(i + 1);
      // Each kind is tested again because the entry may have failed for exactly one of these
      // fields.
      if (list[i].is_object() && list[i].contains("request") && list[i]["request"].is_object() &&
          list[i]["request"].contains("url") && list[i]["request"]["url"].is_string()) {
        // shown() leaves out the query and the user information. A URL that does not parse is not
        // shown at all.
        if (std::optional<Url> url = parseUrl(list[i]["request"]["url"].get<std::string>()))
          where += " (" + url->shown() + ")";
      }
      error = fileName + ": " + where + ": " + e.what();
      return false;
    }
  }
  // Reached only when all entries were read, so the entries it gets are complete.
  Converter(options, conversion).run(entries, include);
  return true;
}

}  // namespace quenda::har
