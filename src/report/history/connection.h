// What the store needs of a database: statements with bound parameters, row
// by row, inside transactions. One implementation over SQLite, one over
// libpq; the store's own logic (sql_store.cc) is the same for both, and so is
// every statement's text.
#ifndef QUENDA_REPORT_HISTORY_CONNECTION_H_
#define QUENDA_REPORT_HISTORY_CONNECTION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::report::history {

/// A bound parameter: SQL NULL, a text or an integer. Statements name them
/// $1, $2, ... in the order they first appear, which both databases bind by
/// position.
struct Param {
  enum Kind { kNull, kText, kInteger } kind = kNull;
  std::string text;
  int64_t integer = 0;

  Param() = default;
  Param(std::string value) : kind(kText), text(std::move(value)) {}
  Param(const char* value) : kind(kText), text(value) {}
  Param(int64_t value) : kind(kInteger), integer(value) {}
  Param(std::nullopt_t) {}
};

/// One row of a result; a column's text is valid until the next row.
class Row {
 public:
  virtual ~Row() = default;
  /// The column as text; none for SQL NULL.
  virtual std::optional<std::string_view> text(int column) const = 0;
  /// The column as an integer: none for SQL NULL; false when it holds
  /// anything else than an integer.
  virtual bool integer(int column, std::optional<int64_t>& value) const = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  /// Runs `sql` with `params`, calling `each` for every row. Throws
  /// StoreError with the database's own words on failure.
  virtual void exec(std::string_view sql, const std::vector<Param>& params = {},
                    const std::function<void(const Row&)>& each = {}) = 0;
  /// Starts a transaction that writes, waiting for the other writers up to
  /// the timeout the connection was opened with.
  virtual void beginWrite() = 0;
  /// Starts a transaction that reads one consistent state.
  virtual void beginRead() = 0;
  virtual void commit() = 0;
  /// Ends any open transaction without its changes; never throws.
  virtual void rollback() noexcept = 0;
  /// Whether the database holds the table `name`.
  virtual bool hasTable(const std::string& name) = 0;
  /// Whether the database holds tables of anything else but ours.
  virtual bool holdsOtherData() = 0;
  /// What follows the table of the test rows' CREATE TABLE: how the database
  /// keeps it, not what it holds.
  virtual std::string_view testTableOptions() const = 0;
  /// The store as it may be shown to people.
  virtual const std::string& shown() const = 0;
};

std::unique_ptr<Connection> openSqlite(const std::string& file, std::chrono::milliseconds timeout);
std::unique_ptr<Connection> openPostgres(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace quenda::report::history

#endif  // QUENDA_REPORT_HISTORY_CONNECTION_H_
