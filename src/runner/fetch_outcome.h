// What the run keeps of a fetch besides its reply file: the head file beside
// the reply file and the replay record, both written outside the timed span.
#ifndef QUENDA_RUNNER_FETCH_OUTCOME_H_
#define QUENDA_RUNNER_FETCH_OUTCOME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "runfiles/replay_records.h"
#include "runfiles/reply_head.h"
#include "runner/replay.h"

namespace quenda {

class ReplacingWriter;

/// The head file's contents of a fetch that replied: a final URL only after
/// a redirect, and never with its credentials; a cookie's value is not kept;
/// the run's secrets (util/secrets.h) as *** in the URL and every value.
ReplyHead replyHeadOf(const FetchOutcome& outcome);

/// Writes the head of `outcome` to `file`; synced to the disk when `durable`
/// (a recording's). A file that cannot be written ends the run with exit
/// code 1.
void writeReplyHead(const std::string& file, const FetchOutcome& outcome, bool durable);

/// The same for a replay's head, through the run's writer of its files: the
/// file is written only when the head differs from the one this run last
/// wrote there, which in the usual case it does not (a reader finds the same
/// bytes either way). With several users in one directory, each user's
/// change of head is written; the file holds a recent replay's head, as the
/// actual reply beside it holds a recent replay's reply.
void writeReplyHead(const std::string& file, const FetchOutcome& outcome, ReplacingWriter& writer);

/// A run's replay head files, each written as writeReplyHead writes it, but
/// its text made only when something it is made of changed since this run
/// last wrote the file: a replay whose header lines are the last one's
/// costs a comparison of them, not a head file's text.
class ReplayHeadFiles {
 public:
  void write(const std::string& file, const FetchOutcome& outcome, ReplacingWriter& writer);

 private:
  // What a head file's text is made of, as far as it may change from one
  // replay to the next.
  struct Source {
    long status = 0;
    long redirects = 0;
    std::string finalUrl;
    bool cut = false;
    int64_t bytes = 0;
    std::uint64_t headersRevision = 0;  // the headers, decoded or not, as the same number
    std::size_t secrets = 0;            // what the text is masked with, as their count
    bool operator==(const Source&) const = default;
  };
  std::unordered_map<std::string, Source> written_;
};

/// The record's status, bytes, cut, phases and error from `outcome`.
void fillReplayRecord(const FetchOutcome& outcome, ReplayRecord& record);

}  // namespace quenda

#endif  // QUENDA_RUNNER_FETCH_OUTCOME_H_
