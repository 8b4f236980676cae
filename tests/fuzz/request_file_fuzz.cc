// Fuzz target of the request file: any bytes as the file, with one variable
// in the environment. A file that parses gives requests that the internet
// layer can send as they are (no line break in a header, a form name that
// is not empty and unique); a fault names a line of the file and never
// shows a value that the environment gave (the file's own text it may quote).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runner/request_file.h"
#include "tests/fuzz/check.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const char* kSecret = "Zq9-secret-value";
  const auto environment = [](const char* name) -> const char* {
    return std::strcmp(name, "P") == 0 ? kSecret : nullptr;
  };
  quenda::RequestFile requests;
  std::string error;
  if (!quenda::parseRequestFile(text, "f", environment, requests, error)) {
    FUZZ_CHECK(error.rfind("f:", 0) == 0);
    // What the file itself holds it may quote; what the environment gave, never.
    FUZZ_CHECK(text.find(kSecret) != std::string::npos ||
               error.find(kSecret) == std::string::npos);
    return 0;
  }
  for (const auto& [name, request] : requests.tests) {
    FUZZ_CHECK(request.method == "GET" || request.method == "POST");
    FUZZ_CHECK(request.line >= 1);
    for (std::size_t i = 0; i < request.form.size(); ++i) {
      FUZZ_CHECK(!request.form[i].first.empty());
      for (std::size_t j = 0; j < i; ++j)
        FUZZ_CHECK(!quenda::equalsIgnoringAsciiCase(request.form[i].first, request.form[j].first));
    }
    for (const std::string& header : request.headers) {
      FUZZ_CHECK(header.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
      FUZZ_CHECK(quenda::isHttpHeaderName(header.substr(0, header.find(':'))));
    }
    FUZZ_CHECK(request.bodyFile.empty() || (request.method == "POST" && request.form.empty()));
  }
  return 0;
}
