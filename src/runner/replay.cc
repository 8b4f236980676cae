#include "runner/replay.h"

#include <cstring>
#include <exception>
#include <iostream>

#include "formclient/plumo.h"
#include "runfiles/reply_head.h"
#include "runfiles/run_files.h"
#include "runner/captures.h"
#include "runner/fatal.h"
#include "runner/request_file.h"
#include "util/atomic_file.h"
#include "util/replacing_writer.h"

namespace quenda {

char* ReplyBuffer::storage() {
  // Not zeroed: readReply writes the reply and its zero byte, and a page
  // that no reply reaches is never touched.
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity_) + 1);
  return bytes_.get();
}

static_assert(kReplyCapacity == kReplyFileMaxBytes);

const ReplayNames& replayNames(const char* workspace, const std::string& testName) {
  // The run's one thread asks for them.
  static ReplayNames kept[2];
  static int latest = 0;
  const auto made = [&](const ReplayNames& names) {
    return !names.key.empty() && names.test == testName &&
           std::strcmp(names.workspace.c_str(), workspace) == 0;
  };
  if (made(kept[latest])) return kept[latest];
  latest = 1 - latest;
  if (made(kept[latest])) return kept[latest];
  ReplayNames& names = kept[latest];
  names.workspace = workspace;
  names.test = testName;
  names.key = testKey(workspace, testName);
  names.actualReply = actualReplyFile(names.key);
  names.actualHead = actualHeadFile(names.key);
  return names;
}

namespace {

void resetOutcome(FetchOutcome& outcome) {
  outcome.replied = false;
  outcome.head.status = 0;
  outcome.head.redirects = 0;
  outcome.phases.reset();
  outcome.bytes = 0;
  outcome.received = 0;
  outcome.error.clear();
  outcome.reason.clear();
}

// Fetches the reply of `testUrl` into `reply` and writes it to `file`; both
// functions are this, apart from the file and what they print.
// `writer` replaces the file, or is null for a whole AtomicFile write.
int fetchAndStore(const std::string& testName, const std::string& testUrl, const std::string& file,
                  ReplyBuffer& reply, ReplacingWriter* writer, bool announce,
                  const TestRequest* extra, CaptureValues* captures) {
  FetchOutcome& outcome = reply.outcome;
  resetOutcome(outcome);
  // A fetch that brings no reply leaves its captures without a value, not
  // with one of an earlier fetch.
  if (captures != nullptr && extra != nullptr)
    for (const Capture& capture : extra->captures)
      captures->setMissing(capture.name, "test '" + testName + "', whose reply the capture on " +
                                             capture.where + " takes it from, got no reply");
  try {
    reply.setLength(0);
    char* buffer = reply.storage();
    wirekit::Plumo request;
    request.setBaseUrl(testUrl.c_str());
    if (extra != nullptr) {
      request.setMethod(extra->method.c_str());
      for (const auto& [name, value] : extra->form) request.addVariable(name.c_str(), value.c_str());
      for (const std::string& header : extra->headers) request.addHeader(header.c_str());
      if (!extra->bodyFile.empty())
        request.setBody(extra->body ? extra->body : std::make_shared<const std::string>());
    }
    try {
      request.submit();
    } catch (const wirekit::PlumoException& e) {
      outcome.reason = platform::internetLastError();
      outcome.error = e.message();
      if (!outcome.reason.empty()) outcome.error += ": " + outcome.reason;
      throw;
    }
    bool read = request.readReply(buffer, reply.capacity());
    // A reply as long as the buffer is read on to its end and its rest
    // dropped, so that a replay's span holds the whole transfer, not the
    // part that is kept.
    std::uint64_t rest = 0;
    if (read && request.replyLength() == static_cast<std::size_t>(reply.capacity()))
      read = request.skipRest(rest);
    // What libcurl already knows; asked while the transfer is at hand.
    platform::TransferPhases phases;
    if (request.transferPhases(phases)) outcome.phases = phases;
    request.responseHead(outcome.head);
    if (!read) {
      outcome.reason = platform::internetLastError();
      outcome.error = "no response: " + outcome.reason;
      failNoResponse(testName, testUrl, outcome.reason);
    }
    outcome.replied = true;
    outcome.bytes = static_cast<int64_t>(request.replyLength());
    outcome.received = outcome.bytes + static_cast<int64_t>(rest);
    // The line end of the file in the place of the zero byte after the reply.
    buffer[request.replyLength()] = '\n';
    reply.setLength(request.replyLength() + 1);
    if (captures != nullptr && extra != nullptr && !extra->captures.empty()) {
      std::string shown = takeCaptures(extra->captures, testName,
                                       std::string_view(buffer, request.replyLength()),
                                       outcome.head, testUrl, *captures);
      shown += '\n';
      reply.replaceBytes(std::move(shown));
    }

    std::string error;
    // A recording is kept, so it reaches the disk before it replaces the
    // earlier one; an actual reply, which the next replay rewrites, need not
    // (and its write is inside the timed span).
    bool written = announce ? writeFileDurably(file, reply.fileBytes(), "", error)
                   : writer ? writer->write(file, reply.fileBytes(), error)
                            : writeFileAtomically(file, reply.fileBytes(), "", error);
    if (!written) failFileWrite(file, error);
    if (announce) {
      std::cout << "Test recorded: " << testName << std::endl;
      checkStandardOutput();
    }
    return 0;
  } catch (const Fatal&) {
    throw;  // the end of the run, not an error of this test
  } catch (const std::exception& e) {
    outcome.replied = false;
    outcome.error = e.what();
    std::cout << "error" << std::endl;
    checkStandardOutput();
    return 1;
  }
}

}  // namespace

int recordTest(std::string testName, std::string testUrl, const char* workspace,
               const TestRequest* request, ReplyBuffer* reply, CaptureValues* captures) {
  ReplyBuffer own;
  return fetchAndStore(testName, testUrl, expectedReplyFile(testKey(workspace, testName)),
                       reply != nullptr ? *reply : own, nullptr, true, request, captures);
}

int replayTest(std::string testName, std::string testUrl, const char* workspace,
               ReplyBuffer& reply, ReplacingWriter& writer, const TestRequest* request,
               CaptureValues* captures) {
  return fetchAndStore(testName, testUrl, replayNames(workspace, testName).actualReply, reply,
                       &writer, false, request, captures);
}

void failBeforeRequest(ReplyBuffer& reply, const std::string& why) {
  resetOutcome(reply.outcome);
  reply.setLength(0);
  reply.outcome.error = why;
  throw wirekit::PlumoException(why.c_str());
}

}  // namespace quenda
