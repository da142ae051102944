// The key rows of ZRGlobalPop3, expanded from ZRGlobalPop3Keys.def.
#include "ZRGlobalPop3.h"

namespace {

#define ZR_SETTINGS_OWNER ZRGlobalPop3
#include "ZRSettingsRows.inc"
const ZRSettingsKey kRows[] = {
#include "ZRGlobalPop3Keys.def"
};
#include "ZRSettingsUndef.inc"
#undef ZR_SETTINGS_OWNER

}  // namespace

const ZRSettingsKey* ZRGlobalPop3::Keys(size_t* count) {
  if (count) *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}
