/*
 * Writes and reads the lines that tell which replays form a pair and which tests were skipped. The
 * kind decides the fields of a line: a pair has iteration and first, a skipped test has only_in,
 * and the parser asks for just those and leaves the rest at their defaults. readPairRecords hands
 * the lines to that parser through readRunFileLines, so one bad line does not end the reading.
 */
#include "runfiles/pair_records.h"

#include <nlohmann/json.hpp>

#include "runfiles/line_reader.h"
#include "runfiles/run_files.h"

namespace quenda {

using nlohmann::json;

bool isPairRecordsFileName(std::string_view name, std::string* users) {
  return isUsersFileName(name, kPairRecordsPrefix, kPairRecordsSuffix, users);
}

std::string pairRecordLine(const PairRecord& record) {
  json line = {{"kind", record.kind == PairRecord::Kind::kPair ? "pair" : "skipped"},
               {"old", record.oldWorkspace},
               {"new", record.newWorkspace},
               {"test", record.test},
               {"user", record.user}};
  if (record.kind == PairRecord::Kind::kPair) {
    line["iteration"] = record.iteration;
    line["first"] = record.newFirst ? "new" : "old";
  } else {
    line["only_in"] = record.onlyInNew ? "new" : "old";
  }
  // The library escapes line ends inside names, so the one added here is the only one in the line.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

bool parsePairRecordLine(std::string_view line, PairRecord& record, std::string& reason) {
  // With exceptions turned off, broken text comes back as a discarded value.
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    reason = "not a JSON object";
    return false;
  }
  // A missing field throws from at() and one of the wrong type from get(); both end in the handler
  // below as a reason.
  try {
    // Clears what a reused record held; after a failure it may be partly filled.
    record = PairRecord();
    std::string kind = value.at("kind").get<std::string>();
    record.oldWorkspace = value.at("old").get<std::string>();
    record.newWorkspace = value.at("new").get<std::string>();
    record.test = value.at("test").get<std::string>();
    record.user = value.at("user").get<std::string>();
    // Turns a side's name into a flag: "new" gives true, "old" false, and any other text refuses
    // the line.
    auto side = [&](const char* field, bool& isNew) {
      std::string text = value.at(field).get<std::string>();
      if (text != "old" && text != "new") {
        reason = std::string("\"") + field + "\" is \"" + text + "\", neither old nor new";
        return false;
      }
      isNew = text == "new";
      return true;
    };
    if (kind == "pair") {
      record.kind = PairRecord::Kind::kPair;
      record.iteration = value.at("iteration").get<int64_t>();
      if (record.iteration < 1) {
        reason = "the iteration " + std::to_string(record.iteration) + " is not positive";
        return false;
      }
      return side("first", record.newFirst);
    }
    if (kind == "skipped") {
      record.kind = PairRecord::Kind::kSkipped;
      return side("only_in", record.onlyInNew);
    }
    reason = "the kind \"" + kind + "\" is neither pair nor skipped";
    return false;
  } catch (const json::exception& e) {
    reason = std::string("not a pair record: ") + e.what();
    return false;
  }
}

std::vector<PairRecord> readPairRecords(std::string_view text, const std::string& fileName,
                                        std::vector<std::string>& problems) {
  return readRunFileLines<PairRecord>(text, fileName, problems, parsePairRecordLine);
}

}  // namespace quenda
