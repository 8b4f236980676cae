/*
 * Turns a finished report model into the JSON summary, either as one tree (reportJson) or as text
 * handed to a sink piece by piece (renderJson). Small helpers map one part of the model each, and
 * reportHead and testJsonDeferring put their results together in the order the members appear in
 * the output. A test's samples go into its object, into a separate samples file, or behind
 * numbered marks that are replaced once the test has been dumped. The streaming path edits dumped
 * text, so it depends on the exact layout of dump(2) and on "tests" being the last member of the
 * head.
 */
#include "report/render/json_summary.h"

#include <ctime>
#include <string_view>
#include <vector>

#include "report/model/paired.h"
#include "report/text/utc_time.h"
#include "report/stats/phases.h"
#include "report/text/escape.h"

namespace quenda::report {
namespace {

using json = nlohmann::ordered_json;

// Texts from the run files are shown as in the table: displayText makes any
// bytes valid UTF-8 and maps back to them one to one.
std::string text(std::string_view bytes) { return displayText(bytes); }


// A test or user without statistics gets null here, not an object of zeros, so a reader can tell
// "no figures" from "took 0 ms".
json stats(const std::optional<DurationStats>& s) {
  if (!s) return nullptr;
  return {
      {"min", s->min}, {"median", s->median}, {"p90", s->p90}, {"p99", s->p99}, {"max", s->max}};
}

// Null in two cases: no statistics, or statistics that are not marked precise. A reader can
// therefore find durationsMs filled and durationsUs null for the same test.
json statsUs(const std::optional<DurationStats>& s) {
  if (!s || !s->precise) return nullptr;
  return {{"min", s->minUs}, {"median", s->medianUs}, {"p90", s->p90Us}, {"p99", s->p99Us},
          {"max", s->maxUs}};
}

// Phase medians in milliseconds, converted from microseconds with the fraction kept: 1234 us is
// written as 1.234.
json phasesJson(const std::optional<PhaseMedians>& medians) {
  if (!medians) return nullptr;
  // The position in this list is the index into partsUs, so the order has to follow that array. If
  // kPhases grows, a name must be added here too, or the new slot is a null pointer used as a key.
  const char* names[kPhases] = {"nameLookup", "connect", "tls", "server", "transfer"};
  json j = {{"replays", medians->replays}};
  for (size_t k = 0; k < kPhases; ++k)
    j[names[k]] = static_cast<double>(medians->partsUs[k]) / 1000;
  // The total is a figure of its own and not the sum of the parts above; medians taken separately
  // need not add up to the median of the whole.
  j["total"] = static_cast<double>(medians->totalUs) / 1000;
  return j;
}

// Ranges keep the order they have in the model; with nothing missing the result is an empty array,
// not null.
json missingJson(const std::vector<MissingRange>& missing) {
  json ranges = json::array();
  for (const MissingRange& m : missing)
    ranges.push_back({{"from", m.from}, {"to", m.to}, {"replaysEach", m.count}});
  return ranges;
}

// f.run is an index into model.runs and must be valid for this model. Kind and message are stored
// as they are, so they have to be valid UTF-8 already: dump() throws on other bytes. Label and
// detail pass through text() first.
json findingJson(const ReportModel& model, const Finding& f) {
  json j = {{"kind", f.kind}, {"message", f.message}};
  j["run"] = f.run ? json(text(model.runs[*f.run].label)) : json(nullptr);
  // Left out altogether when empty, unlike "run", which is present in either case and may be null.
  if (!f.detail.empty()) j["detail"] = text(f.detail);
  return j;
}

// "test" is null when the mask is not tied to one test. testMasksJson builds on this object and
// adds the match count to it.
json maskJson(const Mask& mask) {
  json j = {{"pattern", patternText(mask.pattern)}, {"source", text(mask.source)}};
  j["test"] = mask.test ? json(text(*mask.test)) : json(nullptr);
  return j;
}

// A limit as it was set, before it is applied to a test; testThresholdsJson gives the outcome per
// test.
json thresholdJson(const Threshold& t) {
  json j;
  j["test"] = t.test ? json(text(*t.test)) : json(nullptr);
  j["stat"] = statName(t.stat);
  j["limitMs"] = t.limit;
  j["source"] = text(t.origin);
  return j;
}

// Every limit that applies to the test, with its figure and whether it is over.
json testThresholdsJson(const ReportModel& model, const TestReport& t) {
  json limits = json::array();
  // The fixed order of this list is the order of the output. A new Stat value does not show up
  // here until it is added.
  for (Stat stat : {Stat::Min, Stat::Median, Stat::P90, Stat::P99, Stat::Max}) {
    std::optional<int64_t> limit = limitFor(model.thresholds, t.key, stat);
    if (!limit) continue;
    json j = {{"stat", statName(stat)}, {"limitMs", *limit}};
    j["ms"] = t.stats ? json(statValue(*t.stats, stat)) : json(nullptr);
    // Strictly greater: with a limit of 200 ms, a figure of 200 is not over and 201 is. A test
    // without statistics has "ms" null and "over" false, so false alone does not mean that the
    // limit was kept.
    j["over"] = t.stats && statValue(*t.stats, stat) > *limit;
    limits.push_back(j);
  }
  return limits;
}

// One test's row of the baseline comparison. Members are present whatever the outcome, with null
// for those that could not be worked out, so a reader need not test for missing keys.
json comparisonJson(const Comparison& c) {
  json j = {{"baselineMedianMs", static_cast<double>(c.baselineMedianUs) / 1000},
            {"medianMs", static_cast<double>(c.currentMedianUs) / 1000},
            {"baselineReplays", c.baselineReplays},
            {"replays", c.currentReplays}};
  j["changePercent"] = c.changePercent ? json(*c.changePercent) : json(nullptr);
  j["shiftMs"] = c.shift.shift / 1000;
  if (c.shift.interval)
    j["interval"] = {{"lowMs", c.shift.interval->low / 1000},
                     {"highMs", c.shift.interval->high / 1000},
                     {"confidence", c.shift.interval->confidence}};
  else
    j["interval"] = nullptr;
  j["u"] = c.test.u;
  // Both p-values are written: the test's own one, and under pValueHolm the adjusted one from the
  // model.
  j["pValue"] = c.test.pValue;
  j["pValueHolm"] = c.pAdjusted;
  j["method"] = pValueMethodName(c.test.method);
  j["significant"] = c.significant;
  j["overSlowdown"] = c.overSlowdown;
  j["inconclusive"] = c.inconclusive;
  j["tooFewReplays"] = c.tooFewReplays;
  j["detectableSlowdownMs"] =
      c.detectableUs ? json(static_cast<double>(*c.detectableUs) / 1000) : json(nullptr);
  j["replaysPerSideNeeded"] = c.replaysNeeded ? json(*c.replaysNeeded) : json(nullptr);
  j["microseconds"] = c.precise;
  j["baselinePhasesMs"] = phasesJson(c.baselinePhases);
  j["phasesMs"] = phasesJson(c.currentPhases);
  // The phase name comes from kPhaseNames, while phasesJson has a key list of its own; a change to
  // one does not reach the other.
  if (c.phaseMoved)
    j["phaseMoved"] = {{"phase", kPhaseNames[c.phaseMoved->phase]},
                       {"shiftMs", c.phaseMoved->shiftUs / 1000},
                       {"pValue", c.phaseMoved->pValue}};
  else
    j["phaseMoved"] = nullptr;
  return j;
}

}  // namespace

namespace {

// The samples of the users whose "samples" member holds a mark in their
// place, for renderJson to write out: a million samples as objects of the
// JSON library would cost it most of its time and memory.
using DeferredSamples = std::vector<std::span<const Sample>>;
// The mark is followed by the index into DeferredSamples, as in "#samples 0". userJson writes it
// and writeDeferredSamples searches for it, so both must build the same text. The deferred spans
// own nothing: the model has to outlive them.
constexpr std::string_view kSamplesMark = "#samples ";

// Where a test's users' samples go: into its object, in the place of a mark
// for renderJson to fill, or into the samples file (no member at all).
enum class SamplesIn { kObject, kMarks, kFile };

// Declared ahead because testJson, which has to stand outside the unnamed namespace, calls it
// before its definition. `deferred` is used with kMarks only and may be null otherwise.
json testJsonDeferring(const ReportModel& model, const TestReport& t, SamplesIn samplesIn,
                       DeferredSamples* deferred);

}  // namespace

json testJson(const ReportModel& model, const TestReport& t) {
  return testJsonDeferring(model, t, SamplesIn::kObject, nullptr);
}

namespace {

json testErrorsJson(const ReportModel& model, const TestReport& t) {
  json errors = json::array();
  for (const ReplayError& e : t.errors)
    errors.push_back({{"run", text(model.runs[model.users[e.user].run].label)},
                      {"user", text(model.users[e.user].users)},
                      {"iteration", e.iteration},
                      {"error", text(e.error)}});
  return errors;
}

json testMasksJson(const TestReport& t) {
  json masks = json::array();
  for (size_t m = 0; m < t.masks.masks().size(); ++m) {
    json mask = maskJson(*t.masks.masks()[m]);
    // maskMatches runs parallel to the masks but may be shorter; a mask beyond its end is reported
    // with 0 matches.
    mask["matches"] = m < t.maskMatches.size() ? t.maskMatches[m] : 0;
    masks.push_back(mask);
  }
  return masks;
}

// The test's figures per run directory.
json testRunsJson(const ReportModel& model, const TestReport& t) {
  json runs = json::array();
  for (const RunFigures& r : t.runs) {
    json run = {{"run", text(model.runs[r.run].label)},
                {"replays", r.replays},
                {"changedLines", r.changedLines},
                {"resultsLines", r.resultsLines},
                {"unexplainedResultsLines", r.unexplainedResultsLines},
                {"resultsVary", r.resultsVary},
                {"compared", r.json ? "json" : "lines"}};
    // The pair of file names exists only where the run has a diff; otherwise the member is null.
    if (r.diff)
      run["replyFiles"] = {{"expected", text(r.diff->oldName)}, {"actual", text(r.diff->newName)}};
    else
      run["replyFiles"] = nullptr;
    runs.push_back(run);
  }
  return runs;
}

// One user's figures of a test; its samples where `samplesIn` says.
json userJson(const ReportModel& model, const TestReport& t, const UserFigures& u,
              SamplesIn samplesIn, DeferredSamples* deferred) {
  bool checked = model.completeness.checked;
  const UserRun& user = model.users[u.user];
  json samples = json::array();
  // The array is replaced by a string holding the mark. The number is taken before push_back, so
  // the first user gets 0 and mark k belongs to deferred[k]; swapping the two lines would shift
  // every mark by one.
  if (samplesIn == SamplesIn::kMarks) {
    samples = std::string(kSamplesMark) + std::to_string(deferred->size());
    deferred->push_back(t.samplesOf(u));
  } else if (samplesIn == SamplesIn::kObject) {
    for (const Sample& s : t.samplesOf(u)) {
      json sample = {{"iteration", s.iteration}, {"ms", s.duration}};
      // "us" is left out of samples that have no span, so its absence means "not measured this
      // finely". appendSamples must follow the same rule and member order, or the two ways of
      // writing the summary drift apart.
      if (hasSpan(s)) sample["us"] = s.spanUs;
      samples.push_back(sample);
    }
  }
  json figures = {
      {"run", text(model.runs[user.run].label)},
      {"user", text(user.users)},
      {"metricsFile", text(user.file)},
      {"replays", u.sampleCount},
      {"recordsFile", user.recordsFile.empty() ? json(nullptr) : json(text(user.recordsFile))},
      {"durationsMs", stats(u.stats)}};
  // Added at this point because the JSON type keeps insertion order: the samples come right after
  // the durations. With kFile there is no such member, which differs from an empty array for a
  // user without samples.
  if (samplesIn != SamplesIn::kFile) figures["samples"] = samples;
  // Null when completeness was not checked, so that an unknown count is not read as 0 missing
  // replays.
  figures["expectedReplays"] = checked ? json(u.expectedReplays) : json(nullptr);
  figures["missingReplays"] = checked ? json(u.missingReplays) : json(nullptr);
  figures["missingIterations"] = missingJson(u.missing);
  figures["surplusIterations"] = u.surplus;
  return figures;
}

// The strings are part of the output format, and kExcursion is written as "warning". There is no
// default case, which lets a compiler warn about a state added later.
json historyStateJson(history::State state) {
  switch (state) {
    case history::State::kLearning: return "learning";
    case history::State::kPassed: return "passed";
    case history::State::kExcursion: return "warning";
    case history::State::kSlower: return "slower";
    case history::State::kFaster: return "faster";
  }
  // Reached only by a value outside the cases above, which becomes null.
  return nullptr;
}

// Needs model.history to be set whenever t.history is, since the run ids are looked up there. The
// view must also hold at least one median, because the last one is read with back().
json testHistoryJson(const ReportModel& model, const TestReport& t) {
  if (!t.history) return nullptr;
  const TestHistoryView& view = *t.history;
  const history::Verdict& v = view.verdict;
  // Two lookups: a point of this test's series gives an index through view.runs, and that index
  // gives the id in the run list shared by the whole history. The verdict's positions are points,
  // not indexes of the shared list.
  auto runId = [&](size_t point) { return text(model.history->runIds[view.runs[point]]); };
  json j;
  j["state"] = historyStateJson(v.state);
  j["runs"] = view.mediansUs.size();
  j["medianMs"] = view.mediansUs.back() / 1000;
  if (v.judged) {
    // The interval is half open, hence the - 1 for the last run: begin 3 and end 8 cover points 3
    // to 7, which is 5 runs.
    j["stretch"] = {{"fromRun", runId(v.interval.begin)},
                    {"toRun", runId(v.interval.end - 1)},
                    {"runs", v.interval.end - v.interval.begin}};
    j["interval"] = {{"centerMs", v.interval.centerUs / 1000},
                     {"lowMs", v.interval.lowUs / 1000},
                     {"highMs", v.interval.highUs / 1000},
                     {"coverage", history::Rule{}.coverage}};
    j["changePercent"] = v.currentPercent;
  } else {
    // Not judged yet: the stretch has a start and a length, but toRun, the interval and the change
    // are null.
    j["stretch"] = {{"fromRun", runId(v.stretchBegin)}, {"toRun", nullptr},
                    {"runs", v.stretchRuns}};
    j["interval"] = nullptr;
    j["changePercent"] = nullptr;
  }
  if (v.changed)
    j["change"] = {{"sinceRun", runId(v.since)},
                   {"slower", v.changeSlower},
                   {"percent", v.percent},
                   {"lowPercent", v.lowPercent},
                   {"highPercent", v.highPercent}};
  else
    j["change"] = nullptr;
  json points = json::array();
  for (const history::ChangePoint& p : v.changePoints)
    points.push_back({{"run", runId(p.at)}, {"settings", p.settings}, {"percent", p.percent}});
  j["changePoints"] = points;
  return j;
}

// Exactly one of "seq" and "problem" is filled: an empty problem text means that the sequence
// number is valid.
json historyJson(const HistoryRun& h) {
  json j;
  j["store"] = text(h.store);
  j["key"] = text(h.key);
  j["run"] = text(h.runId);
  j["seq"] = h.problem.empty() ? json(h.seq) : json(nullptr);
  j["problem"] = h.problem.empty() ? json(nullptr) : json(text(h.problem));
  // The rule is reported from a default-constructed Rule, as is the coverage in testHistoryJson.
  // If the rule ever becomes adjustable, both places must be given the one in use.
  history::Rule rule;
  j["rule"] = {{"minStretch", rule.minStretch},
               {"confirmRuns", rule.confirmRuns},
               {"coverage", rule.coverage}};
  return j;
}

// Builds a test's object for all three sample placements, so that reportJson and renderJson share
// the same members in the same order. Only userJson acts on samplesIn; it is passed through here.
json testJsonDeferring(const ReportModel& model, const TestReport& t, SamplesIn samplesIn,
                       DeferredSamples* deferred) {
  bool checked = model.completeness.checked;
  json j;
  j["key"] = text(t.key);
  j["name"] = t.name ? json(text(*t.name)) : json(nullptr);
  // As with the replay counts below, null stands for "not checked" and not for false.
  j["inWorkspace"] = checked ? json(t.inWorkspace) : json(nullptr);
  json failures = json::array();
  for (const Finding& f : t.failures) failures.push_back(findingJson(model, f));
  j["verdict"] = {{"passed", t.passed()}, {"failures", failures}};
  j["errors"] = testErrorsJson(model, t);
  j["notes"] = t.notes;
  j["replays"] = t.samples.size();
  j["expectedReplays"] = checked ? json(t.expectedReplays) : json(nullptr);
  j["missingReplays"] = checked ? json(t.missingReplays) : json(nullptr);
  j["durationsMs"] = stats(t.stats);
  j["durationsUs"] = statsUs(t.stats);
  // Medians are worked out from the test's phases at this point, whereas the durations above are
  // ready in the model.
  j["phasesMs"] = phasesJson(phaseMedians(t.phases));
  j["changedLines"] = t.changedLines();
  j["resultsLines"] = t.resultsLines();
  size_t unexplained = 0;
  for (const RunFigures& r : t.runs) unexplained += r.unexplainedResultsLines;
  j["unexplainedResultsLines"] = unexplained;
  j["resultsVary"] = t.resultsVary();
  // A mask is offered only when the results vary and there is a suggestion; an empty suggestion
  // becomes null, not an empty string.
  j["suggestedMask"] =
      t.resultsVary() && !t.suggestedMask.empty() ? json(t.suggestedMask) : json(nullptr);
  j["masks"] = testMasksJson(t);
  j["runs"] = testRunsJson(model, t);
  json users = json::array();
  for (const UserFigures& u : t.users) users.push_back(userJson(model, t, u, samplesIn, deferred));
  j["users"] = users;
  j["thresholds"] = testThresholdsJson(model, t);
  j["baseline"] = t.baseline ? comparisonJson(*t.baseline) : json(nullptr);
  j["history"] = testHistoryJson(model, t);
  return j;
}

// The characters of a sample in its array, for the room the text takes.
constexpr size_t kSampleChars = 40;

// A user's samples as compact JSON, [{"iteration":1,"ms":20},...], as a
// program reads them alike, since pretty-printed they took about a hundred
// bytes each and made the file tens of times the page.
void appendSamples(std::string& out, std::span<const Sample> samples) {
  // The room is an estimate and not a limit: {"iteration":1,"ms":20}, takes 24 characters and 35
  // with "us":20123 added. Longer numbers just make the string grow. The 2 is for the brackets.
  out.reserve(out.size() + samples.size() * kSampleChars + 2);
  out += '[';
  for (size_t i = 0; i < samples.size(); ++i) {
    out += i ? ",{\"iteration\":" : "{\"iteration\":";
    out += std::to_string(samples[i].iteration);
    out += ",\"ms\":";
    out += std::to_string(samples[i].duration);
    if (hasSpan(samples[i])) {
      out += ",\"us\":";
      out += std::to_string(samples[i].spanUs);
    }
    out += '}';
  }
  out += ']';
}

// A test's lines of the samples file, one per user.
void appendSamplesLines(std::string& out, const ReportModel& model, const TestReport& t) {
  for (const UserFigures& u : t.users) {
    const UserRun& user = model.users[u.user];
    out += "{\"test\":";
    // dump() quotes and escapes the text. A line end inside a name comes out as an escape, so each
    // record stays on a single line, as the samples file requires.
    out += json(text(t.key)).dump();
    out += ",\"run\":";
    out += json(text(model.runs[user.run].label)).dump();
    out += ",\"user\":";
    out += json(text(user.users)).dump();
    out += ",\"samples\":";
    appendSamples(out, t.samplesOf(u));
    out += "}\n";
  }
}

// Puts the samples in the place of their marks in `text`, one test's dump,
// each user's on one line.
void writeDeferredSamples(std::string& text, const DeferredSamples& deferred) {
  // Copies into a new string instead of replacing in place, which would move the rest of the text
  // once for every user.
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t k = 0; k < deferred.size(); ++k) {
    // Must match dump(2) to the character, including the space after the colon. The closing quote
    // keeps mark 1 from matching mark 10. Text from a report cannot imitate it, since quotes
    // inside a JSON string are dumped with a backslash.
    const std::string mark = "\"samples\": \"" + std::string(kSamplesMark) + std::to_string(k) + "\"";
    // Users were dumped in the order their spans were stored, so each search can start behind the
    // previous mark and the text is scanned once.
    size_t at = text.find(mark, from);
    // Without a further mark the rest of the text is copied unchanged by the append after the
    // loop.
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += "\"samples\": ";
    out.reserve(out.size() + deferred[k].size() * kSampleChars + (text.size() - at));
    appendSamples(out, deferred[k]);
    from = at + mark.size();
  }
  // Also covers a test without users: there is no mark, and the whole dump is copied.
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

namespace {

// kPassed leaves the switch and shares the final return, so a value outside the enumerators reads
// as "passed" too.
const char* verdictName(PairedVerdict verdict) {
  switch (verdict) {
    case PairedVerdict::kSlower:
      return "slower";
    case PairedVerdict::kInconclusive:
      return "inconclusive";
    case PairedVerdict::kPassed:
      break;
  }
  return "passed";
}

// The comparison of two workspaces by pairs of replays. In each test "pairs" is the number of
// complete points and "samples" lists the points themselves.
json pairedJson(const PairedRun& paired) {
  const PairedOptions& o = paired.options;
  json files = json::array(), tests = json::array(), onlyOld = json::array(),
       onlyNew = json::array();
  for (const std::string& file : paired.pairFiles) files.push_back(text(file));
  for (const std::string& key : paired.onlyInOld) onlyOld.push_back(text(key));
  for (const std::string& key : paired.onlyInNew) onlyNew.push_back(text(key));
  for (const PairedTest& t : paired.tests) {
    json pairs = json::array();
    for (const PairPoint& p : t.points) {
      json point = {{"user", text(p.user)},
                    {"iteration", p.iteration},
                    {"oldMs", p.oldMs},
                    {"newMs", p.newMs},
                    {"microseconds", p.micros}};
      // Null when the order of the two replays is not known; newFirst is looked at only if
      // knownOrder is set.
      point["first"] = p.knownOrder ? json(p.newFirst ? "new" : "old") : json(nullptr);
      pairs.push_back(point);
    }
    json test = {{"name", text(t.name)},
                 {"oldKey", text(t.oldKey)},
                 {"newKey", text(t.newKey)},
                 {"pairs", t.points.size()},
                 {"incompletePairs", t.incomplete},
                 {"microsecondPairs", t.microPairs},
                 {"oldMedianMs", t.oldMedianMs},
                 {"newMedianMs", t.newMedianMs},
                 {"shiftPercent", t.shiftPercent},
                 {"shiftMs", t.shiftMs},
                 {"pValue", t.test.pValue},
                 {"method", pValueMethodName(t.test.method)},
                 {"signedRankStatistic", t.test.statistic},
                 {"zeroDifferences", t.test.zeros},
                 {"significant", t.significant},
                 {"verdict", verdictName(t.verdict)},
                 {"reason", t.why.empty() ? json(nullptr) : json(text(t.why))},
                 {"changedLines", t.changedLines},
                 {"explainedLines", t.explainedLines},
                 {"samples", pairs}};
    // Both bounds must be there, otherwise the interval is null. The confidence is read from
    // t.shift.interval without a check, so whoever fills the two bounds must have set that
    // interval as well.
    if (t.lowPercent && t.highPercent)
      test["interval"] = {{"lowPercent", *t.lowPercent},
                          {"highPercent", *t.highPercent},
                          {"confidence", t.shift.interval->confidence}};
    else
      test["interval"] = nullptr;
    tests.push_back(test);
  }
  return {{"oldWorkspaceArgument", text(paired.oldArg)},
          {"newWorkspaceArgument", text(paired.newArg)},
          {"pairFiles", files},
          {"alpha", o.alpha},
          {"maxSlowdownPercent", o.maxSlowdownPercent ? json(*o.maxSlowdownPercent) : json(nullptr)},
          {"minShiftMs", o.minShiftMs},
          {"onlyInOld", onlyOld},
          {"onlyInNew", onlyNew},
          {"tests", tests}};
}

json completenessJson(const Completeness& c) {
  // An unchecked run yields just {"checked": false}; the other members are missing, not null, so a
  // reader has to look at this one first.
  json completeness = {{"checked", c.checked}};
  if (!c.checked) return completeness;
  completeness["workspace"] = text(c.workspaceFile);
  completeness["workspaceArgument"] = text(c.workspaceArgument);
  completeness["workspaceArgumentMatched"] = c.argumentMatched;
  completeness["iterations"] = c.iterations;
  completeness["iterationsFrom"] = c.iterationsGiven ? "option" : "metrics";
  completeness["expectedTests"] = c.expectedTests;
  completeness["expectedReplays"] = c.expectedReplays;
  completeness["missingReplays"] = c.missingReplays;
  json extra = json::array();
  for (const std::string& key : c.keysNotInWorkspace) extra.push_back(text(key));
  completeness["testsNotInWorkspace"] = extra;
  return completeness;
}

json runsJson(const ReportModel& model) {
  json runs = json::array();
  for (size_t r = 0; r < model.runs.size(); ++r) {
    const RunDir& run = model.runs[r];
    json users = json::array();
    // model.users is one flat list over all runs, so each run picks its own by index. A run
    // without users still gets its entry, with an empty array.
    for (const UserRun& user : model.users)
      if (user.run == r)
        users.push_back({{"user", text(user.users)},
                         {"metricsFile", text(user.file)},
                         {"replays", user.entries.size()}});
    json entry = {{"run", text(run.label)},
                  {"resultsFile", text(run.resultsFile)},
                  {"replyDir", text(run.replyDirShown)},
                  {"resultsLines", run.results.size()},
                  {"users", users}};
    // Written as UTC with a trailing Z; null when the run has no time.
    entry["written"] = run.written ? json(utcTime(*run.written, "%Y-%m-%dT%H:%M:%SZ")) : json(nullptr);
    runs.push_back(entry);
  }
  return runs;
}

json totalsJson(const ReportModel& model) {
  const Completeness& c = model.completeness;
  size_t changed = 0, results = 0;
  // Line counts are added up over the tests, while failed tests and replays come from the model's
  // own methods.
  for (const TestReport& t : model.tests) {
    changed += t.changedLines();
    results += t.resultsLines();
  }
  json totals = {{"tests", model.tests.size()},
                 {"failedTests", model.failedTests()},
                 {"replays", model.replays()},
                 {"changedLines", changed},
                 {"resultsLines", results}};
  totals["expectedReplays"] = c.checked ? json(c.expectedReplays) : json(nullptr);
  totals["missingReplays"] = c.checked ? json(c.missingReplays) : json(nullptr);
  return totals;
}

json baselineJson(const BaselineRun& b) {
  const CompareOptions& o = b.comparison.options;
  json only = json::array(), onlyNow = json::array(), files = json::array();
  for (const std::string& key : b.comparison.onlyInBaseline) only.push_back(text(key));
  for (const std::string& key : b.comparison.onlyInCurrent) onlyNow.push_back(text(key));
  for (const std::string& file : b.metricsFiles) files.push_back(text(file));
  size_t slower = 0, inconclusive = 0;
  for (const Comparison& row : b.comparison.rows) {
    // Adds flags as 0 or 1, so the sums are numbers of tests.
    slower += row.overSlowdown;
    inconclusive += row.inconclusive;
  }
  return {{"source", text(b.source)},
          {"metricsFiles", files},
          {"alpha", o.alpha},
          {"maxSlowdownPercent", o.maxSlowdownPercent ? json(*o.maxSlowdownPercent) : json(nullptr)},
          {"minShiftMs", o.minShiftMs},
          {"correction", "holm"},
          {"testLevel", b.comparison.testLevel},
          {"allowInconclusive", o.allowInconclusive},
          {"comparedTests", b.comparison.rows.size()},
          {"slowerThanAllowed", slower},
          {"inconclusiveTests", inconclusive},
          {"onlyInBaseline", only},
          {"onlyInCurrent", onlyNow}};
}

// Everything but the tests' objects, with an empty "tests" as last member.
json reportHead(const ReportModel& model, const std::string& version,
                const std::string* samplesFile) {
  // `samplesFile` is the name to mention in the document, or null when the samples are within it.
  // The order of the assignments is the order of the output.
  json j;
  j["format"] = "quenda-report";
  j["formatVersion"] = kJsonFormatVersion;
  j["generator"] = "quenda-report " + version;
  j["verdict"] = {{"passed", model.passed()},
                  {"reasons", model.verdictReasons()},
                  {"notes", model.verdictNotes()}};
  j["completeness"] = completenessJson(model.completeness);
  j["runs"] = runsJson(model);
  json masks = json::array();
  for (const auto& mask : model.masks.all()) masks.push_back(maskJson(*mask));
  j["masks"] = masks;
  json damaged = json::array();
  for (const std::string& problem : model.problems) damaged.push_back(text(problem));
  j["damaged"] = damaged;
  j["totals"] = totalsJson(model);
  json thresholds = json::array();
  for (const Threshold& t : model.thresholds) thresholds.push_back(thresholdJson(t));
  j["thresholds"] = thresholds;
  j["baseline"] = model.baseline ? baselineJson(*model.baseline) : json(nullptr);
  j["paired"] = model.paired ? pairedJson(*model.paired) : json(nullptr);
  j["history"] = model.history ? historyJson(*model.history) : json(nullptr);
  j["samplesFile"] = samplesFile ? json(text(*samplesFile)) : json(nullptr);
  // Has to stay last and empty: renderJson cuts this member off the dumped text and writes the
  // tests in its place. A member added after it would break that.
  j["tests"] = json::array();
  return j;
}

}  // namespace

// Holds every test and sample as JSON objects at once, so its memory grows with the number of
// samples; renderJson avoids this.
json reportJson(const ReportModel& model, const std::string& version) {
  json j = reportHead(model, version, nullptr);
  for (const TestReport& t : model.tests) j["tests"].push_back(testJson(model, t));
  return j;
}

// Returns false as soon as either sink refuses a piece, and makes no further calls; what was
// handed over before stays written. With `samples` given, the samples go to that sink and the
// document only names the file.
bool renderJson(const ReportModel& model, const std::string& version, const JsonSink& write,
                const JsonSamplesFile* samples) {
  // The same document as reportJson(...), as dump(2) writes it but for the
  // samples (writeDeferredSamples, or the samples file), made and handed on
  // one test at a time, so that only one test's objects and text are held
  // at once.
  std::string text = reportHead(model, version, samples ? &samples->name : nullptr).dump(2);
  // Exactly how dump(2) ends the head. Cutting these 13 characters leaves the two spaces before
  // "tests" in place, so the text added next is indented correctly.
  const std::string emptyTests = "\"tests\": []\n}";
  text.resize(text.size() - emptyTests.size());
  // With no tests the cut piece is put back unchanged, and the samples sink is not called.
  if (model.tests.empty()) return write(text + emptyTests + "\n");
  text += "\"tests\": [";
  std::string lines;
  for (size_t i = 0; i < model.tests.size(); ++i) {
    // New for each test, so the marks restart at 0 and match the positions in this list.
    DeferredSamples deferred;
    std::string test;
    if (samples) {
      test = testJsonDeferring(model, model.tests[i], SamplesIn::kFile, nullptr).dump(2);
      appendSamplesLines(lines, model, model.tests[i]);
      // Checked after a whole test, so a piece ends at a line end and can be larger than 1,048,576
      // bytes when one test has many samples.
      if (lines.size() >= (1u << 20)) {
        if (!samples->write(lines)) return false;
        lines.clear();
      }
    } else {
      test = testJsonDeferring(model, model.tests[i], SamplesIn::kMarks, &deferred).dump(2);
      writeDeferredSamples(test, deferred);
    }
    text += i ? ",\n    " : "\n    ";
    // Indented two levels; a line end in the dump is never within a string.
    for (size_t from = 0; from < test.size();) {
      size_t end = test.find('\n', from);
      // The last line has no line end, so `end` is set to the final character. For "{\n}" the
      // first round copies "{\n" and adds four spaces; the second copies "}" and sets `from` to
      // the size, which ends the loop.
      if (end == std::string::npos) end = test.size() - 1;
      text.append(test, from, end + 1 - from);
      if (test[end] == '\n') text += "    ";
      from = end + 1;
    }
    // Handed on in pieces of about a megabyte.
    if (text.size() >= (1u << 20)) {
      // The sink must use or copy the piece before it returns, because the buffer is cleared and
      // filled again.
      if (!write(text)) return false;
      text.clear();
    }
  }
  text += "\n  ]\n}\n";
  // Lines below the size limit are still waiting here. They go out before the end of the document,
  // so a complete document means that its samples were accepted too.
  if (samples && !lines.empty() && !samples->write(lines)) return false;
  return write(text);
}

// "out.json" gives "out.samples.jsonl"; a name without that ending keeps all of it, so "out.txt"
// gives "out.txt.samples.jsonl".
std::string jsonSamplesFileFor(const std::string& summaryFile) {
  const std::string_view suffix = ".json";
  std::string_view stem = summaryFile;
  // Strictly longer than the suffix, so a file named just ".json" is not cut down to an empty
  // stem. The comparison is case-sensitive.
  if (stem.size() > suffix.size() && stem.substr(stem.size() - suffix.size()) == suffix)
    stem.remove_suffix(suffix.size());
  return std::string(stem) + ".samples.jsonl";
}

// Collects the pieces in one string for callers that want the whole text. The sink accepts every
// piece, so the result of the call needs no check.
std::string renderJson(const ReportModel& model, const std::string& version) {
  std::string text;
  renderJson(model, version, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

}  // namespace quenda::report
