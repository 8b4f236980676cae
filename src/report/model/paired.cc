/*
 * Turns the replays of an interleaved run into a timing verdict and a content comparison for each
 * test. analyzePairs lets a PairCollector gather points, either from the pair records or from the
 * metrics lines of two workspace arguments, then gives each group to judgePairs for the statistics
 * and to compareContent for the replies of each run directory. Both write into the same
 * PairedTest, and addPairedFailures must come after them, since it reads the verdict and the line
 * counts to put findings on the model's tests. The durations behind the points come from one
 * index, built when the first pair asks for it. formatPaired and pairedCells render a finished
 * PairedRun as text and compute no statistics.
 */
#include "report/model/paired.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "report/model/run_inputs.h"
#include "report/text/escape.h"
#include "runfiles/run_files.h"
#include "util/text.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;

// The pattern must take exactly one double. Text beyond 63 characters is cut, as snprintf keeps
// within the buffer and ends it with a NUL.
std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// A change that would round to zero loses its sign, so -0.03 gives "0.0%" and not "-0.0%", while
// 12.34 gives "+12.3%".
std::string percentText(double percent) {
  if (std::fabs(percent) < 0.05) return "0.0%";
  return format("%+.1f%%", percent);
}

// The choice of decimals looks at the value before rounding: 9.96 gives "10.0", 10.4 gives "10".
std::string msText(double ms) { return format(ms < 10 ? "%.1f" : "%.0f", ms); }

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  return text;
}

// Works on its own copy, so sorting leaves the caller's order alone. An even count takes the mean
// of the middle two: 1, 2, 4, 9 gives 3. An empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A lookup key of one replay: its directory, user, key and iteration.
std::string replayKey(size_t run, const std::string& user, const std::string& key,
                      int64_t iteration) {
  // The NUL between the fields keeps different replays apart: without it, user "a" with key "bc"
  // and user "ab" with key "c" would share one entry. It is appended by count, since a "\0"
  // literal would add nothing.
  std::string k = std::to_string(run);
  k.append(1, '\0').append(user).append(1, '\0').append(key).append(1, '\0');
  return k + std::to_string(iteration);
}

// The files of a run directory whose names `match`, sorted.
std::vector<std::string> filesIn(const fs::path& dir, bool (*match)(std::string_view,
                                                                       std::string*)) {
  std::vector<std::string> names;
  std::error_code ec;
  // Errors go to `ec` instead of being thrown: a directory that cannot be opened gives an empty
  // list, and a failure on the way ends the loop with the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (match(name, nullptr)) names.push_back(name);
  }
  // Directory order is unspecified, so sorting is what keeps the inputs, the points and the order
  // of the tests the same from one report to the next.
  std::sort(names.begin(), names.end());
  return names;
}

// A run directory labelled "." shows the bare file name, with no "./" before it.
std::string shownIn(const std::string& label, const std::string& name) {
  return label == "." ? name : (fs::path(label) / name).string();
}

// The durations of every replay of the run: whole ms from the metrics
// files, microseconds from the replay records.
struct Durations {
  // Both maps are keyed by replayKey, so one key finds a replay in either unit.
  std::unordered_map<std::string, int64_t> ms, micros;

  // The number comes back in the unit asked for, unconverted, with true beside it for
  // microseconds. A missing span does not fall back to milliseconds here; fillPoint decides that
  // for both sides together.
  std::optional<std::pair<double, bool>> find(size_t run, const std::string& user,
                                              const std::string& key, int64_t iteration,
                                              bool wantMicros) const {
    std::string k = replayKey(run, user, key, iteration);
    if (wantMicros) {
      if (auto it = micros.find(k); it != micros.end())
        return std::pair{static_cast<double>(it->second), true};
      return std::nullopt;
    }
    if (auto it = ms.find(k); it != ms.end()) return std::pair{static_cast<double>(it->second), false};
    return std::nullopt;
  }
};

// The ordering makes this a map key. Both workspace arguments take part, so a test name played
// against two different new workspaces gives two separate tests.
struct Group {
  std::string oldArg, newArg, name;
  bool operator<(const Group& o) const {
    return std::tie(oldArg, newArg, name) < std::tie(o.oldArg, o.newArg, o.name);
  }
};

