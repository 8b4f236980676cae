// The history store against a real SQLite file and a real PostgreSQL server
// (tests/postgres_server.h), the same cases for both.
#include "report/history/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "report/history/connection.h"
#include "tests/peers.h"
#include "tests/postgres_server.h"
#include "tests/temp_dir.h"

namespace quenda::report::history {
namespace {

using namespace std::chrono_literals;

// One database of either kind, fresh for each test.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string location() = 0;
};

class SqliteBackend : public Backend {
 public:
  std::string location() override { return dir_ / "history.db"; }

 private:
  test::TempDir dir_{"quenda-history"};
};

// One server for every PostgreSQL case; each case gets a database of its own.
class PostgresBackend : public Backend {
 public:
  PostgresBackend() {
    static int count = 0;
    std::string name = "case" + std::to_string(++count);
    auto admin = openPostgres(server().url(), 10s);
    // CREATE DATABASE takes no parameter; the name is our own constant form.
    admin->exec("CREATE DATABASE " + name);
    url_ = server().url();
    url_.replace(url_.find("/postgres?"), 9, "/" + name);
  }
  std::string location() override { return url_; }

  static test::PostgresServer& server() { return test::PostgresServer::shared(); }

 private:
  std::string url_;
};

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      backend_ = std::make_unique<SqliteBackend>();
      return;
    }
    if (test::PostgresServer::binDir().empty())
      QUENDA_PEER_MISSING() << "no PostgreSQL server (Debian package postgresql)";
    backend_ = std::make_unique<PostgresBackend>();
  }

  std::string location() { return backend_->location(); }
  std::unique_ptr<Store> open(std::chrono::milliseconds timeout = 10s) {
    return openStore(location(), timeout);
  }
  std::unique_ptr<Connection> raw() {
    return isPostgresLocation(location()) ? openPostgres(location(), 10s)
                                          : openSqlite(location(), 10s);
  }

  std::unique_ptr<Backend> backend_;
};

RunIdentity run(const std::string& id, const std::string& key = "ci") {
  return {key,    id,      "2027-01-02T03:00:00Z", "2027-01-02T03:04:05Z", "2027-01-02T03:05:00Z",
          "host1", "0.1.0", "iterations=5",         "ws1"};
}

TestFigures figures(const std::string& test, int64_t medianUs) {
  TestFigures f;
  f.test = test;
  f.replays = 5;
  f.medianUs = medianUs;
  f.p90Us = medianUs + 100;
  return f;
}

TEST_P(StoreTest, KeepsWhatWasAddedInOrderPerKey) {
  TestFigures full = figures("tests.txtlogin", 1500);
  for (int i = 0; i < 5; ++i) full.phasesUs[i] = 100 * (i + 1);
  full.changedLines = 3;
  full.status = 500;
  TestFigures noReplay;
  noReplay.test = "tests.txtgone";
  noReplay.resolutionUs = 1000;
  {
    auto store = open();
    EXPECT_EQ(store->add(run("r1"), {full, noReplay}), 1);
    EXPECT_EQ(store->add(run("r1", "other"), {figures("tests.txtlogin", 9)}), 1);
    EXPECT_EQ(store->add(run("r2"), {figures("tests.txtlogin", 2000)}), 2);
  }
  History h = open()->read("ci");
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.runs[0].identity.id, "r1");
  EXPECT_EQ(h.runs[0].identity.settings, "iterations=5");
  EXPECT_EQ(h.runs[0].identity.startedUtc, "2027-01-02T03:00:00Z");
  EXPECT_EQ(h.runs[0].identity.finishedUtc, "2027-01-02T03:04:05Z");
  EXPECT_EQ(h.runs[1].seq, 2);
  ASSERT_EQ(h.tests.size(), 2u);
  EXPECT_EQ(h.tests[0].test, "tests.txtgone");
  EXPECT_FALSE(h.tests[0].mediansUs[0]);
  const TestHistory& login = h.tests[1];
  EXPECT_EQ(login.seqs, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(login.mediansUs, (std::vector<std::optional<int64_t>>{1500, 2000}));
  // Every column as a user of sqlite3 or psql reads it.
  std::vector<std::string> columns;
  raw()->exec(
      "SELECT resolution_us, p90_us, name_lookup_us, transfer_us, changed_lines, status "
      "FROM quenda_test_runs WHERE history_key = $1 AND test_key = $2 ORDER BY seq",
      {std::string("ci"), std::string("tests.txtlogin")}, [&](const Row& row) {
        std::string line;
        for (int i = 0; i < 6; ++i) line += std::string(row.text(i).value_or("NULL")) + " ";
        columns.push_back(line);
      });
  EXPECT_EQ(columns, (std::vector<std::string>{"1 1600 100 500 3 500 ", "1 2100 NULL NULL 0 NULL "}));
  EXPECT_TRUE(open()->read("nothing").runs.empty());
}

