// A test of a real part (a peer: a proxy, a browser, a reference library, a
// consumer of a format) whose part is not installed. Where the peers are
// optional, on a developer's machine, it is skipped and says why; where they
// are required, it fails: QUENDA_REQUIRE_PEERS=1, which tools/test.sh sets
// after it installed them, as CI and the fresh Debian root run it. So a test
// of a real part cannot pass there unrun.
//   if (!available) QUENDA_PEER_MISSING() << "no tinyproxy (Debian package tinyproxy-bin)";
// A skip for what the machine cannot do (no /dev/full, a file system without
// chattr) is a plain GTEST_SKIP.
#ifndef QUENDA_TESTS_PEERS_H_
#define QUENDA_TESTS_PEERS_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace quenda::test {

inline bool peersRequired() {
  const char* required = std::getenv("QUENDA_REQUIRE_PEERS");
  return required != nullptr && std::strcmp(required, "1") == 0;
}

}  // namespace quenda::test

// As GTEST_SKIP(), or as FAIL() where the peers are required; the reason
// streams after it.
#define QUENDA_PEER_MISSING()                                                               \
  return ::testing::internal::AssertHelper(::quenda::test::peersRequired()                  \
                                               ? ::testing::TestPartResult::kFatalFailure   \
                                               : ::testing::TestPartResult::kSkip,          \
                                           __FILE__, __LINE__,                              \
                                           ::quenda::test::peersRequired()                  \
                                               ? "a peer is missing, and "                  \
                                                 "QUENDA_REQUIRE_PEERS=1 requires it"       \
                                               : "") =                                      \
      ::testing::Message()

#endif  // QUENDA_TESTS_PEERS_H_