// Both sides' durations of one pair, in microseconds when both have them.
bool fillPoint(const Durations& durations, size_t run, const Group& group, PairPoint& point) {
  std::string oldKey = testKey(group.oldArg, group.name), newKey = testKey(group.newArg, group.name);
  auto oldMicros = durations.find(run, point.user, oldKey, point.iteration, true);
  auto newMicros = durations.find(run, point.user, newKey, point.iteration, true);
  // Spans are used only when both sides have one: 1500 and 1800 us become 1.5 and 1.8 ms. With a
  // span on one side alone, both sides are taken from the whole milliseconds, so that a ratio
  // never mixes a fine figure with a rounded one.
  if (oldMicros && newMicros) {
    point.oldMs = oldMicros->first / 1000;
    point.newMs = newMicros->first / 1000;
    point.micros = true;
    return true;
  }
  auto oldMs = durations.find(run, point.user, oldKey, point.iteration, false);
  auto newMs = durations.find(run, point.user, newKey, point.iteration, false);
  // On false the durations of the point are still unset, so the caller must not keep it.
  if (!oldMs || !newMs) return false;
  point.oldMs = oldMs->first;
  point.newMs = newMs->first;
  return true;
}

// The masks of the test on either side: a mask named for the old key or for
// the new one applies to both replies.
TestMasks pairMasks(const MaskSet& masks, const PairedTest& test) {
  // The set drops the second mention of a mask that fits both keys. It is ordered by address,
  // which is why the masks are then picked by walking the full list again.
  std::set<const Mask*> applying;
  for (const std::string& key : {test.oldKey, test.newKey}) {
    TestMasks forKey = masks.forTest(key, test.name);
    for (const auto& mask : forKey.masks()) applying.insert(mask.get());
  }
  std::vector<std::shared_ptr<const Mask>> chosen;  // in the order given
  for (const auto& mask : masks.all())
    if (applying.count(mask.get())) chosen.push_back(mask);
  return TestMasks(std::move(chosen));
}

// Gives one masked line per input line, in the same order, because diffLines receives the plain
// and the masked lines side by side.
std::vector<std::string> maskedLines(const std::vector<std::string>& lines,
                                     const TestMasks& masks) {
  std::vector<std::string> masked;
  masked.reserve(lines.size());
  for (const std::string& line : lines) masked.push_back(masks.empty() ? line : masks.apply(line));
  return masked;
}

// The new reply against the old one in one run directory. A changed line is
// explained when the old side varies there: its masked text is one that the
// old side's results lines, or its own diff against its recording, show.
void compareContent(PairedTest& test, const ReportModel& model, size_t run,
                    const TestMasks& masks, const ReplyReader& readReply) {
  const RunDir& dir = model.runs[run];
  ReplyFile oldActual = readReply(dir.replyDir / actualReplyFile(test.oldKey));
  ReplyFile newActual = readReply(dir.replyDir / actualReplyFile(test.newKey));
  // Without both replies there is nothing to compare, and this directory adds nothing to the
  // counts.
  if (oldActual.status != InputStatus::kRead || newActual.status != InputStatus::kRead) return;
  std::vector<std::string> oldLines = splitLines(oldActual.bytes),
                           newLines = splitLines(newActual.bytes);
  std::vector<std::string> oldMasked = maskedLines(oldLines, masks),
                           newMasked = maskedLines(newLines, masks);
  if (oldMasked == newMasked) return;

  // Holds masked texts, not positions: an old line counts as varying wherever in the reply its
  // text stands.
  std::unordered_set<std::string> varying;
  for (const ResultsEntry& entry : dir.results)
    if (entry.key == test.oldKey) varying.insert(masks.empty() ? entry.actualLine
                                                               : masks.apply(entry.actualLine));
  ReplyFile oldExpected = readReply(dir.replyDir / expectedReplyFile(test.oldKey));
  // The recording is extra evidence. When it cannot be read, the results lines alone tell what
  // varies.
  if (oldExpected.status == InputStatus::kRead) {
    std::vector<std::string> expectedLines = splitLines(oldExpected.bytes);
    std::vector<std::string> expectedMasked = maskedLines(expectedLines, masks);
    // Both sides of this diff go in, the recorded text as well as the replayed one, since either
    // may turn up in the old reply.
    for (const Hunk& hunk : diffLines(expectedLines, oldLines, expectedMasked, oldMasked))
      for (const DiffLine& line : hunk.lines)
        if (line.kind != DiffKind::kCommon)
          varying.insert(masks.empty() ? line.text : masks.apply(line.text));
  }

  ReplyDiff diff;
  diff.oldName = actualReplyFile(test.oldKey);
  diff.newName = actualReplyFile(test.newKey);
  diff.hunks = diffLines(oldLines, newLines, oldMasked, newMasked);
  size_t changed = 0, explained = 0;
  for (const Hunk& hunk : diff.hunks) {
    for (const ChangeBlock& block : changeBlocks(hunk)) {
      // Walks the block by position, and the old line there decides for both lines. An added line
      // with no deleted line opposite has no old text, so it counts as changed. For 2 deleted and
      // 3 added lines of which the first deleted one varies, the three steps give 2 explained,
      // then 2 and 1 changed.
      for (size_t k = 0; k < std::max(block.deleted, block.added); ++k) {
        const std::string* old =
            k < block.deleted ? &hunk.lines[block.firstDeleted + k].text : nullptr;
        bool oldVaries = old && varying.count(masks.empty() ? *old : masks.apply(*old));
        // A deleted line and the added line in its place count as one
        // change, or as one explained difference.
        size_t lines = (k < block.deleted) + (k < block.added);
        (oldVaries ? explained : changed) += lines;
      }
    }
  }
  // The counts add up over the run directories, as the caller comes here once for each of them.
  test.changedLines += changed;
  test.explainedLines += explained;
  // A directory with a real change replaces the stored diff; one with explained differences alone
  // is kept just while there is no other, so it cannot hide an earlier change.
  if (changed > 0 || !test.diff) test.diff = std::move(diff);
}


