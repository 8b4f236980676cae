#include "runner/captures.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <nlohmann/json.hpp>
#include <utility>

#include "formclient/form_coding.h"
#include "runfiles/captured_reply.h"
#include "util/json_pointer.h"
#include "util/secrets.h"
#include "util/text.h"

namespace quenda {

bool isVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

namespace {

// The next word of `text`, up to a blank, taken off its front.
std::string_view nextWord(std::string_view& text) {
  text = trimBlanks(text);
  std::size_t end = text.find_first_of(" \t");
  std::string_view word = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : trimBlanks(text.substr(end));
  return word;
}

}  // namespace

bool parseCapture(std::string_view text, Capture& capture, std::string& error) {
  std::string_view rest = text;
  capture.name = std::string(nextWord(rest));
  const std::string_view kind = nextWord(rest);
  capture.argument = std::string(rest);
  if (!isVariableName(capture.name) || kind.empty()) {
    error = "a capture is NAME KIND ARGUMENT, such as: capture = csrf regex value=\"([^\"]+)\"; "
            "NAME of letters, digits and _";
    return false;
  }
  if (kind == "regex") {
    capture.kind = Capture::Kind::kRegex;
    RE2::Options options;
    options.set_log_errors(false);
    auto regex = std::make_shared<const RE2>(capture.argument, options);
    if (!regex->ok()) {
      error = "the pattern of the capture " + capture.name + " does not compile: " + regex->error();
      return false;
    }
    if (regex->NumberOfCapturingGroups() < 1) {
      error = "the pattern of the capture " + capture.name +
              " has no group: its first group (...) is the value taken";
      return false;
    }
    capture.regex = std::move(regex);
  } else if (kind == "json") {
    capture.kind = Capture::Kind::kJson;
    if (!parseJsonPointer(capture.argument, capture.pointer, error)) {
      error = "the capture " + capture.name + ": " + error;
      return false;
    }
  } else if (kind == "header" || kind == "cookie") {
    capture.kind = kind == "header" ? Capture::Kind::kHeader : Capture::Kind::kCookie;
    if (capture.argument.empty() ||
        (kind == "header" && !isHttpHeaderName(capture.argument)) ||
        capture.argument.find_first_of(" \t;=") != std::string::npos) {
      error = "the capture " + capture.name + " names the " + std::string(kind) +
              " it takes, such as: capture = " + capture.name + " " + std::string(kind) + " " +
              (kind == "header" ? "Location" : "sessionid");
      return false;
    }
  } else {
    error = "the capture " + capture.name + " is of the kind regex, json, header or cookie, not '" +
            std::string(kind) + "'";
    return false;
  }
  return true;
}

std::vector<CaptureUse> captureUses(std::string_view text, const std::set<std::string>& names) {
  std::vector<CaptureUse> uses;
  if (names.empty()) return uses;
  for (std::size_t open = text.find("${"); open != std::string_view::npos;
       open = text.find("${", open + 2)) {
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    std::string name(text.substr(open + 2, close - open - 2));
    if (names.count(name) != 0) uses.push_back({open, std::move(name)});
  }
  return uses;
}

void CaptureValues::set(const std::string& name, std::string value) {
  values_[name] = Value{true, std::move(value)};
}

void CaptureValues::setMissing(const std::string& name, std::string why) {
  values_[name] = Value{false, std::move(why)};
}

const std::string* CaptureValues::find(const std::string& name) const {
  auto it = values_.find(name);
  return it != values_.end() && it->second.found ? &it->second.text : nullptr;
}

std::string CaptureValues::why(const std::string& name) const {
  auto it = values_.find(name);
  if (it != values_.end() && !it->second.found) return it->second.text;
  return "no test before it in the visit has captured it";
}

bool fillCaptures(std::string_view text, const std::vector<CaptureUse>& uses,
                  const CaptureValues& values, std::string& out, std::string& error) {
  out.clear();
  std::size_t at = 0;
  for (const CaptureUse& use : uses) {
    const std::string* value = values.find(use.name);
    if (value == nullptr) {
      error = "${" + use.name + "} has no value: " + values.why(use.name) +
              "; nothing was sent for this test";
      return false;
    }
    out.append(text.substr(at, use.at - at));
    out.append(*value);
    at = use.at + use.name.size() + 3;
  }
  out.append(text.substr(at));
  return true;
}

std::string takeCaptures(const std::vector<Capture>& captures, const std::string& testName,
                         std::string_view body, platform::ResponseHead& head,
                         const std::string& url, CaptureValues& values) {
  std::vector<CapturePlace> found;
  std::vector<CapturedValue> taken;  // the values, for the secrets
  std::optional<bool> isJson;
  for (const Capture& capture : captures) {
    std::string value;
    bool have = false;
    switch (capture.kind) {
      case Capture::Kind::kRegex: {
        std::size_t begin = 0, end = 0;
        if (findPatternValue(*capture.regex, body, begin, end)) {
          found.push_back({begin, end, capture.name});
          value = std::string(body.substr(begin, end - begin));
          have = true;
        }
        break;
      }
      case Capture::Kind::kJson: {
        if (!isJson) isJson = nlohmann::json::accept(body);
        std::size_t begin = 0, end = 0;
        if (*isJson && findJsonMember(body, capture.pointer, value, begin, end)) {
          if (!value.empty()) found.push_back({begin, end, capture.name});
          have = !value.empty();
        }
        break;
      }
      case Capture::Kind::kHeader:
        for (auto& [name, headerValue] : head.headers) {
          if (!equalsIgnoringAsciiCase(name, capture.argument)) continue;
          value = headerValue;
          have = !value.empty();
          if (have) headerValue = "${" + capture.name + "}";
          break;
        }
        break;
      case Capture::Kind::kCookie:
        have = platform::storedCookie(capture.argument,
                                      head.finalUrl.empty() ? url : head.finalUrl, value) &&
               !value.empty();
        break;
    }
    if (!have) {
      values.setMissing(capture.name, "the capture on " + capture.where + " found nothing in " +
                                          "the reply of test '" + testName + "'");
      continue;
    }
    if (value.size() >= kSecretBytes) {
      setNamedSecret("${" + capture.name + "}", {value, wirekit::encodeFormText(value)});
    }
    values.set(capture.name, value);
    taken.push_back({std::move(value), capture.name});
  }
  return replyWithCaptures(body, std::move(found), std::move(taken));
}

}  // namespace quenda
