// Plumo: a small reusable form request client. It collects form variables,
// builds a request URL from a base URL, a page path and the form-encoded
// variables, opens it through the internet layer and reads the reply into a
// buffer that the caller owns.
#ifndef QUENDA_FORMCLIENT_PLUMO_H_
#define QUENDA_FORMCLIENT_PLUMO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet.h"
#include "platform/types.h"

namespace wirekit {

/// The error of the form request client: a plain value holding one message.
/// Deliberately not a std::exception, so that a handler of the standard
/// family lets it pass.
class PlumoException {
 public:
  explicit PlumoException(const char* message) : message_(message) {}

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

/// Whether `url` holds a query: a "?" before any "#".
bool holdsQuery(std::string_view url);

class Plumo {
 public:
  /// How many failed reads in a row make readReply give up.
  static constexpr int kFailedReadLimit = 3;

  Plumo() = default;
  ~Plumo();
  Plumo(const Plumo&) = delete;
  Plumo& operator=(const Plumo&) = delete;

  void setBaseUrl(const char* url) { baseUrl_ = url; }
  std::string baseUrl() const { return baseUrl_; }
  void setPagePath(const char* path) { pagePath_ = path; }
  std::string pagePath() const { return pagePath_; }

  /// Adds a form variable; throws "Duplicate variable name - " + name when the
  /// name is already there, ASCII letter case ignored.
  void addVariable(const char* name, const char* value);
  bool hasVariable(const char* name) const;
  /// Throws "Variable not found - " + name when the name is not there.
  std::string variableValue(const char* name) const;

  /// What a request may carry beyond a GET of the form variables; without
  /// these submit makes that GET and adds no header. `method` is "GET" (the
  /// default) or "POST". A POST goes to the base URL and page path, with no
  /// "?", and carries the form-encoded variables as an
  /// application/x-www-form-urlencoded body, or the bytes of setBody as they
  /// are (then with the Content-Type of its headers, if any).
  void setMethod(const char* method) { method_ = method; }
  /// An extra request header, "Name: value".
  void addHeader(const char* line) { headers_.emplace_back(line); }
  void setBody(std::string bytes) {
    body_ = std::move(bytes);
    sharedBody_.reset();
    hasBody_ = true;
  }
  /// The same for bytes that others hold too (a body file's, which every
  /// request of a run sends): shared, not copied.
  void setBody(std::shared_ptr<const std::string> bytes) {
    sharedBody_ = std::move(bytes);
    body_.clear();
    hasBody_ = true;
  }

  /// Builds the request URL (the base URL, the page path, then for a GET "?"
  /// and the variables joined by "&", or "&" and them when the URL holds a
  /// query already) and opens it; throws "Error:- InternetOpen()" or
  /// "Error:- InternetOpenUrl()".
  void submit();

  /// Reads the reply into `buffer`, which holds at least capacity + 1 bytes:
  /// at most `capacity` bytes, every byte kept, then a zero byte. False when
  /// kFailedReadLimit reads in a row failed; the buffer then holds the empty
  /// text. A capacity of 0 or less reads nothing and gives the empty text.
  /// Throws "No request made to server !" without a
  /// successful submit and "Buffer overflow !" when a read reports more than
  /// it was asked for.
  bool readReply(char* buffer, int capacity);

  /// The number of bytes of the last reply that readReply put in the buffer;
  /// a reply may hold zero bytes, so the text's own end does not tell.
  std::size_t replyLength() const { return replyLength_; }

  /// After a successful submit: the final response's status, URL and
  /// headers, and the network library's phases of the transfer so far.
  /// False without an open request.
  bool responseHead(quenda::platform::ResponseHead& head) const;
  bool transferPhases(quenda::platform::TransferPhases& phases) const;
  /// Reads the reply on from where readReply stopped, to its end, and drops
  /// it: `bytes` counts what came past the capacity. False when the
  /// transfer failed on the way; without an open request, nothing is read.
  bool skipRest(std::uint64_t& bytes);

 private:
  void closeHandles();

  std::vector<std::string> names_;
  std::vector<std::string> values_;
  std::string baseUrl_;
  std::string pagePath_;
  std::string method_ = "GET";
  std::vector<std::string> headers_;
  std::string body_;
  std::shared_ptr<const std::string> sharedBody_;  // in body_'s place when set
  bool hasBody_ = false;
  quenda::platform::HINTERNET internet_ = nullptr;
  quenda::platform::HINTERNET url_ = nullptr;
  quenda::platform::DWORD readCount_ = 0;
  std::size_t replyLength_ = 0;
};

}  // namespace wirekit

#endif  // QUENDA_FORMCLIENT_PLUMO_H_
