// The store's database on a PostgreSQL server, through libpq: for teams whose
// CI jobs share one history. Writers take turns by a transaction-scoped
// advisory lock, waited for up to the timeout; readers read one snapshot.
#include <libpq-fe.h>

#include <charconv>

#include "report/history/connection.h"
#include "report/history/store.h"

namespace quenda::report::history {
namespace {

// The advisory lock every writer of a history takes ("Quenda" in ASCII).
constexpr int64_t kWriterLock = 0x5175656e6461;
// Rows fetched at a time from a cursor: a long history is never held whole
// in the client.
constexpr const char* kFetch = "FETCH 50000 FROM quenda_rows";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A row of a result in text form, or in binary form (a cursor's): a binary
// integer is its 8 bytes in network order, a binary text its bytes.
class PostgresRow : public Row {
 public:
  PostgresRow(const PGresult* result, int row, bool binary)
      : result_(result), row_(row), binary_(binary) {}
  std::optional<std::string_view> text(int column) const override {
    if (PQgetisnull(result_, row_, column)) return std::nullopt;
    return std::string_view(PQgetvalue(result_, row_, column),
                            static_cast<size_t>(PQgetlength(result_, row_, column)));
  }
  bool integer(int column, std::optional<int64_t>& value) const override {
    value.reset();
    if (PQgetisnull(result_, row_, column)) return true;
    const char* bytes = PQgetvalue(result_, row_, column);
    const int length = PQgetlength(result_, row_, column);
    if (binary_) {
      if (PQftype(result_, column) != kInt8Oid || length != 8) return false;
      uint64_t number = 0;
      for (int i = 0; i < 8; ++i) number = number << 8 | static_cast<unsigned char>(bytes[i]);
      value = static_cast<int64_t>(number);
      return true;
    }
    int64_t number = 0;
    auto [stop, ec] = std::from_chars(bytes, bytes + length, number);
    if (ec != std::errc() || stop != bytes + length) return false;
    value = number;
    return true;
  }

 private:
  static constexpr Oid kInt8Oid = 20;  // bigint, as pg_type has it
  const PGresult* result_;
  int row_;
  bool binary_;
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class PostgresConnection : public Connection {
 public:
  PostgresConnection(const std::string& url, std::chrono::milliseconds timeout)
      : shown_(shownLocation(url)), timeout_(timeout) {
    std::string seconds = std::to_string(std::max<int64_t>(1, (timeout.count() + 999) / 1000));
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {url.c_str(), seconds.c_str(), "quenda-report", nullptr};
    db_ = PQconnectdbParams(keys, values, 1);
    try {
      if (!db_ || PQstatus(db_) != CONNECTION_OK)
        throw StoreError(shown_ + ": cannot connect: " +
                         (db_ ? trimmed(PQerrorMessage(db_)) : std::string("out of memory")));
      exec("SELECT set_config('lock_timeout', $1, false)", {std::to_string(timeout.count())});
      exec("SELECT set_config('client_min_messages', 'warning', false)");
    } catch (...) {
      PQfinish(db_);  // no destructor runs for a constructor that throws
      throw;
    }
  }
  ~PostgresConnection() override { PQfinish(db_); }

  void exec(std::string_view sql, const std::vector<Param>& params = {},
            const std::function<void(const Row&)>& each = {}) override {
    if (!each || PQtransactionStatus(db_) == PQTRANS_IDLE) {
      // A cursor needs a transaction; a statement alone is a small one.
      Result result = run(sql, params);
      if (each)
        for (int i = 0; i < PQntuples(result.get()); ++i) each(PostgresRow(result.get(), i, false));
      return;
    }
    run("DECLARE quenda_rows NO SCROLL CURSOR FOR " + std::string(sql), params);
    while (true) {
      // Binary: the server formats no number, the client parses none.
      Result result = run(kFetch, {}, true);
      int rows = PQntuples(result.get());
      for (int i = 0; i < rows; ++i) each(PostgresRow(result.get(), i, true));
      if (rows == 0) break;
    }
    run("CLOSE quenda_rows", {});
  }

  void beginWrite() override {
    run("BEGIN", {});
    run("SELECT pg_advisory_xact_lock($1)", {kWriterLock});
  }
  void beginRead() override { run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}); }
  void commit() override { run("COMMIT", {}); }
  void rollback() noexcept override {
    if (PQtransactionStatus(db_) != PQTRANS_IDLE) PQclear(PQexec(db_, "ROLLBACK"));
  }

  bool hasTable(const std::string& name) override {
    Result result = run("SELECT to_regclass($1::text) IS NOT NULL", {name});
    return PQntuples(result.get()) == 1 && std::string_view(PQgetvalue(result.get(), 0, 0)) == "t";
  }
  // A shared database may hold other tables beside ours.
  bool holdsOtherData() override { return false; }
  std::string_view testTableOptions() const override { return ""; }
  const std::string& shown() const override { return shown_; }

 private:
  Result run(std::string_view sql, const std::vector<Param>& params, bool binary = false) {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      texts[i] = p.kind == Param::kInteger ? std::to_string(p.integer) : p.text;
      values[i] = p.kind == Param::kNull ? nullptr : texts[i].c_str();
    }
    Result result(PQexecParams(db_, std::string(sql).c_str(), static_cast<int>(params.size()),
                               nullptr, values.data(), nullptr, nullptr, binary ? 1 : 0));
    ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string reason = trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(db_));
    if (state && std::string_view(state) == "55P03")
      throw StoreError(shown_ + ": locked by another writer past the timeout of " +
                       std::to_string(timeout_.count()) + " ms (" + reason +
                       "); try again, or raise --history-timeout");
    throw StoreError(shown_ + ": " + reason);
  }

  PGconn* db_ = nullptr;
  std::string shown_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Connection> openPostgres(const std::string& url,
                                         std::chrono::milliseconds timeout) {
  return std::make_unique<PostgresConnection>(url, timeout);
}

}  // namespace quenda::report::history
