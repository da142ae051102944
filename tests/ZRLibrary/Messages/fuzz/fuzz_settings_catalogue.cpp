// libFuzzer target for the settings-keyword catalogue: the input is a
// catalogue file as an administrator may have edited it. Whatever it holds,
// the load ends; every entry hangs under an earlier one, one level deeper,
// and no hidden entry is kept.
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_settings_catalogue
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ZRSettingsCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRSettingsCatalogue catalogue;
  bool loaded = catalogue.LoadText(reinterpret_cast<const char*>(data), size);
  const auto& entries = catalogue.Entries();
  if (!loaded && !entries.empty()) abort();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZRCatalogueEntry& entry = entries[i];
    if (entry.type == "hidden") abort();
    if (entry.parent >= int(i)) abort();
    int parentDepth = entry.parent < 0 ? -1 : entries[size_t(entry.parent)].depth;
    if (entry.depth != parentDepth + 1) abort();
    if (entry.IsKeyword() && entry.label.empty()) abort();
  }
  return 0;
}
