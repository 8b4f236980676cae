// HTTPS end to end: the built program against a TLS server on 127.0.0.1
// whose certificates a private CA made at test time. Certificates and host
// names are always verified; the private CA is trusted only where a test
// names it in CURL_CA_BUNDLE or SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "tests/e2e.h"
#include "tests/loopback_proxy.h"
#include "tests/loopback_tls_server.h"
#include "tests/peers.h"
#include "tests/scoped_environment.h"

using quenda::test::lines;
using quenda::test::readFile;
using quenda::test::Result;
using quenda::test::TestCertificates;
using Lines = std::vector<std::string>;

namespace {

using Issuer = TestCertificates::Issuer;
using Validity = TestCertificates::Validity;

// A site on its own TLS server: /page answers `recorded` until playing()
// is called, `played` after it.
class TlsSite {
 public:
  explicit TlsSite(const quenda::test::ServerCertificate& certificate) : server_(certificate) {
    server_.http().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(playing_ ? "<p>new</p>\n" : "<p>old</p>\n", "text/html");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/page"); }
  void playing() { playing_ = true; }
  int requests() const { return requests_; }

 private:
  quenda::test::LoopbackTlsServer server_;
  std::atomic<bool> playing_{false};
  std::atomic<int> requests_{0};
};

class Https : public testing::Test {
 protected:
  Https() : pki_(certificates_.path()) {
    // The variables of the machine that runs the tests play no part.
    env_.set("CURL_CA_BUNDLE", std::nullopt).set("SSL_CERT_FILE", std::nullopt);
  }

  // Sets the two CA variables for the runs that follow; std::nullopt unsets.
  void trust(std::optional<std::string> curlCaBundle, std::optional<std::string> sslCertFile) {
    setEnv_.emplace();
    setEnv_->set("CURL_CA_BUNDLE", curlCaBundle).set("SSL_CERT_FILE", sslCertFile);
  }

  Result record(const std::string& url) {
    quenda::test::writeFile(dir_ / "tests.txt", "page," + url + "\n");
    return quenda::test::quenda({"tests.txt", "0"}, dir_.path());
  }

  quenda::test::ScopedEnvironment env_;
  std::optional<quenda::test::ScopedEnvironment> setEnv_;
  quenda::test::TempDir certificates_;
  TestCertificates pki_;
  quenda::test::TempDir dir_;
};

}  // namespace

TEST_F(Https, RecordThenPlayComparesThePage) {
  TlsSite site(pki_.issue("site", "IP:127.0.0.1"));
  trust(pki_.caFile(), std::nullopt);
  Result rec = record(site.url());
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  EXPECT_EQ(rec.err, "");
  EXPECT_EQ(readFile(dir_ / "tests.txtpage-exp.txt"), "<p>old</p>\n\n");

  site.playing();
  Result play = quenda::test::quenda({"tests.txt", "1", "1"}, dir_.path());
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(readFile(dir_ / "tests.txtpage-act.txt"), "<p>new</p>\n\n");
  EXPECT_EQ(readFile(dir_ / "TestResults.txt"), "tests.txtpage,  Failed,<p>new</p>\n");
  EXPECT_EQ(lines(readFile(dir_ / "PerformanceMetrics-1.txt")).size(), 1u);
  EXPECT_EQ(site.requests(), 2);
}

// A certificate that must not be accepted, and libcurl's words for why.
struct BadCertificate {
  const char* what;
  std::string subjectAltName;
  Issuer issuer;
  Validity validity;
  bool trustPrivateCa;
  std::string reason;
  bool namesTheCaVariables;  // only a certificate of an unknown issuer is helped by them
};

void PrintTo(const BadCertificate& c, std::ostream* os) { *os << c.what; }

class BadCertificates : public Https, public testing::WithParamInterface<BadCertificate> {};

TEST_P(BadCertificates, EndTheRunWithTheReason) {
  const BadCertificate& c = GetParam();
  TlsSite site(pki_.issue("site", c.subjectAltName, c.issuer, c.validity));
  if (c.trustPrivateCa) trust(pki_.caFile(), std::nullopt);
  quenda::test::writeFile(dir_ / "tests.txtpage-exp.txt", "earlier\n");
  Result r = record(site.url());
  EXPECT_EQ(r.exitCode, 1);
  Lines err = lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0], "UNKNOWN ERROR!");
  EXPECT_NE(err[1].find("'page'"), std::string::npos) << err[1];
  EXPECT_NE(err[1].find(c.reason), std::string::npos) << err[1];
  EXPECT_EQ(err[1].find("CURL_CA_BUNDLE or SSL_CERT_FILE") != std::string::npos,
            c.namesTheCaVariables)
      << err[1];
  EXPECT_EQ(readFile(dir_ / "tests.txtpage-exp.txt"), "earlier\n");
  EXPECT_EQ(site.requests(), 0) << "no request is sent over a connection that failed its check";
}

