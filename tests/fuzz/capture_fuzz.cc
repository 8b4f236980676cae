// Fuzz target of the captures: the first line of the input is what follows
// "capture =" in a request file, the rest is a reply's body. A capture that
// parses takes its value without reading outside the body; what it found is
// not empty, and the body its reply file keeps has ${NAME} where the value
// stood: the same bytes when nothing was found, and without the value when
// it is a secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/captures.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  if (end == std::string::npos) return 0;
  quenda::Capture capture;
  std::string error;
  if (!quenda::parseCapture(input.substr(0, end), capture, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  // The store is not open here: a cookie capture finds nothing.
  capture.where = "f:1";
  const std::vector<quenda::Capture> captures = {capture};
  const std::string body = input.substr(end + 1);
  quenda::platform::ResponseHead head;
  head.headers = {{"Location", "/next"}, {"X-Empty", ""}};
  quenda::CaptureValues values;
  const std::string shown = quenda::takeCaptures(captures, "t", body, head, "http://h/", values);
  const std::string* value = values.find(capture.name);
  const std::string name = "${" + capture.name + "}";
  if (value == nullptr) {
    FUZZ_CHECK(shown == body);
    return 0;
  }
  FUZZ_CHECK(!value->empty());
  if (capture.kind == quenda::Capture::Kind::kHeader) {
    FUZZ_CHECK(shown == body);
  } else {
    FUZZ_CHECK(shown.find(name) != std::string::npos);
    // (A value with the marks of ${NAME} in it can form anew where one was put.)
    if (value->size() >= quenda::kSecretBytes && value->find_first_of("${}") == std::string::npos)
      FUZZ_CHECK(shown.find(*value) == std::string::npos);
  }
  return 0;
}