// The test of the model with `key`, made when the run files have none.
TestReport& testFor(ReportModel& model, const std::string& key) {
  // The reference points into model.tests and may dangle once a later call appends a test, so
  // finish with it before calling again.
  for (TestReport& t : model.tests)
    if (t.key == key) return t;
  model.tests.emplace_back();
  TestReport& t = model.tests.back();
  t.key = key;
  // A new test gets one entry per run directory, each carrying its own index, so it has the same
  // number of runs as there are directories.
  t.runs.resize(model.runs.size());
  for (size_t r = 0; r < model.runs.size(); ++r) t.runs[r].run = r;
  return t;
}

// The least pairs whose smallest p-value is below alpha.
size_t pairsNeeded(double alpha) {
  // With the 2^(1-n) that judgePairs names in its message, alpha 0.05 gives 6: five pairs reach
  // 0.0625, six reach 0.03125. The bound of 64 ends the search for an alpha that is zero or
  // extremely small.
  size_t n = 1;
  while (smallestSignedRankP(n) >= alpha && n < 64) ++n;
  return n;
}

}  // namespace

// The floor keeps the logarithm finite when a side is 0. An old 0 and a new 2 in whole
// milliseconds give ln(2 / 0.5) = ln 4. The stored durations stay as they are, so medians and
// differences in ms still see the 0.
double pairLogRatio(const PairPoint& p) {
  double floor = p.micros ? 0.0005 : 0.5;
  return std::log(std::max(p.newMs, floor) / std::max(p.oldMs, floor));
}

