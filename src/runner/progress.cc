#include "runner/progress.h"

#include <unistd.h>

#include "util/fd.h"

namespace quenda {
namespace {

constexpr size_t kNameWidth = 24;

// The test name as it fits on one line: control bytes (a name may hold a
// line end) become "?", and a long name is cut with "...".
std::string shownName(const std::string& name) {
  std::string shown;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    shown += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (shown.size() > kNameWidth) {
    shown.resize(kNameWidth - 3);
    // Do not end inside a UTF-8 sequence.
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
      shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "...";
  }
  return shown;
}

std::string duration(int64_t millis) {
  int64_t seconds = (millis + 999) / 1000;
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "h ";
  if (seconds >= 60) text += std::to_string(seconds / 60 % 60) + "m ";
  return text + std::to_string(seconds % 60) + "s";
}

}  // namespace

Progress::Progress(bool enabled, int64_t tests, int64_t iterations, int64_t pausesMillis)
    : enabled_(enabled),
      tests_(tests),
      iterations_(iterations),
      leftMillis_(tests >= 0 ? pausesMillis : -1) {}

std::string Progress::line(int64_t test, int64_t tests, const std::string& name, int64_t replay,
                           int64_t iterations, int64_t leftMillis) {
  std::string text = "quenda: test " + std::to_string(test);
  if (tests >= 0) text += "/" + std::to_string(tests);
  text += " " + shownName(name);
  if (replay > 0) text += ", replay " + std::to_string(replay) + "/" + std::to_string(iterations);
  if (leftMillis >= 0) text += ", " + duration(leftMillis) + " of pauses left";
  return text;
}

void Progress::beforePause(int64_t test, const std::string& name, int64_t replay,
                           uint32_t pauseMillis) {
  if (!enabled_) return;
  write("\r" + line(test, tests_, name, replay, iterations_, leftMillis_));
  if (leftMillis_ >= 0) leftMillis_ = leftMillis_ > pauseMillis ? leftMillis_ - pauseMillis : 0;
}

void Progress::afterPause() { clear(); }

void Progress::clear() {
  if (!enabled_ || shown_ == 0) return;
  size_t width = shown_;
  write("\r" + std::string(width, ' ') + "\r");
  shown_ = 0;
}

void Progress::write(const std::string& text) {
  // One write, so that the line is never torn by another process's output.
  writeAll(STDERR_FILENO, text);
  // The width on the terminal: the line without its leading return.
  size_t width = text.size() > 0 && text.front() == '\r' ? text.size() - 1 : text.size();
  if (text.find_first_not_of(" \r") != std::string::npos) shown_ = width;
}

}  // namespace quenda
