// The key rows of ZRGlobalSmtp, expanded from ZRGlobalSmtpKeys.def.
#include "ZRGlobalSmtp.h"

namespace {

#define ZR_SETTINGS_OWNER ZRGlobalSmtp
#include "ZRSettingsRows.inc"
const ZRSettingsKey kRows[] = {
#include "ZRGlobalSmtpKeys.def"
};
#include "ZRSettingsUndef.inc"
#undef ZR_SETTINGS_OWNER

}  // namespace

const ZRSettingsKey* ZRGlobalSmtp::Keys(size_t* count) {
  if (count) *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}
