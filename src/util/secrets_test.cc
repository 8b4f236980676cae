#include "util/secrets.h"

#include <gtest/gtest.h>

namespace {

TEST(Secrets, EveryOccurrenceGoesAndTheLongestFirst) {
  EXPECT_EQ(quenda::withoutSecrets("nothing to hide"), "nothing to hide");
  quenda::addSecret("");  // not a secret: it would match everywhere
  quenda::addSecret("s3cret");
  quenda::addSecret("s3cret-and-more");
  quenda::addSecret("***");  // a secret that looks like the mark ends too
  EXPECT_EQ(quenda::withoutSecrets("a=s3cret&b=s3cret-and-more&c=s3cret"),
            "a=***&b=***&c=***");
  EXPECT_EQ(quenda::withoutSecrets("s3crets3cret"), "******");
}

}  // namespace
