// The internet client layer of platform/internet.h on libcurl's multi
// interface.
//
// Each URL handle drives one easy handle inside a multi handle. The process
// keeps these handles once made and hands them to the next URL handle, reset
// to libcurl's defaults, so that what libcurl keeps of its local work (the
// parsed CA store, the handles' own set-up) is done once per run. Nothing of
// the network is shared: every request makes a connection of its own, closed
// when it ends, and looks its host name up afresh. The
// transfer runs only while the caller is inside one of our calls: the open
// drives it until the final response's headers are in, each read drives it
// until some body bytes are buffered. The body goes through a fixed buffer per
// URL handle; when it is full the write callback pauses the transfer, which
// stops libcurl reading from the socket, so memory stays bounded whatever the
// size of the reply and closing a handle abandons the rest of it.
#include "platform/internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/url_check.h"
#include "util/fd.h"
#include "util/read_file.h"
#include "util/secrets.h"
#include "util/text.h"

namespace quenda::platform {
namespace {

constexpr long kConnectTimeoutMillis = 60'000;
constexpr long kStallSeconds = 30;
constexpr long kMaxRedirects = 10;
// How long one wait for socket activity lasts before the transfer is driven
// again; libcurl's own timers shorten it when they are due sooner.
constexpr int kPollMillis = 1000;
// Four of libcurl's largest write chunks: the write callback can take several
// chunks before the transfer has to pause, and a read can hand over many.
constexpr std::size_t kBodyBufferSize = 4 * CURL_MAX_WRITE_SIZE;

std::atomic<long> connectTimeoutMillis{kConnectTimeoutMillis};
std::atomic<long> stallSeconds{kStallSeconds};

thread_local std::string lastError;

// The one cookie store of the process once enableCookieStore() was called;
// null before, when no cookie is kept. It outlives every easy handle, so
// whatever becomes of the handles between fetches the cookies stay.
CURLSH* cookieStore = nullptr;

// Whether requests ask for the codings libcurl decodes and get the body
// decoded (enableContentDecoding); set before the first request.
bool decodeContent = false;

// Tells the two kinds of handle apart behind the one opaque handle type.
enum class Kind : std::uint32_t { kSession = 0x53455353u, kUrl = 0x55524c48u };

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  Kind kind;
};

// The memory of the last handle of a kind that was closed, for the next one
// opened: a program opens a session and a request for every fetch and closes
// them before the next, so that one block of each kind serves the whole run.
template <typename Object>
struct KeptBlock {
  static void* operator new(std::size_t size) {
    if (size == sizeof(Object))
      if (void* kept = spare.exchange(nullptr)) return kept;
    return ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) {
    void* none = nullptr;
    if (size != sizeof(Object) || !spare.compare_exchange_strong(none, block))
      ::operator delete(block);
  }
  static inline std::atomic<void*> spare{nullptr};
};

struct Session : Handle, KeptBlock<Session> {
  Session() : Handle(Kind::kSession) {}
  bool hasAgent = false;
  std::string agent;
};

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlRequest;

// A URL's origin: scheme, host and port, the default port filled in, as
// libcurl reads them.
struct Origin {
  std::string scheme, host, port;
};

// A share of name lookups alone; null when libcurl cannot make one.
CURLSH* newLookupShare() {
  CURLSH* share = curl_share_init();
  if (share != nullptr && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    curl_share_cleanup(share);
    share = nullptr;
  }
  return share;
}

// The libcurl handles of one transfer at a time: an easy handle and the
// multi handle that drives it. The easy handle is cleaned up before the
// multi handle that holds its caches, and both before the share.
struct Transfer {
  // The cache of name lookups that the easy handle uses, in a share rather
  // than the multi handle's. Every request looks its host up afresh
  // (CURLOPT_DNS_CACHE_TIMEOUT 0), so the cache keeps nothing from one
  // request to the next either way; but libcurl walks every slot of the
  // cache's table at each lookup, and a share's table is a third the size
  // of a multi handle's. With the cookie store its share holds them.
  std::unique_ptr<CURLSH, ShareCleanup> lookups{newLookupShare()};
  std::unique_ptr<CURLM, MultiCleanup> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyCleanup> easy{curl_easy_init()};
  // Sent only on a request that goes to a proxy (an http one, or the CONNECT
  // of an https one): no proxy cache answers in the server's place.
  std::unique_ptr<curl_slist, SlistFree> proxyHeaders;

  // What the easy handle is set up for, when the last request left it with
  // the options that configure() sets and no other: the next request with
  // the same setup then sets only its own options again.
  struct Setup {
    bool hasAgent = false;
    std::string agent;
    long connectMillis = 0;
    long stallSeconds = 0;
    bool decode = false;
    bool operator==(const Setup&) const = default;
  };
  std::optional<Setup> setup;
  // The setup's User-Agent as a header line; empty without one, or for one
  // that asks for codings, which libcurl puts between the two.
  std::string agentLine;

  // The request that uses these handles now. libcurl's callbacks reach it,
  // and libcurl writes its error text, through the transfer, which the easy
  // handle is given once with its setup rather than for every request.
  UrlRequest* current = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  // What the easy handle holds of the last request's own options, so that
  // the next sets only those that differ: a run's replays of a test ask for
  // the same URL again and again.
  std::string url;
  bool cookiesSet = false;   // CURLOPT_COOKIE holds a request's cookies
  long followLocation = -1;  // CURLOPT_FOLLOWLOCATION as last set; -1 unknown
  bool direct = false;       // CURLOPT_PROXY and CURLOPT_NOPROXY are "" (setProxyOptions)
  bool agentOption = false;  // CURLOPT_USERAGENT holds the setup's agent (setAgentOption)

  // What guardHeaders found in the last caller's header text: the same text
  // under the same secrets holds the same guarded lines.
  struct Guarded {
    bool valid = false;
    std::string source;
    std::uint64_t secrets = 0;  // secretsRevision() when it was found
    bool followsItself = false;
    std::string open;  // the lines that may go to any origin
  };
  Guarded guarded;

  // The header lines of the current request's responses, up to the end of
  // the final one's, as they came: they tell whether the headers differ
  // from an earlier reply's without asking libcurl for each of them. Kept
  // here for its storage, which the next request reuses.
  std::string headerBytes;

  // A request header list, and the caller's headers and kind of request it
  // was made from: a run's replays send the same headers again and again,
  // and take the list as it is.
  struct HeaderList {
    std::unique_ptr<curl_slist, SlistFree> list;
    std::string source;
    bool forPost = false;
    bool withStore = false;  // made with the cookie store on
    std::string agent;       // the session's User-Agent line it begins with (agentLine), or ""
    std::string cookies;     // the values of its Cookie lines
  };
  // The list the easy handle was last given, and the one before it: a
  // request that follows itself to another origin and back sends two lists
  // in turn, and each replay takes both as they are.
  HeaderList givenHeaders, asideHeaders;

