// Fuzz target of quenda-report's comparison and learning: the input is an
// expected reply, an actual reply and results lines, split at 0xFF bytes.
// Promises: a document compared as JSON has canonical lines that begin with
// their pointer; the learned masks are ones the mask file takes back, all
// of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/compare/learn_masks.h"
#include "report/compare/reply_compare.h"
#include "tests/fuzz/check.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t end = input.find('\xff', start);
    parts.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  parts.resize(3);
  const std::string &expected = parts[0], &actual = parts[1];
  std::vector<std::string_view> results = quenda::splitLineViews(parts[2]);

  using namespace quenda::report;
  TestMasks none;
  ReplyComparison compared = compareReplies(&expected, &actual, none, CompareMode::kAuto);
  if (compared.json)
    for (size_t i = 0; i < compared.expected.lines.size(); ++i) {
      std::string_view line = compared.expected.lines[i];
      size_t pointer = compared.expected.pointerLengths[i];
      FUZZ_CHECK(line.size() >= pointer + 2 && line.compare(pointer, 2, ": ") == 0);
      FUZZ_CHECK(pointer == 0 || line[0] == '/');
    }

  LearnInput learning{&compared, &results, &none};
  learning.actualReply = actual;
  std::vector<LearnedMask> learned = learnMasks(learning);
  std::string file = formatLearnedMasks({{"tests.txtk", learned}}, "fuzz");
  MaskSet set;
  std::string error;
  FUZZ_CHECK(set.addFile(file, "learned.txt", error));
  FUZZ_CHECK(set.all().size() == learned.size());
  return 0;
}
