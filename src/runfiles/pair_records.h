// The pair records of an interleaved run: a play run that fetches each test
// of an old and a new workspace as a pair in every iteration, back to back.
// Each side writes the run files of a plain play run under its own workspace
// argument; this file, beside them and named after the same users argument,
// tells quenda-report which replays belong together, which side went first,
// and which tests were in one workspace only and so were skipped.
//
// One JSON object a line, each appended whole, so several users may share a
// directory. Names are bytes; a sequence that is not UTF-8 is written with
// U+FFFD in its place, as in the replay records.
#ifndef QUENDA_RUNFILES_PAIR_RECORDS_H_
#define QUENDA_RUNFILES_PAIR_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

constexpr std::string_view kPairRecordsPrefix = "Pairs-";
constexpr std::string_view kPairRecordsSuffix = ".jsonl";

inline std::string pairRecordsFileName(std::string_view users) {
  return std::string(kPairRecordsPrefix) + std::string(users) + std::string(kPairRecordsSuffix);
}

/// Whether `name` (a file name without directory) is a pair records file's;
/// its users argument then goes into `users`.
bool isPairRecordsFileName(std::string_view name, std::string* users = nullptr);

/// One line of the file: a pair of one iteration, or a test skipped because
/// only one of the workspaces has it.
struct PairRecord {
  enum class Kind { kPair, kSkipped } kind = Kind::kPair;
  std::string oldWorkspace;  // the workspace argument of the old side
  std::string newWorkspace;  // the --interleave workspace argument
  std::string test;          // the test name, the same on both sides
  std::string user;          // the users argument
  int64_t iteration = 0;     // a pair's iteration, from 1
  bool newFirst = false;     // a pair: the new side was fetched first
  bool onlyInNew = false;    // skipped: the test is in the new workspace only
};

/// The record as one JSON line, its line end included.
std::string pairRecordLine(const PairRecord& record);

/// Parses one line. Returns false with the reason when it is not a record.
bool parsePairRecordLine(std::string_view line, PairRecord& record, std::string& reason);

/// Every record of `text` that parses, in file order; each line that does not
/// is skipped and named in `problems` as "file:line: reason", and so is a last
/// line without its line end.
std::vector<PairRecord> readPairRecords(std::string_view text, const std::string& fileName,
                                        std::vector<std::string>& problems);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_PAIR_RECORDS_H_
