// The run added to its history of runs (--history), and each test judged
// against the last stable stretch of its own history (history/verdict.h).
#ifndef QUENDA_REPORT_MODEL_HISTORY_GATE_H_
#define QUENDA_REPORT_MODEL_HISTORY_GATE_H_

#include <chrono>
#include <string>

#include "report/model/report_model.h"

namespace quenda::report {

struct HistoryOptions {
  std::string store;     // a file or a postgresql:// URL, to open
  std::string shown;     // the store as the person named it
  std::string key;       // --history-key
  std::string runId;     // --history-run
  std::string settings;  // --history-settings: the play's own options
  std::chrono::milliseconds timeout{60000};
  std::string workspaceHash;
  std::string version;  // of quenda-report
};

/// Reads the history, judges every test with replays, and adds this run with
/// its tests, all or nothing. A slower change fails its test. When the store
/// cannot be used, `model.history->problem` says why and no test is judged.
void applyHistory(ReportModel& model, const HistoryOptions& options);

/// The settings of a run that make its durations comparable with another's.
std::string historySettings(const ReportModel& model, const HistoryOptions& options);

/// Milliseconds of microseconds as the views and findings show them: one
/// decimal under 10.
std::string historyMs(double us);

/// A change in percent as the views and findings show it: "+12%", "-3%".
std::string historyPercent(double percent);

/// This machine's name, as a history run keeps it ("unknown" when it has none).
std::string hostName();

/// FNV-1a, 64 bits, as 16 hex digits: the workspace's fingerprint.
std::string fingerprint(std::string_view bytes);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_MODEL_HISTORY_GATE_H_
