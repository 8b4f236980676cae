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

// A form-coded secret, as a site that builds the URL again may write it.
TEST(Secrets, ACodedSecretGoesWithItsEscapesInEitherCase) {
  quenda::addSecret("pa%3dss%2Fword+1");
  EXPECT_EQ(quenda::withoutSecrets("?p=pa%3dss%2Fword+1&q=pa%3Dss%2Fword+1&r=pa%3dss%2fword+1"),
            "?p=***&q=***&r=***");
  EXPECT_EQ(quenda::withoutSecrets("pa%3dss"), "pa%3dss") << "a part of one is not a secret";
  EXPECT_TRUE(quenda::holdsSecret("X-Token: pa%3Dss%2Fword+1"));
  EXPECT_FALSE(quenda::holdsSecret("X-Token: pa%3dss"));
}

// A value taken again and again is shown by its name, and only its latest
// value is kept, so that the list does not grow with every visit.
TEST(Secrets, ANamedSecretIsShownByItsNameAndTakesThePlaceOfTheLastOne) {
  quenda::setNamedSecret("${csrf}", {"tok-one-1234", "tok%2done"});
  EXPECT_EQ(quenda::withoutSecrets("a=tok-one-1234&b=tok%2Done"), "a=${csrf}&b=${csrf}");
  const std::size_t count = quenda::secretCount();
  quenda::setNamedSecret("${csrf}", {"tok-two-5678", "tok%2dtwo"});
  EXPECT_EQ(quenda::withoutSecrets("tok-one-1234 tok-two-5678"), "tok-one-1234 ${csrf}");
  EXPECT_EQ(quenda::secretCount(), count);
}

}  // namespace
