// The request file of `quenda --requests FILE`: per test, what its request
// carries beyond the URL.
//
//   # comment
//   [login]
//   method = POST
//   form = user=alice
//   form = password=${QUENDA_PASSWORD}
//   header = Accept: text/html
//
// A section names a test by its name in the workspace. Keys: method (GET, the
// default, or POST), form (a variable as name=value; repeatable), header
// (repeatable), body-file (a POST's body, sent as it is), capture (a value
// taken from the test's reply, runner/captures.h; repeatable). ${NAME} in a
// value takes the environment variable NAME, so that no secret lives in the
// file; what the environment gave is a secret of the run (util/secrets.h).
// A ${NAME} whose NAME is a capture's is filled in at each fetch, in the
// form, the headers, the body and the test's URL.
#ifndef QUENDA_RUNNER_REQUEST_FILE_H_
#define QUENDA_RUNNER_REQUEST_FILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runfiles/workspace.h"
#include "runner/captures.h"

namespace quenda {

struct TestRequest {
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<std::string> headers;  // "Name: value"
  std::string bodyFile;              // as the file names it; empty for none
  // The body file's bytes, shared by the sections that name the file and by
  // the filled copies that leave it as it is; null when not read.
  std::shared_ptr<const std::string> body;
  int line = 0;                      // of the section, for the errors
  int bodyFileLine = 0;
  std::vector<Capture> captures;     // taken from the test's reply
  // The ${NAME} of captures in the form's names and values, the headers and
  // the body (their texts keep them as written), filled in at each fetch.
  std::vector<std::vector<CaptureUse>> formNameUses, formValueUses, headerUses;
  std::vector<CaptureUse> bodyUses;
  // Each capture name that the section uses, with the line of its first use.
  std::vector<std::pair<std::string, int>> used;
  /// A copy with the captures' values filled in (fillRequest): it differs
  /// from one fetch to the next, so nothing made of it may be kept for the
  /// next fetch. A section as the file gives it is the same for the run.
  bool filled = false;
};

struct RequestFile {
  std::map<std::string, TestRequest> tests;  // by test name
  /// The values that the environment gave, the run's secrets.
  std::vector<std::string> secrets;
  /// The names of every capture of the file.
  std::set<std::string> captureNames;
};

/// `request` with the ${NAME} of its captures filled in from `values`, into
/// `filled`, and the same for the test URL `url` (whose uses are `urlUses`)
/// into `filledUrl`. False with the request error in `error` when a value
/// is missing.
bool fillRequest(const TestRequest& request, const std::string& url,
                 const std::vector<CaptureUse>& urlUses, const CaptureValues& values,
                 TestRequest& filled, std::string& filledUrl, std::string& error);

/// Checks that every ${NAME} of a capture, in a section or in a test URL of
/// `tests`, comes after a test that captures NAME in the workspace's order:
/// an error names the file and line of the first one that does not.
bool checkCaptureOrder(const RequestFile& requests, const std::string& fileName,
                       const WorkspaceTests& tests, const std::string& workspaceName,
                       std::string& error);

/// Looks a variable up: its value, or null when it is not set.
using Environment = std::function<const char*(const char*)>;

/// Parses the text of a request file. An error names the file and the line
/// ("FILE:LINE: ...") and what to do; it never quotes a value that the
/// environment gave. Body files are not read here.
bool parseRequestFile(std::string_view text, const std::string& fileName,
                      const Environment& environment, RequestFile& requests, std::string& error);

/// The largest body file that a request takes, in bytes (64 MiB).
constexpr uint64_t kMaxBodyFileBytes = uint64_t{64} << 20;

/// Reads and parses the request file `path` with the process's environment,
/// then, with `readBodies`, reads every body file (named relative to the
/// current directory), each file once however many sections name it: a
/// regular file of at most kMaxBodyFileBytes, so that a device, a FIFO or a
/// runaway file ends the run with a message before any request instead of
/// hanging it or using up the memory.
bool loadRequestFile(const std::string& path, RequestFile& requests, std::string& error,
                     bool readBodies = true);

/// Checks that every section names a test of `tests`; an error names the
/// section's line.
bool checkRequestSections(const RequestFile& requests, const std::string& fileName,
                          const std::vector<TestEntry>& tests, std::string& error);

}  // namespace quenda

#endif  // QUENDA_RUNNER_REQUEST_FILE_H_
