#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Only the named entries are in the directory: no temporary file is left.
  void expectOnly(std::initializer_list<std::string> names) const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      ++count;
      EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()),
                names.end())
          << entry.path();
    }
    EXPECT_EQ(count, names.size());
  }

  quenda::test::TempDir dir_{"quenda-atomic"};
};

}  // namespace

TEST_F(AtomicFileTest, CreatesOrReplacesTheWholeFile) {
  std::string error;
  std::string data("a\0b", 3);
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), data, "\n", error)) << error;
  EXPECT_EQ(read(path("r.txt")), data + "\n");
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
  EXPECT_EQ(read(path("r.txt")), "new\n");
  expectOnly({"r.txt"});
}

TEST_F(AtomicFileTest, ReplacesALinkItselfNotItsTarget) {
  std::ofstream(path("target.txt")) << "kept\n";
  fs::create_symlink(path("target.txt"), path("r.txt"));
  std::string error;
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
  EXPECT_FALSE(fs::is_symlink(path("r.txt")));
  EXPECT_EQ(read(path("r.txt")), "new\n");
  EXPECT_EQ(read(path("target.txt")), "kept\n");
  expectOnly({"r.txt", "target.txt"});
}

TEST_F(AtomicFileTest, FailsWithoutTouchingWhatStandsInTheWay) {
  fs::create_directory(path("dir.txt"));
  std::ofstream(path("dir.txt/inside")) << "x";
  std::string error;
  EXPECT_FALSE(quenda::writeFileAtomically(path("dir.txt"), "new", "\n", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(path("dir.txt")));
  EXPECT_EQ(read(path("dir.txt/inside")), "x");
  expectOnly({"dir.txt"});

  error.clear();
  EXPECT_FALSE(quenda::writeFileAtomically(path("missing/r.txt"), "new", "\n", error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST_F(AtomicFileTest, LeavesTheTargetAloneUntilCommitted) {
  std::ofstream(path("r.txt")) << "old\n";
  std::string error;
  {
    quenda::AtomicFile file(path("r.txt"));
    ASSERT_TRUE(file.write("new", error)) << error;
    EXPECT_EQ(read(path("r.txt")), "old\n");
    // Dropped without a commit, as when the write in between threw.
  }
  EXPECT_EQ(read(path("r.txt")), "old\n");
  expectOnly({"r.txt"});

  quenda::AtomicFile file(path("r.txt"));
  ASSERT_TRUE(file.write("new\n", error)) << error;
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(read(path("r.txt")), "new\n");
  EXPECT_FALSE(file.write("more", error)) << "a committed file takes no more bytes";
  expectOnly({"r.txt"});
}

TEST_F(AtomicFileTest, CommitWithoutAWriteMakesAnEmptyFile) {
  std::string error;
  quenda::AtomicFile file(path("empty.txt"));
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_TRUE(fs::exists(path("empty.txt")));
  EXPECT_EQ(read(path("empty.txt")), "");
}