void judgePairs(PairedTest& test, const PairedOptions& options) {
  std::vector<double> d, oldMs, newMs;
  test.microPairs = 0;
  for (const PairPoint& p : test.points) {
    d.push_back(pairLogRatio(p));
    oldMs.push_back(p.oldMs);
    newMs.push_back(p.newMs);
    test.microPairs += p.micros;
  }
  // Each side's median is taken by itself, so the two may come from different pairs and their
  // ratio need not equal the shift shown beside them.
  test.oldMedianMs = median(oldMs);
  test.newMedianMs = median(newMs);
  test.test = wilcoxonSignedRank(d);
  test.significant = test.test.pValue < options.alpha;
  // Without points the estimates are skipped, and the percentages and shiftMs keep the values they
  // had.
  if (!d.empty()) {
    test.shift = hodgesLehmannPaired(d, test.test.method);
    // expm1 turns the log ratio back into a relative change: a shift of 0.0488 is about +5%.
    test.shiftPercent = std::expm1(test.shift.shift) * 100;
    if (test.shift.interval) {
      test.lowPercent = std::expm1(test.shift.interval->low) * 100;
      test.highPercent = std::expm1(test.shift.interval->high) * 100;
    }
    // The relative shift applied to a typical old duration: +5% at a median of 200 ms is about 10
    // ms. This is the figure that minShiftMs is held against.
    test.shiftMs = test.oldMedianMs * std::expm1(test.shift.shift);
  }

  // Both limits must be met, the one in ms inclusively and the percentage strictly. With a minimum
  // of 1 ms and 5% allowed, +8% at a median of 10 ms is 0.8 ms and stays within the limits.
  bool overLimits = test.shift.shift > 0 && test.shiftMs >= options.minShiftMs &&
                    (!options.maxSlowdownPercent || test.shiftPercent > *options.maxSlowdownPercent);
  std::string limits = options.maxSlowdownPercent
                           ? ", more than the allowed " +
                                 format("%g", *options.maxSlowdownPercent) + "% slowdown"
                           : "";
  test.verdict = PairedVerdict::kPassed;
  test.why.clear();
  std::string figures = percentText(test.shiftPercent) + " (" + msText(test.oldMedianMs) +
                        " -> " + msText(test.newMedianMs) + " ms median, p=" +
                        format("%.3g", test.test.pValue) + ", " +
                        plural(test.points.size(), "pair", "pairs") + ")";
  // Tested before the other cases, because with so few pairs no p-value can fall below alpha, and
  // a test without a significant result would otherwise pass on data that could not have shown
  // one.
  if (smallestSignedRankP(test.points.size()) >= options.alpha) {
    test.verdict = PairedVerdict::kInconclusive;
    test.why = plural(test.points.size(), "pair", "pairs") +
               " can never be significant at " + format("%g", options.alpha) +
               " (the smallest p-value of n pairs is 2^(1-n))";
    // Told beside it, the pairs still being the reason: a slowdown that
    // every pair shows beyond both limits.
    double least = 0;
    // Starts false without points, so that an empty list does not claim that every pair is slower.
    // Each pair is then held against the limits with its own difference in ms and its own
    // percentage.
    bool everyPair = !test.points.empty();
    for (const PairPoint& p : test.points) {
      double percent = std::expm1(pairLogRatio(p)) * 100;
      everyPair = everyPair && p.newMs - p.oldMs >= options.minShiftMs &&
                  (!options.maxSlowdownPercent || percent > *options.maxSlowdownPercent);
      // The first pair sets the value instead of the initial 0, which would otherwise win against
      // slowdowns: +12%, +8% and +20% give 8.
      least = &p == &test.points.front() ? percent : std::min(least, percent);
    }
    if (everyPair)
      test.why += ", yet every pair's new side is slower beyond the limits (the least by " +
                  percentText(least) + ")";
    test.why += "; play at least " + std::to_string(pairsNeeded(options.alpha)) + " iterations";
  } else if (overLimits && test.significant) {
    test.verdict = PairedVerdict::kSlower;
    test.why = "new side significantly slower by " + figures + limits;
  } else if (overLimits && options.maxSlowdownPercent) {
    // Reached only with a percentage limit set: the estimate lies beyond it but the p-value does
    // not confirm it. Without such a limit, a slowdown that is not significant keeps the kPassed
    // set above.
    test.verdict = PairedVerdict::kInconclusive;
    test.why = "new side slower by " + figures + limits +
               ", but not significantly: play more iterations to tell";
  }
}

namespace {

// The durations of every replay, from the metrics files and the replay
// records that the model read beside each of them.
Durations replayDurations(const ReportModel& model) {
  Durations durations;
  for (const UserRun& user : model.users) {
    // try_emplace keeps the first duration when a replay key comes twice.
    for (const MetricsEntry& m : user.entries)
      durations.ms.try_emplace(replayKey(user.run, user.users, std::string(m.key), m.iteration),
                               m.duration);
    // A record without a span, or with `record` set, adds no microseconds, and fillPoint then uses
    // whole milliseconds for that pair.
    for (const ReplayRecord& record : user.records)
      if (!record.record && record.spanMicros)
        durations.micros.try_emplace(replayKey(user.run, record.user,
                                               testKey(record.workspace, record.test),
                                               record.iteration),
                                     *record.spanMicros);
  }
  return durations;
}

// The pairs of the run, per test, gathered from the pair records or the two
// workspace arguments given.
struct PairCollector {
  // The collector only refers to the model and the PairedRun, so both must outlive it.
  ReportModel& model;
  PairedRun& paired;
  std::optional<Durations> gathered;  // see durations()
  std::map<Group, PairedTest> tests;
  std::vector<Group> order;  // the groups in the order their first pair came
  // Sets, because a test may be skipped in many iterations and is to be listed once, in sorted
  // order.
  std::set<std::string> onlyOld, onlyNew;

