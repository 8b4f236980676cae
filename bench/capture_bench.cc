// What a capture adds to the timed span of a replay: taking a token from a
// reply and leaving ${NAME} in its place, for a login page of 5 KB and a page
// of 499,999 bytes (the reply file's default bound) whose token stands at its
// end, printed against the floor of the same run, one copy of the reply's
// bytes (the reply file's write makes one anyway). Asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/captures.h"

namespace {

using Clock = std::chrono::steady_clock;

// A page of about `bytes` bytes with a hidden CSRF input near its end.
std::string page(std::size_t bytes) {
  std::string text = "<!DOCTYPE html>\n<html><body>\n";
  while (text.size() + 200 < bytes)
    text += "<p class=\"row\">Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
  text += "<input type=\"hidden\" name=\"csrfmiddlewaretoken\" "
          "value=\"Rk7mbXhslfp2zzmuy1fcnRnN1zV3IBUVvcYm7NNPYcJBPZ4KTEOr0xwDZG8hfajS\">\n";
  text += "</body></html>\n";
  return text;
}

template <typename Work>
double microsPerCall(int calls, Work work) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main() {
  quenda::Capture capture;
  std::string error;
  if (!quenda::parseCapture("csrf regex name=\"csrfmiddlewaretoken\" value=\"([^\"]+)\"", capture,
                            error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  capture.where = "requests.txt:2";
  const std::vector<quenda::Capture> captures = {capture};
  std::printf("%-12s %14s %14s %8s\n", "page", "capture us", "copy us", "ratio");
  for (std::size_t bytes : {std::size_t{5000}, std::size_t{499999}}) {
    const std::string body = page(bytes);
    const int calls = bytes < 10000 ? 20000 : 200;
    quenda::CaptureValues values;
    std::size_t sink = 0;
    double taken = microsPerCall(calls, [&] {
      quenda::platform::ResponseHead head;
      sink += quenda::takeCaptures(captures, "login-page", body, head, "http://h/", values).size();
    });
    double copied = microsPerCall(calls, [&] {
      std::string copy(body);
      sink += copy.size();
    });
    std::printf("%-12zu %14.2f %14.2f %8.1f\n", body.size(), taken, copied, taken / copied);
    if (sink == 0) return 1;
  }
  return 0;
}
