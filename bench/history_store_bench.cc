// quenda-report --history at size: a run of 1,000 tests added to a history
// of 1,000 runs of those tests, in an SQLite file and, where Debian's
// postgresql is installed, on a real PostgreSQL server on a Unix socket of
// its own. Prints the report's wall time and peak resident memory with and
// without --history, and the difference against the targets (at most 1 s and
// 200 MB on top of the report itself); asserts nothing.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/measured_run.h"
#include "report/history/store.h"
#include "tests/postgres_server.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quenda::report::history::openStore;

constexpr int kTests = 1000, kIterations = 20, kRuns = 1000;

void writeRun(const std::string& dir) {
  std::ofstream metrics(dir + "/PerformanceMetrics-1.txt"), results(dir + "/TestResults.txt");
  for (int t = 0; t < kTests; ++t) {
    std::string key = "tests.txtpage" + std::to_string(t);
    for (int i = 1; i <= kIterations; ++i)
      metrics << key << " ," << i << " - " << 50 + t % 200 + (i * 7) % 5 << "\n";
    std::ofstream(dir + "/" + key + "-exp.txt") << "same\n";
    std::ofstream(dir + "/" + key + "-act.txt") << "same\n";
  }
}

quenda::bench::Measured report(const std::string& dir, const std::string& store, int run) {
  std::string id = "run" + std::to_string(run);
  std::vector<const char*> args = {"--json", "s.json"};
  if (!store.empty()) {
    static std::string kept[2];
    kept[0] = store;
    kept[1] = id;
    args.insert(args.end(), {"--history", kept[0].c_str(), "--history-key", "bench",
                             "--history-run", kept[1].c_str()});
  }
  quenda::bench::Measured m = quenda::bench::measureRun(QUENDA_REPORT_BINARY, dir, args);
  if (m.code != 0 && m.code != 1)
    std::fprintf(stderr, "history_store_bench: quenda-report failed (exit code %d)\n", m.code);
  return m;
}

// The history of kRuns runs: the first added by quenda-report itself, so that
// the others carry its settings, the rest through the store.
void fillHistory(const std::string& dir, const std::string& store) {
  report(dir, store, 1);
  auto db = openStore(store, std::chrono::seconds(60));
  quenda::report::history::History h = db->read("bench");
  quenda::report::history::RunIdentity identity = h.runs.at(0).identity;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0, 0.03);
  for (int r = 2; r <= kRuns; ++r) {
    identity.id = "run" + std::to_string(r);
    std::vector<quenda::report::history::TestFigures> tests;
    for (int t = 0; t < kTests; ++t) {
      quenda::report::history::TestFigures f;
      f.test = "tests.txtpage" + std::to_string(t);
      f.replays = kIterations;
      f.resolutionUs = 1000;
      int64_t median = static_cast<int64_t>((52 + t % 200) * 1000 * std::exp(noise(rng)));
      f.medianUs = median / 1000 * 1000;
      f.p90Us = *f.medianUs + 2000;
      tests.push_back(f);
    }
    db->add(identity, tests);
  }
}

// The floor the database itself sets: every row of the history read by its
// own client (sqlite3, or psql's binary COPY, its fastest way out).
quenda::bench::Measured floorOf(const std::string& dir, const std::string& store) {
  const std::string select =
      "SELECT test_key, seq, replays, resolution_us, median_us, p90_us, name_lookup_us,"
      " connect_us, tls_us, server_us, transfer_us, changed_lines, status"
      " FROM quenda_test_runs WHERE history_key = 'bench'";
  static std::string sql;
  if (quenda::report::history::isPostgresLocation(store)) {
    sql = "COPY (" + select + ") TO STDOUT (FORMAT binary)";
    static std::string psql = quenda::test::PostgresServer::binDir() + "/psql";
    return quenda::bench::measureRun(psql.c_str(), dir, {store.c_str(), "-c", sql.c_str()});
  }
  sql = select;
  return quenda::bench::measureRun("sqlite3", dir, {store.c_str(), sql.c_str()});
}

void measureStore(const char* name, const std::string& dir, const std::string& store) {
  auto filled = std::chrono::steady_clock::now();
  fillHistory(dir, store);
  double fillSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - filled).count();
  quenda::bench::Measured plain = report(dir, "", 0);
  quenda::bench::Measured with = report(dir, store, kRuns + 1);
  quenda::bench::Measured again = report(dir, store, kRuns + 2);
  quenda::bench::Measured floor = floorOf(dir, store);
  std::printf("%s (history filled in %.1f s):\n", name, fillSeconds);
  std::printf("  the report alone:               %6.2f s %7.1f MB\n", plain.seconds, plain.peakMb);
  std::printf("  the floor: its rows read by the database's own client: %.2f s\n", floor.seconds);
  for (const auto& [label, m] : {std::pair{"with --history, run 1,001:", with},
                                 std::pair{"with --history, run 1,002:", again}})
    std::printf("  %-31s %6.2f s %7.1f MB   on top: %+.2f s (target <= 1), %+.1f MB (target <= "
                "200); the report's own CPU %.2f s\n",
                label, m.seconds, m.peakMb, m.seconds - plain.seconds, m.peakMb - plain.peakMb,
                m.cpuSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("A run of %d tests (%d replays each) added to a history of %d runs\n", kTests,
              kIterations, kRuns);
  {
    quenda::test::TempDir scratch("quenda-history-bench");
    // history_store_bench DIR keeps the SQLite run and its history in DIR.
    std::string dir = argc > 1 ? argv[1] : scratch.path();
    fs::create_directories(dir);
    writeRun(dir);
    fs::remove(dir + "/history.db");
    measureStore("SQLite", dir, dir + "/history.db");
  }
  if (quenda::test::PostgresServer::binDir().empty()) {
    std::printf("PostgreSQL: not measured, no server (Debian package postgresql)\n");
    return 0;
  }
  quenda::test::TempDir dir("quenda-history-bench");
  writeRun(dir.path());
  quenda::test::PostgresServer server;
  measureStore("PostgreSQL on a Unix socket", dir.path(), server.url());

  return 0;
}
