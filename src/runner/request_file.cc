/*
 * Turns a request file into one TestRequest per section, and later into the concrete request of a
 * fetch. loadRequestFile reads the text and hands it to parseRequestFile, whose Parser replaces
 * environment variables at once but only records where a capture's ${NAME} stands; the body files
 * are read and searched afterwards. checkRequestSections and checkCaptureOrder hold the result
 * against the workspace, the latter through the used lists, so it belongs after loading.
 * fillRequest passes the recorded uses to fillCaptures and builds a separate TestRequest, leaving
 * the section itself unchanged for the next fetch.
 */
#include "runner/request_file.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "util/read_file.h"
#include "util/secrets.h"
#include "util/text.h"

namespace quenda {
namespace {

// The names of the file's captures, known before any line is parsed: a
// ${NAME} may come before the capture that sets it in the file, as the
// sections need not follow the workspace's order.
std::set<std::string> captureNamesOf(std::string_view text) {
  // This pass reports no errors: a capture line without a usable name is skipped here and meets
  // parseCaptureLine in the main pass. A commented-out capture does not count, because its key
  // then begins with # and differs from "capture".
  std::set<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trimBlanks(line.substr(0, equals)) != "capture")
      continue;
    std::string_view rest = trimBlanks(line.substr(equals + 1));
    // The name runs up to the first blank, or to the end of the line when there is none.
    std::string_view name = rest.substr(0, rest.find_first_of(" \t"));
    if (isVariableName(name)) names.emplace(name);
  }
  return names;
}

// Holds the state of one parse. The file name, the environment and the result are kept by
// reference and must outlive the parser. An empty error_ means that nothing has failed so far.
// current_ points into the requests_.tests map, where adding further sections does not move
// existing elements, and is null outside a section.
class Parser {
 public:
  Parser(const std::string& fileName, const Environment& environment, RequestFile& requests)
      : fileName_(fileName), environment_(environment), requests_(requests) {}

