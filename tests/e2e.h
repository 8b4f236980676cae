// Support for the end-to-end tests: a fresh temporary directory, the built
// program run in it, and a real HTTP server on 127.0.0.1 in the test process.
#ifndef QUENDA_TESTS_E2E_H_
#define QUENDA_TESTS_E2E_H_

#include <string>
#include <vector>

#include "tests/loopback_http_server.h"
#include "tests/read_file.h"
#include "tests/temp_dir.h"

namespace quenda::test {

struct Result {
  int exitCode = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct Limits {
  /// The largest file the child may write, in bytes (RLIMIT_FSIZE), or -1:
  /// a write past it fails as on a full disk.
  long fileSize = -1;
  /// The child's address space, in bytes (RLIMIT_AS), or -1: an allocation
  /// past it fails. Not applied under AddressSanitizer, whose shadow memory
  /// alone is larger.
  long memory = -1;
};

/// Runs `program` with `args` in `directory`, with standard input closed.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& directory, Limits limits = {});

/// Runs the built quenda.
Result quenda(const std::vector<std::string>& args, const std::string& directory,
              Limits limits = {});

bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
/// The names in `directory`, sorted.
std::vector<std::string> listDirectory(const std::string& directory);

/// The loopback HTTP server of the network tests.
using Server = quenda::test::LoopbackHttpServer;

/// A reply that announces 1000 bytes, sends 100 and hangs up.
void serveDroppedReply(httplib::Response& res);

/// Splits `text` into lines at "\n", the line ends dropped.
std::vector<std::string> lines(const std::string& text);

}  // namespace quenda::test

#endif  // QUENDA_TESTS_E2E_H_
