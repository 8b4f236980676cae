// Reading a file that quenda-report takes in: a run file, a reply file, the
// workspace file or a mask file. Only a regular file of a bounded size is
// read (util/read_file.h reads it), so that a device, a pipe or a runaway
// file named by mistake (or by intent) ends the report with a message instead
// of hanging it or using up the memory.
#ifndef QUENDA_REPORT_INPUTS_INPUT_FILE_H_
#define QUENDA_REPORT_INPUTS_INPUT_FILE_H_

#include <cstdint>
#include <filesystem>
#include <string>

namespace quenda::report {

/// The largest input read: as large as the largest reply file that quenda
/// writes (500,000 bytes unless --max-reply raises it, to at most 1 GiB),
/// small enough for the memory of any machine that runs the report.
constexpr uint64_t kMaxInputBytes = uint64_t{1} << 30;

enum class InputStatus {
  kRead,        // the whole file is in `bytes`
  kMissing,     // there is no such file
  kUnreadable,  // it exists but cannot be opened or read (permissions, I/O)
  kRefused,     // not a regular file, or larger than kMaxInputBytes
};

/// Reads the whole file `path` into `bytes`; for any other outcome `reason`
/// says why ("No such file or directory", "is a FIFO, not a regular file",
/// "is larger than 1 GiB", ...). A FIFO is never waited on.
InputStatus readInputFile(const std::filesystem::path& path, std::string& bytes,
                          std::string& reason);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_INPUTS_INPUT_FILE_H_
