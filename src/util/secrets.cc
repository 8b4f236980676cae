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

}  // namespace

void addSecret(std::string secret) {
  if (secret.empty()) return;
  auto& list = secrets();
  if (std::find(list.begin(), list.end(), secret) != list.end()) return;
  auto at = std::find_if(list.begin(), list.end(),
                         [&](const std::string& s) { return s.size() < secret.size(); });
  list.insert(at, std::move(secret));
}

std::string withoutSecrets(std::string_view text) {
  std::string result(text);
  for (const std::string& secret : secrets()) {
    for (std::size_t at = result.find(secret); at != std::string::npos;
         at = result.find(secret, at + 3)) {
      result.replace(at, secret.size(), "***");
    }
  }
  return result;
}

}  // namespace quenda
