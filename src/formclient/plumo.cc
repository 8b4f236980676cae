#include "formclient/plumo.h"

#include "formclient/form_coding.h"
#include "platform/internet.h"
#include "util/text.h"

namespace wirekit {

using quenda::platform::DWORD;
using quenda::platform::HINTERNET;
using quenda::platform::HttpOpenRequestA;
using quenda::platform::HttpSendRequestA;
using quenda::platform::InternetCloseHandle;
using quenda::platform::InternetOpenA;
using quenda::platform::InternetOpenUrlA;
using quenda::platform::InternetReadFile;
using quenda::platform::INTERNET_FLAG_RELOAD;
using quenda::platform::INTERNET_OPEN_TYPE_PRECONFIG;

namespace {

constexpr char kUserAgent[] = "Plumo 1";

}  // namespace

bool holdsQuery(std::string_view url) {
  const std::size_t mark = url.find('?');
  return mark != std::string_view::npos && mark < url.find('#');
}

Plumo::~Plumo() { closeHandles(); }

// The internet handle goes first, the URL handle opened on it second; the
// layer allows that order.
void Plumo::closeHandles() {
  if (internet_ != nullptr) InternetCloseHandle(internet_);
  internet_ = nullptr;
  if (url_ != nullptr) InternetCloseHandle(url_);
  url_ = nullptr;
}

void Plumo::addVariable(const char* name, const char* value) {
  if (hasVariable(name))
    throw PlumoException(("Duplicate variable name - " + std::string(name)).c_str());
  names_.emplace_back(name);
  values_.emplace_back(value);
}

bool Plumo::hasVariable(const char* name) const {
  for (const std::string& entry : names_) {
    if (quenda::equalsIgnoringAsciiCase(entry, name)) return true;
  }
  return false;
}

std::string Plumo::variableValue(const char* name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (quenda::equalsIgnoringAsciiCase(names_[i], name)) return values_[i];
  }
  throw PlumoException(("Variable not found - " + std::string(name)).c_str());
}

void Plumo::submit() {
  // The whole request is built before any handle is opened, so a failure
  // while building it leaves the object as it was.
  std::string form;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i != 0) form += '&';
    form += encodeFormText(names_[i]);
    form += '=';
    form += encodeFormText(values_[i]);
  }
  const bool post = method_ == "POST";
  std::string url;
  url.reserve(baseUrl_.size() + pagePath_.size() + 1 + form.size());
  url.append(baseUrl_).append(pagePath_);
  // A URL that holds a query already is sent as written, the variables
  // after an "&": a "?" behind it would land in the last query value.
  if (!post) {
    if (!holdsQuery(url))
      url.append(1, '?').append(form);
    else if (!form.empty())
      url.append(1, '&').append(form);
  }
  std::string headers;
  bool hasContentType = false;
  for (const std::string& line : headers_) {
    headers += line + "\r\n";
    if (quenda::startsWithIgnoringAsciiCase(line, "Content-Type:")) hasContentType = true;
  }
  if (post && !hasBody_ && !hasContentType)
    headers += "Content-Type: application/x-www-form-urlencoded\r\n";

  // A second submit replaces the earlier request, which is then of no use.
  closeHandles();

  internet_ = InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (internet_ == nullptr) throw PlumoException("Error:- InternetOpen()");
  // On failure the internet handle stays held and is closed with the object.
  if (method_ == "GET") {
    url_ = InternetOpenUrlA(internet_, url.c_str(), headers.empty() ? nullptr : headers.c_str(),
                            static_cast<DWORD>(headers.size()), INTERNET_FLAG_RELOAD, 0);
  } else {
    HINTERNET request =
        HttpOpenRequestA(internet_, method_.c_str(), url.c_str(), INTERNET_FLAG_RELOAD, 0);
    const std::string& body = !hasBody_ ? form : sharedBody_ ? *sharedBody_ : body_;
    if (request != nullptr &&
        !HttpSendRequestA(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                          body.data(), static_cast<DWORD>(body.size()))) {
      InternetCloseHandle(request);
      request = nullptr;
    }
    url_ = request;
  }
  if (url_ == nullptr) throw PlumoException("Error:- InternetOpenUrl()");
}

bool Plumo::responseHead(quenda::platform::ResponseHead& head) const {
  return url_ != nullptr && quenda::platform::internetResponseHead(url_, head);
}

bool Plumo::transferPhases(quenda::platform::TransferPhases& phases) const {
  return url_ != nullptr && quenda::platform::internetTransferPhases(url_, phases);
}

bool Plumo::skipRest(std::uint64_t& bytes) {
  bytes = 0;
  return url_ == nullptr || quenda::platform::internetSkipBody(url_, bytes);
}

bool Plumo::readReply(char* buffer, int capacity) {
  if (url_ == nullptr) throw PlumoException("No request made to server !");
  replyLength_ = 0;

  // Each read asks for all the room that is left, so the reply can never
  // outgrow the capacity, and lands right behind the bytes before it: the
  // reply is assembled in place, every byte kept, zero bytes included (where
  // chunks fall depends on the network, and the reply must not).
  int total = 0;
  int failedInARow = 0;
  while (total < capacity) {
    int room = capacity - total;
    if (!InternetReadFile(url_, buffer + total, static_cast<DWORD>(room), &readCount_)) {
      if (++failedInARow == kFailedReadLimit) {
        buffer[0] = '\0';
        return false;
      }
      continue;
    }
    failedInARow = 0;
    if (readCount_ > static_cast<DWORD>(room)) throw PlumoException("Buffer overflow !");
    if (readCount_ == 0) break;
    total += static_cast<int>(readCount_);
  }

  buffer[total] = '\0';
  replyLength_ = static_cast<std::size_t>(total);
  return true;
}

}  // namespace wirekit
