// The whole report as one JSON document, for tools: per test and user the
// durations and percentiles, the counts, the masks applied, the missing
// replays and the verdict. Its layout is described in docs/files.md; every
// test object has room for more members (a later timing gate adds
// "thresholds", a before/after comparison "baseline") without a change to
// the others.
#ifndef QUENDA_REPORT_RENDER_JSON_SUMMARY_H_
#define QUENDA_REPORT_RENDER_JSON_SUMMARY_H_

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <string>

#include "report/model/report_model.h"

namespace quenda::report {

/// The format's version, raised when a member changes its meaning or goes;
/// members are only ever added within one version. 2: with a samples file,
/// the users' "samples" are in it rather than in the summary.
constexpr int kJsonFormatVersion = 2;

/// The document: {"format", "formatVersion", "generator", "verdict",
/// "completeness", "runs", "masks", "damaged", "totals", ..., "samplesFile",
/// "tests"}, with every user's samples in it ("samplesFile" null).
nlohmann::ordered_json reportJson(const ReportModel& model, const std::string& version);

/// One test's object, the place where a later gate adds its own member.
nlohmann::ordered_json testJson(const ReportModel& model, const TestReport& test);

/// reportJson as text, indented, with a line end; each user's samples
/// compact on one line.
std::string renderJson(const ReportModel& model, const std::string& version);

/// Takes the next piece of the text; false when it could not be written.
using JsonSink = std::function<bool(std::string_view piece)>;

/// Where the users' samples go instead of the summary: one line of JSON per
/// test and user, {"test", "run", "user", "samples": [...]}, handed to
/// `write`; `name` is the file's name as the summary gives it.
struct JsonSamplesFile {
  std::string name;
  JsonSink write;
};

/// The same text handed to `write` in pieces as it is made, so that the
/// whole of it is never held; false as soon as `write` (or the samples') is.
/// With `samples`, the users' samples go there and "samplesFile" names it.
bool renderJson(const ReportModel& model, const std::string& version, const JsonSink& write,
                const JsonSamplesFile* samples = nullptr);

/// The samples file that belongs beside the summary FILE: its name with
/// ".json" replaced by (or else followed by) ".samples.jsonl".
std::string jsonSamplesFileFor(const std::string& summaryFile);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_JSON_SUMMARY_H_
