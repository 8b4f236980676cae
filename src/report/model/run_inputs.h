// Finding and reading the run files that quenda-report is given: one or more
// run directories, each with its results file, the metrics file of every
// user that played there and the reply files; or, for one run, the files
// named one by one.
#ifndef QUENDA_REPORT_RUN_INPUTS_H_
#define QUENDA_REPORT_RUN_INPUTS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/fatal.h"
#include "report/model/report_model.h"

namespace quenda::report {

struct RunSources {
  std::vector<std::string> runDirs;    // RUN_DIR arguments; none: the current directory
  std::optional<std::string> results;  // --results, for one run only
  std::vector<std::string> metrics;    // --metrics, for one run only
  std::optional<std::string> replies;  // --replies, for one run only
};

/// Reads every run's results and metrics files into `model.runs` and
/// `model.users`, relative file names taken from `workDir`. Damaged lines go
/// to `model.problems`; every file read is added to `inputs`. `extraKeys`
/// are test keys known beyond the metrics files (those the workspace
/// expects), which help to split results lines. Throws Fatal.
void loadRuns(const RunSources& sources, const std::filesystem::path& workDir,
              const std::vector<std::string>& extraKeys, ReportModel& model,
              std::vector<std::filesystem::path>& inputs);

/// The durations of an earlier run, for a comparison: `source` is a metrics
/// file or a run directory, whose PerformanceMetrics-*.txt are all read and
/// pooled per test. Damaged lines go to `problems`; the files read are added
/// to `inputs` and, as shown, to `shownFiles`. Throws Fatal.
std::vector<TestDurations> loadBaseline(const std::string& source,
                                        const std::filesystem::path& workDir,
                                        std::vector<std::string>& problems,
                                        std::vector<std::filesystem::path>& inputs,
                                        std::vector<std::string>& shownFiles);

/// Reads an input file whole, throwing Fatal naming it as `shown` when
/// it is missing, unreadable or refused.
std::string readRequiredInput(const std::filesystem::path& path, const std::string& shown);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RUN_INPUTS_H_
