// The history of CI runs: for each history key (a machine class, a branch),
// the runs that quenda-report added, in order, and each test's figures in
// each of them. The store is an SQLite file or a PostgreSQL database, behind
// the one small interface below; both hold the same tables (docs/files.md).
#ifndef QUENDA_REPORT_HISTORY_STORE_H_
#define QUENDA_REPORT_HISTORY_STORE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenda::report::history {

/// The schema this program writes; it reads every older one, which it
/// upgrades to this when it opens the store (2 added quenda_runs.started_utc).
constexpr int64_t kSchemaVersion = 2;

/// Who a run is and what it ran with. `settings` is what makes two runs'
/// durations comparable (the iterations, the users, the play options, the
/// version): a run whose settings differ from its predecessor's starts a new
/// stretch.
struct RunIdentity {
  std::string key;            // the history: --history-key
  std::string id;             // --history-run, unique within the key
  std::string startedUtc;     // when the play run started, ISO 8601 UTC: the earliest start
                              // in its replay records, else finishedUtc
  std::string finishedUtc;    // when its run files were last written
  std::string addedUtc;       // when the report added it
  std::string host;
  std::string version;        // of quenda-report
  std::string settings;
  std::string workspaceHash;  // of the workspace file, or of the tests' keys without one
};

/// One test's figures in one run. Durations are microseconds; without the
/// replay records they are whole milliseconds times 1,000 and `resolutionUs`
/// is 1,000.
struct TestFigures {
  std::string test;  // its key
  int64_t replays = 0;
  int64_t resolutionUs = 1;
  std::optional<int64_t> medianUs, p90Us;  // none without a replay
  // The medians of the phases: name lookup, connect, TLS, server, transfer.
  std::optional<int64_t> phasesUs[5];
  int64_t changedLines = 0;
  std::optional<int64_t> status;  // the last replay's HTTP status, from the records
};

/// A run as the store holds it: its place in the history (from 1) and who it is.
struct StoredRun {
  int64_t seq = 0;
  RunIdentity identity;
};

/// One test over the history: its median in each run it was in, in the order
/// of the runs. Every column of its rows is checked when read; only what the
/// verdict and the charts need is kept, so that a long history of many tests
/// stays small.
struct TestHistory {
  std::string test;
  std::vector<int64_t> seqs;                     // the runs it was in
  std::vector<std::optional<int64_t>> mediansUs;  // none for a run without a replay
};

struct History {
  std::vector<StoredRun> runs;     // ordered by seq
  std::vector<TestHistory> tests;  // ordered by test key
};

/// Why the store cannot be used: it cannot be opened, it is locked past the
/// timeout, it is not a Quenda history, it is of a newer schema, or a row of
/// it is damaged. The text names the store and what to do.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  virtual ~Store() = default;
  /// Every run and every test row of the history `key`.
  virtual History read(const std::string& key) = 0;
  /// Adds a run with its tests in one transaction, all or nothing, and
  /// returns its seq. A run whose id the history already holds is refused.
  virtual int64_t add(const RunIdentity& run, const std::vector<TestFigures>& tests) = 0;
};

/// Opens the store at `location`: a `postgresql://` (or `postgres://`) URL,
/// else an SQLite file, made with its tables when missing. A store that is
/// busy waits up to `timeout`.
std::unique_ptr<Store> openStore(const std::string& location, std::chrono::milliseconds timeout);

/// `location` as it may be shown: a URL's password replaced by "***".
std::string shownLocation(const std::string& location);

/// Whether `location` names a PostgreSQL database.
bool isPostgresLocation(const std::string& location);

/// A history key or run id that can be stored and shown: empty when it can,
/// else why not (control bytes, too long).
std::string badName(const std::string& what, const std::string& name);

}  // namespace quenda::report::history

#endif  // QUENDA_REPORT_HISTORY_STORE_H_
