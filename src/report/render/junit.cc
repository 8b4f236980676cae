/*
 * Renders the report model as JUnit XML, one testsuite per run and in it one testcase per test.
 * renderJunit drives it: testCase yields an element with its flags and time, the loop sums these
 * into the suite's counts, and the root element is put together last from the totals. Text from
 * the run files passes through displayText and then xmlMarkup, while text already in displayed
 * form takes xmlMarkup alone.
 */
#include "report/render/junit.h"

#include <cstdio>
#include <ctime>

#include "report/text/escape.h"
#include "report/text/utc_time.h"

namespace quenda::report {
namespace {

// Whole seconds and a three-digit remainder, so 1234 gives 1.234 and 5 gives 0.005; a negative
// time becomes 0.000.
std::string seconds(int64_t ms) {
  if (ms < 0) ms = 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return buffer;
}

// An attribute whose value is bytes from the run files, or (`shown`) a text
// made for people, already in displayText's form.
std::string attribute(const char* name, std::string_view value) {
  return std::string(" ") + name + "=\"" + xmlText(value) + "\"";
}

std::string shownAttribute(const char* name, std::string_view value) {
  return std::string(" ") + name + "=\"" + xmlMarkup(value) + "\"";
}


std::string suiteName(const RunDir& run) { return run.label == "." ? "play run" : run.label; }

// One test's testcase in the testsuite of run `r`.
struct Case {
  std::string xml;
  bool failed = false;
  // May be set together with failed; renderJunit then counts the case as an error only.
  bool errored = false;
  int64_t ms = 0;
};

Case testCase(const ReportModel& model, const TestReport& t, size_t r) {
  Case c;
  std::vector<Sample> samples;
  for (const UserFigures& u : t.users)
    if (model.users[u.user].run == r)
      for (const Sample& s : t.samplesOf(u)) samples.push_back(s);
  // The time is the median over the samples of this run's users, not their sum. Without samples it
  // is 0 and the test still gets its testcase, so every suite lists the same tests.
  c.ms = samples.empty() ? 0 : std::max<int64_t>(0, durationStats(samples).median);
  std::string body;
  for (const Finding& f : t.failures) {
    // A finding without a run belongs to the test as a whole and appears in every run's suite.
    if (f.run && *f.run != r) continue;
    // A replay that failed is an error of the test, not a wrong answer.
    const char* element = f.kind == finding::kRequestErrors ? "error" : "failure";
    (f.kind == finding::kRequestErrors ? c.errored : c.failed) = true;
    body += std::string("      <") + element + shownAttribute("message", f.message) +
            shownAttribute("type", f.kind) + ">" + xmlMarkup(f.detail) + "</" + element + ">\n";
  }
  c.xml = "    <testcase" + attribute("name", t.key) +
          attribute("classname", suiteName(model.runs[r])) + attribute("time", seconds(c.ms));
  c.xml += body.empty() ? "/>\n" : ">\n" + body + "    </testcase>\n";
  return c;
}

// The properties of run `r`'s testsuite: its files and the masks.
std::string suiteProperties(const ReportModel& model, size_t r) {
  std::string xml = "    <properties>\n";
  auto property = [&](const char* name, std::string_view value) {
    xml += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
  };
  property("results", model.runs[r].resultsFile);
  for (const UserRun& user : model.users)
    if (user.run == r) property("metrics", user.file);
  if (model.completeness.checked) {
    property("workspace", model.completeness.workspaceFile);
    property("iterations", std::to_string(model.completeness.iterations));
  }
  // The masks are the model's, not a run's, so each suite repeats them; one bound to a test is
  // written as test, space, pattern.
  for (const auto& mask : model.masks.all())
    property("mask", mask->test ? *mask->test + " " + mask->pattern : mask->pattern);
  return xml + "    </properties>\n";
}

// Lines that could not be read are no test's, and fail the run as an error
// of the report itself.
std::string problemsCase(const ReportModel& model, const RunDir& run) {
  std::string list;
  // Each problem is converted by itself, so the line ends added here do not go through
  // displayText.
  for (const std::string& problem : model.problems) list += displayText(problem) + "\n";
  return "    <testcase" + attribute("name", "run files") + attribute("classname", suiteName(run)) +
         attribute("time", "0.000") + ">\n      <error" +
         attribute("message", plural(model.problems.size(), "damaged line or input",
                                     "damaged lines or inputs")) +
         attribute("type", "damaged-input") + ">" + xmlMarkup(list) +
         "</error>\n    </testcase>\n";
}

}  // namespace

// Makes displayed text fit for XML 1.0, in element content and in double-quoted attributes alike.
// Other bytes from 0x80 up pass unchanged, so the input must be valid UTF-8.
std::string xmlMarkup(std::string_view shown) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    char c = shown[i];
    // EF BF BE and EF BF BF are U+FFFE and U+FFFF in UTF-8, which XML 1.0 does not allow. The
    // length check keeps a sequence cut off at the end from being read past.
    if (c == '\xEF' && i + 2 < shown.size() && shown[i + 1] == '\xBF' &&
        (shown[i + 2] == '\xBE' || shown[i + 2] == '\xBF')) {
      out += shown[i + 2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";
      i += 2;
      continue;
    }
    // Where char is signed, bytes from 0x80 up would be negative without the cast and be taken for
    // control characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\n' && c != '\t') {
      // Byte 0x1B becomes the four characters \x1B, high digit first.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xmlText(std::string_view bytes) { return xmlMarkup(displayText(bytes)); }

std::string renderJunit(const ReportModel& model) {
  std::string suites;
  size_t allTests = 0, allFailures = 0, allErrors = 0;
  int64_t allMs = 0;
  for (size_t r = 0; r < model.runs.size(); ++r) {
    const RunDir& run = model.runs[r];
    std::vector<Case> cases;
    for (const TestReport& t : model.tests) cases.push_back(testCase(model, t, r));
    size_t failures = 0, errors = 0;
    int64_t ms = 0;
    size_t caseErrors = 0;
    for (const Case& c : cases) {
      // A testcase counts once: as an error when it has one.
      failures += c.failed && !c.errored;
      caseErrors += c.errored;
      ms += c.ms;
    }
    std::string suite = suiteProperties(model, r);
    for (const Case& c : cases) suite += c.xml;
    // Problems belong to no single run, so the first suite alone carries them and they are counted
    // once.
    if (r == 0 && !model.problems.empty()) {
      suite += problemsCase(model, run);
      ++errors;
    }
    // Taken before the cases' errors are added, as it is also the number of extra testcases: with
    // 3 tests, 2 runs and a problem, the suites say 4 and 3 tests, the total 7.
    size_t runFileErrors = errors;
    errors += caseErrors;
    allTests += cases.size() + runFileErrors;
    allFailures += failures;
    allErrors += errors;
    allMs += ms;
    suites += "  <testsuite" + attribute("name", suiteName(run)) +
              attribute("tests", std::to_string(cases.size() + runFileErrors)) +
              attribute("failures", std::to_string(failures)) +
              attribute("errors", std::to_string(errors)) + attribute("skipped", "0") +
              attribute("time", seconds(ms));
    if (run.written) suites += attribute("timestamp", utcTime(*run.written, "%Y-%m-%dT%H:%M:%S"));
    suites += ">\n" + suite + "  </testsuite>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
         attribute("name", "quenda-report") + attribute("tests", std::to_string(allTests)) +
         attribute("failures", std::to_string(allFailures)) +
         attribute("errors", std::to_string(allErrors)) + attribute("time", seconds(allMs)) +
         ">\n" + suites + "</testsuites>\n";
}

}  // namespace quenda::report
