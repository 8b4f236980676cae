/*
 * Turns a ReplyHead into the lines of a head file and back. replyHeadText writes the status first,
 * then the optional url, cut and decoded lines, then the headers; parseReplyHead relies on that
 * order to tell the optional lines from headers. replyHeadText does not call keptHeaderValue, so a
 * cookie's value must go through it before it enters the head. readReplyHeadFile passes on the
 * reason of whichever step failed, reading or parsing.
 */
#include "runfiles/reply_head.h"

#include <charconv>

#include "util/read_file.h"
#include "util/text.h"

namespace quenda {
namespace {

constexpr std::string_view kStatus = "status ";
constexpr std::string_view kUrl = "url ";
constexpr std::string_view kCut = "cut ";
constexpr std::string_view kDecoded = "decoded";

// The whole text must be the number: "12x" stops short of the end, "-1" is negative and an
// overflow sets ec, so all three are refused.
bool parseNumber(std::string_view text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// A line of the file holds no line end of its own.
std::string oneLine(std::string_view text) {
  // A line end left in a value would be read back as the start of another line; "a\nb" becomes "a
  // b".
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

std::optional<std::string> ReplyHead::header(std::string_view name) const {
  for (const auto& [n, value] : headers)
    if (equalsIgnoringAsciiCase(n, name)) return value;
  return std::nullopt;
}

std::string keptHeaderValue(std::string_view name, std::string_view value) {
  // "sid=abc; Path=/" becomes "sid=(not kept)": the attributes go with the value.
  if (!equalsIgnoringAsciiCase(name, "Set-Cookie")) return std::string(value);
  return std::string(value.substr(0, value.find('='))) + "=(not kept)";
}

std::string replyHeadText(const ReplyHead& head) {
  std::string text = std::string(kStatus) + std::to_string(head.status) + "\n";
  if (!head.finalUrl.empty()) text.append(kUrl).append(oneLine(head.finalUrl)) += '\n';
  if (head.cutAt) text.append(kCut).append(std::to_string(*head.cutAt)) += '\n';
  if (head.decoded) text.append(kDecoded) += '\n';
  for (const auto& [name, value] : head.headers)
    text.append(oneLine(name)).append(": ").append(oneLine(value)) += '\n';
  return text;
}

bool parseReplyHead(std::string_view text, ReplyHead& head, std::string& reason) {
  // Clears what an earlier parse left; after a failure the head holds the lines read up to there.
  head = ReplyHead();
  std::vector<std::string> lines = splitLines(text);
  if (lines.empty() || !lines[0].starts_with(kStatus)) {
    reason = "it does not begin with a status line";
    return false;
  }
  int64_t number = 0;
  if (!parseNumber(std::string_view(lines[0]).substr(kStatus.size()), number) || number > 999) {
    reason = "line 1: the status is not a number";
    return false;
  }
  head.status = static_cast<int>(number);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // These words count only before the first header; after it, such a line must pass as a header.
    if (head.headers.empty() && line.starts_with(kUrl)) {
      head.finalUrl = line.substr(kUrl.size());
    } else if (head.headers.empty() && line.starts_with(kCut)) {
      if (!parseNumber(line.substr(kCut.size()), number)) {
        reason = "line " + std::to_string(i + 1) + ": the cut is not a number";
        return false;
      }
      head.cutAt = number;
    } else if (head.headers.empty() && line == kDecoded) {
      head.decoded = true;
    } else if (size_t colon = line.find(": "); colon != std::string_view::npos && colon > 0) {
      // Splits at the first ": ", so a value may hold more of them.
      head.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    } else if (size_t bare = line.find(':'); bare != std::string_view::npos && bare > 0 &&
                                             bare + 1 == line.size()) {
      // Accepts an empty value whose blank after the colon is missing, as in "X-Empty:".
      head.headers.emplace_back(line.substr(0, bare), "");
    } else {
      reason = "line " + std::to_string(i + 1) + " is not a header line";
      return false;
    }
  }
  return true;
}

bool readReplyHeadFile(const std::string& path, ReplyHead& head, std::string& reason) {
  std::string text;
  if (!readFileBytes(path, text, reason)) return false;
  return parseReplyHead(text, head, reason);
}

}  // namespace quenda
