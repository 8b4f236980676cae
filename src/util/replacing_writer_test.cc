#include "util/replacing_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/read_file.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using quenda::test::readFile;

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

// A content that tells its writer and its round apart, of a length of its
// own, so that a torn or mixed file shows.
std::string content(int writer, int round) {
  return std::string(100 + (writer * 7919 + round * 104729) % 50000, static_cast<char>('a' + writer)) +
         " " + std::to_string(writer) + "/" + std::to_string(round) + "\n";
}

}  // namespace

// Writes into a directory keep one temporary file there, whatever the number
// of writes and targets, each target holding its last content; the writer
// leaves nothing behind when it goes.
TEST(ReplacingWriter, KeepsOneTemporaryPerDirectoryAndRemovesIt) {
  quenda::test::TempDir dir;
  const std::string a = dir / "a-act.txt", b = dir / "b-act.txt";
  {
    quenda::ReplacingWriter writer;
    std::string error;
    for (int round = 0; round < 20; ++round) {
      std::string committed;
      ASSERT_TRUE(writer.write(a, content(0, round), error)) << error;
      ASSERT_TRUE(writer.commit(content(0, round), committed, error)) << error;
      ASSERT_TRUE(writer.write(b, content(1, round), error)) << error;
      ASSERT_TRUE(writer.commit(content(1, round), committed, error)) << error;
      writer.prepare();
      EXPECT_EQ(readFile(a), content(0, round));
      EXPECT_EQ(readFile(b), content(1, round));
      EXPECT_LE(names(dir.path()).size(), 3u);
    }
    // A target removed in the middle of the run is written again.
    std::string committed;
    fs::remove(a);
    ASSERT_TRUE(writer.write(a, "again\n", error)) << error;
    ASSERT_TRUE(writer.commit("again\n", committed, error)) << error;
    EXPECT_EQ(readFile(a), "again\n");
    writer.prepare();
    // Until the commit the target holds its earlier content.
    ASSERT_TRUE(writer.write(a, "and again\n", error)) << error;
    EXPECT_EQ(readFile(a), "again\n");
    ASSERT_TRUE(writer.commit("and again\n", committed, error)) << error;
    EXPECT_EQ(committed, a);
    EXPECT_EQ(readFile(a), "and again\n");
  }
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"a-act.txt", "b-act.txt"}));
}

// replace() leaves a file alone while its bytes stay what they were, and
// writes them whole as soon as they change.
TEST(ReplacingWriter, ReplaceWritesOnlyWhatChanged) {
  quenda::test::TempDir dir;
  const std::string head = dir / "page-act.head";
  quenda::ReplacingWriter writer;
  std::string error;
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(head.c_str(), &st), 0);
    return st.st_ino;
  };
  ASSERT_TRUE(writer.replace(head, "status 200\n", error)) << error;
  ino_t first = inode();
  for (int round = 0; round < 3; ++round) {
    writer.prepare();
    ASSERT_TRUE(writer.replace(head, "status 200\n", error)) << error;
    EXPECT_EQ(inode(), first) << "the same bytes are not written again";
  }
  ASSERT_TRUE(writer.replace(head, "status 500\n", error)) << error;
  EXPECT_EQ(readFile(head), "status 500\n");
  EXPECT_NE(inode(), first);
  writer.prepare();
  // Back to the bytes of before: they differ from the last written.
  ASSERT_TRUE(writer.replace(head, "status 200\n", error)) << error;
  EXPECT_EQ(readFile(head), "status 200\n");
}

