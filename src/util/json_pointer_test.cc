#include "util/json_pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda {
namespace {

// The pointers that quenda-har and the report's comparison write are read
// back by the captures: every key comes back as it was.
TEST(JsonPointer, TokensWrittenAreReadBackAsTheirKeys) {
  const std::vector<std::vector<std::string>> cases = {
      {"items", "0", "id"},
      {"a/b", "~", "~1", "~0/", ""},
      {"/", "x~y/z", "caf\xc3\xa9"},
  };
  for (const std::vector<std::string>& keys : cases) {
    std::string pointer;
    for (const std::string& key : keys) {
      pointer += '/';
      appendPointerToken(pointer, key);
    }
    std::vector<std::string> tokens;
    std::string error;
    ASSERT_TRUE(parseJsonPointer(pointer, tokens, error)) << pointer << ": " << error;
    EXPECT_EQ(tokens, keys) << pointer;
  }
  std::string pointer = "/";
  appendPointerToken(pointer, "a/b~c");
  EXPECT_EQ(pointer, "/a~1b~0c");
}

}  // namespace
}  // namespace quenda
