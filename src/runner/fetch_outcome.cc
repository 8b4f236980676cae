#include "runner/fetch_outcome.h"

#include "runner/fatal.h"
#include "platform/redact.h"
#include "util/atomic_file.h"
#include "util/replacing_writer.h"
#include "util/secrets.h"
#include "util/text.h"

namespace quenda {

ReplyHead replyHeadOf(const FetchOutcome& outcome) {
  ReplyHead head;
  head.status = static_cast<int>(outcome.head.status);
  // A redirect that kept the query of a GET keeps the form variables that
  // it carried, secrets included; a capture's value shows as its ${NAME}.
  if (outcome.head.redirects > 0)
    head.finalUrl = withoutSecrets(platform::redactCredentials(outcome.head.finalUrl));
  if (outcome.cut()) head.cutAt = outcome.bytes;
  head.decoded = outcome.head.decoded;
  head.headers.reserve(outcome.head.headers.size());
  for (const auto& [name, value] : outcome.head.headers) {
    // A site may echo what the request carried (a Location after a login).
    head.headers.emplace_back(name, withoutSecrets(keptHeaderValue(name, value)));
  }
  return head;
}

// The driver passes durable as true for a recording's expected head; a replay's head goes through
// the overload with the shared writer.
void writeReplyHead(const std::string& file, const FetchOutcome& outcome, bool durable) {
  std::string text = replyHeadText(replyHeadOf(outcome)), error;
  bool written = durable ? writeFileDurably(file, text, "", error)
                         : writeFileAtomically(file, text, "", error);
  if (!written) failFileWrite(file, error);
}

void writeReplyHead(const std::string& file, const FetchOutcome& outcome, ReplacingWriter& writer) {
  std::string text = replyHeadText(replyHeadOf(outcome)), error;
  if (!writer.replace(file, text, error)) failFileWrite(file, error);
}

void ReplayHeadFiles::write(const std::string& file, const FetchOutcome& outcome,
                            ReplacingWriter& writer) {
  const platform::ResponseHead& head = outcome.head;
  Source source{head.status,     head.redirects, head.redirects > 0 ? head.finalUrl : std::string(),
                outcome.cut(),   outcome.cut() ? outcome.bytes : 0, head.headersRevision,
                secretCount()};
  auto found = written_.find(file);
  // A head never read from a reply's lines has no revision to go by.
  if (found != written_.end() && source.headersRevision != 0 && found->second == source) return;
  writeReplyHead(file, outcome, writer);
  written_.insert_or_assign(file, std::move(source));
}

void fillReplayRecord(const FetchOutcome& outcome, ReplayRecord& record) {
  record.status = static_cast<int>(outcome.head.status);
  record.bytes = outcome.received;
  record.cut = outcome.cut();
  record.phases.reset();
  if (outcome.phases) {
    const platform::TransferPhases& p = *outcome.phases;
    record.phases = ReplayPhases{p.nameLookup, p.connect, p.tls, p.firstByte, p.total};
  }
  if (outcome.error.empty())
    record.error.clear();
  else
    record.error = withoutSecrets(platform::redactCredentials(outcome.error));
}

}  // namespace quenda
