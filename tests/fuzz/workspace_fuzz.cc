// Fuzz target of the workspace reader: any bytes as a workspace file. The run's
// loop over the reader must give the same tests, and stop the same way, as a
// plain model of the format over a string.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "runfiles/workspace.h"
#include "tests/fuzz/check.h"
#include "tests/workspace_loop.h"

namespace {

using Outcome = quenda::test::WorkspaceOutcome;

// The format itself: every "\r" directly before a "\n" dropped, then each test
// is a name up to a comma and a URL up to a line end or the end of the text.
Outcome model(const std::string& file) {
  std::string text;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text += file[i];
  }
  Outcome out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) {
      // The rest is a last name without a URL; nothing at all ends the run.
      if (pos == text.size()) out.endsOnEmptyName = true;
      else out.tests.push_back({text.substr(pos), ""});
      return out;
    }
    if (comma == pos) {
      out.endsOnEmptyName = true;
      return out;
    }
    const std::size_t lineEnd = text.find('\n', comma + 1);
    if (lineEnd == std::string::npos) {
      out.tests.push_back({text.substr(pos, comma - pos), text.substr(comma + 1)});
      return out;
    }
    out.tests.push_back(
        {text.substr(pos, comma - pos), text.substr(comma + 1, lineEnd - comma - 1)});
    pos = lineEnd + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const Outcome got = quenda::test::runWorkspaceLoop(file);
  const Outcome want = model(file);
  FUZZ_CHECK(got.endsOnEmptyName == want.endsOnEmptyName);
  FUZZ_CHECK(got.tests.size() == want.tests.size());
  for (std::size_t i = 0; i < got.tests.size(); ++i) {
    FUZZ_CHECK(got.tests[i].name == want.tests[i].name);
    FUZZ_CHECK(got.tests[i].url == want.tests[i].url);
  }
  return 0;
}