// Each refused write leaves the history as it was: nothing stored half.
TEST_P(StoreTest, RefusesBadRunsWhole) {
  auto store = open();
  store->add(run("r1"), {figures("a", 10)});
  TestFigures negative = figures("b", -5), absurd = figures("b", int64_t{1} << 60),
              inverted = figures("b", 10), badResolution = figures("b", 10);
  inverted.p90Us = 5;
  badResolution.resolutionUs = 7;
  struct Case {
    RunIdentity run;
    TestFigures bad;
    const char* reason;
  } cases[] = {
      {run("r1"), figures("b", 10), "already holds a run \"r1\""},
      {run("r\x1b[2J"), figures("b", 10), "the run id holds a control byte"},
      {run("r3", "key\n"), figures("b", 10), "the history key holds a control byte"},
      {run("r3", "\xff"), figures("b", 10), "the history key is not UTF-8"},
      {run("r3"), negative, "median_us -5 is out of range"},
      {run("r3"), absurd, "median_us 1152921504606846976 is out of range"},
      {run("r3"), inverted, "p90_us is below median_us"},
      {run("r3"), badResolution, "resolution_us 7 is out of range"},
  };
  for (const Case& c : cases) {
    try {
      store->add(c.run, {figures("a", 20), c.bad});
      ADD_FAILURE() << "added: " << c.reason;
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  History h = store->read("ci");
  ASSERT_EQ(h.runs.size(), 1u);
  ASSERT_EQ(h.tests.size(), 1u);
  EXPECT_EQ(h.tests[0].seqs.size(), 1u);
}

TEST_P(StoreTest, NamesADamagedStoredRow) {
  open()->add(run("r1"), {figures("a", 10)});
  struct Case {
    const char* sql;
    const char* reason;
  } cases[] = {
      {"UPDATE quenda_test_runs SET median_us = -3", "median_us -3 is out of range"},
      {"UPDATE quenda_test_runs SET replays = -1", "replays -1 is out of range"},
      {"UPDATE quenda_test_runs SET p90_us = NULL", "not both set"},
  };
  for (const Case& c : cases) {
    auto db = raw();
    db->beginWrite();
    db->exec(c.sql);
    db->commit();
    try {
      open()->read("ci");
      ADD_FAILURE() << "read despite: " << c.reason;
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("test \"a\""), std::string::npos) << e.what();
    }
    auto undo = raw();
    undo->beginWrite();
    undo->exec("UPDATE quenda_test_runs SET median_us = 10, p90_us = 110, replays = 5");
    undo->commit();
  }
}

TEST_P(StoreTest, RefusesANewerSchemaAndForeignData) {
  open()->add(run("r1"), {figures("a", 10)});
  {
    auto db = raw();
    db->beginWrite();
    db->exec("UPDATE quenda_history SET value = $1 WHERE name = $2",
             {std::string("3"), std::string("schema")});
    db->commit();
  }
  try {
    open();
    ADD_FAILURE() << "opened a store of a newer schema";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("written by a newer quenda-report (schema 3)"),
              std::string::npos)
        << e.what();
  }
  {
    auto db = raw();
    db->beginWrite();
    db->exec("DELETE FROM quenda_history");
    db->commit();
  }
  EXPECT_THROW(
      {
        try {
          open();
        } catch (const StoreError& e) {
          EXPECT_NE(std::string(e.what()).find("not a Quenda history"), std::string::npos);
          throw;
        }
      },
      StoreError);
}

