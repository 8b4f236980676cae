#include "util/secrets.h"

#include <algorithm>
#include <vector>

namespace quenda {
namespace {

// Kept longest first. The run's one thread adds them before any request.
std::vector<std::string>& secrets() {
  static std::vector<std::string> list;
  return list;
}

// Every occurrence of each of `longestFirst` in `text` as "***".
std::string masked(std::string_view text, const std::vector<std::string>& longestFirst) {
  std::string result(text);
  for (const std::string& secret : longestFirst) {
    if (secret.empty()) continue;
    for (std::size_t at = result.find(secret); at != std::string::npos;
         at = result.find(secret, at + 3)) {
      result.replace(at, secret.size(), "***");
    }
  }
  return result;
}

void insert(std::string secret) {
  auto& list = secrets();
  if (std::find(list.begin(), list.end(), secret) != list.end()) return;
  auto at = std::find_if(list.begin(), list.end(),
                         [&](const std::string& s) { return s.size() < secret.size(); });
  list.insert(at, std::move(secret));
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `text` with the hex digits of every %hh escape in upper case, or in lower.
std::string withEscapesIn(std::string text, bool upper) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%' || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) continue;
    for (std::size_t k = i + 1; k <= i + 2; ++k) {
      char& c = text[k];
      if (upper && c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    i += 2;
  }
  return text;
}

}  // namespace

void addSecret(std::string secret) {
  if (secret.empty()) return;
  // A site that builds a URL again from what it was sent may write a coded
  // secret's escapes in the other case (%3D for %3d).
  if (secret.find('%') != std::string::npos) {
    insert(withEscapesIn(secret, true));
    insert(withEscapesIn(secret, false));
  }
  insert(std::move(secret));
}

std::string withoutSecrets(std::string_view text) { return masked(text, secrets()); }

std::string withoutSecrets(std::string_view text, std::vector<std::string> given) {
  std::stable_sort(given.begin(), given.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return masked(text, given);
}

}  // namespace quenda