  // The reply body's buffer of the requests that use these handles.
  std::unique_ptr<char[]> body = std::make_unique_for_overwrite<char[]>(kBodyBufferSize);

  bool usable() const { return multi && easy && body; }
};

// The run's transfers not in use. A program makes one request at a time and so
// keeps one set of handles for its whole run; a caller with several URL
// handles open at once gets a set for each.
class TransferPool {
 public:
  ~TransferPool() { delete spare_.load(); }

  std::unique_ptr<Transfer> take() {
    // One request at a time, the usual case: the set kept aside, without
    // the lock.
    if (Transfer* kept = spare_.exchange(nullptr)) return std::unique_ptr<Transfer>(kept);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Transfer> transfer = std::move(idle_.back());
        idle_.pop_back();
        return transfer;
      }
    }
    return std::make_unique<Transfer>();
  }

  void give(std::unique_ptr<Transfer> transfer) {
    if (!transfer || !transfer->usable()) return;
    Transfer* none = nullptr;
    if (spare_.compare_exchange_strong(none, transfer.get())) {
      transfer.release();
      return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    idle_.push_back(std::move(transfer));
  }

 private:
  std::atomic<Transfer*> spare_{nullptr};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> idle_;
};

TransferPool& transfers() {
  static TransferPool pool;
  return pool;
}

// One GET and its reply body. It copies what it needs from its session, so
// the session may be closed first.
struct UrlRequest : Handle, KeptBlock<UrlRequest> {
  UrlRequest() : Handle(Kind::kUrl) {
    transfer->current = this;
    errorText[0] = '\0';
  }
  // The easy handle leaves the multi handle, which closes the request's
  // connection, before the handles go back to the pool.
  ~UrlRequest() {
    if (transfer && added) curl_multi_remove_handle(transfer->multi.get(), transfer->easy.get());
    if (transfer) transfer->current = nullptr;
    transfers().give(std::move(transfer));
  }
  UrlRequest(const UrlRequest&) = delete;
  UrlRequest& operator=(const UrlRequest&) = delete;

  CURL* easy() const { return transfer->easy.get(); }
  CURLM* multi() const { return transfer->multi.get(); }

  std::unique_ptr<Transfer> transfer = transfers().take();
  bool added = false;  // the easy handle is in the multi handle
  bool post = false;   // a POST of HttpOpenRequestA
  bool sent = false;   // HttpSendRequestA was called
  // The values of the caller's Cookie lines, which go in the store's one
  // Cookie header (CURLOPT_COOKIE); empty for none.
  std::string cookies;
  // libcurl's words for a failure of this request (CURL_ERROR_SIZE bytes).
  char* const errorText = transfer->errorText;

  // Body bytes received and not yet read: buffer[begin, end).
  char* const buffer = transfer->body.get();
  std::size_t begin = 0;
  std::size_t end = 0;
  bool paused = false;

  // The final response's headers have all arrived, and its status as libcurl
  // read it then.
  bool headersDone = false;
  long status = 0;
  // Body bytes handed to the caller so far.
  std::uint64_t delivered = 0;
  // The rest of the body is read and dropped where libcurl hands it over
  // (internetSkipBody); `skipped` counts it.
  bool skipping = false;
  std::uint64_t skipped = 0;

  bool done = false;
  CURLcode result = CURLE_OK;

  // A request with a header that must not leave the test URL's origin (one
  // that holds a secret of the run, or an Authorization or Cookie of the
  // caller's) follows its redirects itself, since libcurl would send such a
  // header to any host but the last two: see followRedirect().
  bool followsItself = false;
  std::string allHeaders;   // the caller's header lines
  std::string openHeaders;  // those of them that may go to any origin
  bool sendsAll = true;     // the handle's list holds every line
  // The origin that the guarded lines belong to, the first request's, read
  // at the first redirect; firstKnown when libcurl could read it.
  std::optional<Origin> firstOrigin;
  bool firstKnown = false;
  bool redirecting = false;  // the response is a redirect to follow: no body of ours
  long ownRedirects = 0;
  TransferPhases earlier;   // of the requests of the chain before this one

  std::size_t buffered() const { return end - begin; }
  std::size_t room() const { return kBodyBufferSize - buffered(); }
};

void setLastError(std::string text) { lastError = std::move(text); }

