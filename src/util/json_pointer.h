// JSON pointers (RFC 6901) as the captures, quenda-har and the report's
// comparison write and read them: "/items/0/id", a key's "~" as "~0" and its
// "/" as "~1".
#ifndef QUENDA_UTIL_JSON_POINTER_H_
#define QUENDA_UTIL_JSON_POINTER_H_

#include <string>
#include <string_view>
#include <vector>

namespace quenda {

/// Appends `key` to `pointer` as one reference token, without the '/' before
/// it: "~" as "~0", "/" as "~1", every other byte as it is.
inline void appendPointerToken(std::string& pointer, std::string_view key) {
  for (char c : key) {
    if (c == '~')
      pointer += "~0";
    else if (c == '/')
      pointer += "~1";
    else
      pointer += c;
  }
}

/// A pointer's reference tokens, unescaped; false with the reason for a text
/// that is not a pointer. The empty text is the whole document.
bool parseJsonPointer(std::string_view text, std::vector<std::string>& tokens, std::string& error);

}  // namespace quenda

#endif  // QUENDA_UTIL_JSON_POINTER_H_
