#include "runfiles/shared_run_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/read_file.h"
#include "tests/temp_dir.h"

namespace {

using quenda::test::readFile;

void append(const quenda::SharedRunFile& file, const std::string& line) {
  std::string error;
  EXPECT_TRUE(file.append(line, error)) << error;
}

// Each SharedRunFile opens the file afresh, so that flock sees it as another
// run, as a run in another process is.
TEST(SharedRunFile, OnlyARunThatIsAloneEmptiesTheFile) {
  quenda::test::TempDir dir;
  const std::string name = dir / "TestResults.txt";
  std::ofstream(name) << "an earlier run\n";

  quenda::SharedRunFile first;
  first.open(name);
  ASSERT_TRUE(first.isOpen()) << first.error();
  EXPECT_EQ(readFile(name), "");
  append(first, "1\n");

  quenda::SharedRunFile second;
  second.open(name);
  ASSERT_TRUE(second.isOpen()) << second.error();
  append(second, "2\n");
  append(first, "3\n");
  EXPECT_EQ(readFile(name), "1\n2\n3\n");

  // Joining the one still running, after the first has ended.
  first.close();
  quenda::SharedRunFile third;
  third.open(name);
  append(third, "4\n");
  EXPECT_EQ(readFile(name), "1\n2\n3\n4\n");

  second.close();
  third.close();
  quenda::SharedRunFile alone;
  alone.open(name);
  EXPECT_EQ(readFile(name), "");
}

// A run that starts while another holds the exclusive lock, that is, while it
// empties the file, waits until that one holds its shared lock, then joins it
// and keeps the file as it is.
TEST(SharedRunFile, ARunStartingWhileAnotherEmptiesTheFileWaitsAndJoins) {
  quenda::test::TempDir dir;
  const std::string name = dir / "TestResults.txt";
  quenda::Fd emptying(open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
  ASSERT_EQ(flock(emptying.get(), LOCK_EX), 0);

  std::atomic<bool> opened{false};
  quenda::SharedRunFile joining;
  std::thread start([&] {
    joining.open(name);
    opened = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened) << "did not wait for the run that empties the file";
  ASSERT_EQ(write(emptying.get(), "first\n", 6), 6);
  ASSERT_EQ(flock(emptying.get(), LOCK_SH), 0);
  start.join();
  ASSERT_TRUE(joining.isOpen()) << joining.error();
  append(joining, "second\n");
  EXPECT_EQ(readFile(name), "first\nsecond\n");
}

TEST(SharedRunFile, AFileThatCannotBeOpenedSaysWhy) {
  quenda::test::TempDir dir;
  std::filesystem::create_directory(dir / "TestResults.txt");
  quenda::SharedRunFile file;
  file.open(dir / "TestResults.txt");
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.error(), "Is a directory");
  std::string error;
  EXPECT_FALSE(file.append("x\n", error));
}

}  // namespace

// Gathered lines go out whole, in file order, when the buffer is full, when
// flushed, when the file is closed, and before a SIGTERM ends the process.
TEST(SharedRunFile, GatheredLinesAreAppendedWholeAndNotLost) {
  quenda::test::TempDir dir;
  const std::string name = dir / "Replays-1.jsonl";
  {
    quenda::SharedRunFile file;
    file.open(name, false);
    ASSERT_TRUE(file.isOpen()) << file.error();
    file.gather(32);
    append(file, "first line\n");
    append(file, "second line\n");
    EXPECT_EQ(readFile(name), "") << "gathered, not yet written";
    append(file, "third, past the buffer\n");
    EXPECT_EQ(readFile(name), "first line\nsecond line\n");
    append(file, std::string(40, 'x') + " longer than the buffer\n");
    EXPECT_EQ(readFile(name), "first line\nsecond line\nthird, past the buffer\n" + std::string(40, 'x') +
                              " longer than the buffer\n");
    append(file, "fifth\n");
    std::string error;
    ASSERT_TRUE(file.flush(error)) << error;
    EXPECT_TRUE(readFile(name).ends_with("longer than the buffer\nfifth\n"));
    append(file, "at the close\n");
  }
  EXPECT_TRUE(readFile(name).ends_with("fifth\nat the close\n"));

  const std::string killed = dir / "Replays-2.jsonl";
  pid_t pid = fork();
  if (pid == 0) {
    quenda::SharedRunFile file;
    file.open(killed, false);
    file.gather(1024);
    std::string error;
    for (int i = 0; i < 3; ++i) file.append("line " + std::to_string(i) + "\n", error);
    ::raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "ended by the signal";
  EXPECT_EQ(readFile(killed), "line 0\nline 1\nline 2\n");
}