// A store of schema 1, as the first quenda-report with --history made it, is
// upgraded when opened: its runs, which were kept without their start, take
// the time their files were last written; the runs added after keep theirs.
TEST_P(StoreTest, UpgradesAStoreOfSchemaOne) {
  {
    auto db = raw();
    db->beginWrite();
    for (const std::string& sql : {
             std::string("CREATE TABLE quenda_history (name TEXT PRIMARY KEY, value TEXT NOT NULL)"),
             std::string("CREATE TABLE quenda_runs ("
                         " history_key TEXT NOT NULL, seq BIGINT NOT NULL, run_id TEXT NOT NULL,"
                         " finished_utc TEXT NOT NULL, added_utc TEXT NOT NULL,"
                         " host TEXT NOT NULL, quenda_version TEXT NOT NULL,"
                         " settings TEXT NOT NULL, workspace_hash TEXT NOT NULL,"
                         " PRIMARY KEY (history_key, seq), UNIQUE (history_key, run_id))"),
             "CREATE TABLE quenda_test_runs ("
             " history_key TEXT NOT NULL, test_key TEXT NOT NULL, seq BIGINT NOT NULL,"
             " replays BIGINT NOT NULL, resolution_us BIGINT NOT NULL,"
             " median_us BIGINT, p90_us BIGINT,"
             " name_lookup_us BIGINT, connect_us BIGINT, tls_us BIGINT, server_us BIGINT,"
             " transfer_us BIGINT, changed_lines BIGINT NOT NULL, status BIGINT,"
             " PRIMARY KEY (history_key, test_key, seq),"
             " FOREIGN KEY (history_key, seq) REFERENCES quenda_runs (history_key, seq))" +
                 std::string(db->testTableOptions()),
             std::string("INSERT INTO quenda_history VALUES ('schema', '1')"),
             std::string("INSERT INTO quenda_runs VALUES ('ci', 1, 'old', '2027-01-02T01:00:00Z',"
                         " '2027-01-02T01:01:00Z', 'host1', '0.1.0', 'iterations=5', 'ws1')"),
             std::string("INSERT INTO quenda_test_runs VALUES ('ci', 'a', 1, 5, 1000, 10000,"
                         " 12000, NULL, NULL, NULL, NULL, NULL, 0, NULL)")})
      db->exec(sql);
    db->commit();
  }
  EXPECT_EQ(open()->add(run("new"), {figures("a", 11000)}), 2);
  History h = open()->read("ci");
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.runs[0].identity.startedUtc, "2027-01-02T01:00:00Z");
  EXPECT_EQ(h.runs[1].identity.startedUtc, "2027-01-02T03:00:00Z");
  ASSERT_EQ(h.tests.size(), 1u);
  EXPECT_EQ(h.tests[0].mediansUs, (std::vector<std::optional<int64_t>>{10000, 11000}));
  std::string schema;
  raw()->exec("SELECT value FROM quenda_history WHERE name = 'schema'", {},
              [&](const Row& row) { schema = row.text(0).value_or(""); });
  EXPECT_EQ(schema, "2");
}

