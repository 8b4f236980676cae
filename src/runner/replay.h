// Fetching one test's reply and storing it: recordTest as the expected reply,
// replayTest as the actual reply of one play iteration.
//
// A reply file holds the reply bytes exactly as they came (zero bytes
// included), cut to kReplyCapacity, and one line end.
#ifndef QUENDA_RUNNER_REPLAY_H_
#define QUENDA_RUNNER_REPLAY_H_

#include <string>

namespace quenda {

constexpr int kReplyBufferSize = 500000;
/// One less than the buffer, so that the zero byte after the reply fits.
constexpr int kReplyCapacity = kReplyBufferSize - 1;

/// Fetches the test URL once and stores the reply as the expected-reply file,
/// then prints "Test recorded: " and the name. Returns 0, or 1 after a caught
/// standard-library error ("error" on standard output). A request error
/// (wirekit::PlumoException) passes to the caller; no reply or a file that
/// cannot be written ends the run with exit code 1.
int recordTest(std::string testName, std::string testUrl, const char* workspace);

/// The same for one play iteration, storing the actual-reply file; prints
/// nothing on success.
int replayTest(std::string testName, std::string testUrl, const char* workspace);

}  // namespace quenda

#endif  // QUENDA_RUNNER_REPLAY_H_