  // Every replay's durations, gathered when the first pair needs them: a
  // run without pairs, most runs, does not index its million replays.
  const Durations& durations() {
    // The index is a snapshot: changes to the model's users after the first call are not seen.
    if (!gathered) gathered = replayDurations(model);
    return *gathered;
  }

  // The reference stays valid while further groups are added, as std::map does not move its
  // entries.
  PairedTest& groupFor(const Group& group) {
    auto [it, inserted] = tests.try_emplace(group);
    if (inserted) {
      order.push_back(group);
      it->second.name = group.name;
      it->second.oldKey = testKey(group.oldArg, group.name);
      it->second.newKey = testKey(group.newArg, group.name);
    }
    return it->second;
  }

  // One pair record of run directory `r`; `seen` holds the pairs of its
  // file so far, as a pair given twice counts once.
  void addRecord(size_t r, const PairRecord& record, std::unordered_set<std::string>& seen) {
    // The first record names the run, even if it is a skipped one. Later records with other
    // workspaces get groups of their own but leave these names alone.
    if (paired.oldArg.empty() && paired.newArg.empty()) {
      paired.oldArg = record.oldWorkspace;
      paired.newArg = record.newWorkspace;
    }
    Group group{record.oldWorkspace, record.newWorkspace, record.test};
    // Returns before a group is made, so a skipped test has no row among the judged ones, just its
    // key in the list of the side that has it.
    if (record.kind == PairRecord::Kind::kSkipped) {
      (record.onlyInNew ? onlyNew : onlyOld)
          .insert(
              testKey(record.onlyInNew ? record.newWorkspace : record.oldWorkspace, record.test));
      return;
    }
    // The new workspace is part of the key, so one old replay can still pair with two new sides. A
    // repeat leaves here before it can add a point or count as incomplete.
    if (!seen.insert(replayKey(r, record.user, testKey(record.oldWorkspace, record.test),
                               record.iteration) +
                     '\0' + record.newWorkspace)
             .second)
      return;
    // The group is made before the durations are looked up, so a test whose pairs all lack a side
    // still gets its row, with no points.
    PairedTest& test = groupFor(group);
    PairPoint point;
    point.user = record.user;
    point.iteration = record.iteration;
    point.newFirst = record.newFirst;
    point.knownOrder = true;
    if (fillPoint(durations(), r, group, point))
      test.points.push_back(point);
    else
      ++test.incomplete;
  }

  // The pair records of every run directory; whether there were any.
  bool readPairFiles(const fs::path& workDir, std::vector<fs::path>& inputs) {
    bool anyPairs = false;
    for (size_t r = 0; r < model.runs.size(); ++r) {
      const RunDir& run = model.runs[r];
      // Pair records are looked for in the directory that holds the run's results file.
      fs::path dir = (workDir / run.resultsFile).parent_path();
      for (const std::string& name : filesIn(dir, isPairRecordsFileName)) {
        std::string shown = shownIn(run.label, name);
        std::string text = readRequiredInput(dir / name, shown);
        inputs.push_back(dir / name);
        std::vector<PairRecord> records = readPairRecords(text, shown, model.problems);
        if (records.empty()) continue;  // emptied by a plain play run since
        paired.pairFiles.push_back(shown);
        anyPairs = true;
        std::unordered_set<std::string> seen;
        for (const PairRecord& record : records) addRecord(r, record, seen);
      }
    }
    return anyPairs;
  }

