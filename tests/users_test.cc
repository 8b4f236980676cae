// Several users of one workspace at once: play runs in one directory, each
// with its own metrics file, started together and one of them later, as
// the shell loop of docs/guide.md starts them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/e2e.h"

using quenda::test::lines;
using quenda::test::readFile;
using quenda::test::Result;
using Lines = std::vector<std::string>;

namespace {

constexpr int kTogether = 20;
constexpr int kUsers = kTogether + 1;  // the last one starts late
constexpr int kIterations = 2;

// User k runs the workspace as "./" k times and "tests.txt": the same file
// and the same reply files for every user, but a key of its own in every
// results and metrics line.
std::string workspaceOf(int user) {
  std::string path;
  for (int i = 0; i < user; ++i) path += "./";
  return path + "tests.txt";
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The user of a whole results line and its reply number, or false.
bool parseResultsLine(const std::string& line, int& user, int& number) {
  const std::string mark = "tests.txtpage,  Failed,reply ";
  size_t prefix = 0;
  while (line.compare(prefix, 2, "./") == 0) prefix += 2;
  if (prefix == 0 || line.compare(prefix, mark.size(), mark) != 0) return false;
  std::string digits = line.substr(prefix + mark.size());
  if (!allDigits(digits)) return false;
  user = static_cast<int>(prefix / 2);
  number = std::stoi(digits);
  return true;
}

}  // namespace

TEST(Users, TwentyTogetherAndOneLateKeepEveryLineWithTheReplyEachFetched) {
  // The page answers "recorded" while recording; while playing, each reply
  // carries a number of its own and comes after 500 ms, so that the runs
  // last about 3 s and the late one starts while the others are running.
  quenda::test::Server server;
  std::mutex mutex;
  bool playing = false;
  int sent = 0;
  server.http().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!playing) {
      res.set_content("recorded\n", "text/plain");
      return;
    }
    std::string body = "reply " + std::to_string(++sent) + "\n";
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    res.set_content(body, "text/plain");
  });
  server.start();
  quenda::test::TempDir dir;
  quenda::test::writeFile(dir / "tests.txt", "page," + server.url("/page") + "\n");
  quenda::test::writeFile(dir / "TestResults.txt", "a line of an earlier run\n");
  ASSERT_EQ(quenda::test::quenda({"tests.txt", "0"}, dir.path()).exitCode, 0);
  // A lone run starts afresh.
  EXPECT_EQ(readFile(dir / "TestResults.txt"), "");
  {
    std::lock_guard<std::mutex> lock(mutex);
    playing = true;
  }

  std::vector<Result> results(kUsers + 1);
  std::vector<std::thread> runs;
  auto start = [&](int user) {
    runs.emplace_back([&results, &dir, user] {
      results[user] = quenda::test::quenda(
          {workspaceOf(user), "1", std::to_string(kIterations), std::to_string(user)},
          dir.path());
    });
  };
  for (int user = 1; user <= kTogether; ++user) start(user);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  start(kUsers);
  for (std::thread& run : runs) run.join();
  for (int user = 1; user <= kUsers; ++user) {
    EXPECT_EQ(results[user].exitCode, 0) << "user " << user << ": " << results[user].err;
    EXPECT_EQ(results[user].err, "") << "user " << user;
  }

  // Every line whole and present. Each reply number went out once, so a
  // comparison that read another process's reply would repeat one number
  // and lose another: all numbers present, each once, and in each user's
  // lines in the order of its iterations, means every line holds the reply
  // that its own process fetched.
  std::string text = readFile(dir / "TestResults.txt");
  EXPECT_EQ(text.find('\0'), std::string::npos) << "zero bytes in the results file";
  std::map<int, std::vector<int>> numbersOf;  // user -> reply numbers in file order
  std::set<int> numbers;
  for (const std::string& line : lines(text)) {
    int user = 0, number = 0;
    ASSERT_TRUE(parseResultsLine(line, user, number)) << "a torn line: " << line;
    numbersOf[user].push_back(number);
    EXPECT_TRUE(numbers.insert(number).second) << "reply " << number << " twice";
  }
  EXPECT_EQ(lines(text).size(), static_cast<size_t>(kUsers * kIterations));
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kUsers * kIterations));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(sent, kUsers * kIterations);
    if (!numbers.empty()) {
      EXPECT_EQ(*numbers.begin(), 1);
      EXPECT_EQ(*numbers.rbegin(), sent);
    }
  }
  for (int user = 1; user <= kUsers; ++user) {
    const std::vector<int>& own = numbersOf[user];
    ASSERT_EQ(own.size(), static_cast<size_t>(kIterations)) << "user " << user;
    EXPECT_LT(own[0], own[1]) << "user " << user;

    const std::string key = workspaceOf(user) + "page";
    Lines metrics = lines(readFile(dir / ("PerformanceMetrics-" + std::to_string(user) + ".txt")));
    ASSERT_EQ(metrics.size(), static_cast<size_t>(kIterations)) << "user " << user;
    for (int i = 0; i < kIterations; ++i) {
      const std::string lead = key + " ," + std::to_string(i + 1) + " - ";
      EXPECT_TRUE(metrics[i].starts_with(lead) && allDigits(metrics[i].substr(lead.size())))
          << metrics[i];
    }
  }
  std::string actual = readFile(dir / "tests.txtpage-act.txt");
  EXPECT_TRUE(actual.starts_with("reply ") && actual.ends_with("\n\n") &&
              allDigits(actual.substr(6, actual.size() - 8)))
      << actual;
}