// What the user can do about a failure that libcurl's words leave open, as
// libcurl tells it; empty when there is nothing to add.
std::string failureHint(const UrlRequest& request, CURLcode code) {
  // An https request through an HTTP proxy asks for a tunnel.
  long connectCode = 0;
  if (curl_easy_getinfo(request.easy(), CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
      connectCode >= 300) {
    if (connectCode == 407) {
      return " (the proxy wants credentials: give them in the proxy variable, "
             "http://user:password@proxy:port)";
    }
    return " (the proxy refused to open a tunnel to the server: allow CONNECT to the URL's "
           "port in the proxy, or list the host in no_proxy)";
  }
  if (code == CURLE_SSL_CACERT_BADFILE) {
    return " (check the CA file named in CURL_CA_BUNDLE or SSL_CERT_FILE)";
  }
  // OpenSSL's verify results for a certificate whose issuer is not trusted:
  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, _DEPTH_ZERO_SELF_SIGNED_CERT,
  // _SELF_SIGNED_CERT_IN_CHAIN and _UNABLE_TO_GET_ISSUER_CERT_LOCALLY.
  long verifyResult = 0;
  if (code == CURLE_PEER_FAILED_VERIFICATION &&
      curl_easy_getinfo(request.easy(), CURLINFO_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK &&
      (verifyResult == 2 || verifyResult == 18 || verifyResult == 19 || verifyResult == 20)) {
    return " (for a server whose certificate a private CA issued, name the CA's certificate "
           "file in CURL_CA_BUNDLE or SSL_CERT_FILE)";
  }
  return {};
}

void setLastError(const UrlRequest& request, CURLcode code) {
  // libcurl 7.88 fails a header line longer than CURL_MAX_HTTP_HEADER with
  // CURLE_OUT_OF_MEMORY and no text of its own; before the headers have
  // ended that is what it means, not a lack of memory.
  if (code == CURLE_OUT_OF_MEMORY && !request.headersDone) {
    std::string text = "The reply's headers are too large: a header line of more than " +
                       std::to_string(CURL_MAX_HTTP_HEADER / 1024) +
                       " KB is more than the network library takes";
    if (request.errorText[0] != '\0') text += std::string(" (") + request.errorText + ")";
    setLastError(text + ".");
    return;
  }
  if (request.errorText[0] != '\0') {
    setLastError(request.errorText);
  } else {
    setLastError(curl_easy_strerror(code));
  }
  lastError += failureHint(request, code);
}

bool initCurl() {
  static std::once_flag once;
  static CURLcode initResult = CURLE_OK;
  std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return initResult == CURLE_OK;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& request = *static_cast<Transfer*>(user)->current;
  const std::size_t length = size * count;
  if (request.redirecting) return length;
  request.headersDone = true;
  if (request.skipping) {
    request.skipped += length;
    return length;
  }
  if (length > request.room()) {
    // libcurl keeps this chunk and offers it again once we resume.
    request.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (length > kBodyBufferSize - request.end) {
    std::memmove(request.buffer, request.buffer + request.begin, request.buffered());
    request.end -= request.begin;
    request.begin = 0;
  }
  std::memcpy(request.buffer + request.end, data, length);
  request.end += length;
  return length;
}

// Tells when the final response's headers have ended. At the blank line
// after a response's headers libcurl is asked for the status it parsed and
// for the response's Location header; the response is the final one unless
// it is informational (1xx) or a redirect that libcurl goes on to follow: a
// 3xx with a Location that is not empty (libcurl ignores an empty one and
// ends there). A redirect that libcurl then refuses (too many, another
// scheme) ends the transfer with an error, which the open reports.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  auto& request = *transfer.current;
  const std::size_t length = size * count;
  if (request.headersDone) return length;  // trailers of a chunked body
  transfer.headerBytes.append(data, length);
  // Only the blank line after a response's headers tells more.
  if (length == 0 || length > 2 || data[length - 1] != '\n' || (length == 2 && data[0] != '\r'))
    return length;
  long status = 0;
  curl_easy_getinfo(request.easy(), CURLINFO_RESPONSE_CODE, &status);
  const bool informational = status >= 100 && status < 200;
  bool followed = false;
  if (status >= 300 && status < 400) {
    curl_header* location = nullptr;
    // libcurl 7.88 leaves the carriage return in an empty header's value;
    // its own redirect logic trims the value, so white space alone is empty.
    followed = curl_easy_header(request.easy(), "Location", 0, CURLH_HEADER, -1, &location) ==
                   CURLHE_OK &&
               location->value != nullptr &&
               std::string_view(location->value).find_first_not_of(" \t\r\n") != std::string_view::npos;
  }
  // Its body is read to its end, as libcurl reads a redirect's, and dropped;
  // then start() follows it.
  if (followed && request.followsItself) request.redirecting = true;
  if (!informational && !followed) {
    request.headersDone = true;
    request.status = status;
  }
  return length;
}

// Lets libcurl make progress without waiting, and notes the end of the
// transfer.
void perform(UrlRequest& request) {
  int running = 0;
  const CURLMcode code = curl_multi_perform(request.multi(), &running);
  if (code != CURLM_OK && !request.done) {
    request.done = true;
    request.result = CURLE_RECV_ERROR;
    std::snprintf(request.errorText, CURL_ERROR_SIZE, "%s", curl_multi_strerror(code));
    return;
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(request.multi(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == request.easy()) {
      request.done = true;
      request.result = message->data.result;
    }
  }
}

// Drives the transfer until `ready` holds or it has ended, blocking in
// curl_multi_poll in between.
template <typename Ready>
void driveUntil(UrlRequest& request, Ready ready) {
  // A transfer that has ended has nothing more to give.
  if (request.done) return;
  perform(request);
  while (!ready() && !request.done) {
    int events = 0;
    if (curl_multi_poll(request.multi(), nullptr, 0, kPollMillis, &events) != CURLM_OK) {
      request.done = true;
      request.result = CURLE_RECV_ERROR;
      std::snprintf(request.errorText, CURL_ERROR_SIZE, "%s",
                    "Waiting for the network failed.");
      return;
    }
    perform(request);
  }
}

void resumeIfRoom(UrlRequest& request) {
  if (!request.paused || request.done || request.room() < CURL_MAX_WRITE_SIZE) return;
  request.paused = false;
  // May call onBody at once with the chunk that libcurl held back.
  const CURLcode code = curl_easy_pause(request.easy(), CURLPAUSE_CONT);
  if (code != CURLE_OK) {
    request.done = true;
    request.result = code;
  }
}

// The CA file that the user adds to the trusted ones, named as for curl's
// command line tool: CURL_CA_BUNDLE, or else SSL_CERT_FILE; an empty value
// counts as unset. Null when neither names one.
const char* extraCaFile() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// The cookies of the caller's Cookie lines, for the store's Cookie header.
bool setCookies(UrlRequest& request) {
  if (request.cookies.empty()) return true;
  request.transfer->cookiesSet = true;
  if (curl_easy_setopt(request.easy(), CURLOPT_COOKIE, request.cookies.c_str()) == CURLE_OK)
    return true;
  setLastError("The request could not be set up.");
  return false;
}

// The session's User-Agent as the first line of a request's header list, or
// empty where it must stay libcurl's (CURLOPT_USERAGENT). libcurl formats
// its own User-Agent line twice over, byte by byte, for every request; a
// line of the list it sends as it stands, in the same place: right after
// the Host and the credentials of the URL, where nothing else of libcurl's
// comes between it and the list's lines unless the request goes through a
// proxy (Proxy-Connection), asks for codings (Accept-Encoding) or carries
// the cookie store's cookies. So the same bytes go out, for less.
const std::string& agentLine(const Transfer& transfer) {
  static const std::string none;
  if (transfer.agentLine.empty() || !transfer.direct || cookieStore != nullptr) return none;
  return transfer.agentLine;
}

// The request's header list: the caller's lines, "Name: value" separated by
// "\r\n", then what takes libcurl's own additions away. Its default Accept
// goes unless the caller gave one; so does the Expect of a POST, which would
// hold the body back for a round trip. The session's User-Agent comes first
// where agentLine() gives it, unless the caller gave one. A line that is not
// a header is refused by its number, never by its text, which may hold a
// credential.
bool setHeaders(UrlRequest& request, const char* headers, DWORD length) {
  std::string_view text;
  if (headers != nullptr) {
    text = length == kHeadersZeroTerminated ? std::string_view(headers)
                                            : std::string_view(headers, length);
  }
  Transfer& transfer = *request.transfer;
  const std::string& agent = agentLine(transfer);
  const auto madeFor = [&](const Transfer::HeaderList& made) {
    return made.list && made.forPost == request.post &&
           made.withStore == (cookieStore != nullptr) && made.agent == agent &&
           made.source == text;
  };
  // The easy handle has the list already.
  if (madeFor(transfer.givenHeaders)) {
    request.cookies = transfer.givenHeaders.cookies;
    return setCookies(request);
  }
  if (madeFor(transfer.asideHeaders)) {
    if (curl_easy_setopt(request.easy(), CURLOPT_HTTPHEADER,
                         transfer.asideHeaders.list.get()) != CURLE_OK) {
      setLastError("The request could not be set up.");
      return false;
    }
    std::swap(transfer.givenHeaders, transfer.asideHeaders);
    request.cookies = transfer.givenHeaders.cookies;
    return setCookies(request);
  }
  std::unique_ptr<curl_slist, SlistFree> list;
  const auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  bool hasAccept = false, hasAgent = false;
  std::vector<std::string> lines;  // for the list, after the User-Agent
  int number = 0;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !quenda::isHttpHeaderName(line.substr(0, colon)) ||
        line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      setLastError("Request header line " + std::to_string(number) +
                   " is not of the form \"Name: value\".");
      return false;
    }
    const std::string name(line.substr(0, colon));
    if (quenda::equalsIgnoringAsciiCase(name, "Accept")) hasAccept = true;
    if (quenda::equalsIgnoringAsciiCase(name, "User-Agent")) hasAgent = true;
    // Beside the store a Cookie line of its own would be a second Cookie
    // header: libcurl puts what CURLOPT_COOKIE holds in the store's, after
    // the store's cookies.
    if (cookieStore != nullptr && quenda::equalsIgnoringAsciiCase(name, "Cookie")) {
      std::string_view value = line.substr(colon + 1);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value.empty()) continue;
      if (!request.cookies.empty()) request.cookies += "; ";
      request.cookies += value;
      continue;
    }
    // libcurl drops a header given as "Name:" and sends "Name;" as an empty one.
    std::string value(line.substr(colon + 1));
    if (value.find_first_not_of(" \t") == std::string::npos)
      lines.push_back(name + ";");
    else
      lines.emplace_back(line);
  }
  // The caller's goes in its place, as libcurl's own would.
  if (!hasAgent && !agent.empty() && !append(agent)) return false;
  for (const std::string& line : lines)
    if (!append(line)) return false;
  if (!hasAccept && !append("Accept:")) return false;
  if (request.post && !append("Expect:")) return false;
  if (curl_easy_setopt(request.easy(), CURLOPT_HTTPHEADER, list.get()) != CURLE_OK) {
    // The handle may still hold the list it had.
    setLastError("The request could not be set up.");
    return false;
  }
  transfer.asideHeaders = std::move(transfer.givenHeaders);
  Transfer::HeaderList& given = transfer.givenHeaders;
  given.list = std::move(list);
  given.source.assign(text);
  given.forPost = request.post;
  given.withStore = cookieStore != nullptr;
  given.agent = agent;
  given.cookies = request.cookies;
  return setCookies(request);
}

