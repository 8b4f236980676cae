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
