#include "util/secrets.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quenda {
namespace {

struct Secret {
  std::string text;
  std::string shownAs;
};

std::uint64_t revision = 0;

// Kept longest first. The run's one thread adds them, before any request or
// between requests.
std::vector<Secret>& secrets() {
  static std::vector<Secret> list;
  return list;
}

// Every occurrence of each of `longestFirst` in `text` as what it is shown as.
std::string masked(std::string_view text, const std::vector<Secret>& longestFirst) {
  std::string result(text);
  for (const Secret& secret : longestFirst) {
    if (secret.text.empty()) continue;
    for (std::size_t at = result.find(secret.text); at != std::string::npos;
         at = result.find(secret.text, at + secret.shownAs.size())) {
      result.replace(at, secret.text.size(), secret.shownAs);
    }
  }
  return result;
}

void insert(std::string secret, const std::string& shownAs) {
  auto& list = secrets();
  if (std::any_of(list.begin(), list.end(), [&](const Secret& s) { return s.text == secret; }))
    return;
  auto at = std::find_if(list.begin(), list.end(),
                         [&](const Secret& s) { return s.text.size() < secret.size(); });
  list.insert(at, Secret{std::move(secret), shownAs});
  ++revision;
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

void addShown(std::string secret, const std::string& shownAs) {
  if (secret.empty()) return;
  // A site that builds a URL again from what it was sent may write a coded
  // secret's escapes in the other case (%3D for %3d).
  if (secret.find('%') != std::string::npos) {
    insert(withEscapesIn(secret, true), shownAs);
    insert(withEscapesIn(secret, false), shownAs);
  }
  insert(std::move(secret), shownAs);
}

}  // namespace

void addSecret(std::string secret) { addShown(std::move(secret), "***"); }

void setNamedSecret(const std::string& shownAs, const std::vector<std::string>& forms) {
  auto& list = secrets();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Secret& s) { return s.shownAs == shownAs; }),
             list.end());
  ++revision;
  for (const std::string& form : forms) addShown(form, shownAs);
}

std::size_t secretCount() { return secrets().size(); }

std::uint64_t secretsRevision() { return revision; }

std::string withoutSecrets(std::string_view text) { return masked(text, secrets()); }

bool holdsSecret(std::string_view text) {
  for (const Secret& secret : secrets())
    if (text.find(secret.text) != std::string_view::npos) return true;
  return false;
}

std::string withoutSecrets(std::string_view text, std::vector<std::string> given) {
  std::stable_sort(given.begin(), given.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<Secret> list;
  list.reserve(given.size());
  for (std::string& secret : given) list.push_back({std::move(secret), "***"});
  return masked(text, list);
}

}  // namespace quenda
