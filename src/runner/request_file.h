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
// (repeatable), body-file (a POST's body, sent as it is). ${NAME} in a value
// takes the environment variable NAME, so that no secret lives in the file;
// what the environment gave is a secret of the run (util/secrets.h).
#ifndef QUENDA_RUNNER_REQUEST_FILE_H_
#define QUENDA_RUNNER_REQUEST_FILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runfiles/workspace.h"

namespace quenda {

struct TestRequest {
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<std::string> headers;  // "Name: value"
  std::string bodyFile;              // as the file names it; empty for none
  std::string body;                  // the body file's bytes
  int line = 0;                      // of the section, for the errors
  int bodyFileLine = 0;
};

struct RequestFile {
  std::map<std::string, TestRequest> tests;  // by test name
  /// The values that the environment gave, the run's secrets.
  std::vector<std::string> secrets;
};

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