  bool parse(std::string_view text, std::string& error) {
    // Has to come before the first parseLine, since substitute asks this set whether a ${NAME} is
    // a capture or an environment variable.
    requests_.captureNames = captureNamesOf(text);
    int number = 0;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      ++number;
      // Accepts files with CRLF line ends; one carriage return is dropped from the end of the
      // line.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!parseLine(trimBlanks(line), number)) break;
    }
    // No header follows the last section, so its closing checks run here. After an error they are
    // skipped, or they could replace the message with a later one.
    if (error_.empty()) finishSection();
    error = error_;
    return error_.empty();
  }

 private:
  // A name may hold what the environment gave (form = ${NAME}=1), which the
  // error shows as *** wherever it stands.
  bool fail(int line, const std::string& what) {
    // Masks only the values gathered so far, which is why substitute stores a value in secrets
    // before the rest of the line is checked and possibly quoted.
    error_ = withoutSecrets(fileName_ + ":" + std::to_string(line) + ": " + what,
                            requests_.secrets);
    return false;
  }

  bool parseLine(std::string_view line, int number) {
    if (line.empty() || line.front() == '#') return true;
    if (line.front() == '[') {
      // The minimum of three characters rules out an empty name, as in []. Blanks inside the
      // brackets stay part of the name, so [ login ] is not the same section as [login].
      if (line.back() != ']' || line.size() < 3)
        return fail(number, "a section is a test name in brackets, such as [login]");
      // Closes the previous section first, so that its faults are reported ahead of those in this
      // header, and resets the line numbers that belong to it.
      if (!finishSection()) return false;
      std::string name(line.substr(1, line.size() - 2));
      // try_emplace leaves an existing section untouched, so its line still tells where the name
      // was first given.
      auto [it, added] = requests_.tests.try_emplace(name);
      if (!added)
        return fail(number, "the test '" + name + "' already has a section, on line " +
                                std::to_string(it->second.line) + "; give each test one");
      it->second.line = number;
      current_ = &it->second;
      sectionName_ = name;
      return true;
    }
    // Only the first equals sign separates key and value: form=password=x gives the key form and
    // the text password=x.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return fail(number, "not a comment, a [test] section or a key = value line");
    const std::string key(trimBlanks(line.substr(0, equals)));
    const std::string_view raw = trimBlanks(line.substr(equals + 1));
    if (key != "method" && key != "form" && key != "header" && key != "body-file" &&
        key != "capture")
      return fail(number, "unknown key '" + key +
                              "'; the keys are method, form, header, body-file and capture");
    if (current_ == nullptr)
      return fail(number, "'" + key + "' before the first [test] section; begin with the test's name in brackets");
    TestRequest& request = *current_;
    // A capture's text goes on as written, without the environment substitution that the other
    // keys get.
    if (key == "capture") return parseCaptureLine(raw, number, request);
    std::string value;
    std::vector<CaptureUse> uses;
    // Passing null for method and body-file makes a capture's ${NAME} an error there: both are
    // settled while parsing, before a reply exists to capture from.
    if (!substitute(raw, number, value, key == "form" || key == "header" ? &uses : nullptr))
      return false;
    if (key == "method") {
      if (methodLine_ != 0)
        return fail(number, "a second method; the first is on line " + std::to_string(methodLine_));
      if (value != "GET" && value != "POST")
        return fail(number, "the method is GET or POST");
      request.method = value;
      methodLine_ = number;
    } else if (key == "form") {
      // The split is made on the substituted text, at its first equals sign, so further ones
      // belong to the value. A variable without a name is refused, one with an empty value is
      // accepted.
      const std::size_t at = value.find('=');
      if (at == std::string::npos || at == 0)
        return fail(number, "a form variable is name=value");
      std::string name = value.substr(0, at);
      for (const auto& [other, unused] : request.form) {
        if (equalsIgnoringAsciiCase(other, name))
          return fail(number, "the form variable '" + name + "' is given twice (letter case ignored)");
      }
      // The uses of the name and of the value, each from its own text's start.
      std::vector<CaptureUse> nameUses, valueUses;
      // Offsets in uses count from the start of the whole name=value text. For x=a${SID} the
      // equals sign is at 1 and the use at 3, which becomes 3 - 2 = 1, its place in a${SID}.
      for (CaptureUse& use : uses) {
        if (use.at < at) {
          nameUses.push_back(std::move(use));
        } else {
          use.at -= at + 1;
          valueUses.push_back(std::move(use));
        }
      }
      // The three vectors grow together: fillRequest takes the uses of variable i from the same
      // index in each.
      request.form.emplace_back(std::move(name), value.substr(at + 1));
      request.formNameUses.push_back(std::move(nameUses));
      request.formValueUses.push_back(std::move(valueUses));
      formLine_ = number;
    } else if (key == "header") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos || !isHttpHeaderName(value.substr(0, colon)))
        return fail(number, "a header is Name: value, such as Accept: text/html");
      // The explicit length of 3 keeps the zero byte in the searched set; without it the view
      // would end before that byte. A line feed can only come from an environment value here, as
      // the file's text is already split at line feeds.
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fail(number, "the header's value holds a line break or zero byte");
      request.headers.push_back(value);
      request.headerUses.push_back(std::move(uses));
    } else {
      if (!request.bodyFile.empty())
        return fail(number, "a second body-file; the first is on line " + std::to_string(bodyLine_));
      // An environment variable that is set but empty can lead here. An empty bodyFile stands for
      // no body, so it cannot be stored as a name.
      if (value.empty()) return fail(number, "body-file names a file");
      request.bodyFile = value;
      request.bodyFileLine = bodyLine_ = number;
    }
    return true;
  }

  bool parseCaptureLine(std::string_view raw, int number, TestRequest& request) {
    Capture capture;
    std::string why;
    if (!parseCapture(raw, capture, why)) return fail(number, why);
    // The name has to be unique only within its section; another section may capture the same name
    // again.
    for (const Capture& other : request.captures)
      if (other.name == capture.name)
        return fail(number, "the capture " + capture.name + " is given twice in [" +
                                sectionName_ + "]; give each of its captures a name of its own");
    // A variable that is set to an empty value counts as set too, because the test is for null.
    if (environment_(capture.name.c_str()) != nullptr)
      return fail(number, "the capture " + capture.name +
                              " is named like a set environment variable, and ${" + capture.name +
                              "} would stand for both; give the capture another name");
    capture.where = fileName_ + ":" + std::to_string(number);
    request.captures.push_back(std::move(capture));
    return true;
  }

  // Puts `raw` with every ${NAME} replaced by the environment's value into
  // `value`. A ${NAME} of a capture stays as it is, for the fetch to fill
  // in, and goes to `uses`; where there are none to be had, it is an error.
  bool substitute(std::string_view raw, int number, std::string& value,
                  std::vector<CaptureUse>* uses) {
    // Each round copies the text before the next ${ and moves past its closing brace. In Bearer
    // ${TOKEN} the opening is at 7 and the brace at 14, so the name is the 5 characters from 9 on.
    // Only raw is scanned, so a ${ inside an environment value stays plain text.
    for (std::size_t at = 0; at < raw.size();) {
      const std::size_t open = raw.find("${", at);
      if (open == std::string_view::npos) {
        value.append(raw.substr(at));
        break;
      }
      value.append(raw.substr(at, open - at));
      const std::size_t close = raw.find('}', open + 2);
      const std::string name(raw.substr(open + 2, close == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : close - open - 2));
      if (close == std::string_view::npos || !isVariableName(name))
        return fail(number, "${ begins an environment variable: ${NAME}, NAME of letters, digits and _");
      if (requests_.captureNames.count(name) != 0) {
        if (uses == nullptr)
          return fail(number, "${" + name + "} of a capture stands in a form variable, a header, "
                              "the body or the test's URL, not here");
        // The offset must be taken before the placeholder is appended, so that it marks the
        // placeholder's first character in value, not in raw, where earlier replacements may have
        // shifted it.
        uses->push_back({value.size(), name});
        value.append("${" + name + "}");
        noteUse(name, number);
        at = close + 1;
        continue;
      }
      const char* given = environment_(name.c_str());
      if (given == nullptr)
        return fail(number, "the environment variable " + name +
                                " is not set; set it before the run (export " + name + "=...)");
      value.append(given);
      requests_.secrets.emplace_back(given);
      at = close + 1;
    }
    return true;
  }

  // Keeps the line of the first use of each name, for checkCaptureOrder's message. Needs an open
  // section, which parseLine has made sure of before it calls substitute.
  void noteUse(const std::string& name, int number) {
    std::vector<std::pair<std::string, int>>& used = current_->used;
    if (std::none_of(used.begin(), used.end(), [&](const auto& u) { return u.first == name; }))
      used.emplace_back(name, number);
  }

  // What a section must hold as a whole, checked at its end.
  bool finishSection() {
    // These checks wait for the end of the section because its keys may come in any order: method
    // = POST may follow the body-file. Without a method line the default GET stands, and a
    // body-file is refused. The errors name the remembered lines, not the line where the section
    // ends.
    if (current_ != nullptr) {
      const TestRequest& request = *current_;
      if (!request.bodyFile.empty() && request.method != "POST")
        return fail(bodyLine_, "a body-file needs method = POST");
      if (!request.bodyFile.empty() && !request.form.empty())
        return fail(formLine_, "a request has form variables or a body-file, not both");
    }
    current_ = nullptr;
    methodLine_ = formLine_ = bodyLine_ = 0;
    return true;
  }

  const std::string& fileName_;
  const Environment& environment_;
  RequestFile& requests_;
  TestRequest* current_ = nullptr;
  std::string sectionName_;
  int methodLine_ = 0;
  int formLine_ = 0;
  int bodyLine_ = 0;
  std::string error_;
};

}  // namespace