  // The replays of the old workspace argument, each paired with the new
  // one's of the same user and iteration.
  void pairByArguments(const std::string& oldArg, const std::string& newArg) {
    paired.oldArg = oldArg;
    paired.newArg = newArg;
    for (const UserRun& user : model.users)
      for (const MetricsEntry& m : user.entries) {
        // The old argument is matched as a plain prefix and the rest of the key becomes the test
        // name: "v1/a" with the argument "v1" gives "/a".
        if (!m.key.starts_with(oldArg)) continue;
        Group group{oldArg, newArg, std::string(m.key.substr(oldArg.size()))};
        // newFirst and knownOrder keep their defaults, as nothing read here tells which side was
        // fetched first.
        PairPoint point;
        point.user = user.users;
        point.iteration = m.iteration;
        // Checked before groupFor, so an old test that the new side never played leaves no empty
        // row. It is neither counted as incomplete nor listed as skipped.
        if (!durations().ms.count(replayKey(user.run, user.users, testKey(newArg, group.name),
                                            m.iteration)))
          continue;  // not a test of the new side
        PairedTest& test = groupFor(group);
        if (fillPoint(durations(), user.run, group, point)) test.points.push_back(point);
      }
  }
};

// What the paired verdict fails, as findings of the model's tests.
void addPairedFailures(ReportModel& model, const PairedRun& paired, const PairedOptions& options) {
  for (const PairedTest& test : paired.tests) {
    // Findings go to the test of the new side. One test can receive two of them, one for its
    // timing and one for its content.
    TestReport& t = testFor(model, test.newKey);
    if (test.verdict == PairedVerdict::kSlower)
      t.failures.push_back({finding::kPairedSlower, test.why, std::nullopt, ""});
    // allowInconclusive drops the finding alone; the verdict and its reason still show in the
    // paired section.
    if (test.verdict == PairedVerdict::kInconclusive && !options.allowInconclusive)
      t.failures.push_back({finding::kPairedInconclusive, test.why, std::nullopt, ""});
    if (test.changedLines > 0)
      t.failures.push_back(
          {finding::kPairedChange,
           plural(test.changedLines, "line", "lines") + " of the new reply differ from the old " +
               "one beyond what the old side varies by itself",
           std::nullopt, test.diff ? diffExcerpt(*test.diff) : ""});
  }
  // Both lists share one loop, and the address of the current one tells which side to name.
  for (const auto* only : {&paired.onlyInOld, &paired.onlyInNew})
    for (const std::string& key : *only)
      testFor(model, key).failures.push_back(
          {finding::kUnpaired,
           std::string("in the ") + (only == &paired.onlyInOld ? "old" : "new") +
               " workspace only: the interleaved run skipped it",
           std::nullopt, ""});
}

}  // namespace

std::optional<PairedRun> analyzePairs(ReportModel& model, const PairSource& source,
                                      const PairedOptions& options, const fs::path& workDir,
                                      std::vector<fs::path>& inputs, const ReplyReader& readReply) {
  PairedRun paired;
  paired.options = options;
  PairCollector pairs{model, paired, std::nullopt, {}, {}, {}, {}};
  bool anyPairs = false;
  if (source.arguments) {
    // Given arguments yield a result even when no replay matched, so the report then has a paired
    // section without tests instead of none.
    anyPairs = true;
    pairs.pairByArguments(source.arguments->first, source.arguments->second);
  } else {
    anyPairs = pairs.readPairFiles(workDir, inputs);
  }
  if (!anyPairs) return std::nullopt;

  // Follows the order of first appearance; walking the map would sort the tests by workspace and
  // name.
  for (const Group& group : pairs.order) {
    PairedTest& test = pairs.tests.at(group);
    judgePairs(test, options);
    TestMasks masks = pairMasks(model.masks, test);
    for (size_t r = 0; r < model.runs.size(); ++r) compareContent(test, model, r, masks, readReply);
    // The test is moved out of the map, so the entry left behind must not be read afterwards.
    paired.tests.push_back(std::move(test));
  }
  paired.onlyInOld.assign(pairs.onlyOld.begin(), pairs.onlyOld.end());
  paired.onlyInNew.assign(pairs.onlyNew.begin(), pairs.onlyNew.end());
  // Comes last because it needs each verdict, the summed line counts and both lists of skipped
  // tests.
  addPairedFailures(model, paired, options);
  return paired;
}

