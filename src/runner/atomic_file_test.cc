/*
 * Writes real files with writeFileAtomically() and checks both the bytes at the path and what else
 * is left in the directory. The fixture gives each test a directory of its own and removes it
 * afterwards, so a leftover temporary file shows up as an extra entry.
 */
#include "runner/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directory.
    dir_ =
        fs::temp_directory_path() / ("quenda-atomic-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Only the named entries are in the directory: no temporary file is left.
  void expectOnly(std::initializer_list<std::string> names) const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      ++count;
      EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()),
                names.end())
          << entry.path();
    }
    // Names within a directory are unique, so an equal count together with the lookups above means
    // that the two sets are the same.
    EXPECT_EQ(count, names.size());
  }

  fs::path dir_;
};

}  // namespace

TEST_F(AtomicFile, CreatesOrReplacesTheWholeFile) {
  std::string error;
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after "a".
  std::string data("a\0b", 3);
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), data, "\n", error)) << error;
  EXPECT_EQ(read(path("r.txt")), data + "\n");
  // The path now holds a regular file, so this write tries the exchange first, where the earlier
  // one was a plain rename.
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
  EXPECT_EQ(read(path("r.txt")), "new\n");
  expectOnly({"r.txt"});
}

// The replacement looks at the path with lstat(), sees a link rather than a regular file and
// renames over it, which replaces the link and leaves its target alone.
TEST_F(AtomicFile, ReplacesALinkItselfNotItsTarget) {
  std::ofstream(path("target.txt")) << "kept\n";
  fs::create_symlink(path("target.txt"), path("r.txt"));
  std::string error;
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
  EXPECT_FALSE(fs::is_symlink(path("r.txt")));
  EXPECT_EQ(read(path("r.txt")), "new\n");
  EXPECT_EQ(read(path("target.txt")), "kept\n");
  expectOnly({"r.txt", "target.txt"});
}

TEST_F(AtomicFile, FailsWithoutTouchingWhatStandsInTheWay) {
  fs::create_directory(path("dir.txt"));
  std::ofstream(path("dir.txt/inside")) << "x";
  std::string error;
  // The temporary file is written in full here and only the rename onto the directory fails, so
  // this also checks that it is removed.
  EXPECT_FALSE(quenda::writeFileAtomically(path("dir.txt"), "new", "\n", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(path("dir.txt")));
  EXPECT_EQ(read(path("dir.txt/inside")), "x");
  expectOnly({"dir.txt"});

  error.clear();
  // Here no temporary file can be created at all; the reason is not EEXIST, so no other name is
  // tried.
  EXPECT_FALSE(quenda::writeFileAtomically(path("missing/r.txt"), "new", "\n", error));
  EXPECT_EQ(error, "No such file or directory");
}
