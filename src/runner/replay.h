// Fetching one test's reply and storing it: recordTest as the expected reply,
// replayTest as the actual reply of one play iteration.
//
// A reply file holds the reply bytes exactly as they came (zero bytes
// included), cut to the capacity, and one line end. What the site answered
// besides the body (the head) and what the fetch cost are kept in the
// ReplyBuffer for the run driver, which writes them outside the timed span.
#ifndef QUENDA_RUNNER_REPLAY_H_
#define QUENDA_RUNNER_REPLAY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/internet.h"

namespace quenda {

class CaptureValues;
class ReplacingWriter;
struct TestRequest;

constexpr int kReplyBufferSize = 500000;
/// One less than the buffer, so that the zero byte after the reply fits.
constexpr int kReplyCapacity = kReplyBufferSize - 1;

/// What one fetch brought besides the reply bytes.
struct FetchOutcome {
  bool replied = false;  // a reply was read; the head and the figures below are its
  platform::ResponseHead head;
  std::optional<platform::TransferPhases> phases;
  int64_t bytes = 0;     // reply bytes kept
  int64_t received = 0;  // reply bytes received, those past the capacity too
  /// The reply went on past the capacity.
  bool cut() const { return received > bytes; }
  std::string error;  // why there is no reply, in the network library's words
  /// The network library's reason alone, read once where the fetch failed;
  /// empty when it gave none or the fetch did not get that far. The messages
  /// that end the run, or tell of it with --keep-going, are made from it.
  std::string reason;
};

/// The reply of one fetch, as its reply file holds it: the reply bytes and
/// the line end, which takes the place of the zero byte after them. The
/// comparison of a replay works on these bytes, the ones that this process
/// fetched, not on the actual-reply file, which other users of the same
/// workspace may have written since.
class ReplyBuffer {
 public:
  /// The reply bytes kept: kReplyCapacity unless raised (--max-reply). Set
  /// before the first storage().
  void setCapacity(int capacity) { capacity_ = capacity; }
  int capacity() const { return capacity_; }

  /// The bytes of the reply file, line end included.
  std::string_view fileBytes() const {
    return replaced_ ? std::string_view(shown_) : std::string_view(bytes_.get(), length_);
  }

  /// For the fetch: capacity + 1 bytes, allocated by the first call, and
  /// how many of them the reply file holds.
  char* storage();
  void setLength(std::size_t length) {
    length_ = length;
    replaced_ = false;
  }
  /// The reply file's bytes in the place of the buffer's: the reply as its
  /// captures leave it (runner/captures.h), line end included.
  void replaceBytes(std::string bytes) {
    shown_ = std::move(bytes);
    replaced_ = true;
  }

  /// The last fetch's head and figures; its storage is reused.
  FetchOutcome outcome;

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t length_ = 0;
  int capacity_ = kReplyCapacity;
  std::string shown_;
  bool replaced_ = false;
};

/// The names that a test's replays under one workspace argument use: its
/// key and the names of its actual-reply file and of its head file.
struct ReplayNames {
  std::string workspace;
  std::string test;
  std::string key;
  std::string actualReply;
  std::string actualHead;
};

/// The names of `testName`'s replays under `workspace`, made once for the
/// test and kept for its replays that follow: those of the last two tests
/// asked for (the two sides of an interleaved run take turns). The names
/// stay until a third test is asked for.
const ReplayNames& replayNames(const char* workspace, const std::string& testName);

/// Fetches the test URL once and stores the reply as the expected-reply file,
/// then prints "Test recorded: " and the name. Returns 0, or 1 after a caught
/// standard-library error ("error" on standard output). A request error
/// (wirekit::PlumoException) passes to the caller; no reply or a file that
/// cannot be written ends the run with exit code 1 (Fatal).
/// `request`, when given, is what the request carries beyond the URL (its
/// method, form variables, headers and body, from the request file). With
/// `reply`, the fetch uses that buffer and leaves its outcome there.
/// With `captures`, the request's captures take their values from the reply
/// into it, and the reply file keeps the reply as they leave it.
int recordTest(std::string testName, std::string testUrl, const char* workspace,
               const TestRequest* request = nullptr, ReplyBuffer* reply = nullptr,
               CaptureValues* captures = nullptr);

/// The same for one play iteration, storing the actual-reply file through
/// the run's `writer`; prints nothing on success. The reply stays in `reply`
/// for the comparison.
int replayTest(std::string testName, std::string testUrl, const char* workspace,
               ReplyBuffer& reply, ReplacingWriter& writer,
               const TestRequest* request = nullptr, CaptureValues* captures = nullptr);

/// A request error before any request was made (a capture's value that is
/// missing): the outcome of `reply` says `why`, and wirekit::PlumoException
/// carries it to the caller as a request error of the test.
[[noreturn]] void failBeforeRequest(ReplyBuffer& reply, const std::string& why);

}  // namespace quenda

#endif  // QUENDA_RUNNER_REPLAY_H_
