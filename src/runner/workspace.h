// The workspace file: one test a line, as a test name, a comma and a test URL.
//
// The file is read as bytes; a carriage return directly before a line feed is
// dropped, as a text-mode read of the file would. Nothing else is changed: no
// trimming, and a name runs up to the next comma even across line ends.
#ifndef QUENDA_RUNNER_WORKSPACE_H_
#define QUENDA_RUNNER_WORKSPACE_H_

#include <fstream>
#include <istream>
#include <string>

namespace quenda {

struct TestEntry {
  std::string name;
  std::string url;
};

class WorkspaceReader {
 public:
  /// Reads from `in`, which must be opened in binary mode.
  explicit WorkspaceReader(std::istream& in) : in_(in) {}

  /// False once the end of the file was reached or a read failed: the run's
  /// loop over the tests ends then.
  bool good() const { return !eof_ && !fail_ && in_.good(); }

  /// Reads the next test: the name up to the next comma (the comma consumed),
  /// then the URL up to the next line end (consumed) or the end of the file.
  /// A name that reaches the end of the file leaves the URL empty; a read that
  /// finds nothing at all leaves the name empty.
  TestEntry next();

 private:
  // Reads up to `delimiter`, consumed and not kept. Sets eof_ at the end of
  // the file, and fail_ as well when nothing at all could be read.
  std::string readField(char delimiter);
  int get();

  std::istream& in_;
  bool eof_ = false;
  bool fail_ = false;
};

}  // namespace quenda

#endif  // QUENDA_RUNNER_WORKSPACE_H_
