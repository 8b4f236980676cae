// quenda and quenda-report together, as a user learns the noise of a site:
// record, play, --learn-masks, then --check with the learned file, against
// a real server on 127.0.0.1 whose pages carry noise of every common kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>

#include "report/compare/masks.h"
#include "report/text/escape.h"
#include "tests/e2e.h"
#include "util/text.h"

namespace {

using quenda::test::readFile;
using quenda::test::Result;

// What a page holds that changes from request to request.
struct Noise {
  // Stands in for the visitor number. The fixture passes its running count, so two replies of one
  // server never show the same one.
  uint64_t counter = 0;
  std::chrono::system_clock::time_point now;
  // Borrowed, not owned. Each draw moves the caller's generator on, so two Noise objects that
  // share one generator get different strings.
  std::mt19937_64* random = nullptr;

  std::string hex(size_t n) {
    std::string out;
    // The generator gives 64-bit values, so the remainder by 16 favours no digit. The same holds
    // for the 64 characters of base64().
    for (size_t i = 0; i < n; ++i) out += "0123456789abcdef"[(*random)() % 16];
    return out;
  }
  // `alphabet` must hold at least 64 characters, since the index runs from 0 to 63. No padding is
  // added; a page that wants "=" writes it itself.
  std::string base64(size_t n, const char* alphabet) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += alphabet[(*random)() % 64];
    return out;
  }
  std::string uuid() {
    // Has the form of a random (version 4) UUID: the third group starts with the fixed 4 and the
    // fourth with the fixed variant digit a, so these two digits do not vary between requests.
    return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12);
  }
  std::string isoTime() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Whole seconds go through strftime and the rest is printed as three digits: 1234 ms after the
    // epoch gives 1970-01-01T00:00:01.234Z.
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    // The reentrant form, because pages are rendered in the server's request handlers, where
    // gmtime's shared buffer could be overwritten by another call.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[80];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
  }
};

// One page of the test site. `word` must occur in what `render` returns, outside the noise,
// because the edit replaces its first occurrence and std::string::replace throws when find() gave
// npos.
struct Page {
  const char* name;
  const char* word;    // a word of the page that the edited site changes...
  const char* edited;  // ...into this
  // A plain function pointer, so the lambdas in kPages cannot capture; what varies has to come in
  // through Noise.
  std::string (*render)(Noise&);
};