INSTANTIATE_TEST_SUITE_P(
    Tls, BadCertificates,
    testing::Values(
        BadCertificate{"untrusted_issuer", "IP:127.0.0.1", Issuer::kUnknownCa, Validity::kCurrent,
                       true, "SSL certificate problem: unable to get local issuer certificate",
                       true},
        // Without a CA variable only the system's authorities are trusted.
        BadCertificate{"private_ca_not_named", "IP:127.0.0.1", Issuer::kPrivateCa,
                       Validity::kCurrent, false,
                       "SSL certificate problem: unable to get local issuer certificate", true},
        BadCertificate{"wrong_host_name", "DNS:quenda-other.test", Issuer::kPrivateCa,
                       Validity::kCurrent, true,
                       "no alternative certificate subject name matches target host name "
                       "'127.0.0.1'",
                       false},
        BadCertificate{"expired", "IP:127.0.0.1", Issuer::kPrivateCa, Validity::kExpired, true,
                       "SSL certificate problem: certificate has expired", false}),
    [](const testing::TestParamInfo<BadCertificate>& param) { return param.param.what; });

// The CA variables, as curl's command line tool reads them: CURL_CA_BUNDLE
// first, SSL_CERT_FILE when it is unset or empty.
struct CaVariables {
  const char* what;
  // "CA", "UNKNOWN" and "MISSING" stand for the private CA's file, the
  // unknown CA's and a file that does not exist.
  std::optional<std::string> curlCaBundle;
  std::optional<std::string> sslCertFile;
  std::string reason;  // "" when the page is reached
};

void PrintTo(const CaVariables& c, std::ostream* os) { *os << c.what; }

class CaFiles : public Https, public testing::WithParamInterface<CaVariables> {
 protected:
  std::optional<std::string> file(const std::optional<std::string>& mark) {
    if (!mark || mark->empty()) return mark;
    if (*mark == "CA") return pki_.caFile();
    if (*mark == "UNKNOWN") return pki_.unknownCaFile();
    return certificates_ / "no-such-ca.pem";
  }
};

TEST_P(CaFiles, NameTheTrustedAuthority) {
  const CaVariables& c = GetParam();
  TlsSite site(pki_.issue("site", "IP:127.0.0.1"));
  trust(file(c.curlCaBundle), file(c.sslCertFile));
  Result r = record(site.url());
  if (c.reason.empty()) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir_ / "tests.txtpage-exp.txt"), "<p>old</p>\n\n");
  } else {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tls, CaFiles,
    testing::Values(
        CaVariables{"curl_ca_bundle", "CA", std::nullopt, ""},
        CaVariables{"ssl_cert_file", std::nullopt, "CA", ""},
        CaVariables{"curl_ca_bundle_comes_first", "UNKNOWN", "CA",
                    "unable to get local issuer certificate"},
        CaVariables{"empty_curl_ca_bundle_counts_as_unset", "", "CA", ""},
        CaVariables{"missing_file_is_named", "MISSING", std::nullopt,
                    "no-such-ca.pem (check the CA file named in CURL_CA_BUNDLE or SSL_CERT_FILE)"}),
    [](const testing::TestParamInfo<CaVariables>& param) { return param.param.what; });

TEST_F(Https, ThroughAProxy) {
  using quenda::test::LoopbackProxy;
  if (!LoopbackProxy::available())
    QUENDA_PEER_MISSING() << "no " << LoopbackProxy::kProgram << " (Debian package tinyproxy-bin)";
  LoopbackProxy proxy;
  TlsSite site(pki_.issue("site", "IP:127.0.0.1"));
  trust(pki_.caFile(), std::nullopt);
  quenda::test::ScopedEnvironment viaProxy;
  viaProxy.set("https_proxy", proxy.url())
      .set("no_proxy", std::nullopt)
      .set("NO_PROXY", std::nullopt);
  Result r = record(site.url());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(dir_ / "tests.txtpage-exp.txt"), "<p>old</p>\n\n");
  EXPECT_NE(proxy.logText().find("CONNECT 127.0.0.1:"), std::string::npos) << proxy.logText();
}

// A CA file of the user's is read once per run, with the system's store,
// rather than for every connection: a bundle the size of the system's took
// 30 ms of every replay's span to parse.
TEST_F(Https, AUserCaFileIsReadOncePerRun) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0)
    QUENDA_PEER_MISSING() << "no strace (Debian package strace)";
  TlsSite site(pki_.issue("site", "IP:127.0.0.1"));
  trust(pki_.caFile(), std::nullopt);
  ASSERT_EQ(record(site.url()).exitCode, 0);
  Result r = quenda::test::run(
      "/bin/sh",
      // LeakSanitizer cannot work under ptrace.
      {"-c", "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
             "exec strace -f -qq -o trace -e trace=openat \"$0\" --pauses=none tests.txt 1 5",
       QUENDA_BINARY},
      dir_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lines(readFile(dir_ / "PerformanceMetrics-1.txt")).size(), 5u);
  int opens = 0;
  for (const std::string& line : lines(readFile(dir_ / "trace")))
    if (line.find(pki_.caFile()) != std::string::npos || line.find("/proc/self/fd/") != std::string::npos)
      ++opens;
  // Ours, to join it with the system's store, and libcurl's of the two joined.
  EXPECT_LE(opens, 2) << readFile(dir_ / "trace");
}
