#include "runner/replay.h"

#include <exception>
#include <iostream>

#include "formclient/plumo.h"
#include "runfiles/run_files.h"
#include "runner/fatal.h"
#include "runner/request_file.h"
#include "util/atomic_file.h"

namespace quenda {

char* ReplyBuffer::storage() {
  // Not zeroed: readReply writes the reply and its zero byte, and a page
  // that no reply reaches is never touched.
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(kReplyBufferSize);
  return bytes_.get();
}

static_assert(kReplyCapacity == kReplyFileMaxBytes);

namespace {

// Fetches the reply of `testUrl` into `reply` and writes it to `file`; both
// functions are this, apart from the file and what they print.
int fetchAndStore(const std::string& testName, const std::string& testUrl, const std::string& file,
                  ReplyBuffer& reply, bool announce, const TestRequest* extra) {
  try {
    reply.setLength(0);
    char* buffer = reply.storage();
    wirekit::Plumo request;
    request.setBaseUrl(testUrl.c_str());
    if (extra != nullptr) {
      request.setMethod(extra->method.c_str());
      for (const auto& [name, value] : extra->form) request.addVariable(name.c_str(), value.c_str());
      for (const std::string& header : extra->headers) request.addHeader(header.c_str());
      if (!extra->bodyFile.empty()) request.setBody(extra->body);
    }
    request.submit();
    if (!request.readReply(buffer, kReplyCapacity)) failNoResponse(testName, testUrl);
    // The line end of the file in the place of the zero byte after the reply.
    buffer[request.replyLength()] = '\n';
    reply.setLength(request.replyLength() + 1);

    std::string error;
    if (!writeFileAtomically(file, reply.fileBytes(), "", error))
      failFileWrite(file, error);
    if (announce) std::cout << "Test recorded: " << testName << std::endl;
    return 0;
  } catch (const std::exception&) {
    std::cout << "error" << std::endl;
    return 1;
  }
}

}  // namespace

int recordTest(std::string testName, std::string testUrl, const char* workspace,
               const TestRequest* request) {
  ReplyBuffer reply;
  return fetchAndStore(testName, testUrl, expectedReplyFile(testKey(workspace, testName)),
                       reply, true, request);
}

int replayTest(std::string testName, std::string testUrl, const char* workspace,
               ReplyBuffer& reply, const TestRequest* request) {
  return fetchAndStore(testName, testUrl, actualReplyFile(testKey(workspace, testName)),
                       reply, false, request);
}

}  // namespace quenda
