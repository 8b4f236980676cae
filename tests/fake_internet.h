// A scripted fake of the internet layer (tests/fake_internet.cc), for the unit
// tests and fuzz targets that drive Plumo where no real server can: reads that
// fail, a read that reports more than it was asked, replies cut into chosen
// chunks. A binary links the fake in place of the libcurl layer.
//
// The fake hands out session handles "session 1", "session 2", ... and URL
// handles "url 1", ...; it records every call and keeps a list of misuses
// (a read on a closed or unknown handle, a handle closed twice) that a test
// expects to stay empty.
#ifndef QUENDA_TESTS_FAKE_INTERNET_H_
#define QUENDA_TESTS_FAKE_INTERNET_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace quenda::test {

using platform::DWORD;
using platform::HINTERNET;

/// One scripted answer of InternetReadFile.
struct ReadStep {
  enum Kind {
    kDeliver,     // deliver `bytes`; what is more than asked stays for the next reads
    kFail,        // return false, 0 bytes read
    kOverReport,  // return true and report one byte more than asked, writing nothing
  };
  Kind kind = kDeliver;
  std::string bytes;

  static ReadStep deliver(std::string bytes) { return {kDeliver, std::move(bytes)}; }
  static ReadStep fail() { return {kFail, {}}; }
  static ReadStep overReport() { return {kOverReport, {}}; }
};

struct FakeInternet {
  // --- Script, set before the calls.
  bool failOpen = false;     // InternetOpenA returns null
  bool failOpenUrl = false;  // InternetOpenUrlA returns null
  /// The answers of the coming reads, in order. Once it is empty every read
  /// reports the end of the reply (true, 0 bytes).
  std::deque<ReadStep> reads;

  /// Scripts `body` cut into chunks of the given sizes, in order, the rest
  /// as one last chunk. A size of 0 is skipped: an empty delivery would end
  /// the reply.
  void scriptChunks(std::string_view body, const std::vector<std::size_t>& sizes);

  // --- Record of the calls.
  std::vector<std::string> agents;  // of each InternetOpenA
  DWORD accessType = 0xffffffffu;   // of the last InternetOpenA
  bool proxyGiven = false;          // a non-null proxy or bypass list, ever
  DWORD openFlags = 0xffffffffu;
  std::vector<std::string> urls;    // of each InternetOpenUrlA
  std::vector<std::string> urlSessions;  // the session handle each URL was opened on
  bool headersGiven = false;        // non-null headers or a non-zero length, ever
  std::vector<std::string> headerTexts;  // the extra headers of each open or send, "" for none
  std::vector<std::string> methods;      // of each HttpOpenRequestA
  std::vector<std::string> bodies;       // of each HttpSendRequestA
  DWORD urlFlags = 0;
  std::uintptr_t context = ~std::uintptr_t{0};
  std::vector<std::string> readHandles;  // the handle of each read
  std::vector<DWORD> readSizes;          // the size asked by each read
  std::vector<std::string> closed;       // the handles closed, in order
  std::vector<std::string> misuse;

  // --- The fake's handles: a handle is the address of its name.
  std::deque<std::string> handles;
  int sessionCount = 0;
  int urlCount = 0;
  HINTERNET newHandle(std::string name);
  /// The name of a handle that is open, or "" (and a misuse noted) otherwise.
  std::string openHandleName(HINTERNET handle, const char* call);
};

/// The one fake that the layer's functions use. Reset it with
/// `fakeInternet() = {};` before each use.
FakeInternet& fakeInternet();

}  // namespace quenda::test

#endif  // QUENDA_TESTS_FAKE_INTERNET_H_