TEST_P(StoreTest, ManyWritersAtOnceLoseNoRun) {
  open();  // the tables, so that every writer finds them
  constexpr int kWriters = 20;
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  std::string where = location();
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      try {
        auto store = openStore(where, 60s);
        std::vector<TestFigures> tests;
        for (int t = 0; t < 50; ++t) tests.push_back(figures("test" + std::to_string(t), 100 + i));
        store->add(run("writer" + std::to_string(i)), tests);
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  History h = open()->read("ci");
  ASSERT_EQ(h.runs.size(), size_t{kWriters});
  for (size_t i = 0; i < h.runs.size(); ++i) EXPECT_EQ(h.runs[i].seq, int64_t(i) + 1);
  for (const TestHistory& t : h.tests) EXPECT_EQ(t.seqs.size(), size_t{kWriters}) << t.test;
}

TEST_P(StoreTest, AWriterLockedOutPastTheTimeoutIsTold) {
  open();
  auto holder = raw();
  holder->beginWrite();  // a writer that does not let go
  auto start = std::chrono::steady_clock::now();
  try {
    open(300ms)->add(run("late"), {figures("a", 10)});
    ADD_FAILURE() << "added while another writer held the store";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("locked by another writer past the timeout of 300 ms"),
              std::string::npos)
        << e.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  holder->rollback();
  EXPECT_EQ(open()->read("ci").runs.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& param) { return param.param; });

// Turning a new file into a store takes an exclusive lock that SQLite's busy
// timeout does not cover: reports that open a store that does not exist yet,
// all at the same moment, take turns rather than fail at once as "locked".
TEST(SqliteStoreTest, ReportsThatCreateAStoreAtOnceTakeTurns) {
  test::TempDir dir("quenda-history");
  constexpr int kRounds = 25, kWriters = 12;
  for (int round = 0; round < kRounds; ++round) {
    std::string file = dir / ("new" + std::to_string(round) + ".db");
    std::atomic<int> failures = 0;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] {
        try {
          openStore(file, 60s)->add(run("writer" + std::to_string(i)), {figures("a", 10)});
        } catch (const std::exception& e) {
          if (++failures == 1) ADD_FAILURE() << "round " << round << ": " << e.what();
        }
      });
    for (std::thread& w : writers) w.join();
    ASSERT_EQ(failures, 0);
    EXPECT_EQ(openStore(file, 1s)->read("ci").runs.size(), size_t{kWriters});
  }
}

// What only an SQLite file can be: a file of something else.
TEST(SqliteStoreTest, RefusesAFileThatIsNoHistory) {
  test::TempDir dir("quenda-history");
  std::ofstream(dir / "notes.txt") << "not a database at all, but long enough to look at\n";
  {
    auto other = openSqlite(dir / "other.db", 1s);
    other->exec("CREATE TABLE mine (x TEXT)");
  }
  struct Case {
    std::string file;
    const char* reason;
  } cases[] = {
      {dir / "notes.txt", "not a Quenda history"},
      {dir / "other.db", "not a Quenda history: it holds other tables"},
      {dir.path(), "cannot open"},
      {dir / "missing/dir/history.db", "cannot open"},
  };
  for (const Case& c : cases) {
    try {
      openStore(c.file, 1s);
      ADD_FAILURE() << "opened " << c.file;
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.file, 0), 0u) << e.what();
    }
  }
}

TEST(ShownLocationTest, HidesThePassword) {
  struct Case {
    const char* location;
    const char* shown;
  } cases[] = {
      {"postgresql://ci:s3cret@db.example/history", "postgresql://ci:***@db.example/history"},
      {"postgres://db/history?password=s3cret&sslmode=require",
       "postgres://db/history?password=***&sslmode=require"},
      {"postgresql://ci@db/history", "postgresql://ci@db/history"},
      {"history.db", "history.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownLocation(c.location), c.shown);
}

}  // namespace
}  // namespace quenda::report::history

namespace quenda::report::history {
namespace {

// No server where the URL points: the reason is libpq's, the password hidden.
TEST(PostgresStoreTest, NamesAServerThatCannotBeReached) {
  test::TempDir dir("quenda-history");
  std::string url = "postgresql://ci:s3cret@/history?host=" + dir.path() + "&port=5999";
  try {
    openStore(url, std::chrono::seconds(2));
    ADD_FAILURE() << "connected to nothing";
  } catch (const StoreError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("postgresql://ci:***@/history?host="), std::string::npos) << message;
    EXPECT_NE(message.find(": cannot connect: "), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quenda::report::history