bool parseRequestFile(std::string_view text, const std::string& fileName,
                      const Environment& environment, RequestFile& requests, std::string& error) {
  // On failure, requests keeps what was parsed before the faulty line, so callers should go by the
  // return value.
  return Parser(fileName, environment, requests).parse(text, error);
}

bool loadRequestFile(const std::string& path, RequestFile& requests, std::string& error,
                     bool readBodies) {
  std::string text, why;
  if (!readFileBytes(path, text, why)) {
    error = "cannot read the request file '" + path + "': " + why;
    return false;
  }
  if (!parseRequestFile(text, path, [](const char* name) { return std::getenv(name); }, requests,
                        error))
    return false;
  if (!readBodies) return true;
  // by the name the file goes by
  std::map<std::string, std::shared_ptr<const std::string>> read;
  for (auto& [name, request] : requests.tests) {
    if (request.bodyFile.empty()) continue;
    if (auto it = read.find(request.bodyFile); it != read.end()) {
      request.body = it->second;
      continue;
    }
    const ReadLimits limits{.regularOnly = true, .maxBytes = kMaxBodyFileBytes};
    auto bytes = std::make_shared<std::string>();
    if (readWholeFile(request.bodyFile, *bytes, why, limits) != ReadOutcome::kRead) {
      error = path + ":" + std::to_string(request.bodyFileLine) + ": the body-file '" +
              request.bodyFile + "' of the test '" + name + "' cannot be read: " + why +
              "; give a regular file of at most 64 MiB";
      return false;
    }
    request.body = std::move(bytes);
    read.emplace(request.bodyFile, request.body);
  }
  // The captures' ${NAME} in the bodies, filled in at each fetch.
  for (auto& [name, request] : requests.tests) {
    if (!request.body) continue;
    // A body has no line of its own in the request file, so its captures are noted under the
    // body-file line. With readBodies false this step is not reached, and checkCaptureOrder then
    // knows nothing of uses in bodies.
    request.bodyUses = captureUses(*request.body, requests.captureNames);
    for (const CaptureUse& use : request.bodyUses)
      if (std::none_of(request.used.begin(), request.used.end(),
                       [&](const auto& u) { return u.first == use.name; }))
        request.used.emplace_back(use.name, request.bodyFileLine);
  }
  return true;
}

