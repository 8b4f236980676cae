// The workspace file: one test a line, as a test name, a comma and a test URL.
// The runner goes through it test by test; quenda-report reads it to know
// which tests a play run should have replayed.
//
// The file is read as bytes; a carriage return directly before a line feed is
// dropped, as a text-mode read of the file would. Nothing else is changed: no
// trimming, and a name runs up to the next comma even across line ends.
#ifndef QUENDA_RUNFILES_WORKSPACE_H_
#define QUENDA_RUNFILES_WORKSPACE_H_

#include <fstream>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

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

/// The tests that a run of a workspace file with the bytes `text` goes
/// through, in order: every test up to the end of the file or the first
/// empty test name, where the run driver's loop stops.
std::vector<TestEntry> workspaceTests(std::string_view text);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_WORKSPACE_H_
