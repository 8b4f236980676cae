/*
 * Splits a JSON pointer at its slashes and undoes the escapes in each token.
 */
#include "util/json_pointer.h"

#include <utility>

namespace quenda {

bool parseJsonPointer(std::string_view text, std::vector<std::string>& tokens, std::string& error) {
  tokens.clear();
  if (text.empty()) return true;  // the whole document
  if (text.front() != '/') {
    error = "a JSON pointer begins with /, such as /items/0/id, not \"" + std::string(text) + "\"";
    return false;
  }
  // "/a//b" gives a, an empty token and b; "/" alone gives one empty token.
  for (std::size_t at = 1;;) {
    std::size_t end = text.find('/', at);
    std::string_view raw = text.substr(at, end == std::string_view::npos ? std::string_view::npos
                                                                         : end - at);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token += raw[i];
      } else if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        // Unescaping in a single pass turns ~01 into ~1; replacing ~0 first and ~1 after would
        // make it a slash.
        token += raw[++i] == '0' ? '~' : '/';
      } else {
        error = "in a JSON pointer ~ is written ~0 and / is written ~1";
        return false;
      }
    }
    tokens.push_back(std::move(token));
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

}  // namespace quenda
