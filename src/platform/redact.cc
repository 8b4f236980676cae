#include "platform/redact.h"

#include <algorithm>

namespace quenda::platform {
namespace {

constexpr const char* kAuthorityEnd = "/?#";

// Redacts the user information of the URL whose authority starts at `from`,
// looking no further than `limit` (where the next URL begins); returns where
// to go on looking for URLs.
//
// libcurl ends the authority at the first "/", "?" or "#" and takes what
// comes before an "@" in it as user and password; a space in it goes out as
// %20, so every byte up to the last "@" there is user information. A "/",
// "?" or "#" inside the password ends libcurl's authority early
// ("http://bob:pw?x@host/"): libcurl then fails on the URL, but the text is
// still what the user wrote as a password. So when the authority holds a ":"
// and an "@" follows, the text up to that "@" (and up to any further "@"
// before the host's end) is hidden as well. A port followed by a path with
// an "@" cannot be told from such a password, and is hidden with it.
size_t redactAuthority(std::string& text, size_t from, size_t limit) {
  size_t end = std::min(text.find_first_of(kAuthorityEnd, from), limit);
  size_t at = std::string::npos;
  for (size_t i = from; i < end; ++i)
    if (text[i] == '@') at = i;
  if (at == std::string::npos && text.find(':', from) < end) {
    size_t first = text.find('@', end);
    if (first < limit) {
      size_t hostEnd = std::min(text.find_first_of(kAuthorityEnd, first), limit);
      for (size_t i = first; i < hostEnd; ++i)
        if (text[i] == '@') at = i;
    }
  }
  if (at == std::string::npos) return end;
  text.replace(from, at - from, "***");
  return from + 3;
}

}  // namespace

std::string redactCredentials(const std::string& text) {
  std::string out = text;
  size_t scheme = out.find("://");
  if (scheme == std::string::npos) {
    redactAuthority(out, 0, out.size());
    return out;
  }
  while (scheme != std::string::npos) {
    size_t from = scheme + 3;
    size_t next = out.find("://", from);
    size_t end = redactAuthority(out, from, next == std::string::npos ? out.size() : next);
    scheme = out.find("://", end);
  }
  return out;
}

}  // namespace quenda::platform
