#include "runner/redact.h"

namespace quenda {
namespace {

// Redacts the authority that starts at `from`; returns where it ends.
size_t redactAuthority(std::string& text, size_t from) {
  size_t end = text.find_first_of("/?# \t\r\n", from);
  if (end == std::string::npos) end = text.size();
  size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= from && at < end) {
    text.replace(from, at - from, "***");
    end -= (at - from) - 3;
  }
  return end;
}

}  // namespace

std::string redactCredentials(const std::string& text) {
  std::string out = text;
  size_t scheme = out.find("://");
  if (scheme == std::string::npos) {
    redactAuthority(out, 0);
    return out;
  }
  while (scheme != std::string::npos) {
    size_t end = redactAuthority(out, scheme + 3);
    scheme = out.find("://", end);
  }
  return out;
}

}  // namespace quenda