// Finds the caller's header lines that go to the test URL's origin only: an
// Authorization or a Cookie (libcurl itself keeps those from other hosts
// only when it follows), and any that holds a secret of the run. A request
// with such a line follows its redirects itself; one without leaves them to
// libcurl.
bool guardHeaders(UrlRequest& request, const char* headers, DWORD length) {
  std::string_view text;
  if (headers != nullptr) {
    text = length == kHeadersZeroTerminated ? std::string_view(headers)
                                            : std::string_view(headers, length);
  }
  Transfer::Guarded& guarded = request.transfer->guarded;
  const std::uint64_t secrets = quenda::secretsRevision();
  if (!guarded.valid || guarded.secrets != secrets || guarded.source != text) {
    guarded.valid = false;
    guarded.followsItself = false;
    guarded.open.clear();
    for (std::string_view rest = text; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      std::string_view name = line.substr(0, line.find(':'));
      name = quenda::trimBlanks(name);
      if (quenda::equalsIgnoringAsciiCase(name, "Authorization") ||
          quenda::equalsIgnoringAsciiCase(name, "Cookie") || quenda::holdsSecret(line)) {
        guarded.followsItself = true;
      } else {
        guarded.open.append(line) += '\n';
      }
    }
    guarded.source.assign(text);
    guarded.secrets = secrets;
    guarded.valid = true;
  }
  request.followsItself = guarded.followsItself;
  if (request.followsItself) {
    request.allHeaders.assign(text);
    request.openHeaders = guarded.open;
  }
  const long follow = request.followsItself ? 0L : 1L;
  long& given = request.transfer->followLocation;
  if (given == follow) return true;
  given = -1;
  if (curl_easy_setopt(request.easy(), CURLOPT_FOLLOWLOCATION, follow) != CURLE_OK) {
    setLastError("The request could not be set up.");
    return false;
  }
  given = follow;
  return true;
}

// The origin of `url` into `origin`; false when libcurl cannot read it.
bool originOf(const std::string& url, Origin& origin) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  const auto get = [&parsed](CURLUPart part, std::string& into, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, flags) != CURLUE_OK) return false;
    into.assign(value);
    curl_free(value);
    return true;
  };
  return get(CURLUPART_SCHEME, origin.scheme, 0) && get(CURLUPART_HOST, origin.host, 0) &&
         get(CURLUPART_PORT, origin.port, CURLU_DEFAULT_PORT);
}

// Whether two origins are one (ASCII case ignored in the scheme and host).
bool sameOrigin(const Origin& a, const Origin& b) {
  return quenda::equalsIgnoringAsciiCase(a.scheme, b.scheme) &&
         quenda::equalsIgnoringAsciiCase(a.host, b.host) && a.port == b.port;
}

// Whether `file` is libcurl's own CA file, the system's store, by another
// name: CURL_CA_BUNDLE often names it.
bool isDefaultCaFile(CURL* easy, const char* file) {
  char* defaultFile = nullptr;
  struct stat named {}, system {};
  return curl_easy_getinfo(easy, CURLINFO_CAINFO, &defaultFile) == CURLE_OK &&
         defaultFile != nullptr && ::stat(file, &named) == 0 && ::stat(defaultFile, &system) == 0 &&
         named.st_dev == system.st_dev && named.st_ino == system.st_ino;
}

// The user's CA file and the system's, as one file that libcurl can parse
// once and keep: an unnamed memory file, named for libcurl by its descriptor
// under /proc/self/fd, which lives as long as the process. Empty when either
// cannot be read or the memory file cannot be made or opened by that name;
// the user's file is then used as it is.
std::string caFileWithSystemStore(const char* userFile, const char* systemFile) {
  std::string user, system, error;
  if (!quenda::readFileBytes(userFile, user, error) ||
      !quenda::readFileBytes(systemFile, system, error))
    return {};
  const int fd = ::memfd_create("quenda-ca-file", MFD_CLOEXEC);
  if (fd < 0) return {};
  // A PEM block of the one file must not run into the other's first line.
  const std::string both = user + "\n" + system;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (quenda::writeAll(fd, both) != 0 || ::access(path.c_str(), R_OK) != 0) {
    ::close(fd);
    return {};
  }
  return path;  // the descriptor stays open for the run
}

