// The scripted fake of the internet layer: see tests/fake_internet.h.
#include <algorithm>
#include <cstring>

#include "platform/internet.h"
#include "tests/fake_internet.h"

namespace quenda::test {

FakeInternet& fakeInternet() {
  static FakeInternet fake;
  return fake;
}

void FakeInternet::scriptChunks(std::string_view body, const std::vector<std::size_t>& sizes) {
  for (const std::size_t size : sizes) {
    if (body.empty()) return;
    if (size == 0) continue;
    const std::size_t n = std::min(size, body.size());
    reads.push_back(ReadStep::deliver(std::string(body.substr(0, n))));
    body.remove_prefix(n);
  }
  if (!body.empty()) reads.push_back(ReadStep::deliver(std::string(body)));
}

HINTERNET FakeInternet::newHandle(std::string name) {
  handles.push_back(std::move(name));
  return &handles.back();
}

std::string FakeInternet::openHandleName(HINTERNET handle, const char* call) {
  for (const std::string& name : handles) {
    if (&name != handle) continue;
    if (std::find(closed.begin(), closed.end(), name) != closed.end()) {
      misuse.push_back(std::string(call) + " on closed " + name);
      return {};
    }
    return name;
  }
  misuse.push_back(std::string(call) + " on an unknown handle");
  return {};
}

}  // namespace quenda::test

namespace quenda::platform {

using test::fakeInternet;
using test::ReadStep;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags) {
  auto& fake = fakeInternet();
  fake.agents.emplace_back(agent != nullptr ? agent : "(null)");
  fake.accessType = accessType;
  fake.proxyGiven = fake.proxyGiven || proxy != nullptr || proxyBypass != nullptr;
  fake.openFlags = flags;
  if (fake.failOpen) return nullptr;
  return fake.newHandle("session " + std::to_string(++fake.sessionCount));
}

HINTERNET InternetOpenUrlA(HINTERNET internet, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, std::uintptr_t context) {
  auto& fake = fakeInternet();
  fake.urlSessions.push_back(fake.openHandleName(internet, "InternetOpenUrlA"));
  fake.urls.emplace_back(url != nullptr ? url : "(null)");
  fake.headersGiven = fake.headersGiven || headers != nullptr || headersLength != 0;
  fake.headerTexts.emplace_back(headers != nullptr ? std::string(headers, headersLength) : "");
  fake.urlFlags = flags;
  fake.context = context;
  if (fake.failOpenUrl) return nullptr;
  return fake.newHandle("url " + std::to_string(++fake.urlCount));
}

HINTERNET HttpOpenRequestA(HINTERNET internet, const char* verb, const char* url, DWORD flags,
                           std::uintptr_t context) {
  auto& fake = fakeInternet();
  fake.urlSessions.push_back(fake.openHandleName(internet, "HttpOpenRequestA"));
  fake.methods.emplace_back(verb != nullptr ? verb : "(null)");
  fake.urls.emplace_back(url != nullptr ? url : "(null)");
  fake.urlFlags = flags;
  fake.context = context;
  return fake.newHandle("url " + std::to_string(++fake.urlCount));
}

bool HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                      const void* optional, DWORD optionalLength) {
  auto& fake = fakeInternet();
  fake.openHandleName(request, "HttpSendRequestA");
  fake.headersGiven = fake.headersGiven || headers != nullptr || headersLength != 0;
  fake.headerTexts.emplace_back(headers != nullptr ? std::string(headers, headersLength) : "");
  fake.bodies.emplace_back(optional != nullptr
                               ? std::string(static_cast<const char*>(optional), optionalLength)
                               : "");
  return !fake.failOpenUrl;
}

bool InternetReadFile(HINTERNET file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  auto& fake = fakeInternet();
  fake.readHandles.push_back(fake.openHandleName(file, "InternetReadFile"));
  fake.readSizes.push_back(bytesToRead);
  *bytesRead = 0;
  if (fake.reads.empty()) return true;
  ReadStep& step = fake.reads.front();
  switch (step.kind) {
    case ReadStep::kFail:
      fake.reads.pop_front();
      return false;
    case ReadStep::kOverReport:
      fake.reads.pop_front();
      *bytesRead = bytesToRead + 1;
      return true;
    case ReadStep::kDeliver:
      break;
  }
  const std::size_t n = std::min<std::size_t>(bytesToRead, step.bytes.size());
  std::memcpy(buffer, step.bytes.data(), n);
  *bytesRead = static_cast<DWORD>(n);
  step.bytes.erase(0, n);
  if (step.bytes.empty()) fake.reads.pop_front();
  return true;
}

bool InternetCloseHandle(HINTERNET handle) {
  auto& fake = fakeInternet();
  const std::string name = fake.openHandleName(handle, "InternetCloseHandle");
  if (name.empty()) return false;
  fake.closed.push_back(name);
  return true;
}

std::string internetLastError() { return {}; }

// The fake has no head and no phases.
bool internetResponseHead(HINTERNET, ResponseHead&) { return false; }
bool internetTransferPhases(HINTERNET, TransferPhases&) { return false; }

// The scripted reads that are left, counted and dropped up to the first
// failure, which fails the skip.
bool internetSkipBody(HINTERNET, std::uint64_t& skipped) {
  auto& fake = fakeInternet();
  skipped = 0;
  while (!fake.reads.empty()) {
    ReadStep step = std::move(fake.reads.front());
    fake.reads.pop_front();
    if (step.kind == ReadStep::kFail) return false;
    if (step.kind == ReadStep::kDeliver) skipped += step.bytes.size();
  }
  return true;
}
void setInternetTimeoutsForTesting(long, long) {}

}  // namespace quenda::platform
