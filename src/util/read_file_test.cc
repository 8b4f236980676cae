#include "util/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "tests/temp_dir.h"
#include "util/fd.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

// The programs' own files (a workspace, a request file, a reply head, a HAR
// file) are read with no limits: a FIFO is read to its end, only a
// directory is refused, and a failure says why in the system's words.
TEST(ReadFileTest, ReadsAnyFileButADirectory) {
  quenda::test::TempDir dir("quenda-read");
  fs::path base = dir.path();
  std::ofstream(base / "file", std::ios::binary) << std::string("a\0b\n", 4);
  fs::create_directory(base / "dir");
  struct Case {
    std::string name;
    ReadOutcome outcome;
    std::string reason;
  } cases[] = {
      {"file", ReadOutcome::kRead, ""},
      {"missing", ReadOutcome::kMissing, "No such file or directory"},
      {"file/below", ReadOutcome::kMissing, "Not a directory"},
      {"dir", ReadOutcome::kNotRegular, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "old", reason;
    EXPECT_EQ(readWholeFile(base / c.name, bytes, reason), c.outcome);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(bytes, c.outcome == ReadOutcome::kRead ? std::string("a\0b\n", 4) : "");
    EXPECT_EQ(readFileBytes(base / c.name, bytes, reason), c.outcome == ReadOutcome::kRead);
  }

  // A FIFO whose writer comes once the reader waits, as a shell's <(...)
  // gives one, and writes more than the pipe holds. The writer gives up
  // after 10 s, and a reader that leaves early is an EPIPE, not a SIGPIPE.
  fs::path fifo = base / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string written(200000, 'x');
  std::thread writer([&] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Fd fd;
    for (int i = 0; i < 1000 && !fd; ++i) {
      fd.reset(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));  // ENXIO: no reader yet
      if (!fd) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fd || ::fcntl(fd.get(), F_SETFL, 0) != 0) return;
    for (size_t at = 0; at < written.size();) {
      ssize_t n = ::write(fd.get(), written.data() + at, written.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  });
  std::string bytes, reason;
  EXPECT_TRUE(readFileBytes(fifo, bytes, reason)) << reason;
  writer.join();
  EXPECT_EQ(bytes, written);
}

// The bound counts the bytes read, not only the size the file had when it
// was opened.
TEST(ReadFileTest, RefusesWhatIsOverTheLimits) {
  quenda::test::TempDir dir("quenda-read");
  fs::path base = dir.path();
  std::ofstream(base / "file") << "12345";
  ReadLimits bounded{.regularOnly = true, .maxBytes = 4};
  std::string bytes = "old", reason;
  EXPECT_EQ(readWholeFile(base / "file", bytes, reason, bounded), ReadOutcome::kTooLarge);
  EXPECT_EQ(reason, "is larger than 4 bytes");
  EXPECT_EQ(bytes, "");
  bounded.maxBytes = 5;
  EXPECT_EQ(readWholeFile(base / "file", bytes, reason, bounded), ReadOutcome::kRead);
  EXPECT_EQ(bytes, "12345");
  // /proc files say they are empty and are not: the bound holds while reading.
  EXPECT_EQ(readWholeFile("/proc/self/maps", bytes, reason, {.regularOnly = true, .maxBytes = 4}),
            ReadOutcome::kTooLarge);
  EXPECT_EQ(bytes, "");
}

}  // namespace
}  // namespace quenda