// The certificates a request trusts. Without a file of the user's (or with
// one that is the system's store itself), the system's store as libcurl's CA
// file has it (on Debian /etc/ssl/certs/ca-certificates.crt, which
// update-ca-certificates writes from the same authorities as the directory
// beside it), and no CA directory: libcurl then keeps the store it parsed
// with the multi handle for the rest of the run, where a CA directory would
// make it parse the whole file again for every connection. A file of the
// user's is trusted with the system's store: both in one file, kept as that
// one is. Should that file not be made, the user's file takes the place of
// libcurl's CA file while libcurl's CA directory stays, so the system's
// authorities are trusted as well, and libcurl parses the user's file for
// every connection.
bool setTrust(CURL* easy) {
  struct Trust {
    const char* file = nullptr;  // null: libcurl's own CA file
    bool keepsDirectory = false;  // libcurl's CA directory stays
  };
  // Decided once: the variables and the files stay as they are for the run.
  static const Trust trust = [easy]() -> Trust {
    const char* file = extraCaFile();
    if (file == nullptr || isDefaultCaFile(easy, file)) return {};
    char* systemFile = nullptr;
    char* systemDirectory = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemFile);
    curl_easy_getinfo(easy, CURLINFO_CAPATH, &systemDirectory);
    // Without a CA directory of libcurl's own the user's file is the whole
    // trust, as it has ever been, and libcurl keeps it as it stands.
    if (systemDirectory == nullptr) return {file, false};
    static const std::string both =
        systemFile != nullptr ? caFileWithSystemStore(file, systemFile) : std::string();
    if (!both.empty()) return {both.c_str(), false};
    return {file, true};
  }();
  bool ok = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, -1L) == CURLE_OK;
  if (trust.file != nullptr) ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, trust.file) == CURLE_OK;
  if (!trust.keepsDirectory) ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  return ok;
}

// Whether the environment names no proxy for the requests: none of the
// variables that libcurl reads a proxy from for http and https is set, not
// even empty. libcurl would read them, and no_proxy, and match the host
// against no_proxy's list, again for every request only to go direct; the
// options say so at once (an empty proxy is none, and an empty no_proxy
// list leaves the environment's unread). As libcurl, a request sees the
// environment as it is then: it is read again when its entries changed
// (setenv, unsetenv and putenv each put an entry in or take one out), told
// by their addresses.
bool noProxyVariables() {
  // The entries when this thread last read it, ended by a null as environ is.
  thread_local std::vector<const char*> seen;
  thread_local bool none = false;
  char** const entries = environ;
  if (entries == nullptr) return true;
  std::size_t count = 0;
  while (entries[count] != nullptr) ++count;
  if (count + 1 == seen.size() &&
      std::memcmp(seen.data(), entries, count * sizeof *entries) == 0)
    return none;
  seen.clear();
  none = true;
  for (char** entry = entries; *entry != nullptr; ++entry) {
    seen.push_back(*entry);
    for (const char* name :
         {"http_proxy=", "https_proxy=", "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY="})
      if (std::strncmp(*entry, name, std::strlen(name)) == 0) none = false;
  }
  seen.push_back(nullptr);
  return none;
}

// Sets CURLOPT_PROXY and CURLOPT_NOPROXY for a request that goes direct when
// the environment names no proxy, and back to libcurl's reading of the
// environment when it names one.
bool setProxyOptions(Transfer& transfer) {
  const bool direct = noProxyVariables();
  if (direct == transfer.direct) return true;
  CURL* easy = transfer.easy.get();
  const char* none = direct ? "" : nullptr;
  // A failure leaves the handle to be set up anew by the next request.
  if (curl_easy_setopt(easy, CURLOPT_PROXY, none) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_NOPROXY, none) != CURLE_OK) {
    transfer.setup.reset();
    return false;
  }
  transfer.direct = direct;
  return true;
}

// The session's User-Agent as libcurl's own (CURLOPT_USERAGENT) where the
// header list does not begin with it (agentLine): libcurl formats the option
// into a line for every request, whether its header list has one or not.
bool setAgentOption(Transfer& transfer) {
  const bool wanted = transfer.setup->hasAgent && agentLine(transfer).empty();
  if (wanted == transfer.agentOption) return true;
  if (curl_easy_setopt(transfer.easy.get(), CURLOPT_USERAGENT,
                       wanted ? transfer.setup->agent.c_str() : nullptr) != CURLE_OK) {
    transfer.setup.reset();
    return false;
  }
  transfer.agentOption = wanted;
  return true;
}

// Sets up the request's easy handle from libcurl's defaults, whatever an
// earlier request set on it. A handle that the last request left as this
// function sets it up, for the same session, keeps those options, and only
// the request's own are set: curl_easy_reset and the setting of every option
// again were a good part of libcurl's work per request.
bool configure(UrlRequest& request, const Session& session, const std::string& url) {
  Transfer& transfer = *request.transfer;
  Transfer::Setup wanted{session.hasAgent, session.agent, connectTimeoutMillis.load(),
                         stallSeconds.load(), decodeContent};
  bool ok = true;
  const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  if (transfer.setup != wanted) {
    transfer.setup.reset();
    // With the cookie store, a new easy handle rather than a reset one: its
    // cookie engine is turned on through a list that curl_easy_reset would
    // lose (a leak per reset), and the CA cache stays with the multi handle
    // anyway. A settled handle keeps its engine, with no list made again.
    if (cookieStore != nullptr) {
      transfer.easy.reset(curl_easy_init());
      if (!transfer.easy) return false;
    } else {
      curl_easy_reset(transfer.easy.get());
    }
    transfer.url.clear();
    transfer.cookiesSet = false;
    transfer.followLocation = -1;
    transfer.direct = false;
    transfer.agentOption = false;
    // The handle has no header list now: setHeaders gives it one, that one
    // again when it was made for the request.
    transfer.asideHeaders = std::move(transfer.givenHeaders);
    transfer.givenHeaders = {};
    if (!transfer.proxyHeaders) {
      transfer.proxyHeaders.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
      if (transfer.proxyHeaders == nullptr ||
          curl_slist_append(transfer.proxyHeaders.get(), "Pragma: no-cache") == nullptr) {
        transfer.proxyHeaders.reset();
        return false;
      }
    }
    CURL* easy = transfer.easy.get();
    if (wanted.decode) {
      // The empty text: every coding this libcurl decodes.
      set(curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""));
      set(curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 1L));
    } else {
      set(curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    }
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
    // Every request as a new visitor's: a connection of its own, closed when
    // the request ends (so neither TCP nor TLS state carries over), and a
    // fresh name lookup, which the duration holds.
    set(curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L));
    set(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
    set(curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
    // Through an HTTP proxy an http request goes to the proxy in absolute
    // form, as proxies expect (a default one allows CONNECT to port 443 only,
    // and a tunnel would cost each replay a round trip more); https goes
    // through a CONNECT tunnel. libcurl 7.88 rebuilds the absolute URL and
    // drops an empty query: the server then gets ".../login", not
    // ".../login?". A request target of our own would keep the "?" but would
    // be sent again on every redirect, so that one difference stays.
    set(curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 0L));
    set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)));
    set(curl_easy_setopt(easy, CURLOPT_PROXYHEADER, transfer.proxyHeaders.get()));
    ok = ok && setTrust(easy);
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, wanted.connectMillis));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, wanted.stallSeconds));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText));
    if (cookieStore != nullptr) {
      // The empty file name turns the cookie engine on without reading a file.
      set(curl_easy_setopt(easy, CURLOPT_SHARE, cookieStore));
      set(curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""));
    } else if (transfer.lookups) {
      set(curl_easy_setopt(easy, CURLOPT_SHARE, transfer.lookups.get()));
    }
    if (!ok) return false;
    transfer.followLocation = 1;
    transfer.agentLine.clear();
    if (wanted.hasAgent && !wanted.agent.empty() && !wanted.decode &&
        wanted.agent.find_first_of("\r\n") == std::string::npos)
      transfer.agentLine = "User-Agent: " + wanted.agent;
    transfer.setup = std::move(wanted);
  }
  // The request's own, where they differ from the last request's. The
  // header list, which every request sets before it is sent, stays: its
  // storage is the transfer's.
  CURL* easy = transfer.easy.get();
  if (transfer.url != url) {
    set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
    if (ok) transfer.url = url;
  }
  // An earlier request's cookies of its own go with it alone.
  if (transfer.cookiesSet) {
    set(curl_easy_setopt(easy, CURLOPT_COOKIE, nullptr));
    transfer.cookiesSet = !ok;
  }
  if (!ok) {
    transfer.setup.reset();
    return false;
  }
  return setProxyOptions(transfer) && setAgentOption(transfer);
}

