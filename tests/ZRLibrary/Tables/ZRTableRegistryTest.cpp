/*
 * Checks the catalogue of tables: lookup by name, the shape of each table against a golden text,
 * column metadata, file paths, what each kind of program saves when it stops, and the key rule
 * shared by tables with a key column. Rows() gives the description of a table and Table() the
 * table itself under the same index, so numbers such as 20 or 33 are positions in the catalogue.
 * The tables are shared by all tests of a process, so a test that needs them untouched runs its
 * body only where InFreshProcess gives true.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ZRDnsBL.h"
#include "ZRGlobalData.h"
#include "ZRGlobalSmtp.h"
#include "ZRHostInformation.h"
#include "ZRPlainTables.h"
#include "ZRTableKey.h"
#include "ZRTableRegistry.h"
#include "ZRTableTestSupport.h"
#include "ZRTestSupport.h"

using zr::test::ReadFile;

namespace {

// Gives lower-case digits without prefix or padding: 0x20000 becomes "20000". A 32-bit value has
// at most eight digits, so the buffer holds any of them with its end mark.
std::string Hex(uint32_t value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

// The line of the golden file that a built, empty, saved table gives.
std::string Describe(int32_t row, const std::string& folder) {
  const ZRTableRegistryRow& r = ZRTableRegistry::Rows()[row];
  ZRAbstractHandler& table = *ZRTableRegistry::Table(row);
  // The letters keep the fixed order U, I, W, and a dash later stands for none, because the result
  // is compared as plain text.
  std::string flags = std::string(table.GetUnique() ? "U" : "") + (table.GetUniqI() ? "I" : "") +
                      (table.GetUniqW() ? "W" : "");
  std::string types;
  for (int32_t c = 0; c < table.GetMaxCols(); ++c) types += (c ? " " : "") + Hex(table.GetColumnType(c));
  ZRGenericHandlerContext context;
  std::string file = folder + "/" + r.defaultFile;
  EXPECT_TRUE(table.Save(&context, file.c_str())) << r.dataSetName;
  std::string saved = ReadFile(file);
  // The size test comes first because substr throws when its start lies past the end, as size
  // minus 2 would after wrapping on an empty file. A file of just a line end fails too, so the
  // header cannot be empty.
  EXPECT_EQ(saved.size() > 2 ? saved.substr(saved.size() - 2) : "", "\r\n") << r.dataSetName;
  std::string header = saved.substr(0, saved.find("\r\n"));
  EXPECT_EQ(saved, header + "\r\n") << r.dataSetName << ": nothing but the header";
  std::ostringstream out;
  // The order of these fields is the format of the golden file: a field added or moved here needs
  // the same change in every line there. The header may itself hold a '|', since the line is
  // compared whole and never split.
  out << row << '|' << table.GetName() << '|' << r.defaultFile << '|' << r.fileNameKey << '|' << r.loadKind << '|'
      << (r.save ? "yes" : "no") << '|' << r.reloadKind << '|' << table.GetMaxCols() << '|' << table.GetMaxRows()
      << '|' << table.GetSort() << '|' << (flags.empty() ? "-" : flags) << '|' << types << '|' << header;
  return out.str();
}

}  // namespace

TEST(ZRTableRegistry, GetHandlerFindsTablesByDataSetNameIgnoringCase) {
  ZRAbstractHandler* allowed = ZRAbstractHandler::GetHandler("host allowed");
  ASSERT_NE(allowed, nullptr);
  EXPECT_STREQ(allowed->GetName(), "Host Allowed");
  // Pointers are compared, not contents: the lookup by name and the one by type must reach the
  // same object, or changes made through one would not show in the other.
  EXPECT_EQ(allowed, &ZRTableRegistry::Get<ZRHostsAllowed>());
  EXPECT_EQ(ZRAbstractHandler::GetHandler("Hosts Allowed"), nullptr) << "a column name, not a data-set name";
  EXPECT_EQ(ZRAbstractHandler::GetHandler(nullptr), nullptr);
  EXPECT_EQ(ZRAbstractHandler::GetHandler("Host Information"), nullptr) << "the shared set is no table";
  EXPECT_EQ(ZRAbstractHandler::GetHandler("DNS BLACK LIST"), &ZRTableRegistry::Get<ZRDnsBL>());
  // Rows() has one entry more than kCount, so this index is valid here; its null name lets a walk
  // over the rows stop without knowing the count.
  EXPECT_EQ(ZRTableRegistry::Rows()[ZRTableRegistry::kCount].dataSetName, nullptr) << "the end row";
}

TEST(ZRTableRegistry, TheCatalogueMatchesItsHandTypedDescription) {
  // Every table as first built: empty, with its first flags.
  if (!zr::test::InFreshProcess()) return;
  std::string folder = zr::test::MakeTempDir("catalogue");
  std::istringstream golden(ReadFile(std::string(ZR_SOURCE_DIR) + "/tests/ZRLibrary/Tables/golden/catalogue.txt"));
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  // This must stop the test, not just report: the loop below indexes expected up to kCount, and a
  // shorter golden file would be read past its end.
  ASSERT_EQ(expected.size(), size_t(ZRTableRegistry::kCount));
  for (int32_t row = 0; row < ZRTableRegistry::kCount; ++row) {
    EXPECT_EQ(Describe(row, folder), expected[size_t(row)]);
    const ZRTableRegistryRow& r = ZRTableRegistry::Rows()[row];
    // The row tells twice whether a table is reloaded, as a flag and as a kind; kind 0 has to go
    // with a false flag.
    EXPECT_EQ(r.reload, r.reloadKind != 0) << r.dataSetName;
  }
}

TEST(ZRTableRegistry, ColumnMetadataKeepsItsTextsAndDefaults) {
  ZRAbstractHandler& ranges = *ZRTableRegistry::Table(20);
  EXPECT_STREQ(ranges.GetColumnHelp(9), "Action : S as Spam, B as Block, N as Ignore");
  EXPECT_EQ(ranges.GetColumnWidth(0), 60);
  ZRAbstractHandler& nic = *ZRTableRegistry::Table(27);
  // The help texts are compared letter by letter, line ends included, so a change of wording in a
  // declaration has to be made here as well.
  EXPECT_STREQ(nic.GetColumnHelp(3), "The Delte Time of the Record");
  EXPECT_STREQ(nic.GetColumnHelp(1),
               "The Action (S, B, N or nothing) associated with Server\r\nS as SPAM, B as Block, N as Nothing");
  ZRAbstractHandler& dyndns = ZRTableRegistry::Get<ZRDynDnsInfos>();
  EXPECT_STREQ(dyndns.GetColumnHelp(3), "The Host (members.dyndns.invalid)");
  ZRAbstractHandler& other = ZRTableRegistry::Get<ZROtherServices>();
  EXPECT_STREQ(other.GetColumnHelp(3), "Directory Where command is launchedExample:\r\nC:\\TEMP");
  ZRAbstractHandler& rules = *ZRTableRegistry::Table(6);
  EXPECT_STREQ(rules.GetColumnHelp(1), "No Help Here") << "a help the declaration omits";
  EXPECT_STREQ(rules.GetColumnHelp(0), "Rules Order");
  ZRAbstractHandler& archive = *ZRTableRegistry::Table(2);
  EXPECT_TRUE(std::string(archive.GetColumnHelp(3)).find("- [Ova]\\Directory, \r\n") != std::string::npos);
  ZRAbstractHandler& scheduler = *ZRTableRegistry::Table(30);
  EXPECT_STREQ(scheduler.GetColumnHelp(2), "The end of the treatment hh:mm:ss\r\nMust be greater that begining");

  // Columns nobody declares, and indexes out of range.
  ZRAbstractHandler partial(0, 16, 6, 0);
  partial.SetColumn(0, "A", 10, "a");
  EXPECT_STREQ(partial.GetColumnName(2), "Header");
  EXPECT_EQ(partial.GetColumnWidth(2), 106);
  EXPECT_STREQ(partial.GetColumnHelp(2), "No Help Here");
  EXPECT_EQ(partial.GetColumnType(2), 1u);
  EXPECT_STREQ(partial.GetColumnName(-1), "");
  EXPECT_EQ(partial.GetColumnWidth(1024), 0);
  // With six columns the last index is 5. A setter answers a bad index with false, while the
  // getters above give an empty text or a width of 0.
  EXPECT_FALSE(partial.SetColumnType(6, 0x10));

  // The unique flags make their column the sort column.
  ZRAbstractHandler one(0, 16, 1, 0);
  EXPECT_TRUE(one.SetColumnType(0, 0x20000));
  EXPECT_TRUE(one.GetUniqI());
  EXPECT_EQ(one.GetSort(), 0);
  ZRAbstractHandler three(0, 16, 3, 0);
  // An undeclared column starts with type 1, and 1 masked with 0x10000 leaves 0. The unique flag
  // is still set, so it follows from the mask passed in and not from the type that results.
  EXPECT_TRUE(three.MaskColumnType(2, 0x10000));
  EXPECT_TRUE(three.GetUnique());
  EXPECT_EQ(three.GetSort(), 2);
  EXPECT_EQ(three.GetColumnType(2), 0u) << "the mask cleared every other bit";
  // Adding keeps the bits already there: 1 with 0x40000 gives 0x40001. The sort column moves from
  // 2 to 1, so the flag set last decides it.
  EXPECT_TRUE(three.AddColumnType(1, 0x40000));
  EXPECT_TRUE(three.GetUniqW());
  EXPECT_EQ(three.GetSort(), 1);
  EXPECT_EQ(three.GetColumnType(1), 0x40001u);
}

TEST(ZRTableRegistry, PathsComeFromTheFileNameKeysElseTheConfigurationFolder) {
  std::string config = zr::test::MakeTempDir("config");
  ZRGlobalData::SetConfigDirectory(config.c_str());
  // Nothing is stored under this table's file name key, so the folder and the default file name
  // make the path. The path stored for table 4 below replaces both, folder included.
  EXPECT_EQ(ZRTableRegistry::FilePath(1), config + "/HostsAllowed.txt");
  ZRGlobalData::SetFilePath("Hosts Denied Filename", "/elsewhere/Denied.txt");
  EXPECT_EQ(ZRTableRegistry::FilePath(4), "/elsewhere/Denied.txt");
  if (!ZRTableRegistry::Built(4)) {  // another test of this process may have built it
    EXPECT_EQ(ZRTableRegistry::Table(4)->GetFilename(), "/elsewhere/Denied.txt") << "the path of a table built now";
  }
}

TEST(ZRTableRegistry, WhichServiceSavesWhichTableWhenItStops) {
  // The stop saves every modified table: none but this test's may be.
  if (!zr::test::InFreshProcess()) return;
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  // The SMTP answers depend on such settings, so they are fixed before the first question. With
  // this one at 0 the SMTP side does not save table 20, while the POP3 side saves it all the same.
  smtp.m_CacheInternicServers = 0;
  smtp.m_StoreSpammerAddresses = 1;
  smtp.m_CacheSmtpServers = 1;
  EXPECT_FALSE(ZRTableRegistry::IsSavedAtStop(20, ZRProgramKind::Smtp)) << "ranges are not cached";
  EXPECT_TRUE(ZRTableRegistry::IsSavedAtStop(20, ZRProgramKind::Pop3)) << "load kind 9, saved";
  EXPECT_TRUE(ZRTableRegistry::IsSavedAtStop(33, ZRProgramKind::Smtp));
  EXPECT_FALSE(ZRTableRegistry::IsSavedAtStop(33, ZRProgramKind::Pop3)) << "an SMTP-side table";
  EXPECT_TRUE(ZRTableRegistry::IsSavedAtStop(17, ZRProgramKind::Pop3));
  EXPECT_FALSE(ZRTableRegistry::IsSavedAtStop(17, ZRProgramKind::Smtp));
  EXPECT_FALSE(ZRTableRegistry::IsSavedAtStop(1, ZRProgramKind::Pop3)) << "no save flag";
  EXPECT_FALSE(ZRTableRegistry::IsSavedAtStop(5, ZRProgramKind::Mail)) << "only services save at stop";

  // The stop itself: the modified ranges are written by the mail-access
  // side only.
  std::string config = zr::test::MakeTempDir("stop");
  ZRGlobalData::SetConfigDirectory(config.c_str());
  ZRAbstractHandler& ranges = *ZRTableRegistry::Table(20);
  ZRGenericHandlerContext context;
  // The path is set outright, so that the file looked for below is the one this table writes,
  // whatever path it was built with.
  ranges.SetFilePath(config + "/InternicRanges.txt");
  ranges.Add(&context, "Example Org", true);
  // The SMTP side has to be asked first, while the added row is still unsaved. After the POP3 save
  // the table is no longer modified, and a result of 0 would prove nothing about the SMTP side.
  EXPECT_EQ(ZRTableRegistry::SaveAtStop(&context, ZRProgramKind::Smtp), 0);
  EXPECT_FALSE(zr::test::Exists(config + "/InternicRanges.txt"));
  EXPECT_EQ(ZRTableRegistry::SaveAtStop(&context, ZRProgramKind::Pop3), 1);
  EXPECT_TRUE(zr::test::Exists(config + "/InternicRanges.txt"));
  EXPECT_FALSE(ranges.IsModified());
}

// The one key rule on every table that has a key (logins, addresses,
// hosts, domains, keywords, groups ...): a key that names a row in another
// spelling, an empty one, one with a control character and one longer
// than a key holds are refused, by an add and by a rename, with the key
// named; nothing of the table changes.
TEST(ZRTableRegistry, EveryTableWithAKeyRefusesTheSameKeysNamingThem) {
  ZRGenericHandlerContext context;
  // One character over the limit is the shortest key that is too long, so a check that is off by
  // one would show.
  const std::string tooLong(ZRTableKey::kLimit + 1, 'k');
  // A keyword table keeps the blanks of a keyword and takes one as long as
  // its column is wide: the cases of names only are not its refusals.
  const struct {
    std::string text;
    // A part of the refusal to look for. The key is named without its outer blanks, " alice " as
    // 'alice', but in the letters given, 'ALICE'.
    const char* named;
    bool namesOnly;
  } refused[] = {
      {" alice ", "Key 'alice' Already Exists", true},
      {"\talice", "Key 'alice' Already Exists", true},
      {"ALICE", "Key 'ALICE' Already Exists", false},
      {"al\x01ice", "Key 'al\\x01ice' Holds a Control Character", false},
      {"", "Key '' Is Empty", false},
      {tooLong, "Is Longer Than 255 Characters", true},
  };
  int keyed = 0;
  for (int32_t index = 0; index < ZRTableRegistry::kCount; ++index) {
    ZRAbstractHandler& table = *ZRTableRegistry::Table(index);
    int32_t key = table.KeyColumn();
    // A negative key column means the table has no key, so there is nothing to refuse.
    if (key < 0) continue;
    ++keyed;
    // Loading an empty text drops the rows earlier tests may have left, which the count of two
    // below relies on; the same call at the end leaves none of these rows behind.
    table.LoadText(&context, "");
    // The rows reach just as far as the key column, with empty cells before it: key column 2 gives
    // "", "", "alice".
    std::vector<const char*> alice(size_t(key) + 1, ""), bob(size_t(key) + 1, "");
    alice[size_t(key)] = "alice";
    bob[size_t(key)] = "bob";
    ASSERT_NE(table.Add(&context, alice.data(), alice.size(), true), 0u) << table.GetName();
    uint32_t bobKey = table.Add(&context, bob.data(), bob.size(), true);
    ASSERT_NE(bobKey, 0u) << table.GetName();
    bool keyword = table.KeyRule().keepBlanks;
    for (const auto& r : refused) {
      if (keyword && r.namesOnly) continue;
      std::vector<const char*> row(size_t(key) + 1, "");
      row[size_t(key)] = r.text.c_str();
      EXPECT_EQ(table.Add(&context, row.data(), row.size(), true), 0u) << table.GetName() << " " << r.text;
      // The rename is tried on bob's row, so that 'ALICE' clashes with a row other than the one
      // being renamed.
      EXPECT_FALSE(table.SetByKey(&context, bobKey, key, r.text.c_str(), true)) << table.GetName() << " " << r.text;
      // Add answers only 0 and SetByKey only false, so the reason is asked for separately, with
      // the same text and the row it was meant for.
      std::string why = table.KeyRefusal(&context, r.text.c_str(), bobKey);
      EXPECT_NE(why.find(r.named), std::string::npos) << table.GetName() << ": " << why;
    }
    // Two rows mean that no refused add left one behind; finding bob under his own name then shows
    // that no refused rename took effect.
    EXPECT_EQ(table.GetCount(&context), 2) << table.GetName();
    EXPECT_EQ(table.Get(&context, table.FindI(&context, key, "bob"), key), "bob") << table.GetName();
    table.LoadText(&context, "");
  }
  // Without this count the test would pass unnoticed if KeyColumn gave a negative answer for every
  // table. It changes when a table gains or loses its key column.
  EXPECT_EQ(keyed, 12) << "the tables with a key column";
}
