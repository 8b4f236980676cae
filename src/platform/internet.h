// Quenda's internet client layer: a small blocking client interface with the
// names and calling conventions that the form request client is written
// against, implemented on libcurl (internet-curl.cc).
//
// A session handle (InternetOpenA) carries the user agent; a URL handle
// (InternetOpenUrlA) is one HTTP or HTTPS GET whose reply body is pulled with
// InternetReadFile. Every call blocks until it is done. Any HTTP status is a
// reply; only a transport failure (name resolution, connection, TLS, time-out,
// a malformed URL or a scheme other than http/https, a redirect to one) makes
// InternetOpenUrlA return null or InternetReadFile return false.
#ifndef QUENDA_PLATFORM_INTERNET_H_
#define QUENDA_PLATFORM_INTERNET_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace quenda::platform {

/// Proxy settings as the system has them configured: on Linux the http_proxy,
/// https_proxy and no_proxy environment variables.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
/// Fetch from the server, never from a cache.
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;

/// Opens a session. `agent` is the User-Agent of every request made on it.
/// `proxy` and `proxyBypass` must be null, `flags` 0. Returns null on failure.
HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);

/// The headers length that stands for a zero-terminated headers text.
constexpr DWORD kHeadersZeroTerminated = 0xffffffffu;

/// Sends a GET for `url` on `internet` and blocks until the status line and
/// headers of the final response are in. `headers` are extra request headers,
/// "Name: value" lines separated by "\r\n", `headersLength` bytes long (or
/// kHeadersZeroTerminated); null (length 0) adds none. With the cookie store
/// (enableCookieStore), the values of Cookie lines go in the one Cookie
/// header that carries the store's cookies, after them. A header line that
/// holds a secret of the run (util/secrets.h), and an Authorization or a
/// Cookie, goes to the origin of `url` alone (its scheme, host and port):
/// along the redirects that stay there, never on to another origin.
/// Returns the URL handle, or null on a transport failure or a malformed
/// header line; internetLastError() then tells why.
HINTERNET InternetOpenUrlA(HINTERNET internet, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, std::uintptr_t context);

/// Prepares a request of `verb` ("GET" or "POST") for the whole `url` on
/// `internet`; nothing goes on the network before HttpSendRequestA. Unlike
/// the classic call it takes the session and a URL rather than a connection
/// and an object name. Returns the request handle, read with InternetReadFile
/// and closed with InternetCloseHandle, or null (internetLastError() tells
/// why). `flags` as for InternetOpenUrlA.
HINTERNET HttpOpenRequestA(HINTERNET internet, const char* verb, const char* url, DWORD flags,
                           std::uintptr_t context);

/// Sends a request of HttpOpenRequestA with extra `headers` (as for
/// InternetOpenUrlA, the secret ones to its URL's origin alone) and `optionalLength` bytes of `optional` as its body,
/// and blocks until the final response's headers are in. A POST's body goes
/// with no Content-Type of our choosing: give one in `headers`. A redirect is
/// followed as a browser does (a GET after 301, 302 and 303). Once per
/// handle; false on a transport failure (internetLastError() tells why).
bool HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                      const void* optional, DWORD optionalLength);

/// Delivers at most `bytesToRead` bytes of the reply body into `buffer`,
/// blocking until some arrive; `*bytesRead` is 0 once the body is complete.
/// Returns false on a transport failure, after the bytes that had arrived
/// before it were delivered.
bool InternetReadFile(HINTERNET file, void* buffer, DWORD bytesToRead, DWORD* bytesRead);

/// Closes a session or URL handle. A session may be closed before the URL
/// handles opened on it; each stays usable until it is closed itself.
bool InternetCloseHandle(HINTERNET handle);

/// The reason of the last failure of InternetOpenUrlA or InternetReadFile on
/// this thread, in libcurl's words; empty when nothing has failed.
std::string internetLastError();

/// Does the network library's one-off start-up now (its global set-up and
/// the set-up of the handles that every request of the process then uses),
/// so that it does not fall into the time of the first request; with `https`
/// it also parses the trusted CA store, which the process keeps. Optional:
/// the first open does it otherwise.
void prepareInternet(bool https = true);

/// From now on every request of the process shares one cookie store:
/// libcurl's cookie engine keeps what replies set and sends it with later
/// requests as the cookies' domains, paths and expiry say. Without this no
/// cookie is kept. The store lives until the process ends and is kept in
/// memory only.
void enableCookieStore();

/// Empties the cookie store of enableCookieStore(), so that the next request
/// goes as a new visitor's. Nothing without the store.
void clearCookieStore();

/// The value of the cookie `name` in the store, into `value`: of the cookies
/// of that name, the one whose domain is the host of `url` or a domain of
/// it, else the first. False when the store holds none (or there is no
/// store).
bool storedCookie(const std::string& name, const std::string& url, std::string& value);

/// From now on every request asks for the content codings that libcurl
/// decodes (its Accept-Encoding, unless the request gives one of its own),
/// and the body is delivered decoded; the head keeps Content-Encoding.
/// Without this the body is delivered as it came.
void enableContentDecoding();

/// What the site answered besides the body, as libcurl saw the final
/// response of a URL handle's redirect chain.
struct ResponseHead {
  long status = 0;
  long redirects = 0;
  std::string finalUrl;  // the URL of the final response
  /// The body is delivered decoded from the Content-Encoding it came in
  /// (enableContentDecoding).
  bool decoded = false;
  /// The final response's header lines as name and value, in their order.
  std::vector<std::pair<std::string, std::string>> headers;
  /// The same number, the same headers: internetResponseHead gives a new
  /// one, unique in the process, whenever it reads `headers` anew, and
  /// keeps the number when the reply's header lines are those it read them
  /// from the last time (0: never read).
  std::uint64_t headersRevision = 0;
  /// Those header lines, as they came, for the next call to tell.
  std::string headerBytes;
};

/// libcurl's clock of a URL handle's transfer so far, in microseconds from its
/// start to the end of each phase (CURLINFO_*_TIME_T).
struct TransferPhases {
  int64_t nameLookup = 0, connect = 0, tls = 0, firstByte = 0, total = 0;
};

/// The head of the final response of the URL handle `file`, into `head`
/// (whose storage is reused). The headers are asked of libcurl only when the
/// reply's header lines differ from those that `head` holds them from, as a
/// replay's usually do not. False for a handle that is not a URL handle.
bool internetResponseHead(HINTERNET file, ResponseHead& head);

/// The phases of the URL handle `file`. False for a handle that is not one.
bool internetTransferPhases(HINTERNET file, TransferPhases& phases);

/// Reads the rest of the reply body of the URL handle `file` to its end
/// without keeping it, and counts its bytes into `skipped`: a reply cut at
/// the caller's capacity is still transferred whole. The stall time-out
/// applies as to a read. False on a transport failure (internetLastError()
/// tells why), with the bytes that came before it counted.
bool internetSkipBody(HINTERNET file, std::uint64_t& skipped);

/// For tests only: shortens the connect time-out (60 s) and the time without
/// data after which an open or a read fails (30 s). Values <= 0 restore them.
void setInternetTimeoutsForTesting(long connectMillis, long stallSeconds);

}  // namespace quenda::platform

#endif  // QUENDA_PLATFORM_INTERNET_H_