// A listening socket on 127.0.0.1 of this process's own, for the warm-up's
// TLS start: its connections are never answered.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (accepted >= 0) ::close(accepted);
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether the client has sent something: libcurl sends its TLS hello once
  // it has set up the connection's trust, CA store included.
  bool heardFrom() {
    if (accepted < 0) accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) return false;
    char byte;
    return ::recv(accepted, &byte, 1, MSG_PEEK) > 0;
  }

  int fd = -1;
  int accepted = -1;
  unsigned port = 0;
};

// Starts a TLS connection to a listener of our own and drops it once the
// hello is out, so that libcurl has parsed the CA store and keeps it with the
// multi handle for the requests to come. No byte leaves the machine, and no
// proxy is asked.
void parseTrustStore(UrlRequest& request, const Session& session) {
  Listener listener;
  if (listener.port == 0) return;
  if (!configure(request, session, "https://127.0.0.1:" + std::to_string(listener.port) + "/"))
    return;
  // An option beyond configure()'s: the next request sets the handle up anew.
  request.transfer->setup.reset();
  if (curl_easy_setopt(request.easy(), CURLOPT_NOPROXY, "*") != CURLE_OK ||
      curl_multi_add_handle(request.multi(), request.easy()) != CURLM_OK)
    return;
  request.added = true;
  // libcurl sets up a connection's trust in the first steps of its TLS start;
  // 2 s is ample for a store of any size.
  for (int round = 0; round < 200 && !request.done && !listener.heardFrom(); ++round) {
    perform(request);
    curl_waitfd wait{listener.accepted >= 0 ? listener.accepted : listener.fd, CURL_WAIT_POLLIN, 0};
    int events = 0;
    curl_multi_poll(request.multi(), &wait, 1, 10, &events);
  }
  curl_multi_remove_handle(request.multi(), request.easy());
  request.added = false;
}

}  // namespace

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG || proxy != nullptr || proxyBypass != nullptr ||
      flags != 0) {
    setLastError("Only a blocking session with the system's proxy settings can be opened.");
    return nullptr;
  }
  if (!initCurl()) {
    setLastError("The network library could not be initialised.");
    return nullptr;
  }
  auto session = std::make_unique<Session>();
  if (agent != nullptr) {
    session->hasAgent = true;
    session->agent = agent;
  }
  return session.release();  // owned by the caller's handle until InternetCloseHandle
}