PairedCells pairedCells(const PairedTest& test) {
  PairedCells cells;
  // Without points shiftPercent is still 0, which would read as a measured "no change"; the dash
  // tells that nothing was measured.
  cells.shift = test.points.empty() ? "-" : percentText(test.shiftPercent);
  cells.interval = test.lowPercent && test.highPercent
                       ? "[" + percentText(*test.lowPercent) + ", " +
                             percentText(*test.highPercent) + "]"
                       : "-";
  cells.pValue = format("%.3g", test.test.pValue);
  switch (test.verdict) {
    case PairedVerdict::kPassed:
      // A content change outranks a timing that passed. Beside another timing verdict it is
      // appended, as in "SLOWER, CHANGED".
      cells.verdict = test.changedLines ? "CHANGED" : "passed";
      break;
    case PairedVerdict::kSlower:
      cells.verdict = "SLOWER";
      break;
    case PairedVerdict::kInconclusive:
      cells.verdict = "inconclusive";
      break;
  }
  if (test.verdict != PairedVerdict::kPassed && test.changedLines) cells.verdict += ", CHANGED";
  return cells;
}

std::string formatPaired(const PairedRun& paired) {
  const PairedOptions& options = paired.options;
  std::string out = "Paired: " + displayText(paired.newArg) + " against " +
                    displayText(paired.oldArg) +
                    " (Wilcoxon signed-rank on ln(new/old), two-sided, alpha " +
                    format("%g", options.alpha) +
                    "; shift: Hodges-Lehmann, new against old)\n";
  constexpr size_t kColumns = 10;
  std::vector<std::array<std::string, kColumns>> rows;
  rows.push_back({"test", "pairs", "old ms", "new ms", "shift", "95% interval", "p", "method",
                  "changed lines", "verdict"});
  for (const PairedTest& t : paired.tests) {
    PairedCells cells = pairedCells(t);
    rows.push_back({displayText(t.name), std::to_string(t.points.size()), msText(t.oldMedianMs),
                    msText(t.newMedianMs), cells.shift, cells.interval, cells.pValue,
                    pValueMethodName(t.test.method), std::to_string(t.changedLines),
                    cells.verdict});
  }
  std::array<size_t, kColumns> widths{};
  // Widths are measured over the title row too, so a column is never narrower than its heading.
  for (const auto& row : rows)
    for (size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
  for (const auto& row : rows) {
    std::string line = row[0];
    // Test names are padded by display width, since a name's bytes and its columns on screen can
    // differ. The other columns subtract size() from an unsigned width, so their cells must stay
    // plain ASCII: one with more bytes than columns could wrap around.
    line.append(widths[0] - displayWidth(row[0]), ' ');
    for (size_t i = 1; i < kColumns; ++i) {
      // The interval, method and verdict columns are aligned left and the figures right. In a
      // column 5 wide, "12" gets 2 + 3 blanks before it.
      bool left = i == 5 || i == 7 || i == 9;
      line.append(2 + (left ? 0 : widths[i] - row[i].size()), ' ');
      line += row[i];
      // The last column is not padded, so the lines do not end in filler blanks.
      if (left && i + 1 < kColumns) line.append(widths[i] - row[i].size(), ' ');
    }
    out += line + "\n";
  }
  size_t incomplete = 0, micro = 0, total = 0;
  for (const PairedTest& t : paired.tests) {
    incomplete += t.incomplete;
    micro += t.microPairs;
    total += t.points.size();
  }
  // Of 10 pairs, 10 with spans read "timed in microseconds", 4 read "4 of them timed in
  // microseconds", and none read "whole milliseconds". The check on total keeps a run of 0 pairs
  // from claiming microseconds.
  out += plural(total, "pair", "pairs") + (micro == total && total ? ", timed in microseconds"
                                           : micro ? ", " + std::to_string(micro) +
                                                         " of them timed in microseconds"
                                                   : ", timed in whole milliseconds");
  if (incomplete) out += "; " + plural(incomplete, "pair", "pairs") + " lacked a side";
  out += "\n";
  auto list = [&](const char* title, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    std::vector<std::string> shown;
    for (const std::string& key : keys) shown.push_back(displayText(key));
    out += std::string(title) + " (" + std::to_string(keys.size()) + "): " + joined(shown) + "\n";
  };
  list("skipped, in the old workspace only", paired.onlyInOld);
  list("skipped, in the new workspace only", paired.onlyInNew);
  // The reasons follow the table, as a sentence would not fit a column. A test that passed has an
  // empty one.
  for (const PairedTest& t : paired.tests)
    if (t.verdict != PairedVerdict::kPassed && !t.why.empty())
      out += "  " + displayText(t.name) + ": " + t.why + "\n";
  return out;
}

}  // namespace quenda::report
