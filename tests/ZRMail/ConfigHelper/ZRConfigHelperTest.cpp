// The settings-keyword catalogue the build writes: every key of the two
// services' settings and of the GUI settings read at start is a keyword of
// its file, once, under a heading; passwords are typed "password" and
// labelled with their enciphered key; durations and folders have their types.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiKeys.h"
#include "ZRSettingsCatalogue.h"
#include "ZRSettingsKey.h"

namespace {

using Keywords = std::map<std::pair<ZRCatalogueFile, std::string>, const ZRCatalogueEntry*>;

TEST(ConfigHelper, EveryKeyOfTheSettingsTablesIsAKeywordOfItsFile) {
  // The keywords are indexed by file and label, because the same label may stand in more than one
  // file. The emplace answers false on a second entry with the same pair, so duplicates fail here.
  ZRSettingsCatalogue catalogue;
  ASSERT_TRUE(catalogue.LoadFile(ZR_BUILD_DIR "/OvaConfigHelper.xml")) << catalogue.ErrorText();
  Keywords keywords;
  for (const ZRCatalogueEntry& entry : catalogue.Entries()) {
    if (!entry.IsKeyword()) continue;
    EXPECT_GE(entry.parent, 0) << entry.label << " stands under a heading";
    EXPECT_TRUE(keywords.emplace(std::make_pair(entry.File(), entry.label), &entry).second) << entry.label;
  }
  // The ASSERT leaves only this lambda, so it keeps the end iterator from being read while the
  // checks of the other keys still run.
  auto expect = [&](ZRCatalogueFile file, const char* key, const char* type) {
    auto found = keywords.find({file, key});
    ASSERT_NE(found, keywords.end()) << key;
    EXPECT_EQ(found->second->type, type) << key;
  };
  for (ZRCatalogueFile file : {ZRCatalogueFile::Smtp, ZRCatalogueFile::Pop3}) {
    size_t count = 0;
    const ZRSettingsKey* rows = file == ZRCatalogueFile::Smtp ? ZRGlobalSmtp::Keys(&count) : ZRGlobalPop3::Keys(&count);
    for (size_t i = 0; i < count; ++i) {
      const ZRSettingsKey& row = rows[i];
      // Hook and Constant rows are passed over: the catalogue need not offer them.
      if (row.kind == ZRKeyKind::Hook || row.kind == ZRKeyKind::Constant) continue;
      ASSERT_TRUE(keywords.count({file, row.name})) << row.name;
      if (row.kind == ZRKeyKind::Password) {
        expect(file, row.name, "password");
        // The operator[] would insert a null pointer for a missing key. The ASSERT above has
        // already proved that this one is there.
        const ZRCatalogueEntry* entry = keywords[std::make_pair(file, std::string(row.name))];
        // The row's name is the enciphered key and name2 the clear one. The entry carries the
        // first as its label and the second as its Name(), and the clear key must not be a keyword
        // itself.
        EXPECT_EQ(entry->Name(), row.name2);
        EXPECT_FALSE(keywords.count({file, row.name2})) << "the clear key is not offered";
      }
      if (row.kind == ZRKeyKind::TlsPair) {
        EXPECT_TRUE(keywords.count({file, row.name2})) << row.name2;
      }
    }
  }
  size_t count = 0;
  const ZRGuiKey* gui = ZRGuiKeys(&count);
  // EXPECT rather than ASSERT, so that one run reports every GUI key that is missing.
  for (size_t i = 0; i < count; ++i) EXPECT_TRUE(keywords.count({ZRCatalogueFile::Gui, gui[i].name})) << gui[i].name;
  expect(ZRCatalogueFile::Smtp, "Smtp Auth Password Crypted", "password");
  expect(ZRCatalogueFile::Smtp, "DynDNS Forced Refresh Time", "delta");
  expect(ZRCatalogueFile::Smtp, "DynDNS Last Refresh Time", "time");
  expect(ZRCatalogueFile::Smtp, "General Log Directory", "directory");
  expect(ZRCatalogueFile::Smtp, "Count Filename", "pathname");
  expect(ZRCatalogueFile::Smtp, "port", "int");
  expect(ZRCatalogueFile::Gui, "Colored", "int");
  expect(ZRCatalogueFile::Gui, kZRGuiSkinsKey, "directory");
}

}  // namespace
