#include "runner/replay.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string_view>

#include "formclient/plumo.h"
#include "runfiles/run_files.h"
#include "runner/fatal.h"
#include "util/atomic_file.h"

namespace quenda {
namespace {

// Fetches the reply of `testUrl` and writes it to `file`; both functions are
// this, apart from the file and what they print.
int fetchAndStore(const std::string& testName, const std::string& testUrl, const std::string& file,
                  bool announce) {
  try {
    // Not zeroed: readReply writes the reply and its zero byte, and a page
    // that no reply reaches is never touched.
    auto buffer = std::make_unique_for_overwrite<char[]>(kReplyBufferSize);
    wirekit::Plumo request;
    request.setBaseUrl(testUrl.c_str());
    request.submit();
    if (!request.readReply(buffer.get(), kReplyCapacity)) failNoResponse(testName, testUrl);

    std::string error;
    if (!writeFileAtomically(file, std::string_view(buffer.get(), request.replyLength()), "\n",
                             error))
      failFileWrite(file, error);
    if (announce) std::cout << "Test recorded: " << testName << std::endl;
    return 0;
  } catch (const std::exception&) {
    std::cout << "error" << std::endl;
    return 1;
  }
}

}  // namespace

int recordTest(std::string testName, std::string testUrl, const char* workspace) {
  return fetchAndStore(testName, testUrl, expectedReplyFile(testKey(workspace, testName)), true);
}

int replayTest(std::string testName, std::string testUrl, const char* workspace) {
  return fetchAndStore(testName, testUrl, actualReplyFile(testKey(workspace, testName)), false);
}

}  // namespace quenda
