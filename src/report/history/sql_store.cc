// The store over either database: the tables, their check when opened, and
// the reading and adding of runs. Every value reaches the database as a
// bound parameter; the statements are constant texts.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <numeric>
#include <unordered_map>
#include <limits>

#include "report/history/connection.h"
#include "report/history/store.h"

namespace quenda::report::history {
namespace {

// The tables of schema 1, the same for SQLite and PostgreSQL (documented in
// docs/files.md). quenda_history holds the schema version and says that the
// database is a Quenda history at all. A new store is made in schema 1 and
// then upgraded as an old one is, so that both end up with the same tables.
constexpr std::string_view kCreate[] = {
    "CREATE TABLE quenda_history (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE quenda_runs ("
    " history_key TEXT NOT NULL, seq BIGINT NOT NULL, run_id TEXT NOT NULL,"
    " finished_utc TEXT NOT NULL, added_utc TEXT NOT NULL, host TEXT NOT NULL,"
    " quenda_version TEXT NOT NULL, settings TEXT NOT NULL, workspace_hash TEXT NOT NULL,"
    " PRIMARY KEY (history_key, seq), UNIQUE (history_key, run_id))",
    "CREATE TABLE quenda_test_runs ("
    " history_key TEXT NOT NULL, test_key TEXT NOT NULL, seq BIGINT NOT NULL,"
    " replays BIGINT NOT NULL, resolution_us BIGINT NOT NULL,"
    " median_us BIGINT, p90_us BIGINT,"
    " name_lookup_us BIGINT, connect_us BIGINT, tls_us BIGINT, server_us BIGINT,"
    " transfer_us BIGINT,"
    " changed_lines BIGINT NOT NULL, status BIGINT,"
    " PRIMARY KEY (history_key, test_key, seq),"
    " FOREIGN KEY (history_key, seq) REFERENCES quenda_runs (history_key, seq))",
};

// The steps from each schema to the next: kUpgrades[0] takes schema 1 to 2.
// The runs that schema 1 kept were added without their start: they keep
// the time their run files were last written, as a run without replay
// records does.
struct Upgrade {
  std::string_view statements[2];
};
constexpr Upgrade kUpgrades[] = {
    {{"ALTER TABLE quenda_runs ADD COLUMN started_utc TEXT NOT NULL DEFAULT ''",
      "UPDATE quenda_runs SET started_utc = finished_utc"}},
};
static_assert(std::size(kUpgrades) == static_cast<size_t>(kSchemaVersion - 1));

constexpr std::string_view kTables[] = {"quenda_history", "quenda_runs", "quenda_test_runs"};

constexpr std::string_view kSelectRuns =
    "SELECT seq, run_id, started_utc, finished_utc, added_utc, host, quenda_version, settings,"
    " workspace_hash FROM quenda_runs WHERE history_key = $1 ORDER BY seq";
constexpr std::string_view kSelectTests =
    "SELECT test_key, seq, replays, resolution_us, median_us, p90_us, name_lookup_us,"
    " connect_us, tls_us, server_us, transfer_us, changed_lines, status"
    " FROM quenda_test_runs WHERE history_key = $1";
constexpr std::string_view kInsertRun =
    "INSERT INTO quenda_runs (history_key, seq, run_id, finished_utc, added_utc, host,"
    " quenda_version, settings, workspace_hash, started_utc)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
constexpr std::string_view kInsertTests =
    "INSERT INTO quenda_test_runs (history_key, test_key, seq, replays, resolution_us,"
    " median_us, p90_us, name_lookup_us, connect_us, tls_us, server_us, transfer_us,"
    " changed_lines, status) VALUES ";
constexpr size_t kTestColumns = 14;
// Test rows a statement inserts: a round trip to a server for each 200.
constexpr size_t kRowsAStatement = 200;

// "($1, ..., $14), ($15, ...)": the placeholders of `rows` rows.
std::string placeholders(size_t rows) {
  std::string text;
  for (size_t r = 0, n = 1; r < rows; ++r) {
    text += r ? ", (" : "(";
    for (size_t c = 0; c < kTestColumns; ++c, ++n) text += (c ? ", $" : "$") + std::to_string(n);
    text += ")";
  }
  return text;
}

// A day in microseconds: no replay of a page takes longer.
constexpr int64_t kMaxDurationUs = 86'400'000'000;
// More replays than a play run can make of one test (iterations times users).
constexpr int64_t kMaxReplays = int64_t{1} << 50;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool parseInt(std::string_view text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// What is wrong with a test's figures, for a row read or about to be written;
// empty when nothing is.
std::string badFigures(const TestFigures& f) {
  auto bad = [](const char* column, int64_t value) {
    return std::string(column) + " " + std::to_string(value) + " is out of range";
  };
  if (f.test.empty()) return "test_key is empty";
  if (f.replays < 0 || f.replays > kMaxReplays) return bad("replays", f.replays);
  if (f.resolutionUs != 1 && f.resolutionUs != 1000)
    return bad("resolution_us", f.resolutionUs) + " (1 or 1000)";
  auto duration = [](const std::optional<int64_t>& v) {
    return !v || (*v >= 0 && *v <= kMaxDurationUs);
  };
  if (!duration(f.medianUs)) return bad("median_us", *f.medianUs);
  if (!duration(f.p90Us)) return bad("p90_us", *f.p90Us);
  if (f.medianUs.has_value() != f.p90Us.has_value())
    return "median_us and p90_us are not both set";
  if (f.medianUs && *f.p90Us < *f.medianUs) return "p90_us is below median_us";
  if (f.medianUs.has_value() != (f.replays > 0))
    return f.replays > 0 ? "replays without median_us" : "median_us without replays";
  for (const auto& phase : f.phasesUs)
    if (!duration(phase)) return bad("a phase", *phase);
  if (f.changedLines < 0) return bad("changed_lines", f.changedLines);
  if (f.status && (*f.status < 0 || *f.status > 999)) return bad("status", *f.status);
  return {};
}

std::string badIdentity(const RunIdentity& run) {
  for (const auto& [what, value] :
       {std::pair{"the history key", &run.key}, std::pair{"the run id", &run.id}})
    if (std::string reason = badName(what, *value); !reason.empty()) return reason;
  if (run.startedUtc.empty() || run.finishedUtc.empty() || run.addedUtc.empty()) return "the run's times are missing";
  return {};
}

Param optionalParam(const std::optional<int64_t>& value) {
  return value ? Param(*value) : Param();
}

class SqlStore : public Store {
 public:
  explicit SqlStore(std::unique_ptr<Connection> db) : db_(std::move(db)) {
    db_->beginWrite();
    try {
      prepare();
      db_->commit();
    } catch (...) {
      db_->rollback();
      throw;
    }
  }

  History read(const std::string& key) override {
    History history;
    db_->beginRead();
    try {
      checkSchema();
      readRuns(key, history);
      readTests(key, history);
      db_->commit();
    } catch (...) {
      db_->rollback();
      throw;
    }
    return history;
  }

  int64_t add(const RunIdentity& run, const std::vector<TestFigures>& tests) override {
    if (std::string reason = badIdentity(run); !reason.empty()) throw error(reason);
    for (const TestFigures& t : tests)
      if (std::string reason = badFigures(t); !reason.empty())
        throw error("test " + quoted(t.test) + ": " + reason + "; nothing was added");
    db_->beginWrite();
    try {
      checkSchema();
      bool taken = false;
      db_->exec("SELECT 1 FROM quenda_runs WHERE history_key = $1 AND run_id = $2",
                {run.key, run.id}, [&](const Row&) { taken = true; });
      if (taken)
        throw error("the history " + quoted(run.key) + " already holds a run " + quoted(run.id) +
                    "; give each run an id of its own with --history-run");
      int64_t seq = 1;
      db_->exec("SELECT MAX(seq) FROM quenda_runs WHERE history_key = $1", {run.key},
                [&](const Row& row) {
                  std::optional<int64_t> last;
                  if (row.integer(0, last) && last) seq = *last + 1;
                });
      db_->exec(kInsertRun, {run.key, seq, run.id, run.finishedUtc, run.addedUtc, run.host,
                             run.version, run.settings, run.workspaceHash, run.startedUtc});
      for (size_t first = 0; first < tests.size(); first += kRowsAStatement) {
        size_t rows = std::min(kRowsAStatement, tests.size() - first);
        std::vector<Param> params;
        params.reserve(rows * kTestColumns);
        for (size_t i = first; i < first + rows; ++i) {
          const TestFigures& t = tests[i];
          for (Param p : {Param(run.key), Param(t.test), Param(seq), Param(t.replays),
                          Param(t.resolutionUs), optionalParam(t.medianUs), optionalParam(t.p90Us)})
            params.push_back(std::move(p));
          for (const auto& phase : t.phasesUs) params.push_back(optionalParam(phase));
          params.push_back(t.changedLines);
          params.push_back(optionalParam(t.status));
        }
        db_->exec(std::string(kInsertTests) + placeholders(rows), params);
      }
      db_->commit();
      return seq;
    } catch (...) {
      db_->rollback();
      throw;
    }
  }

 private:
  StoreError error(const std::string& reason) const {
    return StoreError(db_->shown() + ": " + reason);
  }

  // A database without our tables gets them, unless it is an SQLite file
  // that holds something else: that is no history to write into. A store of
  // an older schema is upgraded, in the same transaction.
  void prepare() {
    if (db_->hasTable("quenda_history")) return upgrade(checkSchema());
    for (std::string_view table : kTables)
      if (db_->hasTable(std::string(table)))
        throw error("not a Quenda history: it has " + std::string(table) +
                    " but no quenda_history table");
    if (db_->holdsOtherData())
      throw error("not a Quenda history: it holds other tables; name a new file");
    for (std::string_view statement : kCreate)
      db_->exec(statement.starts_with("CREATE TABLE quenda_test_runs")
                    ? std::string(statement) + std::string(db_->testTableOptions())
                    : std::string(statement));
    db_->exec("INSERT INTO quenda_history (name, value) VALUES ($1, $2)",
              {std::string("schema"), std::string("1")});
    upgrade(1);
  }

  void upgrade(int64_t from) {
    if (from == kSchemaVersion) return;
    for (int64_t version = from; version < kSchemaVersion; ++version)
      for (std::string_view statement : kUpgrades[static_cast<size_t>(version - 1)].statements) db_->exec(statement);
    db_->exec("UPDATE quenda_history SET value = $1 WHERE name = $2",
              {std::to_string(kSchemaVersion), std::string("schema")});
  }

  // The store's schema version, once its tables are there.
  int64_t checkSchema() {
    if (!db_->hasTable("quenda_history"))
      throw error("not a Quenda history: it has no quenda_history table");
    std::vector<std::string> versions;
    db_->exec("SELECT value FROM quenda_history WHERE name = $1", {std::string("schema")},
              [&](const Row& row) { versions.emplace_back(row.text(0).value_or("")); });
    int64_t version = 0;
    if (versions.size() != 1 || !parseInt(versions[0], version) || version < 1)
      throw error("not a Quenda history: quenda_history holds no schema version");
    if (version > kSchemaVersion)
      throw error("written by a newer quenda-report (schema " + std::to_string(version) +
                  "); this one reads schema " + std::to_string(kSchemaVersion) +
                  " and older: use the newer quenda-report, or a history of its own");
    for (std::string_view table : kTables)
      if (!db_->hasTable(std::string(table)))
        throw error("not a Quenda history: the table " + std::string(table) + " is missing");
    return version;
  }

  void readRuns(const std::string& key, History& history) {
    db_->exec(kSelectRuns, {key}, [&](const Row& row) {
      StoredRun run;
      run.identity.key = key;
      std::string* texts[] = {&run.identity.id,          &run.identity.startedUtc,
                              &run.identity.finishedUtc, &run.identity.addedUtc,
                              &run.identity.host,        &run.identity.version,
                              &run.identity.settings,    &run.identity.workspaceHash};
      std::optional<int64_t> seq;
      if (!row.integer(0, seq) || !seq || (run.seq = *seq) < 1 ||
          (!history.runs.empty() && run.seq <= history.runs.back().seq))
        throw error("quenda_runs: a row of " + quoted(key) + " has a bad seq");
      for (int i = 0; i < 8; ++i) *texts[i] = std::string(row.text(i + 1).value_or(""));
      history.runs.push_back(std::move(run));
    });
  }

  // The rows come in the order the database keeps them (no ORDER BY, which
  // would cost a server a sort of every row): grouped by test here, each
  // test's runs put in order after.
  void readTests(const std::string& key, History& history) {
    const int64_t lastSeq = history.runs.empty() ? 0 : history.runs.back().seq;
    std::unordered_map<std::string, size_t> index;
    TestHistory* last = nullptr;
    bool ordered = true;
    db_->exec(kSelectTests, {key}, [&](const Row& row) {
      std::string_view test = row.text(0).value_or("");
      if (!last || last->test != test) {
        auto [it, added] = index.try_emplace(std::string(test), history.tests.size());
        if (added) history.tests.push_back({std::string(test), {}, {}});
        last = &history.tests[it->second];
      }
      TestHistory& h = *last;
      TestFigures f;
      f.test = "-";  // checked apart: the key is the history's
      int64_t seq = 0;
      std::string bad;
      auto number = [&](int column, const char* name) {
        std::optional<int64_t> value;
        if (!row.integer(column, value) && bad.empty())
          bad = std::string(name) + " is not an integer";
        return value;
      };
      auto required = [&](int column, const char* name) {
        auto value = number(column, name);
        if (!value && bad.empty()) bad = std::string(name) + " is missing";
        return value.value_or(0);
      };
      seq = required(1, "seq");
      f.replays = required(2, "replays");
      f.resolutionUs = required(3, "resolution_us");
      f.medianUs = number(4, "median_us");
      f.p90Us = number(5, "p90_us");
      for (int i = 0; i < 5; ++i) f.phasesUs[i] = number(6 + i, "a phase");
      f.changedLines = required(11, "changed_lines");
      f.status = number(12, "status");
      if (bad.empty()) bad = badFigures(f);
      if (bad.empty() && (seq < 1 || seq > lastSeq))
        bad = "seq " + std::to_string(seq) + " is no run of the history";
      if (!bad.empty())
        throw error("quenda_test_runs: the row of test " + quoted(h.test) + " in run " +
                    std::to_string(seq) + " of " + quoted(key) + ": " + bad);
      ordered = ordered && (h.seqs.empty() || seq > h.seqs.back());
      h.seqs.push_back(seq);
      h.mediansUs.push_back(f.medianUs);
    });
    std::sort(history.tests.begin(), history.tests.end(),
              [](const TestHistory& a, const TestHistory& b) { return a.test < b.test; });
    if (ordered) return;
    for (TestHistory& h : history.tests) {
      std::vector<size_t> order(h.seqs.size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return h.seqs[a] < h.seqs[b]; });
      TestHistory sorted{h.test, {}, {}};
      for (size_t i : order) {
        if (!sorted.seqs.empty() && sorted.seqs.back() == h.seqs[i])
          throw error("quenda_test_runs: test " + quoted(h.test) + " of " + quoted(key) +
                      " has two rows in run " + std::to_string(h.seqs[i]));
        sorted.seqs.push_back(h.seqs[i]);
        sorted.mediansUs.push_back(h.mediansUs[i]);
      }
      h = std::move(sorted);
    }
  }

  std::unique_ptr<Connection> db_;
};

}  // namespace

bool isPostgresLocation(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string shownLocation(const std::string& location) {
  if (!isPostgresLocation(location)) return location;
  // postgresql://user:password@host/...?password=...: the password never shows.
  std::string shown = location;
  size_t start = shown.find("://") + 3;
  size_t at = shown.find('@', start), slash = shown.find('/', start);
  size_t colon = shown.find(':', start);
  if (at != std::string::npos && (slash == std::string::npos || at < slash) &&
      colon != std::string::npos && colon < at)
    shown.replace(colon + 1, at - colon - 1, "***");
  for (size_t p = shown.find("password=", start); p != std::string::npos;
       p = shown.find("password=", p + 1)) {
    size_t from = p + 9, end = shown.find('&', from);
    shown.replace(from, end == std::string::npos ? std::string::npos : end - from, "***");
  }
  return shown;
}

std::string badName(const std::string& what, const std::string& name) {
  if (name.empty()) return what + " is empty";
  if (name.size() > 200) return what + " is longer than 200 bytes";
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return what + " holds a control byte";
    // UTF-8, as both databases keep text: the lead byte's length, then
    // continuation bytes (overlong forms are let through; they show as bytes).
    size_t length = c < 0x80 ? 1 : c >= 0xc2 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3
                  : c >= 0xf0 && c < 0xf5 ? 4 : 0;
    if (length == 0 || i + length > name.size()) return what + " is not UTF-8";
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xc0) != 0x80) return what + " is not UTF-8";
    i += length;
  }
  return {};
}

std::unique_ptr<Store> openStore(const std::string& location, std::chrono::milliseconds timeout) {
  std::unique_ptr<Connection> db =
      isPostgresLocation(location) ? openPostgres(location, timeout) : openSqlite(location, timeout);
  return std::make_unique<SqlStore>(std::move(db));
}

}  // namespace quenda::report::history
