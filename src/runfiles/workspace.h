// The workspace file: one test a line, as a test name, a comma and a test URL.
// The runner goes through it test by test; quenda-report reads it to know
// which tests a play run should have replayed.
//
// The file is read as bytes; a carriage return directly before a line feed is
// dropped, as a text-mode read of the file would. Nothing else is changed: no
// trimming, and a name runs up to the next comma even across line ends.
//
// A name or a URL longer than kMaxFieldBytes, or a read error, is an error
// that the caller tells with the file's name: a file such as /dev/zero must
// not take all memory, nor an unreadable one pass as an empty list.
#ifndef QUENDA_RUNFILES_WORKSPACE_H_
#define QUENDA_RUNFILES_WORKSPACE_H_

#include <cstdint>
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
  /// A generous bound of a test name and of a URL, in bytes.
  static constexpr size_t kMaxFieldBytes = 1 << 20;

  /// Reads from `in`, which must be opened in binary mode; `fileName` is
  /// what the errors call it.
  explicit WorkspaceReader(std::istream& in, std::string fileName = "the workspace")
      : in_(in), fileName_(std::move(fileName)) {}

  const std::string& fileName() const { return fileName_; }

  /// False once the end of the file was reached or a read failed: the run's
  /// loop over the tests ends then.
  bool good() const { return !eof_ && !fail_ && in_.good(); }

  /// Reads the next test: the name up to the next comma (the comma consumed),
  /// then the URL up to the next line end (consumed) or the end of the file.
  /// A name that reaches the end of the file leaves the URL empty; a read that
  /// finds nothing at all leaves the name empty. Returns false with the
  /// reason in `error` on a read error or a field over the bound; the file
  /// cannot be read on then.
  bool next(TestEntry& entry, std::string& error);

 private:
  // Reads up to `delimiter`, consumed and not kept. Sets eof_ at the end of
  // the file, and fail_ as well when nothing at all could be read; false
  // with the reason in `error`, and fail_ set, when the file cannot be read.
  bool readField(char delimiter, const char* what, std::string& field, std::string& error);
  // The next byte, or the end of the file; false after a read error.
  bool get(int& c, std::string& error);

  std::istream& in_;
  std::string fileName_;
  int tests_ = 0;  // the tests begun, for the errors
  bool eof_ = false;
  bool fail_ = false;
};

/// Opens the workspace file `path` to be read as bytes. Returns "", or why
/// it cannot be read ("No such file or directory", "Is a directory", ...).
std::string openWorkspaceFile(const char* path, std::ifstream& file);

/// The tests that a run of a workspace file with the bytes `text` goes
/// through, in order: every test up to the end of the file or the first
/// empty test name, where the run driver's loop stops. Returns false with
/// the reason in `error` when a name or URL is over the bound.
bool workspaceTests(std::string_view text, std::vector<TestEntry>& tests, std::string& error);

/// The tests of workspaceTests, with where each begins and how the run
/// driver's loop ends.
struct WorkspaceTests {
  std::vector<TestEntry> tests;
  std::vector<int64_t> lines;  // per test, the line its name begins on, from 1
  /// The loop ends by reading an empty name (a last pass without a test), as
  /// at the end of a file whose last line has its line end.
  bool endsAtEmptyName = false;
};
bool workspaceTests(std::string_view text, WorkspaceTests& list, std::string& error);

/// A line of the workspace that a person likely did not mean as it reads:
/// one that begins with "#" (no comment syntax), a blank line (not skipped),
/// or a test name that holds a line end (a line without a comma joins the
/// next one). The run reads them as ever; the notice only tells.
struct WorkspaceNotice {
  int64_t line = 0;  // where the test's name begins, from 1
  std::string text;  // for a person
};

/// The notices of the tests that a run of `text` goes through, at most one
/// per test.
std::vector<WorkspaceNotice> workspaceNotices(std::string_view text);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_WORKSPACE_H_
