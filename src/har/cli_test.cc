#include "har/cli.h"

#include <gtest/gtest.h>

namespace {

// The usage text is printed from the table that the command line is read by.
TEST(HarCli, TheUsageListsWhatTheCommandLineTakes) {
  EXPECT_EQ(quenda::har::usageMismatches(), std::vector<std::string>{});
}

}  // namespace
