/*
 * Holds the process's secrets and puts "***" for them in a text. addSecret() fills the shared
 * list, which withoutSecrets() with one argument reads; the other form uses only the list it is
 * given. Both orders are longest first, as masked() needs: with "abc" before "abcdef", the text
 * "abcdef" would become "***def".
 */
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
    // An empty string matches at every position, so the loop below would never end.
    if (secret.empty()) continue;
    // The search goes on behind the three asterisks, or a secret "*" would match its own mask
    // forever.
    for (std::size_t at = result.find(secret); at != std::string::npos;
         at = result.find(secret, at + 3)) {
      result.replace(at, secret.size(), "***");
    }
  }
  return result;
}

}  // namespace

void addSecret(std::string secret) {
  if (secret.empty()) return;
  auto& list = secrets();
  if (std::find(list.begin(), list.end(), secret) != list.end()) return;
  // Before the first shorter one: with lengths 8, 5, 3, a new 5 goes before the 3.
  auto at = std::find_if(list.begin(), list.end(),
                         [&](const std::string& s) { return s.size() < secret.size(); });
  list.insert(at, std::move(secret));
}

std::string withoutSecrets(std::string_view text) { return masked(text, secrets()); }

std::string withoutSecrets(std::string_view text, std::vector<std::string> given) {
  std::stable_sort(given.begin(), given.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return masked(text, given);
}

}  // namespace quenda
