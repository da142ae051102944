// The web host's places per client address: as many as the web mail's
// listener allows one address, the next refused until one is given back,
// other addresses unaffected, and a place held as long as any copy of its
// handle (a request waiting to be served again keeps it).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ZRWebAddressPlaces.h"

namespace {

TEST(ZRWebAddressPlaces, OneAddressHoldsThirtyTwoRequestsAtOnce) {
  ZRWebAddressPlaces places;
  std::vector<std::shared_ptr<void>> held;
  for (int i = 0; i < ZRWebAddressPlaces::kMost; ++i) {
    held.push_back(places.Admit("192.0.2.7"));
    ASSERT_TRUE(held.back()) << i;
  }
  EXPECT_FALSE(places.Admit("192.0.2.7"));
  EXPECT_TRUE(places.Admit("192.0.2.8"));
  // A copy (the request handed on to be served again) keeps the place.
  std::shared_ptr<void> copy = held.back();
  held.pop_back();
  EXPECT_FALSE(places.Admit("192.0.2.7"));
  copy.reset();
  EXPECT_EQ(places.Held("192.0.2.7"), ZRWebAddressPlaces::kMost - 1);
  EXPECT_TRUE(places.Admit("192.0.2.7"));
  held.clear();
  EXPECT_EQ(places.Held("192.0.2.7"), 0);
}

}  // namespace
