/*
 * Ends a run by throwing exceptions with exit code 1 whose messages say what failed, after a fixed
 * line of output when a file cannot be written or no reply came.
 */
#include "runner/fatal.h"

#include <cstdio>
#include <iostream>

#include "platform/redact.h"
#include "util/message.h"

namespace quenda {

void failFileWrite(const std::string& file, const std::string& reason) {
  printBareError("Oops cant open file for writing?!");
  throw Fatal(1, "cannot write '" + file + "': " + reason +
                     "; check that its directory exists, is writable and has space");
}

void failWorkspaceRead(const std::string& file, const std::string& reason) {
  throw Fatal(1, "cannot read the workspace file '" + file + "': " + reason +
                     "; give the path of a file that lists one test a line as name,URL");
}

void failFileRead(const std::string& file, const std::string& reason) {
  throw Fatal(1, "cannot read '" + file + "': " + reason +
                     "; check that it is a readable file, or remove it to compare with an empty "
                     "reply");
}

void checkStandardOutput() {
  // Flushed first, since buffered lines meet a full disk or a closed pipe only when they are
  // written out.
  std::cout.flush();
  // Both the stream's state and stdout's own error flag are read, as a failed write may show in
  // one and not in the other.
  if (!std::cout.fail() && std::ferror(stdout) == 0) return;
  throw Fatal(1,
              "cannot write to standard output (a full disk, or a reader that went away?); "
              "its lines are part of the run's report");
}

void failNoResponse(const std::string& testName, const std::string& testUrl,
                    const std::string& reason) {
  std::cout << "No response from server" << std::endl;
  // The reason is redacted like the URL, since an error text can quote the URL it was about.
  throw NoResponse(1, "test '" + testName + "' (" + platform::redactCredentials(testUrl) +
                         "): the reply could not be read" +
                         (reason.empty() ? "" : ": " + platform::redactCredentials(reason)));
}

}  // namespace quenda
