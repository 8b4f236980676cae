// Fuzz target of the reply comparison: the input is an actual and an expected
// reply, split at the first 0xFF byte. The results text must be that of a
// plain model: line i against line i, lines past the end of the shorter reply
// empty, one results line for every differing pair.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "runner/comparison.h"
#include "tests/fuzz/check.h"

namespace {

constexpr const char* kPrefix = "tests.txtlogin";

// A reply file ends with a line end; the empty text stands for a missing file.
std::string asReplyFile(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// The lines of a reply file, each ended by a "\n".
std::vector<std::string> linesOf(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < file.size()) {
    const std::size_t end = file.find('\n', pos);
    lines.push_back(file.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string model(const std::string& actual, const std::string& expected) {
  const std::vector<std::string> a = linesOf(actual);
  const std::vector<std::string> e = linesOf(expected);
  std::string results;
  for (std::size_t i = 0; i < std::max(a.size(), e.size()); ++i) {
    const std::string actualLine = i < a.size() ? a[i] : "";
    const std::string expectedLine = i < e.size() ? e[i] : "";
    if (actualLine != expectedLine) results += std::string(kPrefix) + ",  Failed," + actualLine + "\n";
  }
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\xff');
  const std::string actual = asReplyFile(input.substr(0, split));
  const std::string expected =
      asReplyFile(split == std::string::npos ? std::string() : input.substr(split + 1));

  std::string results;
  FUZZ_CHECK(quenda::compareReplies(actual, expected, kPrefix, [&](std::string_view line) {
    results.append(line);
    return true;
  }));
  FUZZ_CHECK(results == model(actual, expected));
  return 0;
}
