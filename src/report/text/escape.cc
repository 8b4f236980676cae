/*
 * Makes arbitrary bytes fit to show, as terminal text or as HTML. displayText and patternText
 * share one UTF-8 check, which decides whether a high byte belongs to a whole character or stands
 * alone. displayWidth then measures such text for alignment. htmlEscape handles markup only and
 * leaves control bytes as they are.
 */
#include "report/text/escape.h"

namespace quenda::report {
namespace {

// The length of the valid UTF-8 sequence that starts at `i`, or 0.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  // Has to precede the reads of the following bytes, which could otherwise run past the end.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string displayText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      // On a length of 0 just this byte is escaped and the next is judged afresh: C3 followed by
      // "(" gives \xC3 and a plain "(".
      if (size_t n = utf8SequenceLength(bytes, i)) {
        out.append(bytes.substr(i, n));
        i += n;
        continue;
      }
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
    } else {
      // Two digits in every case, so a digit that follows in the text can't be taken for part of
      // the escape. A newline comes out as \x0A.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    ++i;
  }
  return out;
}

std::string patternText(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size();) {
    auto c = static_cast<unsigned char>(pattern[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(pattern, i);
      // One bad byte sends the whole pattern through displayText, which doubles its backslashes
      // too.
      if (n == 0) return displayText(pattern);
      i += n;
    } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      ++i;
    } else {
      return displayText(pattern);
    }
  }
  return std::string(pattern);
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the three bytes E2 82 AC count
  // as one column.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

}  // namespace quenda::report