// A replaced file keeps its permission bits; one the user may not write is
// refused and left as it was (root may write anything, so not for root).
TEST(ReplacingWriter, KeepsPermissionBitsAndRefusesAReadOnlyFile) {
  quenda::test::TempDir dir;
  const std::string kept = dir / "kept.txt", locked = dir / "locked.txt";
  std::ofstream(kept) << "old\n";
  std::ofstream(locked) << "recorded\n";
  ::chmod(kept.c_str(), 0640);
  ::chmod(locked.c_str(), 0444);
  quenda::ReplacingWriter writer;
  std::string error;
  // Past the rounds in which the writer starts to keep its files open.
  for (int round = 0; round < 8; ++round) {
    std::string committed;
    ASSERT_TRUE(writer.write(kept, content(0, round), error)) << error;
    ASSERT_TRUE(writer.commit(content(0, round), committed, error)) << error;
    writer.prepare();
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "round " << round;
    EXPECT_EQ(readFile(kept), content(0, round));
  }
  EXPECT_FALSE(writer.write(locked, "new\n", error));
  EXPECT_EQ(readFile(locked), "recorded\n");
}

// A file that the writer creates has the bits that the umask leaves, though
// the files that the temporary name takes in turn come from targets of other
// bits: a reply file made under umask 077 is not readable by others because
// a file beside it is.
TEST(ReplacingWriter, AFileItCreatesHasTheBitsTheUmaskLeaves) {
  quenda::test::TempDir dir;
  const std::string readable = dir / "readable-act.txt", made = dir / "made-act.txt";
  std::ofstream(readable) << "old\n";
  ::chmod(readable.c_str(), 0644);
  const mode_t saved = ::umask(077);
  quenda::ReplacingWriter writer;
  std::string error;
  for (int round = 0; round < 8; ++round) {
    // The two in turn, then one of them twice: each way the files go round.
    for (const std::string& target : {readable, made, round % 2 ? readable : made}) {
      std::string committed;
      ASSERT_TRUE(writer.write(target, content(0, round), error)) << error;
      ASSERT_TRUE(writer.commit(content(0, round), committed, error)) << error;
      writer.prepare();
    }
    for (const auto& [target, bits] : {std::pair{readable, 0644u}, std::pair{made, 0600u}}) {
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, bits) << target << ", round " << round;
    }
  }
  ::umask(saved);
}

// One process or several replace the same file, as one user or several
// users of a workspace do, while another reads it over and over: every read
// is one writer's whole content. One writer alone reuses its own files, which
// a reader may hold; several find each other's files under their names.
class ReplacingWriterReaders : public testing::TestWithParam<int> {};

TEST_P(ReplacingWriterReaders, SeeAWholeFileWhileProcessesWrite) {
  quenda::test::TempDir dir;
  const std::string target = dir / "page-act.txt";
  const int kWriters = GetParam(), kRounds = 1200 / kWriters;
  std::set<std::string> valid;
  for (int w = 0; w < kWriters; ++w)
    for (int r = 0; r < kRounds; ++r) valid.insert(content(w, r));

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      quenda::ReplacingWriter writer;
      std::string error;
      for (int r = 0; r < kRounds; ++r) {
        std::string committed;
        if (!writer.write(target, content(w, r), error) ||
            !writer.commit(content(w, r), committed, error))
          _exit(1);
        writer.prepare();
      }
      writer.close();
      _exit(0);
    }
    writers.push_back(pid);
  }
  // Reads that take their time: the file stays open while the writers go on.
  int reads = 0, torn = 0;
  for (bool running = true; running;) {
    running = false;
    for (pid_t pid : writers)
      if (::waitpid(pid, nullptr, WNOHANG) == 0) running = true;
    std::ifstream in(target, std::ios::binary);
    if (!in) continue;
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      text.append(buffer, static_cast<size_t>(in.gcount()));
      ::usleep(50);
    }
    ++reads;
    if (!valid.count(text)) ++torn;
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(valid.count(readFile(target)));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"page-act.txt"});
}

INSTANTIATE_TEST_SUITE_P(Writers, ReplacingWriterReaders, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& param) {
                           return param.param == 1 ? std::string("OneWriter") : "SeveralWriters";
                         });