namespace {

// The checks and set-up that every request shares; null with the reason
// kept for internetLastError() when the request cannot be made.
std::unique_ptr<UrlRequest> newRequest(HINTERNET internet, const char* url, bool post) {
  // The reason kept is that of this request, not of an earlier one.
  lastError.clear();
  auto* session = static_cast<Handle*>(internet);
  if (session == nullptr || session->kind != Kind::kSession) {
    setLastError("The session handle is not valid.");
    return nullptr;
  }
  if (url == nullptr) {
    setLastError("The URL is missing.");
    return nullptr;
  }
  // A run fetches its few URLs again and again: the last URL's checks and
  // canonical form serve the next request of the same URL.
  struct CheckedUrl {
    bool valid = false;
    std::string url, problem, canonical;
  };
  thread_local CheckedUrl checked;
  if (!checked.valid || checked.url != url) {
    checked.valid = false;
    checked.url = url;
    checked.problem = quenda::platform::urlProblem(url);
    checked.canonical = checked.problem.empty() ? quenda::platform::canonicalUrl(url) : "";
    checked.valid = true;
  }
  if (!checked.problem.empty()) {
    setLastError(checked.problem);
    return nullptr;
  }

  auto request = std::make_unique<UrlRequest>();
  request->post = post;
  if (!request->transfer->usable() ||
      !configure(*request, *static_cast<Session*>(session), checked.canonical)) {
    setLastError("The request could not be set up.");
    return nullptr;
  }
  return request;
}

// libcurl's clock of the transfer of `easy`.
void readPhases(CURL* easy, TransferPhases& phases) {
  const auto get = [easy](CURLINFO what, int64_t& into) {
    curl_off_t value = 0;
    into = curl_easy_getinfo(easy, what, &value) == CURLE_OK ? static_cast<int64_t>(value) : 0;
  };
  get(CURLINFO_NAMELOOKUP_TIME_T, phases.nameLookup);
  get(CURLINFO_CONNECT_TIME_T, phases.connect);
  get(CURLINFO_APPCONNECT_TIME_T, phases.tls);
  get(CURLINFO_STARTTRANSFER_TIME_T, phases.firstByte);
  get(CURLINFO_TOTAL_TIME_T, phases.total);
}

void addPhases(TransferPhases& sum, const TransferPhases& part) {
  sum.nameLookup += part.nameLookup;
  sum.connect += part.connect;
  sum.tls += part.tls;
  sum.firstByte += part.firstByte;
  sum.total += part.total;
}

// Follows the redirect that ended the last response of a request that
// follows itself, as libcurl follows one: to the target libcurl named, at
// most kMaxRedirects times, a POST as a GET after 301, 302 and 303 and
// with its body after 307 and 308, the chain's phases added up. Every
// header line goes to the first request's origin, only the open ones to
// another. False with the reason kept when it cannot be followed.
bool followRedirect(UrlRequest& r) {
  CURL* easy = r.easy();
  // libcurl, not following, names the target as it would have followed it.
  char* target = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
    setLastError("The redirect's Location is not a URL that can be followed.");
    return false;
  }
  const std::string next = target;
  if (r.ownRedirects >= kMaxRedirects) {
    setLastError("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    return false;
  }
  if (!r.firstOrigin) {
    // Read once for the chain: every redirect of it is told against it.
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    Origin first;
    r.firstKnown = url != nullptr && originOf(url, first);
    r.firstOrigin = std::move(first);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  TransferPhases leg;
  readPhases(easy, leg);
  addPhases(r.earlier, leg);
  curl_multi_remove_handle(r.multi(), easy);
  r.added = false;
  if (r.post && (status == 301 || status == 302 || status == 303)) {
    if (curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) != CURLE_OK) {
      setLastError("The request could not be set up.");
      return false;
    }
    r.post = false;
  }
  Origin nextOrigin;
  const bool home = r.firstKnown && originOf(next, nextOrigin) && sameOrigin(*r.firstOrigin, nextOrigin);
  if (home != r.sendsAll) {
    const std::string& lines = home ? r.allHeaders : r.openHeaders;
    // The Cookie lines that go beside the store's cookies are guarded ones.
    r.cookies.clear();
    const bool cleared = curl_easy_setopt(easy, CURLOPT_COOKIE, nullptr) == CURLE_OK;
    if (cleared) r.transfer->cookiesSet = false;
    if (!cleared || !setHeaders(r, lines.c_str(), static_cast<DWORD>(lines.size()))) return false;
    r.sendsAll = home;
  }
  r.transfer->url.clear();
  if (curl_easy_setopt(easy, CURLOPT_URL, next.c_str()) != CURLE_OK) {
    setLastError("The request could not be set up.");
    return false;
  }
  r.transfer->url = next;
  ++r.ownRedirects;
  r.errorText[0] = '\0';
  r.headersDone = r.done = r.paused = r.redirecting = false;
  r.result = CURLE_OK;
  r.begin = r.end = 0;
  r.delivered = 0;
  if (curl_multi_add_handle(r.multi(), easy) != CURLM_OK) {
    setLastError("The request could not be set up.");
    return false;
  }
  r.added = true;
  return true;
}

// Starts the transfer and drives it until the final response's headers are
// in. False with the reason kept when it failed before them.
bool start(UrlRequest& r) {
  if (curl_multi_add_handle(r.multi(), r.easy()) != CURLM_OK) {
    setLastError("The request could not be set up.");
    return false;
  }
  r.added = true;
  r.transfer->headerBytes.clear();
  driveUntil(r, [&r] { return r.headersDone; });
  while (r.redirecting && r.done && r.result == CURLE_OK) {
    if (!followRedirect(r)) return false;
    driveUntil(r, [&r] { return r.headersDone; });
  }
  // A failure after the headers, even one that came in the same drive, is
  // the read's to report, after the bytes that arrived before it.
  if (!r.headersDone && r.done && r.result != CURLE_OK) {
    setLastError(r, r.result);
    return false;
  }
  return true;
}

}  // namespace

HINTERNET InternetOpenUrlA(HINTERNET internet, const char* url, const char* headers,
                           DWORD headersLength, DWORD /*flags*/, std::uintptr_t /*context*/) {
  std::unique_ptr<UrlRequest> request = newRequest(internet, url, false);
  if (request == nullptr || !setHeaders(*request, headers, headersLength) ||
      !guardHeaders(*request, headers, headersLength) || !start(*request))
    return nullptr;
  return request.release();  // owned by the caller's handle until InternetCloseHandle
}

HINTERNET HttpOpenRequestA(HINTERNET internet, const char* verb, const char* url, DWORD /*flags*/,
                           std::uintptr_t /*context*/) {
  const std::string_view method = verb != nullptr ? verb : "GET";
  if (method != "GET" && method != "POST") {
    lastError.clear();
    setLastError("Only GET and POST requests can be made.");
    return nullptr;
  }
  return newRequest(internet, url, method == "POST").release();
}

bool HttpSendRequestA(HINTERNET handle, const char* headers, DWORD headersLength,
                      const void* optional, DWORD optionalLength) {
  lastError.clear();
  auto* base = static_cast<Handle*>(handle);
  if (base == nullptr || base->kind != Kind::kUrl || static_cast<UrlRequest*>(base)->sent) {
    setLastError("The request handle is not valid.");
    return false;
  }
  auto& request = *static_cast<UrlRequest*>(base);
  request.sent = true;
  if (!setHeaders(request, headers, headersLength) ||
      !guardHeaders(request, headers, headersLength))
    return false;
  if (request.post) {
    // Options beyond configure()'s: the next request sets the handle up anew.
    request.transfer->setup.reset();
    CURL* easy = request.easy();
    // Copied, so that the caller's body may go once the call returns.
    const bool ok =
        curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(optional != nullptr ? optionalLength : 0)) ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, optional != nullptr ? optional : "") ==
            CURLE_OK;
    if (!ok) {
      setLastError("The request could not be set up.");
      return false;
    }
  }
  return start(request);
}

bool InternetReadFile(HINTERNET file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  if (bytesRead == nullptr) return false;
  *bytesRead = 0;
  auto* handle = static_cast<Handle*>(file);
  if (handle == nullptr || handle->kind != Kind::kUrl || buffer == nullptr) {
    setLastError("The URL handle is not valid.");
    return false;
  }
  auto& request = *static_cast<UrlRequest*>(handle);
  if (bytesToRead == 0) return true;

  if (request.buffered() == 0) {
    resumeIfRoom(request);
    driveUntil(request, [&request] { return request.buffered() > 0; });
  }
  if (request.buffered() > 0) {
    const std::size_t n = std::min<std::size_t>(bytesToRead, request.buffered());
    std::memcpy(buffer, request.buffer + request.begin, n);
    request.begin += n;
    request.delivered += n;
    if (request.begin == request.end) request.begin = request.end = 0;
    *bytesRead = static_cast<DWORD>(n);
    resumeIfRoom(request);
    return true;
  }
  if (request.result != CURLE_OK) {
    setLastError(request, request.result);
    return false;
  }
  return true;  // the end of the reply
}

bool InternetCloseHandle(HINTERNET handle) {
  auto* base = static_cast<Handle*>(handle);
  if (base == nullptr) return false;
  switch (base->kind) {
    case Kind::kSession:
      std::unique_ptr<Session>(static_cast<Session*>(base)).reset();
      return true;
    case Kind::kUrl:
      std::unique_ptr<UrlRequest>(static_cast<UrlRequest*>(base)).reset();
      return true;
  }
  return false;
}

