/*
 * Builds one directory with a file of each kind that the reader must tell apart, then runs them
 * through a single table of expected status, reason and bytes.
 */
#include "report/inputs/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/temp_dir.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;

TEST(InputFileTest, ReadsOnlyBoundedRegularFiles) {
  quenda::test::TempDir dir("quenda-input");
  fs::path base = dir.path();
  // The length 4 keeps the zero byte; made from the literal alone, the string would end after "a".
  std::ofstream(base / "run.txt", std::ios::binary) << std::string("a\0b\n", 4);
  // The FIFO has no writer, so a plain blocking open for reading would hang the test instead of
  // failing it.
  ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0600), 0);
  fs::create_directory(base / "dir");
  fs::create_symlink(base / "run.txt", base / "link");
  // One byte past the bound, without the disk space: a sparse file.
  { std::ofstream(base / "huge"); }
  ASSERT_EQ(truncate((base / "huge").c_str(), static_cast<off_t>(kMaxInputBytes + 1)), 0);

  struct Case {
    std::string name;
    InputStatus status;
    std::string reason;
  } cases[] = {
      {"run.txt", InputStatus::kRead, ""},
      {"link", InputStatus::kRead, ""},
      {"missing", InputStatus::kMissing, "No such file or directory"},
      {"run.txt/below", InputStatus::kMissing, "Not a directory"},
      {"fifo", InputStatus::kRefused, "is a FIFO, not a regular file"},
      {"dir", InputStatus::kRefused, "is a directory, not a regular file"},
      {"/dev/zero", InputStatus::kRefused, "is a character device, not a regular file"},
      {"huge", InputStatus::kRefused, "is larger than 1 GiB, more than any play run writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer starts with old content, so the last check also proves that a failed read leaves
    // it empty.
    std::string bytes = "old", reason;
    // A name with a leading slash is taken as an absolute path, outside the temporary directory.
    fs::path path = c.name.starts_with("/") ? fs::path(c.name) : base / c.name;
    EXPECT_EQ(readInputFile(path, bytes, reason), c.status);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(bytes, c.status == InputStatus::kRead ? std::string("a\0b\n", 4) : "");
  }
}

}  // namespace
}  // namespace quenda::report
