#include "runfiles/replay_records.h"

#include <algorithm>
#include <chrono>

#include <charconv>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "runfiles/line_reader.h"
#include "runfiles/run_files.h"
#include "util/text.h"

namespace quenda {
namespace {

using nlohmann::json;

// The order is that of the pointers in phaseField, index by index; changing one without the other
// would put figures into the wrong phase.
constexpr const char* kPhaseNames[] = {"name_lookup_us", "connect_us", "tls_us",
                                       "first_byte_us", "total_us"};

// The index must be below 5, which holds for the loop over kPhaseNames. The pointer returned is
// into `phases` and lives as long as it does.
int64_t* phaseField(ReplayPhases& phases, size_t index) {
  int64_t* fields[] = {&phases.nameLookup, &phases.connect, &phases.tls, &phases.firstByte,
                       &phases.total};
  return fields[index];
}

}  // namespace

bool isReplayRecordsFileName(std::string_view name, std::string* users) {
  return isUsersFileName(name, kReplayRecordsPrefix, kReplayRecordsSuffix, users);
}

// The line is written by hand rather than built as a JSON value: it is
// written after every fetch, and building and dumping the value took about a
// fifth of all the instructions of a replay of a small page. It is the text that the JSON library
// would write for the object (keys in order, no blanks); a string holding
// any byte beyond ASCII is left to the library, which replaces a sequence
// that is not UTF-8.
namespace {

void appendString(std::string& out, std::string_view text) {
  for (char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) {
      out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  // Names are plain in the usual case: the bytes up to the first one that
  // needs an escape go in one append.
  const size_t plain = static_cast<size_t>(
      std::find_if(text.begin(), text.end(),
                   [](char byte) {
                     return byte == '"' || byte == '\\' || static_cast<unsigned char>(byte) < 0x20;
                   }) -
      text.begin());
  out.append(text.substr(0, plain));
  for (char byte : text.substr(plain)) {
    const auto c = static_cast<unsigned char>(byte);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}


// The last time stamp in milliseconds that a record line held at one key,
// as the text of its thousands: a stamp of this century has 13 digits, which
// cost several times a small number's to write, and the stamps of a run's
// records change in their last digits (the time of the record) or not at all
// (the run's start).
struct MillisText {
  int64_t thousands = -1;
  char text[24] = {};
  size_t length = 0;
};

// Writes `value` at `at` as to_chars would, and returns the end.
char* writeMillis(char* at, char* end, int64_t value, MillisText& kept) {
  if (value < 1000) return std::to_chars(at, end, value).ptr;
  const int64_t thousands = value / 1000;
  const auto rest = static_cast<int>(value % 1000);
  if (thousands != kept.thousands) {
    kept.length = static_cast<size_t>(
        std::to_chars(kept.text, kept.text + sizeof kept.text, thousands).ptr - kept.text);
    kept.thousands = thousands;
  }
  std::memcpy(at, kept.text, kept.length);
  at += kept.length;
  *at++ = static_cast<char>('0' + rest / 100);
  *at++ = static_cast<char>('0' + rest / 10 % 10);
  *at++ = static_cast<char>('0' + rest % 10);
  return at;
}

}  // namespace

int64_t wallClockMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string replayRecordLine(const ReplayRecord& record) {
  std::string out;
  appendReplayRecordLine(out, record);
  return out;
}

void appendReplayRecordLine(std::string& out, const ReplayRecord& record) {
  // The figures and their keys go through a buffer on the stack, and into
  // `out` in one append before a text of the record and one after it.
  char buffer[640];  // the keys and 11 figures of 20 characters at most: about 420
  size_t used = 0;
  const auto put = [&](std::string_view text) {
    std::memcpy(buffer + used, text.data(), text.size());
    used += text.size();
  };
  const auto number = [&](int64_t value) {
    // Most figures of a record are below a thousand, and cost less so.
    if (value >= 0 && value < 1000) {
      char* at = buffer + used;
      if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
      if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
      *at++ = static_cast<char>('0' + value % 10);
      used = static_cast<size_t>(at - buffer);
      return;
    }
    used = static_cast<size_t>(std::to_chars(buffer + used, buffer + sizeof buffer, value).ptr -
                               buffer);
  };
  const auto millis = [&](int64_t value, MillisText& kept) {
    used = static_cast<size_t>(writeMillis(buffer + used, buffer + sizeof buffer, value, kept) -
                               buffer);
  };
  const auto flush = [&] {
    out.append(buffer, used);
    used = 0;
  };
  using namespace std::string_view_literals;
  if (record.atMs) {
    thread_local MillisText at;
    put("{\"at_ms\":"sv);
    millis(*record.atMs, at);
    put(",\"bytes\":"sv);
  } else {
    put("{\"bytes\":"sv);
  }
  number(record.bytes);
  if (record.cut) put(",\"cut\":true"sv);
  if (!record.error.empty()) {
    put(",\"error\":"sv);
    flush();
    appendString(out, record.error);
  }
  put(",\"iteration\":"sv);
  number(record.iteration);
  put(record.record ? ",\"mode\":\"record\""sv : ",\"mode\":\"play\""sv);
  if (record.phases) {
    const ReplayPhases& p = *record.phases;
    // The phases' keys in the order the library writes them.
    put(",\"phases\":{\"connect_us\":"sv);
    number(p.connect);
    put(",\"first_byte_us\":"sv);
    number(p.firstByte);
    put(",\"name_lookup_us\":"sv);
    number(p.nameLookup);
    put(",\"tls_us\":"sv);
    number(p.tls);
    put(",\"total_us\":"sv);
    number(p.total);
    put("}"sv);
  }
  if (record.runStartMs) {
    put(",\"run_start_ms\":"sv);
    thread_local MillisText runStart;
    millis(*record.runStartMs, runStart);
  }
  if (record.spanMicros) {
    put(",\"span_us\":"sv);
    number(*record.spanMicros);
  }
  put(",\"status\":"sv);
  number(record.status);
  flush();
  // The names end every line, and the records of a run repeat them: their
  // part of the line is kept for the next record with the same names.
  struct Names {
    std::string test, user, workspace, text;
    bool valid = false;
  };
  thread_local Names names;
  if (!names.valid || names.test != record.test || names.user != record.user ||
      names.workspace != record.workspace) {
    names.valid = false;
    names.test = record.test;
    names.user = record.user;
    names.workspace = record.workspace;
    names.text = ",\"test\":";
    appendString(names.text, record.test);
    names.text += ",\"user\":";
    appendString(names.text, record.user);
    names.text += ",\"workspace\":";
    appendString(names.text, record.workspace);
    names.text += "}\n";
    names.valid = true;
  }
  out += names.text;
}

bool parseReplayRecordLine(std::string_view line, ReplayRecord& record, std::string& reason) {
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    reason = "not a JSON object";
    return false;
  }
  try {
    record = ReplayRecord();
    record.workspace = value.at("workspace").get<std::string>();
    record.test = value.at("test").get<std::string>();
    record.user = value.at("user").get<std::string>();
    std::string mode = value.at("mode").get<std::string>();
    if (mode != "record" && mode != "play") {
      reason = "the mode \"" + mode + "\" is neither record nor play";
      return false;
    }
    record.record = mode == "record";
    record.iteration = value.at("iteration").get<int64_t>();
    record.status = value.at("status").get<int>();
    record.bytes = value.at("bytes").get<int64_t>();
    if (value.contains("span_us")) record.spanMicros = value["span_us"].get<int64_t>();
    if (value.contains("at_ms")) record.atMs = value["at_ms"].get<int64_t>();
    if (value.contains("run_start_ms")) record.runStartMs = value["run_start_ms"].get<int64_t>();
    if (value.contains("phases")) {
      ReplayPhases phases;
      const json& figures = value["phases"];
      for (size_t i = 0; i < std::size(kPhaseNames); ++i)
        *phaseField(phases, i) = figures.at(kPhaseNames[i]).get<int64_t>();
      record.phases = phases;
    }
    record.cut = value.value("cut", false);
    record.error = value.value("error", std::string());
  } catch (const json::exception& e) {
    reason = std::string("not a replay record: ") + e.what();
    return false;
  }
  return true;
}

std::vector<ReplayRecord> readReplayRecords(std::string_view text, const std::string& fileName,
                                            std::vector<std::string>& problems) {
  // A record that fails halfway is dropped with its line, since the loop gives each line a new one
  // and keeps it only when the parser returns true.
  return readRunFileLines<ReplayRecord>(text, fileName, problems, parseReplayRecordLine);
}

}  // namespace quenda