namespace {

UrlRequest* urlRequest(HINTERNET file) {
  auto* handle = static_cast<Handle*>(file);
  if (handle == nullptr || handle->kind != Kind::kUrl) return nullptr;
  return static_cast<UrlRequest*>(handle);
}

}  // namespace

bool internetResponseHead(HINTERNET file, ResponseHead& head) {
  UrlRequest* request = urlRequest(file);
  if (request == nullptr) return false;
  CURL* easy = request->easy();
  head.status = 0;
  head.redirects = 0;
  if (request->headersDone && request->status != 0)
    head.status = request->status;
  else
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &head.redirects);
  head.redirects += request->ownRedirects;
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  head.finalUrl.assign(url != nullptr ? url : "");
  // The same lines give the same headers: libcurl's parse of them is kept.
  std::string& bytes = request->transfer->headerBytes;
  if (head.headersRevision != 0 && bytes == head.headerBytes) return true;
  static std::atomic<std::uint64_t> revisions{0};
  head.headersRevision = ++revisions;
  head.headerBytes.swap(bytes);  // each keeps its storage for the next reply
  // The headers of the last request of the chain, as libcurl parsed them.
  size_t count = 0;
  curl_header* previous = nullptr;
  while (curl_header* h = curl_easy_nextheader(easy, CURLH_HEADER, -1, previous)) {
    if (count == head.headers.size()) head.headers.emplace_back();
    head.headers[count].first.assign(h->name != nullptr ? h->name : "");
    std::string_view value(h->value != nullptr ? h->value : "");
    // libcurl 7.88 leaves a carriage return in an empty value.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    head.headers[count].second.assign(value);
    ++count;
    previous = h;
  }
  head.headers.resize(count);
  head.decoded = false;
  if (decodeContent) {
    for (const auto& [name, value] : head.headers)
      if (quenda::equalsIgnoringAsciiCase(name, "Content-Encoding") &&
          !quenda::equalsIgnoringAsciiCase(quenda::trimBlanks(value), "identity") &&
          !quenda::trimBlanks(value).empty())
        head.decoded = true;
  }
  return true;
}

bool internetTransferPhases(HINTERNET file, TransferPhases& phases) {
  UrlRequest* request = urlRequest(file);
  if (request == nullptr) return false;
  readPhases(request->easy(), phases);
  // A chain that the request followed itself: its earlier requests' time too.
  addPhases(phases, request->earlier);
  return true;
}

bool internetSkipBody(HINTERNET file, std::uint64_t& skipped) {
  skipped = 0;
  UrlRequest* request = urlRequest(file);
  if (request == nullptr) {
    setLastError("The URL handle is not valid.");
    return false;
  }
  request->skipped = request->buffered();
  request->begin = request->end = 0;
  request->skipping = true;
  resumeIfRoom(*request);
  driveUntil(*request, [] { return false; });
  skipped = request->skipped;
  request->delivered += skipped;
  if (request->result != CURLE_OK) {
    setLastError(*request, request->result);
    return false;
  }
  return true;
}

std::string internetLastError() { return lastError; }

void enableCookieStore() {
  if (cookieStore != nullptr || !initCurl()) return;
  // One thread makes every request, so the store needs no lock functions.
  cookieStore = curl_share_init();
  if (cookieStore != nullptr &&
      curl_share_setopt(cookieStore, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
    curl_share_cleanup(cookieStore);
    cookieStore = nullptr;
  }
  // The requests' name lookups too, as a transfer's share of its own holds
  // them without the store; should it refuse, the multi handle's cache does.
  if (cookieStore != nullptr) curl_share_setopt(cookieStore, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

namespace {

// An easy handle on the cookie store, for what is asked of the store between
// requests; made once.
CURL* cookieHandle() {
  static std::unique_ptr<CURL, EasyCleanup> handle;
  if (handle == nullptr && cookieStore != nullptr) {
    handle.reset(curl_easy_init());
    if (handle != nullptr && curl_easy_setopt(handle.get(), CURLOPT_SHARE, cookieStore) != CURLE_OK)
      handle.reset();
  }
  return handle.get();
}

// The host of `url`, as libcurl parses it; empty when it has none.
std::string hostOf(const std::string& url) {
  std::string host;
  if (CURLU* parsed = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
      host = part;
      curl_free(part);
    }
    curl_url_cleanup(parsed);
  }
  return host;
}

}  // namespace

void clearCookieStore() {
  if (CURL* easy = cookieHandle()) curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
}

bool storedCookie(const std::string& name, const std::string& url, std::string& value) {
  CURL* easy = cookieHandle();
  curl_slist* list = nullptr;
  if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK)
    return false;
  const std::string host = hostOf(url);
  bool found = false, hostMatched = false;
  // The lines are those of a cookie file: domain, whether subdomains match,
  // path, secure, expiry, name, value, separated by tabs.
  for (curl_slist* item = list; item != nullptr && !hostMatched; item = item->next) {
    std::string_view line(item->data != nullptr ? item->data : "");
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; fields.size() < 7;) {
      std::size_t tab = fields.size() == 6 ? std::string_view::npos : line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos
                                                                     : tab - at));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    if (fields.size() != 7 || fields[5] != name) continue;
    std::string_view domain = fields[0];
    if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
    if (domain.starts_with('.')) domain.remove_prefix(1);
    const std::string_view tail =
        host.size() > domain.size() ? std::string_view(host).substr(host.size() - domain.size())
                                    : std::string_view(host);
    const bool matches =
        !host.empty() && !domain.empty() && quenda::equalsIgnoringAsciiCase(tail, domain) &&
        (host.size() == domain.size() ||
         (host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.'));
    if (!found || matches) {
      value.assign(fields[6]);
      found = true;
      hostMatched = matches;
    }
  }
  curl_slist_free_all(list);
  return found;
}

void enableContentDecoding() { decodeContent = true; }

void prepareInternet(bool https) {
  if (!initCurl()) return;  // the open reports it
  // The run's handles, set up as every request sets them up and added to
  // their multi handle before anything goes on the network: libcurl sets up
  // its connection cache, its resolver and its protocol tables at the first,
  // and the functions it calls are bound then. For https the CA store too.
  Session session;
  UrlRequest warmUp;
  if (!warmUp.transfer->usable()) return;
  if (configure(warmUp, session, "http://127.0.0.1/") &&
      curl_multi_add_handle(warmUp.multi(), warmUp.easy()) == CURLM_OK) {
    curl_multi_remove_handle(warmUp.multi(), warmUp.easy());
  }
  if (https) parseTrustStore(warmUp, session);
}

void setInternetTimeoutsForTesting(long connectMillis, long stallSecondsValue) {
  connectTimeoutMillis = connectMillis > 0 ? connectMillis : kConnectTimeoutMillis;
  stallSeconds = stallSecondsValue > 0 ? stallSecondsValue : kStallSeconds;
}

}  // namespace quenda::platform
