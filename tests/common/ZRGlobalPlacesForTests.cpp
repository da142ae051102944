// Copies of the process-wide places (see ZRGlobalPlacesForTests.h).
#include "ZRGlobalPlacesForTests.h"

#include "ZRGlobalPlaces.h"

std::shared_ptr<const ZRGlobalPlaces> ZRSaveGlobalPlacesForTests() {
  ZRGuardedGlobalPlaces& places = ZRProcessGlobalPlaces();
  std::lock_guard<std::mutex> guard(places.lock);
  return std::make_shared<const ZRGlobalPlaces>(static_cast<const ZRGlobalPlaces&>(places));
}

void ZRRestoreGlobalPlacesForTests(const ZRGlobalPlaces& saved) {
  ZRGuardedGlobalPlaces& places = ZRProcessGlobalPlaces();
  std::lock_guard<std::mutex> guard(places.lock);
  static_cast<ZRGlobalPlaces&>(places) = saved;
}
