#include "runfiles/replay_records.h"

#include <nlohmann/json.hpp>

#include "runfiles/line_reader.h"
#include "runfiles/run_files.h"
#include "util/text.h"

namespace quenda {
namespace {

using nlohmann::json;

constexpr const char* kPhaseNames[] = {"name_lookup_us", "connect_us", "tls_us",
                                       "first_byte_us", "total_us"};

int64_t* phaseField(ReplayPhases& phases, size_t index) {
  int64_t* fields[] = {&phases.nameLookup, &phases.connect, &phases.tls, &phases.firstByte,
                       &phases.total};
  return fields[index];
}

}  // namespace

bool isReplayRecordsFileName(std::string_view name, std::string* users) {
  if (name.size() < kReplayRecordsPrefix.size() + kReplayRecordsSuffix.size() ||
      !name.starts_with(kReplayRecordsPrefix) || !name.ends_with(kReplayRecordsSuffix))
    return false;
  if (users)
    *users = name.substr(kReplayRecordsPrefix.size(), name.size() - kReplayRecordsPrefix.size() -
                                                          kReplayRecordsSuffix.size());
  return true;
}

std::string replayRecordLine(const ReplayRecord& record) {
  json line = {{"workspace", record.workspace},
               {"test", record.test},
               {"user", record.user},
               {"mode", record.record ? "record" : "play"},
               {"iteration", record.iteration},
               {"status", record.status},
               {"bytes", record.bytes}};
  if (record.spanMicros) line["span_us"] = *record.spanMicros;
  if (record.phases) {
    ReplayPhases phases = *record.phases;
    json figures = json::object();
    for (size_t i = 0; i < std::size(kPhaseNames); ++i)
      figures[kPhaseNames[i]] = *phaseField(phases, i);
    line["phases"] = std::move(figures);
  }
  if (record.cut) line["cut"] = true;
  if (!record.error.empty()) line["error"] = record.error;
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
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
  return readRunFileLines<ReplayRecord>(text, fileName, problems, parseReplayRecordLine);
}

}  // namespace quenda
