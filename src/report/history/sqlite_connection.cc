// The store's database as one SQLite file: in WAL mode, so that readers never
// wait for a writer, with a busy timeout, so that the reports of several CI
// jobs that add to one file at once take turns instead of failing.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "report/history/connection.h"
#include "report/history/store.h"

namespace quenda::report::history {
namespace {

class SqliteRow : public Row {
 public:
  explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}
  std::optional<std::string_view> text(int column) const override {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    const unsigned char* bytes = sqlite3_column_text(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  }
  bool integer(int column, std::optional<int64_t>& value) const override {
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_NULL:
        value.reset();
        return true;
      case SQLITE_INTEGER:
        value = sqlite3_column_int64(statement_, column);
        return true;
      default:
        return false;
    }
  }

 private:
  sqlite3_stmt* statement_;
};

class SqliteConnection : public Connection {
 public:
  SqliteConnection(const std::string& file, std::chrono::milliseconds timeout)
      : shown_(file), timeout_(timeout) {
    int rc = sqlite3_open_v2(file.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                                 SQLITE_OPEN_NOMUTEX,  // one thread a connection
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError(shown_ + ": cannot open: " + reason);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
    try {
      // Not a database file at all shows here, at the first read of it.
      enterWal();
      exec("PRAGMA foreign_keys = ON");
    } catch (...) {
      sqlite3_close_v2(db_);  // no destructor runs for a constructor that throws
      throw;
    }
  }
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  void exec(std::string_view sql, const std::vector<Param>& params = {},
            const std::function<void(const Row&)>& each = {}) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK)
      fail("cannot run a statement");
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } finalize{statement};
    for (size_t i = 0; i < params.size(); ++i) {
      int index = static_cast<int>(i) + 1, rc = SQLITE_OK;
      const Param& p = params[i];
      if (p.kind == Param::kText)
        rc = sqlite3_bind_text(statement, index, p.text.data(), static_cast<int>(p.text.size()),
                               SQLITE_TRANSIENT);
      else if (p.kind == Param::kInteger)
        rc = sqlite3_bind_int64(statement, index, p.integer);
      else
        rc = sqlite3_bind_null(statement, index);
      if (rc != SQLITE_OK) fail("cannot bind a value");
    }
    SqliteRow row(statement);
    while (true) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) fail("cannot run a statement");
      if (each) each(row);
    }
  }

  void beginWrite() override { exec("BEGIN IMMEDIATE"); }
  void beginRead() override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void rollback() noexcept override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool hasTable(const std::string& name) override {
    bool found = false;
    exec("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {name},
         [&](const Row&) { found = true; });
    return found;
  }
  bool holdsOtherData() override {
    bool found = false;
    exec("SELECT 1 FROM sqlite_master WHERE name NOT LIKE 'sqlite%' LIMIT 1", {},
         [&](const Row&) { found = true; });
    return found;
  }
  // The rows kept in the order of their key, so that a test's history is
  // read in one pass instead of one lookup a row.
  std::string_view testTableOptions() const override { return " WITHOUT ROWID"; }
  const std::string& shown() const override { return shown_; }

 private:
  // Switching a file to WAL takes an exclusive lock that SQLite does not wait
  // for (its busy handler serves transactions only), so reports that open a
  // new store at the same moment take turns here, within the same timeout.
  void enterWal() {
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (true) {
      int rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return;
      bool busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
      if (!busy || std::chrono::steady_clock::now() >= deadline) fail("cannot use the file");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  [[noreturn]] void fail(const char* what) {
    int code = sqlite3_extended_errcode(db_);
    std::string reason = sqlite3_errmsg(db_);
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
      throw StoreError(shown_ + ": locked by another writer past the timeout of " +
                       std::to_string(timeout_.count()) + " ms (" + reason +
                       "); try again, or raise --history-timeout");
    if ((code & 0xff) == SQLITE_NOTADB)
      throw StoreError(shown_ + ": not a Quenda history: " + reason);
    throw StoreError(shown_ + ": " + what + ": " + reason);
  }

  sqlite3* db_ = nullptr;
  std::string shown_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string& file, std::chrono::milliseconds timeout) {
  return std::make_unique<SqliteConnection>(file, timeout);
}

}  // namespace quenda::report::history
