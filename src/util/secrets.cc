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

}  // namespace

void addSecret(std::string secret) { addSecret(std::move(secret), "***"); }

void addSecret(std::string secret, std::string shownAs) {
  if (secret.empty()) return;
  auto& list = secrets();
  if (std::any_of(list.begin(), list.end(), [&](const Secret& s) { return s.text == secret; }))
    return;
  auto at = std::find_if(list.begin(), list.end(),
                         [&](const Secret& s) { return s.text.size() < secret.size(); });
  list.insert(at, Secret{std::move(secret), std::move(shownAs)});
}

std::string withoutSecrets(std::string_view text) { return masked(text, secrets()); }

std::string withoutSecrets(std::string_view text, std::vector<std::string> given) {
  std::stable_sort(given.begin(), given.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<Secret> list;
  list.reserve(given.size());
  for (std::string& secret : given) list.push_back({std::move(secret), "***"});
  return masked(text, list);
}

}  // namespace quenda
