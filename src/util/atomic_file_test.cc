/*
 * Runs AtomicFile and writeFileAtomically against real files in a temporary directory. A test puts
 * something at the target path, or nothing, writes to it, and compares what stands there
 * afterwards; the list of directory entries often follows, so that a temporary file left behind is
 * a failure. Where a case needs another user, a death by signal or the id of a finished process,
 * it forks a child and waits for it. Device nodes need a privilege to create, so those checks run
 * only when mknod succeeds.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/read_file.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;
using quenda::test::readFile;

namespace {

// gtest builds a new fixture for each test, so no test sees another's files.
class AtomicFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  // Only the named entries are in the directory: no temporary file is left.
  void expectOnly(std::initializer_list<std::string> names) const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      ++count;
      EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()),
                names.end())
          << entry.path();
    }
    // Names in a directory are unique, so when each entry is listed and the counts agree, none of
    // the listed names is missing either.
    EXPECT_EQ(count, names.size());
  }

  quenda::test::TempDir dir_{"quenda-atomic"};
};

}  // namespace

TEST_F(AtomicFileTest, CreatesOrReplacesTheWholeFile) {
  std::string error;
  // The length is given because a plain C string would end at the zero byte; all three bytes must
  // reach the file.
  std::string data("a\0b", 3);
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), data, "\n", error)) << error;
  EXPECT_EQ(readFile(path("r.txt")), data + "\n");
  // The first write found no target; this one finds a regular file, so replace() swaps the two and
  // must then unlink the earlier one.
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
  EXPECT_EQ(readFile(path("r.txt")), "new\n");
  expectOnly({"r.txt"});
}

TEST_F(AtomicFileTest, ReplacesALinkItselfNotItsTarget) {
  std::ofstream(path("target.txt")) << "kept\n";
  fs::create_symlink(path("target.txt"), path("r.txt"));
  std::string error;
  // lstat sees a link here, so replace() skips the exchange and uses rename, which acts on the
  // link and does not follow it.
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
  EXPECT_FALSE(fs::is_symlink(path("r.txt")));
  EXPECT_EQ(readFile(path("r.txt")), "new\n");
  EXPECT_EQ(readFile(path("target.txt")), "kept\n");
  expectOnly({"r.txt", "target.txt"});
}

TEST_F(AtomicFileTest, FailsWithoutTouchingWhatStandsInTheWay) {
  fs::create_directory(path("dir.txt"));
  std::ofstream(path("dir.txt/inside")) << "x";
  std::string error;
  // open() refuses a directory before a temporary file is made. The file inside shows that the
  // directory was neither swapped nor emptied.
  EXPECT_FALSE(quenda::writeFileAtomically(path("dir.txt"), "new", "\n", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(path("dir.txt")));
  EXPECT_EQ(readFile(path("dir.txt/inside")), "x");
  expectOnly({"dir.txt"});

  error.clear();
  // A failed lstat counts as a missing target, so the error comes from creating the temporary file
  // in a directory that is not there. Only EEXIST is tried again, so the first attempt settles it.
  EXPECT_FALSE(quenda::writeFileAtomically(path("missing/r.txt"), "new", "\n", error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST_F(AtomicFileTest, LeavesTheTargetAloneUntilCommitted) {
  std::ofstream(path("r.txt")) << "old\n";
  std::string error;
  {
    // The block ends the object's life before the checks below, so its destructor has already
    // unlinked the temporary file.
    quenda::AtomicFile file(path("r.txt"));
    ASSERT_TRUE(file.write("new", error)) << error;
    EXPECT_EQ(readFile(path("r.txt")), "old\n");
    // Dropped without a commit, as when the write in between threw.
  }
  EXPECT_EQ(readFile(path("r.txt")), "old\n");
  expectOnly({"r.txt"});

  quenda::AtomicFile file(path("r.txt"));
  ASSERT_TRUE(file.write("new\n", error)) << error;
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(readFile(path("r.txt")), "new\n");
  EXPECT_FALSE(file.write("more", error)) << "a committed file takes no more bytes";
  expectOnly({"r.txt"});
}

TEST_F(AtomicFileTest, CommitWithoutAWriteMakesAnEmptyFile) {
  std::string error;
  quenda::AtomicFile file(path("empty.txt"));
  // With no write before it, commit() opens the temporary file itself.
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_TRUE(fs::exists(path("empty.txt")));
  EXPECT_EQ(readFile(path("empty.txt")), "");
}

TEST_F(AtomicFileTest, TakesATargetNameAsLongAsTheFileSystemDoes) {
  // NAME_MAX on the usual Linux file systems; the temporary name is short.
  std::string name = std::string(251, 'r') + ".txt";
  std::string error;
  // 251 letters and the four bytes of .txt make 255, so a temporary name formed by adding to the
  // target's name would be too long to create.
  ASSERT_TRUE(quenda::writeFileAtomically(path(name), "long", "\n", error)) << error;
  EXPECT_EQ(readFile(path(name)), "long\n");
  ASSERT_TRUE(quenda::writeFileAtomically(path(name), "again", "\n", error)) << error;
  EXPECT_EQ(readFile(path(name)), "again\n");
  expectOnly({name});
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsPermissionBits) {
  // Under a umask of 022 a new file gets 0644, which is none of these modes, so they can only come
  // from the file being replaced.
  for (fs::perms mode : {fs::perms(0600), fs::perms(0664), fs::perms(0750)}) {
    std::ofstream(path("r.txt")) << "old\n";
    fs::permissions(path("r.txt"), mode);
    std::string error;
    ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
    EXPECT_EQ(readFile(path("r.txt")), "new\n");
    EXPECT_EQ(fs::status(path("r.txt")).permissions(), mode);
  }
  expectOnly({"r.txt"});
}

// A recording made read-only is protected from being recorded over, by root
// as well: root could open it, but nobody is granted to write it.
TEST_F(AtomicFileTest, AFileTheUserMayNotWriteIsNotReplaced) {
  std::ofstream(path("r.txt")) << "recorded\n";
  fs::permissions(path("r.txt"), fs::perms(0444));
  std::string error;
  EXPECT_FALSE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error));
  // An ordinary user is refused by faccessat and root by the test of the mode bits, since 0444
  // grants no write; both leave EACCES, hence one text.
  EXPECT_EQ(error, "Permission denied");
  EXPECT_EQ(readFile(path("r.txt")), "recorded\n");
  EXPECT_EQ(fs::status(path("r.txt")).permissions(), fs::perms(0444));
  expectOnly({"r.txt"});

  // Only root can give the child another identity.
  if (geteuid() != 0) return;
  // Another user in a directory that anyone may write: the owner's file is
  // writable by the owner alone, so that user may not replace it.
  fs::permissions(path("r.txt"), fs::perms(0644));
  // The directory must not be what stops the child: with write permission on it a rename would
  // succeed, so the refusal has to come from the file's own mode.
  fs::permissions(dir_.path(), fs::perms::all);
  pid_t child = fork();
  if (child == 0) {
    std::string childError;
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    bool refused = setgid(65534) == 0 && setuid(65534) == 0 &&
                   !quenda::writeFileAtomically(path("r.txt"), "new", "\n", childError) &&
                   childError == "Permission denied";
    // _exit ends the child without running exit handlers or destructors, which would act on state
    // copied from the parent.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user replaced the file";
  EXPECT_EQ(readFile(path("r.txt")), "recorded\n");
  expectOnly({"r.txt"});
}

TEST_F(AtomicFileTest, WritesAFifoOrACharacterDeviceInPlace) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  std::string received;
  // Opening a FIFO for writing blocks until a reader opens it, so the reader needs its own thread.
  // It sees the end of the data when commit() closes the descriptor.
  std::thread reader([&] { received = readFile(path("fifo")); });
  std::string error;
  EXPECT_TRUE(quenda::writeFileAtomically(path("fifo"), "through", "\n", error)) << error;
  // Joined before the comparison, since the thread writes to received.
  reader.join();
  EXPECT_EQ(received, "through\n");
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  // Through a link, as /dev/stdout leads to the process's output.
  fs::create_symlink(path("fifo"), path("out"));
  std::thread linkReader([&] { received = readFile(path("fifo")); });
  // Here openInPlace must follow the link, so it opens without O_NOFOLLOW, and then checks that it
  // got the FIFO that stat had found.
  EXPECT_TRUE(quenda::writeFileAtomically(path("out"), "linked", "\n", error)) << error;
  linkReader.join();
  EXPECT_EQ(received, "linked\n");
  EXPECT_TRUE(fs::is_symlink(path("out")));
  fs::remove(path("out"));

  // The null device, made here rather than /dev/null itself, which a fault
  // would turn into a regular file for the whole machine.
  if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    EXPECT_TRUE(quenda::writeFileAtomically(path("null"), "gone", "\n", error)) << error;
    EXPECT_TRUE(fs::is_character_file(path("null")));
    expectOnly({"fifo", "null"});
  } else {
    expectOnly({"fifo"});
  }
}

TEST_F(AtomicFileTest, RefusesASocketOrABlockDeviceAndLeavesItThere) {
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sockPath = path("sock");
  // Strictly less, to leave room for the terminating zero copied below.
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string error;
  EXPECT_FALSE(quenda::writeFileAtomically(sockPath, "x", "\n", error));
  EXPECT_EQ(error, "it is a socket, not a file");
  EXPECT_TRUE(fs::is_socket(sockPath));
  // Closing a bound socket does not remove its name, so sock is still expected in the lists below.
  close(sock);
  fs::create_directory(path("dir"));
  fs::create_symlink(path("dir"), path("link"));
  // stat follows the link to a directory, which is neither replaced nor written through.
  EXPECT_FALSE(quenda::writeFileAtomically(path("link"), "x", "\n", error));
  EXPECT_EQ(error, "it is a link to something other than a file");
  EXPECT_TRUE(fs::is_symlink(path("link")));
  fs::remove(path("link"));
  fs::remove(path("dir"));

  // A loop device's number: a block device is never written, not even in place.
  if (mknod(path("disk").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) {
    error.clear();
    EXPECT_FALSE(quenda::writeFileAtomically(path("disk"), "x", "\n", error));
    EXPECT_EQ(error, "it is a block device, which is never written");
    EXPECT_TRUE(fs::is_block_file(path("disk")));
    expectOnly({"sock", "disk"});
  } else {
    expectOnly({"sock"});
  }
}

TEST_F(AtomicFileTest, ASignalThatEndsTheProcessLeavesNoTemporaryFile) {
  std::ofstream(path("r.txt")) << "old\n";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // A null new action only reads the current one.
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // a process that ignores it goes on
    pid_t child = fork();
    if (child == 0) {
      quenda::AtomicFile file(path("r.txt"));
      std::string error;
      // The temporary file now exists and is not committed. The signal ends the child before the
      // destructor can run, so the removal has to happen on the way out through the signal.
      if (!file.write("half a reply", error)) _exit(2);
      raise(signal);
      _exit(3);  // not ended by the signal
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child must die of the signal itself: a handler that cleaned up and then called exit
    // would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << strsignal(signal) << ": status " << status;
    EXPECT_EQ(readFile(path("r.txt")), "old\n");
    expectOnly({"r.txt"});
  }

  // An ignored signal stays ignored, as for a job started in the background.
  pid_t child = fork();
  if (child == 0) {
    // Set before the first write, which arms the removal. If arming replaced the ignored action,
    // raise would end the child before its commit.
    std::signal(SIGINT, SIG_IGN);
    quenda::AtomicFile file(path("r.txt"));
    std::string error;
    bool ok = file.write("new\n", error);
    raise(SIGINT);
    _exit(ok && file.commit(error) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(path("r.txt")), "new\n");
}

TEST_F(AtomicFileTest, RemovesOnlyTheLeftoversOfGoneProcesses) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Once waited for, the child is no longer even a zombie, so its id stands for a process that is
  // gone.
  waitpid(gone, nullptr, 0);
  auto temporary = [](long pid, const std::string& number) {
    return ".quenda-" + std::to_string(pid) + "-" + number + ".tmp";
  };
  const std::string leftover = temporary(gone, "0");
  const std::string locked = temporary(gone, "1");        // its writer still holds it
  const std::string living = temporary(getppid(), "0");   // a process that exists
  const std::string directory = temporary(gone, "2");
  const std::string link = temporary(gone, "3");
  // Each of these misses the temporary name pattern in one way: no leading dot, an extra ending, a
  // letter for the number, or another prefix.
  const std::string others[] = {"quenda-" + std::to_string(gone) + "-0.tmp",
                                temporary(gone, "0") + ".keep",
                                temporary(gone, "x"),
                                "r.txt.tmp" + std::to_string(gone) + "-0"};
  for (const std::string& name : {leftover, locked, living}) std::ofstream(path(name)) << "x";
  for (const std::string& name : others) std::ofstream(path(name)) << "x";
  fs::create_directory(path(directory));
  fs::create_symlink(path("r.txt"), path(link));
  // A flock belongs to the open file, not to the process, so this lock also blocks an attempt made
  // through another descriptor in the same process. It must be held until the write below is done.
  quenda::Fd held(open(path(locked).c_str(), O_RDONLY));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

  std::string error;
  // Creating the temporary file starts with the cleanup of the directory, so one write is enough
  // to trigger it.
  ASSERT_TRUE(quenda::writeFileAtomically(path("r.txt"), "new", "\n", error)) << error;
  // Of all the names made above, leftover alone is absent from this list.
  expectOnly({"r.txt", locked, living, directory, link, others[0], others[1], others[2],
              others[3]});
}