const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// On several pages the word to edit shares its line with the noise, as "You are" does with the
// visitor number. A learned mask that swallowed the whole line would therefore hide the edit, and
// the last part of the fixture's test would notice.
const Page kPages[] = {
    {"counter", "You are", "You were",
     [](Noise& n) {
       return "<html>\n<h1>News</h1>\n<p>You are visitor " + std::to_string(n.counter) +
              ".</p>\n<p>Today: teapots.</p>\n</html>\n";
     }},
    {"uuid", "Your request", "Your order",
     [](Noise& n) {
       return "<h1>Checkout</h1>\n<p>Your request id: " + n.uuid() + "</p>\n<p>Thank you.</p>\n";
     }},
    {"date", "Generated at", "Built at",
     [](Noise& n) {
       return "<h1>Report</h1>\n<p>Generated at " + n.isoTime() + " by web-1</p>\n<p>3 items</p>\n";
     }},
    {"session", "Cart</a>", "Basket</a>",
     [](Noise& n) {
       return "<nav>\n<a href=\"/cart?sid=" + n.base64(22, kBase64Url) +
              "\">Cart</a>\n<a href=\"/help\">Help</a>\n</nav>\n";
     }},
    {"blob", "alt=\"logo\"", "alt=\"brand\"",
     [](Noise& n) {
       return "<div>\n<img alt=\"logo\" src=\"data:image/png;base64," + n.base64(40, kBase64) +
              "==\">\n</div>\n";
     }},
    {"json", "Teapots", "Kettles",
     [](Noise& n) {
       // The same object with its keys in another order each time.
       std::vector<std::string> members = {
           "\"shop\":\"Teapots\"", "\"open\":true",
           "\"items\":[{\"id\":1,\"name\":\"pot\"},{\"name\":\"cup\",\"id\":2}]",
           "\"owner\":{\"name\":\"Ann\",\"city\":\"Oslo\"}"};
       // Only the order of the four outer members changes. The nested objects and the array stay
       // as written, so each reply is an equal JSON value in different bytes.
       std::shuffle(members.begin(), members.end(), *n.random);
       std::string text = "{";
       for (size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + members[i];
       return text + "}\n";
     }},
    {"latin1", "Caf\xe9", "Th\xe9",
     [](Noise& n) {
       std::string signature;
       // Bytes from 0x80 to 0xFF can never be a newline, so the page keeps its number of lines
       // whatever is drawn.
       for (int i = 0; i < 6; ++i) signature += static_cast<char>(0x80 + (*n.random)() % 0x80);
       return "<p>Caf\xe9 cr\xe8me</p>\n<p>Commande n\xb0 " + std::to_string(n.counter) +
              "</p>\n<p>Sig: " + signature + "</p>\n";
     }},
};

// Serves each entry of kPages under its own name and lists them all in one tests.txt. A test then
// runs the two programs in the same directory, where each finds the files the other wrote.
class LearnedMasks : public testing::Test {
 protected:
  void SetUp() override {
    for (const Page& page : kPages) {
      // `page` may be captured by reference because kPages is static and outlives the server.
      server_.http().Get(std::string("/") + page.name, [this, &page](const httplib::Request&,
                                                                     httplib::Response& res) {
        // Requests may be handled on several threads, and all pages share one counter and one
        // generator.
        std::lock_guard<std::mutex> lock(mutex_);
        Noise noise{++counter_, std::chrono::system_clock::now(), &random_};
        std::string body = page.render(noise);
        // The edit is made after rendering, so it changes fixed text only and the noise goes on as
        // before.
        if (edited_) body.replace(body.find(page.word), std::string(page.word).size(), page.edited);
        res.set_content(body, "text/html");
      });
    }
    server_.start();
    for (const Page& page : kPages)
      workspace_ += std::string(page.name) + "," + server_.url(std::string("/") + page.name) + "\n";
    // One line for each page, as name,url. The reports name a test by the file and this name run
    // together, such as tests.txtcounter.
    quenda::test::writeFile(dir_ + "/tests.txt", workspace_);
  }

  Result quenda(const std::vector<std::string>& args) { return quenda::test::quenda(args, dir_); }
  Result report(const std::vector<std::string>& args) {
    return quenda::test::run(QUENDA_REPORT_BINARY, args, dir_);
  }

  quenda::test::Server server_;
  std::mutex mutex_;
  uint64_t counter_ = 0;
  // A fixed seed, so the random parts follow the same sequence in each run of the test.
  std::mt19937_64 random_{20};
  bool edited_ = false;
  std::string workspace_;
  // Must be declared before dir_, which is initialized from its path.
  quenda::test::TempDir scratch_{"quenda-learned-masks"};
  std::string dir_ = scratch_.path();
};

TEST_F(LearnedMasks, AnUnchangedSitePassesWithThemAndAnEditStillFails) {
  // The last argument 0 records. The later "1", "5" plays the list as one user with five
  // iterations, which gives the learner several replies to compare.
  Result recorded = quenda({"--pauses=none", "tests.txt", "0"});
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  Result played = quenda({"--pauses=none", "tests.txt", "1", "5"});
  ASSERT_EQ(played.exitCode, 0) << played.err;
  Result unmasked = report({"--check", "--workspace", "tests.txt"});
  // The check has to fail without masks; otherwise its passing with them later would prove
  // nothing.
  ASSERT_EQ(unmasked.exitCode, 1) << unmasked.out << unmasked.err;

  Result learning = report({"--learn-masks", "learned.txt", "--workspace", "tests.txt"});
  ASSERT_EQ(learning.exitCode, 0) << learning.err;
  std::string learned = readFile(dir_ + "/learned.txt");
  EXPECT_NE(learning.out.find("Wrote learned.txt ("), std::string::npos) << learning.out;
  // A section for each page with noise; the JSON only had its keys reordered.
  for (const Page& page : kPages) {
    // The JSON page is compared by value, so reordered keys are no difference and there is nothing
    // to learn from it.
    bool noisy = std::string(page.name) != "json";
    EXPECT_EQ(learned.find("[tests.txt" + std::string(page.name) + "]") != std::string::npos, noisy)
        << page.name << "\n"
        << learned;
  }

  // The hint under the table gives the learned pattern.
  quenda::report::MaskSet masks;
  std::string error;
  ASSERT_TRUE(masks.addFile(learned, "learned.txt", error)) << error;
  quenda::report::TestMasks counter = masks.forTest("tests.txtcounter", std::nullopt);
  // Stops the test here if nothing was learned, since masks()[0] is read next.
  ASSERT_FALSE(counter.empty()) << learned;
  // The hint comes from the check that ran before learning, so this holds the suggestion and the
  // learned file to the same pattern.
  EXPECT_NE(unmasked.out.find("to mask it: --ignore-for tests.txtcounter " +
                              quenda::report::shellQuote(counter.masks()[0]->pattern) + "\n"),
            std::string::npos)
      << unmasked.out;

  // No learned pattern matches a line that is the same in every version of
  // its page.
  std::mt19937_64 other(7);
  for (const Page& page : kPages) {
    // Two versions of the page, with counters 1000 and 2000, times 1.234 seconds apart and
    // successive draws from one generator. Lines equal in both are taken as fixed.
    Noise a{1000, std::chrono::system_clock::now(), &other};
    Noise b{2000, a.now + std::chrono::milliseconds(1234), &other};
    std::vector<std::string> one = quenda::splitLines(page.render(a));
    std::vector<std::string> two = quenda::splitLines(page.render(b));
    // The lines are compared by index below, which needs the same number in both versions.
    ASSERT_EQ(one.size(), two.size());
    quenda::report::TestMasks mine =
        masks.forTest("tests.txt" + std::string(page.name), std::nullopt);
    for (size_t i = 0; i < one.size(); ++i) {
      // A line that differs holds noise, and a mask may change it; only the fixed lines must come
      // through apply() untouched.
      if (one[i] != two[i]) continue;
      EXPECT_EQ(mine.apply(one[i]), one[i]) << page.name << " line " << i + 1 << " never varies";
    }
  }

  Result passed = report({"--check", "--workspace", "tests.txt", "--ignore-file", "learned.txt",
                          "--json", "summary.json"});
  EXPECT_EQ(passed.exitCode, 0) << passed.out << passed.err << learned;
  if (access("/usr/bin/jq", X_OK) == 0) {
    Result compared = quenda::test::run(
        "/usr/bin/jq", {"-r", ".tests[] | .runs[0].compared", "summary.json"}, dir_);
    // The order is that of kPages: five pages compared by lines, then the JSON page, then latin1.
    EXPECT_EQ(compared.out, "lines\nlines\nlines\nlines\nlines\njson\nlines\n") << compared.err;
  }

  // A word changed on every page fails it, and the diff shows the word.
  edited_ = true;
  // Only a play, with no new recording: the edited pages are compared with the recording of the
  // unedited site.
  ASSERT_EQ(quenda({"--pauses=none", "tests.txt", "1", "2"}).exitCode, 0);
  Result failed =
      report({"--check", "--workspace", "tests.txt", "--ignore-file", "learned.txt", "--diff"});
  EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
  for (const Page& page : kPages) {
    std::string key = "tests.txt" + std::string(page.name);
    // The test's row of the first table; later tables (the phases) name it too.
    bool rowFailed = false;
    // The space after the key keeps out a longer key that begins with the same text.
    for (const std::string& line : quenda::test::lines(failed.out))
      if (line.starts_with(key + " ")) {
        rowFailed = line.find("FAILED") != std::string::npos;
        break;
      }
    EXPECT_TRUE(rowFailed) << page.name << "\n" << failed.out;
    // On an added line, or a changed JSON value.
    std::string shown = quenda::report::displayText(page.edited);
    // Lines that start with "-" do not count, so the new word itself must be shown, not merely the
    // loss of the old one.
    bool inDiff = false;
    for (const std::string& line : quenda::test::lines(failed.out))
      inDiff = inDiff || ((line.starts_with("+") || line.starts_with("!")) &&
                          line.find(shown) != std::string::npos);
    EXPECT_TRUE(inDiff) << page.name << "\n" << failed.out;
  }
}

// Learning on pages that used to teach wrong masks: a page whose status
// flipped (its broken replies teach nothing, and the report says so), and
// a page of 3,000 rows whose numbers all vary, which is learned whole so
// that the unchanged site passes.
TEST(Learning, ABrokenPageTeachesNothingAndManyVaryingRowsAreLearnedWhole) {
  quenda::test::Server server;
  // Atomic because the test sets it while the server's handlers read it.
  std::atomic<bool> playing{false};
  std::atomic<uint64_t> served{0};
  server.http().Get("/flip", [&](const httplib::Request&, httplib::Response& res) {
    // The number goes into the denied page, so its replies differ from one another and would look
    // like dynamic content if the status were ignored.
    uint64_t n = ++served;
    res.status = playing ? 403 : 200;
    res.set_content(playing ? "<html>\n  <link rel=\"stylesheet\" href=\"/a.css\">\n  <p>denied " +
                                  std::to_string(n) + "</p>\n</html>\n"
                            : std::string("<html>\n  <p>welcome</p>\n</html>\n"),
                    "text/html");
  });
  server.http().Get("/rows", [&](const httplib::Request&, httplib::Response& res) {
    uint64_t n = ++served;
    std::string body = "<table>\n";
    // The row index stays below 10,000, so numbers of different replies never meet: row 5 holds
    // 20005 in reply 2 and 30005 in reply 3. The second cell thus changes in all 3,000 rows, while
    // the first stays.
    for (int i = 0; i < 3000; ++i)
      body += "<tr><td>" + std::to_string(i) + "</td><td>" + std::to_string(n * 10000 + i) +
              "</td></tr>\n";
    res.set_content(body + "</table>\n", "text/html");
  });
  server.start();
  quenda::test::TempDir dir;
  quenda::test::writeFile(dir / "tests.txt", "flip," + server.url("/flip") + "\nrows," +
                                                 server.url("/rows") + "\n");
  auto report = [&](const std::vector<std::string>& args) {
    return quenda::test::run(QUENDA_REPORT_BINARY, args, dir.path());
  };
  ASSERT_EQ(quenda::test::quenda({"--pauses=none", "tests.txt", "0"}, dir.path()).exitCode, 0);
  // Set only after the recording, which therefore holds the 200 page, while the replays get 403.
  playing = true;
  ASSERT_EQ(quenda::test::quenda({"--pauses=none", "tests.txt", "1", "3"}, dir.path()).exitCode, 0);
  Result learning = report({"--learn-masks", "learned.txt", "--workspace", "tests.txt"});
  // A page that teaches nothing is no error: learning still ends with 0 and writes masks for the
  // other page.
  ASSERT_EQ(learning.exitCode, 0) << learning.err;
  std::string learned = readFile(dir / "learned.txt");
  EXPECT_EQ(learned.find("[tests.txtflip]"), std::string::npos) << learned;
  EXPECT_NE(learning.out.find("tests.txtflip: no masks learned: its replies' status or "
                              "Content-Type is not the recording's"),
            std::string::npos)
      << learning.out;
  EXPECT_NE(learned.find("[tests.txtrows]"), std::string::npos) << learned;
  // No mask is suggested for it under the table either.
  EXPECT_NE(learning.out.find("* tests.txtflip: its results lines differ from replay to replay, "
                              "but its replies' status or Content-Type is not the recording's: "
                              "a broken page, not dynamic content to mask\n"),
            std::string::npos)
      << learning.out;
  EXPECT_EQ(learning.out.find("--ignore-for tests.txtflip"), std::string::npos) << learning.out;

  // One failing page makes the whole check end with 1, so the exit code cannot tell whether the
  // rows page passed; its own row has to be read.
  Result checked = report({"--check", "--workspace", "tests.txt", "--ignore-file", "learned.txt"});
  EXPECT_EQ(checked.exitCode, 1) << checked.out;  // the flipped status still fails
  // The tests' rows of the first table; the table of the phases names them too.
  std::optional<bool> rowsPassed, flipFailed;
  for (const std::string& line : quenda::test::lines(checked.out)) {
    // !rowsPassed asks whether a value was stored, not whether it is true. The first row found is
    // kept even when it says the test failed.
    if (line.starts_with("tests.txtrows ") && !rowsPassed) rowsPassed = line.ends_with(" passed");
    if (line.starts_with("tests.txtflip ") && !flipFailed)
      flipFailed = line.find("FAILED") != std::string::npos;
  }
  // An empty optional is not equal to true, so a row missing from the table fails here too.
  EXPECT_EQ(rowsPassed, true) << checked.out << learned;
  EXPECT_EQ(flipFailed, true) << checked.out;
}

}  // namespace