bool checkRequestSections(const RequestFile& requests, const std::string& fileName,
                          const std::vector<TestEntry>& tests, std::string& error) {
  std::set<std::string> names;
  for (const TestEntry& test : tests) names.insert(test.name);
  // The map runs in order of name, so of several unmatched sections the one first by name is
  // reported, not the one first in the file. Tests without a section are fine.
  for (const auto& [name, request] : requests.tests) {
    if (names.count(name) == 0) {
      error = fileName + ":" + std::to_string(request.line) + ": the section [" + name +
              "] names no test of the workspace; a section takes a test's name, the text before "
              "its comma";
      return false;
    }
  }
  return true;
}

}  // namespace quenda

namespace quenda {

// Stops at the first text that cannot be filled, which leaves filled partly built; it is to be
// used only after true. The section's line numbers and lists of uses are not carried over.
bool fillRequest(const TestRequest& request, const std::string& url,
                 const std::vector<CaptureUse>& urlUses, const CaptureValues& values,
                 TestRequest& filled, std::string& filledUrl, std::string& error) {
  if (!fillCaptures(url, urlUses, values, filledUrl, error)) return false;
  filled.method = request.method;
  filled.form.resize(request.form.size());
  for (std::size_t i = 0; i < request.form.size(); ++i) {
    if (!fillCaptures(request.form[i].first, request.formNameUses[i], values,
                      filled.form[i].first, error) ||
        !fillCaptures(request.form[i].second, request.formValueUses[i], values,
                      filled.form[i].second, error))
      return false;
  }
  filled.headers.resize(request.headers.size());
  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    if (!fillCaptures(request.headers[i], request.headerUses[i], values, filled.headers[i], error))
      return false;
    // A value that would end the header line is not sent as one.
    if (filled.headers[i].find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      error = "a captured value in the header '" +
              request.headers[i].substr(0, request.headers[i].find(':')) +
              "' holds a line break or zero byte; nothing was sent for this test";
      return false;
    }
  }
  filled.bodyFile = request.bodyFile;
  // Without uses the bytes are shared rather than copied, and a null body stays null. Otherwise
  // request.body is set, since loadRequestFile records uses only for a body it has read, and the
  // filled text gets a buffer of its own.
  if (request.bodyUses.empty()) {
    filled.body = request.body;
  } else {
    auto body = std::make_shared<std::string>();
    if (!fillCaptures(*request.body, request.bodyUses, values, *body, error)) return false;
    filled.body = std::move(body);
  }
  filled.captures = request.captures;
  filled.filled = true;
  return true;
}

bool checkCaptureOrder(const RequestFile& requests, const std::string& fileName,
                       const WorkspaceTests& tests, const std::string& workspaceName,
                       std::string& error) {
  if (requests.captureNames.empty()) return true;
  // Holds the names captured by the tests before the current one. If A captures SID and B uses it,
  // the order A, B passes, while B, A fails at B.
  std::set<std::string> captured;
  for (std::size_t i = 0; i < tests.tests.size(); ++i) {
    const TestEntry& test = tests.tests[i];
    for (const CaptureUse& use : captureUses(test.url, requests.captureNames)) {
      if (captured.count(use.name) != 0) continue;
      // tests.lines runs parallel to tests.tests, so index i gives the workspace line of this
      // test.
      error = workspaceName + ":" + std::to_string(tests.lines[i]) + ": the URL of test '" +
              test.name + "' uses ${" + use.name + "} before any test captures it; put a test " +
              "that captures " + use.name + " before it in the workspace";
      return false;
    }
    auto it = requests.tests.find(test.name);
    // A test without a section can still use captures in its URL, which has been checked by now;
    // it has none of its own to add.
    if (it == requests.tests.end()) continue;
    for (const auto& [name, line] : it->second.used) {
      if (captured.count(name) != 0) continue;
      error = fileName + ":" + std::to_string(line) + ": ${" + name + "} is used by test '" +
              test.name + "' before any test captures it; put a test that captures " + name +
              " before it in the workspace";
      return false;
    }
    // Added only after the test's own uses are checked: a value comes from the test's reply, so
    // its own request cannot use it.
    for (const Capture& capture : it->second.captures) captured.insert(capture.name);
  }
  return true;
}

}  // namespace quenda
