// The TLS variant of the loopback test server, and the certificates it
// serves, made at test time with the openssl command in a directory of the
// test's own. Header only; link quenda_loopback_server.
//
//   quenda::test::TestCertificates pki(dir);
//   quenda::test::LoopbackTlsServer server(pki.issue("site", "IP:127.0.0.1"));
//   server.http().Get("/x", handler);
//   server.start();
//   fetch(server.url("/x"));  // https://127.0.0.1:PORT/x; trust pki.caFile()
#ifndef QUENDA_TESTS_LOOPBACK_TLS_SERVER_H_
#define QUENDA_TESTS_LOOPBACK_TLS_SERVER_H_

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/loopback_http_server.h"

namespace quenda::test {

/// A server certificate and its private key, as PEM files.
struct ServerCertificate {
  std::string certificate;
  std::string key;
};

// A private certificate authority and the server certificates it issues, all
// as files in `dir`. A second authority that no client is told about issues
// the certificates that must not be trusted.
class TestCertificates {
 public:
  enum class Issuer { kPrivateCa, kUnknownCa };
  enum class Validity { kCurrent, kExpired };

  explicit TestCertificates(std::string dir) : dir_(std::move(dir)) {
    if (dir_.find('\'') != std::string::npos)
      throw std::runtime_error("certificate directory with a quote: " + dir_);
    write("openssl.cnf", kConfig);
    write("index.txt", "");
    write("serial", "01\n");
    makeAuthority("ca", "Quenda test CA");
    makeAuthority("unknown-ca", "Quenda unknown CA");
  }

  /// The private authority's certificate: the file a client is told to trust.
  std::string caFile() const { return path("ca.pem"); }
  /// The certificate of the authority that nobody trusts.
  std::string unknownCaFile() const { return path("unknown-ca.pem"); }

  /// Issues a server certificate for `subjectAltName` (e.g. "IP:127.0.0.1",
  /// "DNS:host.test"); an expired one was valid for a day in 2020.
  ServerCertificate issue(const std::string& name, const std::string& subjectAltName,
                          Issuer issuer = Issuer::kPrivateCa,
                          Validity validity = Validity::kCurrent) const {
    const std::string ca = issuer == Issuer::kPrivateCa ? "ca" : "unknown-ca";
    write(name + ".ext",
          "[server]\nbasicConstraints = CA:false\nkeyUsage = critical,digitalSignature\n"
          "extendedKeyUsage = serverAuth\nsubjectAltName = " +
              subjectAltName + "\n");
    openssl("req -config openssl.cnf -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -keyout " +
            name + ".key -out " + name + ".csr -subj /CN=" + name);
    const std::string dates = validity == Validity::kCurrent
                                  ? "-days 2"
                                  : "-startdate 20200101000000Z -enddate 20200102000000Z";
    openssl("ca -batch -config openssl.cnf -notext -cert " + ca + ".pem -keyfile " + ca +
            ".key -in " + name + ".csr -out " + name + ".pem " + dates + " -extfile " + name +
            ".ext -extensions server");
    return {path(name + ".pem"), path(name + ".key")};
  }

 private:
  // Only what `req` and `ca` need, so that the system's openssl.cnf plays no
  // part.
  static constexpr const char* kConfig =
      "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Quenda test\n"
      "[authority]\nbasicConstraints = critical,CA:true\nkeyUsage = critical,keyCertSign,cRLSign\n"
      "subjectKeyIdentifier = hash\n"
      "[ca]\ndefault_ca = test_ca\n"
      "[test_ca]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
      "policy = any\nunique_subject = no\n[any]\ncommonName = supplied\n";

  void makeAuthority(const std::string& name, const std::string& commonName) const {
    openssl(
        "req -config openssl.cnf -x509 -extensions authority -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -noenc -days 2 -keyout " +
        name + ".key -out " + name + ".pem -subj '/CN=" + commonName + "'");
  }

  void openssl(const std::string& arguments) const {
    const std::string command = "cd '" + dir_ + "' && openssl " + arguments + " >>openssl.log 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::ifstream log(path("openssl.log"));
      std::ostringstream text;
      text << log.rdbuf();
      throw std::runtime_error("openssl " + arguments + " failed:\n" + text.str());
    }
  }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path(name));
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// The loopback server speaking HTTPS with `certificate`.
class LoopbackTlsServer : public LoopbackHttpServer {
 public:
  explicit LoopbackTlsServer(const ServerCertificate& certificate)
      : LoopbackHttpServer(makeServer(certificate), "https") {}

 private:
  static std::unique_ptr<httplib::Server> makeServer(const ServerCertificate& certificate) {
    auto server = std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(),
                                                       certificate.key.c_str());
    if (!server->is_valid())
      throw std::runtime_error("cannot load the certificate " + certificate.certificate);
    return server;
  }
};

}  // namespace quenda::test

#endif  // QUENDA_TESTS_LOOPBACK_TLS_SERVER_H_
