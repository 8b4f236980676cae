#include "platform/url_check.h"

#include <algorithm>

#include "util/text.h"

namespace quenda::platform {

std::string urlProblem(std::string_view url) {
  const std::size_t colon = url.find(':');
  const auto isSchemeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
  };
  if (colon == std::string_view::npos || colon == 0 ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar)) {
    return "The URL is malformed: it has no scheme.";
  }
  if (!startsWithIgnoringAsciiCase(url, "http://") &&
      !startsWithIgnoringAsciiCase(url, "https://")) {
    return "The URL scheme is not supported: only http and https can be fetched.";
  }
  // libcurl would take the first path segment of "http:///page" as the host
  // and look that name up; a URL without a host is refused here instead.
  std::string_view authority = url.substr(url.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
  if (host.empty()) return "The URL is malformed: it has no host name.";
  return {};
}

std::string canonicalUrl(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quenda::platform
