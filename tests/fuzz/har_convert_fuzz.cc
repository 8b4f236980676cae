// Fuzz target of quenda-har's conversion: any bytes as a HAR file. It never
// crashes; what it writes stays beside the workspace, the workspace is one
// test a line with a name that the runner reads back as it was written, and
// an error names the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "har/har_convert.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quenda::har::Conversion conversion;
  std::string error;
  if (!quenda::har::convertHar(text, "v.har", {"w.txt", ""}, conversion, error)) {
    FUZZ_CHECK(error.rfind("v.har", 0) == 0 || error.rfind("--include", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(!conversion.files.empty() || conversion.tests == 0);
  int lines = 0;
  for (const auto& [name, bytes] : conversion.files) {
    FUZZ_CHECK(name.rfind("w.txt", 0) == 0);
    FUZZ_CHECK(name.find('/') == std::string::npos);
    if (name != "w.txt") continue;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t end = bytes.find('\n', at);
      FUZZ_CHECK(end != std::string::npos);
      const std::string line = bytes.substr(at, end - at);
      const std::size_t comma = line.find(',');
      FUZZ_CHECK(comma != std::string::npos && comma > 0);
      FUZZ_CHECK(line.find('\r') == std::string::npos);
      ++lines;
      at = end + 1;
    }
  }
  FUZZ_CHECK(lines == conversion.tests);
  return 0;
}