// A reader that holds the file open past many writes still reads what it
// opened, whole; the writer's next writes go to files of their own.
TEST(ReplacingWriter, AReaderHoldingTheFileReadsItWhole) {
  quenda::test::TempDir dir;
  const std::string target = dir / "page-act.txt";
  quenda::ReplacingWriter writer;
  std::string error, committed;
  auto put = [&](int round) {
    ASSERT_TRUE(writer.write(target, content(0, round), error)) << error;
    ASSERT_TRUE(writer.commit(content(0, round), committed, error)) << error;
    writer.prepare();
  };
  for (int round = 0; round < 4; ++round) put(round);
  std::ifstream held(target, std::ios::binary);
  ASSERT_TRUE(held);
  for (int round = 4; round < 12; ++round) {
    put(round);
    EXPECT_EQ(readFile(target), content(0, round));
  }
  std::string text((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, content(0, 3));
}

// Two writers of one target take turns, as two users of one directory: the
// file holds the last write's content every time, though each finds the
// other's file where its own would come back.
TEST(ReplacingWriter, WritersTakingTurnsLeaveTheLastContent) {
  quenda::test::TempDir dir;
  const std::string target = dir / "page-act.txt";
  {
    quenda::ReplacingWriter writers[2];
    std::string error, committed;
    for (int round = 0; round < 12; ++round) {
      // Both write in turn, then one twice: each pattern of turns.
      for (int w : {0, 1, round % 2}) {
        const std::string bytes = content(w, round * 3 + w);
        ASSERT_TRUE(writers[w].write(target, bytes, error)) << error;
        ASSERT_TRUE(writers[w].commit(bytes, committed, error)) << error;
        writers[w].prepare();
        ASSERT_EQ(readFile(target), bytes) << "round " << round << ", writer " << w;
      }
    }
  }
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"page-act.txt"});
}

// A file that the user linked to another name between two writes (a copy
// kept by a hard link, as cp -al or a backup by links makes) keeps its
// content under that name: the writer never writes into a file that another
// name holds, before or after it starts to keep its files open.
TEST(ReplacingWriter, AFileLinkedElsewhereKeepsItsContent) {
  for (int linkedAt : {1, 2, 6}) {
    SCOPED_TRACE("linked after round " + std::to_string(linkedAt));
    quenda::test::TempDir dir;
    const std::string target = dir / "page-act.txt", kept = dir / "kept.txt";
    quenda::ReplacingWriter writer;
    std::string error, committed;
    for (int round = 0; round < 12; ++round) {
      ASSERT_TRUE(writer.write(target, content(0, round), error)) << error;
      ASSERT_TRUE(writer.commit(content(0, round), committed, error)) << error;
      writer.prepare();
      if (round == linkedAt) {
        ASSERT_EQ(::link(target.c_str(), kept.c_str()), 0);
      }
      EXPECT_EQ(readFile(target), content(0, round)) << "round " << round;
      if (round >= linkedAt) {
        EXPECT_EQ(readFile(kept), content(0, linkedAt)) << "round " << round;
      }
    }
  }
}

// Another process that opens the temporary file while the writer holds it
// (grep -r or a copy of the run's directory between two replays) waits for
// it, or is refused at once with O_NONBLOCK; the writer goes on: the lease
// that tells it whether others hold the file is never its end.
TEST(ReplacingWriter, AnotherProcessOpeningTheTemporaryFileDoesNotEndTheWriter) {
  quenda::test::TempDir dir;
  const std::string a = dir / "a-act.txt", b = dir / "b-act.txt";
  quenda::ReplacingWriter writer;
  std::string error, committed;
  for (int round = 0; round < 6; ++round) {
    for (const std::string& target : {a, b}) {
      ASSERT_TRUE(writer.write(target, content(0, round), error)) << error;
      ASSERT_TRUE(writer.commit(content(0, round), committed, error)) << error;
      writer.prepare();
      for (const std::string& name : names(dir.path())) {
        if (!name.starts_with(".quenda-")) continue;
        const std::string temporary = dir / name;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          int fd = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
      }
      EXPECT_EQ(readFile(target), content(0, round));
    }
  }
}
