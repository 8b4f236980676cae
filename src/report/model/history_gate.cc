/*
 * Compares each test of a report with its earlier runs in a history store and adds this run to
 * that store. The model is first reduced to stored figures and a run identity; past runs are then
 * read, each test with a median is judged against its own points, and the run is added. Only when
 * all of that succeeds do verdicts become failures and notes on the tests. A StoreError on the way
 * instead leaves its message in the run's `problem`, and the tests get no history.
 */
#include "report/model/history_gate.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "report/history/store.h"
#include "report/stats/phases.h"
#include "report/text/escape.h"
#include "report/text/utc_time.h"

namespace quenda::report {
namespace {

std::string utcText(std::chrono::system_clock::time_point when) {
  return utcTime(when, "%Y-%m-%dT%H:%M:%SZ");
}

// The last replay's status of every test, from the replay records.
std::unordered_map<std::string, int> lastStatuses(const ReportModel& model) {
  // A fresh map entry is {0, 0}, and >= lets a later record of the same iteration win. Records
  // with status 0 are skipped, so they leave the status of an earlier replay in place.
  std::unordered_map<std::string, std::pair<int64_t, int>> last;
  for (const UserRun& user : model.users)
    for (const ReplayRecord& r : user.records) {
      if (r.record || r.status == 0) continue;
      auto& [iteration, status] = last[r.workspace + r.test];
      if (r.iteration >= iteration) {
        iteration = r.iteration;
        status = r.status;
      }
    }
  std::unordered_map<std::string, int> statuses;
  for (const auto& [key, value] : last) statuses[key] = value.second;
  return statuses;
}

history::TestFigures figuresOf(const TestReport& t,
                               const std::unordered_map<std::string, int>& statuses) {
  history::TestFigures f;
  f.test = displayText(t.key);
  f.replays = static_cast<int64_t>(t.samples.size());
  f.changedLines = static_cast<int64_t>(t.changedLines());
  if (t.stats) {
    f.resolutionUs = t.stats->precise ? 1 : 1000;
    // A broken clock's negative duration is kept as 0, not refused.
    f.medianUs = std::clamp<int64_t>(t.stats->medianUs, 0, 86'400'000'000);
    // The median is the lower bound here, so the stored p90 is never below the stored median, even
    // when clamping raised that to 0.
    f.p90Us = std::clamp<int64_t>(t.stats->p90Us, *f.medianUs, 86'400'000'000);
  } else {
    // Without stats no median is set, so applyHistory does not judge the test but still stores its
    // figures.
    f.replays = 0;
  }
  if (auto phases = phaseMedians(t.phases))
    for (size_t i = 0; i < kPhases; ++i)
      f.phasesUs[i] = std::clamp<int64_t>(phases->partsUs[i], 0, 86'400'000'000);
  if (auto it = statuses.find(t.key); it != statuses.end()) f.status = it->second;
  return f;
}

// The finding or note of a test's verdict.
void record(TestReport& t, const HistoryRun& run, const TestHistoryView& view) {
  using history::State;
  // Verdict indices count the test's own points, not the store's runs, so every run name goes
  // through view.runs first and then run.runIds.
  const history::Verdict& v = view.verdict;
  auto change = [&] {
    return run.runIds[view.runs[v.since]] + ": " + historyPercent(v.percent) + " [" +
           historyPercent(v.lowPercent) + ", " + historyPercent(v.highPercent) + "]";
  };
  auto stretch = [&] {
    // The interval's end is exclusive, hence end - 1 below. Call this only for states judged
    // against an interval, as an empty one would index before the first point.
    const history::Interval& i = v.interval;
    return "its stretch of runs " + run.runIds[view.runs[i.begin]] + " to " +
           run.runIds[view.runs[i.end - 1]] + " predicts " + historyMs(i.lowUs) + " to " +
           historyMs(i.highUs) + " ms";
  };
  switch (v.state) {
    case State::kSlower:
      t.failures.push_back({finding::kHistorySlower, "slower since run " + change(), std::nullopt,
                            "two runs in a row outside its history: " + stretch() +
                                ", this run took " + historyMs(view.mediansUs.back()) + " ms"});
      break;
    case State::kFaster:
      t.notes.push_back(displayText(t.key) + ": faster since run " + change() +
                        "; its history starts a new stretch");
      break;
    case State::kExcursion:
      t.notes.push_back(displayText(t.key) + ": this run is outside its history (" +
                        historyPercent(v.currentPercent) + "; " + stretch() +
                        "), alone so far: a warning; " +
                        (v.currentPercent > 0 ? "a second slower run in a row fails it"
                                              : "a second faster run in a row is a change"));
      break;
    case State::kLearning:
    case State::kPassed:
      break;
  }
}

}  // namespace

std::string hostName() {
  // Zeroed and offered one byte short, so the name ends in a zero byte even if gethostname cuts it
  // without one.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

std::string historyPercent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.0f%%", percent);
  return text;
}

std::string historyMs(double us) {
  char text[32];
  // One decimal below 10 ms, none from there on: 9940 us gives "9.9" and 125000 us gives "125".
  std::snprintf(text, sizeof text, us < 10000 ? "%.1f" : "%.0f", us / 1000);
  return text;
}

std::string fingerprint(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    // Through unsigned char, so that a byte above 127 is not sign-extended and hashes alike
    // whether char is signed or not.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Runs are grouped by comparing this string whole, so a change to its wording or order makes the
// next run differ from the stored ones and start a new stretch. When completeness was not checked,
// the iteration count is raised to the highest iteration among the entries.
std::string historySettings(const ReportModel& model, const HistoryOptions& options) {
  int64_t iterations = model.completeness.iterations;
  if (!model.completeness.checked)
    for (const UserRun& u : model.users)
      for (const MetricsEntry& e : u.entries) iterations = std::max(iterations, e.iteration);
  std::string settings = "iterations=" + std::to_string(iterations) +
                         " users=" + std::to_string(model.users.size()) +
                         " version=" + options.version;
  if (!options.settings.empty()) settings += " play=" + options.settings;
  return settings;
}

void applyHistory(ReportModel& model, const HistoryOptions& options) {
  HistoryRun& run = model.history.emplace();
  run.store = history::shownLocation(options.shown.empty() ? options.store : options.shown);
  run.key = options.key;
  run.runId = options.runId;
  history::RunIdentity identity;
  identity.key = options.key;
  identity.id = options.runId;
  auto now = std::chrono::system_clock::now();
  std::optional<std::chrono::system_clock::time_point> finished;
  // The latest write time among the run directories serves as the finish; without one, the current
  // time does.
  for (const RunDir& dir : model.runs)
    if (dir.written && (!finished || *dir.written > *finished)) finished = dir.written;
  identity.finishedUtc = utcText(finished.value_or(now));
  // The run's start is its replay records' earliest; run files written
  // before the records held it tell only when they were last written.
  std::optional<std::chrono::system_clock::time_point> started;
  for (const UserRun& user : model.users)
    if (user.started && (!started || *user.started < *started)) started = user.started;
  identity.startedUtc = started ? utcText(*started) : identity.finishedUtc;
  identity.addedUtc = utcText(now);
  identity.host = hostName();
  identity.version = options.version;
  identity.settings = historySettings(model, options);
  identity.workspaceHash = options.workspaceHash;

  std::unordered_map<std::string, int> statuses = lastStatuses(model);
  std::vector<history::TestFigures> figures;
  figures.reserve(model.tests.size());
  for (const TestReport& t : model.tests) figures.push_back(figuresOf(t, statuses));

  std::vector<TestHistoryView> views(model.tests.size());
  try {
    std::unique_ptr<history::Store> store = history::openStore(options.store, options.timeout);
    // Read before add, so this run is not among its own past.
    history::History past = store->read(options.key);
    // Each run's settings as a number, so that a test's points can tell where
    // they change; this run is the last.
    std::map<std::string, uint32_t> settingIds;
    std::vector<uint32_t> runSetting;
    std::unordered_map<int64_t, size_t> runOfSeq;
    for (const history::StoredRun& r : past.runs) {
      runOfSeq[r.seq] = run.runIds.size();
      run.runIds.push_back(r.identity.id);
      // emplace keeps the number a known string already has and gives a new one the map's size:
      // settings A, B, A become 0, 1, 0.
      runSetting.push_back(settingIds.emplace(r.identity.settings, settingIds.size()).first->second);
    }
    run.runIds.push_back(options.runId);
    runSetting.push_back(settingIds.emplace(identity.settings, settingIds.size()).first->second);
    std::unordered_map<std::string, const history::TestHistory*> byTest;
    for (const history::TestHistory& h : past.tests) byTest[h.test] = &h;

    for (size_t i = 0; i < model.tests.size(); ++i) {
      if (!figures[i].medianUs) continue;
      TestHistoryView& view = views[i];
      std::vector<uint32_t> segments;
      if (auto it = byTest.find(figures[i].test); it != byTest.end())
        for (size_t k = 0; k < it->second->seqs.size(); ++k) {
          const auto& median = it->second->mediansUs[k];
          auto at = runOfSeq.find(it->second->seqs[k]);
          // A run without this test's median is left out, which shifts the positions after it:
          // with five past runs and no median in run 2, view.runs is {0, 1, 3, 4, 5} and a `since`
          // of 2 names run 3.
          if (!median || at == runOfSeq.end()) continue;
          view.runs.push_back(at->second);
          view.mediansUs.push_back(static_cast<double>(*median));
          segments.push_back(runSetting[at->second]);
        }
      view.runs.push_back(run.runIds.size() - 1);
      view.mediansUs.push_back(static_cast<double>(*figures[i].medianUs));
      segments.push_back(runSetting.back());
      // Judged with the default Rule; the texts in record about two runs in a row are fixed and
      // fit only its confirmRuns of 2.
      view.verdict = history::judge(view.mediansUs, segments);
    }
    run.seq = store->add(identity, figures);
  } catch (const history::StoreError& e) {
    run.problem = e.what();
    // No verdict has reached the tests yet, even if add was the call that failed, so dropping the
    // run names leaves nothing that refers to them.
    run.runIds.clear();
    return;
  }
  for (size_t i = 0; i < model.tests.size(); ++i) {
    if (views[i].mediansUs.empty()) continue;
    record(model.tests[i], run, views[i]);
    model.tests[i].history = std::move(views[i]);
  }
}

}  // namespace quenda::report
