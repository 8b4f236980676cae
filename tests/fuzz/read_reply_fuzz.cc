// Fuzz target of Plumo::readReply over the scripted fake of the internet
// layer. The input chooses the capacity, the reply body, where its chunks fall
// and the failed reads between them. The reply text must be the body cut to
// the capacity wherever the chunks fall, unless 3 failed reads in a row come
// before the capacity is reached; the buffer, allocated at exactly
// capacity + 1 bytes, is never written past its end (AddressSanitizer), and no
// read asks for more than the room left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "formclient/plumo.h"
#include "tests/fuzz/check.h"
#include "tests/fake_internet.h"

namespace {

using quenda::platform::DWORD;
using quenda::test::fakeInternet;
using quenda::test::ReadStep;

// The script of the reads: each step has a few failed reads, mostly fewer
// than 3 and now and then 3, followed by a chunk of the body.
std::deque<ReadStep> scriptFrom(FuzzedDataProvider& input, std::string& body) {
  std::deque<ReadStep> reads;
  while (input.remaining_bytes() > 0) {
    const auto choice = input.ConsumeIntegral<std::uint8_t>();
    const int failures = choice >= 0xf0 ? 3 : choice % 3;
    for (int i = 0; i < failures; ++i) reads.push_back(ReadStep::fail());
    const auto length = input.ConsumeIntegralInRange<std::size_t>(1, 600);
    std::string chunk = input.ConsumeBytesAsString(length);
    if (chunk.empty()) break;  // an empty delivery would end the reply
    body += chunk;
    reads.push_back(ReadStep::deliver(std::move(chunk)));
  }
  return reads;
}

// Whether readReply meets 3 failed reads in a row: it reads on as long as the
// bytes delivered so far are fewer than the capacity.
bool meetsFailureLimit(const std::deque<ReadStep>& reads, std::size_t capacity) {
  std::size_t delivered = 0;
  int inARow = 0;
  for (const ReadStep& step : reads) {
    if (delivered >= capacity) return false;
    if (step.kind == ReadStep::kFail) {
      if (++inARow == wirekit::Plumo::kFailedReadLimit) return true;
    } else {
      inARow = 0;
      delivered += step.bytes.size();
    }
  }
  return false;
}

// Replays the script against the sizes that the reads asked for, as the fake
// answered them, and checks that each asked at most the room left.
bool readsStayedInRoom(std::deque<ReadStep> reads, std::size_t capacity) {
  std::size_t room = capacity;
  for (const DWORD asked : fakeInternet().readSizes) {
    if (asked > room) return false;
    if (reads.empty()) continue;
    ReadStep& step = reads.front();
    if (step.kind == ReadStep::kFail) {
      reads.pop_front();
      continue;
    }
    const std::size_t n = std::min<std::size_t>(asked, step.bytes.size());
    room -= n;
    step.bytes.erase(0, n);
    if (step.bytes.empty()) reads.pop_front();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int capacity = input.ConsumeIntegralInRange<int>(0, 4096);
  std::string body;
  const std::deque<ReadStep> reads = scriptFrom(input, body);
  const auto roomTotal = static_cast<std::size_t>(capacity);

  fakeInternet() = {};
  {
    wirekit::Plumo plumo;
    plumo.setBaseUrl("http://127.0.0.1:8080/");
    plumo.setPagePath("page");
    plumo.submit();
    fakeInternet().reads = reads;

    const std::unique_ptr<char[]> buffer(new char[roomTotal + 1]);
    bool complete = false;
    try {
      complete = plumo.readReply(buffer.get(), capacity);
    } catch (const wirekit::PlumoException& e) {
      std::fprintf(stderr, "readReply threw: %s\n", e.message().c_str());
      FUZZ_CHECK(false);
    }
    const std::string reply(buffer.get(), plumo.replyLength());
    FUZZ_CHECK(plumo.replyLength() <= roomTotal);
    FUZZ_CHECK(buffer[plumo.replyLength()] == '\0');
    if (meetsFailureLimit(reads, roomTotal)) {
      FUZZ_CHECK(!complete);
      FUZZ_CHECK(reply.empty());
    } else {
      FUZZ_CHECK(complete);
      FUZZ_CHECK(reply == body.substr(0, roomTotal));
    }
    FUZZ_CHECK(readsStayedInRoom(reads, roomTotal));
  }
  FUZZ_CHECK(fakeInternet().misuse.empty());
  return 0;
}
